/*
 * Turns a local-file URL into a checked path and then into an answer, read from disk or taken from
 * preview text held in memory. The proof is compared and the escapes decoded first, then the path
 * is matched against the allow-list as written and again with its links resolved, and only then is
 * the file opened and its range cut. These stages report a refusal as a status with a text instead
 * of throwing. The preview documents are the only state shared between calls and have their own
 * mutex.
 */
#include "framework/local_files.hpp"

#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "framework/assets.hpp"
#include "framework/capability.hpp"
#include "utils/error.hpp"
#include "utils/utf8.hpp"

namespace korvel::framework {

// One matching pattern is enough, and an empty list allows nothing.
bool LocalFileScope::allows(const std::string& path) const {
    for (auto& p : patterns)
        if (glob_match(p, path)) return true;
    return false;
}

LocalFileScope local_file_scope(const std::vector<std::string>& configured, const std::filesystem::path& data_dir,
                                const std::filesystem::path& cache_dir) {
    const char* home = std::getenv("HOME");
    LocalFileScope scope;
    for (const auto& configured_pattern : configured) {
        std::string p = configured_pattern;
        std::optional<std::string> root;
        auto expand = [&](const std::string& var, const std::string& value) {
            // Only the first variable that matches is expanded, so a directory whose own name
            // begins with a variable is not expanded again. A pattern without a variable stays as
            // configured.
            if (!root && p.starts_with(var)) {
                root = value;
                p = value + p.substr(var.size());
            }
        };
        expand("$APPCACHE", cache_dir.string());
        expand("$APPDATA", data_dir.string());
        expand("$HOME", home ? home : "/nonexistent-home");
        scope.patterns.push_back(p);
        // A root that is itself reached through a link: files under it resolve to the link's target.
        if (root) {
            std::error_code ec;
            auto real = std::filesystem::canonical(*root, ec);
            if (!ec && real.string() != *root) scope.patterns.push_back(real.string() + p.substr(root->size()));
        }
    }
    return scope;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Goes through all bytes instead of stopping at the first difference, so for equal lengths the
// time taken does not tell how much of a guess was right.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// "." and ".." segments, which the allow-list would see unresolved.
bool has_dot_segment(std::string_view path) {
    // `i` stands on the "/" before the segment, so the path must begin with one; the callers make
    // sure of that. "/a/../b" is read as "a", then "..", and stops there.
    for (size_t i = 0; i < path.size();) {
        size_t j = path.find('/', i + 1);
        std::string_view seg = path.substr(i + 1, (j == std::string_view::npos ? path.size() : j) - i - 1);
        if (seg == "." || seg == "..") return true;
        if (j == std::string_view::npos) break;
        i = j;
    }
    return false;
}

}  // namespace

LocalFileTarget local_file_target(std::string_view url_path, std::string_view proof) {
    LocalFileTarget t;
    auto refuse = [&](int status, std::string why) {
        t.status = status;
        t.refusal = std::move(why);
        t.path.clear();
        return t;
    };
    // "/<proof>/<path>": the proof is the first segment; the path keeps the "/" that follows it.
    if (!url_path.starts_with('/')) return refuse(403, "local files are not available to this caller");
    size_t slash = url_path.find('/', 1);
    // An empty proof refuses every request; otherwise it would equal the empty first segment of
    // "//x".
    if (proof.empty() || slash == std::string_view::npos || !same_secret(url_path.substr(1, slash - 1), proof))
        return refuse(403, "local files are not available to this caller");
    // With the proof "k", "/k/home/a%20b" leaves "/home/a%20b". Keeping the slash makes the
    // decoded path absolute.
    std::string_view encoded = url_path.substr(slash);
    std::string path;
    path.reserve(encoded.size());
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            path += encoded[i];
            continue;
        }
        // Both digits must lie inside the text, so a trailing "%4" is refused. Decoding is a
        // single pass: "%2520" becomes "%20" and stays so.
        int hi = i + 2 < encoded.size() ? hex_digit(encoded[i + 1]) : -1;
        int lo = i + 2 < encoded.size() ? hex_digit(encoded[i + 2]) : -1;
        if (hi < 0 || lo < 0) return refuse(400, "malformed local-file path: a bad percent escape");
        path += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // These checks run on the decoded text, so that "%00" or "%2e%2e" is caught as well. A NUL
    // would end the path early for system calls while the allow-list saw all of it.
    if (path.find('\0') != std::string::npos) return refuse(400, "malformed local-file path: a NUL byte");
    if (!utils::is_valid_utf8(path)) return refuse(400, "malformed local-file path: not UTF-8");
    if (has_dot_segment(path)) return refuse(400, "malformed local-file path: a \".\" or \"..\" segment");
    t.path = std::move(path);
    return t;
}

