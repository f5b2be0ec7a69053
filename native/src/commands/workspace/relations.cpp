// Relation cells: the write of one cell (one-way, or two-way with the counterpart workspace brought
// into step first and repaired when this cell's write fails), the targets of one cell, and every
// edge of a workspace.
#include "commands/workspace/relations.hpp"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>

#include "commands/workspace/cell_deltas.hpp"
#include "commands/workspace/families.hpp"
#include "commands/workspace/frame.hpp"
#include "commands/workspace/relations_shared.hpp"
#include "folder_store/paths.hpp"
#include "folder_store/structured/domain.hpp"
#include "lib/dispatch/table.hpp"
#include "utils/error.hpp"
#include "folder_store/workspace_access/pair_write_record.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "folder_store/workspace_access/write_closures.hpp"
#include "services/workspace_access_ops/cross_reads.hpp"
#include "services/workspace/folder_domain.hpp"
#include "services/workspace/lifecycle_ops.hpp"
#include "services/workspace/relations.hpp"
#include "services/workspace/global_slots.hpp"
#include "services/workspace/values_write.hpp"
#include "utils/safe_file.hpp"

namespace korvel::commands::workspace {

namespace fs = std::filesystem;
namespace closures = folder_store::workspace_access::closures;
namespace relations = services::workspace::relations;
using folder_store::FolderStoreState;
using folder_store::workspace_access::WorkspaceAccess;
using folder_store::workspace_access::WorkspaceChangeKind;
using services::workspace::WorkspaceDescriptor;
using types::PropertyDef;
using types::PropertyType;
using types::RelationDirection;
using types::RelationTarget;
using types::WorkspaceMutationResult;

// --- shared by the relation commands ------------------------------------------------------------------

namespace relation_steps {

// Compares ids exactly, without the normalising that the property commands do, so the id must be
// spelled as the list carries it. The result points into `properties`, which has to outlive it.
const PropertyDef* find_property(const std::vector<PropertyDef>& properties, const std::string& id) {
    for (const auto& p : properties)
        if (p.id == id) return &p;
    return nullptr;
}

// Announces the step that is about to run; without a hook installed it does nothing. The call
// stands before the work of the step, so a hook sees the state the previous step left.
void step(std::string_view name) {
    if (relation_write_step_hook) relation_write_step_hook(name);
}

std::optional<WorkspaceDescriptor> registered_workspace(FolderStoreState& store, WorkspaceAccess& access,
                                                        const std::string& workspace_id) {
    // Three outcomes: a root that is not a directory throws, a directory that now holds a
    // different workspace gives nullopt, and otherwise the fresh descriptor is returned. The id is
    // compared again because a path may have been reused since it was recorded.
    const auto reachable = [&](const std::string& root) -> std::optional<WorkspaceDescriptor> {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) throw Error::format("Workspace root is unavailable: {}", root);
        WorkspaceDescriptor d = access.descriptor_for_path(root);
        if (d.workspace_id != workspace_id) return std::nullopt;
        return d;
    };
    // The runtime's slot of that id, while its root is still one the registry records (the move path
    // of the explorer moves both); otherwise the registry's own row, which lists every workspace.
    if (const auto slot = access.registered_slot(workspace_id)) {
        const std::string root = slot->descriptor().root_path;
        // A slot whose root the registry no longer lists is skipped, and so is one whose root
        // holds another workspace; both cases go on to the registry row. A listed root that is not
        // a directory throws at once, without trying the row.
        if (store.structured_root_paths_snapshot().count(folder_store::normalize_root_key(root)))
            if (auto d = reachable(root)) return d;
    }
    const auto row = services::workspace::lifecycle::registered_workspace_by_id(store, workspace_id);
    // nullopt means the registry has no such workspace. A row that exists but cannot be used
    // throws instead, so callers can tell unknown from unavailable.
    if (!row) return std::nullopt;
    if (auto d = reachable(row->root_path)) return d;
    throw Error("Two-way Relation counterpart Workspace Folder is unavailable");  // its root holds another workspace
}

// One mutex for the whole process, whichever workspaces are involved, so holders run one after
// another and cannot interleave their steps on the two sides. Ownership passes to the caller, who
// keeps the lock until the returned object goes away. The mutex is not recursive: taking it again
// on the same thread while holding it must not happen.
std::unique_lock<std::mutex> hold_two_workspace_writes() {
    static std::mutex mutex;
    return std::unique_lock(mutex);
}

// The bare deletion: it tests neither existence, pairing nor dependent Rollups, as
// delete_property_cmd does, so those decisions belong to the caller. The id is translated to the
// stored one, because the list shows global slots under their slot names.
void delete_property(WorkspaceAccess& access, const std::string& workspace_path, const std::string& property_id) {
    access.with_workspace_write_for_path(
        workspace_path, WorkspaceChangeKind::Properties, [&](SQLite::Database& db, const WorkspaceDescriptor&) {
            folder_store::structured::DeleteProperty intent;
            intent.property_id = services::workspace::global_slots::resolve_stored_property_id(property_id);
            services::workspace::folder_domain::commit_on_connection(db, intent);
        });
}

}  // namespace relation_steps

