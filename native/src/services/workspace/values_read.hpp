#pragma once
// The read side of a workspace's cell values: one file's values, the whole workspace's, chosen
// properties of chosen files, and the exact cell reader behind the access runtime's exact cell
// requests (with the connection preparation it needs and the merge of separately computed rollup
// values). Formula and Rollup cells are not computed here: the exact reader answers placeholders
// that the runtime's later passes replace.
//
// Every function runs on a workspace connection lent by the caller and only reads. Failures throw
// korvel::Error with the text the caller answers with; the first failing key ends the whole read.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "services/workspace/types.hpp"
#include "folder_store/workspace_access_types.hpp"
#include "services/workspace/descriptors.hpp"

namespace korvel::services::workspace::values {

namespace types = services::workspace::types;
using folder_store::workspace_access_types::WorkspaceCellKey;

// The most cells one exact request may name, and the most paths one batch read may name.
inline constexpr size_t kMaxCellsPerRequest = 100'000;
inline constexpr size_t kMaxPathsPerRequest = 20'000;
// A stored property named by at least this many keys of one request is read in one pass.
inline constexpr size_t kListPropertyAtCells = 32;
// A request naming more members than this reads the member paths in one listing, not one by one.
inline constexpr size_t kListMembersAtIds = 256;
// "Workspace cell request names {} cells; at most {} are read at once"
void check_cell_count(size_t count);

// Rollup values computed apart from the stored read, by (file id, property id).
using StagedRollupValues = std::map<std::pair<std::string, std::string>, types::PropertyValue>;

// The placeholder values of the exact reader.
types::PropertyValue rollup_pending_value();
types::PropertyValue formula_pending_value();

// Creates the connection's (always empty) temporary request table; a second call changes nothing.
// "Failed to initialize exact Workspace cell request state: {}"
void prepare_exact_cell_connection(SQLite::Database& db);

// One cell per key, in key order (repeated keys give repeated cells): the member's stored path ("" for
// no member), and the stored value, the global slot value for "tags", "rating" and "calendar", or the
// placeholder of a Rollup or Formula property (only `id` and `type` of `properties` are read). An
// empty value is null. "Invalid member ID {}: {}", "Invalid property ID {}: {}", or the store's text.
std::vector<types::WorkspacePropertyCell> get_workspace_cells_exact_with_conn(
    SQLite::Database& db, const std::vector<types::PropertyDef>& properties, const std::vector<WorkspaceCellKey>& keys);

// Gives every key whose property is a Rollup property the staged value of its cell, or the pending
// marker when none is staged; an empty value becomes null. Other cells stay.
void apply_exact_rollup_values(const std::vector<types::PropertyDef>& properties,
                               const std::vector<WorkspaceCellKey>& keys,
                               std::vector<types::WorkspacePropertyCell>& cells, const StagedRollupValues& staged);

// Property id → value of the active member at `path` (empty for no member, or a path outside the
// root); Formula and Rollup cells are left out.
std::map<std::string, types::PropertyValue> get_all_file_property_values_with_conn(
    SQLite::Database& db, const WorkspaceDescriptor& descriptor, const std::filesystem::path& path);

// Absolute path → property id → value of every active member that has a value; Formula and Rollup
// cells keep their placeholders.
std::map<std::string, std::map<std::string, types::PropertyValue>> get_all_property_values_for_workspace_with_conn(
    SQLite::Database& db, const WorkspaceDescriptor& descriptor);

// The cells of `property_ids` for each path with an active member (others are skipped), file-major in
// the given orders. "Workspace value batch names {} paths; at most {} are read at once"
std::vector<types::WorkspacePropertyCell> get_workspace_property_values_batch_with_conn(
    SQLite::Database& db, const WorkspaceDescriptor& descriptor, const std::vector<std::filesystem::path>& paths,
    const std::vector<std::string>& property_ids);

// The relation targets of one member's relation cell, by target folder id then target member id.
// "Invalid member ID {}: {}", "Invalid Relation property ID {}: {}"
std::vector<types::RelationTarget> relation_targets_for_member_with_conn(SQLite::Database& db,
                                                                         const std::string& member_id,
                                                                         const std::string& relation_property_id);

}  // namespace korvel::services::workspace::values
