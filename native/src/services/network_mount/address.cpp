/*
 * Reads SMB server addresses and mount URIs into host, port and share, and builds two URLs from
 * such parts. The canonical URL serves as a plain text key for a share; the mount URL is
 * percent-encoded and may carry an account. Typed text passes through read_server_address and then
 * parse_host_port, while smb_uri_to_canonical brings a mount's own URI to the same canonical form.
 * No state is kept between calls.
 */
#include "services/network_mount/address.hpp"

#include <fmt/format.h>

#include "utils/unicode_case.hpp"

namespace korvel::services::network_mount {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns a slice of the input, so the caller's text must outlive the result. Blank text gives an
// empty slice.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trim_slashes(std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

std::string backslashes_to_slashes(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

// Decimal digits (an optional leading "+" when `plus`) whose value fits 16 bits.
std::optional<uint16_t> port_number(std::string_view s, bool plus) {
    if (plus && !s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint32_t>(c - '0');
        // Testing after each digit keeps v at 655359 or less, so a long run of digits cannot wrap
        // it: 65535 passes, 65536 is refused and 00445 gives 445.
        if (v > 65535) return std::nullopt;
    }
    return static_cast<uint16_t>(v);
}

// Matches the prefix wholly in lower case or wholly in upper case, not mixed. The second argument
// must already be lower case.
bool starts_with_prefix(std::string_view s, std::string_view lower) {
    if (s.size() < lower.size()) return false;
    std::string upper(lower);
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return s.substr(0, lower.size()) == lower || s.substr(0, lower.size()) == upper;
}

// The rest of a URL or UNC address: host part before the first "/", the normalized share after it.
ServerAddress split_rest(std::string_view rest) {
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return {std::string(trim(rest)), ""};
    return {std::string(trim(rest.substr(0, slash))), normalize_share_name(rest.substr(slash + 1))};
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the text and be hexadecimal, or the percent sign is copied
        // as it stands. %20 gives 2 * 16 + 0 = 32, a space; 100% stays unchanged.
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::string encode(std::string_view s, std::string_view extra) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned bytes keep the comparisons and the table index valid for UTF-8, which is encoded
    // byte by byte: é is C3 A9 and becomes %C3%A9.
    for (unsigned char c : s) {
        bool esc = c < 0x20 || c >= 0x7F || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`' ||
                   extra.find(static_cast<char>(c)) != std::string_view::npos;
        if (esc) {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace

std::string normalize_share_name(std::string_view share) { return backslashes_to_slashes(trim_slashes(trim(share))); }

std::optional<HostPort> parse_host_port(std::string_view text) {
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // The brackets are dropped here and put back by mount_url. [FE80::1]:1445 gives host
        // fe80::1 and port 1445; a port that does not parse is left unset.
        HostPort hp{utils::to_lower(text.substr(1, close - 1)), std::nullopt};
        std::string_view after = text.substr(close + 1);
        if (!after.empty() && after.front() == ':') hp.port = port_number(after.substr(1), true);
        return hp;
    }
    auto colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        // A suffix that is no port stays in the host: nas:1445 splits, nas:99999 does not. The
        // test is for presence, so port 0 counts as a port.
        if (auto port = port_number(text.substr(colon + 1), false))
            return HostPort{utils::to_lower(text.substr(0, colon)), port};
    }
    return HostPort{utils::to_lower(text), std::nullopt};
}

std::string merge_share_paths(std::string_view first, std::string_view second) {
    if (!first.empty() && !second.empty()) return fmt::format("{}/{}", first, second);
    return std::string(first.empty() ? second : first);
}

std::string canonical_smb_url(std::string_view host, std::string_view share, std::optional<uint16_t> port) {
    std::string out = "smb://" + utils::to_lower(trim(host));
    // 445 is the SMB default, so leaving it out gives one key for a share written with it and
    // without a port.
    if (port && *port != 445) out += fmt::format(":{}", *port);
    out += "/";
    out += trim_slashes(trim(share));
    return out;
}

std::optional<std::string> smb_uri_to_canonical(std::string_view uri) {
    if (!uri.starts_with("smb://")) return std::nullopt;
    std::string_view rest = uri.substr(6);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view authority = rest.substr(0, slash);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string share = percent_decode(trim_slashes(rest.substr(slash + 1)));
    if (share.empty() || authority.empty()) return std::nullopt;
    auto hp = parse_host_port(percent_decode(authority));
    if (!hp || hp->host.empty()) return std::nullopt;
    return canonical_smb_url(hp->host, share, hp->port);
}

// Tries the most explicit form first: URL, UNC path, host and path, bare host. A form without a
// usable host falls through to the next. The last takes the trimmed text whole and leaves the
// share empty, so the caller must get it elsewhere.
ServerAddress read_server_address(std::string_view address) {
    std::string_view a = trim(address);
    for (std::string_view prefix : {std::string_view("smb://"), std::string_view("cifs://")}) {
        if (!starts_with_prefix(a, prefix)) continue;
        ServerAddress r = split_rest(a.substr(prefix.size()));
        bool unclosed =
            !r.host_part.empty() && r.host_part.front() == '[' && r.host_part.find(']') == std::string::npos;
        if (!r.host_part.empty() && !unclosed) return r;
    }
    if (a.starts_with("\\\\") || a.starts_with("//")) {
        std::string rest = backslashes_to_slashes(a.substr(2));
        ServerAddress r = split_rest(rest);
        if (!r.host_part.empty() || rest.find('/') == std::string::npos) return r;
    }
    std::string slashed = backslashes_to_slashes(a);
    if (auto slash = slashed.find('/'); slash != std::string::npos && slash != 0) {
        ServerAddress r{std::string(trim(std::string_view(slashed).substr(0, slash))),
                        normalize_share_name(std::string_view(slashed).substr(slash + 1))};
        if (!r.host_part.empty() && !r.share.empty()) return r;
    }
    return {std::string(a), ""};
}

// Escaping the separators keeps an account from running into the host, and escaping % preserves a
// literal one: al@x%41 becomes al%40x%2541.
std::string percent_encode_userinfo(std::string_view s) { return encode(s, "#?{}/:;=@[\\]^|%"); }

std::string percent_encode_share_segment(std::string_view s) { return encode(s, "%#?"); }

std::string mount_url(std::string_view username, std::string_view host, std::optional<uint16_t> port,
                      std::string_view share) {
    std::string out = "smb://";
    if (!username.empty()) out += percent_encode_userinfo(username) + "@";
    out += host.find(':') != std::string_view::npos ? fmt::format("[{}]", host) : std::string(host);
    if (port && *port != 445) out += fmt::format(":{}", *port);
    out += "/";
    size_t start = 0;
    while (true) {
        auto slash = share.find('/', start);
        // Segments are encoded one at a time so the slashes between them stay separators: media/My
        // Films#1 gives media/My%20Films%231. An empty share adds nothing.
        out += percent_encode_share_segment(
            share.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        out += "/";
        start = slash + 1;
    }
    return out;
}

std::string include_share_message() {
    return fmt::format("Include the share in the server address (e.g. smb://{}/media).", kExampleServer);
}

}  // namespace korvel::services::network_mount
