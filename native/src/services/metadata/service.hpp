#pragma once
// The metadata service: the extractor interface, the ordered extractor list and the choice of one
// extractor from a path's extension. The service is built once at activation and shared by the
// metadata commands; it holds no mutable state.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvel::services::metadata {

// The flat metadata map: text keys to text values.
using MetadataMap = std::map<std::string, std::string>;

enum class MetadataExtractorKind { Video, CameraRaw, Image, Audio, Code, Generic, None };
enum class MetadataExtractionLane { Native, External };
enum class MetadataExtractionStatus { Complete, TimedOut };

const char* extractor_label(MetadataExtractorKind kind);
MetadataExtractionLane lane_of(MetadataExtractorKind kind);
const char* lane_label(MetadataExtractionLane lane);

// An extraction failure carries the extractor's own text.
struct ExtractionError {
    std::string message;
};
using ExtractResult = std::variant<MetadataMap, ExtractionError>;
struct ExtractedWithStatus {
    MetadataMap map;
    MetadataExtractionStatus status = MetadataExtractionStatus::Complete;
};
using ExtractWithStatusResult = std::variant<ExtractedWithStatus, ExtractionError>;
// No extractor applies to the path.
struct NoExtractor {};
using ServiceResult = std::variant<NoExtractor, ExtractedWithStatus, ExtractionError>;

class MetadataExtractor {
public:
    virtual ~MetadataExtractor() = default;
    virtual MetadataExtractorKind kind() const = 0;
    virtual const std::vector<std::string>& supported_extensions() const = 0;
    virtual ExtractResult extract(const std::filesystem::path& path) const = 0;
    // The default wraps `extract`: a map comes back complete, an error passes through.
    virtual ExtractWithStatusResult extract_with_status(const std::filesystem::path& path) const;
};

// The extension rule shared by the service and its extractors: the text after the last dot of the
// final component; none for a component without a dot or whose only dot is its first character;
// empty for a component ending in a dot; none when it is not valid UTF-8. Not lower-cased.
std::optional<std::string> path_extension(const std::filesystem::path& path);
// The extension lower-cased, or the empty text when there is none.
std::string lowered_extension(const std::filesystem::path& path);

class MetadataService {
public:
    static MetadataService with_media_paths(std::optional<std::filesystem::path> ffprobe,
                                            std::optional<std::filesystem::path> exiftool);
    // The programs looked up on the first extraction that needs them.
    static MetadataService with_media_lookup();
    MetadataExtractorKind extractor_kind(const std::filesystem::path& path) const;
    ServiceResult extract_with_status(const std::filesystem::path& path) const;

    const std::vector<std::shared_ptr<const MetadataExtractor>>& extractors() const { return extractors_; }

private:
    // The code extractor (when chosen) or an index into the list; nothing when none applies.
    struct Choice {
        bool code = false;
        const MetadataExtractor* listed = nullptr;
    };
    Choice choose(const std::filesystem::path& path) const;

    std::vector<std::shared_ptr<const MetadataExtractor>> extractors_;
};

}  // namespace korvel::services::metadata
