#pragma once
// Legacy global properties: per-folder properties of the kinds "tags", "rating" and "calendar" (with
// their own options and cells) in a bundle made before those became profile-wide slots. The conversion
// turns each into the matching global slot in one transaction of the bundle: tag options become tag
// capsules and their assignments global tags, rating and calendar cells become slot values (columns and
// revisions unchanged), the legacy rows are deleted and each slot gets its marker property. It removes
// what it looks for, so it runs once per bundle. FolderStore::prepare_structured_workspace (state.hpp,
// profile_globals.cpp) runs it and then imports the capsules into the profile.
#include <cstdint>

#include <SQLiteCpp/Database.h>

#include "folder_store/structured/domain.hpp"

namespace korvel::folder_store::structured::domain {

// Converts every legacy global property of the bundle, or nothing when it has none (no transaction is
// begun then). The commit when a conversion was committed (commit_revision + 1; affected entry
// "legacy-global-convert" with the converted properties). On any failure the transaction is rolled
// back and the bundle is as it was.
std::optional<StructuredDomainCommit> convert_legacy_global_properties(SQLite::Database& db, const Uuid& profile_id,
                                                                       uint64_t now_unix_ms);

// The two conversions, inside the conversion's transaction.
void convert_legacy_tags_property(SQLite::Database& db, const Uuid& property_id, const Uuid& profile_id,
                                  int64_t now_unix_ms);
void convert_legacy_scalar_property(SQLite::Database& db, const Uuid& property_id, GlobalSlot slot);

// The capsule of a legacy tag option: tag identifier = option identifier, revision 1, origin the
// adopting profile; icon and colour from the option's presentation JSON.
TagCapsuleWrite legacy_tag_capsule(const Uuid& option_id, std::string label,
                                   const std::optional<std::string>& presentation_json, const Uuid& profile_id);

}  // namespace korvel::folder_store::structured::domain
