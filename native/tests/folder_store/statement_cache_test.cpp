// Prepared statements kept per connection: reused while a cache is current, never shared by two uses at
// once, never left holding a read transaction, and gone when the cache goes (the connection then closes
// cleanly); the domain commit writes the same rows with and without one.
#include <gtest/gtest.h>

#include "folder_store/helpers.hpp"
#include "folder_store/structured/domain.hpp"
#include "folder_store/bundle_queries.hpp"
#include "folder_store/structured/statement_cache.hpp"
#include "folder_store/structured/store.hpp"

namespace st = korvel::folder_store::structured;
using testutil::TempDir;

namespace {

constexpr const char* kGen = "22222222-2222-4222-8222-222222222222";

// Statements the connection holds, and how many of them are stepping (holding a read open).
std::pair<int, int> statements_of(SQLite::Database& db) {
    int n = 0, busy = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db.getHandle(), nullptr); s; s = sqlite3_next_stmt(db.getHandle(), s)) {
        ++n;
        busy += sqlite3_stmt_busy(s) != 0;
    }
    return {n, busy};
}

}  // namespace

TEST(StatementCache, ReusesResetsAndFinalizesItsStatements) {
    TempDir dir;
    SQLite::Database db(dir.path() / "t.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("PRAGMA journal_mode = WAL; CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2), (3);");
    const char* select = "SELECT v FROM t ORDER BY v";

    // Without a current cache every use prepares its own statement.
    {
        st::CachedStatement a(db, select);
        ASSERT_TRUE(a->executeStep());
    }
    EXPECT_EQ(sqlite3_next_stmt(db.getHandle(), nullptr), nullptr);

    using Count = std::pair<int, int>;
    {
        st::StatementCache cache(db);
        st::StatementCache::Scope scope(cache);
        {
            st::CachedStatement a(db, select);
            ASSERT_TRUE(a->executeStep());  // left on its first row
            // The same text in use further up: a statement of its own, not the busy one.
            st::CachedStatement b(db, select);
            ASSERT_TRUE(b->executeStep());
            EXPECT_EQ(b->getColumn(0).getInt(), 1);
            EXPECT_EQ(statements_of(db), (Count{2, 2}));
        }
        // Handed back reset: the cached one is kept, not stepping, so no read is left open.
        EXPECT_EQ(statements_of(db), (Count{1, 0}));
        EXPECT_EQ(cache.size(), 1u);
        {
            st::CachedStatement again(db, select);
            EXPECT_EQ(statements_of(db), (Count{1, 0}));  // the kept one, not a new one
            ASSERT_TRUE(again->executeStep());
            EXPECT_EQ(again->getColumn(0).getInt(), 1);  // from the start again
        }
        // Bindings do not carry over, and a failed step leaves the statement usable.
        {
            st::CachedStatement ins(db, "INSERT INTO t VALUES (?1)");
            ins->bind(1, 7);
            ins->exec();
        }
        {
            st::CachedStatement ins(db, "INSERT INTO t VALUES (?1)");
            ins->exec();  // ?1 unbound: NULL
        }
        EXPECT_EQ(db.execAndGet("SELECT count(*) FROM t WHERE v IS NULL").getInt(), 1);
        db.exec("CREATE TABLE u (v INTEGER NOT NULL)");
        {
            st::CachedStatement bad(db, "INSERT INTO u VALUES (?1)");
            EXPECT_THROW(bad->exec(), SQLite::Exception);
        }
        {
            st::CachedStatement good(db, "INSERT INTO u VALUES (?1)");
            good->bind(1, 5);
            EXPECT_EQ(good->exec(), 1);
        }
        // A text that does not prepare throws and caches nothing.
        EXPECT_THROW(st::CachedStatement(db, "SELECT nothing FROM nowhere"), SQLite::Exception);
        EXPECT_EQ(cache.size(), 3u);
        // A nested scope for the same connection keeps using the current cache.
        {
            st::StatementCacheScope inner(db);
            st::CachedStatement again(db, select);
            EXPECT_EQ(statements_of(db).first, 3);
        }
        // Another connection's statements never come from this cache.
        SQLite::Database other(dir.path() / "t.db", SQLite::OPEN_READWRITE);
        {
            st::CachedStatement q(other, select);
            EXPECT_EQ(statements_of(other).first, 1);
        }
        EXPECT_EQ(statements_of(other).first, 0);
        EXPECT_EQ(cache.size(), 3u);
    }
    // The cache gone, no statement of the connection is left: it can close, and nothing is current.
    EXPECT_EQ(sqlite3_next_stmt(db.getHandle(), nullptr), nullptr);
    EXPECT_EQ(st::StatementCache::current_for(db), nullptr);
}

