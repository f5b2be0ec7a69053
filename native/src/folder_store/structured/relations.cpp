/*
 * Replaces and reads back the relation edges of one cell, keyed by source member and source
 * property. The write side takes the next revision from the cell's present rows, deletes them and
 * inserts the new set under that one number. The read side fetches raw columns first and turns
 * them into typed records afterwards. Both work on the caller's connection and begin no
 * transaction themselves.
 */
#include "folder_store/structured/relations.hpp"

#include "folder_store/structured/value_sql.hpp"

namespace korvel::folder_store::structured {

using values::step;

namespace domain {

// A throw part way leaves the old edges deleted and only some new ones inserted, so the caller's
// transaction has to undo it.
AppliedIntent apply_set_relations(SQLite::Database& db, SetRelations i) {
    const std::string member = i.member_id.str(), property = i.property_id.str();
    // Must run before the DELETE, since the maximum comes from the rows about to go: edges at
    // revision 4 give 5, a cell without rows gives 1.
    const uint64_t revision =
        values::next_revision(db,
                              "SELECT COALESCE(MAX(entity_revision), 0) + 1 FROM relations WHERE source_member_id = ?1 "
                              "AND source_property_id = ?2",
                              "failed to read Structured Folder relation revision", member, property);
    // With an empty edge list this is the whole change, and the cell ends up without rows.
    values::run(db, "failed to clear Structured Folder relations",
                "DELETE FROM relations WHERE source_member_id = ?1 AND source_property_id = ?2", member, property);
    for (const auto& e : i.edges) {
        step("failed to set Structured Folder relation", [&] {
            SQLite::Statement q(db,
                                "INSERT INTO relations (source_member_id, source_property_id, target_folder_id, "
                                "target_member_id, display_snapshot_json, pair_id, pair_operation_id, entity_revision) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
            q.bind(1, member);
            q.bind(2, property);
            q.bind(3, e.target_folder_id.str());
            q.bind(4, e.target_member_id.str());
            q.bind(5, e.display_snapshot_json);
            // An absent pair ID is stored as NULL, which the listing reads back as an unset
            // optional.
            sql::bind_opt(q, 6, e.pair_id ? std::optional<std::string>(e.pair_id->str()) : std::nullopt);
            sql::bind_opt(q, 7,
                          e.pair_operation_id ? std::optional<std::string>(e.pair_operation_id->str()) : std::nullopt);
            values::bind_revision(q, 8, revision);
            q.exec();
        });
    }
    // The cell is reported as affected even when no edge was inserted.
    return {relation_affected(i.member_id, i.property_id), i.member_id};
}

}  // namespace domain

std::vector<RelationRecord> list_cell_relations(SQLite::Database& db, const Uuid& member_id, const Uuid& property_id) {
    // Holds IDs as plain text, so a wrong column type fails while rows are decoded and a malformed
    // UUID fails later under its own label.
    struct Raw {
        std::string source_member, source_property, target_folder, target_member, snapshot;
        std::optional<std::string> pair, pair_operation;
        uint64_t revision = 0;
    };
    // Declared outside the lambda because the statement must outlive the prepare step; q points
    // into it until the function returns.
    std::optional<CachedStatement> cq;
    SQLite::Statement* q = nullptr;
    step("failed to prepare Structured Folder relation listing", [&] {
        q = &*cq.emplace(
            db,
            "SELECT source_member_id, source_property_id, target_folder_id, target_member_id, display_snapshot_json, "
            "pair_id, pair_operation_id, entity_revision FROM relations "
            "WHERE source_member_id = ?1 AND source_property_id = ?2 ORDER BY target_folder_id, target_member_id");
    });
    step("failed to list Structured Folder relations", [&] {
        q->bind(1, member_id.str());
        q->bind(2, property_id.str());
    });
    auto rows = values::read_rows<Raw>(*q, "failed to decode Structured Folder relations",
                                       "failed to decode Structured Folder relations", [](SQLite::Statement& s) {
                                           return Raw{sql::text(s.getColumn(0)),     sql::text(s.getColumn(1)),
                                                      sql::text(s.getColumn(2)),     sql::text(s.getColumn(3)),
                                                      sql::text(s.getColumn(4)),     sql::opt_text(s.getColumn(5)),
                                                      sql::opt_text(s.getColumn(6)), sql::u64(s.getColumn(7))};
                                       });
    std::vector<RelationRecord> out;
    out.reserve(rows.size());
    for (auto& r : rows) {
        RelationRecord rec;
        // One malformed ID throws and fails the whole listing; no row is skipped.
        rec.source_member_id = parse_uuid("source member ID", r.source_member);
        rec.source_property_id = parse_uuid("source property ID", r.source_property);
        rec.target_folder_id = parse_uuid("target Folder ID", r.target_folder);
        rec.target_member_id = parse_uuid("target member ID", r.target_member);
        if (r.pair) rec.pair_id = parse_uuid("relation pair ID", *r.pair);
        if (r.pair_operation) rec.pair_operation_id = parse_uuid("relation pair operation ID", *r.pair_operation);
        rec.display_snapshot_json = std::move(r.snapshot);
        rec.entity_revision = r.revision;
        out.push_back(std::move(rec));
    }
    return out;
}

}  // namespace korvel::folder_store::structured
