// The domain commit and its intents: each case starts from rows written with sqlite3, commits one
// intent and compares the rows and the commit revision afterwards (a failed intent leaves both).
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <thread>

#include "structured/helpers.hpp"
#include "folder_store/bundle_queries.hpp"

using namespace bundles_test;
using korvel::folder_store::get_structured_member_by_relative_path_on;
using korvel::folder_store::get_structured_member_on;
using korvel::folder_store::list_structured_properties_on;
using korvel::folder_store::list_structured_property_options_on;

namespace {

// The limit is held unsigned so that kMax + 1 is an ordinary value, 2^63, and can be passed as the
// first one out of range.
constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);

// The values are positional and must follow the table's column order. Both revisions start at 1,
// size, mtime and ctime are 7, 8 and 9, the fingerprint is NULL and the creation time is 500, so a
// changed column stands out in the expected rows.
std::string member(int n, const std::string& path, const std::string& lifecycle = "active", int updated = 500) {
    // Without a slash rfind returns npos, and npos + 1 wraps to 0, so "a.txt" is its own basename;
    // "b/c.txt" gives "c.txt".
    const std::string base = path.substr(path.rfind('/') + 1);
    return "INSERT INTO members VALUES ('" + id_text(n) + "', '" + path + "', '" + base + "', 'file', '" + lifecycle +
           "', 1, 1, 7, 8, 9, 'unix:" + std::to_string(n) + "', NULL, 500, " + std::to_string(updated) + ");";
}

// The name also serves as the display name. The definition is NULL, the icon 'i', the revision 1
// and both times 500, so an untouched property prints as "a|0|1|i|-|500".
std::string property(int n, const std::string& name, int order, const std::string& kind = "text") {
    return "INSERT INTO properties VALUES ('" + id_text(n) + "', '" + name + "', '" + name + "', '" + kind +
           "', NULL, 'i', " + std::to_string(order) + ", 1, 500, 500);";
}

// Every option made here has a presentation, so an update that drops it shows as "-" in the rows.
std::string option(int n, int prop, const std::string& label, int order) {
    return "INSERT INTO property_options VALUES ('" + id_text(n) + "', '" + id_text(prop) + "', '" + label +
           "', '{\"color\":\"red\"}', " + std::to_string(order) + ", 1);";
}

// One character is enough to name a member, as the test identifiers start with their number. NULL
// is printed as "-" to keep it apart from an empty text, and the member identifier settles the
// order of members that share a path.
const char* kMembers =
    "SELECT substr(member_id, 1, 1), relative_path, basename, lifecycle, entity_revision, catalog_revision, "
    "coalesce(observed_size, '-'), coalesce(observed_ctime_unix_ms, '-'), coalesce(platform_identity, '-'), "
    "created_at_unix_ms, updated_at_unix_ms FROM members ORDER BY relative_path, member_id;";
// There is no ORDER BY, which is fine while a case leaves at most one history row; a case with two
// would need one.
const char* kHistory =
    "SELECT substr(member_id, 1, 1), relative_path, coalesce(platform_identity, '-'), observed_from_unix_ms, "
    "observed_until_unix_ms, reason FROM member_location_history;";
const char* kProperties =
    "SELECT name, display_order, definition_revision, coalesce(icon, '-'), coalesce(definition_json, '-'), "
    "updated_at_unix_ms FROM properties ORDER BY display_order, property_id;";
// Options are grouped by their property and then put in display order, so a renumbering shows both
// in the sequence of the lines and in the third column.
const char* kOptions =
    "SELECT substr(property_id, 1, 1), label, display_order, option_revision, coalesce(presentation_json, '-') "
    "FROM property_options ORDER BY property_id, display_order, option_id;";

// The size 10, the mtime 20 and the identity "unix:new" all differ from what member() stores, so a
// column that was not refreshed is easy to spot. The intent carries no ctime, which is why an
// existing row keeps its 9 and a new one has none.
UpsertMember upsert(std::optional<int> id, const std::string& path, std::optional<uint64_t> size = 10) {
    return UpsertMember{id ? std::optional<Uuid>(Id(*id)) : std::nullopt,
                        path,
                        path.substr(path.rfind('/') + 1),
                        MemberKind::File,
                        size,
                        20,
                        "unix:new",
                        std::nullopt};
}

struct Case {
    const char* name;
    std::string setup;
    // Any intent converts to this type, so one table can mix upserts with lifecycle changes.
    StructuredDomainIntent intent;
    std::string error;  // empty: the commit succeeds
    std::string rows;   // the rows afterwards (on failure: unchanged, and checked as such)
    // This is the expected output of the second query. A case that leaves it out still claims
    // something: that the query returns no rows.
    std::string extra = {};
};

