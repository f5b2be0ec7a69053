#pragma once
// The folder store's reads and commits on an open bundle connection: the bundle store's own operations
// (folder_store/structured/) answered with the folder store's errors (ProfileStoreError, through
// map_structured_error), for callers outside the bundle store.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "folder_store/error.hpp"
#include "folder_store/structured/domain.hpp"
#include "folder_store/structured/error.hpp"
#include "folder_store/structured/global_slots.hpp"
#include "folder_store/structured/store.hpp"
#include "folder_store/structured/value_intents.hpp"

namespace korvel::folder_store {

// The folder store's error for a bundle store failure (kinds and texts kept; a conflict reads
// "Structured Folder conflict: {}" inside the invalid kind).
ProfileStoreError map_structured_error(const structured::StructuredFolderStoreError& e);

// The bundle health check: opens and verifies the bundle and answers its Folder ID.
structured::Uuid validate_structured_bundle_path(const std::filesystem::path& root);

// Runs a bundle store operation for a caller outside it: its errors become ProfileStoreErrors.
template <typename F>
decltype(auto) structured_mapped(F&& f) {
    try {
        return f();
    } catch (const structured::StructuredFolderStoreError& e) {
        throw map_structured_error(e);
    }
}

// Commits one intent (folder_store/structured/domain.hpp). Errors are converted with map_structured_error.
structured::StructuredDomainCommit commit_structured_domain_on(SQLite::Database& db,
                                                               const std::filesystem::path& bundle_root,
                                                               structured::StructuredDomainIntent intent,
                                                               uint64_t commit_time);

std::optional<structured::MemberRecord> get_structured_member_on(SQLite::Database& db,
                                                                 const structured::Uuid& member_id);
// The active member at that path.
std::optional<structured::MemberRecord> get_structured_member_by_relative_path_on(SQLite::Database& db,
                                                                                  std::string_view relative_path);
std::vector<structured::PropertyRecord> list_structured_properties_on(SQLite::Database& db);
std::optional<structured::PropertyKind> stored_structured_property_kind_on(SQLite::Database& db,
                                                                           std::string_view property_id);
std::vector<structured::OptionRecord> list_structured_property_options_on(SQLite::Database& db,
                                                                          const structured::Uuid& property_id);

// One transaction (one sync instead of one per intent). Each intent is applied and finalized exactly as
// its own commit would be, so the commit revision rises by one per intent and every commit of the
// result is the one a single commit would have answered. A failure rolls the whole batch back. A member
// note cannot be batched (InvalidData "member notes cannot be committed in a batch"). Errors are
// converted with map_structured_error.
std::vector<structured::StructuredDomainCommit> commit_structured_domain_batch_on(
    SQLite::Database& db, std::vector<structured::StructuredDomainIntent> intents, uint64_t commit_time);

structured::CellValueRecord get_structured_cell_value_on(SQLite::Database& db, const structured::Uuid& member_id,
                                                         const structured::Uuid& property_id);

// The cell's edges, ordered by target Folder ID, then target member ID (the written order is not kept).
std::vector<structured::RelationRecord> list_structured_relations_for_cell_on(
    SQLite::Database& db, const structured::Uuid& source_member_id, const structured::Uuid& source_property_id);

// Every global rating and calendar value, by member identifier, then slot text.
std::vector<structured::GlobalScalarValueRecord> list_structured_global_scalars_on(SQLite::Database& db);
// Every member's tags, by member identifier, then tag identifier.
std::vector<structured::GlobalTagAssignmentRecord> list_structured_global_tag_assignments_on(SQLite::Database& db);

}  // namespace korvel::folder_store
