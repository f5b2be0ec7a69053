/*
 * Fetches a web address under strict limits and turns the answer into either a link preview
 * (title, description, image, icon) or a picture that can be embedded as a data URL. Both routes
 * go through one bounded exchange, which loads the HTTP library, checks the address and each
 * connection's target, and caps the decoded body. For a preview the body is repaired to valid
 * UTF-8 and searched with regular expressions, and image and icon addresses are resolved against
 * the page and kept only if they are http or https. For a picture the kind is judged mainly from
 * the leading bytes. Failures of the fetch are thrown as errors with a readable text, while fields
 * a page lacks are just left empty.
 */
#include "services/link_preview/link_preview.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include <curl/curl.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include "platform/lazy_libs/lazy_libs.hpp"
#include "utils/error.hpp"

namespace korvel::services::link_preview {

namespace {

// The code points Unicode counts as white space, so trimming also removes no-break (U+00A0) and
// ideographic (U+3000) spaces. The zero-width space U+200B is not among them.
bool is_unicode_space(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts at s[i] and its length (a malformed byte counts as one byte).
uint32_t code_point_at(std::string_view s, size_t i, size_t& len) {
    // The caller guarantees i < s.size(). Malformed input gives U+FFFD with a length of 1, so a
    // loop that adds len still moves forward.
    const auto b = static_cast<unsigned char>(s[i]);
    len = 1;
    if (b < 0x80) return b;
    // n is the number of continuation bytes the lead byte announces; a stray continuation byte
    // (0x80 to 0xBF) announces none and is malformed.
    const int n = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    if (n == 0) return 0xFFFD;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three
    // continuation bytes. C2 A0 gives 2, then (2 << 6) | 0x20 = 0xA0, the no-break space.
    uint32_t c = b & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
        if (i + k >= s.size()) return 0xFFFD;
        const auto x = static_cast<unsigned char>(s[i + k]);
        if ((x & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (x & 0x3F);
    }
    len = static_cast<size_t>(n) + 1;
    return c;
}

// The last code point ending at s[end-1]: its start.
size_t last_start(std::string_view s, size_t end) {
    // Needs end >= 1. It steps back over at most three continuation bytes, as a UTF-8 sequence has
    // at most four bytes.
    size_t i = end - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
    return i;
}

// Cuts white space from both ends by whole code points and returns a view into the same memory, so
// the text behind s must outlive the result. Text of nothing but spaces gives an empty view.
std::string_view trim_unicode(std::string_view s) {
    size_t b = 0;
    while (b < s.size()) {
        size_t len = 1;
        if (!is_unicode_space(code_point_at(s, b, len))) break;
        b += len;
    }
    size_t e = s.size();
    while (e > b) {
        const size_t st = last_start(s, e);
        size_t len = 1;
        const uint32_t c = code_point_at(s, st, len);
        // If the sequence found does not end exactly at e, the tail is malformed; it is kept as
        // text, not taken for a space.
        if (st + len != e || !is_unicode_space(c)) break;
        e = st;
    }
    return s.substr(b, e - b);
}

// Invalid sequences become U+FFFD.
std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // Counts continuation bytes as code_point_at does, but checks the lead byte's full
        // pattern, so F8 to FF are rejected here.
        int n = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        bool ok = n > 0;
        uint32_t c = 0;
        if (ok) {
            c = b & (0x3F >> n);
            for (int k = 1; k <= n; ++k) {
                if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            }
        }
        // Overlong forms, surrogates and values past U+10FFFF are invalid too.
        if (ok && ((n == 1 && c < 0x80) || (n == 2 && c < 0x800) || (n == 3 && c < 0x10000) || c > 0x10FFFF ||
                   (c >= 0xD800 && c <= 0xDFFF)))
            ok = false;
        if (!ok) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so each following byte is judged by itself: E2 82 41
            // becomes two replacement characters and then "A".
            ++i;
            continue;
        }
        out.append(s.substr(i, static_cast<size_t>(n) + 1));
        i += static_cast<size_t>(n) + 1;
    }
    return out;
}

// Touches only A to Z and ignores the locale, so the bytes of multi-byte characters stay intact.
void lower_ascii(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// Owns one libcurl URL handle and frees it on destruction, so it must not be copied. Creation can
// fail and leave u null; the users here test for that before calling set or get.
struct UrlHandle {
    CURLU* u = curl_url();
    ~UrlHandle() { curl_url_cleanup(u); }
    // On an empty handle this needs an address with a scheme. On a handle that already holds an
    // address, libcurl resolves a relative one against it, which resolve_against_page relies on.
    bool set(std::string_view url) { return curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK; }
    std::optional<std::string> get(CURLUPart part) const {
        char* out = nullptr;
        // libcurl allocates the text it returns, so it is copied and then released with curl_free.
        // A part the address lacks gives nothing.
        if (curl_url_get(u, part, &out, 0) != CURLUE_OK || !out) return std::nullopt;
        std::string v(out);
        curl_free(out);
        return v;
    }
};

// These lists are sets, not rankings: meta_pass takes the first tag in the document whose key is
// in the list, so "twitter:title" wins over "og:title" when it stands earlier.
const std::vector<std::string> kTitleKeys = {"og:title", "twitter:title", "twitter:image:alt"};
const std::vector<std::string> kDescriptionKeys = {"og:description", "twitter:description", "description"};
const std::vector<std::string> kImageKeys = {"og:image", "og:image:url", "twitter:image", "twitter:image:src"};

// HTML allows attributes in either order, so there is one pattern with the key first and one with
// the content first. (?is) ignores case and lets a dot match line breaks, for tags spread over
// several lines.
const char* kMetaKeyFirst =
    R"((?is)<meta[^>]+(?:property|name)\s*=\s*["'](?P<key>[^"']+)["'][^>]+content\s*=\s*["'](?P<content>[^"']*)["'][^>]*>)";
const char* kMetaContentFirst =
    R"((?is)<meta[^>]+content\s*=\s*["'](?P<content>[^"']*)["'][^>]+(?:property|name)\s*=\s*["'](?P<key>[^"']+)["'][^>]*>)";
// The lazy .*? stops at the first closing tag; a greedy one would run on to the last </title> in
// the document.
const char* kTitle = R"((?is)<title[^>]*>(?P<title>.*?)</title>)";
const char* kIconRelFirst =
    R"((?is)<link[^>]+rel\s*=\s*["'](?:shortcut\s+icon|icon|apple-touch-icon)["'][^>]+href\s*=\s*["'](?P<href>[^"']+)["'][^>]*>)";
