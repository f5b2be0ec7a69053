/*
 * Reads what a bundle stores for its cells: the scalar value, the option ids and the relation
 * edges, either for one member and property or for a whole property at once. The per-cell calls go
 * through bound(), which keeps one prepared statement per query in the reader, while property()
 * prepares statements of its own and files the rows under the member's id text. Both routes share
 * the decoding helpers, so a record comes out the same whichever route read it. The public methods
 * run inside structured_mapped, and the database work below them carries a context text for its
 * errors.
 */
#include "folder_store/cell_reader.hpp"

#include "folder_store/bundle_queries.hpp"
#include "folder_store/structured/value_sql.hpp"

namespace korvel::folder_store {

namespace st = structured;
using st::values::step;

namespace {

// The statement prepared on first use, reset and bound to (member, property) on every use.
SQLite::Statement& bound(std::optional<SQLite::Statement>& q, SQLite::Database& db, const char* sql,
                         std::string_view prepare, std::string_view bind, const st::Uuid& a, const st::Uuid& b) {
    step(prepare, [&] {
        // The SQL text counts only on the first call. Later calls run whatever q already holds, so
        // each optional has to stay tied to one query.
        if (!q) q.emplace(db, sql);
    });
    step(bind, [&] {
        // The reset must come before the binds: SQLite refuses to bind a statement that has been
        // stepped and not reset, and cell() leaves scalar_ standing on its row after a hit.
        q->reset();
        q->clearBindings();
        q->bind(1, a.str());
        q->bind(2, b.str());
    });
    // The reference points into the reader's own optional. The next call with the same q rewinds
    // it, so a caller takes its rows out before asking again.
    return *q;
}

// One relations row before its ids are parsed. The field order matters, since raw_relations fills
// it by position.
struct RawRelation {
    std::string source_member, source_property, target_folder, target_member, snapshot;
    std::optional<std::string> pair, pair_operation;
    uint64_t revision = 0;
};

// The column order is the contract with raw_relations, which reads indexes 0 to 7. The trailing
// space lets callers append their WHERE clause directly.
constexpr const char* kRelationColumns =
    "SELECT source_member_id, source_property_id, target_folder_id, target_member_id, display_snapshot_json, pair_id, "
    "pair_operation_id, entity_revision FROM relations ";

std::vector<RawRelation> raw_relations(SQLite::Statement& q) {
    return st::values::read_rows<RawRelation>(
        q, "failed to decode Structured Folder relations", "failed to decode Structured Folder relations",
        [](SQLite::Statement& s) {
            // The first five values are all strings, so swapping two of them would still compile
            // and put an id in the wrong field. Columns 5 and 6 may be absent and become empty
            // optionals.
            return RawRelation{st::sql::text(s.getColumn(0)),     st::sql::text(s.getColumn(1)),
                               st::sql::text(s.getColumn(2)),     st::sql::text(s.getColumn(3)),
                               st::sql::text(s.getColumn(4)),     st::sql::opt_text(s.getColumn(5)),
                               st::sql::opt_text(s.getColumn(6)), st::sql::u64(s.getColumn(7))};
        });
}

// Takes the row by value so that the snapshot text can be moved out instead of copied. An edge
// without a pair leaves both pair ids unset.
st::RelationRecord relation_record(RawRelation r) {
    st::RelationRecord rec;
    rec.source_member_id = st::parse_uuid("source member ID", r.source_member);
    rec.source_property_id = st::parse_uuid("source property ID", r.source_property);
    rec.target_folder_id = st::parse_uuid("target Folder ID", r.target_folder);
    rec.target_member_id = st::parse_uuid("target member ID", r.target_member);
    if (r.pair) rec.pair_id = st::parse_uuid("relation pair ID", *r.pair);
    if (r.pair_operation) rec.pair_operation_id = st::parse_uuid("relation pair operation ID", *r.pair_operation);
    rec.display_snapshot_json = std::move(r.snapshot);
    rec.entity_revision = r.revision;
    return rec;
}

}  // namespace

StructuredCellReader::PropertyListing StructuredCellReader::property(const st::Uuid& property_id) {
    return structured_mapped([&] {
        PropertyListing out;
        const std::string property = property_id.str();
        {
            // Each query has its own block, so its statement is finalized before the next one is
            // prepared.
            std::optional<SQLite::Statement> q;
            step("failed to read Structured Folder scalar cell", [&] {
                q.emplace(db_, fmt::format("SELECT member_id, {} FROM member_scalar_values WHERE property_id = ?1",
                                           st::values::kScalarColumns));
                q->bind(1, property);
            });
            while (step("failed to read Structured Folder scalar cell", [&] { return q->executeStep(); })) {
                // The member id takes column 0, so the scalar columns start at 1 here, where
                // cell() starts at 0. Indexing the map creates the member's entry on first sight.
                step("failed to read Structured Folder scalar cell",
                     [&] { out.cells[st::sql::text(q->getColumn(0))].scalar = st::values::scalar_columns(*q, 1); });
            }
        }
        {
            std::optional<SQLite::Statement> q;
            step("failed to prepare Structured Folder option cell", [&] {
                q.emplace(db_,
                          "SELECT member_id, option_id FROM member_option_values WHERE property_id = ?1 ORDER BY "
                          "member_id, option_id");
                q->bind(1, property);
            });
            const auto rows = st::values::read_rows<std::pair<std::string, std::string>>(
                *q, "failed to read Structured Folder option cell", "failed to decode Structured Folder option cell",
                [](SQLite::Statement& s) {
                    return std::pair{st::sql::text(s.getColumn(0)), st::sql::text(s.getColumn(1))};
                });
            // Adds to the entry the scalar pass made, or creates one for a member that has options
            // but no scalar. Rows (m1, a), (m1, c), (m2, b) give m1 the ids a, c and m2 the id b,
            // in the order cell() returns them.
            for (const auto& [member, id] : rows)
                out.cells[member].option_ids.push_back(st::parse_uuid("option ID", id));
        }
        {
            std::optional<SQLite::Statement> q;
            step("failed to prepare Structured Folder relation listing", [&] {
                q.emplace(
                    db_,
                    std::string(kRelationColumns) +
                        "WHERE source_property_id = ?1 ORDER BY source_member_id, target_folder_id, target_member_id");
                q->bind(1, property);
            });
            for (auto& r : raw_relations(*q)) {
                // The key is copied out first because r is handed over whole to relation_record on
                // the next line.
                std::string member = r.source_member;
                out.relations[member].push_back(relation_record(std::move(r)));
            }
        }
        return out;
    });
}

st::CellValueRecord StructuredCellReader::cell(const st::Uuid& member_id, const st::Uuid& property_id) {
    return structured_mapped([&] {
        st::CellValueRecord cell;
        cell.scalar =
            step("failed to read Structured Folder scalar cell", [&]() -> std::optional<st::ScalarValueRecord> {
                static const std::string sql =
                    fmt::format("SELECT {} FROM member_scalar_values WHERE member_id = ?1 AND property_id = ?2",
                                st::values::kScalarColumns);
                SQLite::Statement& q = bound(scalar_, db_, sql.c_str(), "failed to read Structured Folder scalar cell",
                                             "failed to read Structured Folder scalar cell", member_id, property_id);
                // A missing row is an ordinary empty cell, not an error: the scalar stays unset
                // and the options are still read.
                if (!q.executeStep()) return std::nullopt;
                return st::values::scalar_columns(q, 0);
            });
        SQLite::Statement& q = bound(
            options_, db_,
            "SELECT option_id FROM member_option_values WHERE member_id = ?1 AND property_id = ?2 ORDER BY option_id",
            "failed to prepare Structured Folder option cell", "failed to read Structured Folder option cell",
            member_id, property_id);
        const auto ids = st::values::read_rows<std::string>(
            q, "failed to read Structured Folder option cell", "failed to decode Structured Folder option cell",
            [](SQLite::Statement& s) { return st::sql::text(s.getColumn(0)); });
        for (const auto& id : ids) cell.option_ids.push_back(st::parse_uuid("option ID", id));
        return cell;
    });
}

std::vector<st::RelationRecord> StructuredCellReader::relations(const st::Uuid& source_member_id,
                                                                const st::Uuid& source_property_id) {
    return structured_mapped([&] {
        // Built once and shared by all readers. The ordering by target matches what property()
        // yields within one source member, so both list the edges alike.
        static const std::string sql =
            std::string(kRelationColumns) +
            "WHERE source_member_id = ?1 AND source_property_id = ?2 ORDER BY target_folder_id, target_member_id";
        SQLite::Statement& q =
            bound(relations_, db_, sql.c_str(), "failed to prepare Structured Folder relation listing",
                  "failed to list Structured Folder relations", source_member_id, source_property_id);
        std::vector<st::RelationRecord> out;
        for (auto& r : raw_relations(q)) out.push_back(relation_record(std::move(r)));
        return out;
    });
}

}  // namespace korvel::folder_store
