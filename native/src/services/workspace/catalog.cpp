/*
 * Answers what a workspace folder holds, from the disk, from the member records in its database,
 * or from both joined by path, and rewrites those records after files have moved. The listings
 * start from the store's full member list and drop the members that are not active, while the move
 * code also needs the inactive ones. Disk walks go one directory at a time, and the brief listing
 * repeats them recursively and looks up a member id for each path found. Containment is decided on
 * canonical paths, so links are resolved before anything is compared. Nothing is cached here: the
 * caller passes the open connection and the descriptor, and results are built anew on each call.
 */
#include "services/workspace/catalog.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "folder_store/bundle_queries.hpp"
#include "folder_store/structured/domain.hpp"
#include "utils/unicode_case.hpp"
#include "services/workspace/db.hpp"
#include "services/workspace/folder_domain.hpp"

namespace korvel::services::workspace {

namespace fs = std::filesystem;
namespace st = folder_store::structured;
namespace types = services::workspace::types;
using types::lossy_utf8;

// Path and file name go through lossy_utf8 because the JSON library throws on serialising a string
// that is not valid UTF-8, which a file name on disk may well be.
nlohmann::ordered_json to_json(const FileBrief& b) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = b.id;
    j["path"] = lossy_utf8(b.path);
    j["filename"] = lossy_utf8(b.filename);
    j["isDir"] = b.is_dir;
    return j;
}

namespace {

// A path as it appears quoted in an error text.
std::string quoted(const fs::path& p) { return fmt::format("\"{}\"", lossy_utf8(p.native())); }

// Follows links, so a link to a directory counts as one. Any stat failure, missing permission
// included, reads as "not a directory".
bool is_dir_path(const fs::path& p) {
    struct stat sb {};
    return ::stat(p.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// Splits a path for comparison by whole names. Empty parts (from a trailing separator) and "." are
// dropped, so "/a/b/" and "/a/./b" both give "/", "a", "b".
std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p.lexically_normal()) {
        const std::string s = c.native();
        if (s.empty() || s == ".") continue;
        out.push_back(s);
    }
    return out;
}

// The canonical form of a path, or of its nearest existing ancestor with the rest appended (".."
// resolved lexically there, since nothing below exists to lead elsewhere).
std::optional<fs::path> canonical_form(const fs::path& p) {
    // Made absolute first, because weakly_canonical may hand back a relative path when no part of
    // it exists, and that could not be compared with an absolute root.
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) return std::nullopt;
    fs::path c = fs::weakly_canonical(abs, ec);
    if (ec) return std::nullopt;
    return c;
}

// Returns members of any lifecycle, so callers filter for Active themselves. Structured store
// errors are mapped here, which keeps the callers free of that exception type.
std::vector<st::MemberRecord> members_of(SQLite::Database& db) {
    try {
        return st::domain::list_members(db);
    } catch (const st::StructuredFolderStoreError& e) {
        throw folder_store::map_structured_error(e);
    }
}

