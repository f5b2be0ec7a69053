#pragma once
// The relation edges of a Workspace Folder: the targets of one cell, every relation cell of the
// workspace, the backlinks that point at a file, the replacement of one cell's targets, the record that
// describes a file of this workspace as the target of a reciprocal edge, and the two-way sync that
// makes a counterpart workspace's cells gain or lose their edge back to a source file.
//
// Every function runs on the one workspace connection its caller (the access runtime's read or write
// wrapper) hands in, with that workspace's descriptor; none opens a database, takes a lock or starts a
// thread. Failures throw korvel::Error with the text answered.
//
// A display snapshot read from a bundle is a hint: `fileId` and `targetWorkspaceId` always come from
// the edge's columns, and the `filePath` answered is rebuilt from this workspace's catalog when the
// target lives here, or kept only when it lies lexically inside the registered root of the target's
// workspace (emptied otherwise, and for a workspace that is not registered).
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "folder_store/structured/domain.hpp"
#include "services/workspace/file_rows.hpp"
#include "services/workspace/types.hpp"
#include "services/workspace/descriptors.hpp"

namespace korvel::services::workspace::relations {

namespace types = services::workspace::types;
using types::RelationTarget;
using types::WorkspaceMutationResult;

// One (source member, relation property) of this workspace that points at a given file; written by
// `types::to_ordered`.
using types::BacklinkSource;

// file path -> property id -> targets (cells without edges left out).
using AllFileRelations = std::unordered_map<std::string, std::unordered_map<std::string, std::vector<RelationTarget>>>;

// An edge as a target with its snapshot's path checked against `descriptor`'s workspace (see above).
// "Invalid relation display snapshot: {}".
RelationTarget relation_target_checked(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                       const folder_store::structured::RelationRecord& record);

// On the target workspace's own connection: a target of that workspace (by its workspace id) gets the
// workspace's root and its member's catalog path (empty when the stored path is not a plain relative
// one). False, and the target unchanged, for a target of another workspace or a member the catalog
// does not have.
bool rebuild_target_path_with_conn(SQLite::Database& db, const WorkspaceDescriptor& descriptor, RelationTarget& target);

// The targets of one cell, ordered by target workspace id, then member id; empty for a file that is no
// active member (or lies outside the root). "Invalid member ID {}: {}", "Invalid property ID {}: {}",
// "Invalid relation display snapshot: {}".
std::vector<RelationTarget> get_file_relations_with_conn(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                                         const std::string& file_path, const std::string& property_id);

// Every relation cell with edges, keyed by the member's path (members of every lifecycle; a member
// whose stored path is not a plain relative path is left out).
AllFileRelations get_all_file_relations_with_conn(SQLite::Database& db, const WorkspaceDescriptor& descriptor);

// The (member, relation property) pairs whose edges point at the target file: by target workspace id
// when given, else by the snapshot's workspace path (compared exactly). Undecodable snapshots are
// skipped. Sorted by source filename (bytes), scan order kept for equal names.
std::vector<BacklinkSource> get_backlinks_with_conn(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                                    const std::string& target_collection,
                                                    const std::optional<std::string>& target_workspace_id,
                                                    const std::string& target_file_id);

// Replaces the targets of one cell (each with the workspace id the caller resolved for it) in one
// transaction; the file is made a member first. Targets naming the same member of the same workspace
// twice are stored once. "{Rollup|Formula} properties are read-only", "Relation target has no target
// Workspace ID", "Invalid target Workspace ID {}: {}", "Invalid relation target member ID {}: {}", or
// the property lookup's error; nothing of the cell is written on a failure.
WorkspaceMutationResult set_file_relations_with_conn(
    SQLite::Database& db, const WorkspaceDescriptor& descriptor, const std::string& file_path,
    const std::string& filename, const std::string& property_id,
    const std::vector<std::pair<RelationTarget, std::optional<std::string>>>& targets);

// The file of this workspace as the target of a reciprocal edge. "Relation source Member was not found".
RelationTarget relation_source_target_with_conn(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                                const std::string& file_path, const std::string& filename);

// In the counterpart workspace (`db`, `descriptor`): for every target added between `previous` and
// `next`, its cell of the counterpart property gains an edge to `source` (unless it has one); for every
// target removed, the cell loses its edges to `source`. Targets and edges are compared by (workspace
// id, member id), so a workspace and its copy with the same member ids stay apart; targets of another
// workspace than the counterpart are not touched here. Answers one mutation result per rewritten cell.
// Cells committed before a failure stay committed.
std::vector<WorkspaceMutationResult> sync_reciprocal_relations_with_conn(
    SQLite::Database& db, const WorkspaceDescriptor& descriptor, const std::string& counterpart_property_id,
    const RelationTarget& source, const std::vector<RelationTarget>& previous, const std::vector<RelationTarget>& next);

}  // namespace korvel::services::workspace::relations
