/*
 * Builds, as compile-time string literals, the SQL that creates a bundle's database, and holds its
 * application id and schema version beside it. Macros paste shared CHECK expressions and two
 * trigger texts into one long literal, so a shared fragment has the same bytes wherever it is
 * used. The script starts with the singleton state row, operations and change sets, and goes on to
 * members with their properties, values, relations, notes and transfer receipts. The rules live in
 * the database: CHECKs limit a single row, partial unique indexes limit sets of rows, and triggers
 * refuse updates and deletes that a CHECK cannot judge because it sees only the new row.
 */
#pragma once
// The schema of a bundle's metadata.db, one script: 15 STRICT tables, 7 triggers and 26 indexes, each
// table followed by its own triggers and indexes. Creation runs it, and verification compares every
// stored statement text byte for byte with the same script run in a private in-memory database, so the
// text is part of the file format: changing one character makes every existing bundle fail to open.
//
// The two identity triggers are kept as texts of their own: giving a bundle a new identity drops them,
// changes the state row and must create them again with exactly these texts.
#include <cstdint>
#include <string_view>

#include "folder_store/schema.hpp"  // KORVEL_UUID_CHECK

namespace korvel::folder_store::structured {

inline constexpr int32_t kBundleApplicationId = 0x4B565753;  // "KVWS"
// The script creates the schema_version column but inserts no row, so the number reaches a bundle
// only when the state row is written. That row must satisfy CHECK (schema_version > 0), which
// makes 1 the lowest value that can be stored. The trigger
// workspace_schema_version_never_decreases makes a raise one-way: an update from 1 to 2 passes, 2
// to 2 passes, and 2 back to 1 aborts. Since the statement texts are compared exactly, a changed
// script no longer matches bundles made with the old one, even if this number stays the same.
inline constexpr uint32_t kBundleSchemaVersion = 1;

// A macro rather than a constant, because only string literals can be joined at compile time and
// the text has to sit inside kBundleSchema as well as stand alone. There is no semicolon after
// END: SQLite leaves the terminator out of the statement text it stores, so the script adds it
// outside the macro. UPDATE OF fires whenever folder_id appears in the SET list, even with its old
// value, and the WHEN clause lets that case through: A to A passes, A to B aborts. ABORT undoes
// the failing statement but leaves the surrounding transaction open, so the caller still has to
// roll back.
#define KORVEL_BUNDLE_FOLDER_ID_TRIGGER                                                          \
    "CREATE TRIGGER workspace_folder_id_is_immutable\n"                                          \
    "BEFORE UPDATE OF folder_id ON workspace_state\n"                                            \
    "WHEN NEW.folder_id <> OLD.folder_id\n"                                                      \
    "BEGIN\n"                                                                                    \
    "    SELECT RAISE(ABORT, 'Folder ID is immutable');\n"                                       \
    "END"

// Works like the folder id trigger but guards its own column, so an update that changes both
// columns is refused until both triggers are dropped. The comparison uses SQLite's default binary
// collation, so a change of letter case alone counts as a different value. While the trigger is
// absent, the column's NOT NULL, UNIQUE and UUID checks still apply; only the immutability is
// lifted. Schema changes are transactional in SQLite: when the drop, the update and the new CREATE
// share one transaction, a rollback brings back both the old row and the trigger, and no other
// connection sees the table unguarded.
#define KORVEL_BUNDLE_GENERATION_TRIGGER                                                         \
    "CREATE TRIGGER workspace_generation_is_immutable\n"                                         \
    "BEFORE UPDATE OF store_generation ON workspace_state\n"                                     \
    "WHEN NEW.store_generation <> OLD.store_generation\n"                                        \
    "BEGIN\n"                                                                                    \
    "    SELECT RAISE(ABORT, 'workspace store generation is immutable');\n"                      \
    "END"

// A JSON column: valid JSON whose top-level value has the given type.
#define KORVEL_JSON_CHECK(col, type) "json_valid(" col ") AND json_type(" col ") = '" type "'"
// For a column that may be absent: "checkpoint_json" with "object" becomes checkpoint_json IS NULL
// OR (json_valid(checkpoint_json) AND json_type(checkpoint_json) = 'object'). json_valid has to
// come first, because json_type raises an error on malformed text instead of returning false.
// Absence is SQL NULL only: the JSON text null is valid but has the type 'null', so it is refused,
// as is an array where an object is required. Both arguments must be string literals, since they
// are joined by adjacency. The result has no outer parentheses, so the caller supplies them; a
// bare AND beside it would bind tighter than the OR.
#define KORVEL_NULL_OR_JSON_CHECK(col, type) col " IS NULL OR (" KORVEL_JSON_CHECK(col, type) ")"

// Shares its macro with kBundleSchema, so a trigger created from this view has the same stored
// text as one created by the whole script. The text ends at END without a semicolon: that is
// enough to run it alone, but a separator is needed before another statement is appended. The view
// covers a whole literal, so it lives as long as the program and its data() is null-terminated,
// which a substring of it would not be. A trigger that is dropped and created again can take
// another row in sqlite_schema than in a fresh database; its name and text stay the same, its
// position need not.
inline constexpr std::string_view kFolderIdImmutableTrigger = KORVEL_BUNDLE_FOLDER_ID_TRIGGER;
// The text has no IF NOT EXISTS, so running it while the trigger still exists fails with an error.
// The drop therefore has to come first, and it must use the exact name in the text,
// workspace_generation_is_immutable. The table workspace_state must exist as well, since SQLite
// refuses a trigger on an unknown table. Create it again only after the state row has its new
// store_generation: with the trigger back in place, that update would be aborted. Leaving it out
// would not disturb reads or writes, but the bundle would then lack a statement that the script
// contains.
inline constexpr std::string_view kGenerationImmutableTrigger = KORVEL_BUNDLE_GENERATION_TRIGGER;

// Run this as a whole on an empty database: nothing says IF NOT EXISTS, and trigger bodies contain
// semicolons, so it cannot be split at them. The C++ comments between literals are not part of the
// text. REFERENCES clauses act only on connections with foreign_keys switched on. The partial
// unique indexes are deliberate limits: two members may share a path unless both are 'active', and
// SQLite treats NULLs as distinct, so local and global cells need an index each. (property_id IS
// NULL) <> (global_slot IS NULL) demands exactly one owner: one set gives 0 <> 1, true; both NULL
// gives 1 <> 1, false.
inline constexpr std::string_view kBundleSchema =
    // --- state, journal and coordination -----------------------------------------------------------
    "CREATE TABLE workspace_state (\n"
    "    singleton INTEGER PRIMARY KEY CHECK (singleton = 1),\n"
    "    folder_id TEXT NOT NULL UNIQUE CHECK (" KORVEL_UUID_CHECK("folder_id") "),\n"
    "    store_generation TEXT NOT NULL UNIQUE CHECK (" KORVEL_UUID_CHECK("store_generation") "),\n"
    "    schema_version INTEGER NOT NULL CHECK (schema_version > 0),\n"
    "    commit_revision INTEGER NOT NULL DEFAULT 0 CHECK (commit_revision >= 0),\n"
    "    outbox_retention_floor INTEGER NOT NULL DEFAULT 0 CHECK (outbox_retention_floor >= 0 AND outbox_retention_floor <= commit_revision),\n"
    "    created_at_unix_ms INTEGER NOT NULL CHECK (created_at_unix_ms >= 0),\n"
    "    updated_at_unix_ms INTEGER NOT NULL CHECK (updated_at_unix_ms >= created_at_unix_ms)\n"
    ") STRICT;\n"
    "CREATE TRIGGER workspace_state_cannot_be_deleted\n"
    "BEFORE DELETE ON workspace_state\n"
    "BEGIN\n"
    "    SELECT RAISE(ABORT, 'workspace_state cannot be deleted');\n"
    "END;\n"
    KORVEL_BUNDLE_FOLDER_ID_TRIGGER ";\n"
    KORVEL_BUNDLE_GENERATION_TRIGGER ";\n"
    "CREATE TRIGGER workspace_schema_version_never_decreases\n"
    "BEFORE UPDATE OF schema_version ON workspace_state\n"
    "WHEN NEW.schema_version < OLD.schema_version\n"
    "BEGIN\n"
    "    SELECT RAISE(ABORT, 'workspace schema version cannot decrease');\n"
    "END;\n"
    "CREATE TRIGGER workspace_revision_never_decreases\n"
    "BEFORE UPDATE OF commit_revision ON workspace_state\n"
    "WHEN NEW.commit_revision < OLD.commit_revision\n"
    "BEGIN\n"
    "    SELECT RAISE(ABORT, 'workspace commit revision cannot decrease');\n"
    "END;\n"

