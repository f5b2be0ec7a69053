/*
 * Parses an absolute URL much as browsers do, rebuilds it in normalized form and accepts it as a
 * link only for a short list of schemes. sanitize_link is the entry for links: it has
 * parse_absolute_url strip the text, read the scheme, cut off fragment and query, split the rest
 * into credentials, host, port and path, and write the parts back percent-encoded. Hosts go to the
 * IPv6 or IPv4 parser or are treated as names, with ICU converting those that aren't plain ASCII.
 * The caller receives the rebuilt href instead of its own text, and no state is kept between
 * calls.
 */
#include "services/workspace_formula/link_url.hpp"

#include <fmt/format.h>
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <vector>

namespace korvel::services::workspace_formula {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Requires is_hex(c). Setting bit 0x20 folds upper case onto lower case, so 'B' becomes 'b' and
// gives 11.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// ---- percent-encode sets ----
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Control bytes, DEL and bytes above ASCII are encoded in every set, so UTF-8 text comes out as
// one escape per byte. No set contains "%", which keeps escapes already in the input from being
// encoded twice.
bool in_set(unsigned char b, EncodeSet set) {
    if (b < 0x20 || b > 0x7E) return true;
    auto any = [b](std::string_view chars) { return chars.find(char(b)) != std::string_view::npos; };
    switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return any(" \"<>`");
        case EncodeSet::Query:
            return any(" \"#<>");
        case EncodeSet::SpecialQuery:
            return any(" \"#<>'");
        // The path set leaves "^" as it is, as the browsers' parsers of today do.
        case EncodeSet::Path:
            return any(" \"#<>?`{}");
        case EncodeSet::Userinfo:
            return any(" \"#<>?`{}/:;=@[\\]^|");
    }
    return false;
}

