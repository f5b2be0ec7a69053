#include "framework/local_files.hpp"

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "framework/assets.hpp"
#include "framework/capability.hpp"

namespace korvel::framework {

bool LocalFileScope::allows(const std::string& path) const {
    for (auto& p : patterns)
        if (glob_match(p, path)) return true;
    return false;
}

LocalFileScope local_file_scope(const std::vector<std::string>& configured, const std::filesystem::path& data_dir,
                                const std::filesystem::path& cache_dir) {
    const char* home = std::getenv("HOME");
    LocalFileScope scope;
    for (auto p : configured) {
        auto expand = [&](const std::string& var, const std::string& value) {
            if (p.starts_with(var)) p = value + p.substr(var.size());
        };
        expand("$APPCACHE", cache_dir.string());
        expand("$APPDATA", data_dir.string());
        expand("$HOME", home ? home : "/nonexistent-home");
        scope.patterns.push_back(p);
    }
    return scope;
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
        r.start = n >= size ? 0 : size - n;
        r.end = size - 1;
        return r;
    }
    if (!num(a, r.start)) return std::nullopt;
    if (b.empty()) {
        r.end = size == 0 ? 0 : size - 1;
    } else if (!num(b, r.end) || r.end < r.start) {
        return std::nullopt;
    }
    if (r.start >= size) {
        unsatisfiable = true;
        return std::nullopt;
    }
    if (r.end >= size) r.end = size - 1;
    return r;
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
    if (path.empty() || path.front() != '/') return text(403, "only absolute paths are served");
    // Scopes are matched on the path as written, so "." and ".." segments are refused.
    for (size_t i = 0; i < path.size();) {
        size_t j = path.find('/', i + 1);
        std::string_view seg = std::string_view(path).substr(i + 1, (j == std::string::npos ? path.size() : j) - i - 1);
        if (seg == "." || seg == "..") return text(403, fmt::format("access to {} is not allowed", path));
        if (j == std::string::npos) break;
        i = j;
    }
    if (!scope.allows(path)) return text(403, fmt::format("access to {} is not allowed", path));
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::is_regular_file(st)) return text(404, fmt::format("{} not found", path));
    uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) return text(404, fmt::format("{} not found", path));
    std::ifstream in(path, std::ios::binary);
    if (!in) return text(403, fmt::format("{} cannot be read", path));

    resp.content_type = mime_for_path(path);
    resp.headers.emplace_back("Accept-Ranges", "bytes");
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
            if (r.end - r.start + 1 > kMaxRangeChunk) r.end = r.start + kMaxRangeChunk - 1;
            resp.status = 206;
            resp.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", r.start, r.end, size));
        }
    }
    resp.size = size;
    if (resp.status == 200 && size > kMaxInMemory) {
        resp.stream = true;
        return resp;
    }
    uint64_t len = size == 0 ? 0 : r.end - r.start + 1;
    resp.body.resize(len);
    in.seekg((std::streamoff)r.start);
    in.read(resp.body.data(), (std::streamsize)len);
    resp.body.resize((size_t)in.gcount());
    return resp;
}

}  // namespace korvel::framework