namespace {

using relation_steps::find_property;
using relation_steps::step;

// Each target with the workspace id it belongs to: its own `targetWorkspaceId` when given, else the
// id of the workspace rooted at its `workspacePath`, else none. A missing `isDir` is read from the
// file system (the path is the target's `filePath`, relative ones below its `workspacePath`).
closures::ResolvedTargets resolve_targets(WorkspaceAccess& access, const std::vector<RelationTarget>& targets) {
    // The output has one entry for each input target, in the same order, duplicates included.
    closures::ResolvedTargets out;
    out.reserve(targets.size());
    // Targets often share a root, so the descriptor is looked up once per distinct path.
    std::unordered_map<std::string, std::optional<std::string>> ids_by_root;
    for (const auto& target : targets) {
        RelationTarget t = target;
        std::optional<std::string> id;
        if (t.target_workspace_id && !t.target_workspace_id->empty()) {
            id = t.target_workspace_id;
        } else {
            // `fresh` is true only the first time a path is met. The entry starts without an id
            // and stays so when the lookup throws, so a failure is remembered too: three targets
            // below the same unknown root cost one failed lookup.
            auto [known, fresh] = ids_by_root.try_emplace(t.workspace_path);
            if (fresh) {
                try {
                    known->second = access.descriptor_for_path(t.workspace_path).workspace_id;
                } catch (const std::exception&) {
                    // not a workspace root: the target stays without an id
                }
            }
            id = known->second;
        }
        // Only an unset flag is filled in; an explicit false from the caller is kept.
        if (!t.is_dir) {
            const fs::path p =
                fs::path(t.file_path).is_absolute() ? fs::path(t.file_path) : fs::path(t.workspace_path) / t.file_path;
            std::error_code ec;
            const auto status = fs::status(p, ec);
            // A failed query or a missing file leaves the flag unset, so that "unknown" is not
            // turned into "not a directory". fs::status follows symbolic links, so a link to a
            // directory counts as one.
            if (!ec && status.type() != fs::file_type::not_found) t.is_dir = fs::is_directory(status);
        }
        out.emplace_back(std::move(t), std::move(id));
    }
    return out;
}

// The pending notices of the Formula cells of one written cell's file.
void add_pending(std::vector<types::WorkspaceCellDelta>& into, const WorkspaceDescriptor& descriptor,
                 const std::vector<PropertyDef>& properties, const types::WorkspaceCellDelta& cell,
                 const std::string& property_id) {
    // The descriptor, the property list and property_id have to describe the workspace the cell
    // was written in. For a two-way write that is the counterpart's set for the reciprocal cells
    // and this workspace's own set for the main cell.
    extend_unique_cell_deltas(
        into, post_commit_formula_invalidations(descriptor, properties, cell.file_id, cell.file_path, property_id,
                                                cell.mutation_version));
}

// The member ids of the counterpart workspace whose edge back a change from `previous` to `next`
// may add or remove: those named by only one of the two lists.
std::vector<std::string> touched_members(const std::vector<RelationTarget>& previous,
                                         const std::vector<RelationTarget>& next,
                                         const std::string& counterpart_workspace_id) {
    const auto ids = [&](const std::vector<RelationTarget>& list) {
        // A std::set gives the sorted, duplicate-free order that set_symmetric_difference needs. A
        // target without a workspace id is counted as the counterpart's; one that names another
        // workspace is left out.
        std::set<std::string> out;
        for (const auto& t : list)
            if (!t.target_workspace_id || t.target_workspace_id->empty() ||
                *t.target_workspace_id == counterpart_workspace_id)
                out.insert(t.file_id);
        return out;
    };
    const std::set<std::string> before = ids(previous), after = ids(next);
    std::vector<std::string> out;
    // With previous {a, b} and next {b, c} the result is {a, c}: a loses its edge back, c gains
    // one, and b is unaffected. Lists that differ only in order or repetition give an empty
    // result.
    std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(out));
    return out;
}