    "CREATE TABLE workspace_operations (\n"
    "    operation_id TEXT PRIMARY KEY CHECK (" KORVEL_UUID_CHECK("operation_id") "),\n"
    "    kind TEXT NOT NULL CHECK (length(kind) > 0),\n"
    "    phase TEXT NOT NULL CHECK (length(phase) > 0),\n"
    "    payload_json TEXT NOT NULL CHECK (" KORVEL_JSON_CHECK("payload_json", "object") "),\n"
    "    checkpoint_json TEXT CHECK (" KORVEL_NULL_OR_JSON_CHECK("checkpoint_json", "object") "),\n"
    "    terminal_state TEXT CHECK (terminal_state IS NULL OR length(terminal_state) > 0),\n"
    "    created_at_unix_ms INTEGER NOT NULL CHECK (created_at_unix_ms >= 0),\n"
    "    updated_at_unix_ms INTEGER NOT NULL CHECK (updated_at_unix_ms >= created_at_unix_ms)\n"
    ") STRICT;\n"
    "CREATE INDEX workspace_operations_incomplete ON workspace_operations (kind, updated_at_unix_ms) WHERE terminal_state IS NULL;\n"

    "CREATE TABLE presentation_write_checkpoints (\n"
    "    operation_id TEXT PRIMARY KEY REFERENCES workspace_operations (operation_id) ON DELETE CASCADE,\n"
    "    expected_hash TEXT CHECK (expected_hash IS NULL OR length(expected_hash) > 0),\n"
    "    target_hash TEXT NOT NULL CHECK (length(target_hash) > 0),\n"
    "    target_presentation_revision INTEGER NOT NULL CHECK (target_presentation_revision > 0),\n"
    "    staged_file_name TEXT NOT NULL CHECK (length(staged_file_name) > 0 AND staged_file_name NOT IN ('.', '..') "
    "AND instr(staged_file_name, '/') = 0 AND instr(staged_file_name, '\\') = 0),\n"
    "    diagnostic TEXT\n"
    ") STRICT;\n"
    "CREATE TRIGGER presentation_checkpoint_requires_matching_operation\n"
    "BEFORE INSERT ON presentation_write_checkpoints\n"
    "WHEN NOT EXISTS (SELECT 1 FROM workspace_operations WHERE operation_id = NEW.operation_id AND kind = 'presentation-write')\n"
    "BEGIN\n"
    "    SELECT RAISE(ABORT, 'presentation checkpoint requires a presentation-write operation');\n"
    "END;\n"

