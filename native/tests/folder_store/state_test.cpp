// The folder store handle: opening, the slots, the structured-root set, relocation, availability,
// forgetting, the lock, network bookmarks.
#include <future>
#include <thread>

#include "folder_store/helpers.hpp"
#include "folder_store/state.hpp"
#include "folder_store/workspace_access/init.hpp"
#include "services/bulk_rename/bulk_rename.hpp"
#include "services/filesystem/registry_steps.hpp"

using namespace korvel::folder_store;
using testutil::error_of;
using testutil::sqlite3;
namespace fs = std::filesystem;

namespace {

// A folder store in a temporary home. The members depend on their order: root needs dir, and state
// needs root. Destruction runs the other way, so this handle on the store is released before the
// directory is removed.
struct Home {
    testutil::TempDir dir;
    // The temporary directory may be reached through a symbolic link. Resolving it once lets the
    // tests compare their own paths with the resolved ones that the store writes.
    fs::path root = fs::canonical(dir.path());
    std::shared_ptr<FolderStoreState> state = FolderStoreState::open_or_create(root / "home");
    fs::path db = root / "home/data/profile.db";

    // A Folder with a current location at path (created on disk), bound as kind.
    std::string add_folder(const fs::path& path, const std::string& kind, const std::string& lifecycle = "active",
                           const std::string& location_state = "current") {
        // The counter is shared by all homes of the process, so ids do not repeat between tests
        // either. With n = 7 the folder id ends in 000000000007, and its location has the same
        // ending behind a different first digit. Ordering by folder_id is therefore ordering by
        // creation.
        static int n = 0;
        const std::string id = fmt::format("00000000-0000-4000-8000-{:012}", ++n);
        const std::string loc = fmt::format("10000000-0000-4000-8000-{:012}", n);
        fs::create_directories(path);
        // Any kind other than profile-configured counts as structured and gets a bundle locator
        // and generation; a profile-configured binding has NULL for both.
        const bool structured = kind != "profile-configured";
        // The rows are written by another process, behind the back of the open handle. What the
        // handle loaded at opening, such as the set of structured roots, does not include them
        // until it is refreshed.
        sqlite3(
            db,
            fmt::format(
                "INSERT INTO folders (folder_id, lifecycle, entity_revision, created_at_unix_ms, updated_at_unix_ms) "
                "VALUES ('{0}', '{1}', 1, 1, 1);"
                "INSERT INTO folder_locations VALUES ('{2}', '{0}', '{3}', '{3}', NULL, NULL, '{4}', 'available', 1, "
                "1);"
                "INSERT INTO folder_bindings VALUES ('{0}', '{5}', {6}, {7}, NULL);",
                id, lifecycle, loc, path.string(), location_state, kind,
                structured ? "'workspaces/" + id + "'" : "NULL",
                structured ? "'20000000-0000-4000-8000-000000000000'" : "NULL"));
        return id;
    }
    // Reads or changes the database through a separate sqlite3 process, so a test sees what was
    // really committed and not what the handle has in memory.
    std::string q(const std::string& sql) { return sqlite3(db, sql); }
};

std::set<std::string> keys(std::initializer_list<fs::path> paths) {
    std::set<std::string> out;
    for (const auto& p : paths) out.insert(p.string());
    return out;
}

}  // namespace

TEST(FolderStoreState, OpenOrCreateMakesTheTreeOnceAndOpensAStoreAnotherProcessMade) {
    Home h;
    EXPECT_TRUE(fs::is_directory(h.root / "home/workspaces"));
    const std::string id = h.state->profile_state().profile_id;
    // The first handle is still open here, so this also shows that two handles can share one
    // store. An equal id proves that the store was opened and not made anew.
    EXPECT_EQ(FolderStoreState::open_or_create(h.root / "home")->profile_state().profile_id, id);
    // A store made by someone else between the test and the create is opened, not refused.
    testutil::TempDir other;
    create_profile_store_in_place(other / "data/profile.db", ProfileSeed::fresh());
    // The directory holds just the database at this point, without the rest of the home, and
    // opening has to work from there.
    EXPECT_NO_THROW(FolderStoreState::open_or_create(other.path()));
    // A half-made temporary file of a crashed creation is no obstacle.
    testutil::TempDir crashed;
    testutil::write_file(crashed / "data/.profile.db.tmp-1", "half");
    EXPECT_NO_THROW(FolderStoreState::open_or_create(crashed.path()));
}

