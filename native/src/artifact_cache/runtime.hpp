#pragma once
// The artifact cache as the rest of the program uses it: provider directories and entry paths in the
// current generation, the 2 GiB byte budget, clearing (a fresh generation, then a sweep of the old
// ones) and diagnostics.
//
// The current generation is verified from disk, but the verification is remembered under the own
// status (device, inode, size, times) of current.json and of the manifest it names: a publish by any
// process replaces current.json by a rename, so the next call sees it without re-reading and
// re-hashing both documents on every request. The byte budget keeps a running total of the sizes
// reported through note_write and walks the generation only when the total passes the budget, every
// kWalkEveryWrites writes, or after kWalkEvery; each walk also removes temporary files (".tmp." in
// the name) older than kStaleTemporaryAge that failed or killed writers left behind.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "artifact_cache/artifact_cache.hpp"

namespace korvel::artifact_cache {

inline constexpr uint64_t kDefaultByteBudget = uint64_t{1} << 31;
inline constexpr uint64_t kWalkEveryWrites = 1000;
inline constexpr std::chrono::seconds kWalkEvery{300};
inline constexpr std::chrono::seconds kStaleTemporaryAge{900};

struct EvictableFile {
    std::filesystem::path path;
    uint64_t size = 0;
    uint64_t modified_ms = 0;
};

struct ByteBudgetReport {
    uint64_t total_bytes = 0;
    uint64_t remaining_bytes = 0;
    uint64_t evicted_files = 0;
};

struct GenerationSweep {
    uint64_t removed = 0;
    uint64_t failed = 0;
};

struct ArtifactCacheDiagnostics {
    std::string root;
    std::optional<std::string> current_generation_id;
    uint64_t total_bytes = 0;
    uint64_t file_count = 0;
    uint64_t byte_budget = 0;
    uint64_t evicted_files = 0;
    uint64_t removed_generations = 0;
    uint64_t failed_generation_removals = 0;
};
void to_json(nlohmann::json& j, const ArtifactCacheDiagnostics& d);

namespace runtime {

// The files of a generation the budget may delete: regular files except "generation.json" and names
// containing ".tmp."; links are neither followed nor kept. With `temporaries`, the ".tmp." files are
// listed there.
std::vector<EvictableFile> collect_evictable_files(const std::filesystem::path& dir,
                                                   std::vector<EvictableFile>* temporaries = nullptr);

std::filesystem::path ensure_provider_dir(const ArtifactCache& c, const PublishedArtifactGeneration& gen,
                                          ArtifactNamespace ns, const std::string& provider, uint32_t version);
void check_entry_name(const std::string& fingerprint, const std::string& extension);
void check_provider(const std::string& provider);

// Deletes the oldest files (stable by walk order) until the sum is at most `budget`.
ByteBudgetReport enforce_byte_budget(const ArtifactCache& c, uint64_t budget);
// Stages and publishes a fresh generation in place of the current one (or of none).
PublishedArtifactGeneration rotate_clear(const ArtifactCache& c, uint64_t now_ms);
// Removes every generation directory whose name is a UUID other than the current one.
GenerationSweep collect_unlocked_generations(const ArtifactCache& c);

}  // namespace runtime

class ArtifactCacheState {
public:
    // Opens the cache in the application's cache directory. A damaged or mismatched pointer or
    // manifest is logged and replaced by a fresh generation. Sweeps the old generations, stale
    // temporary files and the cache folders of earlier versions.
    static std::shared_ptr<ArtifactCacheState> open(const std::filesystem::path& cache_dir,
                                                    uint64_t byte_budget = kDefaultByteBudget);

    std::filesystem::path provider_dir(uint8_t ns, const std::string& provider, uint32_t version) const;
    std::filesystem::path entry_path(uint8_t ns, const std::string& provider, uint32_t version,
                                     const std::string& fingerprint, const std::string& extension) const;
    // A full byte-budget pass.
    ByteBudgetReport after_write() const;
    // A file of `written` was just put into the cache: counted into the running total; walks only
    // now and then (see above).
    void note_write(const std::filesystem::path& written) const;
    void clear() const;
    GenerationSweep collect_unlocked_generations() const;
    ArtifactCacheDiagnostics diagnostics() const;

    // The verified current generation (remembered; see above).
    std::optional<PublishedArtifactGeneration> current() const;

    // Called with the new generation id when this process sees that the current generation has
    // changed (its own clear, or another process's).
    void set_generation_listener(std::function<void(const std::string&)> listener);

    const ArtifactCache& cache() const { return cache_; }
    uint64_t byte_budget() const { return byte_budget_; }
    uint64_t budget_walks() const;    // full walks made by the budget, for tests
    uint64_t document_reads() const;  // verifications that read the documents, for tests

    struct Shared;
    ArtifactCacheState(ArtifactCache cache, uint64_t budget);

private:
    void budget_walk() const;
    void seen_generation(const std::string& id) const;

    ArtifactCache cache_;
    uint64_t byte_budget_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace korvel::artifact_cache