    "CREATE TABLE presentation_coordination (\n"
    "    singleton INTEGER PRIMARY KEY CHECK (singleton = 1),\n"
    "    observed_hash TEXT CHECK (observed_hash IS NULL OR length(observed_hash) > 0),\n"
    "    presentation_revision INTEGER NOT NULL DEFAULT 0 CHECK (presentation_revision >= 0),\n"
    "    pending_operation_id TEXT UNIQUE REFERENCES workspace_operations (operation_id) ON DELETE RESTRICT,\n"
    "    updated_at_unix_ms INTEGER NOT NULL CHECK (updated_at_unix_ms >= 0),\n"
    "    CHECK (observed_hash IS NOT NULL OR presentation_revision = 0)\n"
    ") STRICT;\n"
    "CREATE TRIGGER presentation_coordination_cannot_be_deleted\n"
    "BEFORE DELETE ON presentation_coordination\n"
    "BEGIN\n"
    "    SELECT RAISE(ABORT, 'presentation_coordination cannot be deleted');\n"
    "END;\n"

    "CREATE TABLE workspace_change_sets (\n"
    "    commit_revision INTEGER PRIMARY KEY CHECK (commit_revision > 0),\n"
    "    format_version INTEGER NOT NULL CHECK (format_version > 0),\n"
    "    operation_id TEXT REFERENCES workspace_operations (operation_id) ON DELETE RESTRICT,\n"
    "    affected_json TEXT NOT NULL CHECK (" KORVEL_JSON_CHECK("affected_json", "array") "),\n"
    "    created_at_unix_ms INTEGER NOT NULL CHECK (created_at_unix_ms >= 0)\n"
    ") STRICT;\n"
    "CREATE INDEX workspace_change_sets_by_operation ON workspace_change_sets (operation_id) WHERE operation_id IS NOT NULL;\n"