TEST(FolderStoreState, SlotsFillOnceInOrder) {
    Home h;
    // Both slots are empty after opening, and asking for one is an error instead of a null result.
    EXPECT_EQ(error_of([&] { h.state->workspace_access(); }), "Workspace access is unavailable until Ready");
    EXPECT_EQ(error_of([&] { h.state->member_catalog_reconciler(); }),
              "Member catalog reconciler is unavailable until Ready");
    // The reconciler is built on the workspace access, so that one has to be filled first. The
    // failed attempt must leave the reconciler slot empty, which the next check confirms by
    // getting the same error as before.
    EXPECT_EQ(error_of([&] { korvel::folder_store::workspace_access::init_member_catalog_reconciler(*h.state); }),
              "Workspace access is unavailable until Ready");
    EXPECT_EQ(error_of([&] { h.state->member_catalog_reconciler(); }),
              "Member catalog reconciler is unavailable until Ready");
    korvel::folder_store::workspace_access::init_workspace_access(*h.state);
    auto access = h.state->workspace_access();
    // A second call is allowed and changes nothing. The comparisons at the end would fail if it
    // had put a new object in the slot while others still held the first.
    korvel::folder_store::workspace_access::init_workspace_access(*h.state);
    korvel::folder_store::workspace_access::init_member_catalog_reconciler(*h.state);
    auto reconciler = h.state->member_catalog_reconciler();
    korvel::folder_store::workspace_access::init_member_catalog_reconciler(*h.state);
    EXPECT_EQ(h.state->workspace_access(), access);
    EXPECT_EQ(h.state->member_catalog_reconciler(), reconciler);
}

