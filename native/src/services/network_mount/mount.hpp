#pragma once
// Mounting an SMB share and taking it away again. The steps (reading the address, reusing a mount of
// the same share, keeping the password in the Secret Service, mounting, waiting for the volume) are
// written against `MountBackend`, whose system form (GIO/GVfs and libsecret) is `system_backend`.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/decode.hpp"

namespace korvel::framework {
class AppHandle;
}

namespace korvel::services::network_mount {

struct MountNetworkShareRequest {
    std::string host;
    std::string share;
    std::optional<std::string> username;
    std::optional<std::string> password;  // taken as sent; never logged, echoed or put in a URL
    std::optional<uint16_t> port;
    // From an object by key, or an array of the five values in this order.
    static MountNetworkShareRequest decode_node(const decode::Node& v);
};

struct NetworkMountResult {
    std::string mount_path;
    std::string network_target;
};
void to_json(nlohmann::ordered_json& j, const NetworkMountResult& r);  // {mount_path, network_target}

// The attributes of the stored password: the Secret Service item of one share and account.
struct CredentialKey {
    std::string server;   // lower case
    std::string account;  // "" without an account
    std::string path;     // "/" + share
    std::optional<uint16_t> port;
};

// What a mount hands to the system: the URL (with the account, never the password) and the answer to
// the system's password question.
struct MountCredentials {
    std::string username;
    std::optional<std::string> password;
};

struct StoredCredential {
    std::string account;
    std::string password;
};

class MountBackend {
public:
    virtual ~MountBackend() = default;
    // The mount point of a mounted share whose canonical smb URL is `canonical`, or nothing.
    virtual std::optional<std::string> find_mount(const std::string& canonical) = 0;
    // Replaces the stored password of `key`; throws with the Secret Service's text.
    virtual void store_password(const CredentialKey& key, const std::string& password) = 0;
    // The stored password of `key` (of any account when `key` has none) with its account, or nothing
    // (also when no Secret Service answers).
    virtual std::optional<StoredCredential> lookup_password(const CredentialKey& key) = 0;
    // Mounts `url`, answering the password question with `creds`; throws with the system's text.
    virtual void mount(const std::string& url, const MountCredentials& creds) = 0;
    // Unmounts the mount point; throws with the system's text.
    virtual void unmount(const std::string& mount_path) = 0;
};

struct MountTiming {
    std::chrono::milliseconds wait_limit{30000};  // for the volume to appear after the mount
    std::chrono::milliseconds poll{250};
};

// What a request mounts: the share, its canonical URL and key, and the URL given to the system.
struct MountPlan {
    std::string host;
    std::optional<uint16_t> port;
    std::string share;
    std::string canonical;
    std::string username;
    std::string url;
    CredentialKey key;
};
// Throws "Server address is required." or the include-the-share message.
MountPlan plan_mount(const MountNetworkShareRequest& req);

NetworkMountResult mount_network_share(const MountNetworkShareRequest& req, MountBackend& backend,
                                       const MountTiming& timing = {});
void disconnect_network_share(const std::string& mount_path, MountBackend& backend);

// GIO/GVfs for mounts (on the application's main loop), libsecret for the password; `find_mount`
// answers where a share (its canonical smb URL) is mounted now, if anywhere.
using FindMount = std::function<std::optional<std::string>(const std::string& canonical)>;
std::unique_ptr<MountBackend> system_backend(framework::AppHandle& app, FindMount find_mount);

// The Secret Service half on its own: the item schema and its store / lookup / clear. A store that
// cannot reach a keyring (no service on the bus, or none answers within `limit`, as when it waits for
// an unlock prompt that cannot show) fails with kNoKeyring.
inline constexpr const char* kNoKeyring = "no keyring is available to keep the password";
void secret_store(const CredentialKey& key, const std::string& label, const std::string& password,
                  std::chrono::milliseconds limit = std::chrono::seconds(5));
std::optional<StoredCredential> secret_lookup(const CredentialKey& key);

}  // namespace korvel::services::network_mount