const char* kIconHrefFirst =
    R"((?is)<link[^>]+href\s*=\s*["'](?P<href>[^"']+)["'][^>]+rel\s*=\s*["'](?:shortcut\s+icon|icon|apple-touch-icon)["'][^>]*>)";

// Keeps RE2 from writing its own error log and gives each expression a memory budget of 64 MiB.
RE2::Options re_options() {
    RE2::Options o;
    o.set_log_errors(false);
    o.set_max_mem(64 << 20);
    return o;
}

// The first match of `re` in text: the named group's text.
std::optional<std::string> first_group(const char* pattern, std::string_view text, const char* group) {
    RE2 re(pattern, re_options());
    const auto& names = re.NamedCapturingGroups();
    // at() throws for an unknown name, so the pattern must define the group asked for.
    const int idx = names.at(group);
    // Slot 0 holds the whole match and the numbered groups follow, hence one more than the group
    // count.
    std::vector<re2::StringPiece> g(static_cast<size_t>(re.NumberOfCapturingGroups()) + 1);
    if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, g.data(),
                  static_cast<int>(g.size())))
        return std::nullopt;
    return std::string(g[static_cast<size_t>(idx)].data(), g[static_cast<size_t>(idx)].size());
}

// Walks all tags the pattern matches until one has a wanted key and non-empty content. A wanted
// tag whose content is blank is passed over, so a later one can still supply the value.
std::optional<std::string> meta_pass(const char* pattern, std::string_view text, const std::vector<std::string>& keys) {
    RE2 re(pattern, re_options());
    const auto& names = re.NamedCapturingGroups();
    const auto ki = static_cast<size_t>(names.at("key"));
    const auto ci = static_cast<size_t>(names.at("content"));
    std::vector<re2::StringPiece> g(static_cast<size_t>(re.NumberOfCapturingGroups()) + 1);
    size_t pos = 0;
    const re2::StringPiece all(text.data(), text.size());
    while (pos <= text.size() &&
           re.Match(all, pos, text.size(), RE2::UNANCHORED, g.data(), static_cast<int>(g.size()))) {
        const size_t end = static_cast<size_t>(g[0].data() - text.data()) + g[0].size();
        // Continues after the whole match; should a match not move past pos, one byte is added so
        // the loop still ends.
        pos = end > pos ? end : pos + 1;
        std::string key(trim_unicode(std::string_view(g[ki].data(), g[ki].size())));
        lower_ascii(key);
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
        std::string content =
            decode_html_entities(std::string(trim_unicode(std::string_view(g[ci].data(), g[ci].size()))));
        if (!content.empty()) return content;
    }
    return std::nullopt;
}