TEST(FolderStoreState, StructuredRootsRelocationAndForgetting) {
    Home h;
    const fs::path w = h.root / "w";
    // Of these folders only this one is active, has a current location and is structured. Among
    // the others, one is retired, one has just a history location and the rest are
    // profile-configured, so each of them misses one condition for being a structured root.
    const std::string ws = h.add_folder(w / "proj", "structured-local");
    h.add_folder(w / "old", "structured-portable", "retired");
    h.add_folder(w / "moved-away", "structured-local", "active", "history");
    const std::string plain = h.add_folder(w / "plain", "profile-configured");
    const std::string inner = h.add_folder(w / "proj/x/y", "profile-configured");
    const std::string sibling = h.add_folder(w / "projects", "profile-configured");

    // Loaded at opening; the handle opened before the rows existed sees them only after a refresh.
    EXPECT_TRUE(h.state->structured_root_paths_snapshot().empty());
    auto reopened = FolderStoreState::open(h.root / "home", h.db);
    // The new handle reads the set at opening, after the rows were written, and finds the single
    // folder that meets all conditions.
    EXPECT_EQ(reopened->structured_root_paths_snapshot(), keys({w / "proj"}));
    // The older handle gives the right answer here although its set of roots is still empty,
    // because this listing reads the database.
    EXPECT_EQ(h.state->list_structured_workspaces().size(), 1u);

    // A move on component boundaries: /w/proj and /w/proj/x/y follow, /w/projects does not.
    fs::rename(w / "proj", w / "renamed");
    // The ids are compared after the move to show that the location rows were changed in place and
    // not replaced by new ones.
    const std::string ids_before = h.q("SELECT group_concat(location_id) FROM folder_locations ORDER BY location_id;");
    h.state->relocate_folder_path((w / "proj").string(), (w / "renamed").string(), 50);
    // The rows come back in order of creation: the moved root, the folder inside it, and the
    // sibling whose name merely starts with the same letters. The sibling must keep its path,
    // which a plain string prefix test would have rewritten.
    EXPECT_EQ(h.q("SELECT l.normalized_path || '|' || l.display_path FROM folder_locations l WHERE folder_id IN ('" +
                  ws + "', '" + inner + "', '" + sibling + "') ORDER BY folder_id;"),
              (w / "renamed").string() + "|" + (w / "renamed").string() + "\n" + (w / "renamed/x/y").string() + "|" +
                  (w / "renamed/x/y").string() + "\n" + (w / "projects").string() + "|" + (w / "projects").string());
    EXPECT_EQ(h.q("SELECT group_concat(location_id) FROM folder_locations ORDER BY location_id;"), ids_before);
    // The rows were inserted without a volume id, so the two that have one now are the two that
    // the relocation rewrote.
    EXPECT_EQ(h.q("SELECT count(*) FROM folder_locations WHERE location_state = 'current' AND volume_id IS NOT NULL;"),
              "2");
    // The set of this handle was empty until now, so the relocation must have reloaded it from the
    // database; replacing the old path in memory would have found nothing to replace.
    EXPECT_EQ(h.state->structured_root_paths_snapshot(), keys({w / "renamed"}));

    // Onto a path another Folder holds: refused, nothing moves.
    fs::remove_all(w / "plain");
    // On disk the moved folder now stands where the profile-configured folder was, but the
    // registry still has that folder at the path. The new path therefore resolves, and the failure
    // comes from the rewrite.
    fs::rename(w / "renamed", w / "plain");
    EXPECT_EQ(error_of([&] {
                  h.state->relocate_folder_path((w / "renamed").string(), (w / "plain").string(), 60);
              }).rfind("failed to rewrite Folder location path: ", 0),
              0u);
    // The root's path is as before, so the failed rewrite left nothing behind, neither for the
    // root nor as a half-finished step.
    EXPECT_EQ(h.q("SELECT normalized_path FROM folder_locations WHERE folder_id = '" + ws + "';"),
              (w / "renamed").string());
    // The target is resolved before anything is written, and a missing one ends the call.
    EXPECT_EQ(error_of([&] { h.state->relocate_folder_path((w / "renamed").string(), (w / "nowhere").string(), 60); }),
              "failed to resolve Folder path: No such file or directory");
    // Puts the disk back in line with the registry, which still says renamed; the availability
    // steps below use that path.
    fs::rename(w / "plain", w / "renamed");
    // A moved plain file offers its paths too: nothing is registered there, so nothing fails or moves.
    testutil::write_file(w / "note.txt", "x");
    EXPECT_NO_THROW(h.state->relocate_folder_path((w / "old-note.txt").string(), (w / "note.txt").string(), 65));
    EXPECT_EQ(h.q("SELECT normalized_path FROM folder_locations WHERE folder_id = '" + ws + "';"),
              (w / "renamed").string());

    // Availability: twice unavailable advances the revision once, available again once more.
    const auto rev = [&] { return h.state->profile_state().commit_revision; };
    const uint64_t r0 = rev();
    h.state->set_root_availability((w / "renamed").string(), false, 70);
    h.state->set_root_availability((w / "renamed").string(), false, 71);
    // The second call finds the folder already unavailable and commits nothing, so two calls add
    // 1.
    EXPECT_EQ(rev(), r0 + 1);
    h.state->set_root_availability((w / "renamed").string(), true, 72);
    h.state->set_root_availability((w / "nothing-here/gone").string(), true, 72);
    // Becoming available again adds the second step. The call for a path that is not registered
    // neither fails nor counts, hence r0 + 2 after four calls.
    EXPECT_EQ(rev(), r0 + 2);

    // Forgetting drops the registration, keeps history, journals the operation and refreshes the set.
    EXPECT_EQ(error_of([&] { h.state->forget_workspace_by_id(plain, 80); }),
              "invalid profile store: Forget Workspace requires a Structured Folder binding");
    h.state->forget_workspace_by_id(ws, 80);
    EXPECT_TRUE(h.state->structured_root_paths_snapshot().empty());
    // The journal query returns one line, so neither the relocations and availability changes nor
    // the refused attempt left an operation there. The folder row stays as retired and its
    // location as history, while the binding is gone.
    EXPECT_EQ(
        h.q("SELECT lifecycle FROM folders WHERE folder_id = '" + ws +
            "'; "
            "SELECT count(*) FROM folder_bindings WHERE folder_id = '" +
            ws +
            "'; "
            "SELECT location_state FROM folder_locations WHERE folder_id = '" +
            ws +
            "'; "
            "SELECT kind || '|' || phase || '|' || terminal_state || '|' || payload_json FROM folder_operations;"),
        "retired\n0\nhistory\nforget-workspace|completed|completed|{\"folderId\":\"" + ws + "\"}");
    // The folder's row is still in the table, but without an active registration it is reported as
    // not found.
    EXPECT_EQ(error_of([&] { h.state->forget_workspace_by_id(ws, 81); }),
              "invalid profile store: Folder registration not found");
    // One successful forget adds 1 to the r0 + 2 from above; the two refused ones add nothing.
    EXPECT_EQ(rev(), r0 + 3);
}

