#pragma once
// The value intents of a Structured Folder and the records their reads give back: a member's cell
// (one scalar row and any number of option rows), the relation edges of a cell, and a member's values
// in the three global slots (tags, rating, calendar) with the tag capsules that go with its tags.
// Procedures: cells.hpp, relations.hpp, global_slots.hpp; the commit: domain.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "folder_store/structured/store.hpp"

namespace korvel::folder_store::structured {

// The profile-wide slots, in this order. Stored texts "tags", "rating", "calendar".
enum class GlobalSlot { Tags, Rating, Calendar };

// One scalar value to store. The variant decides value_kind and the one value column it fills:
// Text "text", Integer "integer", Real "real" (must be finite), Boolean "boolean", Date "unix-ms"
// (no end) or "unix-ms-range" (with an end).
struct ScalarWrite {
    struct Text {
        std::string value;
    };
    struct Integer {
        int64_t value = 0;
    };
    struct Real {
        double value = 0;
    };
    struct Boolean {
        bool value = false;
    };
    struct Date {
        int64_t start_unix_ms = 0;
        std::optional<int64_t> end_unix_ms;
        bool include_time = false;
    };
    std::variant<Text, Integer, Real, Boolean, Date> value;
};

// Replaces one cell as a whole (scalar and options), or only empties it when `clear` is set.
struct SetCell {
    Uuid member_id;
    Uuid property_id;
    std::optional<ScalarWrite> scalar;
    std::vector<Uuid> option_ids;  // in insertion order
    bool clear = false;
};

struct RelationEdgeWrite {
    Uuid target_folder_id;
    Uuid target_member_id;
    std::string display_snapshot_json;  // a JSON object, stored unchanged
    std::optional<Uuid> pair_id;
    std::optional<Uuid> pair_operation_id;
};

// Replaces every edge of one source cell (member, relation property).
struct SetRelations {
    Uuid member_id;
    Uuid property_id;
    std::vector<RelationEdgeWrite> edges;
};

// The bundle's copy of one profile tag's definition.
struct TagCapsuleWrite {
    Uuid tag_id;
    Uuid origin_profile_id;
    uint64_t definition_revision = 1;
    std::string label;
    std::optional<std::string> icon;
    std::optional<std::string> color_json;  // the text of a JSON object
};

// A member's rating or calendar value; `clear` or an absent scalar empties the slot.
struct SetGlobalScalar {
    Uuid member_id;
    GlobalSlot slot = GlobalSlot::Rating;
    std::optional<ScalarWrite> scalar;
    bool clear = false;
};

// A member's complete new set of tags, with capsules to upsert; capsules no member needs are pruned.
struct SetGlobalTags {
    Uuid member_id;
    std::vector<Uuid> tag_ids;
    std::vector<TagCapsuleWrite> capsules;
};

// --- records as read back ---------------------------------------------------------------------------

// A scalar row column for column; the kind is not interpreted.
struct ScalarValueRecord {
    std::string value_kind;
    std::optional<std::string> text_value;
    std::optional<int64_t> integer_value;
    std::optional<double> real_value;
    std::optional<bool> boolean_value;
    std::optional<int64_t> unix_ms_value;
    std::optional<int64_t> unix_ms_end_value;
    std::optional<bool> include_time;
    uint64_t value_revision = 0;
    bool operator==(const ScalarValueRecord&) const = default;
};

// A cell: no scalar and no options when it was never written or was cleared. Options are ordered by
// their identifier's text.
struct CellValueRecord {
    std::optional<ScalarValueRecord> scalar;
    std::vector<Uuid> option_ids;
    bool operator==(const CellValueRecord&) const = default;
};

struct RelationRecord {
    Uuid source_member_id;
    Uuid source_property_id;
    Uuid target_folder_id;
    Uuid target_member_id;
    std::string display_snapshot_json;
    std::optional<Uuid> pair_id;
    std::optional<Uuid> pair_operation_id;
    uint64_t entity_revision = 0;
    bool operator==(const RelationRecord&) const = default;
};

struct GlobalScalarValueRecord {
    Uuid member_id;
    GlobalSlot global_slot = GlobalSlot::Rating;
    // As stored, not interpreted (the columns of ScalarValueRecord).
    std::string value_kind;
    std::optional<std::string> text_value;
    std::optional<int64_t> integer_value;
    std::optional<double> real_value;
    std::optional<bool> boolean_value;
    std::optional<int64_t> unix_ms_value;
    std::optional<int64_t> unix_ms_end_value;
    std::optional<bool> include_time;
    uint64_t value_revision = 0;
    bool operator==(const GlobalScalarValueRecord&) const = default;
};

struct GlobalTagAssignmentRecord {
    Uuid member_id;
    Uuid tag_id;
    bool operator==(const GlobalTagAssignmentRecord&) const = default;
};

}  // namespace korvel::folder_store::structured
