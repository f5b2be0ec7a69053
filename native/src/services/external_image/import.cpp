/*
 * Downloads an image from a web address into memory and, as a separate step, stores image bytes
 * under a cleaned name in a folder. During a download libcurl calls back into one Transfer: the
 * socket callback judges each address before connecting, the header callback collects the fields
 * of the current response and checks the final one, and the body callback gathers bytes up to the
 * limit. A callback that objects records its reason and stops curl, and download_external_image
 * turns that record into the error thrown. Saving reports write failures in the returned
 * FileOperation instead of throwing.
 */
#include "services/external_image/import.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/lazy_libs/lazy_libs.hpp"
#include "platform/posix/posix.hpp"
#include "utils/error.hpp"
#include "utils/label_text.hpp"
#include "utils/text.hpp"

namespace korvel::services::external_image {

namespace {

namespace fsx = services::filesystem;

constexpr std::string_view kDefaultName = "dropped-image";

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_space(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

using utils::text::ascii_lower;

// Space passes, tab and bytes above 0x7E do not, and empty text passes. check_response ignores a
// header value that fails this, as if the header had not been sent.
bool visible_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
    return true;
}

// Length of the UTF-8 sequence at s[i] and its code point; 0 for an invalid sequence.
size_t utf8_at(std::string_view s, size_t i, uint32_t& cp) {
    auto b = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length: 0xE2 >> 4 is 0xE, so three bytes. A
    // continuation byte such as 0x80 in first place matches none and gives 0.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    // Each further byte adds six bits: E2 80 AE goes from 0x2 to 0x80 to 0x202E.
    for (size_t k = 1; k < n; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    return n;
}

// Stands in when the status line carries no phrase, as with HTTP/2. An unlisted status gives empty
// text, and the message then shows the number alone.
std::string reason_phrase(long status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 410:
            return "Gone";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return {};
    }
}

// State of one download, shared by the curl callbacks through their user pointer. The response
// fields are cleared at each new status line, so after redirects they describe the last response;
// body, refusal and blocked_peer belong to the whole transfer.
struct Transfer {
    CURL* handle = nullptr;
    DownloadLimits limits;
    std::vector<uint8_t> body;
    // The response being received.
    long status = 0;
    std::string reason;
    bool has_location = false;
    // Kept as raw text, because a value that is not a plain number is ignored instead of failing
    // the download.
    std::optional<std::string> content_length;
    std::optional<std::string> content_type;
    // The final response passed its checks and the body is being read.
    bool accepted = false;
    std::optional<std::string> refusal;       // our own failure text, ends the transfer
    std::optional<std::string> blocked_peer;  // a private address we would not connect to
};

// Only the line is lower-cased, so name has to be given in lower case. "Content-Length: 42"
// matches "content-length" and sets value to "42"; without a match value stays untouched.
bool header_is(std::string_view line, std::string_view name, std::string& value) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (ascii_lower(line.substr(i, 1))[0] != name[i]) return false;
    value = std::string(trim_space(line.substr(name.size() + 1)));
    return true;
}

// Checks the final response once its headers are complete: status, length, then media type.
void check_response(Transfer& t) {
    if (t.status < 200 || t.status > 299) {
        std::string reason = t.reason.empty() ? reason_phrase(t.status) : t.reason;
        t.refusal = reason.empty() ? fmt::format("Failed to download image: HTTP {}", t.status)
                                   : fmt::format("Failed to download image: HTTP {} {}", t.status, reason);
        return;
    }
    // An early refusal that spares the transfer. A missing or unreadable length is let through,
    // since on_body counts the real bytes anyway. One leading plus is accepted, so "+500" reads as
    // 500.
    if (t.content_length && visible_ascii(*t.content_length)) {
        std::string_view v = *t.content_length;
        if (!v.empty() && v.front() == '+') v.remove_prefix(1);
        bool digits = !v.empty();
        for (char c : v) digits &= c >= '0' && c <= '9';
        if (digits) {
            // Longer than twenty digits is certainly above the limit.
            if (v.size() > 20 || std::strtoull(std::string(v).c_str(), nullptr, 10) > t.limits.max_bytes) {
                t.refusal = "Image is too large to import";
                return;
            }
        }
    }
    // Parameters are cut off first: "image/png; q=1" is judged as "image/png". A response without
    // a content type is accepted.
    if (t.content_type && visible_ascii(*t.content_type)) {
        std::string media(trim_space(std::string_view(*t.content_type).substr(0, t.content_type->find(';'))));
        if (ascii_lower(media).rfind("image/", 0) != 0) {
            t.refusal = fmt::format("Dropped URL is not an image ({})", media);
            return;
        }
    }
    t.accepted = true;
}

// curl calls this once for each header line, the blank one at the end of the block included.
// Returning anything other than n makes it abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response (the first, or one after a redirect or an interim 1xx).
        t.status = 0;
        t.reason.clear();
        t.has_location = false;
        t.content_length.reset();
        t.content_type.reset();
        size_t sp = line.find(' ');
        if (sp != std::string_view::npos) {
            // For "HTTP/1.1 404 Not Found" rest is "404 Not Found": the first three characters
            // give the status, and the text from offset 4 on gives the reason.
            std::string_view rest = line.substr(sp + 1);
            t.status = std::strtol(std::string(rest.substr(0, 3)).c_str(), nullptr, 10);
            if (rest.size() > 4) t.reason = std::string(trim_space(rest.substr(4)));
        }
        return n;
    }
    std::string value;
    if (header_is(line, "location", value))
        t.has_location = true;
    else if (header_is(line, "content-length", value))
        t.content_length = value;
    else if (header_is(line, "content-type", value))
        t.content_type = value;
    // The blank line closes the header block, so the fields are complete only now. A 3xx without a
    // location is not followed and gets refused by check_response as a status outside 200 to 299.
    if (line.empty()) {
        if (t.status >= 100 && t.status < 200) return n;                    // interim answer
        if (t.status >= 300 && t.status < 400 && t.has_location) return n;  // followed by the client
        check_response(t);
        if (t.refusal) return 0;  // ends the transfer before the body
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!t.accepted) {
        // A body without a completed header block (HTTP/0.9 and the like): check what we have.
        check_response(t);
        if (t.refusal) return 0;
    }
    // This limit is on the bytes received, so it holds even when the announced length was absent
    // or too small. The check comes before the insert, which keeps body from growing past
    // max_bytes.
    if (t.body.size() + n > t.limits.max_bytes) {
        t.refusal = "Image is too large to import";
        return 0;
    }
    t.body.insert(t.body.end(), data, data + n);
    return n;
}