TEST(FolderStoreState, AnAbnormalFailureUnderTheLockPoisonsIt) {
    Home h;
    // The exception reaches the caller unchanged, and the lock is marked on the way out. The
    // explicit int gives with_store a result type, as a body that just throws would be deduced as
    // void.
    EXPECT_EQ(error_of([&] { h.state->with_store([](FolderStore&) -> int { throw std::logic_error("boom"); }); }),
              "boom");
    // Reads are refused as well, since nobody can tell in what state the interrupted work left the
    // store. The handle does not recover by itself, which is why the next part needs a new home.
    EXPECT_EQ(error_of([&] { h.state->profile_state(); }), "invalid profile store: Folder Store lock is poisoned");
    EXPECT_EQ(error_of([&] { h.state->ordinary_saved_views_json(h.root.string()); }),
              "invalid profile store: Folder Store lock is poisoned");
    // An ordinary store error does not.
    Home g;
    EXPECT_NE(error_of([&] { g.state->inspect_folder((g.root / "missing").string()); }), "<no error>");
    EXPECT_NO_THROW(g.state->profile_state());
}

TEST(FolderStoreState, TheRegistryRevisionIsReadWithoutTheStoreLock) {
    Home h;
    const fs::path w = h.root / "w";
    h.add_folder(w / "proj", "structured-local");
    // Opened after the folder was added, so this handle knows the root whose availability is
    // changed below.
    auto state = FolderStoreState::open(h.root / "home", h.db);
    const uint64_t r0 = state->registry_revision();
    EXPECT_EQ(r0, state->profile_state().commit_revision);

    // While other folder store work holds the lock (a long presentation read, a registry write),
    // the revision is answered at once.
    std::promise<void> holding, release;
    std::thread holder([&] {
        // The callback stays inside with_store until it is released, which keeps the lock taken
        // for as long as the test needs.
        state->with_store([&](FolderStore&) {
            holding.set_value();
            release.get_future().wait();
            return 0;
        });
    });
    // Without this wait the read could start before the lock is taken and would prove nothing.
    holding.get_future().wait();
    auto read = std::async(std::launch::async, [&] { return state->registry_revision(); });
    // The limit turns a blocked read into a failed check instead of a hang. It has to be an
    // EXPECT: an ASSERT would leave the test with the holder thread still joinable, and destroying
    // such a thread ends the process.
    EXPECT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "waited for the store's lock";
    // The release comes before the join and before the result is fetched, so that both threads can
    // finish even if the read did wait for the lock.
    release.set_value();
    holder.join();
    EXPECT_EQ(read.get(), r0);

    // It follows this process's commits and another process's.
    state->set_root_availability((w / "proj").string(), false, 70);
    EXPECT_EQ(state->registry_revision(), r0 + 1);
    sqlite3(h.db, "UPDATE profile_state SET commit_revision = commit_revision + 5;");
    // One commit of this process and the 5 added by the other give r0 + 6, so the value is not a
    // copy that this handle counts up for itself.
    EXPECT_EQ(state->registry_revision(), r0 + 6);
    EXPECT_EQ(state->registry_revision(), state->profile_state().commit_revision);

    // Another process in the middle of a registry write: the committed revision, at once, then the
    // new one once that write commits.
    const fs::path ready = h.root / "writer-ready";
    const std::string cmd = "sqlite3 -batch '" + h.db.string() + "' > /dev/null 2>&1";
    FILE* writer = ::popen(cmd.c_str(), "w");
    ASSERT_NE(writer, nullptr);
    // The .once command sends the output of the next query to a file. The SELECT runs after the
    // UPDATE, so text in that file means that the write is in progress and its lock is held.
    const std::string begin =
        "BEGIN IMMEDIATE;\nUPDATE profile_state SET commit_revision = commit_revision + 1;\n.once '" + ready.string() +
        "'\nSELECT 'held';\n";
    std::fwrite(begin.data(), 1, begin.size(), writer);
    // The pipe is buffered on this side, and without the flush sqlite3 might not see the commands
    // while the test waits for the file.
    std::fflush(writer);
    // Waits up to 1000 times 10 ms, about 10 s. The size is tested too because the file may be
    // created before the query's output is written to it.
    for (int i = 0; i < 1000 && !(fs::exists(ready) && fs::file_size(ready) > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(ready)) << "the other process never held its write";
    const auto t0 = std::chrono::steady_clock::now();
    // In WAL mode a reader is not held up by a writer and sees the last committed state, so the
    // pending increment does not show yet.
    EXPECT_EQ(state->registry_revision(), r0 + 6);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << "waited for the other process's write";
    std::fputs("COMMIT;\n", writer);
    // Closing the pipe flushes the COMMIT, ends sqlite3's input and waits for it to exit. When
    // this returns, the write is committed and the next read must give r0 + 7.
    EXPECT_EQ(::pclose(writer), 0);
    EXPECT_EQ(state->registry_revision(), r0 + 7);
}

TEST(FolderStoreState, TheGlobalTagListingSeesEveryCommitAndLeavesNoReadOpen) {
    Home h;
    // Puts a space after each label, so the result shows both which tags are listed and in what
    // order.
    const auto labels = [&](bool retired) {
        std::string out;
        for (const auto& t : h.state->list_global_tags(retired)) out += t.label + " ";
        return out;
    };
    EXPECT_EQ(labels(false), "");
    const std::string origin = h.state->profile_state().profile_id;
    h.state->upsert_global_tag({"00000000-0000-4000-8000-000000000001", "work", {}, {}, 1, origin}, 10);
    h.state->upsert_global_tag({"00000000-0000-4000-8000-000000000002", "home", {}, {}, 1, origin}, 10);
    // The tags were added as work, then home; the listing sorts them by label.
    EXPECT_EQ(labels(false), "home work ");
    // Another process's commits show at the next listing, in both of its forms.
    h.q("UPDATE global_tags SET label = 'play' WHERE tag_id = '00000000-0000-4000-8000-000000000001';");
    EXPECT_EQ(labels(false), "home play ");
    h.state->retire_global_tag("00000000-0000-4000-8000-000000000002", 20);
    // A retired tag leaves the plain listing but stays in the one that asks for retired tags as
    // well.
    EXPECT_EQ(labels(false), "play ");
    EXPECT_EQ(labels(true), "home play ");
    h.q("UPDATE global_tags SET label = 'away' WHERE tag_id = '00000000-0000-4000-8000-000000000002';");
    // The change was made to the retired tag, so it can be seen in this form alone, and the new
    // label also moves it in the order.
    EXPECT_EQ(labels(true), "away play ");
    // No listing keeps a read open: another process checkpoints the whole log and truncates it.
    EXPECT_EQ(h.q("PRAGMA wal_checkpoint(TRUNCATE);"), "0|0|0");
}

TEST(FolderStoreState, NetworkBookmarks) {
    Home h;
    // Host and share are the same in all records, so whatever tells two bookmarks apart in this
    // test comes from the URL.
    auto mk = [](std::string id, std::string label, std::string url, std::optional<uint16_t> port = std::nullopt) {
        return NetworkBookmarkRecord{std::move(id), "nas", "media", port, std::move(label), std::move(url)};
    };
    EXPECT_EQ(h.state->upsert_network_bookmark(mk("id-1", "beta", "smb://nas/media", 445), 10).id, "id-1");
    // The URL is that of id-1, so the existing row is updated: it takes the new label and loses
    // its port, and the id passed here is dropped.
    auto again = h.state->upsert_network_bookmark(mk("id-2", "Beta!", "smb://nas/media", std::nullopt), 20);
    EXPECT_EQ(again.id, "id-1");  // same share: the first id stays
    // The URL differs from the first one in letter case alone and still makes a bookmark of its
    // own, so URLs are compared exactly.
    h.state->upsert_network_bookmark(mk("id-3", "Alpha", "smb://NAS/media"), 30);
    h.state->upsert_network_bookmark(mk("id-4", "alpha2", "smb://nas/other"), 30);
    std::vector<std::string> order;
    for (const auto& b : h.state->list_network_bookmarks()) order.push_back(b.label);
    // The order ignores case. Sorted by bytes, "Beta!" would come before "alpha2", since capitals
    // precede small letters.
    EXPECT_EQ(order, (std::vector<std::string>{"Alpha", "alpha2", "Beta!"}));
    // The creation time is still 10 from the first call, while the update time is 20 and the port
    // 445 has been cleared by the second.
    EXPECT_EQ(h.q("SELECT coalesce(port, 'none') || '|' || created_at_unix_ms || '|' || updated_at_unix_ms FROM "
                  "network_bookmarks WHERE id = 'id-1';"),
              "none|10|20");
    EXPECT_EQ(error_of([&] { h.state->rename_network_bookmark("nope", "x", 40); }),
              "invalid profile store: Network bookmark not found");
    // An empty label gets past the lookup and is refused when the row is written, hence the other
    // prefix.
    EXPECT_EQ(error_of([&] {
                  h.state->rename_network_bookmark("id-1", "", 40);
              }).rfind("failed to rename network bookmark: ", 0),
              0u);
    EXPECT_EQ(error_of([&] {
                  h.state->upsert_network_bookmark(mk("id-5", "x", "smb://x", 0), 40);
              }).rfind("failed to insert network bookmark: ", 0),
              0u);
    // SQLite integers are signed and end at 2^63 - 1, so this value is one too large. It is
    // refused before the insert; stored as it is, it would turn negative.
    EXPECT_EQ(error_of([&] { h.state->upsert_network_bookmark(mk("id-5", "x", "smb://x"), uint64_t(1) << 63); }),
              "invalid profile store: bookmark timestamp exceeds SQLite range");
    h.state->rename_network_bookmark("id-1", "gamma", 50);
    h.state->delete_network_bookmark("id-3");
    EXPECT_EQ(error_of([&] { h.state->delete_network_bookmark("id-3"); }),
              "invalid profile store: Network bookmark not found");
    // Three rows existed: id-1, id-3 and id-4. One was deleted, and the refused inserts of id-5
    // added none.
    EXPECT_EQ(h.state->list_network_bookmarks().size(), 2u);
}

#include "startup_updates/ensure.hpp"

TEST(HomeTree, ProfileDbIsCreatedWhole) {
    testutil::TempDir d;
    const fs::path home = d / "home";
    // What a creation that crashed half-way leaves behind is a temporary file, never profile.db.
    testutil::write_file(home / "data/.profile.db.tmp-0a", "half a store");
    korvel::startup_updates::ensure_current_profile(home, d / "cache");
    EXPECT_NO_THROW(ProfileStore::open(home / "data/profile.db"));
    // The leftover is neither used nor cleaned up: creation works with a temporary file of its
    // own.
    EXPECT_EQ(testutil::read_file(home / "data/.profile.db.tmp-0a"), "half a store");
    // Something that is not a file in its place stops the step, before app.db.
    testutil::TempDir e;
    // A directory in the place of profile.db cannot be opened as a store, and it must not be
    // replaced either.
    fs::create_directories(e / "home/data/profile.db");
    EXPECT_EQ(error_of([&] { korvel::startup_updates::ensure_current_profile(e / "home", e / "cache"); }),
              "profile store already exists: " + (e / "home/data/profile.db").string());
    // The missing app.db shows the order of the steps: the profile store comes first, and its
    // failure ends the run.
    EXPECT_FALSE(fs::exists(e / "home/data/app.db"));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(e / "home/data")) left.push_back(entry.path().filename().string());
    // Just the directory made above is left, so the temporary store was removed when it could not
    // be moved into place.
    EXPECT_EQ(left, std::vector<std::string>{"profile.db"});
}