// A batch of upserts and cell writes through a cache, then single commits that find the cache's
// statements reset: the rows and revisions are those of commits made one by one without it.
TEST(StatementCache, DomainCommitsWriteTheSameRowsWithACache) {
    auto run = [](bool cached) {
        TempDir dir;
        std::filesystem::create_directories(dir.path() / ".korvel");
        auto store = st::StructuredFolderStore::create(dir.path() / ".korvel",
                                                       st::Uuid::parse("id", "11111111-1111-4111-8111-111111111111"),
                                                       st::Uuid::parse("gen", kGen), 1000);
        SQLite::Database& db = store.connection();
        std::optional<st::StatementCache> cache;
        std::optional<st::StatementCache::Scope> scope;
        if (cached) {
            cache.emplace(db);
            scope.emplace(*cache);
        }
        std::vector<st::StructuredDomainIntent> batch;
        for (int i = 0; i < 5; ++i) {
            st::UpsertMember m;
            m.member_id = st::Uuid::parse("m", fmt::format("00000000-0000-4000-8000-{:012}", i));
            m.relative_path = fmt::format("d/f{}.txt", i);
            m.basename = fmt::format("f{}.txt", i);
            m.observed_size = static_cast<uint64_t>(i);
            batch.emplace_back(std::move(m));
        }
        korvel::folder_store::commit_structured_domain_batch_on(db, std::move(batch), 2000);
        // A refresh that moves a member records its history; a lifecycle change; a refused upsert.
        st::UpsertMember moved;
        moved.member_id = st::Uuid::parse("m", "00000000-0000-4000-8000-000000000001");
        moved.relative_path = "moved.txt";
        moved.basename = "moved.txt";
        korvel::folder_store::commit_structured_domain_on(db, dir.path() / ".korvel", moved, 3000);
        korvel::folder_store::commit_structured_domain_on(
            db, dir.path() / ".korvel",
            st::SetMemberLifecycle{st::Uuid::parse("m", "00000000-0000-4000-8000-000000000002"),
                                   st::MemberLifecycle::Missing},
            3100);
        st::UpsertMember clash;
        clash.member_id = st::Uuid::parse("m", "00000000-0000-4000-8000-000000000003");
        clash.relative_path = "d/f4.txt";
        clash.basename = "f4.txt";
        const std::string refused = testutil::error_of(
            [&] { korvel::folder_store::commit_structured_domain_on(db, dir.path() / ".korvel", clash, 3200); });
        const std::string rows = testutil::sqlite3(
            dir.path() / ".korvel" / "metadata.db",
            "SELECT member_id, relative_path, lifecycle, entity_revision, catalog_revision, observed_size, "
            "updated_at_unix_ms "
            "FROM members ORDER BY member_id; SELECT member_id, relative_path FROM member_location_history; "
            "SELECT commit_revision FROM workspace_state;");
        return refused + "\n" + rows;
    };
    const std::string plain = run(false);
    EXPECT_NE(plain.find("moved.txt"), std::string::npos);
    EXPECT_NE(plain.find("missing"), std::string::npos);
    EXPECT_EQ(run(true), plain);
}
