#pragma once
// The file-system side of a workspace's member catalog: the one-level walk of a folder, the
// containment tests, the listings of a workspace's files (members, members of one directory, and the
// brief listing of what the folder holds), the member ids that have a note, and the catalog move that
// keeps a member's id when its file moves or is renamed inside the workspace.
//
// Every function runs on a connection its caller holds under its locks, or on the descriptor alone;
// none keeps state. Failures throw korvel::Error with the text the services answer with.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "services/workspace/file_rows.hpp"
#include "services/workspace/descriptors.hpp"

namespace korvel::services::workspace {

struct WorkspaceWalkEntry {
    std::string path;                     // the walked directory joined with the name (lossy UTF-8)
    std::string name;                     // lossy UTF-8
    std::optional<std::string> identity;  // "unix:{device}:{inode}" of the entry itself
    bool is_dir = false;
    bool operator==(const WorkspaceWalkEntry&) const = default;
};

struct FileBrief {
    std::string id;
    std::string path;
    std::string filename;
    bool is_dir = false;
    bool operator==(const FileBrief&) const = default;
};
// {"id","path","filename","isDir"}
nlohmann::ordered_json to_json(const FileBrief& b);

namespace indexing {

// The direct children of `start` in listing order. A portable workspace's bundle directory is never
// listed; with `skip_hidden`, names beginning with "." are not either. One entry whose own metadata
// cannot be read fails the whole walk. "Workspace root is not a directory", "Start path is not a
// directory", "Start directory is not inside the Workspace Folder root", "Failed to read directory
// {}: {}", "Failed to stat {}: {}".
std::vector<WorkspaceWalkEntry> walk_workspace_files(const WorkspaceDescriptor& descriptor,
                                                     const std::filesystem::path& start, bool skip_hidden);

// The candidate is the root or lies inside it, compared component by component after both are
// canonicalised (links and ".." resolved; for a path that does not exist yet, its nearest existing
// ancestor): /a/b holds /a/b/c but not /a/bc, and a link inside the root that leads out of it does
// not count as inside.
bool path_is_same_or_inside(const std::filesystem::path& root, const std::filesystem::path& candidate);

}  // namespace indexing

namespace catalog {

// The file's parent directory is `dir` (trailing separators of `dir` ignored; paths_equal_fs).
bool is_direct_db_child_of_dir(const std::string& dir, const std::string& file);

// The active members, by file name (bytes, stable).
std::vector<services::workspace::types::WorkspaceFile> get_workspace_files_with_conn(
    SQLite::Database& db, const WorkspaceDescriptor& descriptor);

// One row of that listing with the member's relative path: the rows are ordered by file name, then
// relative path, then id (bytes), so one changed member can be put back in its place.
struct OrderedWorkspaceFile {
    services::workspace::types::WorkspaceFile file;
    std::string relative_path;
};
bool listed_before(const OrderedWorkspaceFile& a, const OrderedWorkspaceFile& b);
// The same order for a row kept as its two parts.
bool listed_before(const services::workspace::types::WorkspaceFile& a, const std::string& a_relative_path,
                   const services::workspace::types::WorkspaceFile& b, const std::string& b_relative_path);
// The listing of get_workspace_files_with_conn, in the same order.
std::vector<OrderedWorkspaceFile> get_ordered_workspace_files_with_conn(SQLite::Database& db,
                                                                        const WorkspaceDescriptor& descriptor);
// The listing's row of one member; nothing when no active member has that id.
std::optional<OrderedWorkspaceFile> get_ordered_workspace_file_with_conn(SQLite::Database& db,
                                                                         const WorkspaceDescriptor& descriptor,
                                                                         const std::string& member_id);
// The noted-ids rule of get_noted_file_ids_descriptor for one member's note file.
bool member_has_note(const WorkspaceDescriptor& descriptor, const std::string& member_id);
// The active members directly inside `dir`. "Directory is not inside the Workspace Folder root".
std::vector<services::workspace::types::WorkspaceFile> get_workspace_files_for_dir_with_conn(
    SQLite::Database& db, const WorkspaceDescriptor& descriptor, const std::filesystem::path& dir);
// What the root holds at every depth (hidden names left out, links to folders listed but not
// entered), with the member id of each member and a fresh random id for each other entry; by
// lower-cased file name. Writes nothing. "Workspace directory does not
// exist", "Path is not a directory".
std::vector<FileBrief> get_workspace_files_brief_with_conn(SQLite::Database& db, const WorkspaceDescriptor& descriptor);

// The stems of the "*.md" files of the bundle's notes directory, sorted, without duplicates; empty
// when there is no notes directory. An empty note file (a cleared note) is left out. "Failed to read
// notes directory: {}".
std::vector<std::string> get_noted_file_ids_descriptor(const WorkspaceDescriptor& descriptor);

// Keeps member ids across a move or rename: members at or below old_path follow to new_path (each
// updated in place, one commit per member); moved out of the workspace they become missing; a file moved in
// becomes one new member.
void apply_catalog_move_with_conn(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                  const std::filesystem::path& old_path, const std::filesystem::path& new_path);
// The same for every (old, new) pair of a batch, on one listing of the members, committed in
// batches of 512 intents. A member whose file an item replaced (moved over it) becomes missing.
void apply_catalog_moves_with_conn(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                   const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& moves);

}  // namespace catalog
}  // namespace korvel::services::workspace