// Only web addresses are offered to the page as an image or an icon.
std::optional<std::string> web_only(std::optional<std::string> url) {
    // Applied after resolving, so a data: or javascript: address found in the page is dropped.
    if (url && !is_http_page_url(*url)) return std::nullopt;
    return url;
}

// Gives null for a status without an entry; the error then shows the bare number, as in "HTTP 599"
// against "HTTP 404 Not Found".
const char* reason_phrase(long status) {
    switch (status) {
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 418:
            return "I'm a teapot";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return nullptr;
    }
}

// State shared between fetch_checked and its two libcurl callbacks, which can report only through
// return values. The flags record why a callback stopped the transfer, since libcurl's own code
// would not tell a size limit from a bad status. It has to outlive the transfer.
struct Exchange {
    CURL* handle = nullptr;
    const FetchOptions* options = nullptr;
    std::string body;
    bool overflow = false;
    bool bad_status = false;
    bool body_started = false;
    std::string refused_address;
};

}  // namespace

namespace {

// Loopback, "this network", the private ranges (RFC 1918, shared address space 100.64.0.0/10,
// benchmarking 198.18.0.0/15), link-local, multicast and the reserved block with broadcast.
bool refused_v4(uint32_t ip) {
    // Compares the leading bits, with both values in host byte order. For 0xAC140101 and the
    // 12-bit net 0xAC100000 both shift to 0xAC1, so it is inside. bits must be 1 to 32, as a shift
    // by 32 is undefined.
    auto in = [ip](uint32_t net, int bits) { return (ip >> (32 - bits)) == (net >> (32 - bits)); };
    return in(0x7F000000, 8) || in(0x00000000, 8) || in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) ||
           in(0x64400000, 10) || in(0xC6120000, 15) || in(0xA9FE0000, 16) || in(0xE0000000, 4) || in(0xF0000000, 4);
}

