/*
 * Keeps the current generation within its byte budget, replaces it on a clear and deletes the old
 * ones. The functions in runtime work straight on the disk, while ArtifactCacheState adds what one
 * process remembers: the last verified generation, a running byte total and counters. Almost every
 * state method goes through current(), which notices a generation switched by this or another
 * process, drops the old total and calls the listener. Writers get a path from entry_path, write
 * the file themselves and then report it through note_write or after_write, which is where
 * eviction happens.
 */
#include "artifact_cache/runtime.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "utils/log.hpp"

namespace korvel::artifact_cache {

namespace fs = std::filesystem;

// An absent generation id is written as JSON null, so the key is present in either case.
void to_json(nlohmann::json& j, const ArtifactCacheDiagnostics& d) {
    j = nlohmann::json{{"root", d.root},
                       {"current_generation_id",
                        d.current_generation_id ? nlohmann::json(*d.current_generation_id) : nlohmann::json()},
                       {"total_bytes", d.total_bytes},
                       {"file_count", d.file_count},
                       {"byte_budget", d.byte_budget},
                       {"evicted_files", d.evicted_files},
                       {"removed_generations", d.removed_generations},
                       {"failed_generation_removals", d.failed_generation_removals}};
}

namespace {

// Milliseconds since the epoch: 1 s and 500000000 ns give 1500. Times before 1970 become 0 and so
// sort as the oldest, where the cast to unsigned would otherwise make them look newest.
uint64_t mtime_ms(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0) return 0;
    return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

ArtifactCacheError no_generation() { return ArtifactCacheError::invalid("Artifact Cache has no current generation"); }

// What identifies one version of a file: a rename over it, or a rewrite, changes it.
struct FileSig {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime_ns = 0;
    // The change time catches a rewrite that keeps the size and sets the modification time back.
    int64_t ctime_ns = 0;
    bool operator==(const FileSig&) const = default;
};
// Describes the entry itself, not what a symbolic link points to; nullopt when it can't be
// inspected, for instance because it is missing.
std::optional<FileSig> sig_of(const fs::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    return FileSig{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                   st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

}  // namespace

// Mutable state behind the const methods of ArtifactCacheState. The atomics are used without the
// mutex; the plain fields after it are read and written under it, except in open(), where no other
// thread has the state yet.
struct ArtifactCacheState::Shared {
    std::atomic<uint64_t> evicted_files{0};
    std::atomic<uint64_t> removed_generations{0};
    std::atomic<uint64_t> failed_generation_removals{0};
    std::atomic<uint64_t> budget_walks{0};
    std::atomic<uint64_t> document_reads{0};
    std::atomic<bool> walking{false};

    // Not recursive: current(), budget_walk() and the listener lock it or may do so, so none of
    // them may be called while it is held.
    std::mutex mutex;
    // The remembered verification.
    std::optional<FileSig> pointer_sig, manifest_sig;
    std::optional<PublishedArtifactGeneration> verified;
    // The generation last announced or found at open; current() compares against it so that one
    // change is announced once.
    std::string last_seen_generation;
    std::function<void(const std::string&)> listener;
    // The running total of the current generation's evictable bytes (none: unknown, walk first).
    std::optional<uint64_t> total;
    // The total counts only for this generation; note_write walks again when the current id
    // differs.
    std::string total_generation;
    uint64_t writes_since_walk = 0;
    std::chrono::steady_clock::time_point last_walk{};
};

namespace runtime {

// Lists the regular files below dir, leaving out generation.json at any depth. Names containing
// ".tmp." go to temporaries if the caller asked for them and are otherwise ignored, so they never
// count towards the total or get evicted by budget. The result is in directory order, and any
// failure to open, read or inspect an entry ends the walk with an exception.
std::vector<EvictableFile> collect_evictable_files(const fs::path& dir, std::vector<EvictableFile>* temporaries) {
    std::vector<EvictableFile> out;
    // An explicit stack replaces recursion, and each directory is closed before the next is
    // opened, so deep trees don't use up file descriptors.
    std::vector<fs::path> stack{dir};
    while (!stack.empty()) {
        fs::path d = std::move(stack.back());
        stack.pop_back();
        DIR* h = ::opendir(d.c_str());
        if (!h) throw ArtifactCacheError::io("failed to walk Artifact Cache generation", errno);
        for (;;) {
            // readdir returns null both at the end and on failure; only errno, cleared beforehand,
            // tells the two apart.
            errno = 0;
            dirent* e = ::readdir(h);
            if (!e) {
                if (errno != 0) {
                    // Saved first because closedir may overwrite errno.
                    int err = errno;
                    ::closedir(h);
                    throw ArtifactCacheError::io("failed to read Artifact Cache entry", err);
                }
                break;
            }
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            fs::path p = d / name;
            struct stat st;
            // lstat doesn't follow symbolic links, so a linked directory isn't entered and the
            // walk can't leave the generation or loop. Links are neither directories nor regular
            // files here and are skipped.
            if (::lstat(p.c_str(), &st) != 0) {
                int err = errno;
                ::closedir(h);
                throw ArtifactCacheError::io("failed to inspect Artifact Cache entry", err);
            }
            if (S_ISDIR(st.st_mode)) {
                stack.push_back(std::move(p));
            } else if (S_ISREG(st.st_mode)) {
                if (name == "generation.json") continue;
                EvictableFile f{std::move(p), static_cast<uint64_t>(st.st_size), mtime_ms(st)};
                if (name.find(".tmp.") != std::string::npos) {
                    if (temporaries) temporaries->push_back(std::move(f));
                    continue;
                }
                out.push_back(std::move(f));
            }
        }
        ::closedir(h);
    }
    return out;
}

// The provider becomes one path component, so the allowed set has no slash, dot or upper-case
// letter: "raw-2" passes, while "Raw", "a/b", ".." and the empty string throw.
void check_provider(const std::string& provider) {
    bool ok = !provider.empty() && std::all_of(provider.begin(), provider.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (!ok) throw ArtifactCacheError::invalid(fmt::format("invalid artifact provider id: {}", provider));
}

// Needs at least 16 hex digits of either case, and a non-empty extension of lower-case letters and
// digits without its dot. Both end up in a file name, so separators and further dots are refused.
void check_entry_name(const std::string& fingerprint, const std::string& extension) {
    if (fingerprint.size() < 16 ||
        !std::all_of(fingerprint.begin(), fingerprint.end(), [](unsigned char c) { return std::isxdigit(c) != 0; }))
        throw ArtifactCacheError::invalid("invalid artifact fingerprint");
    bool ok = !extension.empty() && std::all_of(extension.begin(), extension.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
    if (!ok) throw ArtifactCacheError::invalid(fmt::format("invalid artifact extension: {}", extension));
}

// Creates the directory with its parents, and succeeds if it already exists.
fs::path ensure_provider_dir(const ArtifactCache&, const PublishedArtifactGeneration& gen, ArtifactNamespace ns,
                             const std::string& provider, uint32_t version) {
    check_provider(provider);
    fs::path dir = gen.path / namespace_name(ns) / provider / std::to_string(version);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw ArtifactCacheError::io("failed to create artifact provider directory", ec.value());
    return dir;
}

// Evicts the least recently modified files until the rest fits. With a budget of 80 and files of
// 50, 30 and 40 bytes from oldest to newest, the total is 120; removing the first leaves 70, so
// the loop stops with one file evicted. A total equal to the budget evicts nothing.
ByteBudgetReport enforce_byte_budget(const ArtifactCache& c, uint64_t budget) {
    auto gen = c.current();
    if (!gen) throw no_generation();
    auto files = collect_evictable_files(gen->path);
    ByteBudgetReport r;
    for (const auto& f : files) r.total_bytes += f.size;
    r.remaining_bytes = r.total_bytes;
    if (r.total_bytes <= budget) return r;
    std::stable_sort(files.begin(), files.end(),
                     [](const EvictableFile& a, const EvictableFile& b) { return a.modified_ms < b.modified_ms; });
    for (const auto& f : files) {
        if (r.remaining_bytes <= budget) break;
        // A file that can't be removed stays in the remaining count, and the next oldest is tried
        // instead, so the result may still exceed the budget.
        if (::unlink(f.path.c_str()) != 0) continue;
        r.remaining_bytes = f.size > r.remaining_bytes ? 0 : r.remaining_bytes - f.size;
        ++r.evicted_files;
    }
    return r;
}

// The new generation is staged in full before publish switches the pointer to it. The id read at
// the start goes along as the expected one, which ties the switch to the generation this call saw.
// The old directory is left for a later sweep.
PublishedArtifactGeneration rotate_clear(const ArtifactCache& c, uint64_t now_ms) {
    auto cur = c.current();
    std::optional<std::string> previous;
    if (cur) previous = cur->manifest.generation_id;
    const std::string id = new_generation_id();
    c.stage_fresh(id, now_ms);
    return c.publish(id, previous, now_ms);
}

// Removes every entry under the generations directory whose name is a UUID, except the current
// one; other names are left alone. A missing directory gives an empty result. A removal that fails
// is counted and doesn't stop the others.
GenerationSweep collect_unlocked_generations(const ArtifactCache& c) {
    c.prepare_root();
    // Read before anything is deleted: if the pointer is damaged this throws, and no generation is
    // removed on a guess.
    auto cur = c.current();
    GenerationSweep s;
    DIR* h = ::opendir(c.generations_dir().c_str());
    if (!h) {
        if (errno == ENOENT) return s;
        throw ArtifactCacheError::io("failed to list artifact generations", errno);
    }
    // Names are gathered first so that the directory isn't changed while it is being read.
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(h);
        if (!e) {
            int err = errno;
            ::closedir(h);
            if (err) throw ArtifactCacheError::io("failed to read artifact generation entry", err);
            break;
        }
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    for (const auto& name : names) {
        if (!parses_as_uuid(name)) continue;
        if (cur && name == cur->manifest.generation_id) continue;
        std::error_code ec;
        fs::remove_all(c.generations_dir() / name, ec);
        if (ec)
            ++s.failed;
        else
            ++s.removed;
    }
    return s;
}

}  // namespace runtime

ArtifactCacheState::ArtifactCacheState(ArtifactCache cache, uint64_t budget)
    : cache_(std::move(cache)), byte_budget_(budget), shared_(std::make_shared<Shared>()) {}

// Only failing to obtain a current generation makes this throw a cache error; the sweep, the first
// walk and the removal of the old directories beside the cache root are best effort.
std::shared_ptr<ArtifactCacheState> ArtifactCacheState::open(const fs::path& cache_dir, uint64_t byte_budget) {
    ArtifactCache cache{cache_dir / "artifact-cache"};
    std::optional<std::string> replaced;
    auto gen = cache.current_or_fresh(now_unix_ms(), &replaced);
    if (replaced) log::warn("artifact cache: {}; started a fresh generation {}", *replaced, gen.manifest.generation_id);
    auto state = std::make_shared<ArtifactCacheState>(cache, byte_budget);
    // Set before the first current() call, so the generation found at start isn't taken for a
    // change.
    state->shared_->last_seen_generation = gen.manifest.generation_id;
    try {
        (void)state->collect_unlocked_generations();
    } catch (const std::exception&) {}
    try {
        state->budget_walk();
    } catch (const std::exception&) {}
    for (const char* legacy : {"thumbnails", "metadata", "raw-proxies"}) {
        std::error_code ec;
        fs::remove_all(cache_dir / legacy, ec);
    }
    return state;
}

// Returns the remembered generation while the file signatures of the pointer and the manifest are
// unchanged, which costs two lstat calls instead of reading and verifying both documents.
// Otherwise it reads the disk again, remembers the result and announces a new id. A failed read
// forgets the old verification and passes the exception on.
std::optional<PublishedArtifactGeneration> ArtifactCacheState::current() const {
    auto& s = *shared_;
    // Taken before the documents are read: if the pointer is replaced in between, the stored
    // signature is the older one, and the next call reads again rather than trusting a stale
    // match.
    auto ptr = sig_of(cache_.pointer_path());
    {
        std::lock_guard lock(s.mutex);
        if (ptr && s.verified && s.pointer_sig == ptr && sig_of(s.verified->path / "generation.json") == s.manifest_sig)
            return s.verified;
    }
    s.document_reads.fetch_add(1, std::memory_order_relaxed);
    std::optional<PublishedArtifactGeneration> gen;
    try {
        gen = cache_.current();
    } catch (...) {
        std::lock_guard lock(s.mutex);
        s.verified.reset();
        throw;
    }
    std::string changed_to;
    {
        std::lock_guard lock(s.mutex);
        s.verified = gen;
        s.pointer_sig = gen ? ptr : std::nullopt;
        s.manifest_sig = gen ? sig_of(gen->path / "generation.json") : std::nullopt;
        if (gen && gen->manifest.generation_id != s.last_seen_generation) {
            s.last_seen_generation = gen->manifest.generation_id;
            // The sum belonged to the previous generation; without it the next note_write has to
            // walk.
            s.total.reset();
            changed_to = gen->manifest.generation_id;
        }
    }
    // Called after the lock is released, since the listener may call back into this state.
    if (!changed_to.empty()) seen_generation(changed_to);
    return gen;
}

// Runs a copy of the listener, so that it can be replaced by another thread during the call and
// the mutex isn't held while it runs.
void ArtifactCacheState::seen_generation(const std::string& id) const {
    std::function<void(const std::string&)> l;
    {
        std::lock_guard lock(shared_->mutex);
        l = shared_->listener;
    }
    if (l) l(id);
}

void ArtifactCacheState::set_generation_listener(std::function<void(const std::string&)> listener) {
    std::lock_guard lock(shared_->mutex);
    shared_->listener = std::move(listener);
}

// Checks the arguments before touching the disk, then creates the directory in the generation that
// is current now. A later clear makes the returned path stale.
fs::path ArtifactCacheState::provider_dir(uint8_t ns, const std::string& provider, uint32_t version) const {
    runtime::check_provider(provider);
    auto n = namespace_from_number(ns);
    if (!n) throw ArtifactCacheError::invalid(fmt::format("invalid artifact namespace: {}", ns));
    auto gen = current();
    if (!gen) throw no_generation();
    return runtime::ensure_provider_dir(cache_, *gen, *n, provider, version);
}

// Creates the directory but not the file. Namespace 0, provider "local", version 2, fingerprint
// "0123456789abcdef" and extension "webp" give thumbnails/local/2/0123456789abcdef.webp inside the
// current generation.
fs::path ArtifactCacheState::entry_path(uint8_t ns, const std::string& provider, uint32_t version,
                                        const std::string& fingerprint, const std::string& extension) const {
    runtime::check_entry_name(fingerprint, extension);
    return provider_dir(ns, provider, version) / fmt::format("{}.{}", fingerprint, extension);
}

// Walks the whole generation on each call, whereas note_write walks only when its running total
// calls for it. The measured remainder then becomes the new running total.
ByteBudgetReport ArtifactCacheState::after_write() const {
    auto gen = current();
    if (!gen) throw no_generation();
    shared_->budget_walks.fetch_add(1, std::memory_order_relaxed);
    auto r = runtime::enforce_byte_budget(cache_, byte_budget_);
    shared_->evicted_files.fetch_add(r.evicted_files, std::memory_order_relaxed);
    std::lock_guard lock(shared_->mutex);
    shared_->total = r.remaining_bytes;
    shared_->total_generation = gen->manifest.generation_id;
    shared_->writes_since_walk = 0;
    shared_->last_walk = std::chrono::steady_clock::now();
    return r;
}

// One walk: sums the generation, evicts over the budget (the same order as after_write) and removes
// stale temporary files.
void ArtifactCacheState::budget_walk() const {
    auto& s = *shared_;
    // The flag lets one thread walk at a time; others return at once without waiting for the
    // result. Reset clears it on every way out, exceptions included, or no later walk could start.
    if (s.walking.exchange(true)) return;  // another thread walks now
    struct Reset {
        std::atomic<bool>& f;
        ~Reset() { f.store(false); }
    } reset{s.walking};
    auto gen = current();
    if (!gen) throw no_generation();
    s.budget_walks.fetch_add(1, std::memory_order_relaxed);
    std::vector<EvictableFile> temporaries;
    auto files = runtime::collect_evictable_files(gen->path, &temporaries);
    // Only temporaries last modified before this moment are deleted; a younger one may belong to a
    // write still under way.
    const uint64_t stale_before =
        now_unix_ms() - static_cast<uint64_t>(std::chrono::milliseconds(kStaleTemporaryAge).count());
    for (const auto& t : temporaries)
        if (t.modified_ms < stale_before) ::unlink(t.path.c_str());
    uint64_t total = 0;
    for (const auto& f : files) total += f.size;
    uint64_t remaining = total;
    if (total > byte_budget_) {
        std::stable_sort(files.begin(), files.end(),
                         [](const EvictableFile& a, const EvictableFile& b) { return a.modified_ms < b.modified_ms; });
        uint64_t evicted = 0;
        for (const auto& f : files) {
            if (remaining <= byte_budget_) break;
            if (::unlink(f.path.c_str()) != 0) continue;
            remaining = f.size > remaining ? 0 : remaining - f.size;
            ++evicted;
        }
        s.evicted_files.fetch_add(evicted, std::memory_order_relaxed);
    }
    // The mutex is taken only to store the result, so other threads aren't held up by the
    // directory walk and the deletions.
    std::lock_guard lock(s.mutex);
    s.total = remaining;
    s.total_generation = gen->manifest.generation_id;
    s.writes_since_walk = 0;
    s.last_walk = std::chrono::steady_clock::now();
}

// Adds the file's size to the running total and walks only when the total is unknown or belongs to
// another generation, exceeds the budget, or enough writes or time have passed. With a budget of
// 100 and a total of 90, a 15-byte file gives 105 and starts a walk. Errors are logged and not
// passed on, so the write itself still counts as done.
void ArtifactCacheState::note_write(const fs::path& written) const {
    try {
        auto gen = current();
        if (!gen) return;
        struct stat st;
        // A file that can't be inspected adds nothing, but still counts as a write. Overwriting a
        // file adds its full size again, so the total is an estimate that the next walk corrects.
        const uint64_t size = ::lstat(written.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        bool walk = false;
        {
            std::lock_guard lock(shared_->mutex);
            auto& s = *shared_;
            if (!s.total || s.total_generation != gen->manifest.generation_id) {
                walk = true;
            } else {
                *s.total += size;
                ++s.writes_since_walk;
                walk = *s.total > byte_budget_ || s.writes_since_walk >= kWalkEveryWrites ||
                       std::chrono::steady_clock::now() - s.last_walk >= kWalkEvery;
            }
        }
        // Outside the lock, because budget_walk takes the same mutex.
        if (walk) budget_walk();
    } catch (const std::exception& e) {
        log::debug("artifact cache: budget pass failed: {}", e.what());
    }
}

// The order matters: the pointer is switched, the listener hears of it through current(), and only
// then are the old files deleted. If switching throws, nothing is swept.
void ArtifactCacheState::clear() const {
    auto gen = runtime::rotate_clear(cache_, now_unix_ms());
    (void)current();  // takes in the new generation and announces it
    auto sweep = runtime::collect_unlocked_generations(cache_);
    shared_->removed_generations.fetch_add(sweep.removed);
    shared_->failed_generation_removals.fetch_add(sweep.failed);
    (void)gen;
}

GenerationSweep ArtifactCacheState::collect_unlocked_generations() const {
    auto s = runtime::collect_unlocked_generations(cache_);
    shared_->removed_generations.fetch_add(s.removed);
    shared_->failed_generation_removals.fetch_add(s.failed);
    return s;
}

// Sizes and file count come from a new walk rather than the running total, and leave out the
// manifest and temporary files. Without a current generation they stay at their defaults and the
// id is empty. The eviction and removal counts cover the lifetime of this state, not of the cache
// on disk.
ArtifactCacheDiagnostics ArtifactCacheState::diagnostics() const {
    ArtifactCacheDiagnostics d;
    d.root = cache_.root.string();
    auto gen = current();
    if (gen) {
        d.current_generation_id = gen->manifest.generation_id;
        for (const auto& f : runtime::collect_evictable_files(gen->path)) {
            d.total_bytes += f.size;
            ++d.file_count;
        }
    }
    d.byte_budget = byte_budget_;
    d.evicted_files = shared_->evicted_files.load();
    d.removed_generations = shared_->removed_generations.load();
    d.failed_generation_removals = shared_->failed_generation_removals.load();
    return d;
}

uint64_t ArtifactCacheState::budget_walks() const { return shared_->budget_walks.load(); }
// Counts the current() calls that had to go to the documents because the remembered verification
// didn't match.
uint64_t ArtifactCacheState::document_reads() const { return shared_->document_reads.load(); }

}  // namespace korvel::artifact_cache
