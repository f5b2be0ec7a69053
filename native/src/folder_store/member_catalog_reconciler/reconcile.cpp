#include "folder_store/member_catalog_reconciler/reconcile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>
#include <limits>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <SQLiteCpp/Statement.h>
#include <blake3.h>
#include <fmt/format.h>

#include "utils/error.hpp"
#include "services/workspace/db.hpp"
#include "services/workspace/folder_domain.hpp"
#include "services/workspace/catalog.hpp"

namespace korvel::folder_store::member_catalog_reconciler {

using services::workspace::WorkspaceDescriptor;
using services::workspace::WorkspaceStorageMode;
namespace db = services::workspace::db;
namespace indexing = services::workspace::indexing;
namespace folder_domain = services::workspace::folder_domain;

namespace fs = std::filesystem;
namespace st = folder_store::structured;

nlohmann::ordered_json to_json(const ReconcileResult& r) {
    nlohmann::ordered_json j;
    j["active"] = r.active;
    j["indexed"] = r.indexed;
    j["missing"] = r.missing;
    j["recovered"] = r.recovered;
    j["unwalked"] = r.unwalked;
    return j;
}

nlohmann::ordered_json to_json(const CatalogReconciledPayload& p) {
    nlohmann::ordered_json j;
    j["workspaceId"] = p.workspace_id;
    j["rootPath"] = p.root_path;
    j["catalogRevision"] = p.catalog_revision;
    j["result"] = to_json(p.result);
    return j;
}

namespace {

void bump(uint32_t& n) {
    if (n != std::numeric_limits<uint32_t>::max()) ++n;
}

// A member that is active and already holds what the upsert would write: refreshing it changes nothing
// but its revisions.
bool unchanged(const st::MemberRecord& m, const st::UpsertMember& up) {
    return m.lifecycle == st::MemberLifecycle::Active && m.basename == up.basename && m.member_kind == up.member_kind &&
           m.observed_size == up.observed_size && m.observed_mtime_unix_ms == up.observed_mtime_unix_ms &&
           m.platform_identity == up.platform_identity && m.content_fingerprint == up.content_fingerprint;
}

// One walked entry with what its upsert writes (member id left to the reconciler).
struct WalkedEntry {
    std::optional<std::string> rel;  // the catalog's relative path; none when it lies outside the root
    st::UpsertMember up;
    // The name (or one above it) is not plain UTF-8 text: `rel` is its lossy reading, a path that
    // names no file on disk.
    bool lossy = false;
};

struct Walked {
    std::vector<WalkedEntry> entries;  // pre-order
    // Relative paths of directories whose contents were not walked (links to directories, names that
    // do not read back, folders that cannot be read): members below them are neither seen nor judged
    // gone.
    std::vector<std::string> unwalked_dirs;
    // The folders of those that could not be read (no permission, a path past the system's limit, a
    // listing that broke off): what the run reports as left out.
    std::vector<std::string> unreadable;
};

std::optional<uint64_t> mtime_ms(const struct stat& sb) {
    if (sb.st_mtim.tv_sec < 0) return std::nullopt;
    return static_cast<uint64_t>(sb.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(sb.st_mtim.tv_nsec) / 1000000;
}

std::string quoted(const std::string& path) {
    return fmt::format("\"{}\"", services::workspace::types::lossy_utf8(path));
}

// A directory's text joined with a name as fs::path's "/" joins them.
std::string joined(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + '/' + name;
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

struct Listed {
    std::string raw;
    struct stat sb;
};

// The entries of `dir` with the one lstat each, or the error text of a listing that cannot be had
// whole (the folder cannot be opened or read, an entry's metadata cannot be read). An entry that
// vanished between the listing and its stat is left out: it is gone.
std::optional<std::string> list_dir(const std::string& dir, const std::optional<fs::path>& excluded,
                                    std::vector<Listed>& listed, const struct stat* excluded_st = nullptr) {
    std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
    if (!handle) return fmt::format("Failed to read directory {}: {}", quoted(dir), std::strerror(errno));
    const int dfd = ::dirfd(handle.get());
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(handle.get());
        if (!e) {
            // A listing that breaks off part-way is not passed on as the whole folder.
            if (errno != 0) return fmt::format("Failed to read directory {}: {}", quoted(dir), std::strerror(errno));
            return std::nullopt;
        }
        std::string raw = e->d_name;
        if (raw == "." || raw == "..") continue;
        // With the bundle directory's own identity at hand, only an entry that is that directory (or
        // a link to it) can name the same place, and only such an entry is compared by path.
        if (excluded && !excluded_st && db::paths_equal_fs(fs::path(dir) / raw, *excluded)) continue;
        Listed l{std::move(raw), {}};
        if (::fstatat(dfd, l.raw.c_str(), &l.sb, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return fmt::format("Failed to stat {}: {}", quoted(joined(dir, l.raw)), std::strerror(errno));
        }
        if (excluded && excluded_st) {
            struct stat t {};
            const bool same = (l.sb.st_dev == excluded_st->st_dev && l.sb.st_ino == excluded_st->st_ino) ||
                              (S_ISLNK(l.sb.st_mode) && ::fstatat(dfd, l.raw.c_str(), &t, 0) == 0 &&
                               t.st_dev == excluded_st->st_dev && t.st_ino == excluded_st->st_ino);
            if (same && db::paths_equal_fs(fs::path(dir) / l.raw, *excluded)) continue;
        }
        listed.push_back(std::move(l));
    }
}

// The facts of one listed entry as the catalog records them: its name, identity, kind, size and mtime
// (a link's from its target; a dangling link is the link itself, which is no directory). Read from the
// entry's real name, whether or not the name is plain text. Answers whether it is (or leads to) a
// directory.
bool observe_entry(st::UpsertMember& up, const std::string& name, const Listed& l, const std::string& raw_path) {
    up.basename = name;
    up.platform_identity = "unix:" + std::to_string(static_cast<uint64_t>(l.sb.st_dev)) + ':' +
                           std::to_string(static_cast<uint64_t>(l.sb.st_ino));
    bool is_dir = S_ISDIR(l.sb.st_mode);
    if (!S_ISLNK(l.sb.st_mode)) {
        up.observed_size = static_cast<uint64_t>(l.sb.st_size);
        up.observed_mtime_unix_ms = mtime_ms(l.sb);
    } else if (struct stat target{}; ::stat(raw_path.c_str(), &target) == 0) {
        up.observed_size = static_cast<uint64_t>(target.st_size);
        up.observed_mtime_unix_ms = mtime_ms(target);
        is_dir = S_ISDIR(target.st_mode);
    } else {
        is_dir = false;
    }
    up.member_kind = is_dir ? st::MemberKind::Directory : st::MemberKind::File;
    return is_dir;
}

// The tree below `dir` in pre-order, each entry with the one lstat the listing makes (and a stat for
// links): the same entries, paths and observed values as indexing::walk_workspace_files below every
// directory followed by folder_domain::member_upsert_for on every entry, without their repeated stats.
// `dir_rel` is the catalog path of `dir` (empty for the root); none means its entries' catalog paths
// are worked out from their full paths (below a name that is not plain UTF-8 text). The root must be
// listed whole (its failure is the run's); a folder below it that cannot be is left unwalked.
void walk_tree(const WorkspaceDescriptor& d, const std::optional<fs::path>& excluded, const std::string& dir,
               const std::optional<std::string>& dir_rel, Walked& out, bool is_root = false) {
    std::vector<Listed> listed;
    if (auto failure = list_dir(dir, excluded, listed)) {
        if (is_root) throw Error(std::move(*failure));
        const auto rel = dir_rel ? std::optional<std::string>(*dir_rel)
                                 : db::catalog_relative_path(d.root_path, services::workspace::types::lossy_utf8(dir));
        if (rel) {
            out.unwalked_dirs.push_back(*rel);
            out.unreadable.push_back(*rel);
        }
        return;
    }
    for (auto& l : listed) {
        // A name holding a backslash cannot be a member (the catalog refuses it in a path or a name): it
        // and what lies below it stay out of the catalog rather than fail the whole reconcile.
        if (l.raw.find('\\') != std::string::npos) continue;
        const std::string name = services::workspace::types::lossy_utf8(l.raw);
        const std::string raw_path = joined(dir, l.raw);
        const bool plain = dir_rel && name == l.raw;
        WalkedEntry entry;
        if (!plain) {
            // Not plain text: the catalog path is the lossy reading of the path, but every fact of the
            // entry is read from its real name (the lossy path names no file).
            entry.lossy = true;
            entry.rel = db::catalog_relative_path(d.root_path, services::workspace::types::lossy_utf8(raw_path));
            entry.up.relative_path = entry.rel.value_or(std::string());
            const bool link = S_ISLNK(l.sb.st_mode);
            const bool is_dir = observe_entry(entry.up, name, l, raw_path);
            const std::optional<std::string> rel = entry.rel;
            out.entries.push_back(std::move(entry));
            if (!is_dir) continue;
            if (!link)
                walk_tree(d, excluded, raw_path, std::nullopt, out);
            else if (rel)
                out.unwalked_dirs.push_back(*rel);
            continue;
        }
        entry.rel = dir_rel->empty() ? l.raw : *dir_rel + '/' + l.raw;
        entry.up.relative_path = *entry.rel;
        const bool link = S_ISLNK(l.sb.st_mode);
        const bool is_dir = observe_entry(entry.up, name, l, raw_path);
        const std::string rel = *entry.rel;
        out.entries.push_back(std::move(entry));
        if (!is_dir) continue;
        if (!link)
            walk_tree(d, excluded, raw_path, rel, out);
        else
            out.unwalked_dirs.push_back(rel);  // a link to a directory is catalogued, not entered
    }
}

// --- the tree as the directories list it ------------------------------------------------------------
//
// One pass over the tree that keeps only what a run's outcome depends on: every name, in walk order
// with its depth, and the one lstat of each entry (a link's target too). Two passes that saw the same
// facts give the same walked entries, so a run over a catalog that has not changed since a run that
// committed nothing has that run's outcome (see RunMemo). Names that are not plain UTF-8 text are
// worked out from their paths instead (walk_tree); such a tree is not remembered.

// Every field 64 bits wide: no padding, hashed as bytes.
struct SeenEntry {
    uint64_t depth = 0;  // 1 for the root's entries
    uint64_t name_len = 0;
    uint64_t mode = 0, dev = 0, ino = 0, size = 0, mtime_sec = 0, mtime_nsec = 0;
    uint64_t target_mode = 0;  // a link's target: its mode, or 0 when it cannot be read
    uint64_t target_size = 0, target_mtime_sec = 0, target_mtime_nsec = 0;
    uint64_t unreadable = 0;  // a directory whose listing failed: nothing below it was seen
};

struct SeenTree {
    std::string names;  // every entry's name, one after another
    std::vector<SeenEntry> entries;
    bool plain = true;  // every name reads back as itself
};

std::optional<uint64_t> mtime_ms_of(uint64_t sec, uint64_t nsec) {
    if (static_cast<int64_t>(sec) < 0) return std::nullopt;
    return sec * 1000 + nsec / 1000000;
}

// One directory's share of a pass: its own entries with their facts, and the directories below it
// that are walked as fragments of their own.
struct DirFragment {
    std::string path;
    uint64_t depth = 1;
    std::vector<SeenEntry> entries;
    std::string names;
    std::vector<std::pair<size_t, size_t>> children;  // (entry of this fragment, the fragment of its contents)
    bool listed = false;                              // false: its listing could not be had whole (`failure`)
    bool plain = true;
    std::string failure;
};

// The entries of one directory as list_dir gives them; `subdirs` gets the path of each real
// directory among them (in entry order, as `children` will name them).
void see_one_dir(DirFragment& f, const std::optional<fs::path>& excluded, const struct stat* excluded_st,
                 std::vector<std::pair<size_t, std::string>>& subdirs) {
    std::vector<Listed> listed;
    if (auto failure = list_dir(f.path, excluded, listed, excluded_st)) {
        f.failure = std::move(*failure);
        return;
    }
    f.listed = true;
    f.entries.reserve(listed.size());
    for (const auto& l : listed) {
        // Left out with what lies below it, as walk_tree leaves it.
        if (l.raw.find('\\') != std::string::npos) continue;
        if (services::workspace::types::lossy_utf8(l.raw) != l.raw) {
            f.plain = false;
            return;
        }
        SeenEntry s;
        s.depth = f.depth;
        s.name_len = l.raw.size();
        s.mode = l.sb.st_mode;
        s.dev = static_cast<uint64_t>(l.sb.st_dev);
        s.ino = static_cast<uint64_t>(l.sb.st_ino);
        s.size = static_cast<uint64_t>(l.sb.st_size);
        s.mtime_sec = static_cast<uint64_t>(l.sb.st_mtim.tv_sec);
        s.mtime_nsec = static_cast<uint64_t>(l.sb.st_mtim.tv_nsec);
        if (S_ISLNK(l.sb.st_mode)) {
            if (struct stat t{}; ::stat(joined(f.path, l.raw).c_str(), &t) == 0) {
                s.target_mode = t.st_mode;
                s.target_size = static_cast<uint64_t>(t.st_size);
                s.target_mtime_sec = static_cast<uint64_t>(t.st_mtim.tv_sec);
                s.target_mtime_nsec = static_cast<uint64_t>(t.st_mtim.tv_nsec);
            }
        }
        f.names += l.raw;
        if (S_ISDIR(l.sb.st_mode)) subdirs.emplace_back(f.entries.size(), joined(f.path, l.raw));
        f.entries.push_back(s);
    }
}

// The whole tree below `root` in walk order. Directories are listed by up to kSeeThreads threads
// at once (the stats of a large tree are most of a run's time); the fragments are put back in
// pre-order afterwards, so the result does not depend on which thread listed what. Throws the
// root's listing failure.
constexpr size_t kSeeThreads = 4;

SeenTree see_tree(const std::string& root, const std::optional<fs::path>& excluded, const struct stat* excluded_st) {
    std::deque<DirFragment> fragments;  // stable addresses as it grows
    std::deque<size_t> pending;
    std::mutex mu;
    std::condition_variable cv;
    size_t busy = 0;
    fragments.push_back(DirFragment{root, 1, {}, {}, {}, false, true, {}});
    pending.push_back(0);
    // Lists one pending fragment (taken under the lock) and queues the folders found in it.
    const auto list_one = [&](std::unique_lock<std::mutex>& lk) {
        const size_t at = pending.front();
        pending.pop_front();
        ++busy;
        DirFragment& f = fragments[at];
        lk.unlock();
        std::vector<std::pair<size_t, std::string>> subdirs;
        see_one_dir(f, excluded, excluded_st, subdirs);
        lk.lock();
        if (f.plain)
            for (auto& [entry, path] : subdirs) {
                fragments.push_back(DirFragment{std::move(path), f.depth + 1, {}, {}, {}, false, true, {}});
                f.children.emplace_back(entry, fragments.size() - 1);
                pending.push_back(fragments.size() - 1);
            }
        --busy;
        cv.notify_all();
    };
    const auto work = [&] {
        std::unique_lock lk(mu);
        for (;;) {
            cv.wait(lk, [&] { return !pending.empty() || busy == 0; });
            if (pending.empty()) return;
            list_one(lk);
        }
    };
    // The root on this thread; helpers only when it holds folders to share out.
    {
        std::unique_lock lk(mu);
        list_one(lk);
        const size_t more = std::min(kSeeThreads - 1, pending.size() > 1 ? pending.size() - 1 : 0);
        lk.unlock();
        std::vector<std::thread> helpers;
        for (size_t i = 0; i < more; ++i) helpers.emplace_back(work);
        work();
        for (auto& t : helpers) t.join();
    }
    const DirFragment& top = fragments[0];
    if (!top.listed) throw Error(std::string(top.failure));
    SeenTree seen;
    size_t total = 0;
    for (const auto& f : fragments) {
        total += f.entries.size();
        if (!f.plain) seen.plain = false;
    }
    if (!seen.plain) return seen;
    seen.entries.reserve(total);
    const std::function<void(const DirFragment&)> splice = [&](const DirFragment& f) {
        size_t name_at = 0, child = 0;
        for (size_t i = 0; i < f.entries.size(); ++i) {
            seen.entries.push_back(f.entries[i]);
            seen.names.append(f.names, name_at, f.entries[i].name_len);
            name_at += f.entries[i].name_len;
            if (child < f.children.size() && f.children[child].first == i) {
                const DirFragment& below = fragments[f.children[child++].second];
                if (below.listed)
                    splice(below);
                else
                    seen.entries.back().unreadable = 1;
            }
        }
    };
    splice(top);
    return seen;
}

std::array<uint8_t, BLAKE3_OUT_LEN> digest_of(const SeenTree& seen) {
    blake3_hasher h;
    blake3_hasher_init(&h);
    const uint64_t n = seen.entries.size();
    blake3_hasher_update(&h, &n, sizeof n);
    blake3_hasher_update(&h, seen.entries.data(), seen.entries.size() * sizeof(SeenEntry));
    blake3_hasher_update(&h, seen.names.data(), seen.names.size());
    std::array<uint8_t, BLAKE3_OUT_LEN> out{};
    blake3_hasher_finalize(&h, out.data(), out.size());
    return out;
}

// The walked entries of a plain tree: what walk_tree gives for it, from the facts already seen.
Walked walked_from(const SeenTree& seen) {
    Walked out;
    out.entries.reserve(seen.entries.size());
    std::vector<std::string> dirs;  // dirs[k]: the catalog path of the directory at depth k + 1
    size_t name_at = 0;
    for (const auto& s : seen.entries) {
        const std::string name = seen.names.substr(name_at, s.name_len);
        name_at += s.name_len;
        WalkedEntry entry;
        std::string rel = s.depth == 1 ? name : dirs[s.depth - 2] + '/' + name;
        st::UpsertMember& up = entry.up;
        up.relative_path = rel;
        up.basename = name;
        up.platform_identity = "unix:" + std::to_string(s.dev) + ':' + std::to_string(s.ino);
        const bool link = S_ISLNK(s.mode);
        bool is_dir = S_ISDIR(s.mode);
        if (!link) {
            up.observed_size = s.size;
            up.observed_mtime_unix_ms = mtime_ms_of(s.mtime_sec, s.mtime_nsec);
        } else if (s.target_mode != 0) {
            up.observed_size = s.target_size;
            up.observed_mtime_unix_ms = mtime_ms_of(s.target_mtime_sec, s.target_mtime_nsec);
            is_dir = S_ISDIR(s.target_mode);
        } else {
            is_dir = false;  // a dangling link: the link itself, which is no directory
        }
        up.member_kind = is_dir ? st::MemberKind::Directory : st::MemberKind::File;
        entry.rel = rel;
        out.entries.push_back(std::move(entry));
        if (!is_dir) continue;
        if (link) {
            out.unwalked_dirs.push_back(rel);  // a link to a directory is catalogued, not entered
            continue;
        }
        if (s.unreadable) {
            out.unwalked_dirs.push_back(rel);
            out.unreadable.push_back(rel);
        }
        if (dirs.size() < s.depth) dirs.resize(s.depth);
        dirs[s.depth - 1] = std::move(rel);
    }
    return out;
}

// The outcome of the last run of each workspace that committed nothing, with the catalog state it
// ran on (the commit revision and store generation, which every commit and a replaced bundle move)
// and the digest of the tree it saw. A run that finds both unchanged has that outcome without
// reading the catalog. Bounded: past kMaxMemos workspaces the oldest are forgotten.
class RunMemo {
public:
    struct Stamp {
        uint64_t revision = 0;
        std::string generation;
        // Commits of other connections (another process, a tool) that raised no revision: the
        // connection's data version, comparable only on the same connection.
        const void* connection = nullptr;
        int64_t data_version = 0;
        bool operator==(const Stamp&) const = default;
    };
    std::optional<ReconcileResult> find(const std::string& key, const Stamp& stamp,
                                        const std::array<uint8_t, BLAKE3_OUT_LEN>& digest) {
        std::lock_guard lk(mu_);
        const auto it = memos_.find(key);
        if (it == memos_.end() || !(it->second.stamp == stamp) || it->second.digest != digest) return std::nullopt;
        return it->second.result;
    }
    void store(const std::string& key, Stamp stamp, const std::array<uint8_t, BLAKE3_OUT_LEN>& digest,
               const ReconcileResult& result) {
        std::lock_guard lk(mu_);
        if (!memos_.contains(key)) {
            order_.push_back(key);
            if (order_.size() > kMaxMemos) {
                memos_.erase(order_.front());
                order_.pop_front();
            }
        }
        memos_[key] = Entry{std::move(stamp), digest, result};
    }
    void forget(const std::string& key) {
        std::lock_guard lk(mu_);
        if (memos_.erase(key)) std::erase(order_, key);
    }

private:
    static constexpr size_t kMaxMemos = 64;
    struct Entry {
        Stamp stamp;
        std::array<uint8_t, BLAKE3_OUT_LEN> digest{};
        ReconcileResult result;
    };
    std::mutex mu_;
    std::unordered_map<std::string, Entry> memos_;
    std::deque<std::string> order_;
};

RunMemo& run_memo() {
    static RunMemo memo;
    return memo;
}

std::optional<RunMemo::Stamp> catalog_stamp(SQLite::Database& db) {
    try {
        SQLite::Statement q(db, "SELECT commit_revision, store_generation FROM workspace_state WHERE singleton = 1");
        if (!q.executeStep()) return std::nullopt;
        RunMemo::Stamp stamp{static_cast<uint64_t>(q.getColumn(0).getInt64()), q.getColumn(1).getString(),
                             db.getHandle(), 0};
        SQLite::Statement v(db, "PRAGMA data_version");
        if (!v.executeStep()) return std::nullopt;
        stamp.data_version = v.getColumn(0).getInt64();
        return stamp;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool below_any(const std::string& rel, const std::vector<std::string>& dirs) {
    for (const auto& dir : dirs)
        if (rel.size() > dir.size() && rel.compare(0, dir.size(), dir) == 0 && rel[dir.size()] == '/') return true;
    return false;
}

// Entries whose catalog paths collide (names that differ only in bytes that are not UTF-8 read the
// same once made text) cannot be told apart in the catalog: they and what lies below them are left
// out, and the members on those paths are left as they are. Their paths go to `left_out`.
void drop_colliding(Walked& walked, std::vector<std::string>& left_out) {
    std::unordered_map<std::string_view, size_t> seen;
    seen.reserve(walked.entries.size());
    for (const auto& e : walked.entries)
        if (e.rel) ++seen[*e.rel];
    for (const auto& [rel, n] : seen)
        if (n > 1) left_out.emplace_back(rel);
    if (left_out.empty()) return;
    const std::unordered_set<std::string_view> dup(left_out.begin(), left_out.end());
    std::erase_if(walked.entries,
                  [&](const WalkedEntry& e) { return e.rel && (dup.contains(*e.rel) || below_any(*e.rel, left_out)); });
}

// The moved-file match: the same device and inode, size and modification time (an inode that the
// system gave again to another file differs in those).
bool same_file(const st::MemberRecord& m, const st::UpsertMember& up) {
    if (!m.platform_identity || !up.platform_identity || *m.platform_identity != *up.platform_identity) return false;
    return m.observed_size && m.observed_size == up.observed_size && m.observed_mtime_unix_ms &&
           m.observed_mtime_unix_ms == up.observed_mtime_unix_ms && m.member_kind == up.member_kind;
}

}  // namespace

ReconcileResult reconcile_on_connection(SQLite::Database& db, const WorkspaceDescriptor& d,
                                        const ReconcileOptions& options) {
    if (struct stat sb{}; ::stat(d.root_path.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode))
        throw Error("Workspace root is not a directory");
    if (!indexing::path_is_same_or_inside(d.root_path, d.root_path))
        throw Error("Start directory is not inside the Workspace Folder root");
    std::optional<fs::path> excluded;
    if (d.storage_mode == WorkspaceStorageMode::Portable) excluded = fs::path(d.storage_root);
    Walked walked;
    const bool plain_root = services::workspace::types::lossy_utf8(d.root_path) == d.root_path;
    // A plain tree is seen once with one lstat per entry; an unchanged one over an unchanged catalog
    // ends here with the outcome of the run that saw it last.
    std::optional<std::string> memo_key;
    std::optional<RunMemo::Stamp> stamp;
    std::array<uint8_t, BLAKE3_OUT_LEN> digest{};
    if (plain_root) {
        struct stat excluded_st {};
        const bool has_excluded = excluded && ::stat(excluded->c_str(), &excluded_st) == 0;
        const SeenTree seen = see_tree(d.root_path, excluded, has_excluded ? &excluded_st : nullptr);
        if (seen.plain) {
            digest = digest_of(seen);
            stamp = catalog_stamp(db);
            memo_key = fmt::format("{}\n{}\n{}\n{}\n{}", d.root_path, d.storage_root, static_cast<int>(d.storage_mode),
                                   d.workspace_id, options.match_moved_files);
            if (stamp)
                if (auto known = run_memo().find(*memo_key, *stamp, digest)) return *known;
            walked = walked_from(seen);
        }
    }
    if (!memo_key)
        walk_tree(d, excluded, d.root_path, plain_root ? std::optional<std::string>(std::string()) : std::nullopt,
                  walked, true);
    // Paths whose members are not judged: below folders not walked, and colliding names.
    std::vector<std::string> left_out;
    drop_colliding(walked, left_out);
    const std::unordered_set<std::string_view> left_out_exact(left_out.begin(), left_out.end());
    const auto judged = [&](const std::string& rel) {
        return !left_out_exact.contains(rel) && !below_any(rel, left_out) && !below_any(rel, walked.unwalked_dirs);
    };

    std::vector<st::MemberRecord> members;
    try {
        members = st::domain::list_members(db);
    } catch (const std::exception& e) {
        throw Error(folder_domain::map_store_err(e));
    }
    // Per path: the member listed last (greatest id) — the one the run counts — and the member an upsert
    // of the path refreshes, as the store would choose it (the active one, else the one that last held
    // the path), named in the intent so that the store need not search for it. Keys view the listing.
    struct OnPath {
        const st::MemberRecord* last = nullptr;
        const st::MemberRecord* holder = nullptr;
    };
    std::unordered_map<std::string_view, OnPath> on_path;
    on_path.reserve(members.size());
    for (const auto& m : members) {
        OnPath& p = on_path[m.relative_path];
        p.last = &m;
        auto& h = p.holder;
        const bool active = m.lifecycle == st::MemberLifecycle::Active;
        if (!h || (active && h->lifecycle != st::MemberLifecycle::Active) ||
            (h->lifecycle != st::MemberLifecycle::Active && !active &&
             (m.updated_at_unix_ms > h->updated_at_unix_ms ||
              (m.updated_at_unix_ms == h->updated_at_unix_ms && m.member_id.str() < h->member_id.str()))))
            h = &m;
    }

    std::unordered_set<std::string_view> walked_paths;
    walked_paths.reserve(walked.entries.size());
    for (const auto& e : walked.entries)
        if (e.rel) walked_paths.insert(*e.rel);

    // Members whose file may have moved: active ones whose path was not walked (just vanished) and
    // missing ones, by device and inode. A file moved or renamed by anything — a shell, another file
    // manager, git — keeps its member: a walked path that has no member takes the one its file had.
    std::unordered_map<std::string_view, std::vector<const st::MemberRecord*>> moved_from;
    if (options.match_moved_files) {
        for (const auto& m : members) {
            if (!m.platform_identity || walked_paths.contains(m.relative_path) || !judged(m.relative_path)) continue;
            if (m.lifecycle != st::MemberLifecycle::Active && m.lifecycle != st::MemberLifecycle::Missing) continue;
            moved_from[*m.platform_identity].push_back(&m);
        }
    }
    std::unordered_set<const st::MemberRecord*> reattached;
    // A folder's size and time change with its entries: a folder whose entries changed and that was
    // renamed matches by device and inode alone, where a file below it shows that it moved along (its
    // old and new paths end in the same names below the folder's old and new paths). Without such a
    // file an inode given again to another folder or a link could take a member that is gone.
    std::set<std::pair<std::string, std::string>> followed_dirs;
    const auto moved_member_by = [&](const st::UpsertMember& up, bool strict) -> const st::MemberRecord* {
        if (moved_from.empty() || !up.platform_identity) return nullptr;
        const auto it = moved_from.find(*up.platform_identity);
        if (it == moved_from.end()) return nullptr;
        const bool dir = up.member_kind == st::MemberKind::Directory;
        // The member that vanished in this run before one that was already missing, then the latest.
        const st::MemberRecord* best = nullptr;
        for (const auto* m : it->second) {
            if (reattached.contains(m)) continue;
            if (!same_file(*m, up) && (strict || !dir || m->member_kind != st::MemberKind::Directory ||
                                       !followed_dirs.contains({m->relative_path, up.relative_path})))
                continue;
            const bool active = m->lifecycle == st::MemberLifecycle::Active;
            if (!best || (active && best->lifecycle != st::MemberLifecycle::Active) ||
                (active == (best->lifecycle == st::MemberLifecycle::Active) &&
                 m->updated_at_unix_ms > best->updated_at_unix_ms))
                best = m;
        }
        return best;
    };
    if (!moved_from.empty()) {
        const auto parent = [](std::string_view p) {
            const auto slash = p.rfind('/');
            return slash == std::string_view::npos ? std::string_view() : p.substr(0, slash);
        };
        const auto last = [](std::string_view p) {
            const auto slash = p.rfind('/');
            return slash == std::string_view::npos ? p : p.substr(slash + 1);
        };
        for (const auto& e : walked.entries) {
            if (!e.rel || e.up.member_kind != st::MemberKind::File || on_path.contains(*e.rel)) continue;
            const st::MemberRecord* m = moved_member_by(e.up, true);
            if (!m) continue;
            std::string_view from = m->relative_path, to = *e.rel;
            while (last(from) == last(to)) {
                from = parent(from);
                to = parent(to);
                if (from.empty() || to.empty()) break;
                followed_dirs.emplace(std::string(from), std::string(to));
            }
        }
    }
    const auto moved_member = [&](const st::UpsertMember& up) { return moved_member_by(up, false); };

    ReconcileResult result;
    result.unwalked = walked.unreadable;
    // A file renamed to a name that is not UTF-8 text is found by its device and inode, but the
    // catalog cannot hold that name (its lossy reading names no file): the member stays where it was,
    // missing with its data, the entry and what lies below it are left out, and the run says so.
    {
        std::vector<std::string> unheld;
        for (const auto& e : walked.entries) {
            if (!e.lossy || !e.rel || on_path.contains(*e.rel) || below_any(*e.rel, unheld)) continue;
            if (moved_member(e.up)) unheld.push_back(*e.rel);
        }
        if (!unheld.empty()) {
            const std::unordered_set<std::string_view> exact(unheld.begin(), unheld.end());
            std::erase_if(walked.entries, [&](const WalkedEntry& e) {
                return e.rel && (exact.contains(*e.rel) || below_any(*e.rel, unheld));
            });
            walked_paths.clear();
            for (const auto& e : walked.entries)
                if (e.rel) walked_paths.insert(*e.rel);
            for (auto& u : unheld) result.unwalked.push_back(std::move(u));
        }
    }
    std::vector<st::StructuredDomainIntent> batch;
    bool committed = false;
    const auto flush = [&] {
        if (batch.empty()) return;
        committed = true;
        folder_domain::commit_batch_on(db, d, std::move(batch));
        batch.clear();
    };
    for (auto& e : walked.entries) {
        if (!e.rel) throw Error("Catalog entry is outside the resolved Workspace root");
        const auto it = on_path.find(*e.rel);
        const st::MemberRecord* known = it != on_path.end() ? it->second.last : nullptr;
        auto& up = e.up;
        if (known) {
            bump(result.active);
            if (known->lifecycle != st::MemberLifecycle::Active) bump(result.recovered);
            // The member the upsert would refresh decides whether there is anything to write (a missing
            // member listed last on the path of an active one would otherwise be rewritten every run).
            if (unchanged(*it->second.holder, up)) continue;
            up.member_id = it->second.holder->member_id;
        } else if (const st::MemberRecord* moved = moved_member(up)) {
            reattached.insert(moved);
            bump(result.active);
            bump(result.relocated);
            if (moved->lifecycle != st::MemberLifecycle::Active) bump(result.recovered);
            up.member_id = moved->member_id;
        } else {
            bump(result.indexed);
            up.member_id = st::Uuid::random();
        }
        batch.emplace_back(std::move(up));
        if (batch.size() >= kReconcileBatch) flush();
    }
    // A missing second row for a file that an active member holds, with nothing of its own (a
    // catalogue of the file made by another process between its batch move's disk and catalog moves):
    // removed. A row that holds any data stays, and so does the member of a file another replaced.
    for (const auto& m : members) {
        if (m.lifecycle != st::MemberLifecycle::Missing || !judged(m.relative_path)) continue;
        const auto at = on_path.find(m.relative_path);
        if (at == on_path.end() || at->second.holder == &m ||
            at->second.holder->lifecycle != st::MemberLifecycle::Active || !m.platform_identity ||
            at->second.holder->platform_identity != m.platform_identity)
            continue;
        std::error_code ec;
        if (fs::exists(fs::path(d.storage_root) / "notes" / (m.member_id.str() + ".md"), ec) || ec) continue;
        bool vacant = false;
        try {
            vacant = st::domain::member_is_vacant(db, m.member_id);
        } catch (const std::exception& e) {
            throw Error(folder_domain::map_store_err(e));
        }
        if (!vacant) continue;
        batch.emplace_back(st::RemoveVacantMember{m.member_id});
        if (batch.size() >= kReconcileBatch) flush();
    }
    for (const auto& m : members) {
        if (m.lifecycle != st::MemberLifecycle::Active || walked_paths.contains(m.relative_path)) continue;
        if (reattached.contains(&m) || !judged(m.relative_path)) continue;
        batch.emplace_back(st::SetMemberLifecycle{m.member_id, st::MemberLifecycle::Missing});
        bump(result.missing);
        if (batch.size() >= kReconcileBatch) flush();
    }
    flush();
    if (memo_key && stamp) {
        if (committed)
            run_memo().forget(*memo_key);
        else
            run_memo().store(*memo_key, std::move(*stamp), digest, result);
    }
    return result;
}

ReconcileOutcome reconcile_outcome_on_connection(SQLite::Database& db, const WorkspaceDescriptor& d) {
    ReconcileOutcome out;
    out.result = reconcile_on_connection(db, d, {});
    out.workspace_id = d.workspace_id;
    try {
        SQLite::Statement q(db, "SELECT commit_revision FROM workspace_state WHERE singleton = 1");
        if (q.executeStep()) out.catalog_revision = static_cast<uint64_t>(q.getColumn(0).getInt64());
    } catch (const std::exception& e) {
        throw Error::format("Failed to read catalog revision: {}", e.what());
    }
    return out;
}

// --- scheduler ---------------------------------------------------------------------------------------

struct ReconcileScheduler::Core {
    using Reply = std::promise<ReconcileResult>;
    struct RootJob {
        std::string root_text;  // as last given, for the event
        std::vector<std::shared_ptr<Reply>> waiters;
        uint64_t failures = 0;
        bool queued = false;
        bool running = false;
        bool rerun = false;
        bool retry_pending = false;
    };
    struct Timed {
        std::chrono::steady_clock::time_point due;
        std::string key;   // retry of this job key
        std::string root;  // availability of this root (when key is empty)
        bool available = false;
    };

    Hooks hooks;
    std::vector<std::chrono::milliseconds> retry_delays;
    std::mutex mu;
    std::condition_variable work_cv, helper_cv, idle_cv;
    std::deque<std::string> queue;
    std::map<std::string, RootJob> jobs;
    std::vector<Timed> timed;
    bool stopping = false;
    bool helper_busy = false;  // an availability mark is being recorded

    void push_front(const std::string& key) {
        auto& job = jobs[key];
        job.rerun = false;
        job.queued = true;
        std::erase(queue, key);
        queue.push_front(key);
        work_cv.notify_one();
    }

    void drop_if_idle(const std::string& key) {
        const auto it = jobs.find(key);
        if (it != jobs.end()) {
            const RootJob& j = it->second;
            if (!j.queued && !j.running && !j.retry_pending && j.waiters.empty()) jobs.erase(it);
        }
        if (jobs.empty() && timed.empty()) idle_cv.notify_all();
    }

    void worker_loop() {
        std::unique_lock lk(mu);
        for (;;) {
            work_cv.wait(lk, [&] { return stopping || !queue.empty(); });
            if (stopping) return;
            const std::string key = queue.front();
            queue.pop_front();
            auto& job = jobs[key];
            job.queued = false;
            job.running = true;
            auto waiters = std::move(job.waiters);
            job.waiters.clear();
            const std::string root_text = job.root_text;
            lk.unlock();

            std::optional<ReconcileOutcome> outcome;
            std::string error;
            try {
                outcome = hooks.run(key);
            } catch (const std::exception& e) {
                error = e.what();
            }
            if (outcome) {
                if (hooks.set_availability) hooks.set_availability(key, true);
                if (outcome->result.changed() && hooks.emit) {
                    try {
                        hooks.emit(CatalogReconciledPayload{outcome->workspace_id, root_text, outcome->catalog_revision,
                                                            outcome->result});
                    } catch (const std::exception&) {}
                }
            }
            for (auto& w : waiters) {
                try {
                    if (outcome)
                        w->set_value(outcome->result);
                    else
                        w->set_exception(std::make_exception_ptr(Error(error)));
                } catch (const std::future_error&) {}
            }

            lk.lock();
            auto& j = jobs[key];
            j.running = false;
            const bool new_waiters = !j.waiters.empty();
            if (outcome) {
                j.failures = 0;
                if (new_waiters || j.rerun) push_front(key);
            } else if (!waiters.empty()) {
                if (new_waiters || j.rerun) push_front(key);
            } else if (new_waiters) {
                push_front(key);
            } else if (j.failures < retry_delays.size()) {
                const auto delay = retry_delays[j.failures];
                ++j.failures;
                if (j.rerun) {
                    push_front(key);
                } else {
                    j.retry_pending = true;
                    timed.push_back(Timed{std::chrono::steady_clock::now() + delay, key, {}, false});
                    helper_cv.notify_one();
                }
            } else if (j.rerun) {
                push_front(key);
            }
            drop_if_idle(key);
        }
    }

    void helper_loop() {
        std::unique_lock lk(mu);
        for (;;) {
            if (stopping) return;
            if (timed.empty()) {
                helper_cv.wait(lk);
                continue;
            }
            auto next = std::min_element(timed.begin(), timed.end(),
                                         [](const Timed& a, const Timed& b) { return a.due < b.due; });
            if (const auto due = next->due; due > std::chrono::steady_clock::now()) {
                // A copy: the wait lets go of the lock, and a worker's retry may grow `timed` meanwhile
                // (moving its elements); the wait reads its time point again when it wakes.
                helper_cv.wait_until(lk, due);
                continue;
            }
            Timed t = std::move(*next);
            timed.erase(next);
            if (t.key.empty()) {
                helper_busy = true;
                lk.unlock();
                if (hooks.set_availability) hooks.set_availability(t.root, t.available);
                lk.lock();
                helper_busy = false;
                if (jobs.empty() && timed.empty()) idle_cv.notify_all();
                continue;
            }
            const auto it = jobs.find(t.key);
            if (it == jobs.end()) {
                // A retry left over from an earlier failure of a job that has ended since: it may be
                // the last thing anyone waits on.
                if (jobs.empty() && timed.empty()) idle_cv.notify_all();
                continue;
            }
            it->second.retry_pending = false;
            if (!it->second.running && !it->second.queued) {
                it->second.queued = true;
                queue.push_back(t.key);
                work_cv.notify_one();
            }
            drop_if_idle(t.key);
        }
    }
};

ReconcileScheduler::ReconcileScheduler(Hooks hooks, size_t workers, std::vector<std::chrono::milliseconds> retry_delays)
    : core_(std::make_shared<Core>()) {
    core_->hooks = std::move(hooks);
    core_->retry_delays = std::move(retry_delays);
    for (size_t i = 0; i < std::max<size_t>(workers, 1); ++i)
        workers_.emplace_back([core = core_] { core->worker_loop(); });
    helper_ = std::thread([core = core_] { core->helper_loop(); });
}

ReconcileScheduler::~ReconcileScheduler() {
    {
        std::lock_guard lk(core_->mu);
        core_->stopping = true;
        // Waiters still registered lose their promise: they answer "worker stopped".
        core_->jobs.clear();
        core_->timed.clear();
    }
    core_->work_cv.notify_all();
    core_->helper_cv.notify_all();
    core_->idle_cv.notify_all();
    // The last owner may let go on one of these threads (a run holding the store): that thread cannot
    // join itself; it co-owns the core and ends on its own.
    const auto self = std::this_thread::get_id();
    for (auto& t : workers_) t.get_id() == self ? t.detach() : t.join();
    helper_.get_id() == self ? helper_.detach() : helper_.join();
}

void ReconcileScheduler::queue(const std::string& root) {
    std::string key;
    try {
        key = core_->hooks.normalize(root);
    } catch (const std::exception&) {
        return;
    }
    std::lock_guard lk(core_->mu);
    if (core_->stopping) return;
    auto& job = core_->jobs[key];
    job.root_text = root;
    if (job.running) {
        job.rerun = true;
    } else if (!job.queued) {
        job.failures = 0;
        job.queued = true;
        core_->queue.push_back(key);
        core_->work_cv.notify_one();
    }
}

ReconcileResult ReconcileScheduler::reconcile(const std::string& root) {
    const std::string key = core_->hooks.normalize(root);
    auto reply = std::make_shared<Core::Reply>();
    auto answer = reply->get_future();
    {
        std::lock_guard lk(core_->mu);
        if (core_->stopping) throw Error("Member catalog reconciliation worker stopped");
        auto& job = core_->jobs[key];
        job.root_text = root;
        job.waiters.push_back(std::move(reply));
        if (job.running) {
            job.rerun = true;
        } else {
            job.queued = true;
            std::erase(core_->queue, key);
            core_->queue.push_front(key);
            core_->work_cv.notify_one();
        }
    }
    try {
        return answer.get();
    } catch (const std::future_error&) {
        throw Error("Member catalog reconciliation worker stopped");
    }
}

void ReconcileScheduler::queue_root_unavailable(const std::string& root) {
    std::lock_guard lk(core_->mu);
    if (core_->stopping) return;
    std::erase_if(core_->timed, [&](const Core::Timed& t) { return t.key.empty() && t.root == root; });
    core_->timed.push_back(Core::Timed{std::chrono::steady_clock::now(), {}, root, false});
    core_->helper_cv.notify_one();
}

size_t ReconcileScheduler::job_count() const {
    std::lock_guard lk(core_->mu);
    return core_->jobs.size();
}

size_t ReconcileScheduler::waiter_count() const {
    std::lock_guard lk(core_->mu);
    size_t n = 0;
    for (const auto& [_, job] : core_->jobs) n += job.waiters.size();
    return n;
}

void ReconcileScheduler::wait_idle() const {
    std::unique_lock lk(core_->mu);
    core_->idle_cv.wait(
        lk, [&] { return core_->stopping || (core_->jobs.empty() && core_->timed.empty() && !core_->helper_busy); });
}

}  // namespace korvel::folder_store::member_catalog_reconciler
