/*
 * Lists and changes the property definitions and select options of one workspace folder over an
 * open bundle connection. Listing merges two sources: definitions for the global slots, shown when
 * the folder holds a marker row of that kind, and the folder's other stored rows. A write checks
 * its input, fills one intent and hands it to commit_on_connection; creating a property or adding
 * an option then reads the store again to return what was stored. No state is kept between calls,
 * so each listing reflects the connection at that moment.
 */
#include "services/workspace/properties.hpp"

#include <algorithm>

#include "folder_store/bundle_queries.hpp"
#include "services/workspace/formula_checks.hpp"
#include "utils/label_text.hpp"
#include "services/workspace/folder_domain.hpp"
#include "services/workspace/global_slots.hpp"

namespace korvel::services::workspace::properties {

namespace st = folder_store::structured;
using folder_domain::commit_on_connection;
using folder_domain::definition_json_from_config;
using folder_domain::new_option;
using folder_domain::option_from_record;
using folder_domain::option_presentation_json;
using folder_domain::property_def_from_record;
using global_slots::parse_id;
using st::Uuid;
using types::OptionThemeColor;
using types::ordered_json;

namespace {

// The wire type and the stored kind list the same fifteen kinds in the same order.
st::PropertyKind kind_of(PropertyType t) { return st::PropertyKind(static_cast<st::PropertyKind::Value>(t)); }
// Both directions cast by number. A kind added to one list but not at the same place in the other
// would make stored properties read back as a different kind.
PropertyType type_of(st::PropertyKind k) { return static_cast<PropertyType>(k.value()); }

// The colour used wherever an option is added or updated without one.
OptionColor gray() { return OptionColor{OptionColor::Theme{OptionThemeColor::Gray}}; }

// Gives a slot for the three types that exist once per folder, and nothing for types whose
// properties the folder defines itself. Listing and creation both branch on this answer.
std::optional<st::GlobalSlot> slot_of_type(PropertyType t) {
    switch (t) {
        case PropertyType::Tags:
            return st::GlobalSlot::Tags;
        case PropertyType::Rating:
            return st::GlobalSlot::Rating;
        case PropertyType::Calendar:
            return st::GlobalSlot::Calendar;
        default:
            return std::nullopt;
    }
}

std::optional<st::GlobalSlot> slot_of_kind(st::PropertyKind k) { return slot_of_type(type_of(k)); }

// The default options of a new status property, each with a fresh id.
std::vector<PropertyOption> default_status_options() {
    const std::pair<const char*, OptionThemeColor> defaults[] = {{"Not Started", OptionThemeColor::Gray},
                                                                 {"In Progress", OptionThemeColor::Yellow},
                                                                 {"Done", OptionThemeColor::Green}};
    std::vector<PropertyOption> out;
    // Positions follow the array order: 0 for "Not Started", 1 for "In Progress", 2 for "Done".
    int32_t position = 0;
    for (const auto& [label, color] : defaults) {
        PropertyOption o;
        o.id = Uuid::random().str();
        o.value = label;
        o.color = OptionColor{OptionColor::Theme{color}};
        o.sort_order = position++;
        out.push_back(std::move(o));
    }
    return out;
}

// The pointer refers into `defs`, so it holds only while that vector lives unchanged. Callers keep
// the listing in a named local and copy the definition out before returning it.
const PropertyDef* find_by_id(const std::vector<PropertyDef>& defs, const std::string& id) {
    auto it = std::find_if(defs.begin(), defs.end(), [&](const PropertyDef& d) { return d.id == id; });
    return it == defs.end() ? nullptr : &*it;
}

}  // namespace

// --- listing -------------------------------------------------------------------------------------------

std::vector<PropertyDef> get_properties_with_globals(SQLite::Database& db,
                                                     const std::vector<PropertyDef>& global_definitions) {
    // Rows of type Tags, Rating or Calendar act only as markers that the slot is enabled. Stored
    // rows [text A, Rating, text B] with definitions for all three slots give Rating, A, B.
    const auto rows = folder_store::list_structured_properties_on(db);
    std::vector<st::GlobalSlot> enabled;
    for (const auto& r : rows)
        if (auto slot = slot_of_kind(r.property_kind)) enabled.push_back(*slot);
    std::vector<PropertyDef> out;
    // The order among slots is that of `global_definitions`, not of the stored marker rows. A
    // definition whose id names no slot, or a slot without a marker row, is left out.
    for (const auto& def : global_definitions) {
        auto slot = global_slots::slot_from_property_id(def.id);
        if (slot && std::find(enabled.begin(), enabled.end(), *slot) != enabled.end()) out.push_back(def);
    }
    // Marker rows are skipped here, otherwise an enabled slot would be listed twice.
    for (const auto& r : rows)
        if (!slot_of_kind(r.property_kind)) out.push_back(property_def_from_record(db, r));
    return out;
}

std::vector<PropertyDef> get_properties_with_conn(SQLite::Database& db) {
    return get_properties_with_globals(db, global_slots::synthetic_global_properties_with_options({}));
}

// --- properties ----------------------------------------------------------------------------------------

PropertyDef create_property_with_conn(SQLite::Database& db, const std::string& name, const std::string& display_name,
                                      PropertyType type, const std::optional<PropertyConfig>& config) {
    // For a slot type the fresh id goes unused, since the slot's own definition is returned.
    return create_property_with_id_with_conn(db, Uuid::random().str(), name, display_name, type, config);
}

PropertyDef create_property_with_id_with_conn(SQLite::Database& db, std::string_view property_id,
                                              const std::string& name, const std::string& display_name,
                                              PropertyType type, const std::optional<PropertyConfig>& config) {
    // Slot types return from this block in every case, so the given id, names and configuration
    // are neither checked nor stored for them.
    if (auto slot = slot_of_type(type)) {
        // Lists anew on each call, which lets the second call see the marker row that the commit
        // below has written.
        auto first_of_type = [&]() -> std::optional<PropertyDef> {
            for (auto& d : get_properties_with_conn(db))
                if (d.type == type) return d;
            return std::nullopt;
        };
        if (auto existing = first_of_type()) return *existing;
        commit_on_connection(db, st::EnableGlobalSlot{*slot});
        if (auto enabled = first_of_type()) return *enabled;
        throw Error(fmt::format("Enabled {} property was not found", st::global_slot_name(*slot)));
    }
    // The formula check gets the properties as they stand before the new one exists, and answers
    // with a refusal text or nothing.
    const auto listed = get_properties_with_conn(db);
    if (auto refused = services::workspace::formula_checks::validate_formula_create_config(listed, type, config))
        throw Error(*refused);
    // Works on a copy, because the default status options may be filled in while `config` stays as
    // the caller passed it.
    PropertyConfig effective = config.value_or(PropertyConfig{});
    if (type == PropertyType::Status && effective.options.empty()) effective.options = default_status_options();
    // The id, both names and every option text are checked before the intent is built, so a
    // refusal here leaves the store as it was.
    const Uuid id = parse_id("Invalid property ID", property_id);
    utils::check_label_text(name, "Property name");
    utils::check_label_text(display_name, "Property name");
    for (const auto& o : effective.options) utils::check_label_text(o.value, "Option text");
    st::CreateProperty intent;
    intent.property_id = id;
    intent.name = name;
    intent.display_name = display_name;
    intent.property_kind = kind_of(type);
    intent.definition_json = definition_json_from_config(effective);
    // Options travel as their own list beside the definition, in the order of the configuration.
    for (const auto& o : effective.options) intent.options.push_back(new_option(o));
    commit_on_connection(db, std::move(intent));
    // The intent has been moved away, so the lookup uses the separate `id`. Its canonical text is
    // compared rather than `property_id`, which may spell the same UUID in another way.
    const auto after = get_properties_with_conn(db);
    if (const auto* made = find_by_id(after, id.str())) return *made;
    throw Error(fmt::format("Created property was not found: {}", excerpt(property_id)));
}

void update_property_with_conn(SQLite::Database& db, std::string_view property_id,
                               const std::optional<std::string>& display_name, const IconUpdate& icon,
                               const std::optional<PropertyConfig>& config) {
    // Only a configuration change needs the current definition. A change of name or icon alone
    // skips this block, so a formula property can still be renamed.
    if (config) {
        const auto listed = get_properties_with_conn(db);
        // Ids compare in their canonical text, whatever spelling of the UUID arrived.
        std::string key(property_id);
        // A slot name such as "rating" is kept as it is, because the listed slot definition
        // carries it as its id. Such a lookup succeeds only while the slot is enabled.
        if (!global_slots::slot_from_property_id(property_id)) {
            try {
                key = Uuid::parse("property ID", property_id).str();
            } catch (const st::StructuredFolderStoreError&) {
                // Not a UUID: no listed property has it.
            }
        }
        const auto* def = find_by_id(listed, key);
        if (!def) throw Error(fmt::format("Property was not found: {}", excerpt(property_id)));
        if (def->type == PropertyType::Formula)
            throw Error("Formula definitions require the atomic Formula update command");
        if (auto refused = services::workspace::formula_checks::validate_generic_property_config_update(
                get_properties_with_conn(db), key))
            throw Error(*refused);
    }
    if (display_name) utils::check_label_text(*display_name, "Property name");
    st::UpdateProperty intent;
    // Turns a slot name into the id of its stored marker row; the listing's id would not do for
    // the intent.
    intent.property_id = global_slots::resolve_stored_property_id(property_id);
    intent.display_name = display_name;
    // Options of a configuration are never stored here: they change through the option operations.
    if (config) {
        intent.definition_json = definition_json_from_config(*config);
        // A configuration that holds nothing stores no definition (a plain Number after a preset).
        intent.clear_definition = !intent.definition_json;
    }
    // Keep and Clear must stay distinct: Clear sets the icon to no value, while Keep asks for no
    // icon change at all.
    switch (icon.kind) {
        case IconUpdate::Kind::Keep:
            intent.icon = st::IconChange::keep();
            break;
        case IconUpdate::Kind::Clear:
            intent.icon = st::IconChange::set_to(std::nullopt);
            break;
        case IconUpdate::Kind::Set:
            intent.icon = st::IconChange::set_to(icon.icon);
            break;
    }
    commit_on_connection(db, std::move(intent));
}

void reorder_properties_with_conn(SQLite::Database& db, const std::vector<std::string>& property_ids) {
    st::ReorderProperties intent;
    // Ids are resolved in the given order before anything is committed, so one that cannot be
    // resolved stops the whole reorder.
    for (const auto& id : property_ids) intent.property_ids.push_back(global_slots::resolve_stored_property_id(id));
    commit_on_connection(db, std::move(intent));
}

// --- options -------------------------------------------------------------------------------------------

PropertyOption add_property_option_with_conn(SQLite::Database& db, std::string_view property_id,
                                             const std::string& value, const std::optional<OptionColor>& color,
                                             const std::optional<std::string>& option_id,
                                             const std::optional<std::string>& icon) {
    utils::check_label_text(value, "Option text");
    // The text is kept besides the parsed id because the error at the end quotes it.
    const std::string id_text = option_id.value_or(Uuid::random().str());
    // Uses parse_id and not resolve_stored_property_id, so a slot name is not translated here.
    const Uuid property = parse_id("Invalid property ID", property_id);
    const Uuid option = parse_id("Invalid option ID", id_text);
    st::AddOption intent;
    intent.property_id = property;
    intent.option_id = option;
    intent.label = value;
    intent.presentation_json = option_presentation_json(color ? color : gray(), icon);
    commit_on_connection(db, std::move(intent));
    // Reads the option back from the store, so the result carries stored values, not the
    // arguments.
    for (const auto& r : folder_store::list_structured_property_options_on(db, property))
        if (r.option_id == option) return option_from_record(r);
    throw Error(fmt::format("Created property option was not found: {}", excerpt(id_text)));
}

void update_property_option_with_conn(SQLite::Database& db, std::string_view option_id, const std::string& value,
                                      const std::optional<OptionColor>& color, const std::optional<std::string>& icon) {
    utils::check_label_text(value, "Option text");
    st::UpdateOption intent;
    intent.option_id = parse_id("Invalid option ID", option_id);
    intent.label = value;
    // The presentation is built only from the arguments. A caller that changes just the label must
    // pass the current colour and icon too, or the option turns grey and loses its icon.
    intent.presentation_json = option_presentation_json(color ? color : gray(), icon);
    commit_on_connection(db, std::move(intent));
}

void delete_property_option_with_conn(SQLite::Database& db, std::string_view option_id) {
    commit_on_connection(db, st::DeleteOption{parse_id("Invalid option ID", option_id)});
}

void reorder_property_options_with_conn(SQLite::Database& db, std::string_view property_id,
                                        const std::vector<std::string>& option_ids) {
    st::ReorderOptions intent;
    intent.property_id = parse_id("Invalid property ID", property_id);
    // Every id must parse before the commit; the first bad one throws and the stored order stays.
    for (const auto& id : option_ids) intent.option_ids.push_back(parse_id("Invalid option ID", id));
    commit_on_connection(db, std::move(intent));
}

}  // namespace korvel::services::workspace::properties