std::optional<ByteRange> parse_range(const std::string& header, uint64_t size, bool& unsatisfiable) {
    unsatisfiable = false;
    std::string_view h(header);
    while (!h.empty() && h.front() == ' ') h.remove_prefix(1);
    if (!h.starts_with("bytes=")) return std::nullopt;
    h.remove_prefix(6);
    if (h.find(',') != std::string_view::npos) h = h.substr(0, h.find(','));  // first range only
    auto dash = h.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto num = [](std::string_view s, uint64_t& out) {
        if (s.empty()) return false;
        out = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            // Checked before multiplying, so the sum cannot wrap. The largest number accepted is
            // 18446744073709551609; the last six 64-bit values are refused as malformed.
            if (out > (UINT64_MAX - 9) / 10) return false;
            out = out * 10 + (c - '0');
        }
        return true;
    };
    std::string_view a = h.substr(0, dash), b = h.substr(dash + 1);
    ByteRange r;
    if (a.empty()) {  // suffix: the last n bytes
        uint64_t n;
        if (!num(b, n)) return std::nullopt;
        if (n == 0 || size == 0) {
            unsatisfiable = true;
            return std::nullopt;
        }
        // For 1000 bytes, "bytes=-200" gives 800 to 999, and "bytes=-5000" gives the whole file.
        r.start = n >= size ? 0 : size - n;
        r.end = size - 1;
        return r;
    }
    if (!num(a, r.start)) return std::nullopt;
    if (b.empty()) {
        // The zero only keeps `size - 1` from wrapping; an empty file is reported as unsatisfiable
        // below.
        r.end = size == 0 ? 0 : size - 1;
    } else if (!num(b, r.end) || r.end < r.start) {
        return std::nullopt;
    }
    // Syntax is settled before this point, so "bytes=9-5" is malformed, not unsatisfiable. For
    // 1000 bytes, "bytes=1000-" is unsatisfiable, while "bytes=500-5000" is cut to 500 to 999.
    if (r.start >= size) {
        unsatisfiable = true;
        return std::nullopt;
    }
    if (r.end >= size) r.end = size - 1;
    return r;
}

namespace {

// Matches the start only, so a type with parameters such as "; charset=utf-8" still counts.
bool is_document_type(const std::string& type) {
    return type.rfind("text/html", 0) == 0 || type.rfind("application/xhtml+xml", 0) == 0 ||
           type.rfind("image/svg+xml", 0) == 0;
}

struct PreviewDocuments {
    std::mutex lock;
    std::deque<std::pair<std::string, std::string>> docs;  // newest last
};
PreviewDocuments& preview_documents() {
    static PreviewDocuments d;
    return d;
}

}  // namespace

void set_preview_document(const std::string& path, std::string document) {
    // Thrown before anything is changed, so an earlier document for this path stays available.
    if (document.size() > kMaxPreviewDocumentBytes)
        throw Error::format("the preview document is too large ({} bytes; the limit is {} bytes)", document.size(),
                            kMaxPreviewDocumentBytes);
    auto& d = preview_documents();
    std::lock_guard g(d.lock);
    // Removing the old entry first keeps one document per path and moves a renewed one to the
    // newest end. Being served does not renew an entry.
    std::erase_if(d.docs, [&](const auto& e) { return e.first == path; });
    d.docs.emplace_back(path, std::move(document));
    while (d.docs.size() > kMaxPreviewDocuments) d.docs.pop_front();
}

bool wants_preview_document(std::string_view uri) {
    const auto q = uri.find('?');
    if (q == std::string_view::npos) return false;
    std::string_view query = uri.substr(q + 1);
    if (auto h = query.find('#'); h != std::string_view::npos) query = query.substr(0, h);
    // The last item sets `pos` to one past the size, which ends the loop. "a=1&korvel-preview=2"
    // matches at its second item; "korvel-previewer" does not match.
    for (size_t pos = 0; pos <= query.size();) {
        size_t amp = query.find('&', pos);
        if (amp == std::string_view::npos) amp = query.size();
        const std::string_view item = query.substr(pos, amp - pos);
        if (item == "korvel-preview" || item.rfind("korvel-preview=", 0) == 0) return true;
        pos = amp + 1;
    }
    return false;
}

