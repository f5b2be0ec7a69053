/*
 * Builds the profile database's SQL from string literals joined at compile time, with the pieces
 * shared by creation and upgrade held in macros so that both give the same stored text. Most rules
 * of the store live in the schema itself, as checks, partial unique indexes and triggers, so a
 * write that breaks one fails in the database, whichever code sent it. A folders row is the root:
 * its locations, binding and presentation refer to it and are deleted with it, which SQLite does
 * only on a connection with foreign keys enabled. The single profile_state row carries the store's
 * identity and the counters that commits advance.
 */
#pragma once
// The profile database's schema, one script. It creates a new store, and the same text, run in a
// private in-memory database, is what an existing store's stored statements are compared with.
#include <string_view>

#include "folder_store/structured/uuid_check.hpp"  // KORVEL_UUID_CHECK

namespace korvel::folder_store {

// The letters are the four bytes from the high end: 0x4B is K, 0x56 is V, 0x4C is L and 0x50 is P.
// The top byte is below 0x80, so the value is a positive 32-bit int.
inline constexpr int kProfileApplicationId = 0x4B564C50;  // "KVLP"
// Must agree with the literal 3 that kProfileUpgradeV3 writes into schema_version, so the two are
// raised together. The stored number may stay or grow: a trigger lets an update from 2 to 3 or
// from 3 to 3 pass and aborts one from 3 to 2. The upgrade script drops and recreates folders;
// with foreign keys enabled SQLite deletes a table's rows before dropping it, which would cascade
// into locations, bindings and presentations, so the script has to run with enforcement off.
inline constexpr int kProfileSchemaVersion = 3;

// The folders table as created by the script (also used to rebuild it when a version-2 store is upgraded).
#define KORVEL_FOLDERS_TABLE(name) \
    "CREATE TABLE " name " (\n"                                                                      \
    "    folder_id TEXT PRIMARY KEY CHECK (" KORVEL_UUID_CHECK("folder_id") "),\n"                   \
    "    lifecycle TEXT NOT NULL CHECK (lifecycle IN ('active', 'retired')),\n"                      \
    "    developer_hidden INTEGER NOT NULL DEFAULT 0 CHECK (developer_hidden IN (0, 1)),\n"         \
    "    entity_revision INTEGER NOT NULL CHECK (entity_revision > 0),\n"                            \
    "    created_at_unix_ms INTEGER NOT NULL CHECK (created_at_unix_ms >= 0),\n"                     \
    "    updated_at_unix_ms INTEGER NOT NULL CHECK (updated_at_unix_ms >= created_at_unix_ms)\n"     \
    ") STRICT"

// Spliced into both the full script and the upgrade, so an edit here changes both. It carries its
// own closing semicolons, unlike KORVEL_FOLDERS_TABLE, whose users add one. A NULL port means that
// none was given; 1 and 65535 pass the check, 0 and 65536 fail it. Since canonical_url is unique,
// a second bookmark for the same URL cannot be inserted under a new id, which is why
// upsert_network_bookmark() looks the URL up first and updates the row it finds.
#define KORVEL_NETWORK_BOOKMARKS                                                                 \
    "CREATE TABLE network_bookmarks (\n"                                                         \
    "    id TEXT PRIMARY KEY CHECK (length(id) > 0),\n"                                          \
    "    host TEXT NOT NULL CHECK (length(host) > 0),\n"                                         \
    "    share TEXT NOT NULL CHECK (length(share) > 0),\n"                                       \
    "    port INTEGER CHECK (port IS NULL OR (port BETWEEN 1 AND 65535)),\n"                     \
    "    label TEXT NOT NULL CHECK (length(label) > 0),\n"                                       \
    "    canonical_url TEXT NOT NULL UNIQUE CHECK (length(canonical_url) > 0),\n"                \
    "    created_at_unix_ms INTEGER NOT NULL CHECK (created_at_unix_ms >= 0),\n"                 \
    "    updated_at_unix_ms INTEGER NOT NULL CHECK (updated_at_unix_ms >= created_at_unix_ms)\n" \
    ") STRICT;\n"                                                                                \
    "CREATE INDEX network_bookmarks_by_label ON network_bookmarks (label);\n"

// The partial unique indexes cover 'current' locations only: a folder has at most one, and a path
// or a complete volume and file identity belongs to at most one, while 'history' rows may repeat
// them. A presentation row needs a 'profile-configured' binding, so the binding is inserted first,
// and the presentation has to be deleted before the binding turns structured. A structured binding
// needs both a locator and a generation; a configured one must have neither. ON DELETE RESTRICT
// keeps a folder in place while an operation still names it. outbox_retention_floor may equal
// commit_revision but not pass it.
inline constexpr std::string_view kProfileSchema =
    "CREATE TABLE profile_state (\n"
    "    singleton INTEGER PRIMARY KEY CHECK (singleton = 1),\n"
    "    profile_id TEXT NOT NULL UNIQUE CHECK (" KORVEL_UUID_CHECK("profile_id") "),\n"
    "    store_generation TEXT NOT NULL UNIQUE CHECK (" KORVEL_UUID_CHECK("store_generation") "),\n"
    "    schema_version INTEGER NOT NULL CHECK (schema_version > 0),\n"
    "    profile_epoch INTEGER NOT NULL CHECK (profile_epoch > 0),\n"
    "    commit_revision INTEGER NOT NULL DEFAULT 0 CHECK (commit_revision >= 0),\n"
    "    outbox_retention_floor INTEGER NOT NULL DEFAULT 0 CHECK (outbox_retention_floor >= 0 AND outbox_retention_floor <= commit_revision),\n"
    "    created_at_unix_ms INTEGER NOT NULL CHECK (created_at_unix_ms >= 0),\n"
    "    updated_at_unix_ms INTEGER NOT NULL CHECK (updated_at_unix_ms >= created_at_unix_ms)\n"
    ") STRICT;\n"
    "CREATE TRIGGER profile_state_cannot_be_deleted BEFORE DELETE ON profile_state\n"
    "BEGIN SELECT RAISE(ABORT, 'profile_state cannot be deleted'); END;\n"
    "CREATE TRIGGER profile_id_is_immutable BEFORE UPDATE OF profile_id ON profile_state\n"
    "WHEN NEW.profile_id IS NOT OLD.profile_id\n"
    "BEGIN SELECT RAISE(ABORT, 'profile ID is immutable'); END;\n"
    "CREATE TRIGGER profile_generation_is_immutable BEFORE UPDATE OF store_generation ON profile_state\n"
    "WHEN NEW.store_generation IS NOT OLD.store_generation\n"
    "BEGIN SELECT RAISE(ABORT, 'profile store generation is immutable'); END;\n"
    "CREATE TRIGGER profile_epoch_never_decreases BEFORE UPDATE OF profile_epoch ON profile_state\n"
    "WHEN NEW.profile_epoch < OLD.profile_epoch\n"
    "BEGIN SELECT RAISE(ABORT, 'profile epoch cannot decrease'); END;\n"
    "CREATE TRIGGER profile_schema_version_never_decreases BEFORE UPDATE OF schema_version ON profile_state\n"
    "WHEN NEW.schema_version < OLD.schema_version\n"
    "BEGIN SELECT RAISE(ABORT, 'profile schema version cannot decrease'); END;\n"
    "CREATE TRIGGER profile_revision_never_decreases BEFORE UPDATE OF commit_revision ON profile_state\n"
    "WHEN NEW.commit_revision < OLD.commit_revision\n"
    "BEGIN SELECT RAISE(ABORT, 'profile commit revision cannot decrease'); END;\n"
    KORVEL_FOLDERS_TABLE("folders") ";\n"
    "CREATE TABLE folder_locations (\n"
    "    location_id TEXT PRIMARY KEY CHECK (" KORVEL_UUID_CHECK("location_id") "),\n"
    "    folder_id TEXT NOT NULL REFERENCES folders (folder_id) ON DELETE CASCADE,\n"
    "    normalized_path TEXT NOT NULL CHECK (length(normalized_path) > 0),\n"
    "    display_path TEXT NOT NULL CHECK (length(display_path) > 0),\n"
    "    volume_id TEXT,\n"
    "    platform_file_id TEXT,\n"
    "    location_state TEXT NOT NULL CHECK (location_state IN ('current', 'history')),\n"
    "    availability TEXT NOT NULL CHECK (availability IN ('available', 'unavailable')),\n"
    "    first_observed_at_unix_ms INTEGER NOT NULL CHECK (first_observed_at_unix_ms >= 0),\n"
    "    last_observed_at_unix_ms INTEGER NOT NULL CHECK (last_observed_at_unix_ms >= first_observed_at_unix_ms)\n"
    ") STRICT;\n"
    "CREATE UNIQUE INDEX folder_locations_one_current_per_folder ON folder_locations (folder_id)\n"
    "WHERE location_state = 'current';\n"
    "CREATE UNIQUE INDEX folder_locations_unique_live_normalized_path ON folder_locations (normalized_path)\n"
    "WHERE location_state = 'current';\n"
    "CREATE UNIQUE INDEX folder_locations_unique_live_platform_identity ON folder_locations (volume_id, platform_file_id)\n"
    "WHERE location_state = 'current' AND volume_id IS NOT NULL AND platform_file_id IS NOT NULL;\n"
    "CREATE INDEX folder_locations_folder_history ON folder_locations (folder_id, location_state, last_observed_at_unix_ms DESC);\n"
    "CREATE INDEX folder_locations_live_platform_evidence ON folder_locations (volume_id, platform_file_id)\n"
    "WHERE location_state = 'current';\n"
    "CREATE TABLE folder_operations (\n"
    "    operation_id TEXT PRIMARY KEY CHECK (" KORVEL_UUID_CHECK("operation_id") "),\n"
    "    kind TEXT NOT NULL CHECK (length(kind) > 0),\n"
    "    phase TEXT NOT NULL CHECK (length(phase) > 0),\n"
    "    payload_json TEXT NOT NULL CHECK (json_valid(payload_json) AND json_type(payload_json) = 'object'),\n"
    "    checkpoint_json TEXT CHECK (checkpoint_json IS NULL OR (json_valid(checkpoint_json) AND json_type(checkpoint_json) = 'object')),\n"
    "    terminal_state TEXT CHECK (terminal_state IS NULL OR length(terminal_state) > 0),\n"
    "    created_at_unix_ms INTEGER NOT NULL CHECK (created_at_unix_ms >= 0),\n"
    "    updated_at_unix_ms INTEGER NOT NULL CHECK (updated_at_unix_ms >= created_at_unix_ms)\n"
    ") STRICT;\n"
    "CREATE INDEX folder_operations_incomplete ON folder_operations (updated_at_unix_ms)\n"
    "WHERE terminal_state IS NULL;\n"
    "CREATE TABLE folder_operation_folders (\n"
    "    operation_id TEXT NOT NULL REFERENCES folder_operations (operation_id) ON DELETE CASCADE,\n"
    "    folder_id TEXT NOT NULL REFERENCES folders (folder_id) ON DELETE RESTRICT,\n"
    "    PRIMARY KEY (operation_id, folder_id)\n"
    ") STRICT, WITHOUT ROWID;\n"
    "CREATE INDEX folder_operation_folders_by_folder ON folder_operation_folders (folder_id, operation_id);\n"
    "CREATE TABLE folder_bindings (\n"
    "    folder_id TEXT PRIMARY KEY REFERENCES folders (folder_id) ON DELETE CASCADE,\n"
    "    authority_kind TEXT NOT NULL CHECK (authority_kind IN ('profile-configured', 'structured-local', 'structured-portable')),\n"
    "    bundle_locator TEXT,\n"
    "    bundle_generation TEXT,\n"
    "    transition_operation_id TEXT REFERENCES folder_operations (operation_id) ON DELETE RESTRICT,\n"
    "    CHECK ((authority_kind = 'profile-configured' AND bundle_locator IS NULL AND bundle_generation IS NULL)\n"
    "        OR (authority_kind IN ('structured-local', 'structured-portable')\n"
    "            AND bundle_locator IS NOT NULL AND length(bundle_locator) > 0\n"
    "            AND bundle_generation IS NOT NULL AND length(bundle_generation) > 0))\n"
    ") STRICT;\n"
    "CREATE TABLE folder_presentations (\n"
    "    folder_id TEXT PRIMARY KEY REFERENCES folders (folder_id) ON DELETE CASCADE,\n"
    "    presentation_revision INTEGER NOT NULL CHECK (presentation_revision > 0),\n"
    "    format_version INTEGER NOT NULL CHECK (format_version > 0),\n"
    "    presentation_json TEXT NOT NULL CHECK (json_valid(presentation_json) AND json_type(presentation_json) = 'object'),\n"
    "    updated_at_unix_ms INTEGER NOT NULL CHECK (updated_at_unix_ms >= 0)\n"
    ") STRICT;\n"
    "CREATE TRIGGER folder_presentations_require_profile_authority_insert BEFORE INSERT ON folder_presentations\n"
    "WHEN NOT EXISTS (SELECT 1 FROM folder_bindings WHERE folder_id = NEW.folder_id AND authority_kind = 'profile-configured')\n"
    "BEGIN SELECT RAISE(ABORT, 'profile presentation requires profile-configured authority'); END;\n"
    "CREATE TRIGGER folder_presentations_require_profile_authority_update BEFORE UPDATE ON folder_presentations\n"
    "WHEN NOT EXISTS (SELECT 1 FROM folder_bindings WHERE folder_id = NEW.folder_id AND authority_kind = 'profile-configured')\n"
    "BEGIN SELECT RAISE(ABORT, 'profile presentation requires profile-configured authority'); END;\n"
    "CREATE TRIGGER structured_binding_cannot_retain_profile_presentation BEFORE UPDATE OF authority_kind ON folder_bindings\n"
    "WHEN NEW.authority_kind <> 'profile-configured' AND EXISTS (SELECT 1 FROM folder_presentations WHERE folder_id = NEW.folder_id)\n"
    "BEGIN SELECT RAISE(ABORT, 'structured authority cannot retain profile presentation'); END;\n"
    "CREATE TABLE profile_change_sets (\n"
    "    commit_revision INTEGER PRIMARY KEY CHECK (commit_revision > 0),\n"
    "    format_version INTEGER NOT NULL CHECK (format_version > 0),\n"
    "    operation_id TEXT REFERENCES folder_operations (operation_id) ON DELETE RESTRICT,\n"
    "    affected_json TEXT NOT NULL CHECK (json_valid(affected_json) AND json_type(affected_json) = 'array'),\n"
    "    created_at_unix_ms INTEGER NOT NULL CHECK (created_at_unix_ms >= 0)\n"
    ") STRICT;\n"
    "CREATE INDEX profile_change_sets_by_operation ON profile_change_sets (operation_id)\n"
    "WHERE operation_id IS NOT NULL;\n"
    "CREATE TABLE global_tags (\n"
    "    tag_id TEXT PRIMARY KEY CHECK (" KORVEL_UUID_CHECK("tag_id") "),\n"
    "    label TEXT NOT NULL CHECK (length(label) > 0),\n"
    "    icon TEXT CHECK (icon IS NULL OR length(icon) > 0),\n"
    "    color_json TEXT CHECK (color_json IS NULL OR (json_valid(color_json) AND json_type(color_json) = 'object')),\n"
    "    definition_revision INTEGER NOT NULL CHECK (definition_revision > 0),\n"
    "    origin_profile_id TEXT NOT NULL CHECK (" KORVEL_UUID_CHECK("origin_profile_id") "),\n"
    "    lifecycle TEXT NOT NULL CHECK (lifecycle IN ('active', 'retired')),\n"
    "    created_at_unix_ms INTEGER NOT NULL CHECK (created_at_unix_ms >= 0),\n"
    "    updated_at_unix_ms INTEGER NOT NULL CHECK (updated_at_unix_ms >= created_at_unix_ms)\n"
    ") STRICT;\n"
    "CREATE INDEX global_tags_active_label ON global_tags (label)\n"
    "WHERE lifecycle = 'active';\n"
    "CREATE TABLE global_property_slots (\n"
    "    slot TEXT PRIMARY KEY CHECK (slot IN ('tags', 'rating', 'calendar')),\n"
    "    presentation_json TEXT CHECK (presentation_json IS NULL OR (json_valid(presentation_json) AND json_type(presentation_json) = 'object')),\n"
    "    updated_at_unix_ms INTEGER NOT NULL CHECK (updated_at_unix_ms >= 0)\n"
    ") STRICT;\n"
    KORVEL_NETWORK_BOOKMARKS;

// Upgrade of a version-2 store: folders gains developer_hidden (rebuilt under its own name so that its
// stored text equals the script's), network_bookmarks and its index are added.
inline constexpr std::string_view kProfileUpgradeV3 =
    "CREATE TEMP TABLE folders_v2 AS SELECT folder_id, lifecycle, entity_revision, created_at_unix_ms, updated_at_unix_ms FROM main.folders;\n"
    "DROP TABLE main.folders;\n"
    KORVEL_FOLDERS_TABLE("folders") ";\n"
    "INSERT INTO main.folders (folder_id, lifecycle, developer_hidden, entity_revision, created_at_unix_ms, updated_at_unix_ms)\n"
    "SELECT folder_id, lifecycle, 0, entity_revision, created_at_unix_ms, updated_at_unix_ms FROM temp.folders_v2;\n"
    "DROP TABLE temp.folders_v2;\n"
    KORVEL_NETWORK_BOOKMARKS
    "UPDATE profile_state SET schema_version = 3 WHERE singleton = 1;\n";

}  // namespace korvel::folder_store
