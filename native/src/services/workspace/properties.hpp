#pragma once
// The property definitions and options of one Workspace Folder, on its bundle connection: the listing
// every workspace service and the interface see (the enabled global slots Tags, Rating, Calendar
// first, then the folder's own properties in display order), property creation and change, and the
// options of select-like properties. Each write is one domain intent committed on the connection,
// its own transaction; the caller holds the workspace's writer lock.
//
// Errors are thrown as korvel::Error whose message is the text answered (store failures keep the
// folder store's text).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "folder_store/structured/domain.hpp"
#include "services/workspace/types.hpp"

namespace korvel::services::workspace::properties {

namespace types = services::workspace::types;

using types::OptionColor;
using types::PropertyConfig;
using types::PropertyDef;
using types::PropertyOption;
using types::PropertyType;

// The mapping of stored rows (property_def_from_record and the option mappings) is the folder
// domain's (services/workspace/folder_domain.hpp).

// --- listing -----------------------------------------------------------------------------------------

// The folder's properties with those of `global_definitions` whose slot is enabled in front.
std::vector<PropertyDef> get_properties_with_globals(SQLite::Database& db,
                                                     const std::vector<PropertyDef>& global_definitions);
// The same with the slot definitions built without options.
std::vector<PropertyDef> get_properties_with_conn(SQLite::Database& db);

// --- properties --------------------------------------------------------------------------------------

// A new property with a fresh id (see below).
PropertyDef create_property_with_conn(SQLite::Database& db, const std::string& name, const std::string& display_name,
                                      PropertyType type, const std::optional<PropertyConfig>& config);
// For tags, rating and calendar: enables the global slot (nothing is written when it is enabled) and
// returns its definition. Otherwise creates the property under `property_id` (a new status property
// without options gets "Not Started", "In Progress", "Done") and returns it as listed.
PropertyDef create_property_with_id_with_conn(SQLite::Database& db, std::string_view property_id,
                                              const std::string& name, const std::string& display_name,
                                              PropertyType type, const std::optional<PropertyConfig>& config);

// The icon change of an update: keep it, clear it, or set it to a text.
struct IconUpdate {
    enum class Kind { Keep, Clear, Set } kind = Kind::Keep;
    std::string icon;
    static IconUpdate keep() { return {}; }
    static IconUpdate clear() { return {Kind::Clear, {}}; }
    static IconUpdate set(std::string icon) { return {Kind::Set, std::move(icon)}; }
};
// Changes the display name, icon and (not for formula properties) the configuration without its
// options; absent parts are left as they are. "tags", "rating", "calendar" address the marker rows.
void update_property_with_conn(SQLite::Database& db, std::string_view property_id,
                               const std::optional<std::string>& display_name, const IconUpdate& icon,
                               const std::optional<PropertyConfig>& config);
// Every stored property (the marker rows under their slot names) exactly once, in the new order.
void reorder_properties_with_conn(SQLite::Database& db, const std::vector<std::string>& property_ids);

// --- options -----------------------------------------------------------------------------------------

// Appends an option (grey when no colour is given; a fresh id when none) and returns it as stored.
PropertyOption add_property_option_with_conn(SQLite::Database& db, std::string_view property_id,
                                             const std::string& value, const std::optional<OptionColor>& color,
                                             const std::optional<std::string>& option_id,
                                             const std::optional<std::string>& icon);
// Replaces an option's label and its whole presentation (grey when no colour; no icon removes it).
void update_property_option_with_conn(SQLite::Database& db, std::string_view option_id, const std::string& value,
                                      const std::optional<OptionColor>& color, const std::optional<std::string>& icon);
// Removes the option and every assignment of it.
void delete_property_option_with_conn(SQLite::Database& db, std::string_view option_id);
// Every option of the property exactly once, in the new order (slot names are not property ids here).
void reorder_property_options_with_conn(SQLite::Database& db, std::string_view property_id,
                                        const std::vector<std::string>& option_ids);

}  // namespace korvel::services::workspace::properties
