#pragma once
// The text forms of an SMB share: reading a server address as the user typed it, the canonical smb URL
// that ties a mounted volume, a mount result and a saved bookmark together, and the mount URL handed to
// GIO. Plain logic: nothing here touches the system.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::services::network_mount {

struct HostPort {
    std::string host;  // lower case, without brackets
    std::optional<uint16_t> port;
};

// Trim white space, then slashes at both ends, then turn every backslash into a slash.
std::string normalize_share_name(std::string_view share);

// "[v6]:port", "host:port" (split at the last colon when digits that fit 16 bits follow) or a bare
// host. Nothing only for "[" without a closing "]".
std::optional<HostPort> parse_host_port(std::string_view text);

// "a/b", or the non-empty one, or "".
std::string merge_share_paths(std::string_view first, std::string_view second);

// "smb://" host (trimmed, lower case) [":" port when known and not 445] "/" share (trimmed, slashes at
// both ends removed, case kept). Nothing is percent-encoded.
std::string canonical_smb_url(std::string_view host, std::string_view share, std::optional<uint16_t> port);

// The root URI of a GVfs mount (smb://[user@]host[:port]/share/…, percent-encoded) as a canonical smb
// URL: the account dropped, the share decoded. Nothing for other schemes or a URI without a share.
std::optional<std::string> smb_uri_to_canonical(std::string_view uri);

// A server address split into the host part and the share written in it (smb:// or cifs:// URL, UNC
// path, host and path, or a bare host).
struct ServerAddress {
    std::string host_part;
    std::string share;
};
ServerAddress read_server_address(std::string_view address);

// Percent-encoding with the WHATWG sets: the userinfo set for an account name; for a share segment the
// fragment set together with "%", "#" and "?", which would otherwise change which share GIO opens.
std::string percent_encode_userinfo(std::string_view s);
std::string percent_encode_share_segment(std::string_view s);

// "smb://" [account "@"] host [":" port] "/" share segments. Never carries a password.
std::string mount_url(std::string_view username, std::string_view host, std::optional<uint16_t> port,
                      std::string_view share);

// The example server in the message that asks for a share.
inline constexpr std::string_view kExampleServer = "nas.local";
std::string include_share_message();  // "Include the share in the server address (e.g. smb://nas.local/media)."

}  // namespace korvel::services::network_mount
