#pragma once
// The profile's tag catalogue (global_tags of profile.db) as far as bundles reach it: writing a tag,
// and importing the tag capsules of a bundle that the profile adopts. A tag the profile already knows
// keeps the profile's definition; an unknown one is created from its capsule.
//
// Capsules come from folders of anywhere, and their labels are shown as text in the interface, so an
// import is bounded and checked before anything is written: at most kMaxCapsulesPerImport capsules,
// labels of valid UTF-8 with at most kMaxTagLabelChars characters and no control characters, icons of
// at most kMaxTagIconBytes and colour texts of at most kMaxTagColorBytes bytes. A batch
// that breaks a rule is refused as a whole (the invalid kind, naming the tag), and a batch is imported
// in one transaction, so the catalogue never holds half of one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "folder_store/error.hpp"
#include "folder_store/structured/value_intents.hpp"

namespace korvel::folder_store::profile_globals {

inline constexpr size_t kMaxCapsulesPerImport = 10000;
inline constexpr size_t kMaxTagLabelChars = 256;
// An icon is a name or a short symbol, a colour a small object (a theme token or red, green, blue).
inline constexpr size_t kMaxTagIconBytes = 1024;
inline constexpr size_t kMaxTagColorBytes = 4096;

struct GlobalTagRecord {
    std::string tag_id;
    std::string label;
    std::optional<std::string> icon;
    std::optional<std::string> color_json;
    uint64_t definition_revision = 0;
    std::string origin_profile_id;
    std::string lifecycle;  // "active" or "retired"
    uint64_t created_at_unix_ms = 0;
    uint64_t updated_at_unix_ms = 0;
    bool operator==(const GlobalTagRecord&) const = default;
};

struct GlobalTagWrite {
    std::string tag_id;
    std::string label;
    std::optional<std::string> icon;
    std::optional<std::string> color_json;
    uint64_t definition_revision = 1;
    std::string origin_profile_id;
};

// An element of the conflict list of a capsule import (the import reports none: the profile's own
// definition always wins).
struct TagCapsuleConflictRecord {
    std::string tag_id;
    std::string kind;
    std::string profile_label;
    std::string capsule_label;
    std::optional<std::string> capsule_icon;
    std::optional<std::string> capsule_color_json;
    uint64_t capsule_definition_revision = 0;
    std::string capsule_origin_profile_id;
    bool operator==(const TagCapsuleConflictRecord&) const = default;
};
void to_json(nlohmann::json& j, const TagCapsuleConflictRecord& r);

struct CapsuleImportResult {
    std::vector<std::string> imported;  // identifiers of the tags created, in import order
    std::vector<TagCapsuleConflictRecord> conflicts;
};

// {"tagId","label","icon","colorJson","definitionRevision","originProfileId","lifecycle",
//  "createdAtUnixMs","updatedAtUnixMs"}; "colorJson" is the stored text, never parsed.
void to_json(nlohmann::ordered_json& j, const GlobalTagRecord& r);

// The catalogue ordered by label then tag id (byte order), retired tags only when asked for. A row
// whose ids do not parse fails the listing ("malformed tag ID: …"). "failed to prepare global tag
// listing", "failed to decode global tags".
std::vector<GlobalTagRecord> list_global_tags(SQLite::Database& profile, bool include_retired);
// Retires an active tag (Invalid "active global tag does not exist" otherwise; "timestamp exceeds
// SQLite range"; "failed to retire global tag").
void retire_global_tag(SQLite::Database& profile, const std::string& tag_id, uint64_t now_ms);

// Inserts the tag, or replaces an existing one's definition and makes it active (the later update time
// is kept); then reads it back. Invalid "timestamp exceeds SQLite range"; "failed to upsert global tag",
// "failed to read global tag".
GlobalTagRecord upsert_global_tag(SQLite::Database& profile, const GlobalTagWrite& tag, uint64_t now_ms);

// The label rules of an import; Invalid naming the tag otherwise.
void check_capsule_label(const structured::Uuid& tag_id, std::string_view label);
// The label rules and the bounds of icon and colour texts; Invalid naming the tag otherwise.
void check_capsule(const structured::TagCapsuleWrite& capsule);

// Imports the capsules in the given order: a tag the profile has (whatever its lifecycle) is left as
// it is; any other is created with definition revision 1. Checks the whole batch first (see above).
CapsuleImportResult resolve_capsule_import_batch(SQLite::Database& profile,
                                                 const std::vector<structured::TagCapsuleWrite>& capsules,
                                                 uint64_t now_ms);

}  // namespace korvel::folder_store::profile_globals
