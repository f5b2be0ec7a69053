#pragma once
// The domain of a Structured Folder: every change of its properties, options and members is one
// StructuredDomainIntent, committed by folder_store::commit_structured_domain_on in its own transaction
// that also raises workspace_state.commit_revision by one. Queries read members, properties and options
// on any open bundle connection.
//
// Commits begin IMMEDIATE: every intent reads before it writes, and several connections (the access
// runtime's, the folder store's, another process's) reach one bundle, so a deferred transaction would
// fail at its first write with a busy snapshot instead of waiting for the busy timeout.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "folder_store/structured/store.hpp"
#include "folder_store/structured/value_intents.hpp"

namespace korvel::folder_store::structured {

// --- property kinds and global slots -------------------------------------------------------------------

class PropertyKind {
public:
    enum Value {
        Text,
        Select,
        MultiSelect,
        Tags,
        Status,
        Rating,
        Url,
        Date,
        Calendar,
        Time,
        Number,
        Boolean,
        Relation,
        Rollup,
        Formula
    };
    constexpr PropertyKind(Value v) : v_(v) {}
    constexpr Value value() const { return v_; }
    std::string_view as_str() const;
    // Exactly one of the fifteen texts; InvalidData "unsupported property kind: {}".
    static PropertyKind parse(std::string_view text);
    constexpr bool operator==(const PropertyKind&) const = default;

private:
    Value v_;
};

// GlobalSlot: value_intents.hpp.

// The fixed property identifiers of the three global slots.
inline constexpr std::string_view kTagsPropertyId = "6b6f7276-656c-4a01-8a01-000000000001";
inline constexpr std::string_view kRatingPropertyId = "6b6f7276-656c-4a01-8a01-000000000002";
inline constexpr std::string_view kCalendarPropertyId = "6b6f7276-656c-4a01-8a01-000000000003";

struct GlobalSlotRow {
    std::string_view property_id, name, display_name;
    PropertyKind kind;
};
GlobalSlotRow global_slot_row(GlobalSlot slot);
std::string_view global_slot_name(GlobalSlot slot);  // "tags", "rating", "calendar"

// --- members ----------------------------------------------------------------------------------------

enum class MemberLifecycle { Active, Missing, Departed, Deleted };
std::string_view lifecycle_text(MemberLifecycle l);

enum class MemberKind { File, Directory };
std::string_view member_kind_text(MemberKind k);

struct MemberRecord {
    Uuid member_id;
    std::string relative_path;
    std::string basename;
    MemberKind member_kind = MemberKind::File;
    MemberLifecycle lifecycle = MemberLifecycle::Active;
    uint64_t entity_revision = 0;
    uint64_t catalog_revision = 0;
    std::optional<uint64_t> observed_size;
    std::optional<uint64_t> observed_mtime_unix_ms;
    std::optional<uint64_t> observed_ctime_unix_ms;
    std::optional<std::string> platform_identity;
    std::optional<std::string> content_fingerprint;
    uint64_t created_at_unix_ms = 0;
    uint64_t updated_at_unix_ms = 0;
    bool operator==(const MemberRecord&) const = default;
};

// --- properties and options -------------------------------------------------------------------------

struct PropertyRecord {
    Uuid property_id;
    std::string name;
    std::string display_name;
    PropertyKind property_kind = PropertyKind::Text;
    std::optional<std::string> definition_json;
    std::optional<std::string> icon;
    uint64_t display_order = 0;
    uint64_t definition_revision = 0;
    bool operator==(const PropertyRecord&) const = default;
};

struct OptionRecord {
    Uuid option_id;
    Uuid property_id;
    std::string label;
    std::optional<std::string> presentation_json;
    uint64_t display_order = 0;
    uint64_t option_revision = 0;
    bool operator==(const OptionRecord&) const = default;
};

struct NewOption {
    Uuid option_id;
    std::string label;
    std::optional<std::string> presentation_json;
};

// An icon change of UpdateProperty: keep the icon, or set it (to nothing: clear it).
struct IconChange {
    bool set = false;
    std::optional<std::string> icon;
    static IconChange keep() { return {}; }
    static IconChange set_to(std::optional<std::string> icon) { return {true, std::move(icon)}; }
};

// --- intents ----------------------------------------------------------------------------------------

struct CreateProperty {
    Uuid property_id;
    std::string name;
    std::string display_name;
    PropertyKind property_kind = PropertyKind::Text;
    std::optional<std::string> definition_json;
    std::optional<std::string> icon;
    std::vector<NewOption> options;
};
struct EnableGlobalSlot {
    GlobalSlot slot = GlobalSlot::Tags;
};
struct UpdateProperty {
    Uuid property_id;
    std::optional<std::string> display_name;
    std::optional<std::string> definition_json;
    IconChange icon;
    // With no `definition_json`: remove the stored definition instead of keeping it (a configuration
    // that was given but holds nothing).
    bool clear_definition = false;
};
struct DeleteProperty {
    Uuid property_id;
};
struct ReorderProperties {
    std::vector<Uuid> property_ids;
};
struct AddOption {
    Uuid property_id;
    Uuid option_id;
    std::string label;
    std::optional<std::string> presentation_json;
};
struct UpdateOption {
    Uuid option_id;
    std::string label;
    std::optional<std::string> presentation_json;
};
struct DeleteOption {
    Uuid option_id;
};
struct ReorderOptions {
    Uuid property_id;
    std::vector<Uuid> option_ids;
};
struct UpsertMember {
    std::optional<Uuid> member_id;
    std::string relative_path;
    std::string basename;
    MemberKind member_kind = MemberKind::File;
    std::optional<uint64_t> observed_size;
    std::optional<uint64_t> observed_mtime_unix_ms;
    std::optional<std::string> platform_identity;
    std::optional<std::string> content_fingerprint;
};
struct SetMemberLifecycle {
    Uuid member_id;
    MemberLifecycle lifecycle = MemberLifecycle::Active;
};
// Removes a member that is vacant (see member_is_vacant) when the intent runs; any other member is
// left as it is.
struct RemoveVacantMember {
    Uuid member_id;
};

// A member's note: the text written to notes/{member}.md (an empty text an empty file), or (absent) the
// note removed. The
// domain commit runs it as its own two-phase write (member_notes.hpp), never through apply_intent.
struct WriteMemberNote {
    Uuid member_id;
    std::optional<std::string> content;
};

// The intents, in dispatch order. (The value intents SetCell, SetRelations, SetGlobalScalar and
// SetGlobalTags: value_intents.hpp.)
using StructuredDomainIntent =
    std::variant<CreateProperty, EnableGlobalSlot, UpdateProperty, DeleteProperty, ReorderProperties, AddOption,
                 UpdateOption, DeleteOption, ReorderOptions, UpsertMember, SetMemberLifecycle, SetCell, SetRelations,
                 WriteMemberNote, SetGlobalScalar, SetGlobalTags, RemoveVacantMember>;

struct StructuredDomainCommit {
    std::string affected;  // compact JSON: an array with one object
    Uuid folder_id;
    Uuid store_generation;
    uint64_t commit_revision = 0;
    uint32_t format_version = 1;
    std::optional<Uuid> operation_id;
    std::optional<Uuid> member_id;
};

namespace domain {

struct AppliedIntent {
    std::string affected;
    std::optional<Uuid> member_id;  // the subject member, if the intent has one
};

// Runs the intent's procedure inside the caller's open transaction; nothing before or after it.
AppliedIntent apply_intent(SQLite::Database& db, StructuredDomainIntent intent, int64_t commit_time);

// Raises commit_revision by one (updated_at_unix_ms never moves back) and builds the result.
StructuredDomainCommit finalize_commit(SQLite::Database& db, std::string affected, std::optional<Uuid> operation_id,
                                       std::optional<Uuid> member_id, int64_t commit_time);

// The affected entries: compact JSON arrays holding one object, members in byte order of key.
std::string cell_affected(const Uuid& member, const Uuid& property);
std::string global_slot_affected(const Uuid& member, GlobalSlot slot);
std::string member_affected(const Uuid& member, std::string_view slice);
std::string property_affected(const std::vector<Uuid>& property_ids);
std::string relation_affected(const Uuid& member, const Uuid& property);

void compact_property_order(SQLite::Database& db);
void compact_option_order(SQLite::Database& db, const Uuid& property_id);
Uuid option_property_id(SQLite::Database& db, const Uuid& option_id);
// InvalidData "{label} contains duplicate IDs".
void ensure_unique(const std::vector<Uuid>& ids, std::string_view label);
Uuid parse_uuid(std::string_view label, std::string_view text);
StructuredFolderStoreError invalid(std::string_view message);

// A missing member that holds nothing of its own (no cell, tag, relation either way, note, location
// history or transfer receipt) and whose path an active member of the same file (device and inode)
// holds: a second row for one file, left by a catalogue of it made while another process moved it.
// The member of a file that another replaced is no such row (another file).
bool member_is_vacant(SQLite::Database& db, const Uuid& member);

// Every member of every lifecycle, by relative path, then identifier.
std::vector<MemberRecord> list_members(SQLite::Database& db);

// The fourteen columns of a members row (in MemberRecord's order) as read, before the identifier and
// the two words are decoded. member_row throws the row's read error (a wrong type, a negative number);
// decode_member gives InvalidData for an identifier or word it does not know.
struct RawMemberRow {
    std::string member_id, relative_path, basename, member_kind, lifecycle;
    uint64_t entity_revision = 0, catalog_revision = 0;
    std::optional<uint64_t> observed_size, observed_mtime, observed_ctime;
    std::optional<std::string> platform_identity, content_fingerprint;
    uint64_t created_at = 0, updated_at = 0;
};
RawMemberRow member_row(SQLite::Statement& q);
MemberRecord decode_member(RawMemberRow row);

}  // namespace domain
// The queries behind the folder store's bundle reads (folder_store/bundle_queries.hpp), with this
// store's errors. `where` is fixed text of the caller, its one parameter `value`.
std::optional<MemberRecord> read_one_member(SQLite::Database& db, const char* where, const std::string& value,
                                            std::string_view context);
std::vector<PropertyRecord> list_properties(SQLite::Database& db);
// The kind stored for the property whose id is stored as exactly this text; nothing when no row is.
std::optional<PropertyKind> stored_property_kind(SQLite::Database& db, std::string_view property_id);
std::vector<OptionRecord> list_options(SQLite::Database& db, const Uuid& property_id);

}  // namespace korvel::folder_store::structured