// Runs every case on a fresh bundle: rows of `rows_sql` (and `extra_sql`) after the commit, the revision
// raised by one on success and unchanged on failure.
void run(const std::vector<Case>& cases, const char* rows_sql, const char* extra_sql) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle b;
        if (!c.setup.empty()) b.q(c.setup);
        // Each query text ends its own statement with a semicolon, so the two can be joined and
        // run in one call, giving a single snapshot of both.
        const std::string before = b.q(std::string(rows_sql) + extra_sql);
        // Errors are caught as text, with "<no error>" standing for success, so a case that fails
        // unexpectedly shows its message instead of ending the test.
        const std::string e = error_of([&] { b.commit(c.intent); });
        if (c.error.empty()) {
            EXPECT_EQ(e, "<no error>");
            EXPECT_EQ(b.revision(), "1:2000");
        } else {
            // Only the start of the message has to match, so a case may leave out the tail that
            // SQLite adds.
            EXPECT_EQ(e.substr(0, c.error.size()), c.error);
            EXPECT_EQ(b.revision(), "0:1000");
            EXPECT_EQ(b.q(std::string(rows_sql) + extra_sql), before);
        }
        // The written rows are checked on failure too. The comparison with the snapshot alone
        // would not notice a setup that never produced the rows the case describes.
        EXPECT_EQ(b.q(rows_sql), c.rows);
        EXPECT_EQ(b.q(extra_sql), c.extra);
    }
}

}  // namespace

TEST(DomainCommit, RevisionsTimesAndResult) {
    Bundle b;
    // The time is given because the default of 2000 would lie below the 3000 used next, and that
    // step needs a clock that runs backwards.
    auto c1 = b.commit(upsert(std::nullopt, "a.txt"), 5000);
    EXPECT_EQ(c1.commit_revision, 1u);
    EXPECT_EQ(c1.folder_id.str(), kFolderId);
    EXPECT_EQ(c1.store_generation.str(), kGeneration);
    EXPECT_EQ(c1.format_version, 1u);
    EXPECT_FALSE(c1.operation_id);
    // The identifier is random for a new member, so the later steps take it from here; the
    // assertion keeps them from reading an empty optional.
    ASSERT_TRUE(c1.member_id);
    EXPECT_EQ(c1.affected,
              R"([{"kind":"member","memberIds":[")" + c1.member_id->str() + R"("],"slices":["catalog"]}])");
    // An earlier clock still advances the revision and leaves the time.
    auto c2 = b.commit(CreateProperty{Id(5), "n", "N", PropertyKind::Text, std::nullopt, std::nullopt, {}}, 3000);
    EXPECT_EQ(c2.commit_revision, 2u);
    EXPECT_FALSE(c2.member_id);
    EXPECT_EQ(c2.affected, R"([{"kind":"property","propertyIds":[")" + id_text(5) + R"("]}])");
    // The stored time is the larger of the old and the new one, so 3000 after 5000 leaves 5000,
    // while the revision still moves from 1 to 2.
    EXPECT_EQ(b.revision(), "2:5000");
    // A failing intent changes nothing.
    EXPECT_EQ(b.fails(SetMemberLifecycle{Id(9), MemberLifecycle::Missing}, 9000),
              "invalid profile store: member does not exist");
    // The refused commit was given the time 9000, so a time written before the failure would show
    // here.
    EXPECT_EQ(b.revision(), "2:5000");
    // The time's range: 2^63 - 1 is accepted, 2^63 is refused before anything begins.
    EXPECT_EQ(b.fails(SetMemberLifecycle{*c1.member_id, MemberLifecycle::Active}, kMax + 1),
              "invalid profile store: commit timestamp exceeds SQLite range");
    // The revision is 3, not 5: the two refused commits in between used up no number.
    EXPECT_EQ(b.commit(SetMemberLifecycle{*c1.member_id, MemberLifecycle::Active}, kMax).commit_revision, 3u);
    EXPECT_EQ(b.revision(), "3:" + std::to_string(kMax));
    // A connection inside a transaction fails at the begin, and its own transaction is left open.
    b.conn().exec("BEGIN");
    EXPECT_EQ(b.fails(ReorderProperties{{Id(5)}}).rfind("failed to begin Structured Folder domain commit: ", 0), 0u);
    // SQLite reports 0 while a transaction is open. A 1 here would mean that the failed commit had
    // rolled back work belonging to its caller.
    EXPECT_EQ(sqlite3_get_autocommit(b.conn().getHandle()), 0);
    // The caller's transaction has to end here, or the next commit would fail at its begin again
    // and never reach the revision limit.
    b.conn().exec("ROLLBACK");
    // A revision at the top of SQLite's range cannot grow.
    b.conn().exec("UPDATE workspace_state SET commit_revision = 9223372036854775807");
    // This message is compared whole, so it pins both the step that failed and the reason.
    EXPECT_EQ(b.fails(ReorderProperties{{Id(5)}}),
              "failed to advance Structured Folder commit revision: commit revision exceeds SQLite range");
}

// The entries are compared as text, so the order of the keys and the absence of spaces count as
// well. The keys come out alphabetically, "cells" before "kind" and "kind" before "memberIds".
TEST(DomainCommit, AffectedEntries) {
    using namespace domain;
    const Uuid m = Id(1), p = Id(2);
    EXPECT_EQ(cell_affected(m, p), R"([{"cells":[[")" + m.str() + R"(",")" + p.str() + R"("]],"kind":"cell"}])");
    EXPECT_EQ(global_slot_affected(m, GlobalSlot::Rating),
              R"([{"kind":"global-slot","memberIds":[")" + m.str() + R"("],"slot":"rating"}])");
    EXPECT_EQ(member_affected(m, "note"),
              R"([{"kind":"member","memberIds":[")" + m.str() + R"("],"slices":["note"]}])");
    // The identifiers are passed as 2 and then 1 and must come out that way; the list is not
    // sorted.
    EXPECT_EQ(property_affected({p, m}),
              R"([{"kind":"property","propertyIds":[")" + p.str() + R"(",")" + m.str() + R"("]}])");
    // An empty list still yields an entry with an empty array, not an empty result.
    EXPECT_EQ(property_affected({}), R"([{"kind":"property","propertyIds":[]}])");
    EXPECT_EQ(relation_affected(m, p), R"([{"kind":"relation","sourceCells":[{"memberId":")" + m.str() +
                                           R"(","propertyId":")" + p.str() + R"("}]}])");
}

