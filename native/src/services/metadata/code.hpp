#pragma once
// The code extractor (line counts of source, markup, data and configuration files) and the generic
// extractor, which claims no extension and is never chosen.
#include <cstdint>
#include <string_view>

#include "services/metadata/service.hpp"

namespace korvel::services::metadata::code {

inline constexpr uint64_t kMaxCountedBytes = 10485760;  // 10 MiB; a file of exactly this size is counted

class CodeMetadataExtractor : public MetadataExtractor {
public:
    // True when the lower-case extension is one of the code extensions; false for the empty text.
    static bool is_supported_extension(std::string_view ext);
    MetadataExtractorKind kind() const override { return MetadataExtractorKind::Code; }
    const std::vector<std::string>& supported_extensions() const override;
    ExtractResult extract(const std::filesystem::path& path) const override;
};

class GenericMetadataExtractor : public MetadataExtractor {
public:
    MetadataExtractorKind kind() const override { return MetadataExtractorKind::Generic; }
    const std::vector<std::string>& supported_extensions() const override;
    // Never reached through the service: it claims no extension. Answers the empty map.
    ExtractResult extract(const std::filesystem::path& path) const override;
};

}  // namespace korvel::services::metadata::code
