/*
 * Chooses one extractor for a path by its lower-cased extension, runs it and brings the
 * extractors' different results to one result type. The same choice serves both the kind query,
 * which decides the lane, and the extraction, so the two agree as long as the file stays the same.
 * Failures are passed on as values, and a path that nothing handles gives NoExtractor, which is
 * not an error.
 */
#include "services/metadata/service.hpp"

#include <algorithm>

#include "services/metadata/audio.hpp"
#include "services/metadata/code.hpp"
#include "services/metadata/external.hpp"
#include "services/metadata/image.hpp"
#include "utils/exiftool_paths.hpp"
#include "utils/ffmpeg_paths.hpp"
#include "utils/unicode_case.hpp"
#include "utils/utf8.hpp"

namespace korvel::services::metadata {

const char* extractor_label(MetadataExtractorKind kind) {
    switch (kind) {
        case MetadataExtractorKind::Video:
            return "video";
        case MetadataExtractorKind::CameraRaw:
            return "camera-raw";
        case MetadataExtractorKind::Image:
            return "image";
        case MetadataExtractorKind::Audio:
            return "audio";
        case MetadataExtractorKind::Code:
            return "code";
        case MetadataExtractorKind::Generic:
            return "generic";
        case MetadataExtractorKind::None:
            return "none";
    }
    // Reached only by a value outside the enumerators. With no default case in the switch,
    // compilers can warn when a new kind has no label.
    return "none";
}

// The external lane is for the two kinds built with a tool location, ffprobe or exiftool;
// everything else, None included, counts as native.
MetadataExtractionLane lane_of(MetadataExtractorKind kind) {
    return kind == MetadataExtractorKind::Video || kind == MetadataExtractorKind::CameraRaw
               ? MetadataExtractionLane::External
               : MetadataExtractionLane::Native;
}

const char* lane_label(MetadataExtractionLane lane) {
    return lane == MetadataExtractionLane::External ? "external" : "native";
}

// The fallback for extractors that only implement extract: success is always Complete. An
// extractor that can time out has to override this to report it.
ExtractWithStatusResult MetadataExtractor::extract_with_status(const std::filesystem::path& path) const {
    auto r = extract(path);
    if (auto* err = std::get_if<ExtractionError>(&r)) return *err;
    return ExtractedWithStatus{std::move(std::get<MetadataMap>(r)), MetadataExtractionStatus::Complete};
}

std::optional<std::string> path_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // Only the last dot of the file name counts: "a.tar.gz" gives "gz", while ".profile" has its
    // dot at position 0 and gives nothing. "name." gives an empty string, not nullopt.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    if (!utils::is_valid_utf8(ext)) return std::nullopt;
    return ext;
}

std::string lowered_extension(const std::filesystem::path& path) {
    auto ext = path_extension(path);
    // A missing extension and an empty one both come out as an empty string here.
    return ext ? utils::to_lower(*ext) : std::string();
}

MetadataService MetadataService::with_media_paths(std::optional<std::filesystem::path> ffprobe,
                                                  std::optional<std::filesystem::path> exiftool) {
    MetadataService s;
    // The order matters, because choose takes the first extractor that lists the extension.
    s.extractors_.push_back(std::make_shared<VideoMetadataExtractor>(std::move(ffprobe)));
    s.extractors_.push_back(std::make_shared<RawMetadataExtractor>(std::move(exiftool)));
    s.extractors_.push_back(std::make_shared<image::ImageMetadataExtractor>());
    s.extractors_.push_back(std::make_shared<audio::AudioMetadataExtractor>());
    s.extractors_.push_back(std::make_shared<code::GenericMetadataExtractor>());
    return s;
}

MetadataService MetadataService::with_media_lookup() {
    MetadataService s;
    // The order has to match with_media_paths, or the two services could choose differently for an
    // extension found in more than one list. The ffprobe lookup starts from the resolved ffmpeg
    // path.
    s.extractors_.push_back(
        std::make_shared<VideoMetadataExtractor>(std::make_shared<ToolLocation>(ToolLocation::Resolver(
            [] { return utils::ffmpeg_paths::resolve_ffprobe_path(utils::ffmpeg_paths::resolve_ffmpeg_path()); }))));
    s.extractors_.push_back(std::make_shared<RawMetadataExtractor>(std::make_shared<ToolLocation>(
        ToolLocation::Resolver([] { return utils::exiftool_paths::resolve_exiftool_path(); }))));
    s.extractors_.push_back(std::make_shared<image::ImageMetadataExtractor>());
    s.extractors_.push_back(std::make_shared<audio::AudioMetadataExtractor>());
    s.extractors_.push_back(std::make_shared<code::GenericMetadataExtractor>());
    return s;
}

MetadataService::Choice MetadataService::choose(const std::filesystem::path& path) const {
    const std::string ext = lowered_extension(path);
    // Code extensions are tested first and so win over every list. The code extractor is not in
    // extractors_, which is why a flag stands for it.
    if (code::CodeMetadataExtractor::is_supported_extension(ext)) return {true, nullptr};
    // An Ogg file that holds only audio streams is read for its tags; one with video goes to ffprobe.
    if (ext == "ogg" && audio::ogg_is_audio_only(path.string()))
        for (const auto& e : extractors_)
            if (e->kind() == MetadataExtractorKind::Audio) return {false, e.get()};
    for (const auto& e : extractors_) {
        const auto& list = e->supported_extensions();
        // The pointer returned is not an owner; it stays valid only as long as this service keeps
        // its list.
        if (std::find(list.begin(), list.end(), ext) != list.end()) return {false, e.get()};
    }
    return {};
}

MetadataExtractorKind MetadataService::extractor_kind(const std::filesystem::path& path) const {
    // For an .ogg path this reads the file's content, so the call is not a pure test of the name.
    auto c = choose(path);
    if (c.code) return MetadataExtractorKind::Code;
    return c.listed ? c.listed->kind() : MetadataExtractorKind::None;
}

ServiceResult MetadataService::extract_with_status(const std::filesystem::path& path) const {
    auto c = choose(path);
    if (c.code) {
        // One instance is created on first use and shared by all calls, which may run on several
        // pool threads at once, so its extract must not depend on changing state.
        static const code::CodeMetadataExtractor extractor;
        auto r = extractor.extract(path);
        if (auto* err = std::get_if<ExtractionError>(&r)) return *err;
        return ExtractedWithStatus{std::move(std::get<MetadataMap>(r)), MetadataExtractionStatus::Complete};
    }
    if (!c.listed) return NoExtractor{};
    auto r = c.listed->extract_with_status(path);
    // The extractor's result and ServiceResult are different variant types, so the value is
    // unpacked and wrapped again.
    if (auto* err = std::get_if<ExtractionError>(&r)) return *err;
    return std::move(std::get<ExtractedWithStatus>(r));
}

}  // namespace korvel::services::metadata