    // --- catalog, properties, values, relations, notes ----------------------------------------------
    "CREATE TABLE members (\n"
    "    member_id TEXT PRIMARY KEY CHECK (" KORVEL_UUID_CHECK("member_id") "),\n"
    "    relative_path TEXT NOT NULL CHECK (length(relative_path) > 0 AND substr(relative_path, 1, 1) <> '/' "
    "AND instr(relative_path, '\\') = 0 AND relative_path NOT IN ('.', '..') AND substr(relative_path, 1, 3) <> '../' "
    "AND instr(relative_path, '/../') = 0 AND substr(relative_path, -3) <> '/..'),\n"
    "    basename TEXT NOT NULL CHECK (length(basename) > 0 AND instr(basename, '/') = 0 AND instr(basename, '\\') = 0 "
    "AND basename NOT IN ('.', '..')),\n"
    "    member_kind TEXT NOT NULL CHECK (member_kind IN ('file', 'directory')),\n"
    "    lifecycle TEXT NOT NULL CHECK (lifecycle IN ('active', 'missing', 'departed', 'deleted')),\n"
    "    entity_revision INTEGER NOT NULL CHECK (entity_revision > 0),\n"
    "    catalog_revision INTEGER NOT NULL CHECK (catalog_revision >= 0),\n"
    "    observed_size INTEGER CHECK (observed_size IS NULL OR observed_size >= 0),\n"
    "    observed_mtime_unix_ms INTEGER CHECK (observed_mtime_unix_ms IS NULL OR observed_mtime_unix_ms >= 0),\n"
    "    observed_ctime_unix_ms INTEGER CHECK (observed_ctime_unix_ms IS NULL OR observed_ctime_unix_ms >= 0),\n"
    "    platform_identity TEXT CHECK (platform_identity IS NULL OR length(platform_identity) > 0),\n"
    "    content_fingerprint TEXT CHECK (content_fingerprint IS NULL OR length(content_fingerprint) > 0),\n"
    "    created_at_unix_ms INTEGER NOT NULL CHECK (created_at_unix_ms >= 0),\n"
    "    updated_at_unix_ms INTEGER NOT NULL CHECK (updated_at_unix_ms >= created_at_unix_ms)\n"
    ") STRICT;\n"
    "CREATE UNIQUE INDEX members_active_relative_path ON members (relative_path) WHERE lifecycle = 'active';\n"
    "CREATE INDEX members_by_lifecycle_basename ON members (lifecycle, basename, member_id);\n"
    "CREATE INDEX members_live_platform_identity ON members (platform_identity) "
    "WHERE lifecycle = 'active' AND platform_identity IS NOT NULL;\n"

    "CREATE TABLE member_location_history (\n"
    "    history_id TEXT PRIMARY KEY CHECK (" KORVEL_UUID_CHECK("history_id") "),\n"
    "    member_id TEXT NOT NULL REFERENCES members (member_id) ON DELETE CASCADE,\n"
    "    relative_path TEXT NOT NULL CHECK (length(relative_path) > 0),\n"
    "    platform_identity TEXT CHECK (platform_identity IS NULL OR length(platform_identity) > 0),\n"
    "    observed_from_unix_ms INTEGER NOT NULL CHECK (observed_from_unix_ms >= 0),\n"
    "    observed_until_unix_ms INTEGER NOT NULL CHECK (observed_until_unix_ms >= observed_from_unix_ms),\n"
    "    reason TEXT NOT NULL CHECK (length(reason) > 0)\n"
    ") STRICT;\n"
    "CREATE INDEX member_location_history_by_member_time ON member_location_history (member_id, observed_until_unix_ms DESC);\n"

