/*
 * Turns workspace commands into database writes by handing a small closure to the access runtime,
 * which supplies the open database and the workspace descriptor. Single writes go through the
 * local helper `frame`, which fixes the invalidation kind and carries the service's answer back to
 * the caller. Closures capture their arguments by reference, and ids or names that must be drawn
 * are drawn before the frame starts. Two-way relation writes are built from these single writes:
 * the counterpart workspace is written first, then the cell's own workspace, with a repair frame
 * if the second write fails. No state is kept here between calls, so what ties the steps together
 * is the argument lists the caller passes in.
 */
#include "folder_store/workspace_access/write_closures.hpp"

#include <fmt/format.h>

#include "folder_store/state.hpp"
#include "folder_store/structured/store.hpp"
#include "services/workspace/relations.hpp"
#include "services/workspace/values_write.hpp"

namespace korvel::folder_store::workspace_access::closures {

namespace props = services::workspace::properties;
namespace values = services::workspace::values;
namespace relations = services::workspace::relations;
namespace notes = services::workspace::notes;
using Kind = WorkspaceChangeKind;

namespace {

// One frame: `call(db, descriptor)` in the write wrapper with `kind`.
template <typename F>
auto frame(WorkspaceAccess& access, const std::string& workspace_path, Kind kind, F&& call) {
    // The inner lambda returns whatever `call` returns, which also works when that is void, so one
    // helper serves writes with and without a result. Both lambdas hold references to locals and
    // parameters of the calling functions, so they must not be kept beyond this call.
    return access.with_workspace_write_for_path(
        workspace_path, kind, [&](SQLite::Database& db, const WorkspaceDescriptor& d) { return call(db, d); });
}

}  // namespace

std::string fresh_uuid() { return folder_store::structured::Uuid::random().str(); }

// Kept out of the header's template so that only this source file needs fmt. With "disk full" and
// "locked" the result is "disk full; reciprocal repair also failed: locked": the cell error comes
// first because it is the one that started the repair.
std::string two_way_failure_text(const std::string& cell_error, const std::string& repair_error) {
    return fmt::format("{}; reciprocal repair also failed: {}", cell_error, repair_error);
}

// --- properties ---------------------------------------------------------------------------------------

PropertyDef create_property(WorkspaceAccess& access, const std::string& workspace_path,
                            const std::optional<std::string>& property_id, const std::string& name,
                            const std::string& display_name, PropertyType type,
                            const std::optional<PropertyConfig>& config) {
    // Only an absent id is replaced. A present one is passed on as it is, even if it is an empty
    // string, because the test is on the optional and not on the text.
    const std::string id = property_id ? *property_id : fresh_uuid();
    // The closure reads this local copy, so the service gets the configuration as it stood on
    // entry. An absent configuration stays absent.
    const std::optional<PropertyConfig> copy = config;
    return frame(access, workspace_path, Kind::Properties, [&](SQLite::Database& db, const WorkspaceDescriptor&) {
        // Both cases use the variant that takes an id, since by now one has been settled either
        // way.
        return props::create_property_with_id_with_conn(db, id, name, display_name, type, copy);
    });
}

PropertyDef create_one_way_relation_property(WorkspaceAccess& access, const std::string& workspace_path,
                                             const std::string& display_name, const PropertyConfig& config) {
    // Serves as the internal name, separate from `display_name`, so two relation properties may
    // share a display name without sharing a name.
    const std::string name = fresh_uuid();
    return frame(access, workspace_path, Kind::Properties, [&](SQLite::Database& db, const WorkspaceDescriptor&) {
        // No id is passed here, so the returned definition is all the caller gets to identify the
        // new property by.
        return props::create_property_with_conn(db, name, display_name, PropertyType::Relation, config);
    });
}

PropertyDef create_relation_property_with_id(WorkspaceAccess& access, const std::string& workspace_path,
                                             const std::string& property_id, const std::string& display_name,
                                             const PropertyConfig& config) {
    const std::string name = fresh_uuid();
    return frame(access, workspace_path, Kind::Properties, [&](SQLite::Database& db, const WorkspaceDescriptor&) {
        // Because the caller supplies the id, it knows it before the property exists and can
        // already mention it in the configuration of the other half of a pair.
        return props::create_property_with_id_with_conn(db, property_id, name, display_name, PropertyType::Relation,
                                                        config);
    });
}

void update_relation_config(WorkspaceAccess& access, const std::string& workspace_path, const std::string& property_id,
                            const PropertyConfig& config) {
    frame(access, workspace_path, Kind::Properties, [&](SQLite::Database& db, const WorkspaceDescriptor&) {
        // The empty optional stands in the display name's place and `IconUpdate::keep()` in the
        // icon's. `config` is handed over whole: nothing here merges it with the stored
        // configuration, so pass the complete one rather than just the changed fields.
        props::update_property_with_conn(db, property_id, std::nullopt, props::IconUpdate::keep(), config);
    });
}

PropertyOption add_property_option(WorkspaceAccess& access, const std::string& workspace_path,
                                   const std::string& property_id, const std::string& value,
                                   const std::optional<OptionColor>& color, const std::optional<std::string>& option_id,
                                   const std::optional<std::string>& icon) {
    return frame(access, workspace_path, Kind::Properties, [&](SQLite::Database& db, const WorkspaceDescriptor&) {
        // `option_id` and `icon` have the same type and stand next to each other, so swapping them
        // would still compile. Absent optionals are passed through, with no defaults filled in
        // here.
        return props::add_property_option_with_conn(db, property_id, value, color, option_id, icon);
    });
}

void update_property_option(WorkspaceAccess& access, const std::string& workspace_path, const std::string& option_id,
                            const std::string& value, const std::optional<OptionColor>& color,
                            const std::optional<std::string>& icon) {
    frame(access, workspace_path, Kind::Properties, [&](SQLite::Database& db, const WorkspaceDescriptor&) {
        // The option is addressed by its own id alone; unlike adding or reordering, no property id
        // is needed.
        props::update_property_option_with_conn(db, option_id, value, color, icon);
    });
}

void delete_property_option(WorkspaceAccess& access, const std::string& workspace_path, const std::string& option_id) {
    frame(access, workspace_path, Kind::Properties, [&](SQLite::Database& db, const WorkspaceDescriptor&) {
        props::delete_property_option_with_conn(db, option_id);
    });
}

void reorder_property_options(WorkspaceAccess& access, const std::string& workspace_path,
                              const std::string& property_id, const std::vector<std::string>& option_ids) {
    frame(access, workspace_path, Kind::Properties, [&](SQLite::Database& db, const WorkspaceDescriptor&) {
        // The new order is carried by the positions in `option_ids`, which is passed on unsorted
        // and with any duplicates still in it.
        props::reorder_property_options_with_conn(db, property_id, option_ids);
    });
}

void reorder_properties(WorkspaceAccess& access, const std::string& workspace_path,
                        const std::vector<std::string>& property_ids) {
    frame(access, workspace_path, Kind::Properties, [&](SQLite::Database& db, const WorkspaceDescriptor&) {
        props::reorder_properties_with_conn(db, property_ids);
    });
}

// --- cells, tags and members --------------------------------------------------------------------------

WorkspaceMutationResult set_file_property_value(WorkspaceAccess& access, folder_store::FolderStoreState& store,
                                                const std::string& workspace_path, const std::string& file_path,
                                                const std::string& filename, const std::string& property_id,
                                                const PropertyValue& value) {
    return frame(access, workspace_path, Kind::Catalog, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
        // `file_path`, `filename` and `property_id` are neighbouring strings, so the compiler will
        // not notice if they change places.
        return values::set_file_property_value_with_folder_store(store, db, d, file_path, filename, property_id, value);
    });
}