TEST(DomainCommit, ASecondConnectionsWriteIsWaitedFor) {
    Bundle b;
    // Another process takes the write lock and holds it for 1.5 s.
    const std::string cmd =
        "(echo 'BEGIN IMMEDIATE; UPDATE workspace_state SET updated_at_unix_ms = updated_at_unix_ms;'; "
        "sleep 1.5; echo 'COMMIT;') | sqlite3 '" +
        b.db().string() + "' &";
    // The trailing ampersand makes the shell return at once, so a 0 says that the job was started,
    // not that the lock is already held. The loop below finds that out.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    {
        SQLite::Database probe(b.db().string(), SQLite::OPEN_READWRITE);
        // With no busy timeout the probe's BEGIN IMMEDIATE fails at once when another connection
        // holds the write lock; with one it would sit out the very wait that is to be measured.
        probe.setBusyTimeout(0);
        // The deadline keeps the test from hanging if the other process never takes the lock. In
        // that case the commit finds nothing to wait for and the lower bound below fails.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            try {
                probe.exec("BEGIN IMMEDIATE");
            } catch (const std::exception&) {
                // A refused begin is the signal wanted here: the other process now holds the lock.
                // The probe connection closes at the end of this block, before the commit starts.
                break;
            }
            // Getting through means that the probe itself has the write lock, so it must give it
            // back at once to let the other process in.
            probe.exec("ROLLBACK");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The clock starts after the lock was seen, so the time the shell needs to start is not
    // counted as waiting.
    const auto t0 = std::chrono::steady_clock::now();
    const auto c = b.commit(upsert(std::nullopt, "a.txt"));
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(c.commit_revision, 1u);
    // Part of the 1.5 s is gone before the probe notices the lock, so the bound is far lower; 300
    // ms is still more than a commit that did not wait should need.
    EXPECT_GE(waited, std::chrono::milliseconds(300)) << "the commit waited for the other writer";
    EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(MemberIntents, UpsertAndLifecycle) {
    const std::string m1 = member(1, "a.txt");
    // In the first case the upsert carries no identifier, yet the row at the path is reused: the
    // revisions go from 1 to 2, the size from 7 to 10, and the creation time stays 500. A move
    // also writes the old path and the old "unix:1" to the history. The NUL case passes the length
    // 9, since the string would otherwise end at "a.jpg". Setting a lifecycle to its present value
    // still counts as a change. A departed and an active member may share a path, but two active
    // ones may not.
    std::vector<Case> cases = {
        {"the same path again", m1, upsert(std::nullopt, "a.txt"), "",
         "1|a.txt|a.txt|active|2|2|10|9|unix:new|500|2000"},
        {"a move keeps the identity and records the old place", m1, upsert(1, "b/c.txt"), "",
         "1|b/c.txt|c.txt|active|2|2|10|9|unix:new|500|2000", "1|a.txt|unix:1|2000|2000|refresh"},
        {"the path of another active member", m1 + member(2, "b.txt"), upsert(1, "b.txt"),
         "invalid profile store: Structured Folder conflict: active member path belongs to a different member",
         "1|a.txt|a.txt|active|1|1|7|9|unix:1|500|500\n2|b.txt|b.txt|active|1|1|7|9|unix:2|500|500"},
        {"a departed member at its old path", member(1, "a.txt", "departed"), upsert(1, "a.txt"), "",
         "1|a.txt|a.txt|active|2|2|10|9|unix:new|500|2000"},
        {"an identity no row holds", "", upsert(3, "x"), "", "3|x|x|active|1|1|10|-|unix:new|2000|2000"},
        {"the largest size", "", upsert(3, "x", kMax), "",
         "3|x|x|active|1|1|" + std::to_string(kMax) + "|-|unix:new|2000|2000"},
        {"a size beyond SQLite", "", upsert(3, "x", kMax + 1),
         "invalid profile store: observed member size exceeds SQLite range", ""},
        {"a path the table refuses", "", upsert(std::nullopt, "../x"),
         "failed to create Structured Folder member: CHECK constraint failed", ""},
        {"a path holding a NUL byte", m1, upsert(1, std::string("a.jpg\0.exe", 9)),
         "invalid profile store: member path contains a NUL byte", "1|a.txt|a.txt|active|1|1|7|9|unix:1|500|500"},
        {"a lifecycle change", m1, SetMemberLifecycle{Id(1), MemberLifecycle::Deleted}, "",
         "1|a.txt|a.txt|deleted|2|2|7|9|unix:1|500|2000"},
        {"a lifecycle set to its value", m1, SetMemberLifecycle{Id(1), MemberLifecycle::Active}, "",
         "1|a.txt|a.txt|active|2|2|7|9|unix:1|500|2000"},
        {"a lifecycle of nobody", "", SetMemberLifecycle{Id(1), MemberLifecycle::Active},
         "invalid profile store: member does not exist", ""},
        {"back to active where another is active", member(1, "a.txt", "departed") + member(2, "a.txt"),
         SetMemberLifecycle{Id(1), MemberLifecycle::Active},
         "failed to set Structured Folder member lifecycle: UNIQUE constraint failed: members.relative_path",
         "1|a.txt|a.txt|departed|1|1|7|9|unix:1|500|500\n2|a.txt|a.txt|active|1|1|7|9|unix:2|500|500"},
    };
    // The size limit holds for the modification time too.
    UpsertMember late = upsert(3, "x");
    // The upsert() helper fixes the mtime at 20, so this case changes a finished intent; its size
    // stays valid and the mtime is the one value out of range.
    late.observed_mtime_unix_ms = kMax + 1;
    cases.push_back(
        {"an mtime beyond SQLite", "", late, "invalid profile store: observed member mtime exceeds SQLite range", ""});
    // A new path gets a new random identity.
    {
        Bundle b;
        const auto c = b.commit(upsert(std::nullopt, "d/a.txt"));
        ASSERT_TRUE(c.member_id);
        // The expected row takes its first character from the returned identifier, as it cannot be
        // known beforehand. That also ties the result to the row that was stored.
        EXPECT_EQ(b.q(kMembers), c.member_id->str().substr(0, 1) + "|d/a.txt|a.txt|active|1|1|10|-|unix:new|2000|2000");
        // A member that is new to the store has no former place, so no history row is written.
        EXPECT_EQ(b.q(kHistory), "");
    }
    run(cases, kMembers, kHistory);
}

