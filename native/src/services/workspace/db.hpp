#pragma once
// Opening a workspace's metadata.db, and the path helpers the workspace services share.
//
// Every connection to a workspace database comes from `open_workspace_connection` followed by
// `migrate_database`. Bundles travel inside folders from anywhere, so the opening never creates a
// database, never follows a link to one, reads the application id before anything else on the new
// connection, and runs it hardened like every bundle connection of the folder store (trusted_schema
// off, defensive mode, no extension loading). A local bundle runs in write-ahead-log mode while open
// (readers do not wait for the writer); a portable one keeps the rollback journal, so that the folder
// can be copied, synced or carried away as ordinary files at any time. Before a local bundle directory
// is copied, its log is settled into the database (folder_store::structured::settle_journal_for_copy).
#include <filesystem>
#include <optional>
#include <string>

#include <SQLiteCpp/Database.h>

#include "services/workspace/descriptors.hpp"

namespace korvel::services::workspace {

namespace db {

// The connection of a workspace: read-write for a writable descriptor (journal mode by storage mode),
// read-only for one that is not (a bundle the profile has not taken over).
// "Incompatible Structured Folder bundle; use in-app recovery: {}", "Incompatible Structured Folder
// identity; use in-app recovery", "Not a Korvel Workspace Folder (metadata.db not found)", "Failed to
// open database: {}".
SQLite::Database open_workspace_connection(const WorkspaceDescriptor& descriptor);

// The check every new connection passes before its first use: its application id must be the
// bundle's. "Failed to read Structured Folder application ID: {}"; "metadata.db application ID {} is
// not a Korvel Workspace Folder's".
void migrate_database(const WorkspaceDescriptor& descriptor, SQLite::Database& db);

// The "workspace_id" of an older database's collection_meta table; nothing for no row or an empty
// value. "Failed to read workspace_id: {}".
std::optional<std::string> read_workspace_id_meta(SQLite::Database& db);

// Identical bytes, or both canonicalise (existing objects) to the same path.
bool paths_equal_fs(const std::filesystem::path& a, const std::filesystem::path& b);

// The member catalog's key of `path` under `root` ("/" separators, lossy UTF-8); nothing for the
// root itself and for a path outside it. A backslash in it is kept (no member can have such a path).
std::optional<std::string> catalog_relative_path(const std::filesystem::path& root, const std::filesystem::path& path);

inline constexpr const char* kBackslashMember = "File names containing a backslash cannot be Workspace Folder members";
// catalog_relative_path for a file a cell, note or relation names: a relative path holding a
// backslash is refused with kBackslashMember.
std::optional<std::string> member_relative_path(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace db

namespace indexing {

// A directory, or a symbolic link whose target is one; false when nothing can be read.
bool effective_is_dir(const std::filesystem::path& path);

}  // namespace indexing
}  // namespace korvel::services::workspace