WorkspaceMutationResult clear_file_property_value(WorkspaceAccess& access, folder_store::FolderStoreState& store,
                                                  const std::string& workspace_path, const std::string& file_path,
                                                  const std::string& property_id) {
    return frame(access, workspace_path, Kind::Catalog, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
        // Takes no filename, unlike the setter above, which passes one along with the path.
        return values::clear_file_property_value_with_folder_store(store, db, d, file_path, property_id);
    });
}

WorkspaceBatchMutationResult set_file_property_values_atomic(
    WorkspaceAccess& access, folder_store::FolderStoreState& store, const std::string& workspace_path,
    const std::string& file_path, const std::string& filename,
    const std::vector<WorkspacePropertyValueMutation>& mutations) {
    return frame(access, workspace_path, Kind::Catalog, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
        // The whole list goes to the service in one call inside one frame. Looping over
        // `set_file_property_value` instead would commit each value separately, and a failure
        // midway would leave the earlier ones written.
        return values::set_file_property_values_atomic_with_folder_store(store, db, d, file_path, filename, mutations);
    });
}

WorkspaceBatchMutationResult set_workspace_folder_tags(WorkspaceAccess& access, folder_store::FolderStoreState& store,
                                                       const std::string& workspace_path, const std::string& file_path,
                                                       const std::string& filename,
                                                       const std::vector<std::string>& tags) {
    return frame(access, workspace_path, Kind::Catalog, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
        return values::set_file_tags_atomic_with_folder_store(store, db, d, file_path, filename, tags);
    });
}

