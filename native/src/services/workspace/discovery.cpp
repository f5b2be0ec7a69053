/*
 * Gathers the roots of workspaces from two sources, the store's registered local rows and a walk
 * of the home folder, and merges them in one set that is returned sorted. The walk keeps a stack
 * of frames: `visit` lists a folder, tests it for a bundle, reports progress and pushes a frame,
 * while the main loop takes the next child of the top frame and filters it before visiting. The
 * ignore rules are entered and left in step with that stack. A candidate has to pass
 * verified_root, which leaves the database checks to discovered_bundle_id, once when met and again
 * after the walk. The shorter overloads only add event delivery and the cancel flag of a
 * registered scan.
 */
#include "services/workspace/discovery.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "folder_store/state.hpp"
#include "folder_store/structured/bundle_schema.hpp"
#include "folder_store/structured/store.hpp"
#include "framework/app_handle.hpp"
#include "paths/paths.hpp"
#include "services/folder_scan/registry.hpp"
#include "platform/ignore_rules/ignore_rules.hpp"
#include "services/search_scope/search_scope.hpp"
#include "utils/error.hpp"
#include "services/workspace/db.hpp"
#include "services/workspace/descriptors.hpp"
#include "services/workspace/lifecycle_ops.hpp"
#include "utils/file_read.hpp"