TEST(MemberIntents, ARefreshStoresEveryObservedChange) {
    // The refresh of a member whose file is as stored (a cell write's refresh, mostly) and of one that
    // differs in one observed column: either way the row holds what was observed, revisions one higher.
    const char* kRow =
        "SELECT relative_path, basename, member_kind, lifecycle, entity_revision, catalog_revision, "
        "coalesce(observed_size, '-'), coalesce(observed_mtime_unix_ms, '-'), coalesce(observed_ctime_unix_ms, '-'), "
        "coalesce(platform_identity, '-'), coalesce(content_fingerprint, '-'), created_at_unix_ms, updated_at_unix_ms "
        "FROM members;";
    // member() stores no fingerprint, so one is added here; otherwise dropping it and leaving it
    // alone would look the same.
    const std::string stored = member(1, "a.txt") + "UPDATE members SET content_fingerprint = 'sha:1';";
    // These values repeat the stored row exactly: size 7, mtime 8, "unix:1" and "sha:1". Whatever
    // a case then edits is its one difference.
    const UpsertMember same{Id(1), "a.txt", "a.txt", MemberKind::File, 7, 8, "unix:1", "sha:1"};
    struct Change {
        const char* name;
        std::function<void(UpsertMember&)> edit;
        std::string row;
    };
    // Compared with the first row, the others differ in the edited column alone. An observation
    // that is absent is stored as NULL and does not keep the old value, as "no size" and "no
    // fingerprint" show.
    const std::vector<Change> changes = {
        {"nothing", [](UpsertMember&) {}, "a.txt|a.txt|file|active|2|2|7|8|9|unix:1|sha:1|500|2000"},
        {"the size", [](UpsertMember& u) { u.observed_size = 70; },
         "a.txt|a.txt|file|active|2|2|70|8|9|unix:1|sha:1|500|2000"},
        {"no size", [](UpsertMember& u) { u.observed_size.reset(); },
         "a.txt|a.txt|file|active|2|2|-|8|9|unix:1|sha:1|500|2000"},
        {"the mtime", [](UpsertMember& u) { u.observed_mtime_unix_ms = 80; },
         "a.txt|a.txt|file|active|2|2|7|80|9|unix:1|sha:1|500|2000"},
        {"the kind", [](UpsertMember& u) { u.member_kind = MemberKind::Directory; },
         "a.txt|a.txt|directory|active|2|2|7|8|9|unix:1|sha:1|500|2000"},
        {"the identity", [](UpsertMember& u) { u.platform_identity = "unix:2"; },
         "a.txt|a.txt|file|active|2|2|7|8|9|unix:2|sha:1|500|2000"},
        {"no fingerprint", [](UpsertMember& u) { u.content_fingerprint.reset(); },
         "a.txt|a.txt|file|active|2|2|7|8|9|unix:1|-|500|2000"},
        {"the basename's case", [](UpsertMember& u) { u.basename = "A.txt"; },
         "a.txt|A.txt|file|active|2|2|7|8|9|unix:1|sha:1|500|2000"},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        Bundle b;
        b.q(stored);
        // The edit works on a copy, so the changes of one case do not pile up in the next.
        UpsertMember up = same;
        c.edit(up);
        EXPECT_EQ(error_of([&] { b.commit(up); }), "<no error>");
        EXPECT_EQ(b.q(kRow), c.row);
        // History follows the path. Not even the changed basename adds a row while the path stays
        // "a.txt".
        EXPECT_EQ(b.q(kHistory), "");
        EXPECT_EQ(b.q("PRAGMA integrity_check;"), "ok");
    }
    // A member that was away comes back active, though its file is as stored.
    Bundle b;
    b.q(member(1, "a.txt", "missing") + "UPDATE members SET content_fingerprint = 'sha:1';");
    b.commit(same);
    // The row equals that of the "nothing" case, so the former "missing" leaves no trace in it.
    EXPECT_EQ(b.q(kRow), "a.txt|a.txt|file|active|2|2|7|8|9|unix:1|sha:1|500|2000");
}

