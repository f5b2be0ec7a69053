#pragma once
// The extractors that run an outside program: camera-raw files through exiftool, video files
// through ffprobe. Neither fails: any failure gives the empty map, a run past the time limit the
// empty map marked as timed out.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/metadata/service.hpp"

namespace korvel::services::metadata {

namespace raw {
// The text form of one JSON value of exiftool's answer, or nothing.
std::optional<std::string> value_to_string(const nlohmann::json& v);
// The map of exiftool's standard output (a JSON array whose first object is the file).
MetadataMap map_from_output(const std::string& stdout_bytes);
}  // namespace raw

namespace video {
// Adds "CreationTime", "Title", "Description" and "Encoder" from a tag object; never replaces a key.
void merge_tag_fields(MetadataMap& map, const nlohmann::json* tags);
// The map of ffprobe's report; nothing when the report is not readable.
std::optional<MetadataMap> map_from_report(const std::string& stdout_bytes);
// "29.970"; nothing when the text gives no rate.
std::optional<std::string> frame_rate(const std::string& text);
}  // namespace video

// A program's location, known at construction or looked up once, on first use (so that start-up
// runs no program for an extractor that is never used).
class ToolLocation {
public:
    using Resolver = std::function<std::optional<std::string>()>;
    explicit ToolLocation(std::optional<std::filesystem::path> known) : path_(std::move(known)) {
        std::call_once(once_, [] {});
    }
    explicit ToolLocation(Resolver resolve) : resolve_(std::move(resolve)) {}
    const std::optional<std::filesystem::path>& get() const {
        std::call_once(once_, [this] {
            if (auto p = resolve_()) path_ = std::filesystem::path(*p);
        });
        return path_;
    }

private:
    Resolver resolve_;
    mutable std::once_flag once_;
    mutable std::optional<std::filesystem::path> path_;
};

class RawMetadataExtractor : public MetadataExtractor {
public:
    explicit RawMetadataExtractor(std::optional<std::filesystem::path> exiftool,
                                  std::chrono::milliseconds limit = std::chrono::seconds(15))
        : exiftool_(std::make_shared<ToolLocation>(std::move(exiftool))), limit_(limit) {}
    RawMetadataExtractor(std::shared_ptr<const ToolLocation> exiftool,
                         std::chrono::milliseconds limit = std::chrono::seconds(15))
        : exiftool_(std::move(exiftool)), limit_(limit) {}
    MetadataExtractorKind kind() const override { return MetadataExtractorKind::CameraRaw; }
    const std::vector<std::string>& supported_extensions() const override;
    ExtractResult extract(const std::filesystem::path& path) const override;
    ExtractWithStatusResult extract_with_status(const std::filesystem::path& path) const override;

private:
    std::shared_ptr<const ToolLocation> exiftool_;
    std::chrono::milliseconds limit_;
};

class VideoMetadataExtractor : public MetadataExtractor {
public:
    explicit VideoMetadataExtractor(std::optional<std::filesystem::path> ffprobe,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10))
        : ffprobe_(std::make_shared<ToolLocation>(std::move(ffprobe))), limit_(limit) {}
    VideoMetadataExtractor(std::shared_ptr<const ToolLocation> ffprobe,
                           std::chrono::milliseconds limit = std::chrono::seconds(10))
        : ffprobe_(std::move(ffprobe)), limit_(limit) {}
    MetadataExtractorKind kind() const override { return MetadataExtractorKind::Video; }
    const std::vector<std::string>& supported_extensions() const override;
    ExtractResult extract(const std::filesystem::path& path) const override;
    ExtractWithStatusResult extract_with_status(const std::filesystem::path& path) const override;

private:
    std::shared_ptr<const ToolLocation> ffprobe_;
    std::chrono::milliseconds limit_;
};

}  // namespace korvel::services::metadata