// Builds the number from bytes in network order, so the result is in host order on any machine and
// fits refused_v4.
uint32_t v4_at(const uint8_t* b) {
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

// The IPv4 address an IPv6 one carries: mapped (::ffff:a.b.c.d), translated (::ffff:0:a.b.c.d),
// compatible (::a.b.c.d), NAT64 (64:ff9b::/96 and the local-use 64:ff9b:1::/48) and 6to4
// (2002:aabb:ccdd::/48).
std::optional<uint32_t> embedded_v4(const uint8_t* b) {
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static const uint8_t translated[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
    static const uint8_t zero[12] = {};
    static const uint8_t nat64[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
    static const uint8_t nat64_local[6] = {0, 0x64, 0xFF, 0x9B, 0, 1};
    if (std::memcmp(b, mapped, 12) == 0 || std::memcmp(b, translated, 12) == 0 || std::memcmp(b, zero, 12) == 0 ||
        std::memcmp(b, nat64, 12) == 0 || std::memcmp(b, nat64_local, 6) == 0)
        return v4_at(b + 12);
    // The IPv4 part follows the prefix directly here: 20 02 7F 00 00 01 yields 0x7F000001, a
    // loopback address.
    if (b[0] == 0x20 && b[1] == 0x02) return v4_at(b + 2);
    return std::nullopt;
}

// Whether the address is one of this machine's own (any interface, up or not).
bool own_address(const struct sockaddr* address) {
    // The range tests cannot recognise a public address assigned to this very machine, so the
    // interfaces' addresses are compared as well. The list is allocated by getifaddrs and has to
    // be freed.
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool own = false;
    for (const struct ifaddrs* i = list; i && !own; i = i->ifa_next) {
        const struct sockaddr* a = i->ifa_addr;
        // An interface may have no address at all, in which case ifa_addr is null.
        if (!a || a->sa_family != address->sa_family) continue;
        if (a->sa_family == AF_INET)
            own = reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr ==
                  reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
        else if (a->sa_family == AF_INET6)
            own = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                              &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, sizeof(in6_addr)) == 0;
    }
    ::freeifaddrs(list);
    return own;
}

}  // namespace

// Answers true whenever the target is to be refused, which includes a null address and any family
// other than IPv4 and IPv6. fetch_checked uses it for each connection unless the options bring
// their own rule.
bool is_private_target(const struct sockaddr* address) {
    if (!address) return true;
    if (address->sa_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(address);
        return refused_v4(ntohl(a->sin_addr.s_addr)) || own_address(address);
    }
    if (address->sa_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(address);
        const uint8_t* b = a->sin6_addr.s6_addr;
        if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // link-local fe80::/10
        if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return true;  // site-local fec0::/10
        if ((b[0] & 0xFE) == 0xFC) return true;                  // unique local fc00::/7
        if (b[0] == 0xFF) return true;                           // multicast ff00::/8
        // Teredo 2001::/32: the relay it names and the client behind it are nowhere to be checked.
        if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0 && b[3] == 0) return true;
        if (const auto v4 = embedded_v4(b)) {  // also ::1 and :: (compatible form)
            if (refused_v4(*v4)) return true;
            sockaddr_in inner{};
            inner.sin_family = AF_INET;
            inner.sin_addr.s_addr = htonl(*v4);
            if (own_address(reinterpret_cast<const sockaddr*>(&inner))) return true;
        }
        static const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        if (std::memcmp(b, loopback, 16) == 0) return true;
        return own_address(address);
    }
    return true;  // no other family is a web target
}

// Parses the address instead of comparing its beginning, so text libcurl cannot parse is refused
// too. It calls libcurl, so the library must be loaded first.
bool is_http_page_url(std::string_view url) {
    UrlHandle h;
    if (!h.u || !h.set(url)) return false;
    auto scheme = h.get(CURLUPART_SCHEME);
    return scheme && (*scheme == "http" || *scheme == "https");
}

// Handles just the five entities in the table, one pass for each; others stay as written, so "A
// &amp; B &copy;" becomes "A & B &copy;".
std::string decode_html_entities(std::string text) {
    static const std::pair<const char*, const char*> table[] = {
        {"&amp;", "&"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}};
    for (const auto& [from, to] : table) {
        std::string out;
        const std::string_view f(from);
        size_t pos = 0;
        // The search goes on behind the entity just replaced, and the replacement goes to a
        // separate string, so a pass does not read its own output.
        for (size_t hit; (hit = text.find(f, pos)) != std::string::npos; pos = hit + f.size()) {
            out.append(text, pos, hit - pos);
            out += to;
        }
        out.append(text, pos, std::string::npos);
        text = std::move(out);
    }
    return text;
}

// Turns an address found in a page into an absolute one, or nothing if it is blank or cannot be
// parsed. The scheme of the result is not limited here; callers use web_only for that.
std::optional<std::string> resolve_against_page(std::string_view page_url, std::string_view candidate) {
    const std::string_view c = trim_unicode(candidate);
    if (c.empty()) return std::nullopt;
    if (c.substr(0, 7) == "http://" || c.substr(0, 8) == "https://") return std::string(c);
    UrlHandle page;
    if (!page.u || !page.set(page_url)) return std::nullopt;
    // An address without a scheme takes the page's. Extra pairs of slashes are removed first, so
    // "////host/a" and "//host/a" give the same result.
    if (c.substr(0, 2) == "//") {
        auto scheme = page.get(CURLUPART_SCHEME);
        if (!scheme) return std::nullopt;
        std::string_view rest = c;
        while (rest.substr(0, 2) == "//") rest.remove_prefix(2);
        return *scheme + "://" + std::string(rest);
    }
    // The handle holds the page's address, so this resolves against it: "img/x.png" on a page at
    // /a/b.html becomes /a/img/x.png on the same host.
    if (!page.set(c)) return std::nullopt;
    return page.get(CURLUPART_URL);
}