// curl calls this with the resolved address for each connection it opens, redirect targets
// included. Judging here rather than by host name means that a public name pointing to a private
// address is refused too. Families other than IPv4 and IPv6 get no socket.
curl_socket_t on_open_socket(void* user, curlsocktype, struct curl_sockaddr* address) {
    auto& t = *static_cast<Transfer*>(user);
    char text[INET6_ADDRSTRLEN] = {0};
    if (address->family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address->addr)->sin_addr, text, sizeof text);
    else if (address->family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address->addr)->sin6_addr, text, sizeof text);
    else
        return CURL_SOCKET_BAD;
    if (!t.limits.allow_private_addresses && is_private_address(text)) {
        // Recorded because curl itself would report just a failed connection; the caller names
        // this address in its error.
        t.blocked_peer = text;
        return CURL_SOCKET_BAD;
    }
    // SOCK_CLOEXEC keeps the socket from being inherited by programs started meanwhile.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

DownloadLimits command_download_limits() {
    DownloadLimits limits;
#ifdef KORVEL_DEBUG_BUILD
    // Compiled into debug builds alone, and there the variable has to be exactly "1"; otherwise
    // the default limits stand.
    if (const char* v = std::getenv("KORVEL_TEST_ALLOW_PRIVATE_DOWNLOADS"); v && std::string_view(v) == "1")
        limits.allow_private_addresses = true;
#endif
    return limits;
}

