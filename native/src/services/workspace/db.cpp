/*
 * Opens a workspace's metadata.db after checking that the bundle around it is the expected one,
 * and turns file paths into the relative form the member catalog uses. Opening is a chain of
 * checks, each of which ends it with an error: bundle validation, folder identity, file type,
 * application id and, for writable workspaces, the journal mode. The path functions compare text
 * first and go to the disk when that does not settle the matter. No state is kept between calls.
 */
#include "services/workspace/db.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <SQLiteCpp/Statement.h>

#include "folder_store/bundle_queries.hpp"
#include "folder_store/structured/bundle_schema.hpp"
#include "folder_store/structured/bundle_write.hpp"
#include "folder_store/structured/store.hpp"
#include "services/workspace/file_rows.hpp"

namespace korvel::services::workspace {

namespace fs = std::filesystem;
namespace st = folder_store::structured;

namespace db {

namespace {

std::string mode_of(SQLite::Database& db) {
    SQLite::Statement q(db, "PRAGMA journal_mode");
    if (!q.executeStep()) throw std::runtime_error("no journal mode reported");
    return q.getColumn(0).getString();
}

// SQLite keeps this id as a signed 32-bit number in the database header, so narrowing the 64-bit
// column value loses nothing.
int32_t application_id(SQLite::Database& db) {
    try {
        SQLite::Statement q(db, "PRAGMA application_id");
        if (!q.executeStep()) throw std::runtime_error("no row returned");
        return static_cast<int32_t>(q.getColumn(0).getInt64());
    } catch (const std::exception& e) {
        throw Error::format("Failed to read Structured Folder application ID: {}", e.what());
    }
}

void require_bundle_application_id(SQLite::Database& db) {
    if (const int32_t id = application_id(db); id != st::kBundleApplicationId)
        throw Error::format("metadata.db application ID {} is not a Korvel Workspace Folder's", id);
}

}  // namespace

// A writable workspace and one that is not take different routes both for validation and for
// opening the file, so a change to one branch usually needs its counterpart in the other. The
// connection is returned by value and belongs to the caller.
SQLite::Database open_workspace_connection(const WorkspaceDescriptor& d) {
    const fs::path root(d.storage_root);
    std::string folder_id;
    try {
        if (d.writable) {
            folder_id = folder_store::validate_structured_bundle_path(root).str();
        } else {
            // Not taken over by the profile: verified read-only, so that no byte of it changes.
            try {
                folder_id = st::StructuredFolderStore::open_read_only(root).verified_at_open().folder_id.str();
            } catch (const st::StructuredFolderStoreError& e) {
                throw folder_store::map_structured_error(e);
            }
        }
    } catch (const Error& e) {
        // Held by another write (another process's conversion, the capture host): busy, not damaged.
        if (st::names_held_bundle(e.what())) throw Error(std::string(st::kBundleInUseText));
        throw Error::format("Incompatible Structured Folder bundle; use in-app recovery: {}", e.what());
    }
    // A valid bundle is not enough: it must carry the id the descriptor was registered with.
    // Otherwise another workspace's bundle placed at the same path would be opened under this
    // one's name.
    if (folder_id != d.workspace_id) throw Error("Incompatible Structured Folder identity; use in-app recovery");

    const fs::path db_path = root / st::kBundleDatabaseName;
    struct stat sb {};
    // lstat does not follow links, so a link named like the database fails the regular file test
    // even when it leads to a real database.
    if (::lstat(db_path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode))
        throw Error("Not a Korvel Workspace Folder (metadata.db not found)");

    // Opened without creating it and without following a link (one put in place since the test above
    // is refused too); hardened and configured before the first statement.
    std::optional<SQLite::Database> conn;
    try {
        conn.emplace(d.writable ? st::open_bundle_connection(db_path, "Failed to open database")
                                : st::open_bundle_connection_read_only(db_path, "Failed to open database"));
    } catch (const st::StructuredFolderStoreError& e) {
        throw Error(e.what());
    }
    // Nothing reads the file before its application id says it is a bundle database.
    try {
        require_bundle_application_id(*conn);
    } catch (const Error& e) {
        throw Error::format("Incompatible Structured Folder bundle; use in-app recovery: {}", e.what());
    }
    // Returns before the journal mode is touched, since changing that would write to the file. The
    // explicit move is needed because the connection sits inside an optional and cannot be copied.
    if (!d.writable) return std::move(*conn);

    // WAL is stored in the database file and outlasts the connection, so a workspace whose storage
    // mode changed may still have the other mode and is switched at its next writable opening.
    const char* wanted = d.storage_mode == WorkspaceStorageMode::Local ? "WAL" : "DELETE";
    try {
        // Compared without regard to case, because SQLite reports the mode in lower case ("wal").
        // When it already matches, no change is requested.
        if (sqlite3_stricmp(mode_of(*conn).c_str(), wanted) != 0) {
            // One of two fixed names, never outside input.
            SQLite::Statement q(*conn, std::string("PRAGMA journal_mode = ") + wanted);
            std::string now;
            if (q.executeStep()) now = q.getColumn(0).getString();
            if (sqlite3_stricmp(now.c_str(), wanted) != 0) throw std::runtime_error("the database is in use");
        }
    } catch (const std::exception& e) {
        throw Error::format("Failed to configure SQLite journal mode {}: {}", wanted, e.what());
    }
    return std::move(*conn);
}

void migrate_database(const WorkspaceDescriptor& /*descriptor*/, SQLite::Database& db) {
    // Connections come from the opening above; anything else is refused rather than migrated.
    require_bundle_application_id(db);
}

// A missing row and an empty text both mean "no id". A value of another type, NULL included, is an
// error, so damaged metadata is not mistaken for absent metadata.
std::optional<std::string> read_workspace_id_meta(SQLite::Database& db) {
    try {
        SQLite::Statement q(db, "SELECT value FROM collection_meta WHERE key = 'workspace_id'");
        if (!q.executeStep()) return std::nullopt;
        const auto col = q.getColumn(0);
        if (col.getType() != SQLITE_TEXT) throw std::runtime_error("workspace_id is not text");
        std::string v = col.getString();
        if (v.empty()) return std::nullopt;
        return v;
    } catch (const std::exception& e) {
        throw Error::format("Failed to read workspace_id: {}", e.what());
    }
}

// Equal bytes count as equal even when nothing exists there. Differing spellings are resolved on
// disk, and if either path cannot be resolved the answer is no.
bool paths_equal_fs(const fs::path& a, const fs::path& b) {
    if (a.native() == b.native()) return true;
    std::error_code e1, e2;
    const fs::path ca = fs::canonical(a, e1);
    const fs::path cb = fs::canonical(b, e2);
    if (e1 || e2) return false;
    return ca == cb;
}

namespace {

// Compares whole components, so /ws is no prefix of /ws2/x. The result for the root itself is an
// empty path, distinct from nullopt for a path outside.
std::optional<fs::path> strip_prefix(const fs::path& root, const fs::path& path) {
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty()) {  // a trailing separator
            // The empty last component of a root like "/ws/" matches nothing in the path; stepping
            // back cancels the loop's advance, so the path's position is kept.
            --p;
            continue;
        }
        if (p == path.end() || *r != *p) return std::nullopt;
    }
    fs::path rest;
    for (; p != path.end(); ++p)
        if (!p->empty()) rest /= *p;
    return rest;
}

}  // namespace