// An unset direction never equals TwoWay, so a config without one counts as one-way.
bool is_two_way(const PropertyDef& p) { return p.config && p.config->relation_direction == RelationDirection::TwoWay; }

ordered_json set_file_relations_cmd(FolderStoreState& store, const std::string& workspace_path,
                                    const std::string& file_path, const std::string& filename,
                                    const std::string& property_id, const std::vector<RelationTarget>& targets) {
    return types::to_ordered(set_file_relations(store, workspace_path, file_path, filename, property_id, targets));
}

ordered_json get_file_relations_cmd(FolderStoreState& store, const std::string& workspace_path,
                                    const std::string& file_path, const std::string& property_id) {
    const auto access = clone_workspace_access(store);
    std::string here;
    auto targets =
        access->with_workspace_read_for_path(workspace_path, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
            // The id is taken inside the read and used after it, when cross_reads has to know
            // which workspace counts as the local one.
            here = d.workspace_id;
            return relations::get_file_relations_with_conn(db, d, file_path, property_id);
        });
    // The refresh works on pointers into `targets` and updates the entries in place. The vector
    // must not grow between this loop and the output below, or the pointers would dangle.
    std::vector<RelationTarget*> refs;
    for (auto& t : targets) refs.push_back(&t);
    // Runs after the read callback has returned, since it may turn to other workspaces through the
    // same access object.
    services::workspace_access_ops::cross_reads::refresh_foreign_targets(*access, here, refs);
    ordered_json out = ordered_json::array();
    for (const auto& t : targets) out.push_back(types::to_ordered(t));
    return out;
}

ordered_json get_all_file_relations_cmd(FolderStoreState& store, const std::string& workspace_path) {
    const auto access = clone_workspace_access(store);
    std::string here;
    auto all =
        access->with_workspace_read_for_path(workspace_path, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
            here = d.workspace_id;
            return relations::get_all_file_relations_with_conn(db, d);
        });
    // All targets of all cells go into one list, so the foreign ones are refreshed in a single
    // call and not cell by cell. The pointers lead into `all`, which stays unchanged until the
    // answer is built.
    std::vector<RelationTarget*> refs;
    for (auto& [path, cells] : all)
        for (auto& [property, targets] : cells)
            for (auto& t : targets) refs.push_back(&t);
    services::workspace_access_ops::cross_reads::refresh_foreign_targets(*access, here, refs);
    // Sorted by path, then property id, so that one workspace always answers the same text.
    std::map<std::string, std::map<std::string, const std::vector<RelationTarget>*>> sorted;
    // The sorted view holds pointers to the target lists in `all`, so nothing is copied.
    // ordered_json keeps insertion order, and walking this view therefore fixes the order of the
    // keys in the answer.
    for (const auto& [path, cells] : all)
        for (const auto& [property, targets] : cells) sorted[path][property] = &targets;
    ordered_json out = ordered_json::object();
    for (const auto& [path, cells] : sorted) {
        ordered_json by_property = ordered_json::object();
        for (const auto& [property, targets] : cells) {
            ordered_json list = ordered_json::array();
            for (const auto& t : *targets) list.push_back(types::to_ordered(t));
            by_property[property] = std::move(list);
        }
        out[path] = std::move(by_property);
    }
    return out;
}

}  // namespace