    "CREATE TABLE properties (\n"
    "    property_id TEXT PRIMARY KEY CHECK (" KORVEL_UUID_CHECK("property_id") "),\n"
    "    name TEXT NOT NULL CHECK (length(name) > 0),\n"
    "    display_name TEXT NOT NULL CHECK (length(display_name) > 0),\n"
    "    property_kind TEXT NOT NULL CHECK (property_kind IN ('text', 'select', 'multi-select', 'tags', 'status', "
    "'rating', 'url', 'date', 'calendar', 'time', 'number', 'boolean', 'relation', 'rollup', 'formula')),\n"
    "    definition_json TEXT CHECK (" KORVEL_NULL_OR_JSON_CHECK("definition_json", "object") "),\n"
    "    icon TEXT CHECK (icon IS NULL OR length(icon) > 0),\n"
    "    display_order INTEGER NOT NULL CHECK (display_order >= 0),\n"
    "    definition_revision INTEGER NOT NULL CHECK (definition_revision > 0),\n"
    "    created_at_unix_ms INTEGER NOT NULL CHECK (created_at_unix_ms >= 0),\n"
    "    updated_at_unix_ms INTEGER NOT NULL CHECK (updated_at_unix_ms >= created_at_unix_ms)\n"
    ") STRICT;\n"
    "CREATE UNIQUE INDEX properties_unique_name ON properties (name);\n"
    "CREATE UNIQUE INDEX properties_single_calendar ON properties (property_kind) WHERE property_kind = 'calendar';\n"
    "CREATE INDEX properties_by_order ON properties (display_order, property_id);\n"

    "CREATE TABLE property_options (\n"
    "    option_id TEXT PRIMARY KEY CHECK (" KORVEL_UUID_CHECK("option_id") "),\n"
    "    property_id TEXT NOT NULL REFERENCES properties (property_id) ON DELETE CASCADE,\n"
    "    label TEXT NOT NULL CHECK (length(label) > 0),\n"
    "    presentation_json TEXT CHECK (" KORVEL_NULL_OR_JSON_CHECK("presentation_json", "object") "),\n"
    "    display_order INTEGER NOT NULL CHECK (display_order >= 0),\n"
    "    option_revision INTEGER NOT NULL CHECK (option_revision > 0)\n"
    ") STRICT;\n"
    "CREATE INDEX property_options_by_property_order ON property_options (property_id, display_order, option_id);\n"

    "CREATE TABLE member_scalar_values (\n"
    "    member_id TEXT NOT NULL REFERENCES members (member_id) ON DELETE CASCADE,\n"
    "    property_id TEXT REFERENCES properties (property_id) ON DELETE CASCADE,\n"
    "    global_slot TEXT CHECK (global_slot IS NULL OR global_slot IN ('tags', 'rating', 'calendar')),\n"
    "    value_kind TEXT NOT NULL CHECK (value_kind IN ('text', 'integer', 'real', 'boolean', 'unix-ms', 'unix-ms-range')),\n"
    "    text_value TEXT,\n"
    "    integer_value INTEGER,\n"
    "    real_value REAL,\n"
    "    boolean_value INTEGER CHECK (boolean_value IS NULL OR boolean_value IN (0, 1)),\n"
    "    unix_ms_value INTEGER,\n"
    "    unix_ms_end_value INTEGER,\n"
    "    include_time INTEGER CHECK (include_time IS NULL OR include_time IN (0, 1)),\n"
    "    value_revision INTEGER NOT NULL CHECK (value_revision > 0),\n"
    "    CHECK ((property_id IS NULL) <> (global_slot IS NULL)),\n"
    "    CHECK (\n"
    "        (value_kind = 'text' AND text_value IS NOT NULL AND integer_value IS NULL AND real_value IS NULL "
    "AND boolean_value IS NULL AND unix_ms_value IS NULL AND unix_ms_end_value IS NULL AND include_time IS NULL)\n"
    "        OR (value_kind = 'integer' AND integer_value IS NOT NULL AND text_value IS NULL AND real_value IS NULL "
    "AND boolean_value IS NULL AND unix_ms_value IS NULL AND unix_ms_end_value IS NULL AND include_time IS NULL)\n"
    "        OR (value_kind = 'real' AND real_value IS NOT NULL AND text_value IS NULL AND integer_value IS NULL "
    "AND boolean_value IS NULL AND unix_ms_value IS NULL AND unix_ms_end_value IS NULL AND include_time IS NULL)\n"
    "        OR (value_kind = 'boolean' AND boolean_value IS NOT NULL AND text_value IS NULL AND integer_value IS NULL "
    "AND real_value IS NULL AND unix_ms_value IS NULL AND unix_ms_end_value IS NULL AND include_time IS NULL)\n"
    "        OR (value_kind = 'unix-ms' AND unix_ms_value IS NOT NULL AND include_time IS NOT NULL AND text_value IS NULL "
    "AND integer_value IS NULL AND real_value IS NULL AND boolean_value IS NULL AND unix_ms_end_value IS NULL)\n"
    "        OR (value_kind = 'unix-ms-range' AND unix_ms_value IS NOT NULL AND include_time IS NOT NULL AND text_value IS NULL "
    "AND integer_value IS NULL AND real_value IS NULL AND boolean_value IS NULL "
    "AND (unix_ms_end_value IS NULL OR unix_ms_end_value >= unix_ms_value))\n"
    "    )\n"
    ") STRICT;\n"
    "CREATE UNIQUE INDEX member_scalar_values_local_cell ON member_scalar_values (member_id, property_id) WHERE property_id IS NOT NULL;\n"
    "CREATE UNIQUE INDEX member_scalar_values_global_cell ON member_scalar_values (member_id, global_slot) WHERE global_slot IS NOT NULL;\n"
    "CREATE INDEX member_scalar_values_local_text ON member_scalar_values (property_id, text_value, member_id) "
    "WHERE property_id IS NOT NULL AND value_kind = 'text';\n"
    "CREATE INDEX member_scalar_values_local_integer ON member_scalar_values (property_id, integer_value, member_id) "
    "WHERE property_id IS NOT NULL AND value_kind = 'integer';\n"
    "CREATE INDEX member_scalar_values_local_real ON member_scalar_values (property_id, real_value, member_id) "
    "WHERE property_id IS NOT NULL AND value_kind = 'real';\n"
    "CREATE INDEX member_scalar_values_local_boolean ON member_scalar_values (property_id, boolean_value, member_id) "
    "WHERE property_id IS NOT NULL AND value_kind = 'boolean';\n"
    "CREATE INDEX member_scalar_values_local_unix_ms ON member_scalar_values (property_id, unix_ms_value, member_id) "
    "WHERE property_id IS NOT NULL AND value_kind IN ('unix-ms', 'unix-ms-range');\n"