TEST(MemberIntents, AnUpsertWithoutIdentityRevivesTheMemberAtThatPath) {
    // Whatever the member's lifecycle, the file that comes back keeps its identity and what hangs on it.
    for (const char* lifecycle : {"missing", "departed", "deleted"}) {
        SCOPED_TRACE(lifecycle);
        Bundle b;
        // Two inactive members share the path, and the times 600 and 550 tell which of them held
        // it last. In the "deleted" pass both have the same lifecycle, so that cannot be what
        // decides. The scalar value hangs on member 1 and shows whether its identity survives.
        b.q(member(1, "a.txt", lifecycle, 600) + member(2, "a.txt", "deleted", 550) + property(5, "p", 0) +
            "INSERT INTO member_scalar_values (member_id, property_id, value_kind, text_value, value_revision) VALUES "
            "('" +
            id_text(1) + "', '" + id_text(5) + "', 'text', 'kept', 1);");
        const auto c = b.commit(upsert(std::nullopt, "a.txt"));
        ASSERT_TRUE(c.member_id);
        EXPECT_EQ(c.member_id->str(), id_text(1)) << "the member that last held the path";
        // The second member must stay as it was, at revision 1 and time 550; reviving one does not
        // touch the other.
        EXPECT_EQ(b.q(kMembers),
                  "1|a.txt|a.txt|active|2|2|10|9|unix:new|500|2000\n2|a.txt|a.txt|deleted|1|1|7|9|unix:2|500|550");
        EXPECT_EQ(b.q("SELECT text_value FROM member_scalar_values;"), "kept");
        EXPECT_EQ(b.q(kHistory), "");
    }
}

TEST(MemberQueries, ListingAndLookups) {
    Bundle b;
    // The members are inserted out of order, so the order checked below has to come from the
    // listing itself. The two NULLs let the same row test that absent columns read back as empty
    // optionals.
    b.q(member(3, "b") + member(2, "a", "departed") + member(1, "a", "deleted") + member(4, "c", "missing") +
        "UPDATE members SET platform_identity = NULL, observed_size = NULL WHERE member_id = '" + id_text(3) + "';");
    const auto all = domain::list_members(b.conn());
    // The checks below index up to all[3], so a shorter list has to stop the test here.
    ASSERT_EQ(all.size(), 4u);
    // Paths come first and identifiers break ties: both "a" rows, 1 and then 2, go before "b" and
    // "c".
    EXPECT_EQ(all[0].member_id, Id(1));
    EXPECT_EQ(all[1].member_id, Id(2));
    EXPECT_EQ(all[2].member_id, Id(3));
    EXPECT_EQ(all[3].lifecycle, MemberLifecycle::Missing);
    EXPECT_EQ(all[1].lifecycle, MemberLifecycle::Departed);
    const MemberRecord& m3 = all[2];
    EXPECT_EQ(m3.relative_path, "b");
    EXPECT_EQ(m3.member_kind, MemberKind::File);
    EXPECT_FALSE(m3.observed_size);
    EXPECT_EQ(m3.observed_mtime_unix_ms, 8u);
    EXPECT_EQ(m3.observed_ctime_unix_ms, 9u);
    EXPECT_FALSE(m3.platform_identity);
    EXPECT_EQ(m3.created_at_unix_ms, 500u);

    EXPECT_EQ(get_structured_member_on(b.conn(), Id(2))->relative_path, "a");  // any lifecycle
    EXPECT_FALSE(get_structured_member_on(b.conn(), Id(9)));
    // Members 1 and 2 both have the path "a", but one is deleted and the other departed, and the
    // lookup by path sees active members only.
    EXPECT_FALSE(get_structured_member_by_relative_path_on(b.conn(), "a"));  // no active member there
    EXPECT_EQ(get_structured_member_by_relative_path_on(b.conn(), "b")->member_id, Id(3));

    // A damaged row fails the whole listing.
    b.q("PRAGMA ignore_check_constraints = ON; UPDATE members SET member_kind = 'link' WHERE member_id = '" +
        id_text(3) + "';");
    EXPECT_EQ(error_of([&] { domain::list_members(b.conn()); }), "unsupported member kind: link");
    // The same damage reads differently on the two routes: the lookup puts "invalid profile store:
    // " in front, while the listing gives the bare message.
    EXPECT_EQ(error_of([&] { get_structured_member_on(b.conn(), Id(3)); }),
              "invalid profile store: unsupported member kind: link");
    // The kind is put back to 'file' in the same statement, so the negative revision is the one
    // fault left and the error cannot come from the kind again.
    b.q("PRAGMA ignore_check_constraints = ON; UPDATE members SET member_kind = 'file', entity_revision = -1 WHERE "
        "member_id = '" +
        id_text(3) + "';");
    EXPECT_EQ(
        error_of([&] { domain::list_members(b.conn()); }).rfind("failed to decode Structured Folder members: ", 0), 0u);
}

