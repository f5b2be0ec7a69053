/*
 * Moves per-folder tag, rating and calendar properties into the global slots.
 * convert_legacy_global_properties counts candidates and begins a transaction only if there are
 * some; convert_all then copies each property's values, deletes the property, adds missing
 * markers, and finishes with order compaction, capsule pruning and the commit record. Each listing
 * is read into memory before the tables it came from are changed. A failure at any step leaves
 * through the one catch block that rolls back.
 */
#include "folder_store/structured/legacy_conversion.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "folder_store/structured/global_slots.hpp"
#include "folder_store/structured/value_sql.hpp"
#include "utils/decode.hpp"

namespace korvel::folder_store::structured::domain {

namespace {

using nlohmann::json;
using values::step;

// Tests the kind alone, so a row stored under one of the marker IDs can match as well. The count
// leaves those IDs out by name, and convert_all skips them one by one.
constexpr const char* kLegacyKinds = "property_kind IN ('tags', 'rating', 'calendar')";

// Binds params[n] to ?n+1 and returns the first column of the first row. The throw for a missing
// row happens inside step, so it is reported under the caller's context.
int64_t count_rows(SQLite::Database& db, const std::string& sql_text, std::string_view context,
                   const std::vector<std::string>& params = {}) {
    return step(context, [&] {
        SQLite::Statement q(db, sql_text);
        for (size_t n = 0; n < params.size(); ++n) q.bind(static_cast<int>(n + 1), params[n]);
        if (!q.executeStep()) throw std::runtime_error("no row returned");
        return q.getColumn(0).getInt64();
    });
}

// Builds an array with a single entry however many properties were converted: IDs a and b give
// [{"kind":"legacy-global-convert","propertyIds":["a","b"]}].
std::string legacy_affected(const std::vector<Uuid>& property_ids) {
    json ids = json::array();
    for (const auto& id : property_ids) ids.push_back(id.str());
    return json::array({json{{"kind", "legacy-global-convert"}, {"propertyIds", std::move(ids)}}}).dump();
}

// The display order is the number of properties left at this point, which puts the marker at the
// end when orders run from 0 without gaps: three rows at 0, 1 and 2 give 3. Deletions in the same
// conversion may have left gaps, so the caller compacts the order after the last marker.
void insert_marker(SQLite::Database& db, GlobalSlot slot, int64_t now) {
    const GlobalSlotRow row = global_slot_row(slot);
    const int64_t order =
        count_rows(db, "SELECT COUNT(*) FROM properties", "failed to determine property display order");
    step("failed to insert global property slot marker", [&] {
        SQLite::Statement q(
            db,
            "INSERT INTO properties (property_id, name, display_name, property_kind, definition_json, icon, "
            "display_order, definition_revision, created_at_unix_ms, updated_at_unix_ms) "
            "VALUES (?1, ?2, ?3, ?4, NULL, NULL, ?5, 1, ?6, ?6)");
        q.bind(1, std::string(row.property_id));
        q.bind(2, std::string(row.name));
        q.bind(3, std::string(row.display_name));
        q.bind(4, std::string(row.kind.as_str()));
        q.bind(5, order);
        q.bind(6, now);
        q.exec();
    });
}

// Steps 6 to 12 of a conversion, inside its transaction.
StructuredDomainCommit convert_all(SQLite::Database& db, const Uuid& profile_id, int64_t now) {
    std::optional<SQLite::Statement> q;
    step("failed to prepare legacy global property listing", [&] {
        q.emplace(db,
                  fmt::format(
                      "SELECT property_id, property_kind FROM properties WHERE {} ORDER BY display_order, property_id",
                      kLegacyKinds));
    });
    const auto rows = values::read_rows<std::pair<std::string, std::string>>(
        *q, "failed to list legacy global properties", "failed to decode legacy global properties",
        [](SQLite::Statement& s) {
            return std::pair{sql::text(s.getColumn(0)), sql::text(s.getColumn(1))};
        });
    // Destroys the statement rather than rewinding it, so no open read remains on properties while
    // the loop deletes from that table.
    q.reset();

    std::vector<Uuid> converted;
    // Holds every slot met, through a marker or a converted property. As a set it asks for one
    // marker per slot, even when a folder had two rating properties.
    std::set<GlobalSlot> seen;
    for (const auto& [id_text, kind_text] : rows) {
        const Uuid id = parse_uuid("property ID", id_text);
        const GlobalSlot slot = parse_global_slot(kind_text);
        // This row is the slot's own marker. It has nothing to convert and must not be deleted,
        // but its slot still counts as seen.
        if (id.str() == global_slot_row(slot).property_id) {
            seen.insert(slot);
            continue;
        }
        converted.push_back(id);
        if (slot == GlobalSlot::Tags)
            convert_legacy_tags_property(db, id, profile_id, now);
        else
            convert_legacy_scalar_property(db, id, slot);
        // Comes after the copy, which finds the old values by this property_id.
        values::run(db, "failed to delete legacy global property", "DELETE FROM properties WHERE property_id = ?1",
                    id.str());
        seen.insert(slot);
    }
    for (const GlobalSlot slot : seen) {
        const GlobalSlotRow row = global_slot_row(slot);
        // A property with the marker's ID or with its kind counts as present, so either one
        // prevents a second marker.
        const int64_t present =
            count_rows(db, "SELECT COUNT(*) FROM properties WHERE property_id = ?1 OR property_kind = ?2",
                       "failed to check global property slot marker",
                       {std::string(row.property_id), std::string(row.kind.as_str())});
        if (present == 0) insert_marker(db, slot, now);
    }
    // Runs once deletions and marker inserts are both done, so that it works on the final set of
    // properties.
    compact_property_order(db);
    // Each option was given a capsule, carried or not. Of five options with three assigned to
    // members, three capsules remain after this. It has to wait for all the conversions, since it
    // looks at the new 'tags' rows.
    prune_tag_capsules(db);
    // The two empty arguments are the operation and the member: this commit belongs to neither.
    return finalize_commit(db, legacy_affected(converted), std::nullopt, std::nullopt, now);
}

}  // namespace

TagCapsuleWrite legacy_tag_capsule(const Uuid& option_id, std::string label,
                                   const std::optional<std::string>& presentation_json, const Uuid& profile_id) {
    TagCapsuleWrite c;
    // Reusing the option's ID as the tag's ID is what lets convert_legacy_tags_property write
    // option IDs straight into tag_id, with no lookup table between them.
    c.tag_id = option_id;
    c.origin_profile_id = profile_id;
    c.definition_revision = 1;
    c.label = std::move(label);
    if (presentation_json) {
        // Read as every stored text is: a text the reader refuses (too deep to write out again, among
        // others) gives no icon and no colour, like one that does not parse.
        json p;
        try {
            p = decode::parse(*presentation_json);
        } catch (const decode::DecodeError&) {}
        if (p.is_object()) {
            // An icon counts only when it is a string. A colour may be any JSON value and is kept
            // as JSON text, so the string red is stored with its quotes and a null as the word
            // null. If parsing failed, p is still null and both fields stay unset.
            if (auto it = p.find("icon"); it != p.end() && it->is_string()) c.icon = it->get<std::string>();
            if (auto it = p.find("color"); it != p.end()) c.color_json = it->dump();
        }
    }
    return c;
}

void convert_legacy_tags_property(SQLite::Database& db, const Uuid& property_id, const Uuid& profile_id,
                                  int64_t now_unix_ms) {
    struct Option {
        std::string id, label;
        std::optional<std::string> presentation;
    };
    std::optional<SQLite::Statement> q;
    step("failed to prepare legacy tag option listing", [&] {
        q.emplace(db, "SELECT option_id, label, presentation_json FROM property_options WHERE property_id = ?1");
    });
    step("failed to list legacy tag options", [&] { q->bind(1, property_id.str()); });
    auto options = values::read_rows<Option>(
        *q, "failed to list legacy tag options", "failed to decode legacy tag options", [](SQLite::Statement& s) {
            return Option{sql::text(s.getColumn(0)), sql::text(s.getColumn(1)), sql::opt_text(s.getColumn(2))};
        });
    for (auto& o : options)
        upsert_tag_capsule(
            db, legacy_tag_capsule(parse_uuid("option ID", o.id), std::move(o.label), o.presentation, profile_id),
            now_unix_ms);

    // emplace destroys the option statement before preparing this one. The assignments are then
    // read in full, because the loop below inserts into the table they come from.
    step("failed to prepare legacy tag assignment listing",
         [&] { q.emplace(db, "SELECT member_id, option_id FROM member_option_values WHERE property_id = ?1"); });
    step("failed to list legacy tag assignments", [&] { q->bind(1, property_id.str()); });
    const auto assignments = values::read_rows<std::pair<std::string, std::string>>(
        *q, "failed to list legacy tag assignments", "failed to decode legacy tag assignments",
        [](SQLite::Statement& s) {
            return std::pair{sql::text(s.getColumn(0)), sql::text(s.getColumn(1))};
        });
    q.reset();
    for (const auto& [member, option] : assignments) {
        const Uuid tag = parse_uuid("option ID", option);
        // OR IGNORE passes over a row that a uniqueness constraint rejects, so an assignment
        // already present does not abort the whole conversion.
        values::run(
            db, "failed to migrate legacy tag assignment",
            "INSERT OR IGNORE INTO member_option_values (member_id, property_id, global_slot, option_id, tag_id) "
            "VALUES (?1, NULL, 'tags', NULL, ?2)",
            member, tag.str());
    }
}

void convert_legacy_scalar_property(SQLite::Database& db, const Uuid& property_id, GlobalSlot slot) {
    std::optional<SQLite::Statement> q;
    step("failed to prepare legacy scalar migration listing", [&] {
        q.emplace(db, fmt::format("SELECT member_id, {} FROM member_scalar_values WHERE property_id = ?1",
                                  values::kScalarColumns));
    });
    step("failed to list legacy scalar values", [&] { q->bind(1, property_id.str()); });
    const auto rows = values::read_rows<std::pair<std::string, ScalarValueRecord>>(
        *q, "failed to list legacy scalar values", "failed to decode legacy scalar values", [](SQLite::Statement& s) {
            return std::pair{sql::text(s.getColumn(0)), values::scalar_columns(s, 1)};
        });
    q.reset();
    for (const auto& [member, value] : rows) {
        step("failed to migrate legacy scalar value", [&] {
            // bind_scalar_record starts at ?3 and its eight columns reach ?10, leaving ?11 for the
            // revision. The revision is carried over, not restarted: a cell at 7 becomes a slot
            // row at 7, and the next apply_set_global_scalar gives 8.
            SQLite::Statement ins(
                db,
                "INSERT INTO member_scalar_values (member_id, property_id, global_slot, value_kind, "
                "text_value, integer_value, real_value, boolean_value, unix_ms_value, unix_ms_end_value, "
                "include_time, value_revision) VALUES (?1, NULL, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
            ins.bind(1, member);
            ins.bind(2, std::string(global_slot_name(slot)));
            values::bind_scalar_record(ins, 3, value);
            values::bind_revision(ins, 11, value.value_revision);
            ins.exec();
        });
    }
}

std::optional<StructuredDomainCommit> convert_legacy_global_properties(SQLite::Database& db, const Uuid& profile_id,
                                                                       uint64_t now_unix_ms) {
    // Without the three excluded marker IDs, a bundle already converted would be converted again
    // at each call. The count runs outside the transaction, so convert_all lists the properties
    // afresh once it holds the write lock.
    const int64_t legacy = count_rows(
        db, fmt::format("SELECT COUNT(*) FROM properties WHERE {} AND property_id NOT IN (?1, ?2, ?3)", kLegacyKinds),
        "failed to count legacy global properties",
        {std::string(kTagsPropertyId), std::string(kRatingPropertyId), std::string(kCalendarPropertyId)});
    if (legacy == 0) return std::nullopt;
    // Checked before BEGIN, so there is nothing to roll back here. A bundle with nothing to
    // convert returns earlier and never reaches this test.
    if (!sql::fits_i64(now_unix_ms))
        throw StructuredFolderStoreError::invalid_data(fmt::format("{} exceeds SQLite range", "convert timestamp"));
    // IMMEDIATE for the reason the domain commit gives (domain.hpp): the conversion reads before it
    // writes, and other connections reach the same bundle.
    sql::exec(db, "BEGIN IMMEDIATE", "failed to begin legacy global property conversion");
    // COMMIT is inside the try as well, so a commit that fails is rolled back like any other step,
    // and the caller gets the original exception.
    try {
        auto commit = convert_all(db, profile_id, sql::i64(now_unix_ms));
        sql::exec(db, "COMMIT", "failed to commit legacy global property conversion");
        return commit;
    } catch (...) {
        sql::rollback_quietly(db);
        throw;
    }
}

}  // namespace korvel::folder_store::structured::domain