// A value above the signed 64-bit maximum becomes "unknown" rather than wrapping to a negative
// number.
std::optional<int64_t> signed_or_none(const std::optional<uint64_t>& v) {
    if (!v || *v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(*v);
}

// Builds the same text as the walk does for an entry (root joined with the names, lossy UTF-8).
// The brief listing matches members to disk entries by this string, so the two forms have to
// change together.
std::string member_path(const WorkspaceDescriptor& d, const st::MemberRecord& m) {
    return lossy_utf8((fs::path(d.root_path) / m.relative_path).native());
}

// Status is the fixed text "active", so a caller must have checked the lifecycle before converting
// a member. The creation time is clamped to the signed maximum when it does not fit, whereas an
// oversized file size or modification time is left empty.
types::WorkspaceFile workspace_file(const WorkspaceDescriptor& d, const st::MemberRecord& m) {
    types::WorkspaceFile f;
    f.id = m.member_id.str();
    f.path = member_path(d, m);
    f.filename = m.basename;
    f.file_size = signed_or_none(m.observed_size);
    f.modified_at = signed_or_none(m.observed_mtime_unix_ms);
    f.created_at = m.created_at_unix_ms > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                       ? std::numeric_limits<int64_t>::max()
                       : static_cast<int64_t>(m.created_at_unix_ms);
    f.status = "active";
    f.is_dir = m.member_kind == st::MemberKind::Directory;
    f.is_child_workspace = false;
    f.content_hash = m.content_fingerprint;
    return f;
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

namespace indexing {

// If either path cannot be canonicalised the answer is no. The size test has to come before
// std::equal, which reads as many candidate parts as the root has. With root /a/b the parts are
// "/", "a", "b"; candidate /a/bc has the same count but differs in the third, so it is outside.
bool path_is_same_or_inside(const fs::path& root, const fs::path& candidate) {
    const auto r = canonical_form(root), c = canonical_form(candidate);
    if (!r || !c) return false;
    const auto rc = components(*r), cc = components(*c);
    if (rc.size() > cc.size()) return false;
    return std::equal(rc.begin(), rc.end(), cc.begin());
}

std::vector<WorkspaceWalkEntry> walk_workspace_files(const WorkspaceDescriptor& d, const fs::path& start,
                                                     bool skip_hidden) {
    if (!is_dir_path(d.root_path)) throw Error("Workspace root is not a directory");
    if (!is_dir_path(start)) throw Error("Start path is not a directory");
    if (!path_is_same_or_inside(d.root_path, start))
        throw Error("Start directory is not inside the Workspace Folder root");
    // The bundle directory is set aside for portable storage alone, by a comparison that resolves
    // links, so a link leading to the bundle is skipped as well.
    std::optional<fs::path> excluded;
    if (d.storage_mode == WorkspaceStorageMode::Portable) excluded = fs::path(d.storage_root);

    std::unique_ptr<DIR, DirCloser> dir(::opendir(start.c_str()));
    if (!dir) throw Error::format("Failed to read directory {}: {}", quoted(start), std::strerror(errno));
    const int dfd = ::dirfd(dir.get());
    std::vector<WorkspaceWalkEntry> out;
    for (;;) {
        // readdir returns null both at the end and on failure, and errno is the only difference.
        // It must be zeroed before each call, as the calls made for the previous entry may have
        // left a value behind.
        errno = 0;
        const dirent* e = ::readdir(dir.get());
        if (!e) {
            // A listing that breaks off part-way is not passed on as the whole folder.
            if (errno != 0) throw Error::format("Failed to read directory {}: {}", quoted(start), std::strerror(errno));
            break;
        }
        const std::string raw = e->d_name;
        if (raw == "." || raw == "..") continue;
        const fs::path path = start / raw;
        if (excluded && db::paths_equal_fs(path, *excluded)) continue;
        WorkspaceWalkEntry entry;
        entry.name = lossy_utf8(raw);
        // Hidden names are skipped ahead of the stat, so one whose metadata cannot be read does
        // not fail a walk that leaves it out anyway.
        if (skip_hidden && !raw.empty() && raw.front() == '.') continue;
        struct stat sb {};
        // Looks at the entry itself, not at a link's destination, so a broken link is still listed
        // instead of failing the walk. Whether a link counts as a directory is then asked of
        // effective_is_dir, which does follow it.
        if (::fstatat(dfd, raw.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0)
            throw Error::format("Failed to stat {}: {}", quoted(path), std::strerror(errno));
        entry.is_dir = S_ISLNK(sb.st_mode) ? effective_is_dir(path) : S_ISDIR(sb.st_mode);
        entry.identity = folder_domain::platform_identity(path);
        entry.path = lossy_utf8(path.native());
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace indexing

namespace catalog {

// A file given as a bare name has no parent and belongs to no directory. When the two spellings
// differ, paths_equal_fs resolves both on disk, so a directory reached through a link still
// matches, provided both exist.
bool is_direct_db_child_of_dir(const std::string& dir, const std::string& file) {
    std::string stripped = dir;
    while (!stripped.empty() && (stripped.back() == '/' || stripped.back() == '\\')) stripped.pop_back();
    const fs::path f(file);
    if (!f.has_parent_path()) return false;
    return db::paths_equal_fs(f.parent_path(), stripped);
}

std::vector<types::WorkspaceFile> get_workspace_files_with_conn(SQLite::Database& db, const WorkspaceDescriptor& d) {
    std::vector<types::WorkspaceFile> out;
    for (const auto& m : members_of(db))
        if (m.lifecycle == st::MemberLifecycle::Active) out.push_back(workspace_file(d, m));
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.filename < b.filename; });
    return out;
}

// Must agree with the sorted listings below, or a row put back by this order would land in another
// place than a fresh listing gives it. For x/a.md and y/a.md the file names tie, the relative
// paths decide, and x/a.md comes first.
bool listed_before(const types::WorkspaceFile& a, const std::string& a_relative_path, const types::WorkspaceFile& b,
                   const std::string& b_relative_path) {
    // The members come by relative path, then id, and a stable sort by file name keeps that order
    // among equal names.
    if (const int c = a.filename.compare(b.filename); c != 0) return c < 0;
    if (const int c = a_relative_path.compare(b_relative_path); c != 0) return c < 0;
    return a.id < b.id;
}

bool listed_before(const OrderedWorkspaceFile& a, const OrderedWorkspaceFile& b) {
    return listed_before(a.file, a.relative_path, b.file, b.relative_path);
}

// Sorts by file name alone; the order among equal names is the one members_of delivered, kept by
// the stable sort. Replacing it with an unstable sort would break the agreement with
// listed_before.
std::vector<OrderedWorkspaceFile> get_ordered_workspace_files_with_conn(SQLite::Database& db,
                                                                        const WorkspaceDescriptor& d) {
    std::vector<OrderedWorkspaceFile> out;
    for (auto& m : members_of(db))
        if (m.lifecycle == st::MemberLifecycle::Active) {
            // Converted before the next line moves the relative path out of the record, since the
            // conversion reads that path.
            types::WorkspaceFile f = workspace_file(d, m);
            out.push_back({std::move(f), std::move(m.relative_path)});
        }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.file.filename < b.file.filename; });
    return out;
}

std::optional<OrderedWorkspaceFile> get_ordered_workspace_file_with_conn(SQLite::Database& db,
                                                                         const WorkspaceDescriptor& d,
                                                                         const std::string& member_id) {
    std::optional<st::MemberRecord> m;
    try {
        // The id is parsed inside the try, so a structured error raised for a malformed id is
        // mapped in the same way as one from the lookup.
        m = folder_store::get_structured_member_on(db, st::Uuid::parse("member ID", member_id));
    } catch (const st::StructuredFolderStoreError& e) {
        throw folder_store::map_structured_error(e);
    }
    if (!m || m->lifecycle != st::MemberLifecycle::Active) return std::nullopt;
    types::WorkspaceFile f = workspace_file(d, *m);
    return OrderedWorkspaceFile{std::move(f), std::move(m->relative_path)};
}

// When the note cannot be examined for a reason other than its absence, the answer is yes, just as
// the full listing keeps a name whose stat failed. A link counts as a note whatever it leads to,
// because lstat reports the link itself.
bool member_has_note(const WorkspaceDescriptor& d, const std::string& member_id) {
    const fs::path note = fs::path(d.storage_root) / "notes" / (member_id + ".md");
    struct stat sb {};
    // As in the listing of the notes directory: any entry of that name counts, but an empty file.
    if (::lstat(note.c_str(), &sb) != 0) return errno != ENOENT && errno != ENOTDIR;
    return !(S_ISREG(sb.st_mode) && sb.st_size == 0);
}

// A directory outside the root is an error, not an empty result. Inside it, the whole active
// listing is built and filtered, so the file name order carries over and the cost grows with the
// workspace, not with the directory.
std::vector<types::WorkspaceFile> get_workspace_files_for_dir_with_conn(SQLite::Database& db,
                                                                        const WorkspaceDescriptor& d,
                                                                        const fs::path& dir) {
    if (!indexing::path_is_same_or_inside(d.root_path, dir))
        throw Error("Directory is not inside the Workspace Folder root");
    std::vector<types::WorkspaceFile> out;
    for (auto& f : get_workspace_files_with_conn(db, d))
        if (is_direct_db_child_of_dir(dir.native(), f.path)) out.push_back(std::move(f));
    return out;
}

std::vector<FileBrief> get_workspace_files_brief_with_conn(SQLite::Database& db, const WorkspaceDescriptor& d) {
    struct stat sb {};
    if (::stat(d.root_path.c_str(), &sb) != 0) throw Error("Workspace directory does not exist");
    if (!S_ISDIR(sb.st_mode)) throw Error("Path is not a directory");
    // The whole tree in pre-order: real directories are entered, a link to one is listed but not
    // followed (no cycles, nothing outside the root). A folder below the root that cannot be listed
    // (no permission, a path past the system's limit) is listed itself and not entered.
    std::vector<WorkspaceWalkEntry> entries;
    // Held in a std::function because the lambda calls itself. Each call keeps its own listing, so
    // the recursion cannot disturb the loop of its parent, while the shared entries vector
    // receives a folder before its contents.
    std::function<void(const fs::path&)> walk_tree = [&](const fs::path& dir) {
        std::vector<WorkspaceWalkEntry> listed;
        try {
            listed = indexing::walk_workspace_files(d, dir, true);
        } catch (const Error&) {
            // A failure at the root is passed on, since an empty list would look like an empty
            // workspace. Further down, the folder is already in the entries and merely stays
            // without children.
            if (dir == fs::path(d.root_path)) throw;
            return;
        }
        for (auto& e : listed) {
            struct stat own {};
            // is_dir is also true for a link to a directory; the extra lstat tells the two apart
            // and lets real directories alone be entered.
            const bool enter = e.is_dir && ::lstat(e.path.c_str(), &own) == 0 && S_ISDIR(own.st_mode);
            // Copied before the entry is moved into the result, which leaves its path unusable for
            // the recursion.
            const fs::path child = e.path;
            entries.push_back(std::move(e));
            if (enter) walk_tree(child);
        }
    };
    walk_tree(d.root_path);
    // Active members by full path. emplace keeps the first id should two members share a path.
    std::unordered_map<std::string, std::string> ids;
    for (const auto& m : members_of(db))
        if (m.lifecycle == st::MemberLifecycle::Active) ids.emplace(member_path(d, m), m.member_id.str());
    std::vector<std::pair<std::string, FileBrief>> keyed;
    keyed.reserve(entries.size());
    for (const auto& e : entries) {
        FileBrief b;
        const auto it = ids.find(e.path);
        // An entry without a member gets a new id on each call, so such an id cannot be stored or
        // used to look the file up later.
        b.id = it != ids.end() ? it->second : st::Uuid::random().str();
        b.path = e.path;
        b.filename = e.name;
        b.is_dir = e.is_dir;
        // std::move is only a cast, and the brief is moved inside emplace_back, after the
        // lower-cased key has been computed from its file name.
        keyed.emplace_back(utils::to_lower(b.filename), std::move(b));
    }
    // Sorted on the key computed once per entry. B.md and b.md share the key "b.md" and stay in
    // walk order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<FileBrief> out;
    out.reserve(keyed.size());
    for (auto& [_, b] : keyed) out.push_back(std::move(b));
    return out;
}

std::vector<std::string> get_noted_file_ids_descriptor(const WorkspaceDescriptor& d) {
    const fs::path notes = fs::path(d.storage_root) / "notes";
    if (!is_dir_path(notes)) return {};
    std::unique_ptr<DIR, DirCloser> dir(::opendir(notes.c_str()));
    if (!dir) throw Error::format("Failed to read notes directory: {}", std::strerror(errno));
    std::vector<std::string> out;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string name = lossy_utf8(e->d_name);
        // The length test drops a file named just ".md", which has no stem; "a.md", with four
        // bytes, is the shortest name that passes.
        if (name.size() < 4 || !name.ends_with(".md")) continue;
        // An empty note (what clearing a note leaves) is no note.
        struct stat sb {};
        if (::fstatat(::dirfd(dir.get()), e->d_name, &sb, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(sb.st_mode) &&
            sb.st_size == 0)
            continue;
        out.push_back(name.substr(0, name.size() - 3));
    }
    std::sort(out.begin(), out.end());
    // Two different names can become the same text in the lossy conversion, hence the removal of
    // duplicates. unique drops neighbours only, so the sort has to come first.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void apply_catalog_move_with_conn(SQLite::Database& db, const WorkspaceDescriptor& d, const fs::path& old_path,
                                  const fs::path& new_path) {
    apply_catalog_moves_with_conn(db, d, {{old_path, new_path}});
}

// Works in two phases: first each move is resolved to the members it affects, then the intents are
// built and committed. The files are expected at their new places already, because size, time,
// kind and identity are read from there. Members are found by their recorded path, so the old path
// need not exist any more.
void apply_catalog_moves_with_conn(SQLite::Database& db, const WorkspaceDescriptor& d,
                                   const std::vector<std::pair<fs::path, fs::path>>& moves) {
    // A folder the profile has not taken over keeps no catalog of ours to follow the move.
    if (!d.writable) return;
    // One listing for the whole batch, in relative path order (the store's byte order).
    const std::vector<st::MemberRecord> members = members_of(db);
    // Keys are views into the strings of members and the values point at its elements, so that
    // vector must stay unchanged until the intents are built.
    std::unordered_map<std::string_view, const st::MemberRecord*> active_at;
    for (const auto& m : members)
        if (m.lifecycle == st::MemberLifecycle::Active) active_at.emplace(m.relative_path, &m);
    const auto by_path = [](const st::MemberRecord& m, const std::string& rel) { return m.relative_path < rel; };

    struct Follow {
        const st::MemberRecord* member;
        std::string rel;  // its new relative path, or empty when it leaves the workspace
    };
    std::vector<Follow> follows;
    std::unordered_set<std::string_view> moving;  // member ids that follow a move of this batch
    std::vector<st::StructuredDomainIntent> arrivals;
    for (const auto& [old_path, new_path] : moves) {
        auto old_rel = db::catalog_relative_path(d.root_path, old_path);
        auto new_rel = db::catalog_relative_path(d.root_path, new_path);
        // A name holding a backslash has no member (the reconciler leaves it out as well): one moved
        // there counts as moved out, one moved from there as moved in.
        const auto backslash = [](const std::optional<std::string>& rel) {
            return rel && rel->find('\\') != std::string::npos;
        };
        if (backslash(old_rel)) old_rel.reset();
        if (backslash(new_rel)) new_rel.reset();
        // Tested after the resets above, so a move between two places that cannot hold a member,
        // or between two places outside the root, has no effect here.
        if (!old_rel && !new_rel) continue;
        if (!old_rel) {
            // Moved in from outside: one member, made (or revived) for its path.
            struct stat sb {};
            // Nothing is at the new path any more, so there is nothing to record.
            if (::stat(new_path.c_str(), &sb) != 0) continue;
            arrivals.emplace_back(
                folder_domain::member_upsert_for(d, new_path, lossy_utf8(new_path.filename().native())));
            continue;
        }
        // The members at old_rel and below it: one range of the sorted listing each.
        const std::string prefix = *old_rel + "/";
        const std::string& exact = *old_rel;
        // The item and its contents are looked up as two ranges because they need not be
        // neighbours. By bytes, "docs" < "docs-old/x" < "docs/x", as "-" sorts before "/". One
        // scan for names starting with "docs" would take docs-old along.
        for (const std::string* start : {&exact, &prefix}) {
            auto it = std::lower_bound(members.begin(), members.end(), *start, by_path);
            while (it != members.end() &&
                   (start == &prefix ? it->relative_path.starts_with(prefix) : it->relative_path == *old_rel)) {
                // Of several members on one path the one an upsert of it would refresh follows: the
                // active one, else the one that held it last.
                auto end = it;
                const st::MemberRecord* chosen = nullptr;
                while (end != members.end() && end->relative_path == it->relative_path) {
                    const bool active = end->lifecycle == st::MemberLifecycle::Active;
                    if (!chosen || (active && chosen->lifecycle != st::MemberLifecycle::Active) ||
                        (!active && chosen->lifecycle != st::MemberLifecycle::Active &&
                         end->updated_at_unix_ms > chosen->updated_at_unix_ms))
                        chosen = &*end;
                    ++end;
                }
                if (moving.insert(chosen->member_id.str()).second) {
                    std::string rel;
                    if (new_rel) {
                        // Moving docs to notes/old, the member docs/a/b.md leaves the suffix
                        // "/a/b.md", which loses its slash and gives notes/old/a/b.md. For the
                        // member docs itself the suffix is empty and the new path is used as it
                        // stands. Without a new path rel stays empty, which later marks the member
                        // as missing.
                        std::string suffix = chosen->relative_path.substr(old_rel->size());
                        while (!suffix.empty() && suffix.front() == '/') suffix.erase(0, 1);
                        rel = suffix.empty() ? *new_rel : fmt::format("{}/{}", *new_rel, suffix);
                    }
                    follows.push_back({chosen, std::move(rel)});
                }
                // Continues after the whole group of members sharing this path, so one path yields
                // at most one follower per move.
                it = end;
            }
        }
    }
    if (follows.empty() && arrivals.empty()) return;

    // The order of the intents matters: members displaced by a move are marked missing first, then
    // the followers are updated, then the arrivals are added. A displaced member has thus given up
    // its path before another is written there.
    std::vector<st::StructuredDomainIntent> intents;
    intents.reserve(follows.size() + arrivals.size());
    // A member whose file the move replaced (an item moved over it) is missing: its data stays with it.
    for (const auto& f : follows) {
        if (f.rel.empty()) continue;
        const auto at = active_at.find(f.rel);
        if (at != active_at.end() && !moving.contains(at->second->member_id.str()))
            intents.emplace_back(st::SetMemberLifecycle{at->second->member_id, st::MemberLifecycle::Missing});
    }
    for (const auto& f : follows) {
        const st::MemberRecord& m = *f.member;
        if (f.rel.empty()) {
            // Moved out of the workspace.
            intents.emplace_back(st::SetMemberLifecycle{m.member_id, st::MemberLifecycle::Missing});
            continue;
        }
        const fs::path abs = fs::path(d.root_path) / f.rel;
        st::UpsertMember up;
        up.member_id = m.member_id;
        up.relative_path = f.rel;
        struct stat sb {};
        // If the file cannot be read at its new path, size and time stay unset and the member
        // still gets its new path.
        if (::stat(abs.c_str(), &sb) == 0) {
            up.observed_size = static_cast<uint64_t>(sb.st_size);
            // The field is unsigned, so a time before 1970 is left out. Otherwise seconds and
            // nanoseconds combine to milliseconds: 1700000000 s and 250000000 ns give
            // 1700000000250.
            if (sb.st_mtim.tv_sec >= 0)
                up.observed_mtime_unix_ms = static_cast<uint64_t>(sb.st_mtim.tv_sec) * 1000 +
                                            static_cast<uint64_t>(sb.st_mtim.tv_nsec) / 1000000;
        }
        const std::string base = abs.has_filename() ? lossy_utf8(abs.filename().native()) : std::string();
        up.basename = base.empty() ? m.basename : base;
        up.member_kind = indexing::effective_is_dir(abs) ? st::MemberKind::Directory : st::MemberKind::File;
        up.platform_identity = folder_domain::platform_identity(abs);
        // Taken over from the old record, as a move does not alter the content; the file is not
        // read again.
        up.content_fingerprint = m.content_fingerprint;
        intents.emplace_back(std::move(up));
    }
    for (auto& a : arrivals) intents.push_back(std::move(a));
    // In batches (one transaction each, every intent raising the revision as its own commit would).
    constexpr size_t kBatch = 512;
    // 1100 intents go out as 512, 512 and 76. If a batch throws, the ones before it stay committed
    // and the rest are not attempted.
    for (size_t i = 0; i < intents.size(); i += kBatch) {
        std::vector<st::StructuredDomainIntent> part(
            std::make_move_iterator(intents.begin() + static_cast<std::ptrdiff_t>(i)),
            std::make_move_iterator(intents.begin() +
                                    static_cast<std::ptrdiff_t>(std::min(intents.size(), i + kBatch))));
        folder_domain::commit_batch_on(db, d, std::move(part));
    }
}

}  // namespace catalog
}  // namespace korvel::services::workspace