// A one-way Relation writes its cell and returns early. A two-way one first checks that both
// properties name each other and that the targets are acceptable, then records the pending pair
// write, updates the counterpart, writes this cell, and builds the answer from a new read. All
// refusals come before the record and the first write, so a rejected call changes neither
// workspace.
WorkspaceMutationResult set_file_relations(FolderStoreState& store, const std::string& workspace_path,
                                           const std::string& file_path, const std::string& filename,
                                           const std::string& property_id, const std::vector<RelationTarget>& targets) {
    const std::vector<PropertyDef> properties = clone_workspace_access(store)->properties_for_path(workspace_path);
    const WorkspaceDescriptor here = clone_workspace_access(store)->descriptor_for_path(workspace_path);
    const PropertyDef* property = find_property(properties, property_id);
    if (!property) throw Error::format("Relation Property was not found: {}", excerpt(property_id));
    if (property->type != PropertyType::Relation) throw Error("Only Relation Properties accept relation targets");
    const bool two_way = is_two_way(*property);
    // Declared at function level so that the lock lasts until the return, covering the repair and
    // the final read as well. One-way writes leave it empty and do not wait for others.
    std::unique_lock<std::mutex> pair_writes;
    if (two_way) pair_writes = relation_steps::hold_two_workspace_writes();

    std::vector<RelationTarget> previous;
    // Read after the lock is taken, so no other two-way write that holds it can change the cell
    // between this read and the steps below. The list is the basis for both the reciprocal changes
    // and their repair; a one-way write needs neither.
    if (two_way)
        previous = clone_workspace_access(store)->with_workspace_read_for_path(
            workspace_path, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
                return relations::get_file_relations_with_conn(db, d, file_path, property_id);
            });
    const auto access = clone_workspace_access(store);
    const closures::ResolvedTargets resolved = resolve_targets(*access, targets);

    if (!two_way) {
        step("write cell");
        WorkspaceMutationResult result =
            closures::set_file_relations_cell(*access, workspace_path, file_path, filename, property_id, resolved);
        // The deltas that came with the write are replaced by the pending notices for the Formula
        // cells of this file. The refresh comes last, so that it sees the finished result.
        result.dependent_deltas.clear();
        add_pending(result.dependent_deltas, here, properties, result.cell, property_id);
        services::workspace_access_ops::cross_reads::refresh_delta_targets(*access, result);
        return result;
    }

    // is_two_way is true only when the config is present, so the dereference holds. The reference
    // leads into `properties`, which lives until the function returns.
    const types::PropertyConfig& config = *property->config;
    // Each optional is tested before it is dereferenced below. target_collection is tested for
    // presence only: the counterpart's root is looked up by workspace id, not by that stored path.
    if (!config.relation_pair_id) throw Error("Two-way Relation is missing its pair ID");
    if (!config.relation_counterpart_property_id) throw Error("Two-way Relation is missing its counterpart Property");
    if (!config.relation_counterpart_workspace_id)
        throw Error("Two-way Relation is missing its counterpart Workspace Folder");
    if (!config.target_collection) throw Error("Two-way Relation has no target Workspace Folder");
    const std::string& counterpart_id = *config.relation_counterpart_property_id;
    const std::string& counterpart_workspace_id = *config.relation_counterpart_workspace_id;

    // The counterpart workspace by its id, where the registry has it now: the stored target path
    // goes stale when that folder is renamed or moved.
    const auto there =
        relation_steps::registered_workspace(store, *clone_workspace_access(store), counterpart_workspace_id);
    // Covers a workspace the registry does not know; a known one with an unusable root has already
    // thrown inside registered_workspace.
    if (!there || there->workspace_id != counterpart_workspace_id)
        throw Error("Two-way Relation counterpart Workspace Folder is unavailable");
    const std::vector<PropertyDef> counterpart_properties =
        clone_workspace_access(store)->properties_for_path(there->root_path);
    const PropertyDef* counterpart = find_property(counterpart_properties, counterpart_id);
    if (!counterpart) throw Error("Two-way Relation counterpart Property is unavailable");
    if (!counterpart->config) throw Error("Two-way Relation counterpart configuration is missing");
    const auto& cc = *counterpart->config;
    // The two configs must mirror each other. If property p of workspace A is paired with q of B,
    // then q must be a two-way Relation with the same pair id that names p as its counterpart
    // property and A as its counterpart workspace. Writing without this match would put edges into
    // a property that does not point back.
    if (counterpart->type != PropertyType::Relation || cc.relation_direction != RelationDirection::TwoWay ||
        cc.relation_pair_id != config.relation_pair_id || cc.relation_counterpart_property_id != property_id ||
        cc.relation_counterpart_workspace_id != here.workspace_id)
        throw Error("Two-way Relation counterpart does not match this Property");

    // This file described as a target, which is the form in which the counterpart's cells refer to
    // it. It is read before the first write, and the same value serves the sync, the repair and
    // the record.
    const RelationTarget source = clone_workspace_access(store)->with_workspace_read_for_path(
        workspace_path, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
            return relations::relation_source_target_with_conn(db, d, file_path, filename);
        });
    // Both properties of a pair may belong to the same workspace; only then can a target be the
    // source file itself.
    const bool same_workspace = there->workspace_id == here.workspace_id;
    for (const auto& [target, id] : resolved) {
        // A target that resolve_targets left without an id is refused here, since its edge back
        // could not be placed. The one-way path hands such targets on to the cell write.
        if (!id || *id != there->workspace_id)
            throw Error("Two-way Relation target belongs to another Workspace Folder");
        if (same_workspace && target.file_id == source.file_id)
            throw Error("A Two-way Relation cannot relate a Member to itself");
    }

    // The reciprocal step compares the cell's targets before and after by (workspace id, member id),
    // so the later list carries the ids resolved above.
    std::vector<RelationTarget> next;
    next.reserve(resolved.size());
    for (const auto& [target, id] : resolved) {
        RelationTarget t = target;
        t.target_workspace_id = id;
        next.push_back(std::move(t));
    }
    // Recorded before the first step, kept until both sides hold the same edges: a process killed
    // between the two workspaces (or a repair that failed) is settled by the next start. A write that
    // adds and removes no target changes nothing in the counterpart and needs no record.
    std::vector<std::string> touched = touched_members(previous, next, there->workspace_id);
    std::optional<folder_store::workspace_access::PairWriteRecord> record;
    // The touched ids are moved into the record and not used afterwards. If [a, b] is merely
    // reordered to [b, a], the list is empty and no record is made, yet the steps below still run
    // and store the new order.
    if (!touched.empty())
        record.emplace(store,
                       folder_store::workspace_access::PairWrite{here.workspace_id, property_id, there->workspace_id,
                                                                 counterpart_id, source, std::move(touched)});
    // Does nothing when no record was needed, so the paths below can call it without asking.
    const auto settled = [&] {
        if (record) record->settled();
    };
    // Set only after repair_reciprocal_step has returned. If the repair itself throws, the flag
    // stays false and the record is kept.
    bool repaired = false;
    auto [written, reciprocal] = [&] {
        try {
            // The three callbacks are, in order, the write to the counterpart, the write of this
            // cell, and the undoing of the first when the second fails. The value is a pair: the
            // written cell and the list of changed counterpart cells.
            return closures::run_two_way_sequence(
                [&] {
                    step("sync reciprocal");
                    auto done = closures::sync_reciprocal_step(*access, there->root_path, counterpart_id, source,
                                                               previous, next);
                    // Marks the moment when the counterpart already has the new edges and this
                    // cell still has the old ones, which is the gap the record exists for.
                    utils::files::crash_point("two-way-relation:counterpart-written");
                    return done;
                },
                [&] {
                    step("write cell");
                    return closures::set_file_relations_cell(*access, workspace_path, file_path, filename, property_id,
                                                             resolved);
                },
                [&] {
                    step("repair reciprocal");
                    // Takes previous and next in the same order as the sync did, not swapped; the
                    // function itself works out the way back from them.
                    closures::repair_reciprocal_step(*access, there->root_path, counterpart_id, source, previous, next);
                    repaired = true;
                });
        } catch (const Error&) {
            // After a completed repair both sides agree again, so the record is closed although
            // the call fails. Without one the record stays. Exceptions that are not an Error
            // bypass this handler and leave it in place as well.
            if (repaired) settled();
            throw;
        }
    }();
    // Reached only when the whole sequence succeeded; closing the record earlier would drop it
    // while the two sides could still differ.
    settled();
    (void)written;

    // The answer is built from the state after both steps, not from the result the cell write
    // returned.
    WorkspaceMutationResult result = clone_workspace_access(store)->with_workspace_read_for_path(
        workspace_path, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
            return services::workspace::values::build_workspace_mutation_result_with_conn(db, d, file_path, property_id,
                                                                                          "set");
        });
    result.dependent_deltas.clear();
    // First come the changed counterpart cells themselves, then the Formula notices of their
    // files, then those of this file. The notices for the counterpart are made with its own
    // descriptor and property list.
    for (const auto& r : reciprocal) result.dependent_deltas.push_back(r.cell);
    for (const auto& r : reciprocal)
        add_pending(result.dependent_deltas, *there, counterpart_properties, r.cell, counterpart_id);
    add_pending(result.dependent_deltas, here, properties, result.cell, property_id);
    // Has to follow the collecting above, so that the reciprocal cells and the notices are in the
    // result when the targets are refreshed.
    services::workspace_access_ops::cross_reads::refresh_delta_targets(*access, result);
    return result;
}

