/*
 * Writes and lists the members' values in the three global slots. Scalar changes touch one
 * member_scalar_values row, while a tag change replaces the member's whole set of 'tags' rows. The
 * tag path stores capsules first, then assignments, and prunes last, because pruning judges a
 * capsule by the assignment rows present at that moment. The apply functions begin no transaction
 * of their own and return the affected entry with the member for the caller. The two listings read
 * rows as text first and build typed records from them afterwards.
 */
#include "folder_store/structured/global_slots.hpp"

#include "folder_store/structured/value_sql.hpp"

namespace korvel::folder_store::structured {

using Err = StructuredFolderStoreError;
using values::step;

namespace domain {

// The match is exact, so "Tags" throws as any unknown text does. Legacy conversion also passes
// property_kind texts through here, which works because those kinds are spelled like the slots.
GlobalSlot parse_global_slot(std::string_view text) {
    if (text == "tags") return GlobalSlot::Tags;
    if (text == "rating") return GlobalSlot::Rating;
    if (text == "calendar") return GlobalSlot::Calendar;
    throw Err::invalid_data(fmt::format("unsupported global slot: {}", text));
}

AppliedIntent apply_set_global_scalar(SQLite::Database& db, SetGlobalScalar i) {
    const std::string member = i.member_id.str(), slot = std::string(global_slot_name(i.slot));
    // Must be read before the write, since put_global_scalar picks update or insert by this
    // number. With no row, COALESCE gives 0 and the revision is 1; a row at 4 gives 5. Clearing
    // deletes the row, so the next value set after a clear starts at 1 again.
    const uint64_t revision = values::next_revision(db,
                                                    "SELECT COALESCE(MAX(value_revision), 0) + 1 FROM "
                                                    "member_scalar_values WHERE member_id = ?1 AND global_slot = ?2",
                                                    "failed to read global scalar revision", member, slot);
    // The clear flag wins over a scalar sent with it, and an intent with neither clears the slot
    // too.
    if (!i.clear && i.scalar)
        put_global_scalar(db, i.member_id, i.slot, *i.scalar, revision);
    else
        values::run(db, "failed to clear global scalar slot",
                    "DELETE FROM member_scalar_values WHERE member_id = ?1 AND global_slot = ?2", member, slot);
    return {global_slot_affected(i.member_id, i.slot), i.member_id};
}

AppliedIntent apply_set_global_tags(SQLite::Database& db, SetGlobalTags i, int64_t commit_time) {
    // Runs before the first write, so a refusal here leaves no change behind.
    ensure_unique(i.tag_ids, "global tag assignment");
    // Capsules are not matched against tag_ids. One sent for a tag that ends up with no carrier is
    // stored here and deleted again by the prune below.
    for (const auto& capsule : i.capsules) upsert_tag_capsule(db, capsule, commit_time);
    const std::string member = i.member_id.str();
    // Only rows of the tags slot go; the member's other option rows stay. An empty tag list
    // therefore leaves the member with no global tags.
    values::run(db, "failed to clear global tag assignments",
                "DELETE FROM member_option_values WHERE member_id = ?1 AND global_slot = 'tags'", member);
    for (const auto& tag : i.tag_ids)
        values::run(db, "failed to assign global tag",
                    "INSERT INTO member_option_values (member_id, property_id, global_slot, option_id, tag_id) "
                    "VALUES (?1, NULL, 'tags', NULL, ?2)",
                    member, tag.str());
    // Has to follow the inserts: before them, a capsule just stored for a tag new to this folder
    // would have no assignment and would be deleted.
    prune_tag_capsules(db);
    return {global_slot_affected(i.member_id, GlobalSlot::Tags), i.member_id};
}

void put_global_scalar(SQLite::Database& db, const Uuid& member_id, GlobalSlot slot, const ScalarWrite& scalar,
                       uint64_t value_revision) {
    // Both statements use ?1 and ?2 as the key and ?3 to ?11 for the same columns in the same
    // order, so one set of bindings fits either. A column added to one must take the same number
    // in the other.
    values::put_scalar_row(
        db, "failed to set global scalar slot",
        "UPDATE member_scalar_values SET value_kind = ?3, text_value = ?4, integer_value = ?5, "
        "real_value = ?6, boolean_value = ?7, unix_ms_value = ?8, unix_ms_end_value = ?9, "
        "include_time = ?10, value_revision = ?11 WHERE member_id = ?1 AND global_slot = ?2",
        "INSERT INTO member_scalar_values (member_id, property_id, global_slot, value_kind, text_value, "
        "integer_value, real_value, boolean_value, unix_ms_value, unix_ms_end_value, include_time, "
        "value_revision) VALUES (?1, NULL, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        member_id.str(), std::string(global_slot_name(slot)), scalar, value_revision);
}

void upsert_tag_capsule(SQLite::Database& db, const TagCapsuleWrite& c, int64_t now_unix_ms) {
    step("failed to upsert global tag capsule", [&] {
        // In the update arm a bare column is the stored value and excluded the incoming one. With
        // 200 stored and 150 arriving, max keeps 200, while label, icon, colour and revision are
        // still replaced.
        SQLite::Statement q(
            db,
            "INSERT INTO global_tag_capsules (tag_id, origin_profile_id, definition_revision, label, icon, "
            "color_json, updated_at_unix_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
            "ON CONFLICT (tag_id) DO UPDATE SET origin_profile_id = excluded.origin_profile_id, "
            "definition_revision = excluded.definition_revision, label = excluded.label, "
            "icon = excluded.icon, color_json = excluded.color_json, "
            "updated_at_unix_ms = max(updated_at_unix_ms, excluded.updated_at_unix_ms)");
        q.bind(1, c.tag_id.str());
        q.bind(2, c.origin_profile_id.str());
        values::bind_revision(q, 3, c.definition_revision);
        q.bind(4, c.label);
        sql::bind_opt(q, 5, c.icon);
        sql::bind_opt(q, 6, c.color_json);
        q.bind(7, now_unix_ms);
        q.exec();
    });
}

void prune_tag_capsules(SQLite::Database& db) {
    // The IS NOT NULL test matters: NOT IN over a list that holds a NULL is never true, so a
    // single null tag_id would keep every capsule alive. With no tag rows at all the list is empty
    // and all capsules go.
    sql::exec(db,
              "DELETE FROM global_tag_capsules WHERE tag_id NOT IN (SELECT tag_id FROM member_option_values "
              "WHERE global_slot = 'tags' AND tag_id IS NOT NULL)",
              "failed to prune unreferenced tag capsules");
}

}  // namespace domain

std::vector<GlobalScalarValueRecord> list_global_scalars(SQLite::Database& db) {
    struct Raw {
        std::string member, slot;
        ScalarValueRecord value;
    };
    std::optional<SQLite::Statement> q;
    step("failed to prepare global scalar listing", [&] {
        // Two columns come before kScalarColumns, so scalar_columns below starts at index 2.
        // Another leading column would have to move that index.
        q.emplace(
            db, fmt::format("SELECT member_id, global_slot, {} FROM member_scalar_values WHERE global_slot IS NOT NULL "
                            "ORDER BY member_id, global_slot",
                            values::kScalarColumns));
    });
    auto rows = values::read_rows<Raw>(
        *q, "failed to list global scalar values", "failed to decode global scalar values", [](SQLite::Statement& s) {
            return Raw{sql::text(s.getColumn(0)), sql::text(s.getColumn(1)), values::scalar_columns(s, 2)};
        });
    std::vector<GlobalScalarValueRecord> out;
    out.reserve(rows.size());
    // Identifiers and slot names are parsed here, after the statement has been read. One that does
    // not parse throws and fails the whole listing; no row is skipped.
    for (auto& r : rows) {
        GlobalScalarValueRecord rec;
        rec.member_id = parse_uuid("member ID", r.member);
        rec.global_slot = domain::parse_global_slot(r.slot);
        rec.value_kind = std::move(r.value.value_kind);
        rec.text_value = std::move(r.value.text_value);
        rec.integer_value = r.value.integer_value;
        rec.real_value = r.value.real_value;
        rec.boolean_value = r.value.boolean_value;
        rec.unix_ms_value = r.value.unix_ms_value;
        rec.unix_ms_end_value = r.value.unix_ms_end_value;
        rec.include_time = r.value.include_time;
        rec.value_revision = r.value.value_revision;
        out.push_back(std::move(rec));
    }
    return out;
}

std::vector<GlobalTagAssignmentRecord> list_global_tags(SQLite::Database& db) {
    std::optional<SQLite::Statement> q;
    step("failed to prepare global tag assignment listing", [&] {
        q.emplace(
            db,
            "SELECT member_id, tag_id FROM member_option_values WHERE global_slot = 'tags' ORDER BY member_id, tag_id");
    });
    auto rows = values::read_rows<std::pair<std::string, std::string>>(
        *q, "failed to list global tag assignments", "failed to decode global tag assignments",
        [](SQLite::Statement& s) {
            return std::pair{sql::text(s.getColumn(0)), sql::text(s.getColumn(1))};
        });
    std::vector<GlobalTagAssignmentRecord> out;
    out.reserve(rows.size());
    for (auto& [member, tag] : rows) {
        Uuid m = parse_uuid("member ID", member);
        Uuid t = parse_uuid("tag ID", tag);
        out.push_back({std::move(m), std::move(t)});
    }
    return out;
}

}  // namespace korvel::folder_store::structured
