/*
 * Changes a Formula property inside one database transaction, and checks a Rollup configuration
 * against the properties of its workspace. The update runs as a callback of the access object's
 * dynamic write: the callback begins the transaction, apply_update does its checks before it
 * writes the first row, and the callback answers the change kind together with the semantic flag.
 * An exception after the transaction has begun leads to a rollback and then reaches the caller.
 * The Rollup check writes nothing: it reads the workspace's properties and, for a source other
 * than the name, a snapshot of the related workspace.
 */
#include "services/workspace_access_ops/formula_properties.hpp"

#include <sqlite3.h>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "folder_store/state.hpp"
#include "utils/error.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace/global_slots.hpp"

namespace korvel::services::workspace_access_ops::formula_properties {

using services::workspace::WorkspaceDescriptor;
namespace global_slots = services::workspace::global_slots;
namespace properties = services::workspace::properties;

namespace checks = services::workspace::formula_checks;
using folder_store::workspace_access::WorkspaceChangeKind;
using types::PropertyDef;
using types::PropertyType;

namespace {

// One statement that must change exactly the one row of `property_id`; false when it changed none
// (or several). A database failure throws `what` with its message.
bool update_row(SQLite::Database& db, const char* sql, const std::string& property_id,
                const std::optional<std::string>& value, std::string_view what) {
    try {
        SQLite::Statement q(db, sql);
        // An absent value binds SQL NULL, which is how an icon is cleared.
        if (value)
            q.bind(1, *value);
        else
            q.bind(1);
        q.bind(2, property_id);
        // SQLite counts a matched row as changed even when the new value equals the old one, so
        // rewriting the same name still answers true.
        return q.exec() == 1;
    } catch (const std::exception& e) {
        throw Error(fmt::format("{}: {}", what, e.what()));
    }
}

// The update inside the open transaction: the semantic flag and whether anything changed.
std::pair<bool, bool> apply_update(SQLite::Database& db, folder_store::FolderStoreState& store,
                                   const FormulaPropertyUpdate& update) {
    // The properties are read on the connection that holds the transaction, so the checks and the
    // writes below work on the same state of the database.
    const auto globals = global_slots::synthetic_global_properties(store);
    const auto current = properties::get_properties_with_globals(db, globals);
    // Points into `current`, which therefore has to stay alive and unmodified until the
    // comparisons below are done.
    const PropertyDef* property = nullptr;
    for (const auto& p : current)
        if (p.id == update.property_id) property = &p;
    if (!property) throw Error(fmt::format("Formula property was not found: {}", update.property_id));

    // The check answers either a message or the configurations to store. `to_store` refers into
    // `verified`, so `verified` must outlive the loop that writes them.
    auto verified = checks::verify_formula_retype_configs(current, update.property_id, update.configs);
    if (auto* message = std::get_if<std::string>(&verified)) throw Error(*message);
    const auto& to_store = std::get<checks::FormulaConfigs>(verified);

    const bool semantic = !checks::formula_config_updates_are_evaluation_semantically_equal(current, to_store);
    // Every kind but Set gives an absent icon here, Keep included, so both uses of `icon` below
    // test for Keep first; without that test an unchanged icon would be overwritten with NULL.
    const std::optional<std::string> icon = update.icon.kind == properties::IconUpdate::Kind::Set
                                                ? std::optional<std::string>(update.icon.icon)
                                                : std::nullopt;
    // Submitting the display name the property already has is no change, though its row is still
    // written. The same holds for configurations that the semantic comparison finds equal: they
    // are stored, but do not raise this flag.
    const bool changed = semantic || (update.display_name && *update.display_name != property->display_name) ||
                         (update.icon.kind != properties::IconUpdate::Kind::Keep && icon != property->icon);

    if (update.display_name &&
        !update_row(db, "UPDATE properties SET display_name = ?1 WHERE property_id = ?2", update.property_id,
                    update.display_name, "Failed to update Formula display name"))
        throw Error(fmt::format("Formula property was not found: {}", update.property_id));
    if (update.icon.kind != properties::IconUpdate::Kind::Keep &&
        !update_row(db, "UPDATE properties SET icon = ?1 WHERE property_id = ?2", update.property_id, icon,
                    "Failed to update Formula icon"))
        throw Error(fmt::format("Formula property was not found: {}", update.property_id));
    // One id without a row throws, and the caller's rollback then also undoes the name, the icon
    // and the configurations written before it.
    for (const auto& [id, config] : to_store) {
        std::string json;
        try {
            types::PropertyConfig copy = config;
            copy.options.clear();  // options live in their own rows
            json = types::to_ordered(copy).dump();
        } catch (const std::exception& e) {
            throw Error(fmt::format("Failed to encode Formula config: {}", e.what()));
        }
        if (!update_row(db, "UPDATE properties SET definition_json = ?1 WHERE property_id = ?2", id, json,
                        "Failed to update Formula config"))
            throw Error(fmt::format("Formula property was not found: {}", id));
    }
    return {semantic, changed};
}

}  // namespace

bool update_formula_property(folder_store::workspace_access::WorkspaceAccess& access,
                             folder_store::FolderStoreState& store, const std::string& workspace_path,
                             const FormulaPropertyUpdate& update) {
    auto [kind, semantic] = access.with_workspace_write_for_path_dynamic(
        workspace_path, [&](SQLite::Database& db, const WorkspaceDescriptor&) -> std::pair<WorkspaceChangeKind, bool> {
            try {
                // A deferred transaction takes no database lock until its first statement reads or
                // writes. This stands outside the try below, so a failed BEGIN does not reach the
                // rollback.
                db.exec("BEGIN DEFERRED");
            } catch (const std::exception& e) {
                throw Error(fmt::format("Failed to begin Formula schema update: {}", e.what()));
            }
            try {
                const auto [semantic, changed] = apply_update(db, store, update);
                // The commit lies inside the outer try because SQLite can refuse it, for instance
                // when busy, and leave the transaction open; the handler below then rolls it back.
                try {
                    db.exec("COMMIT");
                } catch (const std::exception& e) {
                    throw Error(fmt::format("Failed to commit Formula schema update: {}", e.what()));
                }
                // Renaming "Price" to "Cost" with equal configurations gives changed = true and
                // semantic = false: the kind is Properties and the function answers false.
                return {changed ? WorkspaceChangeKind::Properties : WorkspaceChangeKind::Snapshot, semantic};
            } catch (...) {
                // Autocommit is 0 while a transaction is open. SQLite ends the transaction by
                // itself on some errors, and a ROLLBACK would then fail for lack of one.
                if (sqlite3_get_autocommit(db.getHandle()) == 0) {
                    try {
                        // A failing rollback is swallowed so that the rethrow below still carries
                        // the first error.
                        db.exec("ROLLBACK");
                    } catch (...) {}
                }
                throw;
            }
        });
    (void)kind;
    return semantic;
}

void validate_rollup_config_for_path(folder_store::workspace_access::WorkspaceAccess& access,
                                     const std::string& workspace_path, PropertyType type,
                                     const std::optional<types::PropertyConfig>& config) {
    if (type != PropertyType::Rollup) return;
    if (!config) throw Error("Rollup configuration is required");
    if (!config->rollup_relation_property_id) throw Error("Rollup requires a source Relation property");
    const auto props = access.properties_for_path(workspace_path);
    const PropertyDef* relation = nullptr;
    for (const auto& p : props)
        if (p.id == *config->rollup_relation_property_id) {
            relation = &p;
            break;
        }
    if (!relation) throw Error("Rollup source Relation property was not found");
    if (relation->type != PropertyType::Relation) throw Error("Rollup source must be a Relation property");
    // An absent source counts as "name". That case ends here, before the Relation's configuration
    // is looked at, so a Relation without one is accepted for it.
    const std::string source = config->rollup_source_property_id.value_or("name");
    if (source == "name") return;
    if (!relation->config) throw Error("Rollup source Relation has no target Workspace");
    folder_store::workspace_access::SlotHandle related;
    try {
        // The workspace id takes precedence over the collection path when both are set; with
        // neither there is nothing to look up and the configuration is accepted.
        if (relation->config->target_workspace_id)
            related = access.slot_for_id(*relation->config->target_workspace_id);
        else if (relation->config->target_collection)
            related = access.slot_for_path(*relation->config->target_collection);
        else
            return;
    } catch (...) {
        return;  // a related workspace that cannot be found is not checked
    }
    // This runs outside the try, so an error while reading the snapshot reaches the caller, unlike
    // a failed lookup of the workspace.
    const auto snapshot = related->snapshot(access.loader());
    // Only a matching Rollup or Formula is refused; a source id that no related property has
    // passes.
    for (const auto& p : snapshot->snapshot.properties)
        if (p.id == source && (p.type == PropertyType::Rollup || p.type == PropertyType::Formula))
            throw Error("Rollup chains are not supported");
}

}  // namespace korvel::services::workspace_access_ops::formula_properties
