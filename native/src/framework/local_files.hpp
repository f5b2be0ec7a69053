#pragma once
// The local-file scheme: files reach pages by path ("korvel-file://localhost/<percent-encoded path>"),
// limited by an allow-list of path patterns, with byte ranges so that audio and video can stream.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/ipc.hpp"

namespace korvel::framework {

struct LocalFileScope {
    std::vector<std::string> patterns;  // with $APPCACHE, $APPDATA and $HOME already expanded
    bool allows(const std::string& path) const;
};

// Expands the configured patterns ("$APPCACHE/**", "$APPDATA/**", "$HOME/**", "/**", "**").
LocalFileScope local_file_scope(const std::vector<std::string>& configured, const std::filesystem::path& data_dir,
                                const std::filesystem::path& cache_dir);

struct ByteRange {
    uint64_t start = 0;
    uint64_t end = 0;  // inclusive
};

// Parses a single "bytes=a-b", "bytes=a-" or "bytes=-n" range against a file of `size` bytes.
// Nothing for a malformed header (served as a whole file); a range outside the file is reported by
// `unsatisfiable`.
std::optional<ByteRange> parse_range(const std::string& header, uint64_t size, bool& unsatisfiable);

struct LocalFileResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    ipc::Headers headers;
    // A whole file larger than kMaxInMemory: the answer streams the file itself (`body` is empty).
    bool stream = false;
    uint64_t size = 0;
};

// Whole files up to this size are answered from memory; larger ones are streamed.
inline constexpr uint64_t kMaxInMemory = 1u << 20;

// The most bytes answered for one open-ended range request; the media element asks for the rest.
inline constexpr uint64_t kMaxRangeChunk = 8u << 20;

LocalFileResponse serve_local_file(const std::string& path, const std::optional<std::string>& range,
                                   const LocalFileScope& scope);

}  // namespace korvel::framework
