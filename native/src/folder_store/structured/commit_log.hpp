#pragma once
// What the domain commits of one connection named as changed, for a caller that keeps something built
// from the bundle (the workspace's open snapshot) and wants to bring it up to date instead of building
// it again. A log made current on this thread for a connection receives the affected entries of every
// commit finalized on that connection while it lives (a commit whose transaction is rolled back
// afterwards may be named too: the caller re-reads what is named, so naming too much costs only time).
#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>

namespace korvel::folder_store::structured {

struct CommitLog {
    // More commits than this are not kept one by one: `overflow` says the log is incomplete.
    static constexpr size_t kMaxEntries = 512;
    std::vector<std::string> affected;  // each commit's affected entries (a compact JSON array)
    size_t commits = 0;
    bool overflow = false;

    // Makes the log current on this thread for `db` while it lives (the previous one comes back after).
    class Scope {
    public:
        Scope(SQLite::Database& db, CommitLog& log);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        sqlite3* previous_handle_;
        CommitLog* previous_log_;
    };
};

// Called by the domain for every commit it finalizes on `db`.
void note_commit(SQLite::Database& db, std::string_view affected);

}  // namespace korvel::folder_store::structured