    "CREATE TABLE member_option_values (\n"
    "    member_id TEXT NOT NULL REFERENCES members (member_id) ON DELETE CASCADE,\n"
    "    property_id TEXT REFERENCES properties (property_id) ON DELETE CASCADE,\n"
    "    global_slot TEXT CHECK (global_slot IS NULL OR global_slot = 'tags'),\n"
    "    option_id TEXT REFERENCES property_options (option_id) ON DELETE CASCADE,\n"
    "    tag_id TEXT CHECK (tag_id IS NULL OR (" KORVEL_UUID_CHECK("tag_id") ")),\n"
    "    CHECK ((property_id IS NOT NULL AND option_id IS NOT NULL AND global_slot IS NULL AND tag_id IS NULL)\n"
    "        OR (global_slot IS NOT NULL AND global_slot = 'tags' AND tag_id IS NOT NULL AND property_id IS NULL AND option_id IS NULL))\n"
    ") STRICT;\n"
    "CREATE UNIQUE INDEX member_option_values_local_assignment ON member_option_values (member_id, property_id, option_id) "
    "WHERE property_id IS NOT NULL;\n"
    "CREATE UNIQUE INDEX member_option_values_global_assignment ON member_option_values (member_id, tag_id) "
    "WHERE global_slot = 'tags';\n"
    "CREATE INDEX member_option_values_by_option ON member_option_values (option_id, member_id) WHERE option_id IS NOT NULL;\n"
    "CREATE INDEX member_option_values_by_tag ON member_option_values (tag_id, member_id) WHERE tag_id IS NOT NULL;\n"