// The text comparison alone settles the usual case, even for paths that do not exist. Otherwise
// both sides are canonicalised: /ws/docs/../a.md leaves "docs/../a.md", which climbs, and resolves
// on disk to a.md.
std::optional<std::string> catalog_relative_path(const fs::path& root, const fs::path& path) {
    std::optional<fs::path> rest = strip_prefix(root, path);
    // A remainder with ".." could leave the root: such paths are resolved on disk instead.
    const auto climbs = [](const fs::path& p) {
        for (const auto& c : p)
            if (c == "..") return true;
        return false;
    };
    if (!rest || climbs(*rest)) {
        std::error_code ec;
        const fs::path croot = fs::canonical(root, ec);
        if (ec) return std::nullopt;
        fs::path cpath = fs::canonical(path, ec);
        if (ec) {
            // The item itself may be gone, as the old path of a finished move is. Its parent is
            // then resolved and the name appended, which requires the parent to exist.
            if (!path.has_parent_path() || !path.has_filename()) return std::nullopt;
            const fs::path parent = fs::canonical(path.parent_path(), ec);
            if (ec) return std::nullopt;
            if (path.filename() == ".." || path.filename() == ".") return std::nullopt;
            cpath = parent / path.filename();
        }
        rest = strip_prefix(croot, cpath);
        if (!rest) return std::nullopt;
    }
    // The root is not a member of itself, so it has no relative path.
    if (rest->empty()) return std::nullopt;
    // A backslash stays what it is, a byte of a name (such a path can hold no member).
    std::string text = services::workspace::types::lossy_utf8(rest->native());
    if (text == ".." || text.starts_with("../") || text.starts_with("/")) return std::nullopt;
    return text;
}

// Refuses a backslash name with an error, where apply_catalog_moves_with_conn treats such a path
// as lying outside the workspace.
std::optional<std::string> member_relative_path(const fs::path& root, const fs::path& path) {
    auto rel = catalog_relative_path(root, path);
    if (rel && rel->find('\\') != std::string::npos) throw Error(kBackslashMember);
    return rel;
}

}  // namespace db

namespace indexing {

// A link takes the kind of what it leads to. For a broken one stat fails and lstat sees the link
// itself, so the answer is no, as it is for a path that does not exist.
bool effective_is_dir(const fs::path& path) {
    struct stat sb {};
    if (::stat(path.c_str(), &sb) == 0) return S_ISDIR(sb.st_mode);
    if (::lstat(path.c_str(), &sb) == 0) return S_ISDIR(sb.st_mode);
    return false;
}

}  // namespace indexing
}  // namespace korvel::services::workspace