TEST(PropertyIntents, CreateEnableAndUpdate) {
    const std::string two = property(1, "a", 0) + property(2, "b", 1);
    std::vector<NewOption> options = {{Id(7), "x", std::nullopt}, {Id(8), "y", R"({"color":"blue"})"}};
    // The empty label is the last of three, so the property and two valid options come before the
    // failure. The case expects no rows at all, which shows that they are undone with it.
    std::vector<NewOption> bad_options = {
        {Id(7), "x", std::nullopt}, {Id(8), "y", std::nullopt}, {Id(9), "", std::nullopt}};
    // Every property made here has identifier 5 and a definition but no icon. That is why the new
    // row in the first case ends in "-|{\"format\":\"plain\"}|2000".
    auto create = [](const std::string& name, PropertyKind kind, std::vector<NewOption> opts = {}) {
        return CreateProperty{Id(5), name, name, kind, R"({"format":"plain"})", std::nullopt, std::move(opts)};
    };
    // The slot goes behind the two existing properties, so its order is 2, and it starts without
    // icon or definition.
    const std::string tags_row = "tags|2|1|-|-|2000";
    // Property "a" needs a stored definition, or keeping it and clearing it would both print "-".
    const std::string defined = "UPDATE properties SET definition_json = '{\"k\":1}' WHERE name = 'a';";
    // An existing slot is recognised by its kind, not its name: the calendar property is called
    // "when" and still blocks a second one. A text property called "rating" passes that check and
    // then fails on the unique name. An update raises the revision and the time even with nothing
    // given. The icon has three states, keep, clear and set, while a definition left out is kept
    // unless the final flag asks for it to be cleared.
    std::vector<Case> cases = {
        {"a property with options", two, create("c", PropertyKind::Select, options), "",
         "a|0|1|i|-|500\nb|1|1|i|-|500\nc|2|1|-|{\"format\":\"plain\"}|2000",
         "5|x|0|1|-\n5|y|1|1|{\"color\":\"blue\"}"},
        {"a global kind", two, create("t", PropertyKind::Tags),
         "invalid profile store: Tags, Rating, and Calendar are global property slots; use SetGlobalTags or "
         "SetGlobalScalar",
         "a|0|1|i|-|500\nb|1|1|i|-|500"},
        {"a name taken", two, create("a", PropertyKind::Text),
         "failed to create Structured Folder property: UNIQUE constraint failed: properties.name",
         "a|0|1|i|-|500\nb|1|1|i|-|500"},
        {"an option that fails", "", create("c", PropertyKind::Select, bad_options),
         "failed to create property option: CHECK constraint failed", ""},
        {"the tags slot", two, EnableGlobalSlot{GlobalSlot::Tags}, "", "a|0|1|i|-|500\nb|1|1|i|-|500\n" + tags_row},
        {"the tags slot twice",
         two + "INSERT INTO properties VALUES ('6b6f7276-656c-4a01-8a01-000000000001', 'tags', 'Tags', "
               "'tags', NULL, NULL, 2, 1, 2000, 2000);",
         EnableGlobalSlot{GlobalSlot::Tags}, "invalid profile store: this Workspace Folder already has a Tags property",
         "a|0|1|i|-|500\nb|1|1|i|-|500\n" + tags_row},
        {"a calendar where one exists", property(1, "when", 0, "calendar"), EnableGlobalSlot{GlobalSlot::Calendar},
         "invalid profile store: this Workspace Folder already has a Calendar property", "when|0|1|i|-|500"},
        {"a user property named rating", property(1, "rating", 0), EnableGlobalSlot{GlobalSlot::Rating},
         "failed to enable Structured Folder global property slot: UNIQUE constraint failed: properties.name",
         "rating|0|1|i|-|500"},
        {"an update with nothing given", two, UpdateProperty{Id(2), std::nullopt, std::nullopt, IconChange::keep()}, "",
         "a|0|1|i|-|500\nb|1|2|i|-|2000"},
        {"an update clearing the icon", two, UpdateProperty{Id(1), "A", R"({"k":1})", IconChange::set_to(std::nullopt)},
         "", "a|0|2|-|{\"k\":1}|2000\nb|1|1|i|-|500"},
        {"an update setting the icon", two,
         UpdateProperty{Id(1), std::nullopt, std::nullopt, IconChange::set_to("star")}, "",
         "a|0|2|star|-|2000\nb|1|1|i|-|500"},
        {"an update without a definition keeps the stored one", two + defined,
         UpdateProperty{Id(1), std::nullopt, std::nullopt, IconChange::keep()}, "",
         "a|0|2|i|{\"k\":1}|2000\nb|1|1|i|-|500"},
        {"an update clearing the definition", two + defined,
         UpdateProperty{Id(1), std::nullopt, std::nullopt, IconChange::keep(), true}, "",
         "a|0|2|i|-|2000\nb|1|1|i|-|500"},
        {"an update of nothing", two, UpdateProperty{Id(9), "x", std::nullopt, IconChange::keep()},
         "invalid profile store: property does not exist", "a|0|1|i|-|500\nb|1|1|i|-|500"},
    };
    run(cases, kProperties, kOptions);
}

