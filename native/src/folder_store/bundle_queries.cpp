/*
 * Runs reads and commits against a bundle connection the caller already holds, and turns the
 * bundle store's failures into the folder store's error type on the way out. A commit checks its
 * input first, then applies the change and advances the revision inside one immediate transaction,
 * so both land or neither does. The batch form applies all its intents before it numbers them, and
 * writes the revision once at the end. The reads delegate to the bundle store and open no
 * transaction here.
 */
#include "folder_store/bundle_queries.hpp"

#include <variant>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "folder_store/structured/bundle_write.hpp"
#include "folder_store/structured/cells.hpp"
#include "folder_store/structured/commit_log.hpp"
#include "folder_store/structured/member_notes.hpp"
#include "folder_store/structured/relations.hpp"
#include "folder_store/structured/sql_util.hpp"
#include "folder_store/structured/statement_cache.hpp"

namespace korvel::folder_store {

using structured::StructuredFolderStoreError;
namespace sql = structured::sql;

// Io and Sqlite errors pass on their context and cause separately, the other kinds only their
// finished text. A conflict has no kind of its own on this side, so only the prefix tells it from
// other invalid data: "x" becomes "Structured Folder conflict: x".
ProfileStoreError map_structured_error(const structured::StructuredFolderStoreError& e) {
    using Kind = structured::StructuredFolderStoreError::Kind;
    switch (e.kind()) {
        case Kind::AlreadyExists:
            return ProfileStoreError::already_exists(e.what());
        case Kind::NotFound:
            return ProfileStoreError::does_not_exist(e.what());
        case Kind::InvalidData:
            return ProfileStoreError::invalid(e.what());
        case Kind::Conflict:
            return ProfileStoreError::invalid(fmt::format("Structured Folder conflict: {}", e.what()));
        case Kind::Io:
            return ProfileStoreError::io(e.context(), e.cause());
        // Leaves the switch for the return below, which also gives the function a result should a
        // kind without a case arrive.
        case Kind::Sqlite:
            break;
    }
    return ProfileStoreError::sqlite(e.context(), e.cause());
}

// The compatibility check comes before the open, so an incompatible bundle is refused without
// being opened as a store. The store is a local and lasts only for this call; the answer is the
// Folder ID that verification reports, not one taken from the path.
structured::Uuid validate_structured_bundle_path(const std::filesystem::path& root) {
    try {
        structured::reject_incompatible_bundle(root);
        auto store = structured::StructuredFolderStore::open(root);
        return store.verify().folder_id;
    } catch (const structured::StructuredFolderStoreError& e) {
        throw map_structured_error(e);
    }
}

structured::StructuredDomainCommit commit_structured_domain_on(SQLite::Database& db,
                                                               const std::filesystem::path& bundle_root,
                                                               structured::StructuredDomainIntent intent,
                                                               uint64_t commit_time) {
    try {
        // Checked before the transaction begins, because the time is converted to a signed 64-bit
        // value further down and anything above 9223372036854775807 would not fit.
        if (!sql::fits_i64(commit_time))
            throw StructuredFolderStoreError::invalid_data("commit timestamp exceeds SQLite range");
        // Member notes leave here, before BEGIN: write_member_note receives the connection and the
        // bundle root itself. No other intent uses bundle_root.
        if (auto* note = std::get_if<structured::WriteMemberNote>(&intent))
            return structured::write_member_note(db, bundle_root, std::move(*note), commit_time);
        // A connection already inside a transaction fails here, and its transaction is left alone.
        sql::exec(db, "BEGIN IMMEDIATE", "failed to begin Structured Folder domain commit");
        // BEGIN stays outside this inner try, so the rollback below can only end a transaction
        // that this call started.
        try {
            const auto now = sql::i64(commit_time);
            auto applied = structured::domain::apply_intent(db, std::move(intent), now);
            // Runs before COMMIT, so the finalizing step belongs to the same transaction as the
            // change it describes.
            auto commit = structured::domain::finalize_commit(db, std::move(applied.affected), std::nullopt,
                                                              std::move(applied.member_id), now);
            sql::exec(db, "COMMIT", "failed to commit Structured Folder domain mutation");
            return commit;
        } catch (...) {
            // Reached for any exception, a failed COMMIT included. The rethrow keeps the original
            // error; the outer handler converts it if it is a StructuredFolderStoreError, and
            // other types reach the caller unchanged.
            sql::rollback_quietly(db);
            throw;
        }
    } catch (const StructuredFolderStoreError& e) {
        throw map_structured_error(e);
    }
}

namespace {

// finalize_commit for every intent of a batch: the commits it would answer one by one (one revision
// each, in order), with the state read once and advanced once to the last revision. No intent reads
// the state, and the batch is one transaction, so what is stored is what one finalize per intent stores.
std::vector<structured::StructuredDomainCommit> finalize_batch(SQLite::Database& db,
                                                               std::vector<structured::domain::AppliedIntent> applied,
                                                               int64_t commit_time) {
    using structured::CachedStatement;
    struct State {
        std::string folder_id, generation;
        uint64_t revision;
    };
    using structured::sql_step;
    // Needs the caller's open immediate transaction: that holds the write lock, so no other
    // connection can advance the revision between this read and the UPDATE at the end.
    const State st = sql_step("failed to read Structured Folder commit state", [&] {
        CachedStatement cq(
            db, "SELECT folder_id, store_generation, commit_revision FROM workspace_state WHERE singleton = 1");
        SQLite::Statement& q = *cq;
        if (!q.executeStep()) throw std::runtime_error("missing workspace_state singleton");
        return State{sql::text(q.getColumn(0)), sql::text(q.getColumn(1)), sql::u64(q.getColumn(2))};
    });
    const auto folder_id = structured::parse_uuid("Folder ID", st.folder_id);
    const auto generation = structured::parse_uuid("workspace store generation", st.generation);
    std::vector<structured::StructuredDomainCommit> out;
    out.reserve(applied.size());
    // Counts up in memory from the stored revision. With 41 stored and three intents, the commits
    // carry 42, 43 and 44, and the single UPDATE writes 44.
    uint64_t next = st.revision;
    for (auto& a : applied) {
        ++next;
        sql_step("failed to advance Structured Folder commit revision", [&] {
            // Tested for each intent, before its commit is built. A revision past the signed
            // 64-bit maximum throws here, and the caller rolls back the whole batch.
            if (!sql::fits_i64(next)) throw std::runtime_error("commit revision exceeds SQLite range");
            return 0;
        });
        // Must come before the move two lines down, which empties a.affected.
        structured::note_commit(db, a.affected);
        structured::StructuredDomainCommit c;
        c.affected = std::move(a.affected);
        c.folder_id = folder_id;
        c.store_generation = generation;
        c.commit_revision = next;
        c.format_version = 1;
        c.member_id = std::move(a.member_id);
        out.push_back(std::move(c));
    }
    // Without intents the row stays untouched, so neither the revision nor the update time
    // changes.
    if (out.empty()) return out;
    // Writes the last number as an absolute value, not an increment. The max() keeps the update
    // time from going backwards: with 5000 stored, a commit at 4000 leaves 5000.
    sql_step("failed to advance Structured Folder commit revision", [&] {
        CachedStatement cq(db,
                           "UPDATE workspace_state SET commit_revision = ?1, "
                           "updated_at_unix_ms = max(updated_at_unix_ms, ?2) WHERE singleton = 1");
        SQLite::Statement& q = *cq;
        q.bind(1, sql::i64(next));
        q.bind(2, commit_time);
        return q.exec();
    });
    return out;
}

}  // namespace

std::vector<structured::StructuredDomainCommit> commit_structured_domain_batch_on(
    SQLite::Database& db, std::vector<structured::StructuredDomainIntent> intents, uint64_t commit_time) {
    std::vector<structured::StructuredDomainCommit> out;
    // An empty batch succeeds without touching the database, even when commit_time is out of
    // range.
    if (intents.empty()) return out;
    try {
        if (!sql::fits_i64(commit_time))
            throw StructuredFolderStoreError::invalid_data("commit timestamp exceeds SQLite range");
        // The whole list is scanned before BEGIN, so a note in last place refuses the batch before
        // any earlier intent has been applied.
        for (const auto& intent : intents)
            if (std::holds_alternative<structured::WriteMemberNote>(intent))
                throw StructuredFolderStoreError::invalid_data("member notes cannot be committed in a batch");
        // Every intent runs the same few statements: each is prepared once for the batch.
        structured::StatementCacheScope statements(db);
        sql::exec(db, "BEGIN IMMEDIATE", "failed to begin Structured Folder domain commit");
        try {
            const auto now = sql::i64(commit_time);
            // Intents run in list order on one connection, so a later one sees what earlier ones
            // wrote. The results line up with the input: out[i] belongs to intents[i].
            std::vector<structured::domain::AppliedIntent> applied;
            applied.reserve(intents.size());
            for (auto& intent : intents)
                applied.push_back(structured::domain::apply_intent(db, std::move(intent), now));
            out = finalize_batch(db, std::move(applied), now);
            sql::exec(db, "COMMIT", "failed to commit Structured Folder domain mutation");
            return out;
        } catch (...) {
            sql::rollback_quietly(db);
            throw;
        }
    } catch (const StructuredFolderStoreError& e) {
        throw map_structured_error(e);
    }
}

// Looks the member up by ID alone, with no lifecycle condition, so unlike the lookup by path it
// can also answer a member that is not active.
std::optional<structured::MemberRecord> get_structured_member_on(SQLite::Database& db,
                                                                 const structured::Uuid& member_id) {
    return structured_mapped([&] {
        return structured::read_one_member(db, "member_id = ?1", member_id.str(),
                                           "failed to read Structured Folder member by ID");
    });
}

std::optional<structured::MemberRecord> get_structured_member_by_relative_path_on(SQLite::Database& db,
                                                                                  std::string_view relative_path) {
    return structured_mapped([&] {
        // The lifecycle condition keeps a member that is no longer active, but still has this path
        // recorded, from being answered.
        return structured::read_one_member(db, "relative_path = ?1 AND lifecycle = 'active'",
                                           std::string(relative_path),
                                           "failed to read Structured Folder member by path");
    });
}

// Like the reads after it, this is a separate call without a transaction of its own. Two of them
// are sure to see the same state only when the caller holds a transaction around both.
std::vector<structured::PropertyRecord> list_structured_properties_on(SQLite::Database& db) {
    return structured_mapped([&] { return structured::list_properties(db); });
}

std::optional<structured::PropertyKind> stored_structured_property_kind_on(SQLite::Database& db,
                                                                           std::string_view property_id) {
    return structured_mapped([&] { return structured::stored_property_kind(db, property_id); });
}

std::vector<structured::OptionRecord> list_structured_property_options_on(SQLite::Database& db,
                                                                          const structured::Uuid& property_id) {
    return structured_mapped([&] { return structured::list_options(db, property_id); });
}

// Member first, property second: both are Uuid, so swapped arguments would still compile. The same
// holds for the relations read below.
structured::CellValueRecord get_structured_cell_value_on(SQLite::Database& db, const structured::Uuid& member_id,
                                                         const structured::Uuid& property_id) {
    return structured_mapped([&] { return structured::read_cell(db, member_id, property_id); });
}

std::vector<structured::RelationRecord> list_structured_relations_for_cell_on(
    SQLite::Database& db, const structured::Uuid& source_member_id, const structured::Uuid& source_property_id) {
    return structured_mapped([&] { return structured::list_cell_relations(db, source_member_id, source_property_id); });
}

std::vector<structured::GlobalScalarValueRecord> list_structured_global_scalars_on(SQLite::Database& db) {
    return structured_mapped([&] { return structured::list_global_scalars(db); });
}

std::vector<structured::GlobalTagAssignmentRecord> list_structured_global_tag_assignments_on(SQLite::Database& db) {
    return structured_mapped([&] { return structured::list_global_tags(db); });
}

}  // namespace korvel::folder_store
