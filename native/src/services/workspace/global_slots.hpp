#pragma once
// The three profile-wide slots of every Workspace Folder: Tags, Rating and Calendar. A folder shows a
// slot while it holds the slot's marker row (properties.hpp); a member's slot value lives in the
// folder's bundle in slot-keyed rows, so reading and writing a value does not depend on the marker.
// Tags draw their choices from the profile's global tags; every tag a member carries is copied into
// the bundle as a capsule, so a portable folder carries its tag definitions.
//
// Errors are thrown as korvel::Error whose message is the text the caller answers with; a store
// failure keeps the folder store's own text.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "folder_store/state.hpp"
#include "folder_store/structured/domain.hpp"
#include "folder_store/structured/value_intents.hpp"
#include "services/workspace/types.hpp"

namespace korvel::services::workspace::global_slots {

namespace types = services::workspace::types;

using folder_store::structured::GlobalSlot;
using types::PropertyDef;
using types::PropertyOption;
using types::PropertyValue;

// The slot definitions as callers see them, always these three in this order: "tags" (with a present
// configuration holding exactly `tag_options`), "rating", "calendar" (no configuration).
std::vector<PropertyDef> synthetic_global_properties_with_options(std::vector<PropertyOption> tag_options);
// The same with the profile's active global tags as the options of Tags (ordered by label, then id).
std::vector<PropertyDef> synthetic_global_properties(folder_store::FolderStoreState& store);

// The wire name of a slot ("tags", "rating", "calendar"; exact, lower case), if `property_id` is one.
std::optional<GlobalSlot> slot_from_property_id(std::string_view property_id);

// The id a property is stored under: the fixed marker id for exactly "tags", "rating" or "calendar",
// otherwise the text parsed as a UUID ("Invalid property ID {}: {}").
folder_store::structured::Uuid resolve_stored_property_id(std::string_view property_id);

// One member's slot value; none when nothing is stored. Tags come back as `selectedOptions` in
// ascending id order; rating and calendar are read like a cell's scalar.
std::optional<PropertyValue> read_global_slot_value(SQLite::Database& db, const folder_store::structured::Uuid& member,
                                                    GlobalSlot slot);

// Every member's slot values from one listing of each slot table, for reads of many cells: `value`
// answers what read_global_slot_value answers for the same member and slot. A table is listed on
// the first question about one of its slots.
class GlobalSlotValueIndex {
public:
    explicit GlobalSlotValueIndex(SQLite::Database& db) : db_(db) {}
    std::optional<PropertyValue> value(const folder_store::structured::Uuid& member, GlobalSlot slot);

private:
    SQLite::Database& db_;
    std::optional<std::map<folder_store::structured::Uuid, std::vector<std::string>>> tags_;
    std::optional<std::map<std::pair<folder_store::structured::Uuid, GlobalSlot>, PropertyValue>> scalars_;
};

// Replaces (or with `clear`, empties) one member's slot value, as one bundle commit.
//   tags: `selectedOptions` in order, duplicates dropped; each must name a profile tag, retired ones
//         included ("Invalid global tag ID {}: {}", "Unknown global tag ID {}").
//   rating, calendar: the first present of number, date, text, boolean; a non-finite number ("scalar
//         number must be finite") and a date range ending before it starts ("scalar date range ends
//         before it starts") are refused; no value clears the slot.
void write_global_slot_value(folder_store::FolderStoreState& store, SQLite::Database& db,
                             const folder_store::structured::Uuid& member, GlobalSlot slot, const PropertyValue& value,
                             bool clear);
// The one intent that write commits, checked and built but not committed (for a caller that commits
// it together with others).
folder_store::structured::StructuredDomainIntent global_slot_write_intent(folder_store::FolderStoreState& store,
                                                                          const folder_store::structured::Uuid& member,
                                                                          GlobalSlot slot, const PropertyValue& value,
                                                                          bool clear);

// The id of the active profile tag whose label equals `label` with ASCII letters compared without
// case (everything else exactly); a new tag (grey, no icon) when there is none.
std::string ensure_profile_tag_id(folder_store::FolderStoreState& store, std::string_view label);

// --- shared with the property service ----------------------------------------------------------------

// A UUID given as text in any standard form, or the error "{what} {text}: {reason}".
folder_store::structured::Uuid parse_id(std::string_view what, std::string_view text);

}  // namespace korvel::services::workspace::global_slots
