/*
 * Keeps the profile's global tags in the global_tags table and brings in tags that a workspace
 * carries as capsules. Single writes and batch imports share one writer class, which prepares its
 * statements on first use and reads each written row back. An import checks all its capsules, then
 * adds the unknown ones in one transaction or savepoint and leaves known tags untouched. The
 * FolderStore methods at the end feed it: they open a workspace bundle, convert legacy properties
 * where needed, read its capsules and import them through the profile's connection.
 */
#include "folder_store/profile_globals.hpp"

#include <sqlite3.h>
#include <unicode/utf8.h>

#include <limits>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "folder_store/bundle_queries.hpp"
#include "folder_store/state.hpp"
#include "folder_store/structured/legacy_conversion.hpp"
#include "folder_store/structured/statement_cache.hpp"
#include "folder_store/structured/store.hpp"
#include "folder_store/structured/value_sql.hpp"

namespace korvel::folder_store {

namespace profile_globals {

namespace {

// Runs f and returns what it returns. A ProfileStoreError passes through unchanged, so its own
// kind and text survive; another standard exception becomes an SQLite error under the given
// context. The order of the two handlers matters, as the second would otherwise take both.
template <typename F>
decltype(auto) sql_step(std::string_view context, F&& f) {
    try {
        return f();
    } catch (const ProfileStoreError&) {
        throw;
    } catch (const std::exception& e) {
        throw ProfileStoreError::sqlite(context, e.what());
    }
}

void exec(SQLite::Database& db, const char* sql, std::string_view context) {
    if (sqlite3_exec(db.getHandle(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw ProfileStoreError::sqlite(context, sqlite3_errmsg(db.getHandle()));
}

// Runs body as one unit: its own BEGIN IMMEDIATE … COMMIT on a connection outside a transaction
// (another process's writes are waited for), a savepoint inside the caller's transaction otherwise.
template <typename F>
void atomically(SQLite::Database& db, F&& body) {
    // SQLite's autocommit flag is nonzero exactly when no transaction is open on the connection,
    // and BEGIN inside an open transaction would fail.
    const bool own = sqlite3_get_autocommit(db.getHandle()) != 0;
    // BEGIN IMMEDIATE takes the write lock before body reads, so no other connection can add a tag
    // between a lookup and the insert that depends on it. A failure here lies outside the try
    // block, because there is nothing to undo yet.
    exec(db, own ? "BEGIN IMMEDIATE" : "SAVEPOINT capsule_import", "failed to begin tag capsule import");
    try {
        body();
        exec(db, own ? "COMMIT" : "RELEASE capsule_import", "failed to commit tag capsule import");
    } catch (...) {
        // SQLite ends the transaction by itself on some errors, hence the second autocommit test
        // before ROLLBACK. ROLLBACK TO undoes the work but leaves the savepoint on the stack, so
        // it must be released too. The results of these calls are ignored so that the first error
        // is the one rethrown.
        if (own) {
            if (sqlite3_get_autocommit(db.getHandle()) == 0)
                sqlite3_exec(db.getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
        } else {
            sqlite3_exec(db.getHandle(), "ROLLBACK TO capsule_import; RELEASE capsule_import", nullptr, nullptr,
                         nullptr);
        }
        throw;
    }
}

std::optional<std::string> opt_text(const SQLite::Column& c) {
    if (c.isNull()) return std::nullopt;
    return c.getString();
}

// The row of a statement that selects tag_id, label, icon, color_json, definition_revision,
// origin_profile_id, lifecycle, created_at_unix_ms and updated_at_unix_ms, in that order.
GlobalTagRecord record_of(SQLite::Statement& q) {
    // Columns are taken by position, so a change to either SELECT that feeds this function must
    // keep their order. SQLite integers are signed; the casts restore the unsigned values that
    // were range-checked when written.
    return GlobalTagRecord{q.getColumn(0).getString(),
                           q.getColumn(1).getString(),
                           opt_text(q.getColumn(2)),
                           opt_text(q.getColumn(3)),
                           static_cast<uint64_t>(q.getColumn(4).getInt64()),
                           q.getColumn(5).getString(),
                           q.getColumn(6).getString(),
                           static_cast<uint64_t>(q.getColumn(7).getInt64()),
                           static_cast<uint64_t>(q.getColumn(8).getInt64())};
}

}  // namespace

void to_json(nlohmann::json& j, const TagCapsuleConflictRecord& r) {
    // An absent icon or colour is written as null, so the keys are there in every record.
    j = nlohmann::json{
        {"tagId", r.tag_id},
        {"kind", r.kind},
        {"profileLabel", r.profile_label},
        {"capsuleLabel", r.capsule_label},
        {"capsuleIcon", r.capsule_icon ? nlohmann::json(*r.capsule_icon) : nlohmann::json()},
        {"capsuleColorJson", r.capsule_color_json ? nlohmann::json(*r.capsule_color_json) : nlohmann::json()},
        {"capsuleDefinitionRevision", r.capsule_definition_revision},
        {"capsuleOriginProfileId", r.capsule_origin_profile_id}};
}

namespace {

// The upsert and its read-back, prepared once for a whole batch.
class TagWriter {
public:
    // Holds a reference to the connection, which must outlive the writer and its prepared
    // statements.
    explicit TagWriter(SQLite::Database& db) : db_(db) {}

    // Inserts a tag or updates the row with the same id, then returns the row as stored. The given
    // definition_revision counts only for an insert: a row at revision 3 whose label changes goes
    // to 4 whatever number is passed, and stays at 3 if label, icon and colour are equal. An
    // update also makes a retired tag active again, keeps created_at, and never moves updated_at
    // back: 500 stored and 400 given stays 500.
    GlobalTagRecord upsert(const GlobalTagWrite& t, uint64_t now_ms) {
        // SQLite stores signed 64-bit integers, so a larger value would turn negative in the cast
        // at binding.
        constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        if (now_ms > kMax) throw ProfileStoreError::invalid("timestamp exceeds SQLite range");
        sql_step("failed to upsert global tag", [&] {
            // Thrown inside sql_step, so the caller sees it as an SQLite error with the upsert
            // context, unlike the timestamp check above.
            if (t.definition_revision > kMax) throw std::runtime_error("definition revision exceeds SQLite range");
            if (!write_)
                write_.emplace(
                    db_,
                    "INSERT INTO global_tags (tag_id, label, icon, color_json, definition_revision, "
                    "origin_profile_id, lifecycle, created_at_unix_ms, updated_at_unix_ms) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'active', ?7, ?7) "
                    "ON CONFLICT (tag_id) DO UPDATE SET label = excluded.label, icon = excluded.icon, "
                    "color_json = excluded.color_json, "
                    // One more for every change of the definition (label, icon, colour).
                    "definition_revision = CASE WHEN label IS NOT excluded.label OR icon IS NOT excluded.icon "
                    "OR color_json IS NOT excluded.color_json THEN definition_revision + 1 "
                    "ELSE definition_revision END, "
                    "origin_profile_id = excluded.origin_profile_id, lifecycle = 'active', "
                    "updated_at_unix_ms = max(updated_at_unix_ms, excluded.updated_at_unix_ms)");
            SQLite::Statement& q = *write_;
            // A statement that has been stepped must be reset before it can be bound again.
            q.reset();
            q.bind(1, t.tag_id);
            q.bind(2, t.label);
            // reset keeps old bindings, so an absent icon or colour has to be bound as NULL
            // explicitly; otherwise the value of the previous tag in the batch would be written to
            // this one.
            if (t.icon)
                q.bind(3, *t.icon);
            else
                q.bind(3);
            if (t.color_json)
                q.bind(4, *t.color_json);
            else
                q.bind(4);
            q.bind(5, static_cast<int64_t>(t.definition_revision));
            q.bind(6, t.origin_profile_id);
            q.bind(7, static_cast<int64_t>(now_ms));
            if (q.exec() == 0) throw ProfileStoreError::invalid("global tag upsert did not affect any row");
        });
        // The row is read back because the final revision and both timestamps may come from the
        // row that was there before, not from the arguments.
        return sql_step("failed to read global tag", [&] {
            if (!read_)
                read_.emplace(
                    db_,
                    "SELECT tag_id, label, icon, color_json, definition_revision, origin_profile_id, lifecycle, "
                    "created_at_unix_ms, updated_at_unix_ms FROM global_tags WHERE tag_id = ?1");
            SQLite::Statement& q = *read_;
            q.reset();
            q.bind(1, t.tag_id);
            if (!q.executeStep()) throw std::runtime_error("the tag was not written");
            return record_of(q);
        });
    }

    // Looks at the id alone, whatever the lifecycle, so a retired tag counts as known and an
    // import does not revive it.
    bool known(const std::string& tag_id) {
        return sql_step("failed to read global tag for capsule resolve", [&] {
            if (!lookup_) lookup_.emplace(db_, "SELECT 1 FROM global_tags WHERE tag_id = ?1");
            SQLite::Statement& q = *lookup_;
            q.reset();
            q.bind(1, tag_id);
            return q.executeStep();
        });
    }

private:
    SQLite::Database& db_;
    std::optional<SQLite::Statement> write_, read_, lookup_;
};

}  // namespace

// Opens no transaction of its own; a caller that needs the write and the read-back as one unit
// must hold one.
GlobalTagRecord upsert_global_tag(SQLite::Database& db, const GlobalTagWrite& t, uint64_t now_ms) {
    return TagWriter(db).upsert(t, now_ms);
}

void to_json(nlohmann::ordered_json& j, const GlobalTagRecord& r) {
    j = nlohmann::ordered_json::object();
    j["tagId"] = r.tag_id;
    j["label"] = r.label;
    j["icon"] = r.icon ? nlohmann::ordered_json(*r.icon) : nlohmann::ordered_json();
    j["colorJson"] = r.color_json ? nlohmann::ordered_json(*r.color_json) : nlohmann::ordered_json();
    j["definitionRevision"] = r.definition_revision;
    j["originProfileId"] = r.origin_profile_id;
    j["lifecycle"] = r.lifecycle;
    j["createdAtUnixMs"] = r.created_at_unix_ms;
    j["updatedAtUnixMs"] = r.updated_at_unix_ms;
}

std::vector<GlobalTagRecord> list_global_tags(SQLite::Database& db, bool include_retired) {
    // Read at every cell write (the open snapshot's tag options): kept prepared when the caller made
    // the profile's statement cache current.
    std::optional<structured::CachedStatement> kept;
    sql_step("failed to prepare global tag listing", [&] {
        kept.emplace(db,
                     include_retired
                         ? "SELECT tag_id, label, icon, color_json, definition_revision, origin_profile_id, lifecycle, "
                           "created_at_unix_ms, updated_at_unix_ms FROM global_tags ORDER BY label, tag_id"
                         : "SELECT tag_id, label, icon, color_json, definition_revision, origin_profile_id, lifecycle, "
                           "created_at_unix_ms, updated_at_unix_ms FROM global_tags WHERE lifecycle = 'active' "
                           "ORDER BY label, tag_id");
    });
    // q refers into kept, which therefore has to live until the last row is read.
    SQLite::Statement& q = **kept;
    std::vector<GlobalTagRecord> out;
    // Each step is wrapped, since SQLite can fail on a later row as well as on the first.
    while (sql_step("failed to decode global tags", [&] { return q.executeStep(); })) {
        GlobalTagRecord r = sql_step("failed to decode global tags", [&] { return record_of(q); });
        // Ids are rewritten to their lower-case hyphenated form. A malformed one fails the whole
        // listing rather than being skipped.
        r.tag_id = parse_uuid("tag ID", r.tag_id);
        r.origin_profile_id = parse_uuid("origin profile ID", r.origin_profile_id);
        out.push_back(std::move(r));
    }
    return out;
}

// Marks the tag as retired and keeps its row. Only an active tag matches, so retiring the same tag
// twice, or an unknown id, changes no row and ends in the error below.
void retire_global_tag(SQLite::Database& db, const std::string& tag_id, uint64_t now_ms) {
    if (now_ms > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        throw ProfileStoreError::invalid("timestamp exceeds SQLite range");
    const int changed = sql_step("failed to retire global tag", [&] {
        SQLite::Statement q(
            db,
            "UPDATE global_tags SET lifecycle = 'retired', updated_at_unix_ms = max(updated_at_unix_ms, ?2) "
            "WHERE tag_id = ?1 AND lifecycle = 'active'");
        q.bind(1, tag_id);
        q.bind(2, static_cast<int64_t>(now_ms));
        return q.exec();
    });
    if (changed != 1) throw ProfileStoreError::invalid("active global tag does not exist");
}

void check_capsule_label(const structured::Uuid& tag_id, std::string_view label) {
    const auto* s = reinterpret_cast<const uint8_t*>(label.data());
    // U8_NEXT works with 32-bit signed offsets, so the length is clamped and a label that does not
    // fit is refused before the scan.
    const int32_t n = static_cast<int32_t>(std::min<size_t>(label.size(), std::numeric_limits<int32_t>::max()));
    if (static_cast<size_t>(n) != label.size())
        throw ProfileStoreError::invalid(
            fmt::format("tag capsule {} has a label longer than {} characters", tag_id.str(), kMaxTagLabelChars));
    // Counts code points, not bytes: "é" takes two bytes and counts as one. The scan stops at the
    // first character past the limit. An empty label passes.
    size_t chars = 0;
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0)
            throw ProfileStoreError::invalid(fmt::format("tag capsule {} has a label that is not UTF-8", tag_id.str()));
        // Refuses U+0000 to U+001F, DEL and U+0080 to U+009F, so a tab or line break fails while
        // "é" (U+00E9) passes.
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
            throw ProfileStoreError::invalid(
                fmt::format("tag capsule {} has a label with control characters", tag_id.str()));
        if (++chars > kMaxTagLabelChars)
            throw ProfileStoreError::invalid(
                fmt::format("tag capsule {} has a label longer than {} characters", tag_id.str(), kMaxTagLabelChars));
    }
}

// Icon and colour are limited by their size in bytes, not by characters, and their content is not
// looked at. A value exactly at the limit is accepted.
void check_capsule(const structured::TagCapsuleWrite& c) {
    check_capsule_label(c.tag_id, c.label);
    if (c.icon && c.icon->size() > kMaxTagIconBytes)
        throw ProfileStoreError::invalid(
            fmt::format("tag capsule {} has an icon longer than {} bytes", c.tag_id.str(), kMaxTagIconBytes));
    if (c.color_json && c.color_json->size() > kMaxTagColorBytes)
        throw ProfileStoreError::invalid(
            fmt::format("tag capsule {} has a color longer than {} bytes", c.tag_id.str(), kMaxTagColorBytes));
}

CapsuleImportResult resolve_capsule_import_batch(SQLite::Database& db,
                                                 const std::vector<structured::TagCapsuleWrite>& capsules,
                                                 uint64_t now_ms) {
    if (capsules.size() > kMaxCapsulesPerImport)
        throw ProfileStoreError::invalid(
            fmt::format("too many tag capsules to import: more than {}", kMaxCapsulesPerImport));
    // Everything is checked before the transaction begins, so one bad capsule refuses the whole
    // batch with nothing written.
    for (const auto& c : capsules) check_capsule(c);
    CapsuleImportResult result;
    atomically(db, [&] {
        // The writer lives inside the body, so its statements are finalised before the commit
        // runs.
        TagWriter writer(db);
        for (const auto& c : capsules) {
            // The profile's own definition wins over the capsule's. Lookups see the inserts made
            // earlier in the same transaction, so an id that occurs twice is imported once, from
            // its first capsule: with A known, the list A, B, B imports only B.
            if (writer.known(c.tag_id.str())) continue;
            // A new tag starts at definition revision 1 in this profile, whatever revision the
            // capsule carries, while its origin profile id is kept.
            writer.upsert(GlobalTagWrite{c.tag_id.str(), c.label, c.icon, c.color_json, 1, c.origin_profile_id.str()},
                          now_ms);
            result.imported.push_back(c.tag_id.str());
        }
    });
    return result;
}

}  // namespace profile_globals

// Reads the capsules from the workspace's connection and imports them through the profile's. The
// rows are copied out and the reading statement is gone before the first write to the profile.
std::vector<profile_globals::TagCapsuleConflictRecord> FolderStore::sync_workspace_tag_capsules(
    structured::StructuredFolderStore& store, uint64_t now_ms) {
    namespace sv = structured::values;
    namespace sql = structured::sql;
    struct Raw {
        std::string tag, origin;
        uint64_t revision;
        std::string label;
        std::optional<std::string> icon, color;
    };
    // One row more than an import takes, so that a larger set is refused without reading it all.
    const auto capsules = structured_mapped([&] {
        SQLite::Database& db = store.connection();
        std::optional<SQLite::Statement> q;
        sv::step("failed to prepare global tag capsule listing", [&] {
            q.emplace(db,
                      "SELECT tag_id, origin_profile_id, definition_revision, label, icon, color_json FROM "
                      "global_tag_capsules "
                      "ORDER BY label, tag_id LIMIT ?1");
        });
        sv::step("failed to list global tag capsules",
                 [&] { q->bind(1, static_cast<int64_t>(profile_globals::kMaxCapsulesPerImport + 1)); });
        auto rows = sv::read_rows<Raw>(
            *q, "failed to list global tag capsules", "failed to decode global tag capsules", [](SQLite::Statement& s) {
                return Raw{sql::text(s.getColumn(0)), sql::text(s.getColumn(1)),     sql::u64(s.getColumn(2)),
                           sql::text(s.getColumn(3)), sql::opt_text(s.getColumn(4)), sql::opt_text(s.getColumn(5))};
            });
        std::vector<structured::TagCapsuleWrite> out;
        out.reserve(rows.size());
        // Both ids are parsed before anything is imported, so a malformed id in one row stops the
        // sync with the profile unchanged.
        for (auto& r : rows) {
            structured::TagCapsuleWrite c;
            c.tag_id = structured::parse_uuid("tag ID", r.tag);
            c.origin_profile_id = structured::parse_uuid("origin profile ID", r.origin);
            c.definition_revision = r.revision;
            c.label = std::move(r.label);
            c.icon = std::move(r.icon);
            c.color_json = std::move(r.color);
            out.push_back(std::move(c));
        }
        return out;
    });
    return profile_globals::resolve_capsule_import_batch(profile.connection(), capsules, now_ms).conflicts;
}

// A bundle about to be bound: its legacy global properties converted (once), its tag capsules synced.
std::vector<profile_globals::TagCapsuleConflictRecord> FolderStore::prepare_structured_workspace(
    const std::filesystem::path& bundle_root, uint64_t now_ms) {
    namespace st = structured;
    // The profile id is needed by the conversion below, which takes it along with the time.
    const ProfileState state = ProfileStore::state(profile.connection());
    return structured_mapped([&] {
        const st::Uuid profile_id = st::parse_uuid("profile ID", state.profile_id);
        // Held in an optional so that it can be closed before the bundle is opened again;
        // assigning a newly opened store directly would have both open at once.
        std::optional<st::StructuredFolderStore> store;
        store.emplace(st::StructuredFolderStore::open(bundle_root));
        if (st::domain::convert_legacy_global_properties(store->connection(), profile_id, now_ms)) {
            // The converted bundle is verified anew.
            store.reset();
            store.emplace(st::StructuredFolderStore::open(bundle_root));
        }
        // The sync runs on whichever store is open now, after a conversion the reopened one, so
        // the capsules are read from the converted bundle.
        return sync_workspace_tag_capsules(*store, now_ms);
    });
}

}  // namespace korvel::folder_store