// The key-first pattern searches the whole document before the other is tried, so a key-first tag
// wins even over a content-first one that stands earlier.
std::optional<std::string> first_meta_content(std::string_view html, const std::vector<std::string>& keys) {
    if (auto v = meta_pass(kMetaKeyFirst, html, keys)) return v;
    return meta_pass(kMetaContentFirst, html, keys);
}

LinkPreviewResult parse_link_preview_html(std::string_view page_url, std::string_view html) {
    LinkPreviewResult r;
    r.title = first_meta_content(html, kTitleKeys);
    // The title element is only a fallback for pages without a usable title tag among their
    // metadata. It is trimmed before the entities are decoded, and a blank one leaves the title
    // empty.
    if (!r.title) {
        if (auto t = first_group(kTitle, html, "title")) {
            std::string inner(trim_unicode(*t));
            if (!inner.empty()) r.title = decode_html_entities(std::move(inner));
        }
    }
    r.description = first_meta_content(html, kDescriptionKeys);
    if (auto img = first_meta_content(html, kImageKeys)) r.image = web_only(resolve_against_page(page_url, *img));
    std::optional<std::string> candidate;
    for (const char* p : {kIconRelFirst, kIconHrefFirst}) {
        if (auto href = first_group(p, html, "href"); href && !trim_unicode(*href).empty()) {
            candidate = std::string(trim_unicode(*href));
            break;
        }
    }
    if (candidate) r.favicon = web_only(resolve_against_page(page_url, *candidate));
    // Also reached when the page names an icon whose address is not a web one, such as a data:
    // address; the conventional location at the site's root is then offered without checking that
    // it exists.
    if (!r.favicon) r.favicon = web_only(resolve_against_page(page_url, "/favicon.ico"));
    return r;
}

namespace {

// An IPv4 literal with a trailing dot ("127.0.0.1.", also written "127.0.0.1%2e") is no literal to
// the HTTP library: it would go to a name lookup, which tells the resolver of the address. Refused
// here, before any lookup, as its address would be.
void refuse_dotted_literal(const std::string& url) {
    UrlHandle h;
    if (!h.u || !h.set(url)) return;
    std::string host = h.get(CURLUPART_HOST).value_or("");
    if (host.empty() || host.back() != '.') return;
    while (!host.empty() && host.back() == '.') host.pop_back();
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    // inet_aton also accepts short and hexadecimal forms, so "127.1." is caught as well. A real
    // host name with a trailing dot is not a number and passes.
    if (host.empty() || ::inet_aton(host.c_str(), &v4.sin_addr) == 0) return;
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    // Both branches throw, so a numeric address with a trailing dot is refused even when it is
    // public; only the explanation differs.
    if (is_private_target(reinterpret_cast<const sockaddr*>(&v4)))
        throw Error::format("Failed to fetch URL: the address {} is on this machine or a private network", text);
    throw Error::format("Failed to fetch URL: the address {} is written with a trailing dot", text);
}

}  // namespace