std::string add_file_to_workspace(WorkspaceAccess& access, const std::string& workspace_path,
                                  const std::string& file_path, const std::string& filename) {
    return frame(access, workspace_path, Kind::Catalog, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
        return values::ensure_file_in_workspace_inner(db, d, file_path, filename);
    });
}

// --- relation edges -----------------------------------------------------------------------------------

WorkspaceMutationResult set_file_relations_cell(WorkspaceAccess& access, const std::string& workspace_path,
                                                const std::string& file_path, const std::string& filename,
                                                const std::string& property_id, const ResolvedTargets& targets) {
    return frame(access, workspace_path, Kind::Catalog, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
        // Writes just this side of a relation. For a two-way relation the counterpart's cells are
        // handled by `sync_reciprocal_step`, in a frame of their own.
        return relations::set_file_relations_with_conn(db, d, file_path, filename, property_id, targets);
    });
}

std::vector<WorkspaceMutationResult> sync_reciprocal_step(WorkspaceAccess& access, const std::string& counterpart_path,
                                                          const std::string& counterpart_property_id,
                                                          const RelationTarget& source,
                                                          const std::vector<RelationTarget>& previous,
                                                          const std::vector<RelationTarget>& next) {
    return frame(access, counterpart_path, Kind::Catalog, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
        // The argument order gives the direction of the change: the list before, then the list
        // after. With `previous` {A, B} and `next` {B, C}, the service is asked to go from {A, B}
        // to {B, C}.
        return relations::sync_reciprocal_relations_with_conn(db, d, counterpart_property_id, source, previous, next);
    });
}

void repair_reciprocal_step(WorkspaceAccess& access, const std::string& counterpart_path,
                            const std::string& counterpart_property_id, const RelationTarget& source,
                            const std::vector<RelationTarget>& previous, const std::vector<RelationTarget>& next) {
    // Callers pass the lists in the same order as for the forward step; the exchange happens
    // inside. For a forward change from {A, B} to {B, C} this asks for {B, C} back to {A, B}.
    // Exchanging them at the call site as well would repeat the forward change.
    frame(access, counterpart_path, Kind::Catalog, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
        (void)relations::sync_reciprocal_relations_with_conn(db, d, counterpart_property_id, source, next, previous);
    });
}

