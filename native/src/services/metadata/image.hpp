#pragma once
// The image extractor: EXIF fields of JPEG, TIFF and WebP files (our own IFD walker) with the pixel
// dimensions from the image header where EXIF lacks them, and the header and text chunks of PNG
// files. No pixel data is decoded.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/metadata/service.hpp"

namespace korvel::services::metadata::image {

enum class ExifContext { Tiff, Exif, Gps, Interop };
const char* context_name(ExifContext c);

// TIFF field type codes.
enum ExifType : uint16_t {
    kByte = 1,
    kAscii = 2,
    kShort = 3,
    kLong = 4,
    kRational = 5,
    kSByte = 6,
    kUndefined = 7,
    kSShort = 8,
    kSLong = 9,
    kSRational = 10,
    kFloat = 11,
    kDouble = 12,
};

// One field as the walker lists it: its directory, tag, type and the value bytes in the block's
// byte order. A type the walker does not know keeps its count and the entry's value/offset word.
struct ExifField {
    ExifContext context = ExifContext::Tiff;
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t offset = 0;  // the entry's value/offset word (used only for unknown types)
    bool little_endian = true;
    std::vector<uint8_t> data;
};

// The fields of a file's EXIF block in walk order (primary directory with its sub-directories in
// place of their pointers, then the thumbnail directory and any later one). The container is told
// by content (TIFF, JPEG, PNG eXIf, WebP). Nothing for a file without EXIF; nothing at all when any
// entry of the block is damaged.
std::optional<std::vector<ExifField>> read_exif_fields(const std::filesystem::path& path);

// The text form of a field's value.
std::string format_exif_value(const ExifField& field);

// Width and height from the image header, the decoder picked by the (lower-case) extension.
std::optional<std::pair<uint64_t, uint64_t>> probe_dimensions(const std::filesystem::path& path,
                                                              const std::string& ext);

// Bounds on the text of PNG text chunks (after inflation): per chunk and for the whole file. A file
// past either bound fails like any other unreadable PNG header.
inline constexpr size_t kPngTextChunkLimit = size_t{2} << 20;
inline constexpr size_t kPngTextTotalLimit = size_t{8} << 20;

class ImageMetadataExtractor : public MetadataExtractor {
public:
    MetadataExtractorKind kind() const override { return MetadataExtractorKind::Image; }
    const std::vector<std::string>& supported_extensions() const override;
    ExtractResult extract(const std::filesystem::path& path) const override;
};

}  // namespace korvel::services::metadata::image