namespace {

struct Fetched {
    std::string url;           // the trimmed address asked for
    std::string body;          // at most the limit
    std::string content_type;  // as the last answer named it, or empty
};

// One bounded exchange under the address rule, with the command's failure texts; the body of a
// successful (2xx) answer.
Fetched fetch_checked(std::string_view raw_url, const FetchOptions& options) {
    // The library is loaded on demand, so this has to come before any other libcurl call,
    // including those inside is_http_page_url.
    if (std::string why; !platform::lazy_libs::load(platform::lazy_libs::Library::Curl, &why))
        throw Error::format("Failed to build HTTP client: {}", why);
    Fetched out;
    out.url = std::string(trim_unicode(raw_url));
    const std::string& url = out.url;
    if (!is_http_page_url(url)) throw Error("Only http(s) URLs are supported");
    refuse_dotted_literal(url);
    // Global initialisation runs once per process, and the static keeps its result, so a failure
    // is reported on later calls too.
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (init != CURLE_OK) throw Error::format("Failed to build HTTP client: {}", curl_easy_strerror(init));
    CURL* h = curl_easy_init();
    if (!h) throw Error::format("Failed to build HTTP client: {}", "the HTTP library could not make a handle");
    Exchange x;
    x.handle = h;
    x.options = &options;
    // libcurl writes its detailed message here, so the buffer must live as long as the handle. It
    // starts empty, which lets the code below fall back to the general text for the result code.
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    // Keeps libcurl from using signals for timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Set for the first request and separately for redirects, so a server cannot redirect to
    // another protocol such as file or ftp.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, options.timeout_seconds);
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    struct curl_slist* resolve = nullptr;
    // libcurl keeps using this list and does not copy it, so it is freed only after the handle has
    // been cleaned up.
    for (const auto& entry : options.resolve) resolve = curl_slist_append(resolve, entry.c_str());
    if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
    // Compressed answers are decoded before they reach the sink, so the limit counts decoded bytes.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    // Every connection (the first, each redirect's, and each resolved address tried) is checked against
    // the address it is about to be made to, after resolution: a name cannot re-resolve past the check.
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &x);
    curl_easy_setopt(
        h, CURLOPT_OPENSOCKETFUNCTION, +[](void* d, curlsocktype, struct curl_sockaddr* a) -> curl_socket_t {
            auto* ex = static_cast<Exchange*>(d);
            const auto* sa = reinterpret_cast<const struct sockaddr*>(&a->addr);
            // A rule given in the options replaces the built-in one entirely; it is not applied in
            // addition.
            const bool allowed =
                ex->options->address_allowed ? ex->options->address_allowed(sa) : !is_private_target(sa);
            if (!allowed) {
                char text[INET6_ADDRSTRLEN] = {0};
                if (sa->sa_family == AF_INET)
                    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
                else if (sa->sa_family == AF_INET6)
                    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
                ex->refused_address = text;
                // Refuses just this connection; libcurl may go on to another address of the same
                // name. The refused one is remembered for the error text in case none works.
                return CURL_SOCKET_BAD;
            }
            // Runs after the check, so the rule sees the address as resolved. sa points into the
            // same structure, so open_socket receives the rerouted address.
            if (ex->options->reroute) ex->options->reroute(&a->addr);
            if (ex->options->open_socket) return ex->options->open_socket(sa);
            return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
        });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* d) -> size_t {
            auto* ex = static_cast<Exchange*>(d);
            // The status is known when the first body bytes arrive, so it is tested once, here.
            // libcurl does not hand over the bodies of redirects it follows.
            if (!ex->body_started) {
                ex->body_started = true;
                long status = 0;
                curl_easy_getinfo(ex->handle, CURLINFO_RESPONSE_CODE, &status);
                if (status < 200 || status > 299) {
                    ex->bad_status = true;
                    return 0;  // a failed answer is not read
                }
            }
            const size_t len = size * n;
            // One byte past the limit is enough to know; nothing more is kept or read.
            const size_t room = ex->options->max_body + 1 - ex->body.size();
            ex->body.append(p, std::min(len, room));
            if (ex->body.size() > ex->options->max_body) {
                ex->overflow = true;
                // Any return value other than the number of bytes offered makes libcurl stop with
                // a write error.
                return 0;
            }
            return len;
        });
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The text belongs to the handle, so it is copied before the cleanup below.
    if (const char* type = nullptr; curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        out.content_type = type;
    const std::string why = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    curl_easy_cleanup(h);
    curl_slist_free_all(resolve);
    // The order of these tests matters. An overflow or a bad status also makes libcurl report a
    // write error, so the specific causes are tested before the general result code.
    if (x.overflow) throw Error("Response exceeded size limit");
    // A refused address fails the fetch unless another address of the name answered.
    if (!x.refused_address.empty() && (rc != CURLE_OK || !x.body_started))
        throw Error::format("Failed to fetch URL: {}",
                            fmt::format("the address {} is on this machine or a private network", x.refused_address));
    // No status at all means no answer arrived: name lookup, connection or TLS failed, or time ran
    // out.
    if (rc != CURLE_OK && !x.bad_status && !x.body_started && status == 0)
        throw Error::format("Failed to fetch URL: {}", why);
    // Here the last status is a redirect such as 302, which the next test would report as an HTTP
    // error instead of naming the redirect limit.
    if (rc == CURLE_TOO_MANY_REDIRECTS) throw Error::format("Failed to fetch URL: {}", why);
    if (x.bad_status || status < 200 || status > 299) {
        const char* phrase = reason_phrase(status);
        throw Error::format("URL returned HTTP {}",
                            phrase ? fmt::format("{} {}", status, phrase) : fmt::format("{}", status));
    }
    // Reached only with a 2xx status, so the answer began well and broke off later, for example by
    // a timeout.
    if (rc != CURLE_OK) throw Error::format("Failed to read response body: {}", why);
    out.body = std::move(x.body);
    return out;
}

