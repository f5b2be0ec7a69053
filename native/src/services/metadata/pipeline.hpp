#pragma once
// The file metadata request: preflight (existence, identity check, disk cache), in-flight
// de-duplication, the leader's cache re-check, lane admission, validated extraction, cache write,
// counters and the optional timing event. Also the three maintenance operations.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "artifact_cache/runtime.hpp"
#include "services/metadata/admission.hpp"
#include "services/metadata/disk_cache.hpp"

namespace korvel::services::metadata::pipeline {

inline constexpr const char* kIdentityChanged = "Metadata request content identity changed";
inline constexpr const char* kLeaderCancelled = "Metadata extraction leader was cancelled";
inline constexpr const char* kMetricEvent = "metadata-extraction-metric";

struct PreflightReady {
    MetadataMap map;
    double cache_read_ms = 0;
    uint64_t size = 0;
    bool cache_hit = false;
    MetadataExtractorKind kind = MetadataExtractorKind::None;
};
struct PreflightMiss {
    double cache_read_ms = 0;
    uint64_t size = 0;
    int64_t modified = 0;
    MetadataExtractorKind kind = MetadataExtractorKind::None;
};
using MetadataPreflight = std::variant<PreflightReady, PreflightMiss>;

// Blocking. Fails with the request's error texts.
MetadataPreflight preflight_metadata(const MetadataService& service, const artifact_cache::ArtifactCacheState& cache,
                                     const std::string& path, std::optional<uint64_t> expected_size,
                                     std::optional<int64_t> expected_modified);

// Blocking. The extraction between two identity checks.
disk_cache::ExtractedRawMetadata extract_metadata_validated(const MetadataService& service, const std::string& path,
                                                            uint64_t size, int64_t modified);

struct MetadataLaneMetricPayload {
    std::string path;
    std::string lane;
    std::string extractor;
    double queue_wait_ms = 0, blocking_wait_ms = 0, cache_read_ms = 0, extraction_ms = 0, cache_write_ms = 0;
    uint64_t queued = 0, active = 0;
    bool cache_hit = false, in_flight_reuse = false, timed_out = false;
    uint64_t file_size = 0;
    std::string outcome;
};
nlohmann::ordered_json metric_json(const MetadataLaneMetricPayload& p);

// "timeout", "stale", "error", "success" or "empty".
const char* outcome_label(const admission::MetadataOutcome& result, bool timed_out);

// Receives the event payload of a traced request.
using MetricSink = std::function<void(const MetadataLaneMetricPayload&)>;

// The whole request. The answer is the map, or nothing when no extractor applies; failures throw
// korvel::Error with the request's texts. `sink` is called only when `trace` is true.
std::optional<MetadataMap> get_file_metadata(admission::MetadataServiceState& state,
                                             const std::shared_ptr<artifact_cache::ArtifactCacheState>& cache,
                                             const std::string& path, std::optional<uint64_t> expected_size,
                                             std::optional<int64_t> expected_modified, bool trace,
                                             const MetricSink& sink);

inline constexpr const char* kCoverLeaderCancelled = "Embedded cover extraction leader was cancelled";

// Blocking. The identity of a cover request: "File does not exist", "Path is not a file" (bundle
// folders included) or "Failed to stat file: {}".
disk_cache::ContentIdentity cover_identity(const std::string& path);
// Blocking. The picture between two identity checks: {"mime_type", "data_base64"} or null.
nlohmann::ordered_json extract_cover_validated(const std::string& path, uint64_t size, int64_t modified);

// The whole embedded-cover request, with in-flight sharing on the native lane; failures throw
// korvel::Error with the request's texts.
nlohmann::ordered_json get_embedded_audio_cover(admission::MetadataServiceState& state, const std::string& path,
                                                bool trace, const MetricSink& sink);

// stat_file_cmd's body (blocking): fails with "File does not exist", "Path is not a file" or
// "Failed to stat file: {}".
disk_cache::ContentIdentity stat_file(const std::string& path);

// The 13 counters, in their order.
nlohmann::ordered_json lane_metrics(const admission::MetadataCounters& c);

// The state activation registers: 4 native and 1 external permits, counters at zero.
std::shared_ptr<admission::MetadataServiceState> make_service_state(std::optional<std::string> ffprobe,
                                                                    std::optional<std::string> exiftool);
// The same, with ffprobe and exiftool looked up on the first extraction that needs each (start-up
// runs neither program).
std::shared_ptr<admission::MetadataServiceState> make_service_state_with_lookup();

}  // namespace korvel::services::metadata::pipeline
