/*
 * Turns a domain intent into SQL changes on the workspace tables and names what changed.
 * apply_intent passes the intent to the apply overload for its type, which checks the input,
 * writes rows and returns a JSON text of affected items, with a member ID where one member is
 * concerned. finalize_commit advances the workspace revision, hands that text to the commit log
 * and builds the commit record. The readers copy raw columns first and decode IDs and words
 * afterwards. No transaction is opened here, so the caller must hold one for an intent's
 * statements to stand or fall together.
 */
#include "folder_store/structured/domain.hpp"

#include <algorithm>
#include <set>

#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "folder_store/structured/commit_log.hpp"
#include "folder_store/structured/member_notes.hpp"
#include "folder_store/structured/sql_util.hpp"
#include "folder_store/structured/statement_cache.hpp"
#include "utils/label_text.hpp"
#include "folder_store/structured/cells.hpp"
#include "folder_store/structured/global_slots.hpp"
#include "folder_store/structured/relations.hpp"

namespace korvel::folder_store::structured {

// The condition of member_is_vacant on the row `m` (the member named by ?1).
#define KORVEL_VACANT_MEMBER                                                                                    \
    "m.member_id = ?1 AND m.lifecycle = 'missing' "                                                             \
    "AND EXISTS (SELECT 1 FROM members a WHERE a.relative_path = m.relative_path AND a.lifecycle = 'active' "   \
    "AND a.member_id <> m.member_id AND a.platform_identity = m.platform_identity) "                            \
    "AND NOT EXISTS (SELECT 1 FROM member_scalar_values v WHERE v.member_id = m.member_id) "                    \
    "AND NOT EXISTS (SELECT 1 FROM member_option_values o WHERE o.member_id = m.member_id) "                    \
    "AND NOT EXISTS (SELECT 1 FROM relations r WHERE r.source_member_id = m.member_id OR r.target_member_id = " \
    "m.member_id) "                                                                                             \
    "AND NOT EXISTS (SELECT 1 FROM member_note_observations n WHERE n.member_id = m.member_id) "                \
    "AND NOT EXISTS (SELECT 1 FROM member_location_history h WHERE h.member_id = m.member_id) "                 \
    "AND NOT EXISTS (SELECT 1 FROM member_transfer_receipts t WHERE t.local_member_id = m.member_id)"

using Err = StructuredFolderStoreError;
using nlohmann::json;

namespace {

// Indexed by the numeric value of the kind and searched by parse, so the order here has to match
// the enumerators. A text inserted in the middle of just one of the two would shift the names of
// the kinds after it, and the stored property_kind words would then be read as other kinds.
constexpr std::string_view kKindTexts[] = {"text",   "select",  "multi-select", "tags",     "status",
                                           "rating", "url",     "date",         "calendar", "time",
                                           "number", "boolean", "relation",     "rollup",   "formula"};

// Runs one step; a failure other than our own error becomes Sqlite "{context}: {cause}".
template <typename F>
decltype(auto) step(std::string_view context, F&& f) {
    try {
        return f();
    } catch (const Err&) {
        // Our own errors pass through unchanged, so a nested step or a decoder called inside one
        // keeps its message and does not collect a second context.
        throw;
    } catch (const std::exception& e) {
        throw Err::sqlite(context, e.what());
    }
}

// SQLite integers are signed 64-bit, so 9223372036854775807 is the largest value a column can
// hold, while uint64_t goes further. An absent value passes.
void check_range(const std::optional<uint64_t>& v, std::string_view label) {
    if (v && !sql::fits_i64(*v)) throw Err::invalid_data(fmt::format("{} exceeds SQLite range", label));
}

// Returns the error instead of throwing it, so the throw stays visible where it is called.
Err does_not_exist(std::string_view what) { return Err::invalid_data(fmt::format("{} does not exist", what)); }

// The parameters go to ?1 and ?2 when given. A COUNT query yields one row even for an empty table;
// should no row come, the runtime_error is turned by step into an Sqlite error with the caller's
// context.
int64_t count(SQLite::Database& db, const char* sql_text, std::string_view context,
              const std::optional<std::string>& p1 = std::nullopt,
              const std::optional<std::string>& p2 = std::nullopt) {
    return step(context, [&] {
        CachedStatement cq(db, sql_text);
        SQLite::Statement& q = *cq;
        if (p1) q.bind(1, *p1);
        if (p2) q.bind(2, *p2);
        if (!q.executeStep()) throw std::runtime_error("no row returned");
        return q.getColumn(0).getInt64();
    });
}

// --- members --------------------------------------------------------------------------------------

constexpr const char* kMemberColumns =
    "member_id, relative_path, basename, member_kind, lifecycle, entity_revision, catalog_revision, observed_size, "
    "observed_mtime_unix_ms, observed_ctime_unix_ms, platform_identity, content_fingerprint, created_at_unix_ms, "
    "updated_at_unix_ms";

}  // namespace

// `where` is fixed text of the callers (never input), so the statement is kept with the connection's.
std::optional<MemberRecord> read_one_member(SQLite::Database& db, const char* where, const std::string& value,
                                            std::string_view context) {
    auto raw = step(context, [&]() -> std::optional<domain::RawMemberRow> {
        const std::string text = fmt::format("SELECT {} FROM members WHERE {}", kMemberColumns, where);
        CachedStatement cq(db, text.c_str());
        SQLite::Statement& q = *cq;
        q.bind(1, value);
        // Just the first match is read. A condition that several members can meet needs its own
        // ordering to give a definite answer.
        if (!q.executeStep()) return std::nullopt;
        return domain::member_row(q);
    });
    // No match is an empty result, while a matching row with an unknown kind or lifecycle word
    // throws in decode_member.
    if (!raw) return std::nullopt;
    return domain::decode_member(std::move(*raw));
}

namespace {

// Empty means no row. Further rows are ignored, so a query that can match several has to order
// them itself.
std::optional<std::string> first_text(SQLite::Database& db, const char* sql_text, const std::string& value,
                                      std::string_view context) {
    return step(context, [&]() -> std::optional<std::string> {
        CachedStatement cq(db, sql_text);
        SQLite::Statement& q = *cq;
        q.bind(1, value);
        if (!q.executeStep()) return std::nullopt;
        return sql::text(q.getColumn(0));
    });
}

// Settles first which member the observation belongs to, then inserts or refreshes its row. The
// identity is the ID given by the caller, else the active member at the path, else the member most
// recently updated there, else a new random ID. With two missing members at one path, updated at
// 100 and 200, the second is revived; on equal times the lower ID wins.
domain::AppliedIntent apply(SQLite::Database& db, UpsertMember i, int64_t now) {
    // A std::string can carry a NUL in its middle, where SQLite's text functions such as length()
    // stop. Such paths are refused before a statement runs.
    if (i.relative_path.find('\0') != std::string::npos || i.basename.find('\0') != std::string::npos)
        throw Err::invalid_data(kMemberPathNul);
    check_range(i.observed_size, "observed member size");
    check_range(i.observed_mtime_unix_ms, "observed member mtime");
    // Looked up even when the caller names the member, because the conflict check below needs the
    // present holder of the path.
    const auto active =
        first_text(db, "SELECT member_id FROM members WHERE relative_path = ?1 AND lifecycle = 'active'",
                   i.relative_path, "failed to resolve active member path");
    Uuid id;
    if (i.member_id) {
        // Keeps a path from getting a second active member. An inactive former holder does not
        // block the caller's ID, and an ID without a row yet is accepted and inserted further
        // down.
        if (active && *active != i.member_id->str())
            throw Err::conflict("active member path belongs to a different member");
        id = *i.member_id;
    } else if (active) {
        id = parse_uuid("member ID", *active);
    } else {
        // A file that comes back keeps its identity, and with it its cells, tags, relations and note:
        // the member that last held the path is revived, whatever its lifecycle.
        const auto known = first_text(db,
                                      "SELECT member_id FROM members WHERE relative_path = ?1 "
                                      "ORDER BY updated_at_unix_ms DESC, member_id LIMIT 1",
                                      i.relative_path, "failed to resolve member path");
        id = known ? parse_uuid("member ID", *known) : Uuid::random();
    }

    struct Stored {
        std::string relative_path;
        std::optional<std::string> platform_identity;
        bool same;  // the refresh would store what the row holds, but for its revisions and update time
    };
    // Empty when the ID has no row, which is the case for a fresh random ID and for a new ID
    // chosen by the caller. That alone decides between insert and refresh.
    const auto stored = step("failed to inspect member before refresh", [&]() -> std::optional<Stored> {
        CachedStatement cq(db,
                           "SELECT relative_path, platform_identity, basename, member_kind, observed_size, "
                           "observed_mtime_unix_ms, content_fingerprint, lifecycle FROM members WHERE member_id = ?1");
        SQLite::Statement& q = *cq;
        q.bind(1, id.str());
        if (!q.executeStep()) return std::nullopt;
        Stored s{sql::text(q.getColumn(0)), sql::opt_text(q.getColumn(1)), false};
        // Two empty optionals compare equal, so a NULL column matches an absent observation. The
        // lifecycle is part of the test: a missing member that returns with the same path, size
        // and mtime is not the same here, since the short update below would leave it missing.
        s.same = s.relative_path == i.relative_path && s.platform_identity == i.platform_identity &&
                 sql::text(q.getColumn(2)) == i.basename &&
                 sql::text(q.getColumn(3)) == member_kind_text(i.member_kind) &&
                 sql::opt_u64(q.getColumn(4)) == i.observed_size &&
                 sql::opt_u64(q.getColumn(5)) == i.observed_mtime_unix_ms &&
                 sql::opt_text(q.getColumn(6)) == i.content_fingerprint && sql::text(q.getColumn(7)) == "active";
        return s;
    });
    // The insert and the refresh take the same values in the same places (?1 … ?9).
    auto bind_member = [&](SQLite::Statement& q) {
        // The lambda captures by reference and the chosen ID and intent are not changed after this
        // point, so whichever statement runs gets the values that were compared above.
        q.bind(1, id.str());
        q.bind(2, i.relative_path);
        q.bind(3, i.basename);
        q.bind(4, std::string(member_kind_text(i.member_kind)));
        sql::bind_opt(q, 5, i.observed_size);
        sql::bind_opt(q, 6, i.observed_mtime_unix_ms);
        sql::bind_opt(q, 7, i.platform_identity);
        sql::bind_opt(q, 8, i.content_fingerprint);
        q.bind(9, now);
    };
    if (!stored) {
        step("failed to create Structured Folder member", [&] {
            // A new member starts active with both revisions at 1, and ?9 fills the creation time
            // and the update time alike. The ctime column stays NULL, as the intent's values bound
            // here include none.
            CachedStatement cq(
                db,
                "INSERT INTO members (member_id, relative_path, basename, member_kind, lifecycle, "
                "entity_revision, catalog_revision, observed_size, observed_mtime_unix_ms, "
                "observed_ctime_unix_ms, platform_identity, content_fingerprint, created_at_unix_ms, "
                "updated_at_unix_ms) VALUES (?1, ?2, ?3, ?4, 'active', 1, 1, ?5, ?6, NULL, ?7, ?8, ?9, ?9)");
            SQLite::Statement& q = *cq;
            bind_member(q);
            q.exec();
        });
    } else {
        // Only a change of path leaves a history row, which holds the old path and identity with
        // `now` as both ends of its period. That row also keeps the member from counting as
        // vacant, since the vacancy condition demands an empty history.
        if (stored->relative_path != i.relative_path) {
            step("failed to record member location history", [&] {
                CachedStatement cq(db,
                                   "INSERT INTO member_location_history (history_id, member_id, relative_path, "
                                   "platform_identity, observed_from_unix_ms, observed_until_unix_ms, reason) "
                                   "VALUES (?1, ?2, ?3, ?4, ?5, ?5, 'refresh')");
                SQLite::Statement& q = *cq;
                q.bind(1, Uuid::random().str());
                q.bind(2, id.str());
                q.bind(3, stored->relative_path);
                sql::bind_opt(q, 4, stored->platform_identity);
                q.bind(5, now);
                q.exec();
            });
        }
        // Both variants raise the two revisions, even if nothing else differs. The max() stops the
        // update time from going back when the clock does: a stored 200 with a commit time of 150
        // stays 200.
        step("failed to refresh Structured Folder member", [&] {
            // A member observed as stored takes only what a refresh always changes: its indexed columns
            // are left untouched, so their index entries (each a page of the commit) are not rewritten.
            CachedStatement cq(
                db, stored->same ? "UPDATE members SET entity_revision = entity_revision + 1, "
                                   "catalog_revision = catalog_revision + 1, "
                                   "updated_at_unix_ms = max(updated_at_unix_ms, ?9) WHERE member_id = ?1"
                                 : "UPDATE members SET relative_path = ?2, basename = ?3, member_kind = ?4, "
                                   "observed_size = ?5, observed_mtime_unix_ms = ?6, platform_identity = ?7, "
                                   "content_fingerprint = ?8, lifecycle = 'active', "
                                   "entity_revision = entity_revision + 1, catalog_revision = catalog_revision + 1, "
                                   "updated_at_unix_ms = max(updated_at_unix_ms, ?9) WHERE member_id = ?1");
            SQLite::Statement& q = *cq;
            // The short update names just ?1 and ?9, but SQLite sizes the parameter list by the
            // highest number, so ?2 to ?8 can still be bound. Renumbering the time in that
            // statement would break the shared binder.
            bind_member(q);
            q.exec();
        });
    }
    return {domain::member_affected(id, "catalog"), id};
}

// The row is matched on its ID alone, so setting the lifecycle it already has still raises both
// revisions and still counts as one changed row.
domain::AppliedIntent apply(SQLite::Database& db, SetMemberLifecycle i, int64_t now) {
    const int changed = step("failed to set Structured Folder member lifecycle", [&] {
        CachedStatement cq(db,
                           "UPDATE members SET lifecycle = ?2, entity_revision = entity_revision + 1, "
                           "catalog_revision = catalog_revision + 1, updated_at_unix_ms = max(updated_at_unix_ms, ?3) "
                           "WHERE member_id = ?1");
        SQLite::Statement& q = *cq;
        q.bind(1, i.member_id.str());
        q.bind(2, std::string(lifecycle_text(i.lifecycle)));
        q.bind(3, now);
        return q.exec();
    });
    // exec() gives the number of rows changed; 0 means that no member has this ID.
    if (changed != 1) throw does_not_exist("member");
    return {domain::member_affected(i.member_id, "catalog"), i.member_id};
}

domain::AppliedIntent apply(SQLite::Database& db, RemoveVacantMember i, int64_t) {
    // Judged again inside the write: a value written since the caller looked keeps the member.
    step("failed to remove vacant Structured Folder member", [&] {
        // The condition asks for an active member at the same path with the same platform
        // identity. A NULL identity equals nothing in SQL, so a member without one is never
        // removed here. A member that is unknown or no longer vacant deletes 0 rows and raises no
        // error, and the intent still names it as affected.
        CachedStatement cq(
            db, "DELETE FROM members WHERE member_id IN (SELECT m.member_id FROM members m WHERE " KORVEL_VACANT_MEMBER
                ")");
        SQLite::Statement& q = *cq;
        q.bind(1, i.member_id.str());
        return q.exec();
    });
    return {domain::member_affected(i.member_id, "catalog"), i.member_id};
}

// --- cells, relations, global slots (cells.cpp, relations.cpp, global_slots.cpp) --------------------

domain::AppliedIntent apply(SQLite::Database& db, SetCell i, int64_t) {
    // This overload and the three after it give functions from other sources the common signature
    // that apply_intent calls. Of the four, just the tags one passes the commit time on.
    return domain::apply_set_cell(db, std::move(i));
}
domain::AppliedIntent apply(SQLite::Database& db, SetRelations i, int64_t) {
    return domain::apply_set_relations(db, std::move(i));
}
domain::AppliedIntent apply(SQLite::Database& db, SetGlobalScalar i, int64_t) {
    return domain::apply_set_global_scalar(db, std::move(i));
}
domain::AppliedIntent apply(SQLite::Database& db, SetGlobalTags i, int64_t now) {
    return domain::apply_set_global_tags(db, std::move(i), now);
}

// --- properties and options -------------------------------------------------------------------------

int64_t property_count(SQLite::Database& db, std::string_view context) {
    // Serves as the place of the next property, which holds as long as the stored orders run from
    // 0 without gaps: three properties at 0, 1 and 2 put the new one at 3. DeleteProperty
    // renumbers for this reason.
    return count(db, "SELECT COUNT(*) FROM properties", context);
}

void insert_property(SQLite::Database& db, std::string_view context, const std::string& id, std::string_view name,
                     std::string_view display_name, PropertyKind kind, const std::optional<std::string>& definition,
                     const std::optional<std::string>& icon, int64_t order, int64_t now) {
    // The revision starts at 1 and ?8 fills both times. Absent definition and icon are bound as
    // optionals. Labels are not checked here, so a caller that takes names from outside has to run
    // check_label first.
    step(context, [&] {
        SQLite::Statement q(
            db,
            "INSERT INTO properties (property_id, name, display_name, property_kind, definition_json, icon, "
            "display_order, definition_revision, created_at_unix_ms, updated_at_unix_ms) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8, ?8)");
        q.bind(1, id);
        q.bind(2, std::string(name));
        q.bind(3, std::string(display_name));
        q.bind(4, std::string(kind.as_str()));
        sql::bind_opt(q, 5, definition);
        sql::bind_opt(q, 6, icon);
        q.bind(7, order);
        q.bind(8, now);
        q.exec();
    });
}

void insert_option(SQLite::Database& db, std::string_view context, const Uuid& option_id, const Uuid& property_id,
                   const std::string& label, const std::optional<std::string>& presentation, int64_t order) {
    // The label is expected to be checked by the caller, and the order to be free within the
    // property; both callers here see to that before the insert.
    step(context, [&] {
        SQLite::Statement q(
            db,
            "INSERT INTO property_options (option_id, property_id, label, presentation_json, display_order, "
            "option_revision) VALUES (?1, ?2, ?3, ?4, ?5, 1)");
        q.bind(1, option_id.str());
        q.bind(2, property_id.str());
        q.bind(3, label);
        sql::bind_opt(q, 4, presentation);
        q.bind(5, order);
        q.exec();
    });
}

// Property names and option texts are one-line labels: bounded, printable (utils/label_text.hpp).
constexpr const char* kPropertyName = "Property name";
constexpr const char* kOptionText = "Option text";
// The text that describes the problem becomes the message of the error, with `what` naming the
// field to the user.
void check_label(std::string_view text, std::string_view what) {
    if (auto problem = utils::label_text_problem(text, what)) throw domain::invalid(*problem);
}

// A property change concerns no single member, so the member ID of the result stays empty.
domain::AppliedIntent property_result(const std::vector<Uuid>& ids) {
    return {domain::property_affected(ids), std::nullopt};
}

domain::AppliedIntent apply(SQLite::Database& db, CreateProperty i, int64_t now) {
    const auto k = i.property_kind.value();
    // These three kinds live under fixed property IDs, which EnableGlobalSlot takes from
    // global_slot_row. Created here, one would get the caller's ID instead.
    if (k == PropertyKind::Tags || k == PropertyKind::Rating || k == PropertyKind::Calendar)
        throw domain::invalid(
            "Tags, Rating, and Calendar are global property slots; use SetGlobalTags or SetGlobalScalar");
    check_label(i.name, kPropertyName);
    check_label(i.display_name, kPropertyName);
    // Option labels are checked before the first insert, so a bad label in the last option stops
    // the intent with nothing written yet.
    for (const auto& o : i.options) check_label(o.label, kOptionText);
    // Counted before the insert, because afterwards the new row would count itself: with two
    // properties stored the new one takes place 2.
    const int64_t order = property_count(db, "failed to determine property display order");
    insert_property(db, "failed to create Structured Folder property", i.property_id.str(), i.name, i.display_name,
                    i.property_kind, i.definition_json, i.icon, order, now);
    // The options follow their property, whose ID they carry. Their place is the index in the
    // list, so "Low" and "High" sent in that order are stored at 0 and 1.
    for (size_t n = 0; n < i.options.size(); ++n)
        insert_option(db, "failed to create property option", i.options[n].option_id, i.property_id, i.options[n].label,
                      i.options[n].presentation_json, static_cast<int64_t>(n));
    return property_result({i.property_id});
}

domain::AppliedIntent apply(SQLite::Database& db, EnableGlobalSlot i, int64_t now) {
    const GlobalSlotRow row = global_slot_row(i.slot);
    // Matches the fixed ID or the kind, so the slot counts as taken even if a property of that
    // kind was stored under another ID.
    const int64_t existing =
        count(db, "SELECT COUNT(*) FROM properties WHERE property_id = ?1 OR property_kind = ?2",
              "failed to check global property slot", std::string(row.property_id), std::string(row.kind.as_str()));
    if (existing != 0)
        throw domain::invalid(fmt::format("this Workspace Folder already has a {} property", row.display_name));
    const int64_t order = property_count(db, "failed to determine property display order");
    insert_property(db, "failed to enable Structured Folder global property slot", std::string(row.property_id),
                    row.name, row.display_name, row.kind, std::nullopt, std::nullopt, order, now);
    // The slot table holds the ID as text, so it is parsed here to name the property in the
    // result.
    return property_result({parse_uuid("property ID", row.property_id)});
}

domain::AppliedIntent apply(SQLite::Database& db, UpdateProperty i, int64_t now) {
    if (i.display_name) check_label(*i.display_name, kPropertyName);
    // An absent display name is bound as NULL and coalesce keeps the stored one. The icon needs
    // its own flag, ?3, because NULL is a valid new value: flag set without an icon removes it,
    // flag unset leaves it alone. The internal name is not touched, and the definition revision
    // rises whatever was changed.
    const int changed = step("failed to update Structured Folder property", [&] {
        SQLite::Statement q(db,
                            "UPDATE properties SET display_name = coalesce(?2, display_name), "
                            "icon = CASE WHEN ?3 THEN ?4 ELSE icon END, "
                            "definition_json = CASE WHEN ?7 THEN NULL ELSE coalesce(?5, definition_json) END, "
                            "definition_revision = definition_revision + 1, "
                            "updated_at_unix_ms = max(updated_at_unix_ms, ?6) WHERE property_id = ?1");
        q.bind(1, i.property_id.str());
        sql::bind_opt(q, 2, i.display_name);
        q.bind(3, i.icon.set ? 1 : 0);
        sql::bind_opt(q, 4, i.icon.icon);
        sql::bind_opt(q, 5, i.definition_json);
        q.bind(6, now);
        // A new definition beats the clear flag: with both given, ?7 is 0 and the new text is
        // stored. With the flag alone the column becomes NULL, and with neither it stays as it
        // was.
        q.bind(7, i.clear_definition && !i.definition_json ? 1 : 0);
        return q.exec();
    });
    if (changed != 1) throw does_not_exist("property");
    return property_result({i.property_id});
}

domain::AppliedIntent apply(SQLite::Database& db, DeleteProperty i, int64_t) {
    const int changed = step("failed to delete Structured Folder property", [&] {
        SQLite::Statement q(db, "DELETE FROM properties WHERE property_id = ?1");
        q.bind(1, i.property_id.str());
        return q.exec();
    });
    if (changed != 1) throw does_not_exist("property");
    // Closes the gap so that the row count is again the next free place: deleting the property at
    // 1 leaves 0, 2 and 3, which become 0, 1 and 2. Without it, the next property created would be
    // placed at 3 beside the one already there.
    domain::compact_property_order(db);
    return property_result({i.property_id});
}

domain::AppliedIntent apply(SQLite::Database& db, ReorderProperties i, int64_t now) {
    // Three tests together prove that the list is a permutation of the stored properties. For
    // stored a, b and c, the list a, b, b fails here, a, b fails on the count, and a, b, x fails
    // when the update for x changes no row.
    domain::ensure_unique(i.property_ids, "property reorder");
    const int64_t n = property_count(db, "failed to count Structured Folder properties");
    if (n != static_cast<int64_t>(i.property_ids.size()))
        throw domain::invalid("property reorder must include every property exactly once");
    for (size_t pos = 0; pos < i.property_ids.size(); ++pos) {
        // A property that keeps its place is written too, so the revision of each listed property
        // rises by one.
        const int changed = step("failed to reorder Structured Folder properties", [&] {
            SQLite::Statement q(
                db,
                "UPDATE properties SET display_order = ?2, definition_revision = definition_revision + 1, "
                "updated_at_unix_ms = max(updated_at_unix_ms, ?3) WHERE property_id = ?1");
            q.bind(1, i.property_ids[pos].str());
            q.bind(2, static_cast<int64_t>(pos));
            q.bind(3, now);
            return q.exec();
        });
        // An unknown ID shows up only when its turn comes, after the properties before it have
        // been renumbered, so the caller has to roll those updates back.
        if (changed != 1) throw does_not_exist("property");
    }
    return property_result(i.property_ids);
}

int64_t option_count(SQLite::Database& db, const Uuid& property_id, std::string_view context) {
    // An unknown property also counts 0 and cannot be told from one without options.
    return count(db, "SELECT COUNT(*) FROM property_options WHERE property_id = ?1", context, property_id.str());
}

domain::AppliedIntent apply(SQLite::Database& db, AddOption i, int64_t) {
    check_label(i.label, kOptionText);
    // The new option goes to the end. Like the property count, this relies on orders without gaps,
    // which DeleteOption restores.
    const int64_t order = option_count(db, i.property_id, "failed to determine option display order");
    insert_option(db, "failed to add Structured Folder property option", i.option_id, i.property_id, i.label,
                  i.presentation_json, order);
    return property_result({i.property_id});
}

domain::AppliedIntent apply(SQLite::Database& db, UpdateOption i, int64_t) {
    check_label(i.label, kOptionText);
    // Throws when the option does not exist, which is why the update below does not look at its
    // row count. The owner is also what the result names, since an option change is reported as a
    // change of its property.
    const Uuid owner = domain::option_property_id(db, i.option_id);
    step("failed to update Structured Folder property option", [&] {
        // Label and presentation are both replaced. An absent presentation stores NULL here,
        // unlike an absent definition in UpdateProperty, so a caller that changes just the label
        // must send the present presentation again.
        SQLite::Statement q(db,
                            "UPDATE property_options SET label = ?2, presentation_json = ?3, "
                            "option_revision = option_revision + 1 WHERE option_id = ?1");
        q.bind(1, i.option_id.str());
        q.bind(2, i.label);
        sql::bind_opt(q, 3, i.presentation_json);
        q.exec();
    });
    return property_result({owner});
}

domain::AppliedIntent apply(SQLite::Database& db, DeleteOption i, int64_t) {
    // Has to be read before the delete, because the option row is what links the option to its
    // property. An unknown option throws here.
    const Uuid owner = domain::option_property_id(db, i.option_id);
    step("failed to delete Structured Folder property option", [&] {
        SQLite::Statement q(db, "DELETE FROM property_options WHERE option_id = ?1");
        q.bind(1, i.option_id.str());
        q.exec();
    });
    // Only the options of this property are renumbered, so that option_count gives the next free
    // place for AddOption.
    domain::compact_option_order(db, owner);
    return property_result({owner});
}

domain::AppliedIntent apply(SQLite::Database& db, ReorderOptions i, int64_t) {
    // The same three tests as for properties, but counted within one property.
    domain::ensure_unique(i.option_ids, "property option reorder");
    const int64_t n = option_count(db, i.property_id, "failed to count property options");
    if (n != static_cast<int64_t>(i.option_ids.size()))
        throw domain::invalid("property option reorder must include every option exactly once");
    for (size_t pos = 0; pos < i.option_ids.size(); ++pos) {
        const int changed = step("failed to reorder property options", [&] {
            // The property is part of the condition, so an option of another property changes 0
            // rows and ends as "does not exist", even if the number of IDs happens to fit.
            SQLite::Statement q(db,
                                "UPDATE property_options SET display_order = ?3, option_revision = option_revision + 1 "
                                "WHERE option_id = ?1 AND property_id = ?2");
            q.bind(1, i.option_ids[pos].str());
            q.bind(2, i.property_id.str());
            q.bind(3, static_cast<int64_t>(pos));
            return q.exec();
        });
        if (changed != 1) throw does_not_exist("property option");
    }
    return property_result({i.property_id});
}

// Renumbers the rows that `select` lists (one identifier column, in the wanted order) from 0.
void compact(SQLite::Database& db, const char* select, const std::optional<std::string>& param, const char* update,
             const char* prepare_ctx, const char* read_ctx, const char* decode_ctx, const char* update_ctx) {
    // The identifiers are collected in full before the first update. Changing display_order while
    // a query sorted by it is still being stepped could alter which rows that query returns.
    std::optional<SQLite::Statement> q;
    step(prepare_ctx, [&] { q.emplace(db, select); });
    // The parameter is there for the options, which are limited to one property; the property
    // query has none to bind.
    if (param) step(read_ctx, [&] { q->bind(1, *param); });
    std::vector<std::string> ids;
    while (true) {
        const bool more = step(read_ctx, [&] { return q->executeStep(); });
        if (!more) break;
        ids.push_back(step(decode_ctx, [&] { return sql::text(q->getColumn(0)); }));
    }
    // Finalizes the select, so no read is open on the table when the updates begin.
    q.reset();
    // Rows are written even if their place is already right. Orders 0, 2 and 5 become 0, 1 and 2,
    // and an empty list writes nothing.
    for (size_t pos = 0; pos < ids.size(); ++pos) {
        step(update_ctx, [&] {
            SQLite::Statement u(db, update);
            u.bind(1, ids[pos]);
            u.bind(2, static_cast<int64_t>(pos));
            u.exec();
        });
    }
}

// Affected texts are JSON arrays of entries, so a single entry is wrapped in one. The explicit
// json::array keeps the braces from being read as a plain copy of the object, and dump() without
// an indent writes no spaces.
std::string compact_json(const json& object) { return json::array({object}).dump(); }

}  // namespace

// An unknown property gives an empty result, but a stored word outside kKindTexts throws in parse.
// Preparing, binding, stepping and decoding are separate so that the steps can name what failed.
std::optional<PropertyKind> stored_property_kind(SQLite::Database& db, std::string_view property_id) {
    CachedStatement cq(db, "SELECT property_kind FROM properties WHERE property_id = ?1");
    SQLite::Statement& q = *cq;
    step("failed to read Structured Folder property kind", [&] { q.bind(1, std::string(property_id)); });
    if (!step("failed to read Structured Folder property kind", [&] { return q.executeStep(); })) return std::nullopt;
    const std::string kind =
        step("failed to decode Structured Folder property kind", [&] { return sql::text(q.getColumn(0)); });
    return PropertyKind::parse(kind);
}

std::vector<PropertyRecord> list_properties(SQLite::Database& db) {
    // The holder stays outside the step because rows are read after the lambda that prepares the
    // statement has returned.
    std::optional<CachedStatement> cq;
    SQLite::Statement* q = nullptr;
    step("failed to prepare Structured Folder property listing", [&] {
        q = &*cq.emplace(db,
                         "SELECT property_id, name, display_name, property_kind, definition_json, icon, display_order, "
                         "definition_revision FROM properties ORDER BY display_order, property_id");
    });
    // Rows are kept as plain text and numbers until the query has been read to its end. IDs and
    // kinds are parsed after that, and a single row that does not parse fails the whole listing.
    struct Raw {
        std::string id, name, display_name, kind;
        std::optional<std::string> definition, icon;
        uint64_t order, revision;
    };
    std::vector<Raw> rows;
    // Stepping and decoding share one context here, so the message does not tell which of the two
    // failed. The ID in the ORDER BY makes the order definite if two places are equal.
    while (step("failed to decode Structured Folder properties", [&] { return q->executeStep(); })) {
        rows.push_back(step("failed to decode Structured Folder properties", [&] {
            return Raw{sql::text(q->getColumn(0)), sql::text(q->getColumn(1)),     sql::text(q->getColumn(2)),
                       sql::text(q->getColumn(3)), sql::opt_text(q->getColumn(4)), sql::opt_text(q->getColumn(5)),
                       sql::u64(q->getColumn(6)),  sql::u64(q->getColumn(7))};
        }));
    }
    std::vector<PropertyRecord> out;
    for (auto& r : rows)
        out.push_back(PropertyRecord{parse_uuid("property ID", r.id), std::move(r.name), std::move(r.display_name),
                                     PropertyKind::parse(r.kind), std::move(r.definition), std::move(r.icon), r.order,
                                     r.revision});
    return out;
}

std::vector<OptionRecord> list_options(SQLite::Database& db, const Uuid& property_id) {
    std::optional<CachedStatement> cq;
    SQLite::Statement* q = nullptr;
    step("failed to prepare property option listing", [&] {
        q = &*cq.emplace(db,
                         "SELECT option_id, property_id, label, presentation_json, display_order, option_revision "
                         "FROM property_options WHERE property_id = ?1 ORDER BY display_order, option_id");
    });
    // A property that is unknown or has no options gives an empty list, since nothing here asks
    // whether it exists.
    step("failed to list Structured Folder property options", [&] { q->bind(1, property_id.str()); });
    struct Raw {
        std::string id, property, label;
        std::optional<std::string> presentation;
        uint64_t order, revision;
    };
    std::vector<Raw> rows;
    while (step("failed to decode Structured Folder property options", [&] { return q->executeStep(); })) {
        rows.push_back(step("failed to decode Structured Folder property options", [&] {
            return Raw{sql::text(q->getColumn(0)),     sql::text(q->getColumn(1)), sql::text(q->getColumn(2)),
                       sql::opt_text(q->getColumn(3)), sql::u64(q->getColumn(4)),  sql::u64(q->getColumn(5))};
        }));
    }
    std::vector<OptionRecord> out;
    for (auto& r : rows) {
        Uuid option = parse_uuid("option ID", r.id);
        Uuid owner = parse_uuid("property ID", r.property);
        // The owner is parsed from the row and not copied from the argument, so a record shows
        // what is stored.
        out.push_back(OptionRecord{std::move(option), std::move(owner), std::move(r.label), std::move(r.presentation),
                                   r.order, r.revision});
    }
    return out;
}

namespace {

domain::AppliedIntent apply(SQLite::Database&, WriteMemberNote, int64_t) {
    // This overload gives the visit in apply_intent something to call for a note intent, and
    // refuses it before the database is touched.
    throw Err::invalid_data("member notes are written by their own two-phase commit");
}

}  // namespace

// --- kinds, slots, words ----------------------------------------------------------------------------

std::string_view PropertyKind::as_str() const { return kKindTexts[static_cast<size_t>(v_)]; }

// The match is exact, including case and hyphens: "multi-select" is found at index 2 and becomes
// the kind with value 2, while "Multi-Select" throws.
PropertyKind PropertyKind::parse(std::string_view text) {
    for (size_t n = 0; n < std::size(kKindTexts); ++n)
        if (kKindTexts[n] == text) return PropertyKind(static_cast<Value>(n));
    throw Err::invalid_data(fmt::format("unsupported property kind: {}", text));
}

GlobalSlotRow global_slot_row(GlobalSlot slot) {
    // Calendar leaves the switch and is returned below, so there is a return on each path without
    // a default. A new slot needs its own case, or it would be answered with the calendar row.
    switch (slot) {
        case GlobalSlot::Tags:
            return {kTagsPropertyId, "tags", "Tags", PropertyKind::Tags};
        case GlobalSlot::Rating:
            return {kRatingPropertyId, "rating", "Rating", PropertyKind::Rating};
        case GlobalSlot::Calendar:
            break;
    }
    return {kCalendarPropertyId, "calendar", "Calendar", PropertyKind::Calendar};
}

std::string_view global_slot_name(GlobalSlot slot) { return global_slot_row(slot).name; }

// These words are stored in members.lifecycle, read back by decode_member and written out in SQL
// conditions such as lifecycle = 'active'. Changing one means changing all of these. A value
// without a case here would be stored as "deleted".
std::string_view lifecycle_text(MemberLifecycle l) {
    switch (l) {
        case MemberLifecycle::Active:
            return "active";
        case MemberLifecycle::Missing:
            return "missing";
        case MemberLifecycle::Departed:
            return "departed";
        case MemberLifecycle::Deleted:
            break;
    }
    return "deleted";
}

// Any value other than File is written as "directory", so a third kind would need a word here and
// a branch in decode_member.
std::string_view member_kind_text(MemberKind k) { return k == MemberKind::File ? "file" : "directory"; }

namespace domain {

// Shares its condition with the delete of RemoveVacantMember, so the question and the removal
// judge alike. An unknown member gives false, as does one that is not missing.
bool member_is_vacant(SQLite::Database& db, const Uuid& member) {
    return step("failed to inspect Structured Folder member", [&] {
        SQLite::Statement q(db, "SELECT 1 FROM members m WHERE " KORVEL_VACANT_MEMBER);
        q.bind(1, member.str());
        return q.executeStep();
    });
}

// Column numbers follow kMemberColumns, from 0 for the ID to 13 for the update time. Adding or
// moving a name in that list without changing the numbers here would put values into the wrong
// fields. The statement must stand on a row.
RawMemberRow member_row(SQLite::Statement& q) {
    RawMemberRow r;
    r.member_id = sql::text(q.getColumn(0));
    r.relative_path = sql::text(q.getColumn(1));
    r.basename = sql::text(q.getColumn(2));
    r.member_kind = sql::text(q.getColumn(3));
    r.lifecycle = sql::text(q.getColumn(4));
    r.entity_revision = sql::u64(q.getColumn(5));
    r.catalog_revision = sql::u64(q.getColumn(6));
    r.observed_size = sql::opt_u64(q.getColumn(7));
    r.observed_mtime = sql::opt_u64(q.getColumn(8));
    r.observed_ctime = sql::opt_u64(q.getColumn(9));
    r.platform_identity = sql::opt_text(q.getColumn(10));
    r.content_fingerprint = sql::opt_text(q.getColumn(11));
    r.created_at = sql::u64(q.getColumn(12));
    r.updated_at = sql::u64(q.getColumn(13));
    return r;
}

// Takes the row by value so that its texts can be moved into the record. The kind and lifecycle
// words are compared exactly, and an unknown one such as "archived" throws instead of falling back
// to a default.
MemberRecord decode_member(RawMemberRow r) {
    MemberRecord m;
    m.member_id = parse_uuid("member ID", r.member_id);
    if (r.member_kind == "file")
        m.member_kind = MemberKind::File;
    else if (r.member_kind == "directory")
        m.member_kind = MemberKind::Directory;
    else
        throw Err::invalid_data(fmt::format("unsupported member kind: {}", r.member_kind));
    if (r.lifecycle == "active")
        m.lifecycle = MemberLifecycle::Active;
    else if (r.lifecycle == "missing")
        m.lifecycle = MemberLifecycle::Missing;
    else if (r.lifecycle == "departed")
        m.lifecycle = MemberLifecycle::Departed;
    else if (r.lifecycle == "deleted")
        m.lifecycle = MemberLifecycle::Deleted;
    else
        throw Err::invalid_data(fmt::format("unsupported member lifecycle: {}", r.lifecycle));
    m.relative_path = std::move(r.relative_path);
    m.basename = std::move(r.basename);
    m.entity_revision = r.entity_revision;
    m.catalog_revision = r.catalog_revision;
    m.observed_size = r.observed_size;
    m.observed_mtime_unix_ms = r.observed_mtime;
    m.observed_ctime_unix_ms = r.observed_ctime;
    m.platform_identity = std::move(r.platform_identity);
    m.content_fingerprint = std::move(r.content_fingerprint);
    m.created_at_unix_ms = r.created_at;
    m.updated_at_unix_ms = r.updated_at;
    return m;
}

// For member M and property P this gives [{"cells":[["M","P"]],"kind":"cell"}]. The arrays are
// spelled out because the JSON library reads a braced list of pairs that start with a string as an
// object, which would turn the pair into {"M":"P"}.
std::string cell_affected(const Uuid& member, const Uuid& property) {
    return compact_json({{"cells", json::array({json::array({member.str(), property.str()})})}, {"kind", "cell"}});
}

// The slot goes out by its name, for example "tags", so a reader of the entry does not need the
// fixed property ID.
std::string global_slot_affected(const Uuid& member, GlobalSlot slot) {
    return compact_json({{"kind", "global-slot"},
                         {"memberIds", json::array({member.str()})},
                         {"slot", std::string(global_slot_name(slot))}});
}

std::string member_affected(const Uuid& member, std::string_view slice) {
    // Every intent of a catalog run names one: written out directly when nothing needs escaping (the
    // same text the JSON writer gives).
    const bool plain = std::all_of(slice.begin(), slice.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    // The doubled braces are format escapes for single ones. The keys stand in alphabetical order
    // because the JSON library's default object sorts them; another order here would make the two
    // branches give different texts for the same kind of entry.
    if (plain) return fmt::format(R"([{{"kind":"member","memberIds":["{}"],"slices":["{}"]}}])", member.str(), slice);
    return compact_json({{"kind", "member"},
                         {"memberIds", json::array({member.str()})},
                         {"slices", json::array({std::string(slice)})}});
}

// The IDs keep the order they are given in, so a reorder reports its new sequence. An empty list
// gives an empty array.
std::string property_affected(const std::vector<Uuid>& property_ids) {
    json ids = json::array();
    for (const auto& id : property_ids) ids.push_back(id.str());
    return compact_json({{"kind", "property"}, {"propertyIds", std::move(ids)}});
}

std::string relation_affected(const Uuid& member, const Uuid& property) {
    // The cell is an object with named IDs here, not the bare pair that cell_affected writes, so a
    // reader has to treat the two kinds differently.
    return compact_json(
        {{"kind", "relation"},
         {"sourceCells", json::array({json{{"memberId", member.str()}, {"propertyId", property.str()}}})}});
}

void compact_property_order(SQLite::Database& db) {
    // Equal places are settled by ID, so the result does not depend on the order in which SQLite
    // finds the rows. Only the place is written: unlike a reorder, this leaves the definition
    // revisions as they are.
    compact(db, "SELECT property_id FROM properties ORDER BY display_order, property_id", std::nullopt,
            "UPDATE properties SET display_order = ?2 WHERE property_id = ?1",
            "failed to prepare property order compaction", "failed to read property order for compaction",
            "failed to decode property order for compaction", "failed to compact property order");
}

void compact_option_order(SQLite::Database& db, const Uuid& property_id) {
    // Limited to one property, because places are counted per property. The option revisions stay
    // as they are.
    compact(db, "SELECT option_id FROM property_options WHERE property_id = ?1 ORDER BY display_order, option_id",
            property_id.str(), "UPDATE property_options SET display_order = ?2 WHERE option_id = ?1",
            "failed to prepare option order compaction", "failed to read option order for compaction",
            "failed to decode option order for compaction", "failed to compact option order");
}

Uuid option_property_id(SQLite::Database& db, const Uuid& option_id) {
    // UpdateOption and DeleteOption use this both to find the property to report and as their
    // check that the option exists.
    const auto owner = first_text(db, "SELECT property_id FROM property_options WHERE option_id = ?1", option_id.str(),
                                  "failed to resolve property option owner");
    if (!owner) throw invalid("property option does not exist");
    return parse_uuid("property ID", *owner);
}

// The set keeps views and not copies, so it relies on str() giving text that the Uuid in `ids`
// owns. The first repeated ID throws; an empty list passes.
void ensure_unique(const std::vector<Uuid>& ids, std::string_view label) {
    std::set<std::string_view> seen;
    for (const auto& id : ids)
        if (!seen.insert(id.str()).second) throw invalid(fmt::format("{} contains duplicate IDs", label));
}

// The qualified name is needed: a plain parse_uuid in this namespace would find this function
// again and recurse without end.
Uuid parse_uuid(std::string_view label, std::string_view text) { return structured::parse_uuid(label, text); }

StructuredFolderStoreError invalid(std::string_view message) { return Err::invalid_data(message); }

domain::AppliedIntent apply_intent(SQLite::Database& db, StructuredDomainIntent intent, int64_t commit_time) {
    // Overload resolution picks the apply that takes the held intent type. Since the name is
    // qualified, just the overloads declared above this point are found, so the apply of a new
    // intent type has to stand before it. The intent is moved along and is used up by the call.
    return std::visit([&](auto&& i) { return structured::apply(db, std::move(i), commit_time); }, std::move(intent));
}

StructuredDomainCommit finalize_commit(SQLite::Database& db, std::string affected, std::optional<Uuid> operation_id,
                                       std::optional<Uuid> member_id, int64_t commit_time) {
    struct State {
        std::string folder_id, generation;
        uint64_t revision;
    };
    // Reads the row that the update below advances. Both have to run in one write transaction, or
    // two writers could read the same revision and hand out the same next one. A missing row is an
    // error, not a start from 0.
    const State st = step("failed to read Structured Folder commit state", [&] {
        CachedStatement cq(
            db, "SELECT folder_id, store_generation, commit_revision FROM workspace_state WHERE singleton = 1");
        SQLite::Statement& q = *cq;
        if (!q.executeStep()) throw std::runtime_error("missing workspace_state singleton");
        return State{sql::text(q.getColumn(0)), sql::text(q.getColumn(1)), sql::u64(q.getColumn(2))};
    });
    const uint64_t next = st.revision + 1;
    step("failed to advance Structured Folder commit revision", [&] {
        // The new value is tested before it is bound: a stored 41 gives 42, while a revision at
        // the signed 64-bit limit stops the commit here.
        if (!sql::fits_i64(next)) throw std::runtime_error("commit revision exceeds SQLite range");
        CachedStatement cq(db,
                           "UPDATE workspace_state SET commit_revision = ?1, "
                           "updated_at_unix_ms = max(updated_at_unix_ms, ?2) WHERE singleton = 1");
        SQLite::Statement& q = *cq;
        q.bind(1, sql::i64(next));
        q.bind(2, commit_time);
        q.exec();
    });
    // Has to come before the move below, which leaves `affected` without its text. The log makes
    // its own copy, so the commit record can take the string.
    note_commit(db, affected);
    StructuredDomainCommit c;
    c.affected = std::move(affected);
    // The stored IDs are parsed after the revision has been advanced. If one does not parse, the
    // throw comes with the update already made, and undoing it is left to the caller's
    // transaction.
    c.folder_id = parse_uuid("Folder ID", st.folder_id);
    c.store_generation = parse_uuid("workspace store generation", st.generation);
    c.commit_revision = next;
    c.format_version = 1;
    c.operation_id = std::move(operation_id);
    c.member_id = std::move(member_id);
    return c;
}

std::vector<MemberRecord> list_members(SQLite::Database& db) {
    std::optional<SQLite::Statement> q;
    step("failed to prepare Structured Folder member listing", [&] {
        // Ordered here rather than by SQLite: no index covers the order, and sorting the decoded
        // records is cheaper than SQLite's sorter over whole rows. Both compare bytes (BINARY).
        q.emplace(db, fmt::format("SELECT {} FROM members", kMemberColumns));
    });
    std::vector<RawMemberRow> rows;
    // Starting the query and stepping it are one call here; a failure of either is a listing failure
    // when no row was read yet, and a decoding failure afterwards.
    bool started = false;
    while (true) {
        // The flag is read before this step and set after it, so the first call reports a listing
        // failure and the later ones a decoding failure.
        const bool more =
            step(started ? "failed to decode Structured Folder members" : "failed to list Structured Folder members",
                 [&] { return q->executeStep(); });
        started = true;
        if (!more) break;
        rows.push_back(step("failed to decode Structured Folder members", [&] { return member_row(*q); }));
    }
    std::vector<MemberRecord> out;
    out.reserve(rows.size());
    // Decoding starts once the query has been read to its end. A single row with a bad ID, kind or
    // lifecycle fails the whole listing.
    for (auto& r : rows) out.push_back(decode_member(std::move(r)));
    // Several members can share a path, such as a missing one and the active one that replaced it,
    // so the ID settles ties and repeated listings agree. Byte order puts "B.md" before "a.md",
    // because capitals have the lower codes.
    std::sort(out.begin(), out.end(), [](const MemberRecord& a, const MemberRecord& b) {
        if (const int c = a.relative_path.compare(b.relative_path); c != 0) return c < 0;
        return a.member_id.str() < b.member_id.str();
    });
    return out;
}

}  // namespace domain
}  // namespace korvel::folder_store::structured
