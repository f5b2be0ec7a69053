// The member catalog reconciler on a folder of 10,000 files (100 directories of 100):
// - the first reconcile against `find DIR -printf` plus the sqlite3 tool inserting 10,000 member rows
//   in one transaction (target 3x);
// - a reconcile of the unchanged folder against the `find` walk alone (target 2x).
// Medians of several rounds; prints both times and ratios, and fails when a target is missed.
// Run by hand (make bench-workspace-reconcile).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "folder_store/state.hpp"
#include "support/temp_dir.hpp"
#include "services/workspace/db.hpp"
#include "services/workspace/descriptors.hpp"
#include "folder_store/member_catalog_reconciler/reconcile.hpp"

namespace fs = std::filesystem;
namespace ws = korvel::services::workspace;
using Clock = std::chrono::steady_clock;

namespace {

// Takes the vector by value, so sorting leaves the caller's rounds in order. The vector must not
// be empty. Five rounds give the third smallest; an even count would give the upper of the two
// middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Returns the wall time of a shell command in milliseconds, including the start of the shell. A
// command that fails ends the program with 2, so its time never reaches a median.
double time_shell(const std::string& cmd) {
    const auto t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        std::exit(2);
    }
    return ms_since(t0);
}

}  // namespace

int main() {
    // 10,000 files and 100 directories make 10,100 entries, the number the checks below expect.
    constexpr int kDirs = 100, kFiles = 100, kRounds = 5;
    korvel::testing::TempDir dir("korvel-bench-reconcile");
    const fs::path base = fs::canonical(dir.path());
    const fs::path folder = base / "folder";
    for (int d = 0; d < kDirs; ++d) {
        const fs::path sub = folder / fmt::format("d{:03}", d);
        fs::create_directories(sub);
        // The temporary stream closes at the end of the statement, so each small file is complete
        // before the next one is opened.
        for (int f = 0; f < kFiles; ++f) std::ofstream(sub / fmt::format("file{:03}.txt", f)) << f;
    }
    // The home directory lies beside the measured folder, not in it, so its files are not part of
    // the walk.
    auto store = korvel::folder_store::FolderStoreState::open_or_create(base / "home");

    // The baseline's rows: what a member row holds, 10,000 of them in one transaction.
    const fs::path sql_file = base / "insert.sql";
    {
        // The enclosing block closes the stream, so the whole script is on disk before sqlite3
        // reads it.
        std::ofstream sql(sql_file);
        // The index exists before the rows go in, so each insert also pays for keeping it up to
        // date.
        sql << "CREATE TABLE members (member_id TEXT PRIMARY KEY, relative_path TEXT NOT NULL, basename TEXT NOT NULL, "
               "member_kind TEXT NOT NULL, lifecycle TEXT NOT NULL, observed_size INTEGER, observed_mtime_unix_ms "
               "INTEGER, "
               "platform_identity TEXT, created_at_unix_ms INTEGER, updated_at_unix_ms INTEGER);\n"
               "CREATE INDEX members_path ON members(relative_path);\nBEGIN;\n";
        // Division gives the directory and the remainder the file: row 250 is d002/file050.txt,
        // with an id that starts with 000000fa.
        for (int i = 0; i < kDirs * kFiles; ++i)
            sql << fmt::format(
                "INSERT INTO members VALUES ('{:08x}-0000-4000-8000-{:012x}', 'd{:03}/file{:03}.txt', "
                "'file{:03}.txt', 'file', 'active', 3, 1700000000000, 'unix:2049:{}', 1, 1);\n",
                i, i, i / kFiles, i % kFiles, i % kFiles, 100000 + i);
        sql << "COMMIT;\n";
    }
    // Prints path, size, modification time and inode, so find must stat the entries and not just
    // list names. The doubled backslashes leave the escapes for find to interpret.
    const std::string find_cmd = fmt::format("find '{}' -printf '%P\\t%s\\t%T@\\t%i\\n' > /dev/null", folder.string());

    std::vector<double> first, again, find_only, find_sqlite;
    korvel::folder_store::member_catalog_reconciler::ReconcileResult first_result, again_result;
    for (int round = 0; round < kRounds; ++round) {
        // A new database for each round, because the script's CREATE TABLE would fail on one that
        // already has the table.
        const fs::path db = base / fmt::format("baseline{}.db", round);
        find_only.push_back(time_shell(find_cmd));
        // The walk runs a second time here, so this sum is measured apart from the find-only
        // figure.
        find_sqlite.push_back(time_shell(find_cmd) +
                              time_shell(fmt::format("sqlite3 '{}' < '{}'", db.string(), sql_file.string())));

        // Registered anew in each round and forgotten at its end, so that every round has a first
        // reconcile to measure.
        store->create_structured_local_with_id(folder.string(), std::nullopt, {}, std::nullopt,
                                               ws::lifecycle::now_unix_ms());
        const auto d = ws::lifecycle::resolve_workspace_descriptor_exact(*store, folder.string()).value();
        {
            // The inner block closes the connection before the workspace is forgotten.
            auto conn = ws::db::open_workspace_connection(d);
            // Migration happens before the clock starts, so the first reconcile is not charged for
            // it.
            ws::db::migrate_database(d, conn);
            auto t0 = Clock::now();
            first_result = korvel::folder_store::member_catalog_reconciler::reconcile_on_connection(conn, d);
            first.push_back(ms_since(t0));
            t0 = Clock::now();
            // Same connection and no file touched since the first pass, so this measures a
            // reconcile that finds nothing to do.
            again_result = korvel::folder_store::member_catalog_reconciler::reconcile_on_connection(conn, d);
            again.push_back(ms_since(t0));
        }
        store->forget_workspace_by_id(d.workspace_id, static_cast<std::int64_t>(ws::lifecycle::now_unix_ms()));
    }
    // Checks the results of the last round. Directories count as entries, hence kFiles + 1 for
    // each directory: 100 * 101 = 10,100. The second pass must still see them all and report no
    // change.
    if (first_result.indexed != kDirs * (kFiles + 1) || again_result.active != kDirs * (kFiles + 1) ||
        again_result.changed()) {
        std::fprintf(stderr, "unexpected counts: %s then %s\n",
                     korvel::folder_store::member_catalog_reconciler::to_json(first_result).dump().c_str(),
                     korvel::folder_store::member_catalog_reconciler::to_json(again_result).dump().c_str());
        return 2;
    }
    // Each median is taken separately, so the two sides of a ratio may come from different rounds.
    const double r1 = median(first) / median(find_sqlite);
    const double r2 = median(again) / median(find_only);
    std::printf(
        "first reconcile of %d entries: %.1f ms; find + sqlite3 (10,000 rows, one transaction): %.1f ms; ratio %.2f "
        "(target <= 3)\n",
        kDirs * (kFiles + 1), median(first), median(find_sqlite), r1);
    std::printf("reconcile of the unchanged folder: %.1f ms; find alone: %.1f ms; ratio %.2f (target <= 2)\n",
                median(again), median(find_only), r2);
    // Both targets must hold: ratios of 2.5 and 2.1 still return 1.
    return r1 <= 3.0 && r2 <= 2.0 ? 0 : 1;
}
