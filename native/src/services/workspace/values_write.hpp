#pragma once
// The write side of a Workspace Folder's cells: set one cell, clear one cell, write several cells of
// one file at once, replace a file's global tags by their labels, and the mutation result every write
// ends in (the cell as stored after the write, stamped with a process-wide, strictly increasing
// mutation version). Also the small operations the reading side, relations and notes share: a file's
// member id, the member made for a file that is written, a property's kind and the single-cell read.
//
// Every function runs on the workspace's connection under the writer lock its caller (the access
// runtime's write wrapper) holds; no row is written directly, every change is a domain intent
// committed on the connection. Failures throw korvel::Error with the text answered; what was committed
// before a failure stays committed (the member made, global tags made), except in the multi-cell write,
// whose cell writes are one transaction.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "folder_store/state.hpp"
#include "folder_store/structured/value_intents.hpp"
#include "services/workspace/types.hpp"
#include "services/workspace/descriptors.hpp"

namespace korvel::services::workspace::values {

namespace types = services::workspace::types;
using types::PropertyType;
using types::PropertyValue;
using types::WorkspaceBatchMutationResult;
using types::WorkspaceMutationResult;
using types::WorkspacePropertyValueMutation;

// The id of the active member at the file's catalog path; nothing for a path outside the root or a
// file that is no member.
std::optional<std::string> lookup_catalog_file_id(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                                  const std::string& path);

// Makes the file a member (or refreshes its member) and answers the member id.
std::string ensure_file_in_workspace_inner(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                           const std::string& path, const std::string& filename);

// "tags", "rating", "calendar" without a lookup; any other id among the listed definitions.
// "Property was not found: {}".
PropertyType property_type_with_conn(SQLite::Database& db, std::string_view property_id);

// Only calendar values are checked (date fields only, a start for an end or time, the end not before
// the start, untimed dates on whole UTC days).
void validate_property_value_for_type(PropertyType kind, const PropertyValue& value);

// The single-cell read: the file's stored value of the property, nothing when empty or no member.
std::optional<PropertyValue> get_file_property_value_inner(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                                           const std::string& path, std::string_view property_id);

// The commits of one cell's set (the cell, then its relation edges when the value has any) and clear
// (the cell, then its edges); slot ids go to the global slot.
void write_property_value_rows(folder_store::FolderStoreState& store, SQLite::Database& db, std::string_view member_id,
                               std::string_view property_id, const PropertyValue& value);
void clear_property_value_rows(folder_store::FolderStoreState& store, SQLite::Database& db, std::string_view member_id,
                               std::string_view property_id);

// The cell as stored now, with a fresh mutation version; `operation` is "set" or "clear" ("clear"
// whenever the cell has no value).
WorkspaceMutationResult build_workspace_mutation_result_with_conn(SQLite::Database& db,
                                                                  const WorkspaceDescriptor& descriptor,
                                                                  const std::string& path, std::string_view property_id,
                                                                  std::string_view operation);

WorkspaceMutationResult set_file_property_value_with_folder_store(
    folder_store::FolderStoreState& store, SQLite::Database& db, const WorkspaceDescriptor& descriptor,
    const std::string& path, const std::string& filename, std::string_view property_id, const PropertyValue& value);
WorkspaceMutationResult clear_file_property_value_with_folder_store(folder_store::FolderStoreState& store,
                                                                    SQLite::Database& db,
                                                                    const WorkspaceDescriptor& descriptor,
                                                                    const std::string& path,
                                                                    std::string_view property_id);
// Every item is checked before anything is written; the cell writes of all items are then one
// transaction, so a failing item leaves none of them written (the member made for the file stays).
WorkspaceBatchMutationResult set_file_property_values_atomic_with_folder_store(
    folder_store::FolderStoreState& store, SQLite::Database& db, const WorkspaceDescriptor& descriptor,
    const std::string& path, const std::string& filename, const std::vector<WorkspacePropertyValueMutation>& mutations);
WorkspaceBatchMutationResult set_file_tags_atomic_with_folder_store(
    folder_store::FolderStoreState& store, SQLite::Database& db, const WorkspaceDescriptor& descriptor,
    const std::string& path, const std::string& filename, const std::vector<std::string>& labels);

// One relation target as the edge a cell stores: the target's own workspace id is required, the
// snapshot is the target as compact JSON. "Relation target has no target Workspace ID", "Invalid
// target Workspace ID {}: {}", "Invalid relation target member ID {}: {}", "Failed to serialize
// relation display snapshot: {}".
folder_store::structured::RelationEdgeWrite relation_edge_write(const types::RelationTarget& target);

// Tests: called after each first step that commits on its own ("member" once the file's member is
// made, "tag" after each global tag is found or made); a hook that throws fails the write there.
void set_write_step_hook(std::function<void(std::string_view step)> hook);

}  // namespace korvel::services::workspace::values