void percent_encode(std::string& out, std::string_view text, EncodeSet set) {
    for (char ch : text) {
        auto b = static_cast<unsigned char>(ch);
        if (in_set(b, set))
            out += fmt::format("%{:02X}", b);
        else
            out += ch;
    }
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it is kept as it stands, so "100%" decodes to itself.
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += char(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// ---- IPv4 ----
// One part of an IPv4 address: decimal, octal with a leading 0, hexadecimal with 0x.
bool ipv4_number(std::string_view s, uint64_t& out) {
    if (s.empty()) return false;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    // A bare "0x" has no digits left at this point and counts as 0. An 8 or 9 after a leading 0
    // fails the radix test below, so "08" is refused.
    out = 0;
    for (char c : s) {
        int d;
        if (radix == 16 && is_hex(c))
            d = hex_value(c);
        else if (is_digit(c) && c - '0' < radix)
            d = c - '0';
        else
            return false;
        out = out * uint64_t(radix) + uint64_t(d);
        if (out > 0xFFFFFFFFFFull) out = 0xFFFFFFFFFFull;  // large enough to fail every check below
    }
    return true;
}

// Returns at least one part even for empty input, so callers may use back(). A trailing dot gives
// an empty last part. The parts are views into host and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view host) {
    std::vector<std::string_view> parts;
    size_t pos = 0;
    for (size_t dot; (dot = host.find('.', pos)) != std::string_view::npos; pos = dot + 1)
        parts.push_back(host.substr(pos, dot - pos));
    parts.push_back(host.substr(pos));
    return parts;
}

// Decides whether a host must be read as IPv4. Only the last part counts, after one trailing dot
// is dropped: "a.1" qualifies, and parse_ipv4 then refuses it, so it can't pass as a name.
bool ends_in_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last) all_digits &= is_digit(c);
        if (all_digits) return true;
    }
    uint64_t n;
    return ipv4_number(last, n) && last.size() >= 2 && (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    // One trailing dot is allowed. Any other empty part fails in ipv4_number.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<uint64_t> numbers;
    for (auto p : parts) {
        uint64_t n;
        if (!ipv4_number(p, n)) return std::nullopt;
        numbers.push_back(n);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    uint64_t limit = uint64_t(1) << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    uint64_t ip = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) ip += numbers[i] << (8 * (3 - i));
    return fmt::format("{}.{}.{}.{}", (ip >> 24) & 255, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
}

// ---- IPv6 ----
std::optional<std::string> parse_ipv6(std::string_view in) {
    // The eight 16-bit pieces start at zero, which is what the places skipped by "::" must hold.
    std::array<uint16_t, 8> a{};
    int piece = 0;
    // Index of the piece after the "::", or -1 while none was seen; a second "::" is refused
    // because its length would be ambiguous.
    int compress = -1;
    size_t p = 0;
    if (p < in.size() && in[p] == ':') {
        if (p + 1 >= in.size() || in[p + 1] != ':') return std::nullopt;
        p += 2;
        // The "::" itself takes up one piece, so it stands for at least one zero.
        compress = ++piece;
    }
    while (p < in.size()) {
        if (piece == 8) return std::nullopt;
        if (in[p] == ':') {
            if (compress != -1) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        uint32_t value = 0;
        int length = 0;
        while (length < 4 && p < in.size() && is_hex(in[p])) {
            value = value * 16 + uint32_t(hex_value(in[p]));
            ++p;
            ++length;
        }
        if (p < in.size() && in[p] == '.') {
            if (length == 0) return std::nullopt;
            // The digits just read as hex were the first decimal part of an embedded IPv4 address,
            // so the position goes back to read them again.
            p -= size_t(length);
            // The IPv4 tail needs two free pieces, so it can start at piece 6 at the latest.
            if (piece > 6) return std::nullopt;
            int seen = 0;
            while (p < in.size()) {
                int v4 = -1;
                if (seen > 0) {
                    if (in[p] == '.' && seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (p >= in.size() || !is_digit(in[p])) return std::nullopt;
                while (p < in.size() && is_digit(in[p])) {
                    int n = in[p] - '0';
                    if (v4 == -1)
                        v4 = n;
                    else if (v4 == 0)
                        return std::nullopt;
                    else
                        v4 = v4 * 10 + n;
                    if (v4 > 255) return std::nullopt;
                    ++p;
                }
                a[size_t(piece)] = uint16_t(a[size_t(piece)] * 0x100 + v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        }
        if (p < in.size() && in[p] == ':') {
            ++p;
            // A single colon must be followed by something, so "1:" is refused.
            if (p >= in.size()) return std::nullopt;
        } else if (p < in.size()) {
            return std::nullopt;
        }
        a[size_t(piece++)] = uint16_t(value);
    }
    if (compress != -1) {
        // Moves the pieces after the "::" to the end, last one first. For "::1" compress is 1 and
        // piece is 2, so one swap puts the 1 from index 1 into index 7 and leaves zeros before it.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(a[size_t(piece)], a[size_t(compress + swaps - 1)]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    // The first longest run of two or more zero pieces is written "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (a[size_t(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[size_t(j)] == 0) ++j;
        // Strictly greater, with best_len starting at 1: a lone zero is never shortened, and of
        // two equal runs the first wins.
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            // After an earlier piece one colon is already written, so a second completes the "::".
            // Only a run at the start needs both.
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        out += fmt::format("{:x}", a[size_t(i)]);
        if (i < 7) out += ':';
    }
    return out + "]";
}

// ---- hosts ----
bool forbidden_host(unsigned char c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' || c == '<' ||
           c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}
// Checked after decoding, so a "%" found here is one that decoding left or produced, and the host
// is refused.
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

std::optional<std::string> domain_to_ascii(const std::string& domain) {
    bool ascii = true;
    for (char c : domain) ascii &= static_cast<unsigned char>(c) < 0x80;
    std::string lowered;
    for (char c : domain) lowered += lower(c);
    bool punycode = lowered.rfind("xn--", 0) == 0 || lowered.find(".xn--") != std::string::npos;
    // Plain ASCII names need only lower case. Names with an "xn--" label still go through ICU,
    // which checks that the encoded label is valid.
    if (ascii && !punycode) return lowered;
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // If the result doesn't fit, ICU reports a failure status and the host is refused, not cut
    // short.
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), int32_t(domain.size()), out.data(), int32_t(out.size()),
                                       &info, &status);
    uidna_close(idna);
    // Lengths and hyphen positions are not checked by browsers.
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    // ICU reports problems of the name itself in info.errors and not in status, so both have to be
    // checked.
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0 || n <= 0) return std::nullopt;
    out.resize(size_t(n));
    return out;
}

// Returns the host in its normalized form, or nothing when it is invalid. Brackets select IPv6 for
// any scheme; decoding, IDNA and IPv4 apply only to special schemes, and other hosts keep their
// case.
std::optional<std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        for (char c : input)
            if (forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
        std::string out;
        percent_encode(out, input, EncodeSet::C0Control);
        return out;
    }
    // Decoding comes before the checks, so "a%2Fb" is seen as "a/b" and refused. The IPv4 test
    // also runs on the converted text and thus sees the digits that ICU has mapped from other
    // forms.
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii || ascii->empty()) return std::nullopt;
    for (char c : *ascii)
        if (forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// ---- paths ----
bool single_dot(std::string_view s) {
    // "%2e" in either case counts as a dot, so an escaped dot segment is resolved like a plain
    // one.
    return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}
bool double_dot(std::string_view s) {
    auto dot3 = [](std::string_view t) { return t.size() == 3 && t[0] == '%' && t[1] == '2' && (t[2] | 0x20) == 'e'; };
    if (s == "..") return true;
    if (s.size() == 4) return (s[0] == '.' && dot3(s.substr(1))) || (dot3(s.substr(0, 3)) && s[3] == '.');
    return s.size() == 6 && dot3(s.substr(0, 3)) && dot3(s.substr(3));
}

// The segments of a path that starts after its first separator.
std::vector<std::string> parse_path(std::string_view path, bool special) {
    std::vector<std::string> segments;
    size_t pos = 0;
    while (true) {
        size_t end = pos;
        while (end < path.size() && path[end] != '/' && !(special && path[end] == '\\')) ++end;
        std::string_view seg = path.substr(pos, end - pos);
        bool last = end >= path.size();
        if (double_dot(seg)) {
            // A ".." above the root is dropped without an error.
            if (!segments.empty()) segments.pop_back();
            // A final dot segment leaves an empty segment, which keeps the trailing slash:
            // "a/b/.." becomes "/a/".
            if (last) segments.emplace_back();
        } else if (single_dot(seg)) {
            if (last) segments.emplace_back();
        } else {
            std::string encoded;
            percent_encode(encoded, seg, EncodeSet::Path);
            segments.push_back(std::move(encoded));
        }
        if (last) break;
        pos = end + 1;
    }
    return segments;
}

// Gives -1 for schemes without a default, which no parsed port can equal.
int default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return -1;
}

}  // namespace

std::optional<ParsedUrl> parse_absolute_url(std::string_view raw) {
    // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    // Tabs and newlines must go before the scheme is read; otherwise a scheme split by a tab would
    // not be recognized for what browsers take it to be.
    std::string input;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') input += c;

    if (input.empty() || !is_alpha(input[0])) return std::nullopt;
    size_t colon = 0;
    while (colon < input.size() && (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
                                    input[colon] == '-' || input[colon] == '.'))
        ++colon;
    if (colon >= input.size() || input[colon] != ':') return std::nullopt;
    ParsedUrl url;
    for (size_t i = 0; i < colon; ++i) url.scheme += lower(input[i]);
    // This view and those cut from it point into input, which must stay unchanged from here on.
    std::string_view rest = std::string_view(input).substr(colon + 1);

    const std::string& scheme = url.scheme;
    const bool special = scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
                         scheme == "ftp" || scheme == "file";
    if (scheme == "file") {
        // Never allowed as a link, but it must parse to be refused for its scheme: its path always
        // does, its host (after "//", either slash also written "\") must be a valid host. A drive
        // letter in the host place ("file://C:/") is a path, "localhost" the empty host.
        auto sep = [](char c) { return c == '/' || c == '\\'; };
        if (rest.size() >= 2 && sep(rest[0]) && sep(rest[1])) {
            std::string_view after = rest.substr(2);
            size_t end = 0;
            while (end < after.size() && !sep(after[end]) && after[end] != '?' && after[end] != '#') ++end;
            std::string_view host_text = after.substr(0, end);
            bool drive =
                host_text.size() == 2 && is_alpha(host_text[0]) && (host_text[1] == ':' || host_text[1] == '|');
            if (!host_text.empty() && !drive && !parse_host(host_text, true)) return std::nullopt;
        }
        // Keeps the stripped text without normalizing it; sanitize_link refuses this scheme
        // anyway.
        url.href = "file:" + std::string(rest);
        return url;
    }

    // Query and fragment split off first.
    std::string_view fragment, query;
    // The flags tell an empty query or fragment from an absent one, so a final "?" or "#" is kept.
    bool has_fragment = false, has_query = false;
    // The fragment has to go first, since a "?" after "#" belongs to it: "a#b?c" has no query.
    if (size_t h = rest.find('#'); h != std::string_view::npos) {
        fragment = rest.substr(h + 1);
        rest = rest.substr(0, h);
        has_fragment = true;
    }
    if (size_t q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
        has_query = true;
    }

    std::optional<std::string> host;
    std::string userinfo;
    std::string port;
    std::vector<std::string> segments;
    bool opaque = false;
    std::string opaque_path;

    auto is_sep = [special](char c) { return c == '/' || (special && c == '\\'); };
    bool authority = special || (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/');
    if (authority) {
        // Special schemes accept any number of slashes of either kind, even none, so
        // "https:example.com" has the host example.com.
        if (special) {
            while (!rest.empty() && is_sep(rest.front())) rest.remove_prefix(1);
        } else {
            rest.remove_prefix(2);
        }
        size_t end = 0;
        while (end < rest.size() && !is_sep(rest[end])) ++end;
        std::string_view auth = rest.substr(0, end);
        rest = rest.substr(end);
        // The last "@" ends the credentials; earlier ones become "%40". Thus "a@b@host" has the
        // user "a%40b" and the host "host".
        if (size_t at = auth.rfind('@'); at != std::string_view::npos) {
            std::string_view info = auth.substr(0, at);
            auth = auth.substr(at + 1);
            size_t c = info.find(':');
            std::string user, pass;
            percent_encode(user, info.substr(0, c), EncodeSet::Userinfo);
            if (c != std::string_view::npos) percent_encode(pass, info.substr(c + 1), EncodeSet::Userinfo);
            // An empty password loses its colon, and empty credentials disappear together with
            // their "@".
            if (!user.empty() || !pass.empty()) userinfo = user + (pass.empty() ? "" : ":" + pass) + "@";
            if (auth.empty()) return std::nullopt;
        }
        std::string_view host_text = auth, port_text;
        bool has_port = false;
        size_t bracket = auth.rfind(']');
        size_t pc = auth.rfind(':');
        // Only a colon after the closing bracket starts a port, so the colons within "[::1]" are
        // left to the host.
        if (pc != std::string_view::npos && (bracket == std::string_view::npos || pc > bracket)) {
            host_text = auth.substr(0, pc);
            port_text = auth.substr(pc + 1);
            has_port = true;
        }
        if (host_text.empty()) {
            if (special || has_port || !userinfo.empty()) return std::nullopt;
            host = std::string();
        } else {
            host = parse_host(host_text, special);
            if (!host) return std::nullopt;
        }
        if (has_port && !port_text.empty()) {
            uint32_t value = 0;
            for (char c : port_text) {
                if (!is_digit(c)) return std::nullopt;
                value = value * 10 + uint32_t(c - '0');
                // Tested after each digit, so value can't overflow however many digits follow.
                if (value > 65535) return std::nullopt;
            }
            if (int(value) != default_port(scheme)) port = fmt::format("{}", value);
        }
        if (!rest.empty())
            segments = parse_path(rest.substr(1), special);
        else if (special)
            segments.emplace_back();
    } else if (!rest.empty() && rest.front() == '/') {
        segments = parse_path(rest.substr(1), special);
    } else {
        // Without a leading slash the rest is no list of segments, as in a mailto address: dots
        // aren't resolved, and only control and non-ASCII bytes are encoded.
        opaque = true;
        percent_encode(opaque_path, rest, EncodeSet::C0Control);
    }

    std::string& out = url.href;
    out = scheme + ":";
    if (host) {
        out += "//" + userinfo + *host;
        if (!port.empty()) out += ":" + port;
    } else if (!opaque && segments.size() > 1 && segments.front().empty()) {
        // Without a host, a path that starts with an empty segment would print as "//" and read
        // back as a host. "x:/..//b" leaves an empty segment and "b", so it is written "x:/.//b".
        out += "/.";
    }
    if (opaque) {
        out += opaque_path;
    } else {
        for (const auto& s : segments) out += "/" + s;
    }
    if (has_query) {
        out += '?';
        percent_encode(out, query, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    }
    if (has_fragment) {
        out += '#';
        percent_encode(out, fragment, EncodeSet::Fragment);
    }
    return url;
}

// An empty result means that the link is accepted and out holds the normalized href. On an error
// out isn't touched.
std::optional<FormulaError> sanitize_link(std::string_view text, std::string& out) {
    auto url = parse_absolute_url(text);
    if (!url)
        return FormulaError::make(std::string(code::kLinkScheme),
                                  "Formula links require an absolute http(s), mailto, or korvel URL");
    // The scheme is already in lower case, so exact comparison is enough. The list names what is
    // allowed, so an unknown scheme is refused.
    if (url->scheme != "http" && url->scheme != "https" && url->scheme != "mailto" && url->scheme != "korvel")
        return FormulaError::make(std::string(code::kLinkScheme), "Formula link scheme is not allowed");
    out = std::move(url->href);
    return std::nullopt;
}

}  // namespace korvel::services::workspace_formula