// Takes an address in numeric form, not a host name. Text that parses as neither IPv4 nor IPv6
// counts as private, so that doubt leads to a refusal.
bool is_private_address(std::string_view numeric) {
    std::string s(numeric);
    in_addr v4{};
    in6_addr v6{};
    auto private_v4 = [](uint32_t a) {
        auto in = [a](uint32_t net, int bits) { return bits == 0 || (a >> (32 - bits)) == (net >> (32 - bits)); };
        return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0x7F000000, 8) ||
               in(0xA9FE0000, 16) || in(0xAC100000, 12) || in(0xC0000000, 24) || in(0xC0000200, 24) ||
               in(0xC0A80000, 16) || in(0xC6120000, 15) || in(0xC6336400, 24) || in(0xCB007100, 24) ||
               in(0xE0000000, 4) || in(0xF0000000, 4);
    };
    // The ranges above are written in host order, while inet_pton delivers network order, hence
    // ntohl.
    if (inet_pton(AF_INET, s.c_str(), &v4) == 1) return private_v4(ntohl(v4.s_addr));
    if (inet_pton(AF_INET6, s.c_str(), &v6) != 1) return true;  // not an address we can judge
    const uint8_t* b = v6.s6_addr;
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static const uint8_t kZero[12] = {0};
    static const uint8_t kNat64[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
    if (std::memcmp(b, kMapped, 12) == 0 || std::memcmp(b, kNat64, 12) == 0 || std::memcmp(b, kZero, 12) == 0) {
        // IPv4-mapped, NAT64 and the old IPv4-compatible form (:: and ::1 included) by their IPv4 part.
        if (std::memcmp(b, kZero, 12) == 0 && (b[12] | b[13] | b[14]) == 0 && b[15] <= 1) return true;
        return private_v4(uint32_t(b[12]) << 24 | uint32_t(b[13]) << 16 | uint32_t(b[14]) << 8 | b[15]);
    }
    if ((b[0] & 0xFE) == 0xFC) return true;                                         // unique local fc00::/7
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;                         // link-local fe80::/10
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return true;                         // site-local fec0::/10
    if (b[0] == 0xFF) return true;                                                  // multicast
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return true;  // documentation
    return false;
}

std::optional<std::string> filename_from_url(std::string_view url) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<std::string> out;
    char* path = nullptr;
    if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK && path) {
        std::string_view p(path);
        while (!p.empty() && p.back() == '/') p.remove_suffix(1);
        size_t slash = p.rfind('/');
        std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
        if (!last.empty()) out = std::string(last);
    }
    curl_free(path);
    curl_url_cleanup(u);
    return out;
}

// Returns a whole file name, not just the extension: "image/jpeg" gives "dropped-image.jpg". The
// type is compared in full, so parameters have to be removed beforehand; an unlisted type gives
// nothing.
std::optional<std::string> extension_for_image_mime(std::string_view mime) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"image/png", "png"},     {"image/jpeg", "jpg"},  {"image/gif", "gif"},   {"image/bmp", "bmp"},
        {"image/svg+xml", "svg"}, {"image/apng", "apng"}, {"image/avif", "avif"}, {"image/heic", "heic"},
        {"image/heif", "heif"},   {"image/tiff", "tiff"}, {"image/webp", "webp"}};
    std::string m = ascii_lower(mime);
    for (auto [type, ext] : kTypes)
        if (type == m) return fmt::format("{}.{}", kDefaultName, ext);
    return std::nullopt;
}