namespace korvel::services::workspace::discovery {

namespace fs = std::filesystem;
namespace st = folder_store::structured;
namespace types = services::workspace::types;

namespace {

// Used as a modulus of the folders counted so far: a walk of 250 folders reports at 100 and at
// 200, then once at its end.
constexpr uint64_t kProgressEvery = 100;

// lstat looks at the entry itself, so a link to a directory fails this test; is_regular_file
// treats links to files the same way.
bool is_real_dir(const std::string& path) {
    struct stat sb {};
    return ::lstat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

bool is_regular_file(const std::string& path) {
    struct stat sb {};
    return ::lstat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

// Adds a separator only where one is needed: "/" and "a" give "/a", "/w" and "a" give "/w/a".
std::string join(const std::string& dir, std::string_view name) {
    std::string out = dir;
    if (out.empty() || out.back() != '/') out += '/';
    out.append(name);
    return out;
}

// `path` equal to `home` or below it, by components.
bool within(const std::string& path, const std::string& home) {
    // The general test below would look for a second slash at index 1 and so refuse "/a" under
    // "/", hence the case of its own.
    if (home == "/") return !path.empty() && path.front() == '/';
    // The character after the prefix must be a slash. With home "/home/u", "/home/u/x" passes,
    // while "/home/user2" has an "s" at index 7 and is refused.
    return path == home ||
           (path.size() > home.size() && path.compare(0, home.size(), home) == 0 && path[home.size()] == '/');
}

// What one folder holds: its subfolders (hidden names left out, links not taken for folders) and the
// names the walk looks for.
struct Listing {
    // Bare names in the order the directory gave them; the caller joins them to the folder's path.
    std::vector<std::string> dirs;
    bool has_gitignore = false;
    bool has_ignore = false;
    bool has_git = false;
    bool has_bundle = false;
};

// False when the folder cannot be read (gone, no permission, replaced by a link, the path too long).
bool list_folder(const std::string& path, Listing& out, const std::atomic<bool>& cancel, bool& cancelled) {
    // O_NOFOLLOW and O_DIRECTORY repeat the parent's judgement at the moment of opening: an entry
    // that was a folder when listed but has since become a link or a file fails here. O_NOFOLLOW
    // covers the last component only.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* d = ::fdopendir(fd);
    // On failure fdopendir leaves the descriptor with the caller, so it is closed here. On success
    // the stream owns it, and the closedir at the end closes both.
    if (!d) {
        ::close(fd);
        return false;
    }
    while (const dirent* e = ::readdir(d)) {
        // The flag carries no other data, so relaxed order is enough. Leaving by break still
        // reaches closedir, and the function then returns true with a partial listing, so the
        // caller must look at `cancelled` before using `out`.
        if (cancel.load(std::memory_order_relaxed)) {
            cancelled = true;
            break;
        }
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        // No hidden name gets into `dirs`, so the walk never enters ".git" or ".korvel". The flags
        // say only that a name is present, not what kind of entry it is; verified_root tests the
        // type of the bundle.
        if (name.front() == '.') {
            if (name == ".gitignore")
                out.has_gitignore = true;
            else if (name == ".ignore")
                out.has_ignore = true;
            else if (name == ".git")
                out.has_git = true;
            else if (name == ".korvel")
                out.has_bundle = true;
            continue;
        }
        bool is_dir = e->d_type == DT_DIR;
        // Some filesystems do not report a type with the entry. The lookup goes through the open
        // descriptor, so it concerns this same folder even if its path has been renamed meanwhile.
        if (e->d_type == DT_UNKNOWN) {
            struct stat sb {};
            is_dir = ::fstatat(fd, e->d_name, &sb, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(sb.st_mode);
        }
        if (is_dir) out.dirs.emplace_back(name);
    }
    ::closedir(d);
    return true;
}

// The canonical root of a folder holding a bundle that names its workspace, still inside home; none
// otherwise (every failure only means "not found").
std::optional<std::string> verified_root(const std::string& dir, const std::string& home) {
    // The path is tested for trash as given and again once canonical, because resolving links can
    // lead to a different place. The type tests come before the costlier steps, as most folders
    // fail them or have no bundle.
    if (lifecycle::is_path_in_system_trash(dir)) return std::nullopt;
    const std::string bundle = join(dir, ".korvel");
    if (!is_real_dir(bundle) || !is_regular_file(join(bundle, st::kBundleDatabaseName))) return std::nullopt;
    std::string canonical;
    try {
        canonical = lifecycle::canonical_existing_path(dir);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!within(canonical, home) || lifecycle::is_path_in_system_trash(canonical)) return std::nullopt;
    // Reads the bundle through the canonical path, so the path that was checked against home is
    // also the one returned.
    if (!discovered_bundle_id(join(canonical, ".korvel"))) return std::nullopt;
    return canonical;
}

// A folder whose children are not all handled yet. `next` is the index of the next entry of
// `dirs`, and `pushed` keeps what ignore.enter returned, to be handed back to ignore.leave when
// the frame is popped.
struct Frame {
    std::string path;
    std::vector<std::string> dirs;
    size_t next = 0;
    int pushed = 0;
};

}  // namespace

// Checks go from cheap to costly: bundle layout, raw file header, then an SQLite connection. A
// throw from any of them, such as a schema mismatch or an id that does not parse, is turned into
// "no id" by the handler at the end.
std::optional<std::string> discovered_bundle_id(const fs::path& bundle_dir) {
    try {
        st::validate_bundle_root(bundle_dir);
        const fs::path db_path = bundle_dir / st::kBundleDatabaseName;
        // O_NONBLOCK keeps the open from waiting for a writer if the name belongs to a FIFO. The
        // fstat that follows then judges the very file that was opened.
        const int fd = ::open(db_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        struct stat sb {};
        unsigned char header[20] = {};
        const bool regular = ::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode);
        // Twenty bytes are just enough to reach offsets 18 and 19. A read that does not yield all
        // twenty ends without an id.
        const ssize_t got = regular ? utils::file_read::read_exact_at(fd, header, sizeof header, 0) : -1;
        ::close(fd);
        if (!regular || got != static_cast<ssize_t>(sizeof header)) return std::nullopt;
        // These two bytes of an SQLite header are the write and read format versions, and 2 in
        // either one marks the mode. The test reads the raw file because it has to come before
        // SQLite opens the database.
        if (header[18] == 2 || header[19] == 2) return std::nullopt;  // write-ahead log

        SQLite::Database db =
            st::open_bundle_connection_read_only(db_path, "failed to open Structured Folder database");
        int64_t application_id = 0;
        {
            SQLite::Statement q(db, "PRAGMA application_id");
            if (q.executeStep()) application_id = q.getColumn(0).getInt64();
        }
        if (application_id == st::kBundleApplicationId) {
            // A folder found under home may come from anywhere (a download, a synced folder): its
            // schema version and its exact schema are checked before anything is read from it.
            {
                SQLite::Statement v(db, "PRAGMA user_version");
                // Only the exact version passes; a newer schema is refused just like an earlier
                // one.
                if (!v.executeStep() || v.getColumn(0).getInt64() != st::kBundleSchemaVersion) return std::nullopt;
            }
            st::verify_exact_schema(db);
            SQLite::Statement q(db, "SELECT folder_id FROM workspace_state WHERE singleton = 1");
            // The type is tested first because getString would turn a number into text instead of
            // failing.
            if (!q.executeStep() || q.getColumn(0).getType() != SQLITE_TEXT) return std::nullopt;
            const st::Uuid id = st::Uuid::parse("Folder ID", q.getColumn(0).getString());
            if (id.is_nil()) return std::nullopt;
            return id.str();
        }
        // Bundles of the older format name their workspace in collection_meta, an ordinary table.
        {
            SQLite::Statement t(db,
                                "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'collection_meta'");
            // A view with this name has the type 'view', so it is counted as 0 and refused.
            if (!t.executeStep() || t.getColumn(0).getInt64() != 1) return std::nullopt;
        }
        return db::read_workspace_id_meta(db);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void emit_workspace_discovery_progress(framework::AppHandle& app, const std::string& scan_id, uint64_t scanned_dirs,
                                       uint64_t found_workspaces, const std::optional<std::string>& current_path) {
    try {
        const types::WorkspaceDiscoveryProgressPayload p{scan_id, scanned_dirs, found_workspaces, current_path};
        framework::EventText text;
        text.json = types::to_ordered(p).dump();
        app.emit_all_text(std::string(types::kWorkspaceDiscoveryProgressEvent), std::move(text));
    } catch (const std::exception&) {
        // Progress that cannot be delivered never fails the discovery.
    }
}

std::vector<std::string> discover_workspace_roots_under_home_with_folder_store(folder_store::FolderStoreState& store,
                                                                               const std::string& scan_id,
                                                                               const Progress& progress,
                                                                               const std::atomic<bool>& cancel) {
    // 1. The registered local roots. A workspace whose root or bundle is gone is listed as missing: it is
    // not offered, and the others are.
    std::unordered_set<std::string> result;
    // Registered roots are taken as stored and are not tied to home, so one on another disk is
    // returned too.
    for (const auto& row : store.list_structured_workspaces()) {
        if (row.storage != folder_store::StorageKind::Local || row.missing()) continue;
        if (lifecycle::is_path_in_system_trash(row.root_path)) continue;
        result.insert(row.root_path);
    }

    // 2. Home.
    const auto home_dir = paths::user_home_dir();
    if (!home_dir || home_dir->empty()) throw Error("Could not resolve user home");
    std::error_code ec;
    if (!fs::is_directory(*home_dir, ec)) throw Error("User home is not a directory");
    std::string home;
    try {
        // Roots found later are canonical, so home must be as well. If "/home/u" is a link to
        // "/data/u", a root "/data/u/x" would otherwise fail `within`.
        home = lifecycle::canonical_existing_path(*home_dir);
    } catch (const std::exception&) {
        throw Error("User home is not a directory");
    }
    const std::optional<std::string> home_opt = home;

    // 3, 4. The walk.
    uint64_t scanned = 0;
    // Kept apart from `result` so that the count in progress events covers the walk's finds only,
    // not the registered roots.
    std::unordered_set<std::string> found;
    platform::ignore_rules::IgnoreStack ignore(home, true);
    std::vector<Frame> stack;
    auto report = [&](const std::optional<std::string>& current) {
        if (progress) progress({scan_id, scanned, static_cast<uint64_t>(found.size()), current});
    };
    auto cancelled = [&] { return cancel.load(std::memory_order_relaxed); };
    // Handles one folder that has already passed the filters. It either returns without a frame or
    // pushes exactly one, together with one ignore.enter.
    auto visit = [&](const std::string& dir) {
        Listing listing;
        bool stop = false;
        const bool readable = list_folder(dir, listing, cancel, stop);
        if (stop) throw Error("cancelled");
        // A folder that vanished or turned into a link before it was read is not counted.
        if (!readable && !is_real_dir(dir)) return;
        // A folder that exists but cannot be read is counted here as well. It gets neither a frame
        // nor an ignore.enter, so no ignore.leave is owed for it.
        ++scanned;
        if (listing.has_bundle)
            if (auto root = verified_root(dir, home)) found.insert(*root);
        // The current path is only ever shown in an event.
        if (scanned % kProgressEvery == 0) report(types::lossy_utf8(dir));
        if (!readable) return;
        Frame f;
        f.path = dir;
        f.dirs = std::move(listing.dirs);
        // Must happen before the children are filtered, since the main loop asks `ignore` about
        // them with this folder's rules in force.
        f.pushed = ignore.enter(dir, listing.has_gitignore, listing.has_ignore, listing.has_git);
        stack.push_back(std::move(f));
    };

    // A folder's parents were judged before it: only its own name can put it in a trash folder, or,
    // for the freedesktop home trash ("…/Trash" without a trash name of its own), its whole path.
    const bool home_in_trash = lifecycle::is_path_in_system_trash(home);
    auto in_trash = [&](const std::string& child, const std::string& name) {
        return home_in_trash || lifecycle::is_path_in_system_trash(fs::path(name)) ||
               (name == "Trash" && lifecycle::is_path_in_system_trash(child));
    };

    if (cancelled()) throw Error("cancelled");
    // Home goes straight to `visit`, without the filters applied to children, so a bundle directly
    // in home can be found too.
    visit(home);
    while (!stack.empty()) {
        // `top` and `name` refer into the stack, and the push_back in `visit` may move its frames.
        // Neither may be used after visit(child); `child` is a string of its own and stays valid.
        Frame& top = stack.back();
        // With home holding a and b, and a holding c, the order is home, a, c, b: a's frame is
        // popped, and its rules left, before b is judged.
        if (top.next == top.dirs.size()) {
            ignore.leave(top.pushed);
            stack.pop_back();
            continue;
        }
        const std::string& name = top.dirs[top.next++];
        const std::string child = join(top.path, name);
        if (cancelled()) throw Error("cancelled");
        // Skipping here, before the visit, means the subtree is neither opened nor counted.
        if (services::search_scope::is_system_dir(child, home_opt) || in_trash(child, name)) continue;
        if (ignore.active() && ignore.ignored(child, true)) continue;
        visit(child);
    }

    // 5. The final counters.
    report(std::nullopt);

    // 6, 7. Each found root checked once more, then the sorted list.
    std::vector<std::string> roots(found.begin(), found.end());
    std::sort(roots.begin(), roots.end());
    // A walk can take long, so a bundle removed or trashed meanwhile is dropped now. The last
    // event was sent before this, so its count can differ from the length of the returned list.
    for (const auto& root : roots)
        if (auto checked = verified_root(root, home)) result.insert(*checked);
    std::vector<std::string> out(result.begin(), result.end());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> discover_workspace_roots_under_home_with_folder_store(folder_store::FolderStoreState& store,
                                                                               const std::string& scan_id,
                                                                               framework::AppHandle& app,
                                                                               const std::atomic<bool>& cancel) {
    return discover_workspace_roots_under_home_with_folder_store(
        store, scan_id,
        [&](const types::WorkspaceDiscoveryProgressPayload& p) {
            emit_workspace_discovery_progress(app, p.scan_id, p.scanned_dirs, p.found_workspaces, p.current_path);
        },
        cancel);
}

std::vector<std::string> discover_workspaces_under_home(folder_store::FolderStoreState& store,
                                                        const std::string& scan_id, framework::AppHandle& app) {
    // The guard has to outlive the walk, which reads its flag by reference; it is destroyed only
    // after the returned list has been built.
    services::folder_scan::ScanGuard guard(scan_id);
    return discover_workspace_roots_under_home_with_folder_store(store, scan_id, app, *guard.flag());
}

}  // namespace korvel::services::workspace::discovery