TEST(PropertyIntents, DeleteAndReorder) {
    const std::string three = property(1, "a", 0) + property(2, "b", 1) + property(3, "c", 2) + option(7, 2, "x", 0);
    // Properties 3 and 1 share order 0, so the identifier decides between them. Deleting "b" then
    // numbers the rest afresh, and "c" moves from 0 to 1 although the deleted one stood last.
    const std::string ties = property(3, "c", 0) + property(1, "a", 0) + property(2, "b", 1);
    // Closing the gap after a delete changes the order alone: "c" goes from 2 to 1 and keeps
    // revision 1 and time 500. A reorder raises both for all properties named. The list 3, 3, 2
    // and the list 3, 1, 9 have the right length, so a count by itself would let them pass;
    // repeats and unknown identifiers need their own checks. An empty reorder of an empty store is
    // a valid commit.
    std::vector<Case> cases = {
        {"delete the middle one", three, DeleteProperty{Id(2)}, "", "a|0|1|i|-|500\nc|1|1|i|-|500"},
        {"delete with equal orders", ties, DeleteProperty{Id(2)}, "", "a|0|1|i|-|500\nc|1|1|i|-|500"},
        {"delete nothing", three, DeleteProperty{Id(9)}, "invalid profile store: property does not exist",
         "a|0|1|i|-|500\nb|1|1|i|-|500\nc|2|1|i|-|500", "2|x|0|1|{\"color\":\"red\"}"},
        {"reorder", three, ReorderProperties{{Id(3), Id(1), Id(2)}}, "",
         "c|0|2|i|-|2000\na|1|2|i|-|2000\nb|2|2|i|-|2000", "2|x|0|1|{\"color\":\"red\"}"},
        {"reorder with a repeat", three, ReorderProperties{{Id(3), Id(3), Id(2)}},
         "invalid profile store: property reorder contains duplicate IDs",
         "a|0|1|i|-|500\nb|1|1|i|-|500\nc|2|1|i|-|500", "2|x|0|1|{\"color\":\"red\"}"},
        {"reorder leaving one out", three, ReorderProperties{{Id(3), Id(1)}},
         "invalid profile store: property reorder must include every property exactly once",
         "a|0|1|i|-|500\nb|1|1|i|-|500\nc|2|1|i|-|500", "2|x|0|1|{\"color\":\"red\"}"},
        {"reorder naming a stranger", three, ReorderProperties{{Id(3), Id(1), Id(9)}},
         "invalid profile store: property does not exist", "a|0|1|i|-|500\nb|1|1|i|-|500\nc|2|1|i|-|500",
         "2|x|0|1|{\"color\":\"red\"}"},
        {"reorder nothing", "", ReorderProperties{{}}, "", ""},
    };
    run(cases, kProperties, kOptions);
    // The options, values and edges of a deleted property go with it.
    Bundle b;
    // Option 7 belongs to property 2 and member 4 has it assigned, so one delete has to reach two
    // further tables.
    b.q(three + member(4, "f") + "INSERT INTO member_option_values VALUES ('" + id_text(4) + "', '" + id_text(2) +
        "', NULL, '" + id_text(7) + "', NULL);");
    const auto c = b.commit(DeleteProperty{Id(2)});
    EXPECT_EQ(c.affected, R"([{"kind":"property","propertyIds":[")" + id_text(2) + R"("]}])");
    // Both counts come from one call, one line for each statement.
    EXPECT_EQ(b.q("SELECT count(*) FROM property_options; SELECT count(*) FROM member_option_values;"), "0\n0");
}

TEST(PropertyIntents, Options) {
    const std::string props = property(1, "a", 0) + property(2, "b", 1);
    // Option 6 belongs to the other property. It must look the same after every case, and it also
    // serves as the stranger in the last reorder.
    const std::string three =
        props + option(7, 1, "x", 0) + option(8, 1, "y", 1) + option(9, 1, "z", 2) + option(6, 2, "o", 0);
    // These are the untouched rows, which every refused case must show again.
    const std::string kept =
        "1|x|0|1|{\"color\":\"red\"}\n1|y|1|1|{\"color\":\"red\"}\n1|z|2|1|{\"color\":\"red\"}\n"
        "2|o|0|1|{\"color\":\"red\"}";
    // The first case cuts off the last line of the kept rows, the one of property 2, to fit the
    // new option in before it; the option gets order 3 after 0, 1 and 2. Updating an option
    // without a presentation removes the stored one, unlike a property's definition, which is
    // kept. Deleting the first option moves the others from 1 and 2 to 0 and 1 at revision 1,
    // while a reorder raises the three it names to 2.
    std::vector<Case> cases = {
        {"add to three", three, AddOption{Id(1), Id(5), "w", std::nullopt}, "",
         kept.substr(0, kept.rfind('\n')) + "\n1|w|3|1|-\n2|o|0|1|{\"color\":\"red\"}"},
        {"add to nothing", three, AddOption{Id(3), Id(5), "w", std::nullopt},
         "failed to add Structured Folder property option: FOREIGN KEY constraint failed", kept},
        {"update without presentation", three, UpdateOption{Id(8), "Y", std::nullopt}, "",
         "1|x|0|1|{\"color\":\"red\"}\n1|Y|1|2|-\n1|z|2|1|{\"color\":\"red\"}\n2|o|0|1|{\"color\":\"red\"}"},
        {"update nothing", three, UpdateOption{Id(5), "Y", std::nullopt},
         "invalid profile store: property option does not exist", kept},
        {"delete the first", three, DeleteOption{Id(7)}, "",
         "1|y|0|1|{\"color\":\"red\"}\n1|z|1|1|{\"color\":\"red\"}\n2|o|0|1|{\"color\":\"red\"}"},
        {"delete nothing", three, DeleteOption{Id(5)}, "invalid profile store: property option does not exist", kept},
        {"reorder", three, ReorderOptions{Id(1), {Id(9), Id(7), Id(8)}}, "",
         "1|z|0|2|{\"color\":\"red\"}\n1|x|1|2|{\"color\":\"red\"}\n1|y|2|2|{\"color\":\"red\"}\n2|o|0|1|{\"color\":"
         "\"red\"}"},
        {"reorder with a repeat", three, ReorderOptions{Id(1), {Id(9), Id(9), Id(8)}},
         "invalid profile store: property option reorder contains duplicate IDs", kept},
        {"reorder leaving one out", three, ReorderOptions{Id(1), {Id(9), Id(8)}},
         "invalid profile store: property option reorder must include every option exactly once", kept},
        {"reorder naming another property's option", three, ReorderOptions{Id(1), {Id(9), Id(6), Id(8)}},
         "invalid profile store: property option does not exist", kept},
    };
    // Option intents leave their property's revision alone.
    run(cases, kOptions, "SELECT name, definition_revision FROM properties WHERE definition_revision <> 1;");
    // The affected entry names the owner, and a deleted option's assignments go with it.
    Bundle b;
    b.q(three + member(4, "f") + "INSERT INTO member_option_values VALUES ('" + id_text(4) + "', '" + id_text(1) +
        "', NULL, '" + id_text(7) + "', NULL);");
    // The intent names the option alone, so the commit has to find the owning property, here 1,
    // for the affected entry.
    EXPECT_EQ(b.commit(DeleteOption{Id(7)}).affected,
              R"([{"kind":"property","propertyIds":[")" + id_text(1) + R"("]}])");
    EXPECT_EQ(b.q("SELECT count(*) FROM member_option_values;"), "0");
}