LocalFileResponse serve_preview_document(const std::string& path, const LocalFileScope& scope) {
    LocalFileResponse resp;
    resp.content_type = "text/plain; charset=utf-8";
    if (path.empty() || path.front() != '/' || has_dot_segment(path) || !scope.allows(path)) {
        resp.status = 403;
        resp.body = fmt::format("access to {} is not allowed", excerpt(path));
        return resp;
    }
    auto& d = preview_documents();
    std::lock_guard g(d.lock);
    // Found by the exact path text it was stored under; the file on disk is not consulted and need
    // not exist.
    for (const auto& [p, doc] : d.docs) {
        if (p != path) continue;
        resp.content_type = "text/html; charset=utf-8";
        resp.body = doc;
        resp.headers.emplace_back("Content-Security-Policy", kDocumentPolicy);
        resp.headers.emplace_back("Cache-Control", "no-store");
        return resp;
    }
    resp.status = 404;
    resp.body = fmt::format("no preview document for {}", excerpt(path));
    return resp;
}

LocalFileCheck check_local_file(const std::string& path, const LocalFileScope& scope) {
    LocalFileCheck c;
    auto refuse = [&](int status, std::string msg) {
        c.status = status;
        c.refusal = std::move(msg);
        c.resolved.clear();
        return c;
    };
    if (path.empty() || path.front() != '/') return refuse(403, "only absolute paths are served");
    if (path.find('\0') != std::string::npos) return refuse(400, "malformed local-file path: a NUL byte");
    // Scopes are matched on the path as written, so "." and ".." segments are refused.
    if (has_dot_segment(path)) return refuse(403, fmt::format("access to {} is not allowed", excerpt(path)));
    if (!scope.allows(path)) return refuse(403, fmt::format("access to {} is not allowed", excerpt(path)));
    // The file the path leads to must be allowed too: a link out of the allowed roots is not followed.
    std::error_code ec;
    // Fails for a missing file and for a link that leads nowhere, and both are answered as not
    // found.
    std::filesystem::path real = std::filesystem::canonical(path, ec);
    if (ec) return refuse(404, fmt::format("{} not found", excerpt(path)));
    c.resolved = real.string();
    // The text names the path as asked, so the answer does not reveal where a link leads.
    if (!scope.allows(c.resolved)) return refuse(403, fmt::format("access to {} is not allowed", excerpt(path)));
    auto st = std::filesystem::status(real, ec);
    if (ec || !std::filesystem::is_regular_file(st)) return refuse(404, fmt::format("{} not found", excerpt(path)));
    c.size = std::filesystem::file_size(real, ec);
    if (ec) return refuse(404, fmt::format("{} not found", excerpt(path)));
    return c;
}

LocalFileResponse serve_local_file(const std::string& path, const std::optional<std::string>& range,
                                   const LocalFileScope& scope) {
    LocalFileResponse resp;
    auto text = [&](int status, std::string msg) {
        resp.status = status;
        resp.content_type = "text/plain; charset=utf-8";
        resp.body = std::move(msg);
        return resp;
    };
    LocalFileCheck check = check_local_file(path, scope);
    if (check.status) return text(check.status, std::move(check.refusal));
    resp.resolved = check.resolved;
    const uint64_t size = check.size;
    std::ifstream in(check.resolved, std::ios::binary);
    if (!in) return text(403, fmt::format("{} cannot be read", excerpt(path)));

    // Chosen by the name asked for, not by the name of a link's target.
    resp.content_type = mime_for_path(path);
    resp.headers.emplace_back("Accept-Ranges", "bytes");
    if (is_document_type(resp.content_type)) resp.headers.emplace_back("Content-Security-Policy", kDocumentPolicy);
    ByteRange r{0, size == 0 ? 0 : size - 1};
    if (range) {
        bool unsat = false;
        auto parsed = parse_range(*range, size, unsat);
        if (unsat) {
            resp.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
            auto keep = resp.headers;
            text(416, "range not satisfiable");
            resp.headers = keep;
            return resp;
        }
        if (parsed) {
            r = *parsed;
            // Applies to closed ranges too. "bytes=0-" on a 20 MiB file becomes 0 to 8388607, and
            // Content-Range is written after the cut so that it states the shortened range.
            if (r.end - r.start + 1 > kMaxRangeChunk) r.end = r.start + kMaxRangeChunk - 1;
            resp.status = 206;
            resp.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", r.start, r.end, size));
        }
    }
    resp.size = size;
    // Only whole-file answers stream, including those whose range header was malformed. A 206 is
    // already bounded by the chunk limit and is read into memory.
    if (resp.status == 200 && size > kMaxInMemory) {
        resp.stream = true;
        return resp;
    }
    // The inclusive range 0 to 0 would count one byte, so an empty file needs its own case.
    uint64_t len = size == 0 ? 0 : r.end - r.start + 1;
    resp.body.resize(len);
    in.seekg((std::streamoff)r.start);
    in.read(resp.body.data(), (std::streamsize)len);
    // Cut to what was really read, so a file that became shorter after the check is not padded
    // with zero bytes.
    resp.body.resize((size_t)in.gcount());
    return resp;
}

}  // namespace korvel::framework
