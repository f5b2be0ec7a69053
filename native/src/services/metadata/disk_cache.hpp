#pragma once
// The metadata disk cache: each non-empty extraction result as one small JSON file
// {"v":1,"data":{…}} in the artifact cache (namespace metadata, provider "file-meta", version 2),
// named by the BLAKE3 hash of "path|size|modified".
#include <cstdint>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "artifact_cache/runtime.hpp"
#include "services/metadata/service.hpp"

namespace korvel::services::metadata::disk_cache {

inline constexpr const char* kProvider = "file-meta";
inline constexpr uint32_t kVersion = 2;  // 2: audio "Bitrate" and "OverallBitrate" in bits per second

// A file's size and modification time (whole ms since the epoch; 0 when none or before the epoch),
// following symbolic links. Fails with "Failed to stat file: {}".
struct ContentIdentity {
    uint64_t size = 0;
    int64_t modified = 0;
    bool operator==(const ContentIdentity&) const = default;
};
ContentIdentity current_identity(const std::string& path);
// The same reading from a stat record the caller already has (one stat serves both).
ContentIdentity identity_of(const struct ::stat& st);

std::string metadata_cache_key(const std::string& path, uint64_t size, int64_t modified);

// A miss for every problem (no entry, unreadable, not the format, version other than 1, empty data).
std::optional<MetadataMap> read_metadata_disk_cache(const artifact_cache::ArtifactCacheState& cache,
                                                    const std::string& path, uint64_t size, int64_t modified);

// One extraction's result as the command produced it.
struct ExtractedRawMetadata {
    std::optional<MetadataMap> map;
    std::optional<std::string> error;
    bool timed_out = false;
};

// Writes a non-empty map (nothing otherwise). Fails with "Metadata request content identity
// changed" when the file's identity is no longer the given one, and with the texts of each step.
void write_extracted_metadata_cache(const artifact_cache::ArtifactCacheState& cache, const std::string& path,
                                    uint64_t size, int64_t modified, const ExtractedRawMetadata& result);

}  // namespace korvel::services::metadata::disk_cache
