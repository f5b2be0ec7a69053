/*
 * Mounts an SMB share through a MountBackend and waits until its path can be found, or unmounts
 * one by path. plan_mount works on text alone and settles everything the backend calls need.
 * mount_network_share then looks for an existing mount, stores or looks up the password, mounts
 * and polls, in that order. The plan's canonical URL is the lookup key both before and after
 * mounting.
 */
#include "services/network_mount/mount.hpp"

#include <string.h>

#include <thread>

#include "services/network_mount/address.hpp"
#include "utils/error.hpp"

namespace korvel::services::network_mount {

namespace {

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(b, e - b + 1);
}

}  // namespace

MountNetworkShareRequest MountNetworkShareRequest::decode_node(const decode::Node& v) {
    MountNetworkShareRequest r;
    if (v.kind() == decode::Node::Kind::Array) {
        size_t i = 0;
        v.elements([&](const decode::Node& e) {
            // The port comes fifth here, after account and password, while a bookmark request has
            // it third. Values past the fifth are ignored.
            switch (i++) {
                case 0:
                    r.host = decode::Decoder<std::string>::decode(e);
                    break;
                case 1:
                    r.share = decode::Decoder<std::string>::decode(e);
                    break;
                case 2:
                    r.username = decode::Decoder<std::optional<std::string>>::decode(e);
                    break;
                case 3:
                    r.password = decode::Decoder<std::optional<std::string>>::decode(e);
                    break;
                case 4:
                    r.port = decode::Decoder<std::optional<uint16_t>>::decode(e);
                    break;
                default:
                    break;
            }
        });
        if (i < 1) throw decode::DecodeError("missing field `host`");
        if (i < 2) throw decode::DecodeError("missing field `share`");
        return r;
    }
    decode::RecordReader(v, "struct MountNetworkShareRequest")
        .required("host", r.host)
        .required("share", r.share)
        .field("username", r.username)
        .field("password", r.password)
        .field("port", r.port)
        .read();
    return r;
}

void to_json(nlohmann::ordered_json& j, const NetworkMountResult& r) {
    j = nlohmann::ordered_json{{"mount_path", r.mount_path}, {"network_target", r.network_target}};
}

MountPlan plan_mount(const MountNetworkShareRequest& req) {
    ServerAddress addr = read_server_address(req.host);
    std::string host_part = trimmed(addr.host_part);
    if (host_part.empty()) throw Error("Server address is required.");
    // An account written in the address (alice@nas) is the account of the mount, never part of the host:
    // the mount table names the share without it.
    std::string address_account;
    if (host_part.front() != '[') {
        if (auto at = host_part.rfind('@'); at != std::string::npos) {
            address_account = host_part.substr(0, at);
            host_part = trimmed(host_part.substr(at + 1));
            if (host_part.empty()) throw Error("Server address is required.");
        }
    }
    MountPlan p;
    if (auto hp = parse_host_port(host_part)) {
        p.host = hp->host;
        p.port = hp->port;
    } else {
        p.host = host_part;
    }
    // A port given in its own field wins over one written in the address.
    if (req.port) p.port = req.port;
    // The outer pass removes end slashes that the inner one makes from backslashes: \films becomes
    // /films, then films.
    p.share = normalize_share_name(merge_share_paths(addr.share, normalize_share_name(req.share)));
    if (p.share.empty()) throw Error(include_share_message());
    p.canonical = canonical_smb_url(p.host, p.share, p.port);
    p.username = trimmed(req.username.value_or(""));
    // The account from the address counts only when the username field is blank.
    if (p.username.empty()) p.username = address_account;
    p.url = mount_url(p.username, p.host, p.port, p.share);
    p.key = CredentialKey{p.host, p.username, "/" + p.share, p.port};
    return p;
}

NetworkMountResult mount_network_share(const MountNetworkShareRequest& req, MountBackend& backend,
                                       const MountTiming& timing) {
    MountPlan plan = plan_mount(req);
    // A share that is mounted already returns here, before any password is stored or looked up.
    if (auto existing = backend.find_mount(plan.canonical)) return {*existing, plan.canonical};

    MountCredentials creds{plan.username, std::nullopt};
    const std::string password = req.password.value_or("");
    if (!password.empty()) {
        // A given password replaces the stored one; without one the stored item is left as it is.
        try {
            backend.store_password(plan.key, password);
        } catch (const std::exception& e) {
            throw Error::format("Failed to store credentials in the Secret Service: {}", e.what());
        }
        creds.password = password;
    } else if (auto stored = backend.lookup_password(plan.key)) {
        creds.password = std::move(stored->password);
        // The stored account goes into creds only: plan.url was built earlier and is not changed.
        if (creds.username.empty()) creds.username = std::move(stored->account);
        explicit_bzero(stored->password.data(), stored->password.size());
    }
    // Declared after creds, so it is destroyed first and clears the password on return and on
    // throw alike. explicit_bzero is used because a compiler may drop a plain memset on storage
    // about to die.
    struct Wipe {
        MountCredentials& c;
        ~Wipe() {
            if (c.password && !c.password->empty()) explicit_bzero(c.password->data(), c.password->size());
        }
    } wipe{creds};

    try {
        backend.mount(plan.url, creds);
    } catch (const std::exception& e) {
        throw Error::format("Failed to open SMB location: {}", e.what());
    }
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        // The path may appear some time after mount returns, hence the polling. Looking before
        // checking the time gives at least one lookup, even with a wait limit of zero.
        if (auto path = backend.find_mount(plan.canonical)) return {*path, plan.canonical};
        if (std::chrono::steady_clock::now() - start >= timing.wait_limit)
            throw Error(
                "Timed out waiting for the network volume to appear. Check the server address and credentials.");
        std::this_thread::sleep_for(timing.poll);
    }
}

void disconnect_network_share(const std::string& mount_path, MountBackend& backend) {
    // Trimming first makes a blank path fail here instead of reaching the backend.
    const std::string path = trimmed(mount_path);
    if (path.empty()) throw Error("Mount path is required.");
    try {
        backend.unmount(path);
    } catch (const std::exception& e) {
        throw Error::format("Unmount failed: {}", e.what());
    }
}

}  // namespace korvel::services::network_mount
