#pragma once
// The write frames of the workspace commands: each function runs one closure in the access runtime's
// write wrapper (`WorkspaceAccess::with_workspace_write_for_path`) for the workspace whose root is
// `workspace_path`, with the invalidation kind of its command, and the closure makes exactly one call
// into the workspace services with the command's arguments. The closures check nothing themselves:
// the commands check their arguments before they call these. A frame that succeeds raises its kind's
// revisions even when the call changed nothing.
//
// Kinds: Properties for definitions, options and relation pairs; Catalog for cells, tags, relation
// edges and members; Notes for note writes.
//
// The sequences at the end run several frames one after another (each commits and raises its
// revisions on its own, so a sequence is not atomic; the repair frame is its only undo).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/workspace/types.hpp"
#include "utils/error.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace/notes.hpp"
#include "services/workspace/properties.hpp"

namespace korvel::folder_store {
class FolderStoreState;
}

namespace korvel::folder_store::workspace_access::closures {

using services::workspace::notes::FileNoteAutosaveResult;
using types::OptionColor;
using types::PropertyConfig;
using types::PropertyDef;
using types::PropertyOption;
using types::PropertyType;
using types::PropertyValue;
using types::RelationTarget;
using types::WorkspaceBatchMutationResult;
using types::WorkspaceMutationResult;
using types::WorkspacePropertyValueMutation;

// A target with the workspace id its caller resolved for it.
using ResolvedTargets = std::vector<std::pair<RelationTarget, std::optional<std::string>>>;

// A fresh random version 4 UUID, 36 characters, lower-case, hyphenated.
std::string fresh_uuid();

// --- properties (kind Properties) ---------------------------------------------------------------------

// Under `property_id`, or under a fresh UUID when none is given.
PropertyDef create_property(WorkspaceAccess& access, const std::string& workspace_path,
                            const std::optional<std::string>& property_id, const std::string& name,
                            const std::string& display_name, PropertyType type,
                            const std::optional<PropertyConfig>& config);
// A one-way relation property: its id drawn by the service, a fresh UUID as its name.
PropertyDef create_one_way_relation_property(WorkspaceAccess& access, const std::string& workspace_path,
                                             const std::string& display_name, const PropertyConfig& config);
// A relation property under the id the command drew (a two-way pair's property or counterpart), a
// fresh UUID as its name.
PropertyDef create_relation_property_with_id(WorkspaceAccess& access, const std::string& workspace_path,
                                             const std::string& property_id, const std::string& display_name,
                                             const PropertyConfig& config);
// Rewrites a relation property's configuration (its pair fields); display name and icon stay.
void update_relation_config(WorkspaceAccess& access, const std::string& workspace_path, const std::string& property_id,
                            const PropertyConfig& config);
PropertyOption add_property_option(WorkspaceAccess& access, const std::string& workspace_path,
                                   const std::string& property_id, const std::string& value,
                                   const std::optional<OptionColor>& color, const std::optional<std::string>& option_id,
                                   const std::optional<std::string>& icon);
void update_property_option(WorkspaceAccess& access, const std::string& workspace_path, const std::string& option_id,
                            const std::string& value, const std::optional<OptionColor>& color,
                            const std::optional<std::string>& icon);
void delete_property_option(WorkspaceAccess& access, const std::string& workspace_path, const std::string& option_id);
void reorder_property_options(WorkspaceAccess& access, const std::string& workspace_path,
                              const std::string& property_id, const std::vector<std::string>& option_ids);
void reorder_properties(WorkspaceAccess& access, const std::string& workspace_path,
                        const std::vector<std::string>& property_ids);

// --- cells, tags and members (kind Catalog) -----------------------------------------------------------

WorkspaceMutationResult set_file_property_value(WorkspaceAccess& access, folder_store::FolderStoreState& store,
                                                const std::string& workspace_path, const std::string& file_path,
                                                const std::string& filename, const std::string& property_id,
                                                const PropertyValue& value);
WorkspaceMutationResult clear_file_property_value(WorkspaceAccess& access, folder_store::FolderStoreState& store,
                                                  const std::string& workspace_path, const std::string& file_path,
                                                  const std::string& property_id);
WorkspaceBatchMutationResult set_file_property_values_atomic(
    WorkspaceAccess& access, folder_store::FolderStoreState& store, const std::string& workspace_path,
    const std::string& file_path, const std::string& filename,
    const std::vector<WorkspacePropertyValueMutation>& mutations);
WorkspaceBatchMutationResult set_workspace_folder_tags(WorkspaceAccess& access, folder_store::FolderStoreState& store,
                                                       const std::string& workspace_path, const std::string& file_path,
                                                       const std::string& filename,
                                                       const std::vector<std::string>& tags);
// The member id text.
std::string add_file_to_workspace(WorkspaceAccess& access, const std::string& workspace_path,
                                  const std::string& file_path, const std::string& filename);

// --- relation edges (kind Catalog) --------------------------------------------------------------------

// The write of one relation cell in its own workspace.
WorkspaceMutationResult set_file_relations_cell(WorkspaceAccess& access, const std::string& workspace_path,
                                                const std::string& file_path, const std::string& filename,
                                                const std::string& property_id, const ResolvedTargets& targets);
// The reciprocal step in the counterpart workspace: the cell's targets before and after the change.
std::vector<WorkspaceMutationResult> sync_reciprocal_step(WorkspaceAccess& access, const std::string& counterpart_path,
                                                          const std::string& counterpart_property_id,
                                                          const RelationTarget& source,
                                                          const std::vector<RelationTarget>& previous,
                                                          const std::vector<RelationTarget>& next);
// Undoes a reciprocal step whose cell write failed: the same call with the two lists exchanged.
void repair_reciprocal_step(WorkspaceAccess& access, const std::string& counterpart_path,
                            const std::string& counterpart_property_id, const RelationTarget& source,
                            const std::vector<RelationTarget>& previous, const std::vector<RelationTarget>& next);
// One source file of a relation being converted to two-way: its current targets get their edges back.
void convert_reciprocal_step(WorkspaceAccess& access, const std::string& counterpart_path,
                             const std::string& counterpart_property_id, const RelationTarget& source,
                             const std::vector<RelationTarget>& targets);

// --- notes (kind Notes) -------------------------------------------------------------------------------

void set_file_note(WorkspaceAccess& access, const std::string& workspace_path, const std::string& file_path,
                   const std::string& content);
// A "conflict" answer is a successful frame too (its revisions rise although nothing was written).
FileNoteAutosaveResult autosave_file_note(WorkspaceAccess& access, const std::string& workspace_path,
                                          const std::string& file_path, const std::string& content,
                                          const std::string& expected_revision, bool force);

// --- sequences ----------------------------------------------------------------------------------------

// The order of a two-way cell write over its three frames: `reciprocal()`, then `cell()`; when the
// cell write fails with a `korvel::Error`, `repair()` runs and the cell write's error is passed on,
// or "{cell error}; reciprocal repair also failed: {repair error}" when the repair fails too. A
// failing reciprocal step ends it before the cell write.
template <typename Reciprocal, typename Cell, typename Repair>
auto run_two_way_sequence(Reciprocal&& reciprocal, Cell&& cell, Repair&& repair);

struct TwoWaySetResult {
    WorkspaceMutationResult cell;
    std::vector<WorkspaceMutationResult> reciprocal;  // one per counterpart cell rewritten
};
// `set_file_relations_cmd` on a two-way relation: the reciprocal step in the counterpart workspace
// (`previous`, the cell's targets before the change, to the requested `targets`), the cell write in
// the source workspace, and the repair when the cell write failed. The later list of the reciprocal
// step is the requested targets, each with the workspace id resolved for it.
TwoWaySetResult set_two_way_file_relations(WorkspaceAccess& access, const std::string& workspace_path,
                                           const std::string& file_path, const std::string& filename,
                                           const std::string& property_id, const ResolvedTargets& targets,
                                           const std::vector<RelationTarget>& previous, const RelationTarget& source,
                                           const std::string& counterpart_path,
                                           const std::string& counterpart_property_id);

// One source file of the relation and its current targets.
struct RelationSource {
    RelationTarget source;
    std::vector<RelationTarget> targets;
};
// `convert_relation_to_two_way_cmd`'s reciprocal frames: one frame per source file with targets (the
// others run none), in order; the first failure ends the series and is passed on. Answers the number
// of frames run.
std::size_t convert_relation_reciprocals(WorkspaceAccess& access, const std::string& counterpart_path,
                                         const std::string& counterpart_property_id,
                                         const std::vector<RelationSource>& sources);

// --- template ---------------------------------------------------------------------------------------

std::string two_way_failure_text(const std::string& cell_error, const std::string& repair_error);

template <typename Reciprocal, typename Cell, typename Repair>
auto run_two_way_sequence(Reciprocal&& reciprocal, Cell&& cell, Repair&& repair) {
    auto steps = reciprocal();
    try {
        return std::make_pair(cell(), std::move(steps));
    } catch (const Error& cell_error) {
        try {
            repair();
        } catch (const Error& repair_error) {
            throw Error(two_way_failure_text(cell_error.what(), repair_error.what()));
        }
        throw;
    }
}

}  // namespace korvel::folder_store::workspace_access::closures
