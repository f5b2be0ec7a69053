// The pure rules of the embedded browser views: see rules.hpp.
#include "services/web_browser/rules.hpp"

#include <fmt/format.h>

#include "utils/error.hpp"
#include "utils/unicode_case.hpp"
#include "services/workspace_formula/link_url.hpp"

namespace korvel::services::web_browser {

namespace fs = std::filesystem;

bool is_browser_label(std::string_view label) {
    // The prefix alone is not a label: "wb-" fails and "wb-1" passes.
    return label.starts_with(kLabelPrefix) && label.size() > kLabelPrefix.size();
}

namespace {

// The scheme of an absolute address, lower-cased, or empty.
std::string scheme_of(std::string_view uri) {
    size_t colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    for (size_t i = 0; i < colon; ++i) {
        char c = uri[i];
        // The first character must be a letter; digits, "+", "-" and "." may follow. In "a/b:c"
        // the slash comes before the colon, so the text has no scheme.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) return {};
    }
    return utils::to_lower(uri.substr(0, colon));
}

}  // namespace

std::string parse_http_url(std::string_view text) {
    auto parsed = services::workspace_formula::parse_absolute_url(text);
    if (!parsed) {
        // The parser gives no reason, so the cause is told from the text: "page/a" has no scheme
        // and is reported as relative, while a rejected text with a scheme is reported as invalid.
        if (scheme_of(text).empty()) throw Error("relative URL without a base");
        throw Error(fmt::format("invalid URL: {}", excerpt(text)));
    }
    if (parsed->scheme != "http" && parsed->scheme != "https")
        throw Error(fmt::format("Unsupported Web Browser URL: {}", text));
    return parsed->href;
}

Navigation decide_navigation(std::string_view uri) {
    std::string scheme = scheme_of(uri);
    if (scheme == "http" || scheme == "https") return Navigation::Allow;
    // The whole text must match, so "about:blank#x" is refused.
    if (uri == "about:blank") return Navigation::Allow;
    if (scheme == "mailto" || scheme == "tel") return Navigation::OsUrl;
    // Schemes such as "file", "data" and "javascript" end here, and so does an address without a
    // scheme.
    return Navigation::Refuse;
}

bool is_web_url(std::string_view uri) {
    std::string scheme = scheme_of(uri);
    return scheme == "http" || scheme == "https";
}

namespace {

// One UTF-8 sequence starting at `i` (an invalid byte counts alone).
size_t seq_len(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The leading bits give the length: 0xE2 shifted right by 4 is 14, so three bytes. Anything
    // that fits no pattern, is cut off by the end or lacks its continuation bytes counts as one
    // byte, so the caller always moves forward.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + n > s.size()) return 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

uint32_t code_point(std::string_view s, size_t i, size_t n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (n == 1) return c;
    // The mask strips the length bits of the first byte, and each further byte adds six bits. For
    // E2 82 AC, n is 3 and the mask 0x0F, which gives 2, then 0x82, then 0x20AC.
    uint32_t cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

bool is_space(uint32_t cp) {
    return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

std::string download_file_name(std::string_view url) {
    // The path: after the authority of "scheme://host", before the query and the fragment.
    std::string_view rest = url;
    if (size_t sep = rest.find("://"); sep != std::string_view::npos) {
        rest = rest.substr(sep + 3);
        size_t slash = rest.find('/');
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string_view segment;
    if (rest.find('/') != std::string_view::npos)
        segment = rest.substr(rest.rfind('/') + 1);
    else if (rest.empty())
        return "download";
    else
        segment = rest;

    // Characters are replaced one code point at a time.
    std::vector<std::string> chars;
    for (size_t i = 0; i < segment.size();) {
        // Percent escapes are not decoded, so "%2F" stays as three plain characters and cannot
        // become a separator.
        size_t n = seq_len(segment, i);
        uint32_t cp = code_point(segment, i, n);
        bool bad = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == '"' || cp == '*' || cp == '/' || cp == ':' ||
                   cp == '<' || cp == '>' || cp == '?' || cp == '\\' || cp == '|';
        chars.push_back(bad ? std::string("-") : std::string(segment.substr(i, n)));
        i += n;
    }
    auto cp_of = [](const std::string& c) { return code_point(c, 0, c.size()); };
    size_t b = 0, e = chars.size();
    while (b < e && is_space(cp_of(chars[b]))) ++b;
    while (e > b && is_space(cp_of(chars[e - 1]))) --e;
    while (b < e && chars[b] == ".") ++b;
    std::string name;
    // Whichever limit is reached first ends the name: of three-byte characters 66 fit in 198
    // bytes, and the next would make 201.
    for (size_t i = b, count = 0; i < e && count < 200; ++i, ++count) {
        if (name.size() + chars[i].size() > kMaxNameBytes) break;  // never half a character
        name += chars[i];
    }
    return name.empty() ? "download" : name;
}

std::optional<fs::path> download_destination(const fs::path& folder, std::string_view url) {
    const std::string name = download_file_name(url);
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling symbolic link still counts as
    // taken.
    auto free_at = [&](const std::string& n) { return !fs::exists(fs::symlink_status(folder / n, ec)); };
    if (free_at(name)) return folder / name;
    std::string stem = name, ext;
    bool has_ext = false;
    // Only the last dot separates the extension: "a.tar.gz" becomes "a.tar (1).gz". The flag is
    // kept apart from the text so that "a." keeps its dot and becomes "a (1).".
    if (size_t dot = name.rfind('.'); dot != std::string::npos) {
        stem = name.substr(0, dot);
        ext = name.substr(dot + 1);
        has_ext = true;
    }
    for (int i = 1; i <= 9999; ++i) {
        std::string candidate = fmt::format("{} ({}){}", stem, i, has_ext ? "." + ext : std::string());
        if (free_at(candidate)) return folder / candidate;
    }
    return std::nullopt;
}

bool GestureGate::allow(bool user_gesture, Clock::time_point now) {
    if (!user_gesture) return false;
    // Refused requests leave last_ unchanged, so repeated tries do not lengthen the wait. With an
    // interval of 1000 ms and a request granted at 0, one at 999 is refused and one at 1000
    // granted.
    if (last_ && now - *last_ < interval_) return false;
    last_ = now;
    return true;
}

}  // namespace korvel::services::web_browser
