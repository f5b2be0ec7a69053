#pragma once
// What makes a community plugin's code runnable: the checksum of its files as the registry accepted
// them, the approval of its permissions the user gave in a native confirmation, and the binding of
// the two. The interface writes the rest of the trust state; these parts only this side writes:
//   - an install that comes with the registry's record is verified here (every file's size and
//     SHA-256, no file more or less, the candidate checksum) before it is promoted, and its checksum
//     and inventory are recorded here;
//   - an approval is recorded here, after the user confirmed it, bound to the checksum of the files
//     it was given for (a hand-placed plugin without install record gets its inventory recorded then);
//   - the code of a plugin is served to the page only while its files still have that checksum and
//     its approval is bound to it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/plugins/install.hpp"
#include "services/plugins/state.hpp"
#include "utils/decode.hpp"

namespace korvel::services::plugins {

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
// "themes/{slug}/theme.json" → "theme-{slug}.json" (likewise .css); other names stay.
std::string canonical_release_name(std::string_view install_name);
// The candidate checksum: per file "{canonical name}\0{byte length}\0{content}\0", the records
// sorted, concatenated, SHA-256.
std::string candidate_checksum(const std::vector<PluginFile>& files);

struct ExpectedAsset {
    std::string name;
    uint64_t size = 0;
    std::string sha256;
    static ExpectedAsset decode_node(const decode::Node& v);
};
// The registry's record of the release being installed.
struct ExpectedRelease {
    std::string candidate_sha256;
    std::vector<ExpectedAsset> assets;
    static ExpectedRelease decode_node(const decode::Node& v);
};

// Refuses files that are not exactly the release of the record:
//   "Release asset \"{name}\" is not in the registry record"        (an extra file)
//   "Release asset \"{name}\" is missing"                           (a file of the record absent)
//   "Release asset \"{name}\" does not match the registry size"     (more or fewer bytes)
//   "Release asset \"{name}\" does not match the registry checksum"
//   "Release candidate checksum does not match the registry"
void verify_release(const std::vector<PluginFile>& files, const ExpectedRelease& expected);

// Verifies, installs (staged, see install.hpp) and records the checksum and inventory of the new
// files. An approval bound to the replaced files moves to the new ones when the new manifest asks for
// exactly the approved permissions; otherwise the plugin needs a new approval.
void install_verified_plugin(std::string_view id, const std::vector<PluginFile>& files,
                             const ExpectedRelease& expected);
// The install backup is put back, and with it the checksum record of those files when this process
// made the install it undoes.
void rollback_verified_install(std::string_view id);
void forget_install_undo(std::string_view id);

// The interface's write of the trust state: approvals may only be removed (or kept as they are),
// never added or changed ("Permission approvals are recorded only through the confirmation dialog");
// checksums and inventories stay as this side recorded them.
PluginTrustState merge_interface_trust_state(const PluginTrustState& current, const PluginTrustState& incoming);
void set_plugin_trust_state_from_interface(const PluginTrustState& incoming);

// What an approval is given for: the manifest's permissions (sorted) and the files' checksum.
struct ApprovalRequest {
    std::string plugin_id;
    std::string name;
    std::vector<std::string> permissions;
    std::string checksum;
    std::vector<std::string> inventory;
};
// Reads the installed plugin: with an install record, its files must still have the recorded
// checksum ("Checksummed plugin candidate changed before activation ({id})"); without one, the
// files present make the inventory.
ApprovalRequest approval_request(std::string_view id);
// Records the confirmed approval (and, for a plugin without install record, its inventory). Fails
// when the files changed since the request was made.
void record_approval(const ApprovalRequest& request);

// The text of main.js when the plugin may run: installed, its files with the recorded checksum, and
// an approval bound to that checksum. Otherwise the reason.
struct RunnableCode {
    std::optional<std::string> code;
    std::string refusal;
};
RunnableCode runnable_main_js(std::string_view id);

}  // namespace korvel::services::plugins