// The result is never empty and holds no path separator, so joined to a folder it stays directly
// inside it. For example "a/b/pic:1.png " loses its folders and the last space and becomes
// "pic_1.png".
std::string sanitize_image_filename(const std::optional<std::string>& suggested) {
    if (!suggested) return std::string(kDefaultName);
    std::string_view name = *suggested;
    if (size_t cut = name.find_last_of("/\\"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
    name = trim_space(name);
    std::string out;
    for (size_t i = 0; i < name.size();) {
        uint32_t cp = 0;
        size_t n = utf8_at(name, i, cp);
        if (n == 0) {
            out += '_';  // a byte that is no character
            ++i;
            continue;
        }
        // strchr also finds the terminating zero of its list, but a code point of 0 has already
        // been caught by the first test.
        bool bad =
            cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp < 0x80 && std::strchr("\"*/:<>?\\|", int(cp)) != nullptr);
        // A directional or invisible character is dropped: "\u202Egpj.exe" would show as "exe.jpg".
        if (bad)
            out += '_';
        else if (!utils::is_hidden_name_character(cp))
            out.append(name.substr(i, n));
        i += n;
    }
    // Dots at the front go as well, so the file cannot end up hidden: ".png" becomes "png". A name
    // of nothing but dots and spaces, such as "..", becomes the default name.
    std::string_view t = out;
    while (!t.empty() && (t.front() == ' ' || t.front() == '.')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '.')) t.remove_suffix(1);
    t = trim_space(t);
    if (t.empty()) return std::string(kDefaultName);
    std::string result(t);
    std::string low = ascii_lower(result);
    // Windows device names are compared without regard to case: "COM1" becomes "_COM1", while
    // "com0" stays as it is.
    bool reserved =
        low == "con" || low == "prn" || low == "aux" || low == "nul" ||
        (low.size() == 4 && (low.rfind("com", 0) == 0 || low.rfind("lpt", 0) == 0) && low[3] >= '1' && low[3] <= '9');
    return reserved ? "_" + result : result;
}

// A bad destination folder is left to check_destination_directory, before anything is created.
// Errors while writing come back in the FileOperation with success false and a message.
fsx::FileOperation save_external_image_bytes(const std::string& dest_dir, const std::optional<std::string>& suggested,
                                             std::span<const uint8_t> content, const std::string& source) {
    fsx::check_destination_directory(dest_dir);
    const std::string name = sanitize_image_filename(suggested);
    fsx::FileOperation op;
    op.source = source;
    op.destination = platform::posix::join_path(dest_dir, name);
    // A taken name leads to a fresh one, and was_renamed receives its last component only. The
    // name can still be taken between this test and the creation below, which then fails instead
    // of replacing the other file.
    if (platform::posix::entry_exists(op.destination)) {
        op.destination = fsx::unique_destination(dest_dir, name);
        op.was_renamed = op.destination.substr(op.destination.rfind('/') + 1);
    }
    // Clears was_renamed as well, since no file remains under the new name. The error number is
    // passed in because a close or unlink on the way may change errno.
    auto failed = [&](int err) {
        op.success = false;
        op.error = fmt::format("Import failed: {}", std::strerror(err));
        op.was_renamed.reset();
        return op;
    };
    // Written unnamed where the volume can and linked into place only when whole, so nobody (the
    // listing, another program, a crash) ever sees a part of the file under its name. The link, like
    // the exclusive open otherwise, never replaces a name taken meanwhile and never follows a link.
    bool unnamed = true;
    int fd = ::open(dest_dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        // These errors mean that the kernel or the volume has no unnamed files, so the named way
        // is tried. Others, such as a denied permission, would hit a named file too and end the
        // import.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS) return failed(errno);
        unnamed = false;
        fd = ::open(op.destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    }
    if (fd < 0) return failed(errno);
    size_t done = 0;
    while (done < content.size()) {
        ssize_t w = ::write(fd, content.data() + done, content.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for it.
            int err = w < 0 ? errno : EIO;
            ::close(fd);
            // An unnamed file disappears with its descriptor; a named one has to be removed by
            // hand.
            if (!unnamed) ::unlink(op.destination.c_str());
            return failed(err);
        }
        done += size_t(w);
    }
    if (unnamed) {
        // An unnamed file can be reached through its descriptor's entry in /proc. That entry is a
        // symbolic link, so AT_SYMLINK_FOLLOW is needed to link the file itself and not the entry.
        const std::string self = fmt::format("/proc/self/fd/{}", fd);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, op.destination.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            int err = errno;
            ::close(fd);
            return failed(err);
        }
    }
    // close can be the first to report a write error. By now the file has its name either way, so
    // it is removed in both cases.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(op.destination.c_str());
        return failed(err);
    }
    op.success = true;
    return op;
}

