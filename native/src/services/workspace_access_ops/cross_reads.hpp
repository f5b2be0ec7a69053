#pragma once
// Reads of a Workspace Folder that is not necessarily the one the user works in: the property
// browser's read (descriptor, members, global tags and scalars), the search's read (members, global
// tags and scalars, properties) and the relation-value read of the two-way conversion (the edges of one
// relation property grouped by source member).
//
// Each read is one WorkspaceAccess::with_workspace_read_for_path on the workspace registered at exactly
// `path`: it holds that workspace's connection lock for its listings and no other slot lock, and takes
// no writer lock. Failures throw korvel::Error: the access runtime's text for a slot, context or
// connection failure; a listing's store error as the folder store maps it; the relation-value read's
// own texts (see below). Nothing is written, and a failed read returns nothing of what it listed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "folder_store/structured/domain.hpp"
#include "folder_store/structured/value_intents.hpp"
#include "services/workspace/types.hpp"
#include "services/workspace/descriptors.hpp"

namespace korvel::folder_store::workspace_access {
class WorkspaceAccess;
}

namespace korvel::services::workspace_access_ops::cross_reads {

using services::workspace::WorkspaceDescriptor;

namespace st = folder_store::structured;

struct PropertyBrowserRead {
    WorkspaceDescriptor descriptor;
    std::vector<st::MemberRecord> members;             // every lifecycle, by relative path, then id
    std::vector<st::GlobalTagAssignmentRecord> tags;   // by member, then tag
    std::vector<st::GlobalScalarValueRecord> scalars;  // rating and calendar values
};

struct SearchRead {
    std::vector<st::MemberRecord> members;
    std::vector<st::GlobalTagAssignmentRecord> tags;
    std::vector<st::GlobalScalarValueRecord> scalars;
    std::vector<st::PropertyRecord> properties;  // the folder's own, in display order
};

// One active source member and its edges for the property read.
struct RelationGroup {
    std::string member_id;
    std::string path;                                                 // the root joined with the member's relative path
    std::string filename;                                             // the member's basename
    std::vector<services::workspace::types::RelationTarget> targets;  // by target workspace id, then member id
    bool operator==(const RelationGroup&) const = default;
};

// On an open connection (the reads below run these inside the wrapper).
PropertyBrowserRead property_browser_read_with_conn(SQLite::Database& db, const WorkspaceDescriptor& descriptor);
SearchRead search_read_with_conn(SQLite::Database& db);
// Groups ordered by member id; a member that is not active, has no edges for the property, or whose
// stored relative path is not a plain one (empty, absolute, or with an empty, "." or ".." component)
// has no group. A property id that names nothing gives an empty list. Each target is its display
// snapshot taken as a hint: its `filePath` is rebuilt from this workspace's catalog when the target
// lives here, else kept only inside the snapshot's `workspacePath`. "Failed to inspect Relation
// values: {}" (the selection cannot be prepared), "Failed to read Relation values: {}" (it cannot be
// bound or run), "Failed to decode Relation values: {}" (a row or snapshot cannot be read).
std::vector<RelationGroup> relation_value_read_with_conn(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                                         const std::string& relation_property_id);

// Relation targets of other workspaces than `here_workspace_id` take their current paths (and names)
// from their own workspace's catalog (a file renamed in the explorer answers its new path): each
// workspace is read once, after the read that found the targets (never inside it). A target whose
// workspace cannot be read, or whose member it does not have, keeps what the read answered.
void refresh_foreign_targets(folder_store::workspace_access::WorkspaceAccess& access,
                             const std::string& here_workspace_id,
                             const std::vector<services::workspace::types::RelationTarget*>& targets);
// The same for every target, those of the workspace that was read included (cell values carry the
// path stored with the edge, whichever workspace it names).
void refresh_target_paths(folder_store::workspace_access::WorkspaceAccess& access,
                          const std::vector<services::workspace::types::RelationTarget*>& targets);
// The relation targets held by cell values (a read's cells, a write's deltas), refreshed as above.
void refresh_value_targets(folder_store::workspace_access::WorkspaceAccess& access,
                           const std::vector<services::workspace::types::PropertyValue*>& values);
void refresh_delta_targets(folder_store::workspace_access::WorkspaceAccess& access,
                           services::workspace::types::WorkspaceMutationResult& result);

// The same, each through the read wrapper for the workspace rooted at `path`.
PropertyBrowserRead property_browser_read(folder_store::workspace_access::WorkspaceAccess& access,
                                          const std::string& path);
SearchRead search_read(folder_store::workspace_access::WorkspaceAccess& access, const std::string& path);
std::vector<RelationGroup> relation_value_read(folder_store::workspace_access::WorkspaceAccess& access,
                                               const std::string& path, const std::string& relation_property_id);

// The member's path under root; nothing when the relative path must not be joined: a member's path
// comes from its bundle, which travels with the folder and may be crafted, so a relative path with a
// ".", "..", empty or NUL component, or an absolute one, is refused. An empty relative path (after
// "\" → "/" and trimming "/") is the root itself.
std::optional<std::string> join_member_path(std::string_view root, std::string_view relative_path);

}  // namespace korvel::services::workspace_access_ops::cross_reads
