/*
 * Writes and reads one member's value for one property, which is split between a scalar row and a
 * set of option rows. The write takes the next revision, updates or deletes the scalar row, then
 * drops the old option rows and inserts the new ones. No transaction is opened here, so the
 * replacement is whole only if the caller rolls back after a throw.
 */
#include "folder_store/structured/cells.hpp"

#include "folder_store/structured/value_sql.hpp"

namespace korvel::folder_store::structured {

using Err = StructuredFolderStoreError;
using values::step;

namespace domain {

AppliedIntent apply_set_cell(SQLite::Database& db, SetCell i) {
    const std::string member = i.member_id.str(), property = i.property_id.str();
    // MAX over no rows is NULL, which COALESCE turns into 0, so an unset cell gets 1 and a row at
    // revision 4 gives 5. The read has to come before the scalar write below, which changes that
    // row.
    const uint64_t revision =
        values::next_revision(db,
                              "SELECT COALESCE(MAX(value_revision), 0) + 1 FROM member_scalar_values WHERE member_id = "
                              "?1 AND property_id = ?2",
                              "failed to read Structured Folder scalar revision", member, property);
    // A set clear flag wins over a scalar sent along with it. An intent without a scalar also
    // deletes the row, so a cell holding just options keeps no old text or number.
    if (!i.clear && i.scalar)
        put_scalar(db, i.member_id, i.property_id, *i.scalar, revision);
    else
        values::run(db, "failed to clear Structured Folder cell",
                    "DELETE FROM member_scalar_values WHERE member_id = ?1 AND property_id = ?2", member, property);
    // Runs for a clear and for a write alike: options absent from the new list disappear, and the
    // inserts below start from an empty set.
    values::run(db, "failed to clear Structured Folder cell",
                "DELETE FROM member_option_values WHERE member_id = ?1 AND property_id = ?2", member, property);
    if (!i.clear) {
        ensure_unique(i.option_ids, "cell option assignment");
        for (const auto& option : i.option_ids) {
            const int inserted = step("failed to assign Structured Folder option", [&] {
                // The values come from property_options itself, so an unknown option, or one that
                // belongs to another property, selects nothing and inserts 0 rows.
                SQLite::Statement q(
                    db,
                    "INSERT INTO member_option_values (member_id, property_id, global_slot, option_id, tag_id) "
                    "SELECT ?1, property_id, NULL, option_id, NULL FROM property_options "
                    "WHERE option_id = ?2 AND property_id = ?3");
                q.bind(1, member);
                q.bind(2, option.str());
                q.bind(3, property);
                return q.exec();
            });
            if (inserted != 1) throw Err::invalid_data(fmt::format("{} does not exist", "property option"));
        }
    }
    return {cell_affected(i.member_id, i.property_id), i.member_id};
}

void put_scalar(SQLite::Database& db, const Uuid& member_id, const Uuid& property_id, const ScalarWrite& scalar,
                uint64_t value_revision) {
    // Both statements number their values alike, from ?3 for the kind to ?11 for the revision, so
    // one binding order serves either. A new column must keep the two in step.
    values::put_scalar_row(
        db, "failed to set Structured Folder scalar",
        "UPDATE member_scalar_values SET value_kind = ?3, text_value = ?4, integer_value = ?5, "
        "real_value = ?6, boolean_value = ?7, unix_ms_value = ?8, unix_ms_end_value = ?9, "
        "include_time = ?10, value_revision = ?11 WHERE member_id = ?1 AND property_id = ?2",
        "INSERT INTO member_scalar_values (member_id, property_id, global_slot, value_kind, text_value, "
        "integer_value, real_value, boolean_value, unix_ms_value, unix_ms_end_value, include_time, "
        "value_revision) VALUES (?1, ?2, NULL, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        member_id.str(), property_id.str(), scalar, value_revision);
}

}  // namespace domain

// A cell with nothing stored comes back with no scalar and an empty option list, not as an error.
CellValueRecord read_cell(SQLite::Database& db, const Uuid& member_id, const Uuid& property_id) {
    CellValueRecord cell;
    cell.scalar = step("failed to read Structured Folder scalar cell", [&]() -> std::optional<ScalarValueRecord> {
        static const std::string text = fmt::format(
            "SELECT {} FROM member_scalar_values WHERE member_id = ?1 AND property_id = ?2", values::kScalarColumns);
        CachedStatement cq(db, text.c_str());
        SQLite::Statement& q = *cq;
        q.bind(1, member_id.str());
        q.bind(2, property_id.str());
        if (!q.executeStep()) return std::nullopt;
        return values::scalar_columns(q, 0);
    });
    // The statement is prepared inside a step but read after it, so its holder lives out here.
    std::optional<CachedStatement> cq;
    SQLite::Statement* q = nullptr;
    step("failed to prepare Structured Folder option cell", [&] {
        q = &*cq.emplace(
            db,
            "SELECT option_id FROM member_option_values WHERE member_id = ?1 AND property_id = ?2 ORDER BY option_id");
    });
    step("failed to read Structured Folder option cell", [&] {
        q->bind(1, member_id.str());
        q->bind(2, property_id.str());
    });
    const auto ids = values::read_rows<std::string>(*q, "failed to read Structured Folder option cell",
                                                    "failed to decode Structured Folder option cell",
                                                    [](SQLite::Statement& s) { return sql::text(s.getColumn(0)); });
    for (const auto& id : ids) cell.option_ids.push_back(parse_uuid("option ID", id));
    return cell;
}

}  // namespace korvel::folder_store::structured
