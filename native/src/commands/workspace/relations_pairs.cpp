// Relation properties and two-way pairs: creation (one-way, or a pair across two workspaces), the
// conversion of a one-way relation into a pair, and the dissolution of a pair. Two workspaces are
// never written in one transaction: the counterpart is written first, and a later step that fails
// undoes it where it can ("…; counterpart cleanup also failed: …", "…; reciprocal repair also
// failed: …" when the undo fails too).
#include <filesystem>
#include <system_error>

#include "utils/text.hpp"
#include "commands/workspace/frame.hpp"
#include "commands/workspace/relations_shared.hpp"
#include "lib/dispatch/table.hpp"
#include "utils/decode.hpp"
#include "utils/error.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "folder_store/workspace_access/write_closures.hpp"
#include "services/workspace_access_ops/cross_reads.hpp"

namespace korvel::commands::workspace::relation_steps {

namespace {

namespace fs = std::filesystem;
namespace closures = folder_store::workspace_access::closures;
using folder_store::FolderStoreState;
using folder_store::workspace_access::WorkspaceAccess;
using types::PropertyConfig;
using types::PropertyDef;
using types::PropertyType;
using types::RelationDirection;
using types::RelationTarget;

// `direction` as the call names it; any other word is refused with the decoder's text.
struct DirectionArg {
    // Only a starting value: decode_node builds the struct from the word in the call, so a missing
    // word does not silently become one-way here.
    RelationDirection value = RelationDirection::OneWay;
    static DirectionArg decode_node(const decode::Node& v) {
        return {decode::decode_enum<RelationDirection>(
            v, {{"one-way", RelationDirection::OneWay}, {"two-way", RelationDirection::TwoWay}})};
    }
};

// A side that no longer exists becomes JSON null instead of a missing member, so the caller can
// read both members whichever side was kept.
ordered_json property_or_null(const std::optional<PropertyDef>& p) {
    return p ? types::to_ordered(*p) : ordered_json(nullptr);
}

// Answer of the convert and change commands. The counterpart workspace comes in as a bare id
// because it may no longer be registered when an orphaned pair is dissolved. A relation that
// points at its own workspace lists the same id twice.
ordered_json lifecycle_result(const std::optional<PropertyDef>& property, const std::optional<PropertyDef>& counterpart,
                              const std::string& workspace_id, const std::string& counterpart_workspace_id) {
    ordered_json j = ordered_json::object();
    j["property"] = property_or_null(property);
    j["counterpart"] = property_or_null(counterpart);
    j["affectedWorkspaceIds"] = ordered_json::array({workspace_id, counterpart_workspace_id});
    return j;
}

// Works on its own copy and clears only the pairing, so the target path, the target id and the
// other settings stay and the kept side goes on pointing where it did. The three pair fields are
// cleared together with the direction, so that no half of a pair is left in the config.
PropertyConfig as_one_way_relation_config(PropertyConfig c) {
    c.relation_direction = RelationDirection::OneWay;
    c.relation_pair_id.reset();
    c.relation_counterpart_property_id.reset();
    c.relation_counterpart_workspace_id.reset();
    return c;
}

// Config of one side of a pair, seen from that side: `target` is the workspace it points at and
// `counterpart_id` the property over there. Creation calls it twice with the roles swapped: the
// property in the target workspace gets (source, pair, property_id), the one in the source gets
// (target, pair, counterpart_id). The target's id is stored twice, as the target and as the
// counterpart workspace; change_two_way_relation_cmd reads the second.
PropertyConfig pair_config(const WorkspaceDescriptor& target, const std::string& pair_id,
                           const std::string& counterpart_id) {
    PropertyConfig c;
    c.target_collection = target.root_path;
    c.target_workspace_id = target.workspace_id;
    c.relation_direction = RelationDirection::TwoWay;
    c.relation_pair_id = pair_id;
    c.relation_counterpart_property_id = counterpart_id;
    c.relation_counterpart_workspace_id = target.workspace_id;
    return c;
}

// "Delete or reassign dependent Rollups first: {names}" when a rollup of `properties` rolls up
// through `relation_id`.
void refuse_dependent_rollups(const std::vector<const std::vector<PropertyDef>*>& lists,
                              const std::vector<std::string>& relation_ids) {
    // `lists[i]` is searched for rollups over `relation_ids[i]`, so both vectors must have the
    // same length and order. Rollups shown as "Total" and "Latest" are reported as "Total,
    // Latest". Callers run this before their first write, so a refusal leaves both workspaces as
    // they were.
    std::string names;
    for (size_t i = 0; i < lists.size(); ++i)
        for (const auto& p : *lists[i])
            if (p.type == PropertyType::Rollup && p.config && p.config->rollup_relation_property_id == relation_ids[i])
                names += (names.empty() ? "" : ", ") + p.display_name;
    if (!names.empty()) throw Error::format("Delete or reassign dependent Rollups first: {}", names);
}

// Deletes a counterpart made by a step that then failed, and passes the first failure on; when the
// deletion fails too, both are said.
[[noreturn]] void clean_up_counterpart(WorkspaceAccess& access, const std::string& root,
                                       const std::string& counterpart_id, const Error& failure) {
    // The announcement sits inside the try as well, so an Error thrown by the hook is reported
    // like a deletion that failed.
    try {
        step("delete counterpart");
        delete_property(access, root, counterpart_id);
    } catch (const Error& cleanup) {
        throw Error::format("{}; counterpart cleanup also failed: {}", failure.what(), cleanup.what());
    }
    // Thrown by name and not with a bare `throw;`, because the self-link check of the conversion
    // calls this with a fresh Error while no exception is being handled, and a bare throw would
    // then end the process.
    throw failure;
}

// --- create_relation_property_cmd -----------------------------------------------------------------------

ordered_json create_relation_property_cmd(FolderStoreState& store, const std::string& workspace_path,
                                          const std::string& target_workspace_path, const std::string& display_name,
                                          const std::optional<std::string>& counterpart_display_name,
                                          const DirectionArg& direction) {
    // The lock needs a named variable: as an unnamed temporary it would be released at the end of
    // this statement. The direction has not been looked at yet, so a one-way creation waits its
    // turn here too.
    const auto pair_writes = hold_two_workspace_writes();
    // Trimmed before the check, so a name of blanks alone is refused like an empty one, and the
    // trimmed form is what gets stored.
    const std::string name = utils::text::trim(display_name);
    if (name.empty()) throw Error("Relation Property name is required");
    // Both paths are resolved before any write, so a path that leads to no workspace fails the
    // command with nothing to undo.
    const WorkspaceDescriptor source = clone_workspace_access(store)->descriptor_for_path(workspace_path);
    const WorkspaceDescriptor target = clone_workspace_access(store)->descriptor_for_path(target_workspace_path);
    const auto access = clone_workspace_access(store);

    ordered_json out = ordered_json::object();
    if (direction.value == RelationDirection::OneWay) {
        // A single write in a single workspace, so there is nothing to clean up on failure. The
        // target is stored both by path and by id: relation_target_workspace falls back on the id
        // when the folder is no longer at the path.
        PropertyConfig config;
        config.target_collection = target.root_path;
        config.target_workspace_id = target.workspace_id;
        config.relation_direction = RelationDirection::OneWay;
        step("create property");
        out["property"] =
            types::to_ordered(closures::create_one_way_relation_property(*access, workspace_path, name, config));
        out["counterpart"] = nullptr;
        out["counterpartWorkspaceId"] = nullptr;
        return out;
    }

    // Checked only for a pair; a one-way creation ignores this name. A missing name counts as an
    // empty one and is refused.
    const std::string counterpart_name = utils::text::trim(counterpart_display_name.value_or(""));
    if (counterpart_name.empty()) throw Error("Counterpart Relation Property name is required");
    // All three ids are made before the first write because each side's config names the other:
    // the counterpart is stored with `property_id` while that property does not exist yet.
    const std::string pair_id = closures::fresh_uuid();
    const std::string property_id = closures::fresh_uuid();
    const std::string counterpart_id = closures::fresh_uuid();

    // From here until the second creation succeeds, the target workspace holds a property whose
    // partner is missing. That is why a failure of the second step has to delete it again.
    step("create counterpart");
    const PropertyDef counterpart = closures::create_relation_property_with_id(
        *access, target.root_path, counterpart_id, counterpart_name, pair_config(source, pair_id, property_id));
    // Declared outside the try so that the answer below can use it. clean_up_counterpart never
    // returns, so code after the catch runs only when both sides exist.
    PropertyDef property;
    try {
        step("create property");
        property = closures::create_relation_property_with_id(*access, source.root_path, property_id, name,
                                                              pair_config(target, pair_id, counterpart_id));
    } catch (const Error& e) {
        clean_up_counterpart(*access, target.root_path, counterpart_id, e);
    }
    out["property"] = types::to_ordered(property);
    out["counterpart"] = types::to_ordered(counterpart);
    out["counterpartWorkspaceId"] = target.workspace_id;
    return out;
}

// --- convert_relation_to_two_way_cmd --------------------------------------------------------------------

// The target workspace of a one-way relation: the one at its stored path; when that path is no
// workspace any more (the folder was renamed or moved), the one its stored id is registered under now.
WorkspaceDescriptor relation_target_workspace(FolderStoreState& store, const PropertyConfig& config) {
    try {
        // The stored path is dereferenced unchecked; the caller must have refused a config without
        // one, as the conversion does.
        return clone_workspace_access(store)->descriptor_for_path(*config.target_collection);
    } catch (const Error&) {
        // Both bare throws pass on the error of the path lookup: when no id was stored, and when
        // no workspace is registered under the id. A registered workspace that cannot be reached
        // fails with registered_workspace's own error instead.
        if (!config.target_workspace_id) throw;
        const auto moved = registered_workspace(store, *clone_workspace_access(store), *config.target_workspace_id);
        if (!moved) throw;
        return *moved;
    }
}

ordered_json convert_relation_to_two_way_cmd(FolderStoreState& store, const std::string& workspace_path,
                                             const std::string& property_id,
                                             const std::string& counterpart_display_name) {
    const auto pair_writes = hold_two_workspace_writes();
    const std::string name = utils::text::trim(counterpart_display_name);
    if (name.empty()) throw Error("Counterpart Relation Property name is required");
    const WorkspaceDescriptor source = clone_workspace_access(store)->descriptor_for_path(workspace_path);
    const std::vector<PropertyDef> properties = clone_workspace_access(store)->properties_for_path(workspace_path);
    // `found`, and `config` below, point into `properties`, so the vector must stay alive and
    // unchanged until the answer has been built.
    const PropertyDef* found = find_property(properties, property_id);
    if (!found) throw Error::format("Relation Property was not found: {}", excerpt(property_id));
    if (found->type != PropertyType::Relation) throw Error("Only a Relation Property can become two-way");
    if (!found->config) throw Error("Relation Property has no target Workspace Folder");
    const PropertyConfig& config = *found->config;
    if (config.relation_direction == RelationDirection::TwoWay) throw Error("Relation Property is already two-way");
    if (!config.target_collection) throw Error("Relation Property has no target Workspace Folder");
    const WorkspaceDescriptor target = relation_target_workspace(store, config);
    // The stored path may by now lead to a different workspace. If the config says id "A" and the
    // folder there has id "B", going on would create the counterpart in the wrong place. A config
    // without an id accepts whatever workspace the path leads to.
    if (config.target_workspace_id && *config.target_workspace_id != target.workspace_id)
        throw Error("Relation target Workspace Folder identity does not match");

    // Only two new ids are needed, since the property being converted keeps its own.
    const std::string pair_id = closures::fresh_uuid();
    const std::string counterpart_id = closures::fresh_uuid();
    const auto access = clone_workspace_access(store);
    // First write. The relation itself stays one-way in the store until the last step, so until
    // then deleting the counterpart is enough to undo everything; each failure from here on goes
    // through clean_up_counterpart.
    step("create counterpart");
    const PropertyDef counterpart = closures::create_relation_property_with_id(
        *access, target.root_path, counterpart_id, name, pair_config(source, pair_id, property_id));

    std::vector<services::workspace_access_ops::cross_reads::RelationGroup> groups;
    try {
        step("read edges");
        groups = services::workspace_access_ops::cross_reads::relation_value_read(*access, workspace_path, property_id);
    } catch (const Error& e) {
        clean_up_counterpart(*access, target.root_path, counterpart_id, e);
    }
    // A file can link to itself only when the relation points at its own workspace. A target
    // without a workspace id counts as being in the source: member "a" with target "a" and no
    // workspace id is refused, "a" with target "b" passes. The counterpart already exists at this
    // point, so it is deleted before the refusal is passed on.
    if (source.workspace_id == target.workspace_id)
        for (const auto& g : groups)
            for (const auto& t : g.targets)
                if (t.file_id == g.member_id &&
                    t.target_workspace_id.value_or(source.workspace_id) == source.workspace_id)
                    clean_up_counterpart(*access, target.root_path, counterpart_id,
                                         Error("Remove self-links before converting this Relation to two-way"));
    try {
        // Turns the existing links round, one call per source file: for a file A with the targets
        // X and Y, A is described as a link target in `from` and handed over together with X and Y
        // for the counterpart property.
        for (const auto& g : groups) {
            RelationTarget from;
            from.workspace_path = source.root_path;
            from.target_workspace_id = source.workspace_id;
            from.file_id = g.member_id;
            from.file_path = g.path;
            from.filename = g.filename;
            // The error-code form keeps a file that is missing or cannot be read from stopping the
            // conversion: its link is still carried over and `is_dir` stays as it was. The
            // throwing form would raise a std::filesystem exception, which the catch for Error
            // below does not handle, and the counterpart would stay behind.
            std::error_code ec;
            const auto status = fs::status(g.path, ec);
            if (!ec && status.type() != fs::file_type::not_found) from.is_dir = fs::is_directory(status);
            step("sync reciprocal");
            closures::convert_reciprocal_step(*access, target.root_path, counterpart_id, from, g.targets);
        }
    } catch (const Error& e) {
        clean_up_counterpart(*access, target.root_path, counterpart_id, e);
    }

    // Begins as a copy of the stored config, so settings outside the pairing survive. The target
    // path is set to the root found now, which also replaces a path that went stale when the
    // folder moved.
    PropertyConfig paired = config;
    paired.target_collection = target.root_path;
    paired.target_workspace_id = target.workspace_id;
    paired.relation_direction = RelationDirection::TwoWay;
    paired.relation_pair_id = pair_id;
    paired.relation_counterpart_property_id = counterpart_id;
    paired.relation_counterpart_workspace_id = target.workspace_id;
    // The step that makes the relation two-way, placed last so that the pair is announced on this
    // side only after the reciprocal links are written. When it fails, the counterpart goes and
    // the stored one-way config is still the valid one.
    try {
        step("update property");
        closures::update_relation_config(*access, workspace_path, property_id, paired);
    } catch (const Error& e) {
        clean_up_counterpart(*access, target.root_path, counterpart_id, e);
    }
    // The answer is put together from the definition read at the start and the config just
    // written; the property is not read again.
    PropertyDef property = *found;
    property.config = paired;
    return lifecycle_result(property, counterpart, source.workspace_id, target.workspace_id);
}

// --- change_two_way_relation_cmd -----------------------------------------------------------------------

ordered_json change_two_way_relation_cmd(FolderStoreState& store, const std::string& workspace_path,
                                         const std::string& property_id, const std::string& keep) {
    const auto pair_writes = hold_two_workspace_writes();
    // "this" keeps the property the call names, "counterpart" the other side, "none" neither. The
    // word is checked before any workspace is opened.
    if (keep != "this" && keep != "counterpart" && keep != "none")
        throw Error("Unknown Two-way Relation lifecycle choice");
    const WorkspaceDescriptor source = clone_workspace_access(store)->descriptor_for_path(workspace_path);
    const std::vector<PropertyDef> properties = clone_workspace_access(store)->properties_for_path(workspace_path);
    const PropertyDef* found = find_property(properties, property_id);
    if (!found) throw Error::format("Relation Property was not found: {}", excerpt(property_id));
    if (!found->config || found->config->relation_direction != RelationDirection::TwoWay)
        throw Error("Relation Property is not two-way");
    const PropertyConfig& config = *found->config;
    if (!config.relation_counterpart_property_id) throw Error("Two-way Relation has no counterpart Property");
    if (!config.target_collection) throw Error("Two-way Relation has no target Workspace Folder");

    // The counterpart workspace by its id where the registry has it now (its stored path goes stale
    // when the folder is renamed). A workspace no longer registered (forgotten or cleaned up), or a
    // counterpart property that is gone from its workspace, leaves an orphan: its counterpart counts
    // as deleted already, so the pair can still be dissolved. A registered workspace out of reach
    // (a drive not mounted) fails: its counterpart may come back.
    std::optional<WorkspaceDescriptor> target;
    if (config.relation_counterpart_workspace_id)
        target = registered_workspace(store, *clone_workspace_access(store), *config.relation_counterpart_workspace_id);
    else
        target = clone_workspace_access(store)->descriptor_for_path(*config.target_collection);
    std::vector<PropertyDef> target_properties;
    std::optional<PropertyDef> counterpart;
    if (target) {
        target_properties = clone_workspace_access(store)->properties_for_path(target->root_path);
        // `q` points into `target_properties`, while `counterpart` is a copy of its own. A
        // counterpart without a config is refused here, which is what lets the code below
        // dereference `counterpart->config` unchecked.
        if (const PropertyDef* q = find_property(target_properties, *config.relation_counterpart_property_id)) {
            if (!q->config) throw Error("Two-way Relation counterpart configuration is missing");
            counterpart = *q;
        }
    }
    // Past this point the counterpart workspace id is known to be present, and the comparisons and
    // `target_id` below rely on it.
    if (!config.relation_counterpart_workspace_id)
        throw Error("Two-way Relation counterpart Workspace Folder is missing");
    // Both sides must name each other before either is changed or deleted. For property P in
    // workspace W1 with pair id "x", the counterpart must be a two-way relation that holds "x", P
    // and W1; otherwise the deletion below could hit a property that belongs to another pair.
    if (counterpart) {
        const PropertyConfig& cc = *counterpart->config;
        if (target->workspace_id != *config.relation_counterpart_workspace_id ||
            counterpart->type != PropertyType::Relation || cc.relation_direction != RelationDirection::TwoWay ||
            cc.relation_pair_id != config.relation_pair_id || cc.relation_counterpart_property_id != property_id ||
            cc.relation_counterpart_workspace_id != source.workspace_id)
            throw Error("Two-way Relation counterpart does not match this Property");
    } else if (keep == "counterpart") {
        // An orphan can still be dissolved with "this" or "none", but there is nothing to keep on
        // the other side. The "counterpart" branch below dereferences `counterpart` and `target`
        // on the strength of this check.
        throw Error("Two-way Relation counterpart Property is unavailable");
    }
    // For an orphan whose workspace is no longer registered, the answer still names that
    // workspace, by the id stored in this property.
    const std::string target_id = target ? target->workspace_id : *config.relation_counterpart_workspace_id;

    // Only rollups over a side about to be deleted stand in the way, and they are looked for in
    // that side's workspace. All of these checks come before the first write.
    if (counterpart && keep == "this") refuse_dependent_rollups({&target_properties}, {counterpart->id});
    if (keep == "counterpart") refuse_dependent_rollups({&properties}, {property_id});
    if (keep == "none") {
        if (counterpart)
            refuse_dependent_rollups({&properties, &target_properties}, {property_id, counterpart->id});
        else
            refuse_dependent_rollups({&properties}, {property_id});
    }

    const auto access = clone_workspace_access(store);
    // Deletes the side not kept; when that fails, the kept side gets its pairing back.
    const auto delete_or_restore = [&](const char* what, const std::string& root, const std::string& id,
                                       const char* restore_step, const std::string& kept_root,
                                       const PropertyDef& kept) {
        // `kept` must be the definition as it was before the change, with its pairing still in the
        // config, because that config is what gets written back.
        try {
            step(what);
            delete_property(*access, root, id);
        } catch (const Error& e) {
            try {
                step(restore_step);
                closures::update_relation_config(*access, kept_root, kept.id, *kept.config);
            } catch (const Error& restore) {
                throw Error::format("{}; reciprocal repair also failed: {}", e.what(), restore.what());
            }
            // Reached only when the restore worked: it passes on the failure of the deletion, and
            // the pair is whole again.
            throw;
        }
    };

    // The kept side is made one-way before the other side is deleted. A config can be put back by
    // writing the old one again, whereas a deleted property takes its values and edges with it.
    // For an orphan the update is the only write.
    if (keep == "this") {
        PropertyDef kept = *found;
        kept.config = as_one_way_relation_config(config);
        step("update property");
        closures::update_relation_config(*access, workspace_path, property_id, *kept.config);
        if (counterpart)
            delete_or_restore("delete counterpart", target->root_path, counterpart->id, "restore property",
                              workspace_path, *found);
        return lifecycle_result(kept, std::nullopt, source.workspace_id, target_id);
    }
    // The same two steps with the roles swapped: the counterpart becomes one-way in its workspace,
    // then the named property is deleted here, and `*counterpart` still holds the paired config
    // for a restore.
    if (keep == "counterpart") {
        PropertyDef kept = *counterpart;
        kept.config = as_one_way_relation_config(*counterpart->config);
        step("update counterpart");
        closures::update_relation_config(*access, target->root_path, counterpart->id, *kept.config);
        delete_or_restore("delete property", workspace_path, property_id, "restore counterpart", target->root_path,
                          *counterpart);
        return lifecycle_result(std::nullopt, kept, source.workspace_id, target_id);
    }
    // Neither deletion is undone. If the second one fails, this property remains as an orphan, and
    // calling the command again finds no counterpart and goes straight to deleting it.
    if (counterpart) {
        step("delete counterpart");
        delete_property(*access, target->root_path, counterpart->id);
    }
    step("delete property");
    delete_property(*access, workspace_path, property_id);
    return lifecycle_result(std::nullopt, std::nullopt, source.workspace_id, target_id);
}

}  // namespace

// The readers after each function pointer must follow the order of that function's parameters.
// Each command runs on the lane of `workspacePath` alone, so the lane does not cover the other
// workspace; hold_two_workspace_writes does that between these commands. An unknown `direction` is
// refused while decoding, an unknown `keep` by the command itself.
void register_relation_pair_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    t.sync_on_workspace_lane("workspacePath", "create_relation_property_cmd", &create_relation_property_cmd,
                             state<FolderStoreState>("folderStore"), path("workspacePath"), path("targetWorkspacePath"),
                             arg<std::string>("displayName"), opt<std::string>("counterpartDisplayName"),
                             arg<DirectionArg>("direction"));
    t.sync_on_workspace_lane("workspacePath", "convert_relation_to_two_way_cmd", &convert_relation_to_two_way_cmd,
                             state<FolderStoreState>("folderStore"), path("workspacePath"),
                             arg<std::string>("propertyId"), arg<std::string>("counterpartDisplayName"));
    t.sync_on_workspace_lane("workspacePath", "change_two_way_relation_cmd", &change_two_way_relation_cmd,
                             state<FolderStoreState>("folderStore"), path("workspacePath"),
                             arg<std::string>("propertyId"), arg<std::string>("keep"));
}

}  // namespace korvel::commands::workspace::relation_steps
