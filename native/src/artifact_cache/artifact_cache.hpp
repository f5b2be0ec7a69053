#pragma once
// The generational artifact cache: every derived file (thumbnails, proxies, metadata entries) lives in
// one generation directory under <cache dir>/artifact-cache/generations/<uuid>; the checksummed
// pointer current.json names the current one. Emptying the cache stages a fresh generation and
// switches the pointer in one rename; old generations are swept afterwards (runtime.hpp).
//
// An ArtifactCache is a plain value (its root): every operation reads the disk again.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "utils/error.hpp"

namespace korvel::artifact_cache {

enum class ArtifactNamespace : uint8_t { Thumbnails = 0, Metadata = 1, MediaProxies = 2, ProviderPayloads = 3 };

// "thumbnails", "metadata", "media-proxies", "provider-payloads": the contract every manifest carries.
const std::vector<std::string>& namespace_contract();
std::optional<ArtifactNamespace> namespace_from_number(uint8_t n);
const std::string& namespace_name(ArtifactNamespace ns);

struct CurrentGenerationPointer {
    uint32_t format_version = 1;
    std::string generation_id;
    uint64_t published_at_unix_ms = 0;
};

struct ArtifactGenerationManifest {
    uint32_t format_version = 1;
    std::string generation_id;
    uint64_t created_at_unix_ms = 0;
    std::vector<std::string> namespaces;
};

struct PublishedArtifactGeneration {
    ArtifactGenerationManifest manifest;
    std::filesystem::path path;
};

class ArtifactCacheError : public Error {
public:
    enum class Kind { GenerationExists, GenerationMissing, GenerationChanged, PublisherBusy, Invalid, Io };

    static ArtifactCacheError generation_exists(const std::string& id);
    static ArtifactCacheError generation_missing(const std::string& id);
    static ArtifactCacheError generation_changed(const std::optional<std::string>& expected,
                                                 const std::optional<std::string>& found);
    static ArtifactCacheError publisher_busy();
    static ArtifactCacheError invalid(const std::string& text);
    static ArtifactCacheError io(const std::string& context, int err);

    Kind kind() const { return kind_; }

private:
    ArtifactCacheError(Kind k, std::string text) : Error(std::move(text)), kind_(k) {}
    Kind kind_;
};

// Canonical text (compact, keys in contract order) and the written form (indented envelope).
std::string canonical_text(const CurrentGenerationPointer& p);
std::string canonical_text(const ArtifactGenerationManifest& m);
std::string checksum_of(const std::string& canonical);  // BLAKE3, 64 lower-case hex
template <typename T>
std::string envelope_text(const T& payload);

struct ArtifactCache {
    std::filesystem::path root;

    void prepare_root() const;
    std::filesystem::path generation_path(const std::string& id) const;
    ArtifactGenerationManifest stage_fresh(const std::string& id, uint64_t created_at_ms) const;
    std::optional<CurrentGenerationPointer> read_pointer() const;
    ArtifactGenerationManifest verify_generation(const std::string& id) const;
    std::optional<PublishedArtifactGeneration> current() const;
    PublishedArtifactGeneration publish(const std::string& id, const std::optional<std::string>& expected,
                                        uint64_t published_at_ms) const;

    // The cache is disposable: when current() fails (a damaged or mismatched pointer or manifest), a
    // fresh generation is staged and the pointer replaced under the publication lock, unless another
    // process mended it meanwhile. Answers the generation that is current afterwards and whether it
    // had to replace a damaged one (`replaced` gets the failure text).
    PublishedArtifactGeneration current_or_fresh(uint64_t now_ms, std::optional<std::string>* replaced = nullptr) const;

    std::filesystem::path pointer_path() const { return root / "current.json"; }
    std::filesystem::path generations_dir() const { return root / "generations"; }
};

// Best-effort flush of a directory.
void sync_directory(const std::filesystem::path& dir);

// A new random version 4 UUID, lower-case hyphenated.
std::string new_generation_id();
// Milliseconds since the epoch, 0 before 1970.
uint64_t now_unix_ms();
// Whether `name` is a UUID in any standard text form (hyphenated or not, either case, braces, urn).
bool parses_as_uuid(const std::string& name);

}  // namespace korvel::artifact_cache
