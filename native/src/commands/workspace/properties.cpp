// The property commands of one Workspace Folder: its schema (list, create, update, delete, reorder),
// the options of select-like properties, the change of a Formula property together with the formulas
// it retypes, and the global tags of one file named by their labels.
//
// Checks that read the cached open snapshot run before the write wrapper (a write in between is not
// seen by them); everything the services and the store test runs inside it, under the writer lock.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/workspace/cell_deltas.hpp"
#include "commands/workspace/families.hpp"
#include "commands/workspace/frame.hpp"
#include "folder_store/structured/domain.hpp"
#include "folder_store/structured/store.hpp"
#include "lib/dispatch/table.hpp"
#include "services/workspace/formula_checks.hpp"
#include "services/workspace/types.hpp"
#include "utils/decode.hpp"
#include "utils/error.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "folder_store/workspace_access/write_closures.hpp"
#include "services/workspace/folder_domain.hpp"
#include "services/workspace_access_ops/formula_properties.hpp"
#include "services/workspace/properties.hpp"
#include "services/workspace/global_slots.hpp"

namespace korvel::commands::workspace {

namespace {

namespace st = folder_store::structured;
namespace closures = folder_store::workspace_access::closures;
namespace props = services::workspace::properties;
namespace formula_properties = services::workspace_access_ops::formula_properties;
namespace checks = services::workspace::formula_checks;
using folder_store::FolderStoreState;
using folder_store::workspace_access::WorkspaceChangeKind;
using lib::dispatch::arg;
using lib::dispatch::opt;
using lib::dispatch::path;
using lib::dispatch::path_text;
using lib::dispatch::raw;
using lib::dispatch::state;
using services::workspace::WorkspaceDescriptor;
using types::OptionColor;
using types::PropertyConfig;
using types::PropertyDef;
using types::PropertyType;
using types::RelationDirection;

// ---- arguments ------------------------------------------------------------------------------------

// `propertyType`: one of the fifteen type words.
struct PropertyTypeArg {
    PropertyType value = PropertyType::Text;
    // The accepted words are whatever types::to_string gives for the values 0 up to Formula. The
    // loop therefore needs Formula to stay the highest enumerator and the values to have no gaps.
    // A type added after Formula would be refused as an argument until the bound moves.
    static PropertyTypeArg decode_node(const decode::Node& v) {
        // Built once, on the first decode, and shared by later calls; the initialisation of a
        // local static is thread-safe. The table holds string_views, so the text behind
        // types::to_string has to outlive it.
        static const std::vector<std::pair<std::string_view, PropertyType>> words = [] {
            std::vector<std::pair<std::string_view, PropertyType>> w;
            for (int t = 0; t <= static_cast<int>(PropertyType::Formula); ++t)
                w.emplace_back(types::to_string(static_cast<PropertyType>(t)), static_cast<PropertyType>(t));
            return w;
        }();
        return {decode::read_enum(v, words)};
    }
};

// Being noreturn lets the readers below end a catch block with this call and no return value. The
// text names the key and the command, for example "invalid args `icon` for command
// `update_property_cmd`: " followed by the cause.
[[noreturn]] void invalid_arg(const ipc::Request& r, const char* key, const std::string& cause) {
    throw Error(fmt::format("invalid args `{}` for command `{}`: {}", key, r.command, cause));
}

// Gives nullptr both when the arguments are not an object and when the key is absent. A key
// present with JSON null gives a real pointer to that null, and this difference is what icon_arg
// relies on. The pointer leads into r.args, so it is valid only as long as the request is.
const nlohmann::json* lookup(const ipc::Request& r, const char* key) {
    if (!r.args.is_object()) return nullptr;
    auto it = r.args.find(key);
    return it == r.args.end() ? nullptr : &*it;
}

// The arguments the table cannot express, read by the command from the call in declaration order with
// the dispatcher's texts: `icon`, whose null (remove) differs from its absence (keep), and those
// declared after it.
props::IconUpdate icon_arg(const ipc::Request& r) {
    const auto* v = lookup(r, "icon");
    // Three outcomes: no `icon` key keeps the stored icon, `"icon": null` removes it, and a string
    // replaces it. An empty string is neither absent nor null, so it takes the third way.
    if (!v) return props::IconUpdate::keep();
    if (v->is_null()) return props::IconUpdate::clear();
    try {
        // Decode errors know nothing of the call, so they are caught here and raised again with
        // the key and command in front.
        return props::IconUpdate::set(decode::from_json<std::string>(*v));
    } catch (const std::exception& e) {
        invalid_arg(r, "icon", e.what());
    }
}

// Unlike icon_arg, absence and null mean the same here: both give nullopt. T appears only in the
// return type, so callers must name it.
template <typename T>
std::optional<T> optional_arg(const ipc::Request& r, const char* key) {
    const auto* v = lookup(r, key);
    if (!v || v->is_null()) return std::nullopt;
    try {
        return decode::from_json<T>(*v);
    } catch (const std::exception& e) {
        invalid_arg(r, key, e.what());
    }
}

// Only an absent key counts as missing. A null is handed to the decoder of T, which decides
// whether to accept it.
template <typename T>
T required_arg(const ipc::Request& r, const char* key) {
    const auto* v = lookup(r, key);
    // Raised outside the try block, so it is wrapped once. The command and key appear twice in the
    // text: "invalid args `formulaConfigs` for command `update_formula_property_cmd`: command
    // update_formula_property_cmd missing required key formulaConfigs".
    if (!v) invalid_arg(r, key, fmt::format("command {} missing required key {}", r.command, key));
    try {
        return decode::from_json<T>(*v);
    } catch (const std::exception& e) {
        invalid_arg(r, key, e.what());
    }
}

// ---- lookups --------------------------------------------------------------------------------------

// The id as the property list carries it: slot names as they are, a UUID in any accepted spelling in
// its canonical form, anything else unchanged (no listed property has it).
std::string listed_id(const std::string& id) {
    // Slot names are tested first because they are listed under that name and must not go through
    // the UUID parser. For other ids a parse failure is no error: the id comes back as given, and
    // the lookup that follows reports that nothing was found.
    if (services::workspace::global_slots::slot_from_property_id(id)) return id;
    try {
        return st::Uuid::parse("property ID", id).str();
    } catch (const std::exception&) {
        return id;
    }
}

// Only the searched id is normalised; the ids in the list are compared as they stand, so the list
// has to come from a source that already carries the listed form. The result points into `list`,
// which the caller must keep alive and unchanged while using it.
const PropertyDef* find_property(const std::vector<PropertyDef>& list, const std::string& id) {
    const std::string key = listed_id(id);
    auto it = std::find_if(list.begin(), list.end(), [&](const PropertyDef& p) { return p.id == key; });
    return it == list.end() ? nullptr : &*it;
}

// A missing config and a config without a direction both count as not two-way. The type is not
// looked at, so callers that care must test it themselves.
bool two_way(const std::optional<PropertyConfig>& c) {
    return c && c->relation_direction && *c->relation_direction == RelationDirection::TwoWay;
}

// Keeps the order of the definitions. Starting from array() makes an empty list answer [] and not
// null.
ordered_json ordered_list(const std::vector<PropertyDef>& defs) {
    ordered_json out = ordered_json::array();
    for (const auto& d : defs) out.push_back(types::to_ordered(d));
    return out;
}

// ---- schema ---------------------------------------------------------------------------------------

ordered_json get_properties_cmd(FolderStoreState& store, const std::string& workspace_path) {
    return ordered_list(clone_workspace_access(store)->properties_for_path(workspace_path));
}

// Both refusals come before the write, so a rejected call creates nothing. The answer is the
// definition the closure returns, not an echo of the arguments.
ordered_json create_property_cmd(FolderStoreState& store, const std::string& workspace_path, const std::string& name,
                                 const std::string& display_name, PropertyTypeArg type,
                                 const std::optional<PropertyConfig>& config,
                                 const std::optional<std::string>& property_id) {
    // A two-way Relation consists of two properties whose configs name each other, and this
    // command writes just one. Created here, it would have no counterpart, and set_file_relations
    // would refuse to write its cells.
    if (type.value == PropertyType::Relation && two_way(config))
        throw Error("Two-way Relations must be created through the paired Relation command");
    // Reports a bad config by throwing. It is called for whatever type is being created and gets
    // the type as an argument, so the choice of which types to examine lies with it.
    formula_properties::validate_rollup_config_for_path(*clone_workspace_access(store), workspace_path, type.value,
                                                        config);
    return types::to_ordered(closures::create_property(*clone_workspace_access(store), workspace_path, property_id,
                                                       name, display_name, type.value, config));
}

// The snapshot checks of a configuration change: the property exists; a relation keeps its target
// and its pairing; a formula goes through its own command; a rollup names a usable relation.
void check_config_update(folder_store::workspace_access::WorkspaceAccess& access, const std::string& workspace_path,
                         const std::string& property_id, const PropertyConfig& config) {
    const auto listed = access.properties_for_path(workspace_path);
    // `def` points into `listed`, so the list is held in a local for the whole check.
    const PropertyDef* def = find_property(listed, property_id);
    if (!def) throw Error(fmt::format("Property was not found: {}", excerpt(property_id)));
    if (def->type == PropertyType::Relation) {
        // A Relation stored without a config is compared as one whose fields all have their
        // defaults.
        const PropertyConfig current = def->config.value_or(PropertyConfig{});
        // The new config has to repeat the current target. Leaving a field out counts as a change
        // in the same way as giving another value.
        if (current.target_workspace_id != config.target_workspace_id ||
            current.target_collection != config.target_collection)
            throw Error("A Relation Property target cannot be changed after creation");
        // These four fields tie a pair together, and set_file_relations checks that both sides
        // mirror each other. Changing them on one side alone would make that check fail for later
        // cell writes. An update that leaves out a stored relation_pair_id is refused too, since
        // an empty optional differs from a filled one.
        if (current.relation_direction != config.relation_direction ||
            current.relation_pair_id != config.relation_pair_id ||
            current.relation_counterpart_property_id != config.relation_counterpart_property_id ||
            current.relation_counterpart_workspace_id != config.relation_counterpart_workspace_id)
            throw Error("Relation direction changes require the paired lifecycle command");
    }
    // The stored type decides here, not anything in the request. Formulas take their configs
    // through update_formula_property_cmd, which also reports whether the change was semantic.
    if (def->type == PropertyType::Formula)
        throw Error("Formula configuration updates must use update_formula_property_cmd");
    formula_properties::validate_rollup_config_for_path(access, workspace_path, def->type, config);
}

void update_property_cmd(FolderStoreState& store, const std::string& workspace_path, const std::string& property_id,
                         const std::optional<std::string>& display_name, const ipc::Request& request) {
    // Both arguments are decoded before any check or write. When both are malformed, the error
    // names `icon`, because it is read first.
    const props::IconUpdate icon = icon_arg(request);
    const auto config = optional_arg<PropertyConfig>(request, "config");
    // A call that changes just the name or the icon skips this check and the one inside the write;
    // both concern the config alone.
    if (config) check_config_update(*clone_workspace_access(store), workspace_path, property_id, *config);
    clone_workspace_access(store)->with_workspace_write_for_path(
        workspace_path, WorkspaceChangeKind::Properties, [&](SQLite::Database& db, const WorkspaceDescriptor&) {
            if (config) {
                // The list is read again on the write's own connection, with the synthetic global
                // properties merged in, so this check judges the state that the update below is
                // applied to and not the earlier snapshot.
                const auto listed = props::get_properties_with_globals(
                    db, services::workspace::global_slots::synthetic_global_properties(store));
                // The check returns the refusal text, or nothing when the change is allowed.
                // Throwing it leaves the callback before update_property_with_conn is reached. The
                // id is passed in its listed form to match the ids in `listed`.
                if (auto refused = checks::validate_generic_property_config_update(listed, listed_id(property_id)))
                    throw Error(*refused);
            }
            props::update_property_with_conn(db, property_id, display_name, icon, config);
        });
}

void delete_property_cmd(FolderStoreState& store, const std::string& workspace_path, const std::string& property_id) {
    const auto listed = clone_workspace_access(store)->properties_for_path(workspace_path);
    const PropertyDef* def = find_property(listed, property_id);
    if (!def) throw Error(fmt::format("Property was not found: {}", excerpt(property_id)));
    // Deleting one half would leave the other half naming a property that is gone. One-way
    // Relations pass and are deleted like other properties.
    if (two_way(def->config)) throw Error("Two-way Relation Properties require an explicit pair deletion choice");
    std::vector<std::string> rollups;
    // A Rollup reads through a Relation property, so deleting that Relation would leave it without
    // its source. The id in the Rollup's config may be spelled differently from the listed one,
    // hence listed_id on that side; def->id already has the listed form. All dependents are
    // collected before throwing, so the message names them together, for example "first: Total,
    // Count".
    for (const auto& p : listed)
        if (p.type == PropertyType::Rollup && p.config && p.config->rollup_relation_property_id &&
            listed_id(*p.config->rollup_relation_property_id) == def->id)
            rollups.push_back(p.display_name);
    if (!rollups.empty())
        throw Error(fmt::format("Delete or reassign dependent Rollups first: {}", fmt::join(rollups, ", ")));
    clone_workspace_access(store)->with_workspace_write_for_path(
        workspace_path, WorkspaceChangeKind::Properties, [&](SQLite::Database& db, const WorkspaceDescriptor&) {
            // The intent takes the stored id, which for a global slot is not the slot name the
            // list shows; resolve_stored_property_id translates it. The lookups above used the
            // listed form instead.
            services::workspace::folder_domain::commit_on_connection(
                db, st::DeleteProperty{services::workspace::global_slots::resolve_stored_property_id(property_id)});
        });
}

void reorder_properties_cmd(FolderStoreState& store, const std::string& workspace_path,
                            const std::vector<std::string>& property_ids) {
    // The ids go on in the order given, which is the order asked for; nothing is checked or
    // completed at this level.
    closures::reorder_properties(*clone_workspace_access(store), workspace_path, property_ids);
}

// ---- options --------------------------------------------------------------------------------------

ordered_json add_property_option_cmd(FolderStoreState& store, const std::string& workspace_path,
                                     const std::string& property_id, const std::string& value,
                                     const std::optional<OptionColor>& color,
                                     const std::optional<std::string>& option_id,
                                     const std::optional<std::string>& icon) {
    return types::to_ordered(closures::add_property_option(*clone_workspace_access(store), workspace_path, property_id,
                                                           value, color, option_id, icon));
}

// The option is addressed by its own id alone, as in the deletion below. Adding and reordering
// options name the property as well.
void update_property_option_cmd(FolderStoreState& store, const std::string& workspace_path,
                                const std::string& option_id, const std::string& value,
                                const std::optional<OptionColor>& color, const std::optional<std::string>& icon) {
    closures::update_property_option(*clone_workspace_access(store), workspace_path, option_id, value, color, icon);
}

void delete_property_option_cmd(FolderStoreState& store, const std::string& workspace_path,
                                const std::string& option_id) {
    closures::delete_property_option(*clone_workspace_access(store), workspace_path, option_id);
}

void reorder_property_options_cmd(FolderStoreState& store, const std::string& workspace_path,
                                  const std::string& property_id, const std::vector<std::string>& option_ids) {
    closures::reorder_property_options(*clone_workspace_access(store), workspace_path, property_id, option_ids);
}

// ---- formula properties ---------------------------------------------------------------------------

ordered_json update_formula_property_cmd(FolderStoreState& store, const std::string& workspace_path,
                                         const std::string& property_id, const std::optional<std::string>& display_name,
                                         const ipc::Request& request) {
    // The update is filled completely before anything is written, so a malformed icon or an absent
    // formulaConfigs ends the call with the stored property untouched. As in update_property_cmd,
    // `icon` is read first and its error wins.
    formula_properties::FormulaPropertyUpdate update;
    update.property_id = property_id;
    update.display_name = display_name;
    update.icon = icon_arg(request);
    update.configs = required_arg<checks::FormulaConfigs>(request, "formulaConfigs");
    const bool semantic =
        formula_properties::update_formula_property(*clone_workspace_access(store), store, workspace_path, update);
    ordered_json out = ordered_json::object();
    out["semanticChanged"] = semantic;
    return out;
}

// ---- folder tags of a file ------------------------------------------------------------------------

ordered_json set_workspace_folder_tags_cmd(FolderStoreState& store, const std::string& workspace_path,
                                           const std::string& file_path, const std::string& filename,
                                           const std::vector<std::string>& tags) {
    // The property list and the descriptor are taken before the write and used after it to work
    // out which Formula cells the new tags affect. Setting tags changes cells of the file, and the
    // list is not read again afterwards.
    const auto properties = clone_workspace_access(store)->properties_for_path(workspace_path);
    const WorkspaceDescriptor descriptor = clone_workspace_access(store)->descriptor_for_path(workspace_path);
    auto result = closures::set_workspace_folder_tags(*clone_workspace_access(store), store, workspace_path, file_path,
                                                      filename, tags);
    // One call can write several cells, one result entry for each. Every notice is made with the
    // mutation version of the cell that caused it. The notices are merged rather than appended,
    // because two cells of the same file may feed the same Formula.
    for (const auto& cell : result.cells) {
        const auto pending = post_commit_formula_invalidations(descriptor, properties, cell.file_id, cell.file_path,
                                                               cell.property_id, cell.mutation_version);
        extend_unique_cell_deltas(result.dependent_deltas, pending);
    }
    return types::to_ordered(result);
}

}  // namespace

// Bindings are positional: after the handler come the store and then the arguments in the order of
// the handler's parameters. Neighbours of one type, such as `name` and `displayName`, could be
// swapped without a compile error. The first "workspacePath" chooses the lane, while
// path("workspacePath") supplies the handler's argument, so both are needed.
void register_property_commands(lib::dispatch::CommandTable& t) {
    // One binding of the store, reused by all the registrations below.
    const auto store = state<FolderStoreState>("folderStore");
    // Schema.
    t.sync_on_workspace_lane("workspacePath", "get_properties_cmd", &get_properties_cmd, store, path("workspacePath"));
    t.sync_on_workspace_lane("workspacePath", "create_property_cmd", &create_property_cmd, store, path("workspacePath"),
                             arg<std::string>("name"), arg<std::string>("displayName"),
                             arg<PropertyTypeArg>("propertyType"), opt<PropertyConfig>("config"),
                             opt<std::string>("propertyId"));
    // `icon` and `config` are read by the command itself, in that order (see icon_arg).
    t.sync_on_workspace_lane("workspacePath", "update_property_cmd", &update_property_cmd, store, path("workspacePath"),
                             arg<std::string>("propertyId"), opt<std::string>("displayName"), raw());
    t.sync_on_workspace_lane("workspacePath", "delete_property_cmd", &delete_property_cmd, store, path("workspacePath"),
                             arg<std::string>("propertyId"));
    t.sync_on_workspace_lane("workspacePath", "reorder_properties_cmd", &reorder_properties_cmd, store,
                             path("workspacePath"), arg<std::vector<std::string>>("propertyIds"));
    // Options.
    t.sync_on_workspace_lane("workspacePath", "add_property_option_cmd", &add_property_option_cmd, store,
                             path("workspacePath"), arg<std::string>("propertyId"), arg<std::string>("value"),
                             opt<OptionColor>("color"), opt<std::string>("optionId"), opt<std::string>("icon"));
    t.sync_on_workspace_lane("workspacePath", "update_property_option_cmd", &update_property_option_cmd, store,
                             path("workspacePath"), arg<std::string>("optionId"), arg<std::string>("value"),
                             opt<OptionColor>("color"), opt<std::string>("icon"));
    t.sync_on_workspace_lane("workspacePath", "delete_property_option_cmd", &delete_property_option_cmd, store,
                             path("workspacePath"), arg<std::string>("optionId"));
    t.sync_on_workspace_lane("workspacePath", "reorder_property_options_cmd", &reorder_property_options_cmd, store,
                             path("workspacePath"), arg<std::string>("propertyId"),
                             arg<std::vector<std::string>>("optionIds"));
    // Formula properties: `icon` and `formulaConfigs` read by the command itself.
    t.sync_on_workspace_lane("workspacePath", "update_formula_property_cmd", &update_formula_property_cmd, store,
                             path("workspacePath"), arg<std::string>("propertyId"), opt<std::string>("displayName"),
                             raw());
    // Folder tags of a file.
    t.sync_on_workspace_lane("workspacePath", "set_workspace_folder_tags_cmd", &set_workspace_folder_tags_cmd, store,
                             path("workspacePath"), path("filePath"), path_text("filename"),
                             arg<std::vector<std::string>>("tags"));
}

}  // namespace korvel::commands::workspace