    "CREATE TABLE relations (\n"
    "    source_member_id TEXT NOT NULL REFERENCES members (member_id) ON DELETE CASCADE,\n"
    "    source_property_id TEXT NOT NULL REFERENCES properties (property_id) ON DELETE CASCADE,\n"
    "    target_folder_id TEXT NOT NULL CHECK (" KORVEL_UUID_CHECK("target_folder_id") "),\n"
    "    target_member_id TEXT NOT NULL CHECK (" KORVEL_UUID_CHECK("target_member_id") "),\n"
    "    display_snapshot_json TEXT NOT NULL CHECK (" KORVEL_JSON_CHECK("display_snapshot_json", "object") "),\n"
    "    pair_id TEXT CHECK (pair_id IS NULL OR (" KORVEL_UUID_CHECK("pair_id") ")),\n"
    "    pair_operation_id TEXT CHECK (pair_operation_id IS NULL OR (" KORVEL_UUID_CHECK("pair_operation_id") ")),\n"
    "    entity_revision INTEGER NOT NULL CHECK (entity_revision > 0),\n"
    "    PRIMARY KEY (source_member_id, source_property_id, target_folder_id, target_member_id)\n"
    ") STRICT;\n"
    "CREATE INDEX relations_by_source_cell ON relations (source_member_id, source_property_id);\n"
    "CREATE INDEX relations_by_target ON relations (target_folder_id, target_member_id);\n"
    "CREATE INDEX relations_by_pair ON relations (pair_id) WHERE pair_id IS NOT NULL;\n"

    "CREATE TABLE global_tag_capsules (\n"
    "    tag_id TEXT PRIMARY KEY CHECK (" KORVEL_UUID_CHECK("tag_id") "),\n"
    "    origin_profile_id TEXT NOT NULL CHECK (" KORVEL_UUID_CHECK("origin_profile_id") "),\n"
    "    definition_revision INTEGER NOT NULL CHECK (definition_revision > 0),\n"
    "    label TEXT NOT NULL CHECK (length(label) > 0),\n"
    "    icon TEXT CHECK (icon IS NULL OR length(icon) > 0),\n"
    "    color_json TEXT CHECK (" KORVEL_NULL_OR_JSON_CHECK("color_json", "object") "),\n"
    "    updated_at_unix_ms INTEGER NOT NULL CHECK (updated_at_unix_ms >= 0)\n"
    ") STRICT;\n"

    "CREATE TABLE member_note_observations (\n"
    "    member_id TEXT PRIMARY KEY REFERENCES members (member_id) ON DELETE CASCADE,\n"
    "    presence TEXT NOT NULL CHECK (presence IN ('present', 'missing')),\n"
    "    observed_hash TEXT CHECK (observed_hash IS NULL OR length(observed_hash) > 0),\n"
    "    content_revision INTEGER NOT NULL DEFAULT 0 CHECK (content_revision >= 0),\n"
    "    pending_operation_id TEXT UNIQUE REFERENCES workspace_operations (operation_id) ON DELETE RESTRICT,\n"
    "    updated_at_unix_ms INTEGER NOT NULL CHECK (updated_at_unix_ms >= 0),\n"
    "    CHECK ((presence = 'present' AND observed_hash IS NOT NULL) OR (presence = 'missing' AND observed_hash IS NULL))\n"
    ") STRICT;\n"

    "CREATE TABLE member_transfer_receipts (\n"
    "    receipt_id TEXT PRIMARY KEY CHECK (" KORVEL_UUID_CHECK("receipt_id") "),\n"
    "    local_member_id TEXT NOT NULL REFERENCES members (member_id) ON DELETE CASCADE,\n"
    "    direction TEXT NOT NULL CHECK (direction IN ('outbound', 'inbound')),\n"
    "    counterpart_folder_id TEXT NOT NULL CHECK (" KORVEL_UUID_CHECK("counterpart_folder_id") "),\n"
    "    counterpart_member_id TEXT NOT NULL CHECK (" KORVEL_UUID_CHECK("counterpart_member_id") "),\n"
    "    operation_id TEXT NOT NULL REFERENCES workspace_operations (operation_id) ON DELETE RESTRICT,\n"
    "    terminal_state TEXT CHECK (terminal_state IS NULL OR length(terminal_state) > 0),\n"
    "    created_at_unix_ms INTEGER NOT NULL CHECK (created_at_unix_ms >= 0),\n"
    "    updated_at_unix_ms INTEGER NOT NULL CHECK (updated_at_unix_ms >= created_at_unix_ms)\n"
    ") STRICT;\n"
    "CREATE INDEX member_transfer_receipts_by_local_member ON member_transfer_receipts (local_member_id, created_at_unix_ms);\n"
    "CREATE INDEX member_transfer_receipts_incomplete ON member_transfer_receipts (operation_id) WHERE terminal_state IS NULL;\n";

#undef KORVEL_JSON_CHECK
#undef KORVEL_NULL_OR_JSON_CHECK

}  // namespace korvel::folder_store::structured