TEST(PropertyQueries, ListingsInOrder) {
    Bundle b;
    EXPECT_TRUE(list_structured_properties_on(b.conn()).empty());
    b.commit(EnableGlobalSlot{GlobalSlot::Tags});
    auto props = list_structured_properties_on(b.conn());
    ASSERT_EQ(props.size(), 1u);
    // A global slot has a fixed identifier, not a random one, so it can be compared with a
    // literal.
    EXPECT_EQ(props[0].property_id.str(), "6b6f7276-656c-4a01-8a01-000000000001");
    EXPECT_EQ(props[0].property_kind, PropertyKind::Tags);
    EXPECT_EQ(props[0].display_name, "Tags");
    EXPECT_FALSE(props[0].definition_json);
    EXPECT_FALSE(props[0].icon);
    // "c" goes in before "b" and "y" before "x", all at order 0, so the order of insertion would
    // give the wrong answer below. Option 9 belongs to property 3 and must stay out of the listing
    // for property 2.
    b.q(property(3, "c", 0) + property(2, "b", 0) + option(8, 2, "y", 0) + option(7, 2, "x", 0) + option(9, 3, "z", 0) +
        "UPDATE properties SET definition_json = '{ \"a\" : 1 }' WHERE name = 'b';");
    props = list_structured_properties_on(b.conn());
    ASSERT_EQ(props.size(), 3u);
    EXPECT_EQ(props[0].name, "b");  // order 0, ties by identifier
    EXPECT_EQ(props[1].name, "c");
    EXPECT_EQ(props[2].name, "tags");
    // The definition comes back as the text that was stored, spaces included, and is not rewritten
    // on the way.
    EXPECT_EQ(props[0].definition_json, "{ \"a\" : 1 }");
    EXPECT_EQ(props[0].icon, "i");
    EXPECT_EQ(props[0].definition_revision, 1u);
    const auto opts = list_structured_property_options_on(b.conn(), Id(2));
    ASSERT_EQ(opts.size(), 2u);
    // With equal orders the identifier decides, so 7 comes before 8 although it was inserted
    // later.
    EXPECT_EQ(opts[0].option_id, Id(7));
    EXPECT_EQ(opts[1].label, "y");
    EXPECT_EQ(opts[0].property_id, Id(2));
    EXPECT_EQ(opts[0].presentation_json, "{\"color\":\"red\"}");
    EXPECT_EQ(opts[0].option_revision, 1u);
    // An unknown property gives an empty list and no error, so a caller cannot tell it from a
    // property without options.
    EXPECT_TRUE(list_structured_property_options_on(b.conn(), Id(9)).empty());
    b.q("PRAGMA ignore_check_constraints = ON; UPDATE properties SET property_kind = 'colour' WHERE name = 'c';");
    EXPECT_EQ(error_of([&] { list_structured_properties_on(b.conn()); }),
              "invalid profile store: unsupported property kind: colour");
    // The names are matched by case, so "Text" is refused where "text" is a kind. Called directly,
    // the parser gives its message without the prefix that the listing adds.
    EXPECT_EQ(error_of([&] { PropertyKind::parse("Text"); }), "unsupported property kind: Text");
    EXPECT_EQ(PropertyKind::parse("multi-select").as_str(), "multi-select");
    // The first argument names the value in the message, so a caller's wording ends up in the
    // error; the reason after the colon is left open.
    EXPECT_EQ(error_of([&] { domain::parse_uuid("property ID", "nope"); }).rfind("malformed property ID: ", 0), 0u);
}