void convert_reciprocal_step(WorkspaceAccess& access, const std::string& counterpart_path,
                             const std::string& counterpart_property_id, const RelationTarget& source,
                             const std::vector<RelationTarget>& targets) {
    // The empty earlier list makes every current target count as new: targets {A, B} are sent as a
    // change from {} to {A, B}. The per-cell results are dropped, so failure shows only as an
    // exception.
    frame(access, counterpart_path, Kind::Catalog, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
        (void)relations::sync_reciprocal_relations_with_conn(db, d, counterpart_property_id, source, {}, targets);
    });
}

// --- notes --------------------------------------------------------------------------------------------

void set_file_note(WorkspaceAccess& access, const std::string& workspace_path, const std::string& file_path,
                   const std::string& content) {
    frame(access, workspace_path, Kind::Notes, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
        // No expected revision is passed, so this path has nothing to compare the stored note
        // with; `autosave_file_note` is the one that carries a revision.
        notes::set_file_note_with_conn(db, d, file_path, content);
    });
}

FileNoteAutosaveResult autosave_file_note(WorkspaceAccess& access, const std::string& workspace_path,
                                          const std::string& file_path, const std::string& content,
                                          const std::string& expected_revision, bool force) {
    return frame(access, workspace_path, Kind::Notes, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
        // The outcome is returned as a value, so callers must look at the result and not rely on
        // an exception to learn of a conflict.
        return notes::autosave_file_note_with_conn(db, d, file_path, content, expected_revision, force);
    });
}

// --- sequences ----------------------------------------------------------------------------------------

TwoWaySetResult set_two_way_file_relations(WorkspaceAccess& access, const std::string& workspace_path,
                                           const std::string& file_path, const std::string& filename,
                                           const std::string& property_id, const ResolvedTargets& targets,
                                           const std::vector<RelationTarget>& previous, const RelationTarget& source,
                                           const std::string& counterpart_path,
                                           const std::string& counterpart_property_id) {
    // The reciprocal step takes plain targets, while the cell write takes the pairs, so the list
    // is flattened once here and shared by the forward step and the repair.
    std::vector<RelationTarget> next;
    next.reserve(targets.size());
    for (const auto& [target, workspace_id] : targets) {
        // A copy, because `targets` is const and is still needed unchanged by the cell write.
        RelationTarget t = target;
        // A resolved id replaces the one in the target; without one the target keeps what it had.
        // A target holding "w1" paired with "w2" becomes "w2", and paired with nothing stays "w1".
        if (workspace_id) t.target_workspace_id = *workspace_id;
        next.push_back(std::move(t));
    }
    // The pair comes back as cell first, reciprocal second, the reverse of the order in which the
    // steps run. The repair must see the very lists the forward step used, so neither `previous`
    // nor `next` may change in between.
    auto [cell, reciprocal] = run_two_way_sequence(
        [&] { return sync_reciprocal_step(access, counterpart_path, counterpart_property_id, source, previous, next); },
        [&] { return set_file_relations_cell(access, workspace_path, file_path, filename, property_id, targets); },
        [&] { repair_reciprocal_step(access, counterpart_path, counterpart_property_id, source, previous, next); });
    // The bound names are lvalues, so without the moves the results would be copied.
    return {std::move(cell), std::move(reciprocal)};
}

std::size_t convert_relation_reciprocals(WorkspaceAccess& access, const std::string& counterpart_path,
                                         const std::string& counterpart_property_id,
                                         const std::vector<RelationSource>& sources) {
    std::size_t frames = 0;
    for (const auto& s : sources) {
        // An empty frame would still raise the Catalog revisions, so sources without targets are
        // skipped. Sources with 2, 0 and 1 targets give two frames and the answer 2.
        if (s.targets.empty()) continue;
        // Each source commits by itself. If the third frame throws, the first two stay written and
        // the caller gets the exception instead of a count.
        convert_reciprocal_step(access, counterpart_path, counterpart_property_id, s.source, s.targets);
        ++frames;
    }
    return frames;
}

}  // namespace korvel::folder_store::workspace_access::closures