// substr shortens to what is there, so a text shorter than the prefix compares unequal. An empty
// prefix matches everything.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The picture kind the bytes are, by their signature; an SVG (text) only when the answer says so or
// its text opens with the element. Nothing else is shown as a picture.
std::optional<std::string> image_kind(std::string_view bytes, std::string content_type) {
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts_with(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
    if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return "image/gif";
    // RIFF is a container for several formats, so the type at bytes 8 to 11 has to be checked too;
    // the size test keeps that substr in range.
    if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
    // The signature begins with a zero byte, so its length is given explicitly; as a plain C
    // string it would be empty and match any input.
    if (starts_with(bytes, std::string_view("\0\0\1\0", 4))) return "image/x-icon";
    if (starts_with(bytes, "BM")) return "image/bmp";
    if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp" &&
        (bytes.substr(8, 4) == "avif" || bytes.substr(8, 4) == "avis"))
        return "image/avif";
    // Parameters are cut off, so "image/svg+xml; charset=utf-8" is compared as "image/svg+xml".
    // Without a semicolon the whole text stays.
    content_type = content_type.substr(0, content_type.find(';'));
    lower_ascii(content_type);
    std::string_view text = trim_unicode(bytes.substr(0, 4096));
    // The byte order mark is not white space, so trimming leaves it and it would hide an opening
    // "<svg".
    if (starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    const bool named_svg = trim_unicode(content_type) == "image/svg+xml";
    // With the right content type the element may come after an XML declaration or a comment, but
    // within the first 4096 bytes. Without it, the text has to open with the element.
    if ((named_svg && text.find("<svg") != std::string_view::npos) || starts_with(text, "<svg")) return "image/svg+xml";
    return std::nullopt;
}

}  // namespace

LinkPreviewResult fetch_link_preview(std::string_view raw_url, const FetchOptions& options) {
    const Fetched f = fetch_checked(raw_url, options);
    // The body is repaired before parsing because RE2 reads its input as UTF-8 and a page may send
    // any bytes.
    return parse_link_preview_html(f.url, lossy_utf8(f.body));
}

LinkImage fetch_link_image(std::string_view url, const FetchOptions& options) {
    Fetched f = fetch_checked(url, options);
    auto kind = image_kind(f.body, f.content_type);
    // A 2xx answer is not enough: an HTML page sent for a picture's address ends here, whatever
    // content type it claims.
    if (!kind) throw Error("The address did not answer with a picture");
    return LinkImage{std::move(*kind), std::move(f.body)};
}

std::string image_data_url(const LinkImage& image) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* b = reinterpret_cast<const unsigned char*>(image.bytes.data());
    const size_t n = image.bytes.size();
    std::string out = "data:" + image.mime + ";base64,";
    // Each started group of three bytes becomes four characters, so 4 bytes need (4 + 2) / 3 * 4 =
    // 8.
    out.reserve(out.size() + (n + 2) / 3 * 4);
    for (size_t i = 0; i < n; i += 3) {
        // Bytes missing from the last group count as zero, and '=' takes the place of their
        // digits. The single byte 0x4D gives 0x4D0000, whose first two digits are 19 and 16, so
        // the result is "TQ==".
        const uint32_t v =
            (uint32_t{b[i]} << 16) | (i + 1 < n ? uint32_t{b[i + 1]} << 8 : 0) | (i + 2 < n ? uint32_t{b[i + 2]} : 0);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < n ? digits[(v >> 6) & 63] : '=';
        out += i + 2 < n ? digits[v & 63] : '=';
    }
    return out;
}

}  // namespace korvel::services::link_preview