void register_relation_commands(lib::dispatch::CommandTable& t) {
    using lib::dispatch::arg;
    using lib::dispatch::path;
    using lib::dispatch::path_record;
    using lib::dispatch::path_text;
    using lib::dispatch::state;
    // The arguments follow the parameters of the handler one by one; filePath, filename and
    // propertyId all reach it as strings, so a swapped pair would still compile.
    t.sync_on_workspace_lane("workspacePath", "set_file_relations_cmd", &set_file_relations_cmd,
                             state<FolderStoreState>("folderStore"), path("workspacePath"), path("filePath"),
                             path_text("filename"), arg<std::string>("propertyId"),
                             path_record<std::vector<RelationTarget>>("targets"));
    t.sync_on_workspace_lane("workspacePath", "get_file_relations_cmd", &get_file_relations_cmd,
                             state<FolderStoreState>("folderStore"), path("workspacePath"), path("filePath"),
                             arg<std::string>("propertyId"));
    t.sync_on_workspace_lane("workspacePath", "get_all_file_relations_cmd", &get_all_file_relations_cmd,
                             state<FolderStoreState>("folderStore"), path("workspacePath"));
    // The commands for property pairs join the same table here, so register_workspace_commands
    // needs a single call for all the relation commands.
    relation_steps::register_relation_pair_commands(t);
}

}  // namespace korvel::commands::workspace