DownloadedImage download_external_image(const std::string& url, const std::optional<std::string>& suggested,
                                        const DownloadLimits& limits) {
    // The library is loaded on demand, so this has to succeed before the first curl call below.
    if (std::string why; !platform::lazy_libs::load(platform::lazy_libs::Library::Curl, &why))
        throw Error(fmt::format("Failed to download image: {}", why));
    // Runs once per process, on the first download; a failure is remembered and reported to later
    // ones as well.
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (init != CURLE_OK) throw Error(fmt::format("Failed to download image: {}", curl_easy_strerror(init)));

    CURLU* parsed = curl_url();
    // The flag lets schemes unknown to curl parse, so that they reach the scheme test below and
    // get its message instead of a parse error.
    CURLUcode prc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (prc != CURLUE_OK) {
        curl_url_cleanup(parsed);
        throw Error(fmt::format("Invalid image URL: {}", curl_url_strerror(prc)));
    }
    char* scheme_text = nullptr;
    curl_url_get(parsed, CURLUPART_SCHEME, &scheme_text, 0);
    std::string scheme = ascii_lower(scheme_text ? scheme_text : "");
    curl_free(scheme_text);
    if (scheme != "http" && scheme != "https") {
        curl_url_cleanup(parsed);
        throw Error("Only HTTP and HTTPS image URLs can be imported");
    }

    Transfer t;
    t.limits = limits;
    t.handle = curl_easy_init();
    if (!t.handle) {
        curl_url_cleanup(parsed);
        throw Error("Failed to download image: the HTTP client could not start");
    }
    char error[CURL_ERROR_SIZE] = {0};
    CURL* h = t.handle;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    // Keeps libcurl from using signals for its timeouts, which is unsuitable in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The handle refers to parsed without owning it, so parsed is released only after the transfer
    // and after the handle.
    curl_easy_setopt(h, CURLOPT_CURLU, parsed);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is held to the same two schemes, so a server cannot lead the download to another
    // protocol.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, limits.max_redirects);
    // Straight to the server, so that every address we connect to is the one checked.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_seconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, limits.total_timeout_seconds);
    // Less than one byte per second over the idle time ends the transfer, even when the total time
    // is not yet used up.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.idle_timeout_seconds);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    const CURLcode rc = curl_easy_perform(h);
    std::string why = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    curl_easy_cleanup(h);
    curl_url_cleanup(parsed);

    // Our own reasons come before curl's result, because a callback that stops the transfer shows
    // up there merely as a write or connection error.
    if (t.refusal) throw Error(*t.refusal);
    if (t.blocked_peer)
        throw Error(fmt::format("Failed to download image: {} is an address of this computer or a private network",
                                *t.blocked_peer));
    if (rc != CURLE_OK) {
        // Once accepted, the headers were in order and the failure happened while reading the
        // body, hence the different text.
        if (t.accepted) throw Error(fmt::format("Failed to read downloaded image: {}", why));
        throw Error(fmt::format("Failed to download image: {}", why));
    }
    // Reached when no callback has judged the response, so the same checks are made up before its
    // result is returned.
    if (!t.accepted) {
        check_response(t);
        if (t.refusal) throw Error(*t.refusal);
    }

    DownloadedImage out;
    out.body = std::move(t.body);
    // A suggested name wins even if it is empty, then the last part of the address as requested
    // (not of a redirect target), then the media type. The name is returned as found;
    // save_external_image_bytes cleans the one it is given.
    if (suggested)
        out.name = *suggested;
    else if (auto from_url = filename_from_url(url))
        out.name = *from_url;
    else if (auto from_type = extension_for_image_mime(
                 t.content_type
                     ? std::string(trim_space(std::string_view(*t.content_type).substr(0, t.content_type->find(';'))))
                     : ""))
        out.name = *from_type;
    else
        out.name = std::string(kDefaultName);
    return out;
}

}  // namespace korvel::services::external_image
