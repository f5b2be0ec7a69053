#pragma once
// A member's values in the profile-wide slots, stored in the folder's own metadata.db so that they
// travel with it: rating and calendar as member_scalar_values rows under the slot's name, tags as
// member_option_values rows of tag identifiers, and one tag capsule (the bundle's copy of the profile
// tag's definition) per tag that at least one member carries.
#include <cstdint>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "folder_store/structured/domain.hpp"

namespace korvel::folder_store::structured::domain {

// Exactly "tags", "rating" or "calendar"; InvalidData "unsupported global slot: {}" otherwise.
GlobalSlot parse_global_slot(std::string_view text);

AppliedIntent apply_set_global_scalar(SQLite::Database& db, SetGlobalScalar intent);
AppliedIntent apply_set_global_tags(SQLite::Database& db, SetGlobalTags intent, int64_t commit_time);

// Stores the global scalar row of (member, slot) with the given revision: in place when the revision is
// above 1 (a row is stored), as the cell's put_scalar does.
void put_global_scalar(SQLite::Database& db, const Uuid& member_id, GlobalSlot slot, const ScalarWrite& scalar,
                       uint64_t value_revision);
// Inserts the capsule, or replaces the stored one's definition (its revision may go down as well as
// up); the update time never moves back.
void upsert_tag_capsule(SQLite::Database& db, const TagCapsuleWrite& capsule, int64_t now_unix_ms);
// Deletes every capsule whose tag no member carries.
void prune_tag_capsules(SQLite::Database& db);

}  // namespace korvel::folder_store::structured::domain

namespace korvel::folder_store::structured {

// The global slots' rows as the folder store's listings order them, with this store's errors.
std::vector<GlobalScalarValueRecord> list_global_scalars(SQLite::Database& db);
std::vector<GlobalTagAssignmentRecord> list_global_tags(SQLite::Database& db);

}  // namespace korvel::folder_store::structured