// A bulk rename that swaps two registered folders takes their registrations through the temporary
// names it used, which are gone by the time the registry follows: each Folder ends at the other's
// old path, and none is lost or doubled.
TEST(FolderStoreState, ABulkRenameSwapOfTwoRegisteredFoldersFollowsBoth) {
    Home h;
    const fs::path w = h.root / "w";
    const std::string a = h.add_folder(w / "a", "structured-local");
    const std::string b = h.add_folder(w / "b", "profile-configured");
    // The file marks the content of the first folder, so the test can tell a real swap on disk
    // from an unchanged tree.
    testutil::write_file(w / "a/mark", "a");
    // The workspace access slot is empty after opening, so it is filled before the registry steps
    // are made from this state.
    korvel::folder_store::workspace_access::init_workspace_access(*h.state);
    const auto journal = h.root / "journal";
    // Neither folder can go straight to its target, because the other still holds that path, on
    // disk and in the registry alike. That is why the rename has to pass through temporary names.
    auto out = korvel::services::bulk_rename::bulk_rename(
        korvel::services::filesystem::RegistrySteps::of(*h.state), journal,
        {{(w / "a").string(), (w / "b").string()}, {(w / "b").string(), (w / "a").string()}});
    // Stops here with the rename's own message, as the checks below mean nothing if the swap was
    // not committed.
    ASSERT_TRUE(out.committed) << out.message;
    EXPECT_TRUE(fs::exists(w / "b/mark"));
    EXPECT_EQ(h.q("SELECT normalized_path FROM folder_locations WHERE folder_id = '" + a + "';"), (w / "b").string());
    EXPECT_EQ(h.q("SELECT normalized_path FROM folder_locations WHERE folder_id = '" + b + "';"), (w / "a").string());
    // The structured folder is the one that went from a to b, so the set of roots in memory must
    // have followed the database.
    EXPECT_EQ(h.state->structured_root_paths_snapshot().count((w / "b").string()), 1u);
    // The store's own rule still holds for everyone else: a target that does not exist is refused.
    EXPECT_EQ(error_of([&] { h.state->relocate_folder_path((w / "a").string(), (w / "nowhere").string(), 90); }),
              "failed to resolve Folder path: No such file or directory");
}
