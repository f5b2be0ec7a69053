// Authority transitions against real bundles in a temporary home tree: the journal, promotion,
// conversion, removal of workspace data, forgetting, Open as Copy, the tag catalogue, and the
// recovery of transitions killed (SIGKILL) at each step, or stopped there while a second store opens.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "folder_store/helpers.hpp"
#include "folder_store/paths.hpp"
#include "folder_store/state.hpp"
#include "folder_store/structured/presentation_files.hpp"
#include "folder_store/structured/presentation_write.hpp"
#include "folder_store/structured/store.hpp"
#include "folder_store/transitions.hpp"
#include "support/test_hooks.hpp"

using namespace korvel::folder_store;
using korvel::folder_store::structured::StructuredFolderStore;
using korvel::folder_store::structured::Uuid;
using testutil::error_of;
using testutil::sqlite3;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Shared timestamp of most transitions here. It differs from the 1000 used by Home::configured and
// by hand-made bundles, so a row that still shows 1000 was kept and one that shows 5000 was
// written by the transition.
constexpr uint64_t kNow = 5000;
// Store generation given to bundles built by hand. Open as Copy tests compare against it to tell
// an adopted bundle, which keeps it, from a forked one, which gets another.
const std::string kGen = "20000000-0000-4000-8000-000000000000";

// Pads n with zeros to twelve digits: nth_id(7) ends in 000000000007. Text order therefore equals
// numeric order for non-negative n, and the last character is the last digit of n, which
// GlobalTags uses to tell tags apart.
std::string nth_id(int n) { return fmt::format("00000000-0000-4000-8000-{:012}", n); }

// Passing an id lets a test know the bundle path, workspaces/<id>, before the promotion runs.
// Without one the test has to read the id from the returned commit or from the database.
FolderAuthorityIntent promote_intent(std::optional<std::string> name = std::nullopt,
                                     std::optional<std::string> id = std::nullopt) {
    return {FolderAuthorityIntent::PromoteStructuredLocal{{}, std::move(name), std::move(id)}};
}
FolderAuthorityIntent convert_to(WorkspaceStorageMode m) { return {FolderAuthorityIntent::ConvertStorage{m}}; }

// Member order matters: state is opened from home, which comes from root and dir. Destruction runs
// backwards, so the store is released before the temporary directory object goes.
struct Home {
    testutil::TempDir dir;
    // Canonical because the tests compare paths as plain strings with those the store returns and
    // saves; a symbolic link in the temporary path could make equal folders compare unequal.
    fs::path root = fs::canonical(dir.path());
    fs::path home = root / "home";
    std::shared_ptr<FolderStoreState> state = FolderStoreState::open_or_create(home);
    fs::path db = home / "data/profile.db";

    // Reads the database file by its path and not through state, so it sees committed data, works
    // while state is reset, and does not set off the recovery that opening the store runs. Columns
    // come back joined with '|', rows with a newline.
    std::string q(const std::string& sql) { return sqlite3(db, sql); }
    // Releases the old store before opening the next, so the recovery that runs at opening is not
    // done beside a store still held here. Harmless when the test has reset state already.
    void reopen() {
        state.reset();
        state = FolderStoreState::open(home, db);
    }
    // Accepts nested names and folders that exist already, so it can be called again for the same
    // folder.
    fs::path folder(const std::string& name) {
        fs::create_directories(root / name);
        return root / name;
    }
    // An ordinary Folder whose file header is hidden (so profile.db keeps a registration and a
    // presentation for it).
    std::string configured(const fs::path& path) {
        // The 1000 is deliberately earlier than kNow: a later promotion that keeps the row's
        // creation time can be told from one that writes it anew.
        state->commit_folder(path.string(), 0, FolderHeaderMode::File, true, 1000);
        return q("SELECT folder_id FROM folder_locations WHERE normalized_path = '" + path.string() + "';");
    }
    // A NULL locator reads as "-", as in "profile-configured|-", while a missing row gives an
    // empty string. Forget relies on that difference.
    std::string binding(const std::string& id) {
        return q(
            "SELECT authority_kind || '|' || coalesce(bundle_locator, '-') FROM folder_bindings WHERE folder_id = '" +
            id + "';");
    }
    // One line per operation, for example "convert-storage:failed:failed"; an operation without a
    // terminal state ends in "-". The default condition "1" is true for every row. Most operations
    // share the time kNow, so rowid settles their order.
    std::string ops(const std::string& where = "1") {
        return q("SELECT kind || ':' || phase || ':' || coalesce(terminal_state, '-') FROM folder_operations WHERE " +
                 where + " ORDER BY created_at_unix_ms, rowid;");
    }
    std::string revision() { return q("SELECT commit_revision FROM profile_state;"); }
};

// Opens and verifies the bundle, so it also throws when the bundle is damaged. The store is a
// local and is released on return, before a test moves or deletes the directory.
uint64_t bundle_revision(const fs::path& bundle) {
    auto s = StructuredFolderStore::open(bundle);
    return s.verify().commit_revision;
}

// A write to the bundle that moves its commit revision (the header of its presentation).
void touch_bundle(const fs::path& bundle, bool hidden) {
    // The header write takes the presentation revision the document has now, so the document is
    // loaded first. Callers use the moved commit revision to tell a current bundle from an older
    // copy of it.
    auto s = StructuredFolderStore::open(bundle);
    const auto doc = s.load_presentation().document;
    s.write_folder_header(doc.presentation_revision, hidden, false, 6000);
}

// Runs f in a child process with one environment variable set; answers how the child ended
// ("killed", "stopped" when paused, "exit N").
struct Child {
    pid_t pid = -1;
    // With stopped_ok a paused child is reported as "stopped" without being reaped, so after
    // SIGCONT a second call is needed to collect its end. Without it the call blocks until the
    // child has ended.
    std::string wait(bool stopped_ok = false) {
        int status = 0;
        ::waitpid(pid, &status, stopped_ok ? WUNTRACED : 0);
        if (WIFSTOPPED(status)) return "stopped";
        // Death by another signal, such as a segmentation fault, reads "signal" and so fails a
        // test that expects "killed".
        if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL ? "killed" : "signal";
        return "exit " + std::to_string(WEXITSTATUS(status));
    }
};
// The forked child has a copy of the parent's memory, so f may capture the test's locals by
// reference; changes it makes to them do not reach the parent. Results pass through the files and
// the exit status.
template <typename F>
Child spawn(const std::string& var, const std::string& value, F&& f) {
    Child c;
    c.pid = ::fork();
    // The variable is set in the child alone. In the parent it would also act on the recovery that
    // the test runs next.
    if (c.pid == 0) {
        ::setenv(var.c_str(), value.c_str(), 1);
        // The child must end inside this block: returning would run the rest of the test a second
        // time on the same directory tree. _exit also skips destructors and exit handlers copied
        // from the parent. An exception becomes "exit 1", with its text on stderr.
        try {
            f();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
            ::_exit(1);
        }
        ::_exit(0);
    }
    return c;
}

// The variable stays set until the end of the enclosing block, not just for one hit, so tests
// close the block before they retry. It is then removed, not put back to an earlier value. The
// name is kept as a pointer and must outlive the object; the tests pass literals.
struct EnvOnce {
    EnvOnce(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
    ~EnvOnce() { ::unsetenv(name_); }
    const char* name_;
};

}  // namespace

// ---- journal ----

TEST(TransitionJournal, FunctionsAndTheirEdges) {
    Home h;
    auto& db = *h.state;
    db.with_store([&](FolderStore& s) {
        auto& c = s.profile.connection();
        // No row: advancing and marking change nothing and succeed.
        EXPECT_NO_THROW(transitions::advance_folder_operation(c, nth_id(90), "switching", 1));
        EXPECT_NO_THROW(transitions::mark_folder_operation(c, nth_id(90), "failed", "failed", 1));
        // A folder without a row: the operation is written unlinked; a later link is made once.
        transitions::begin_folder_operation(c, nth_id(91), "bind-portable", "switching", json{{"folderId", nth_id(1)}},
                                            nth_id(1), 10);
        // 1 << 63 is 9223372036854775808, one more than the largest signed 64-bit integer SQLite
        // can hold. The count of one operation below shows that this refused call left no row for
        // id 92.
        EXPECT_THROW(transitions::begin_folder_operation(c, nth_id(92), "bind-portable", "switching", json::object(),
                                                         nth_id(1), uint64_t(1) << 63),
                     ProfileStoreError);
    });
    EXPECT_EQ(h.q("SELECT count(*) FROM folder_operation_folders;"), "0");
    EXPECT_EQ(h.q("SELECT count(*) FROM folder_operations;"), "1");
    // Row 91 exists here, so this refusal is about the timestamp, unlike the call for the missing
    // row 90, which succeeds.
    EXPECT_EQ(error_of([&] {
                  db.with_store([&](FolderStore& s) {
                      transitions::advance_folder_operation(s.profile.connection(), nth_id(91), "x", uint64_t(1) << 63);
                  });
              }),
              "invalid profile store: Folder transition timestamp exceeds SQLite range");
    // The link needs the folders row.
    const fs::path f = h.folder("linked");
    // This is the generated id of a real folders row, not the nth_id(1) the operation was begun
    // with; the link goes to the id passed to link_folder_operation.
    const std::string id = h.configured(f);
    db.with_store([&](FolderStore& s) {
        transitions::link_folder_operation(s.profile.connection(), nth_id(91), id);
        transitions::link_folder_operation(s.profile.connection(), nth_id(91), id);
    });
    // Two identical link calls and one row: linking again is accepted and adds nothing, so a
    // repeated step does no harm.
    EXPECT_EQ(h.q("SELECT count(*) FROM folder_operation_folders;"), "1");
}

// ---- promotion ----

TEST(Promotion, NewFolderAndConfiguredFolder) {
    Home h;
    const fs::path fresh = h.folder("fresh");
    // Taken before the promotion, so the check below can show that the whole promotion moves the
    // profile revision by exactly one, although its journal row passes through several phases.
    const std::string before = h.revision();
    const auto made = h.state->create_structured_local_with_id(fresh.string(), std::string("  Named "),
                                                               {json{{"id", "v"}, {"name", "V"}}}, std::nullopt, kNow);
    EXPECT_EQ(made.root_path, fresh.string());
    EXPECT_EQ(made.storage_root, (h.home / "workspaces" / made.folder_id).string());
    EXPECT_TRUE(made.local);
    EXPECT_EQ(std::stoull(h.revision()), std::stoull(before) + 1);
    EXPECT_EQ(h.q("SELECT lifecycle, entity_revision, created_at_unix_ms, updated_at_unix_ms FROM folders WHERE "
                  "folder_id = '" +
                  made.folder_id + "';"),
              "active|1|5000|5000");
    // Both optionals are dereferenced below, so this test needs a file system for which the volume
    // and the file id can be read.
    const auto ident = folder_platform_identity(fresh.string());
    EXPECT_EQ(h.q("SELECT location_state, availability, volume_id, platform_file_id FROM folder_locations WHERE "
                  "folder_id = '" +
                  made.folder_id + "';"),
              "current|available|" + *ident.volume_id + "|" + *ident.platform_file_id);
    EXPECT_EQ(h.binding(made.folder_id), "structured-local|workspaces/" + made.folder_id);
    // The journal: payload in key order, linked after the switch, completed; no change set written.
    EXPECT_EQ(h.ops(), "promote-structured-local:completed:completed");
    // nlohmann::json sorts object keys, so dump() yields bundleLocator, folderId, rootPath, and
    // the stored text can be compared as a string. The locator is relative to the home directory,
    // while rootPath is absolute.
    const json payload = {
        {"bundleLocator", "workspaces/" + made.folder_id}, {"folderId", made.folder_id}, {"rootPath", fresh.string()}};
    EXPECT_EQ(h.q("SELECT payload_json FROM folder_operations;"), payload.dump());
    EXPECT_EQ(h.q("SELECT count(*) FROM folder_operation_folders;"), "1");
    EXPECT_EQ(h.q("SELECT count(*) FROM profile_change_sets;"), "0");
    const auto doc = structured::load_presentation_at(made.storage_root).document;
    // The name is stored with its spaces as given. The blank name used for the second folder below
    // ends up as no name at all.
    EXPECT_EQ(doc.folder_display.name, std::optional<std::string>("  Named "));
    EXPECT_EQ(doc.saved_views.size(), 1u);
    // The set held in memory must know the new root straight after the commit, without reopening
    // the store.
    EXPECT_EQ(h.state->structured_root_paths_snapshot().count(fresh.string()), 1u);
    // No leftovers beside the bundle.
    EXPECT_EQ(std::distance(fs::directory_iterator(h.home / "workspaces"), fs::directory_iterator()), 1);

    // A configured folder keeps its id, location and creation time and gives its header flags to the bundle.
    const fs::path conf = h.folder("conf");
    const std::string id = h.configured(conf);
    // Taken before the promotion and compared as text afterwards: the creation time must still be
    // 1000 and the location id the same.
    const std::string rows =
        h.q("SELECT created_at_unix_ms, location_id FROM folders JOIN folder_locations USING (folder_id) "
            "WHERE folder_id = '" +
            id + "';");
    // The folder already has an id from its registration, and the caller may not replace it. The
    // refusal leaves the folder usable, as the next promotion of the same path shows.
    EXPECT_EQ(
        error_of([&] { h.state->commit_authority(conf.string(), promote_intent(std::nullopt, nth_id(7)), kNow); }),
        "invalid profile store: Cannot override Folder ID of an existing Configured Folder");
    const auto c = h.state->commit_authority(conf.string(), promote_intent(std::string("   ")), kNow);
    EXPECT_EQ(c.folder_id, id);
    EXPECT_EQ(h.q("SELECT created_at_unix_ms, location_id FROM folders JOIN folder_locations USING (folder_id) "
                  "WHERE folder_id = '" +
                  id + "';"),
              rows);
    // The presentation moves and is not duplicated: once the bundle holds the header flags, the
    // profile row for this folder must be gone.
    EXPECT_EQ(h.q("SELECT count(*) FROM folder_presentations WHERE folder_id = '" + id + "';"), "0");
    const auto cdoc = structured::load_presentation_at(c.storage_root).document;
    EXPECT_TRUE(cdoc.folder_header.file_hidden);
    EXPECT_FALSE(cdoc.folder_header.page_hidden);
    EXPECT_FALSE(cdoc.folder_display.name.has_value());
    // The commit reports the revision of the document as it stands in the bundle, after the header
    // flags were carried over.
    EXPECT_EQ(c.presentation_revision, structured::load_presentation_at(c.storage_root).document.presentation_revision);
}

TEST(Promotion, Refusals) {
    Home h;
    const fs::path f = h.folder("f");
    // This promotion also serves the later checks: its bundle is one of the entries counted under
    // workspaces, and its id is the one forgotten and then reused at the end.
    const auto made = h.state->commit_authority(f.string(), promote_intent(), kNow);
    EXPECT_EQ(error_of([&] { h.state->commit_authority(f.string(), promote_intent(), kNow); }),
              "invalid profile store: Directory is already a Structured Folder");
    const fs::path trash = h.folder(".local/share/Trash/files/t");
    EXPECT_EQ(error_of([&] { h.state->commit_authority(trash.string(), promote_intent(), kNow); }),
              "invalid profile store: A folder in the system Trash cannot become a Workspace Folder");
    // The bundle directory is there already: refused before any journal row.
    const fs::path g = h.folder("g");
    // An empty directory is enough: its existence refuses the promotion, whatever it holds.
    fs::create_directories(h.home / "workspaces" / nth_id(5));
    const std::string ops = h.ops();
    const std::string exists =
        error_of([&] { h.state->commit_authority(g.string(), promote_intent(std::nullopt, nth_id(5)), kNow); });
    // rfind with position 0 finds the text only at the start, so this is a prefix check; the rest
    // of the message contains a path that differs between runs.
    EXPECT_EQ(exists.rfind("profile store already exists: ", 0), 0u) << exists;
    EXPECT_NE(exists.find(nth_id(5)), std::string::npos) << exists;
    EXPECT_EQ(h.ops(), ops);
    // No id is passed, so the directory made above is not in the way and the time limit itself is
    // what refuses. The unchanged journal shows that it is checked before the first row is
    // written.
    EXPECT_EQ(error_of([&] { h.state->commit_authority(g.string(), promote_intent(), uint64_t(1) << 63); }),
              "invalid profile store: Folder transition timestamp exceeds SQLite range");
    EXPECT_EQ(h.ops(), ops);
    // A bundle that cannot be built (a saved view the document refuses): nothing is left, the row failed.
    const fs::path v = h.folder("v");
    EXPECT_NE(
        error_of([&] {
            h.state->create_structured_local_with_id(v.string(), std::nullopt, {json{{"id", "x"}}}, std::nullopt, kNow);
        }).find("missing field `name`"),
        std::string::npos);
    // The two entries are the bundle of the first promotion and the empty directory made for
    // nth_id(5). A third would be a leftover of the failed build.
    EXPECT_EQ(std::distance(fs::directory_iterator(h.home / "workspaces"), fs::directory_iterator()), 2);
    EXPECT_EQ(h.q("SELECT count(*) FROM folder_locations WHERE normalized_path = '" + v.string() + "';"), "0");
    // The id of a forgotten Folder: its row exists but has no binding, so the switch changes nothing and
    // must not report success; the bundle it built is removed and the row failed.
    h.state->forget_workspace_by_id(made.folder_id, kNow);
    // Forgetting leaves the bundle on disk. Unless it is removed here, the promotion below would
    // stop at the existing directory and not reach the switch that this case is about.
    fs::remove_all(h.home / "workspaces" / made.folder_id);
    EXPECT_EQ(
        error_of([&] { h.state->commit_authority(g.string(), promote_intent(std::nullopt, made.folder_id), kNow); }),
        "invalid profile store: Folder " + made.folder_id +
            " has no active registration to promote (it was forgotten)");
    EXPECT_FALSE(fs::exists(h.home / "workspaces" / made.folder_id));
    // Three rows: the first promotion, the saved view without a name, and the forgotten id. The
    // promotions refused for an existing bundle, the Trash, a folder already structured or a
    // timestamp left none.
    EXPECT_EQ(h.ops("kind = 'promote-structured-local'"),
              "promote-structured-local:completed:completed\npromote-structured-local:failed:failed\n"
              "promote-structured-local:failed:failed");
}

// A promotion killed at each step: the next opening of the store finishes it (the switch committed)
// or undoes it (no bundle, no staging directory, the configured folder as it was), and the folder can
// be promoted then.
TEST(PromotionCrash, EveryStepIsSettledAtTheNextOpening) {
    KORVEL_NEEDS_TEST_HOOKS();
    // The flag says whether the profile's switch was committed before the kill. That commit is the
    // dividing line: recovery undoes the operation before it and completes the operation after it.
    const std::vector<std::pair<std::string, bool>> points = {{"promote:staged", false},
                                                              {"promote:built", false},
                                                              {"promote:published", false},
                                                              {"promote:switching", false},
                                                              {"promote:switched", true}};
    for (const auto& [point, done] : points) {
        SCOPED_TRACE(point);
        // A new home for each point, so the counts of operations and of directory entries below
        // belong to this one kill.
        Home h;
        const fs::path f = h.folder("f");
        const std::string id = h.configured(f);
        // Closes the parent's store before the fork, so the child does not inherit an open SQLite
        // connection and the parent holds none while the child is killed.
        h.state.reset();
        Child c = spawn("KORVEL_TEST_CRASH_AT", point, [&] {
            auto st = FolderStoreState::open(h.home, h.db);
            st->commit_authority(f.string(), promote_intent(), kNow);
        });
        // If the promotion did not reach the named point, the child would end with "exit 0" and
        // stop the test here, so a misspelt or removed point cannot pass unnoticed.
        ASSERT_EQ(c.wait(), "killed");
        // Read directly from the file, before any store is opened: the one unfinished row is what
        // the recovery has to work from.
        EXPECT_EQ(h.q("SELECT count(*) FROM folder_operations WHERE terminal_state IS NULL;"), "1");
        h.reopen();
        EXPECT_EQ(h.q("SELECT count(*) FROM folder_operations WHERE terminal_state IS NULL;"), "0");
        const fs::path bundle = h.home / "workspaces" / id;
        if (done) {
            EXPECT_EQ(h.ops(), "promote-structured-local:completed:completed");
            EXPECT_EQ(h.binding(id), "structured-local|workspaces/" + id);
            EXPECT_NO_THROW(StructuredFolderStore::open(bundle));
            // The link must be there after recovery whether or not the killed process got as far
            // as writing it.
            EXPECT_EQ(h.q("SELECT count(*) FROM folder_operation_folders;"), "1");
        } else {
            EXPECT_EQ(h.ops(), "promote-structured-local:failed:failed");
            EXPECT_EQ(h.binding(id), "profile-configured|-");
            EXPECT_EQ(h.state->inspect_folder(f.string()).file_header_hidden, true);
            // Zero entries rules out the bundle and any staging directory alike.
            // directory_iterator throws when workspaces itself is missing, so the directory is
            // expected to remain.
            EXPECT_EQ(std::distance(fs::directory_iterator(h.home / "workspaces"), fs::directory_iterator()), 0);
            EXPECT_NO_THROW(h.state->commit_authority(f.string(), promote_intent(), kNow));
        }
    }
}

// A second store opening while a promotion is stopped between its bundle and its switch leaves the
// operation alone; the promotion then completes.
TEST(PromotionCrash, ASecondProcessLeavesARunningTransitionAlone) {
    KORVEL_NEEDS_TEST_HOOKS();
    Home h;
    const fs::path f = h.folder("f");
    // The child is stopped, not killed: its process is still there, with the operation open in the
    // journal. That is what separates this case from the crash test above.
    Child c = spawn("KORVEL_TEST_PAUSE_AT", "promote:switching", [&] {
        auto st = FolderStoreState::open(h.home, h.db);
        st->commit_authority(f.string(), promote_intent(std::nullopt, nth_id(3)), kNow);
    });
    ASSERT_EQ(c.wait(true), "stopped");
    // Opening is where the other crash tests see an unfinished operation settled. Here the row
    // must stay in phase "switching" and the bundle must stay on disk, or the resumed child would
    // switch to a bundle that is gone.
    auto second = FolderStoreState::open(h.home, h.db);
    EXPECT_EQ(h.ops(), "promote-structured-local:switching:-");
    EXPECT_TRUE(fs::is_directory(h.home / "workspaces" / nth_id(3)));
    ::kill(c.pid, SIGCONT);
    EXPECT_EQ(c.wait(), "exit 0");
    EXPECT_EQ(h.ops(), "promote-structured-local:completed:completed");
    EXPECT_EQ(h.binding(nth_id(3)), "structured-local|workspaces/" + nth_id(3));
    // Kept open until here so that the promotion finishes while another store is open on the same
    // profile.
    second.reset();
}

// ---- conversion ----

TEST(Conversion, LocalToPortableAndBack) {
    Home h;
    const fs::path f = h.folder("f");
    const auto made = h.state->create_structured_local_with_id(f.string(), std::string("N"), {}, std::nullopt, kNow);
    const fs::path local = made.storage_root;
    // Gives the bundle a write of its own after creation, so the revision check below compares
    // against a state that a freshly built bundle would not have.
    touch_bundle(local, true);
    const uint64_t rev = bundle_revision(local);
    // Same mode: nothing journaled, nil operation.
    const std::string ops = h.ops();
    // A conversion to the mode the folder already has returns early with the nil operation id;
    // there is no journal row to point to.
    const auto same = h.state->commit_authority(f.string(), convert_to(WorkspaceStorageMode::Local), kNow);
    EXPECT_EQ(same.operation_id, std::string(kNilUuid));
    EXPECT_EQ(same.storage_root, local.string());
    EXPECT_EQ(h.ops(), ops);

    const std::string before = h.revision();
    const auto p = h.state->commit_authority(f.string(), convert_to(WorkspaceStorageMode::Portable), kNow);
    EXPECT_FALSE(p.local);
    EXPECT_EQ(p.storage_root, (f / ".korvel").string());
    // The locator of a portable bundle is relative to the folder itself, that of a local one to
    // the home directory.
    EXPECT_EQ(h.binding(made.folder_id), "structured-portable|.korvel");
    EXPECT_FALSE(fs::exists(local));
    // The bundle is moved as it is: an unchanged commit revision shows that the conversion made no
    // commit of its own inside it.
    EXPECT_EQ(bundle_revision(f / ".korvel"), rev);
    EXPECT_EQ(std::stoull(h.revision()), std::stoull(before) + 1);
    EXPECT_EQ(h.ops("kind = 'convert-storage'"), "convert-storage:completed:completed");
    // Nothing is left beside either bundle.
    for (const auto& e : fs::directory_iterator(f)) EXPECT_EQ(e.path().filename().string(), ".korvel");
    EXPECT_EQ(std::distance(fs::directory_iterator(h.home / "workspaces"), fs::directory_iterator()), 0);

    const auto l = h.state->commit_authority(f.string(), convert_to(WorkspaceStorageMode::Local), kNow);
    EXPECT_TRUE(l.local);
    EXPECT_EQ(h.binding(made.folder_id), "structured-local|workspaces/" + made.folder_id);
    EXPECT_FALSE(fs::exists(f / ".korvel"));
    // The Folder ID did not change, so the bundle returns to the same path as before, and the name
    // has survived both directions.
    EXPECT_EQ(structured::load_presentation_at(local).document.folder_display.name, "N");
    EXPECT_EQ(error_of([&] {
                  h.state->commit_authority(h.folder("plain").string(), convert_to(WorkspaceStorageMode::Local), kNow);
              }),
              "invalid profile store: Only a Structured Folder can convert storage");
}

TEST(Conversion, AnExistingDestinationIsAdoptedOnlyWhenItIsTheSameBundle) {
    Home h;
    const fs::path f = h.folder("f");
    const auto made = h.state->create_structured_local_with_id(f.string(), std::nullopt, {}, std::nullopt, kNow);
    const fs::path local = made.storage_root;
    // An identical copy at the destination is adopted without copying.
    ASSERT_EQ(std::system(("cp -a '" + local.string() + "' '" + (f / ".korvel").string() + "'").c_str()), 0);
    struct stat before {};
    ::stat((f / ".korvel").c_str(), &before);
    h.state->commit_authority(f.string(), convert_to(WorkspaceStorageMode::Portable), kNow);
    struct stat after {};
    ::stat((f / ".korvel").c_str(), &after);
    // The same inode means the directory put there by cp is still in place; a conversion that
    // copied and renamed a new one over it would show another number.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_FALSE(fs::exists(local));

    // A copy that the current bundle has moved past (same Folder ID and generation) is not adopted:
    // adopting it would delete the newer bundle.
    ASSERT_EQ(std::system(("cp -a '" + (f / ".korvel").string() + "' '" + local.string() + "'").c_str()), 0);
    // The roles are now reversed: the portable bundle is current and the local directory is the
    // copy. Writing after the copy was made leaves both with the same id and generation, so the
    // commit revision is what tells them apart.
    touch_bundle(f / ".korvel", true);
    const uint64_t newer = bundle_revision(f / ".korvel");
    EXPECT_NE(error_of([&] {
                  h.state->commit_authority(f.string(), convert_to(WorkspaceStorageMode::Local), kNow);
              }).find("it is at commit revision"),
              std::string::npos);
    EXPECT_EQ(bundle_revision(f / ".korvel"), newer);
    EXPECT_EQ(h.binding(made.folder_id), "structured-portable|.korvel");
    // This refusal comes after the operation was journaled, so it leaves a failed row, unlike a
    // conversion to the mode already in use.
    EXPECT_EQ(h.ops("kind = 'convert-storage'"), "convert-storage:completed:completed\nconvert-storage:failed:failed");

    // A bundle of another Folder is left untouched.
    fs::remove_all(local);
    fs::create_directories(local);
    StructuredFolderStore::create(local, Uuid::parse("id", nth_id(8)), Uuid::parse("gen", kGen), 1000);
    EXPECT_EQ(error_of([&] { h.state->commit_authority(f.string(), convert_to(WorkspaceStorageMode::Local), kNow); }),
              "invalid profile store: Cannot adopt an existing Structured Folder bundle with a different Folder ID");
    // The foreign bundle still opens and verifies under its own id, so the failed conversion has
    // neither replaced it nor removed it while cleaning up.
    EXPECT_EQ(StructuredFolderStore::open(local).verify().folder_id.str(), nth_id(8));
    EXPECT_TRUE(fs::exists(f / ".korvel"));
}

TEST(Conversion, AFailedBindingUpdatePutsTheSourceBack) {
    KORVEL_NEEDS_TEST_HOOKS();
    Home h;
    const fs::path f = h.folder("f");
    const auto made = h.state->create_structured_local_with_id(f.string(), std::nullopt, {}, std::nullopt, kNow);
    // The trigger is stored in the profile database, so it also acts on the store's own
    // connection. It lets the conversion copy the bundle and retire the source, then aborts the
    // update of the binding, the point where the source has to be renamed back. It must be dropped
    // before the later attempts.
    h.q("CREATE TRIGGER planted BEFORE UPDATE ON folder_bindings BEGIN SELECT RAISE(ABORT, 'planted'); END;");
    EXPECT_NE(error_of([&] {
                  h.state->commit_authority(f.string(), convert_to(WorkspaceStorageMode::Portable), kNow);
              }).find("planted"),
              std::string::npos);
    h.q("DROP TRIGGER planted;");
    EXPECT_NO_THROW(StructuredFolderStore::open(made.storage_root));
    EXPECT_FALSE(fs::exists(f / ".korvel"));
    EXPECT_EQ(h.ops("kind = 'convert-storage'"), "convert-storage:failed:failed");
    // One entry is the original bundle under its own name; a second would be a retired or staged
    // directory left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(h.home / "workspaces"), fs::directory_iterator()), 1);
    // Failures before the switch (the rename that retires the source) clean up as well.
    {
        // Here the process lives on and the conversion gets an injected failure, so the clean-up
        // is done by the failing call itself and not by the next opening.
        EnvOnce e("KORVEL_TEST_FAIL_AT", "convert:retiring");
        EXPECT_NE(error_of([&] {
                      h.state->commit_authority(f.string(), convert_to(WorkspaceStorageMode::Portable), kNow);
                  }).find("injected failure"),
                  std::string::npos);
    }
    EXPECT_FALSE(fs::exists(f / ".korvel"));
    // Succeeds only if the two failed attempts left neither a blocking destination nor a missing
    // source.
    EXPECT_NO_THROW(h.state->commit_authority(f.string(), convert_to(WorkspaceStorageMode::Portable), kNow));
}

// A conversion killed at each step: after the next opening the binding names a bundle that opens as
// this Folder with everything written before, nothing is left beside it, and a conversion goes through.
TEST(ConversionCrash, EveryStepIsSettledAtTheNextOpening) {
    KORVEL_NEEDS_TEST_HOOKS();
    // Listed in the order the conversion passes them. From "convert:retired" on the source no
    // longer has its own name, so undoing means renaming it back, not just deleting the copy; at
    // "convert:switched" the copy is the bundle in force and the source is what has to go.
    const std::vector<std::pair<std::string, bool>> points = {
        {"convert:staged", false},   {"convert:copied", false},  {"convert:published", false},
        {"convert:retiring", false}, {"convert:retired", false}, {"convert:switching", false},
        {"convert:switched", true}};
    for (const auto& [point, done] : points) {
        SCOPED_TRACE(point);
        Home h;
        const fs::path f = h.folder("f");
        const auto made = h.state->create_structured_local_with_id(f.string(), std::nullopt, {}, std::nullopt, kNow);
        // The revision and the hidden header are the marks checked after recovery: a lost write
        // would show in either.
        touch_bundle(made.storage_root, true);
        const uint64_t rev = bundle_revision(made.storage_root);
        h.state.reset();
        Child c = spawn("KORVEL_TEST_CRASH_AT", point, [&] {
            auto st = FolderStoreState::open(h.home, h.db);
            st->commit_authority(f.string(), convert_to(WorkspaceStorageMode::Portable), kNow);
        });
        ASSERT_EQ(c.wait(), "killed");
        h.reopen();
        EXPECT_EQ(h.q("SELECT count(*) FROM folder_operations WHERE terminal_state IS NULL;"), "0");
        EXPECT_EQ(h.ops("kind = 'convert-storage'"),
                  done ? "convert-storage:completed:completed" : "convert-storage:failed:failed");
        const fs::path now_at = done ? f / ".korvel" : fs::path(made.storage_root);
        EXPECT_EQ(h.binding(made.folder_id),
                  done ? "structured-portable|.korvel" : "structured-local|workspaces/" + made.folder_id);
        EXPECT_EQ(bundle_revision(now_at), rev);
        EXPECT_EQ(structured::load_presentation_at(now_at).document.folder_header.file_hidden, true);
        for (const auto& e : fs::directory_iterator(f))
            EXPECT_EQ(e.path().filename().string(), done ? ".korvel" : "<none>");
        EXPECT_EQ(std::distance(fs::directory_iterator(h.home / "workspaces"), fs::directory_iterator()), done ? 0 : 1);
        // Converts from wherever the bundle ended up, back to local when the killed conversion was
        // completed and to portable again when it was undone, so it needs a usable source and a
        // free destination in both cases.
        EXPECT_NO_THROW(h.state->commit_authority(
            f.string(), convert_to(done ? WorkspaceStorageMode::Local : WorkspaceStorageMode::Portable), kNow));
    }
}

// A copy left by an earlier conversion whose clean-up did not run (its row failed, the copy still
// there) is replaced, not adopted over the newer bundle.
TEST(ConversionCrash, AStaleCopyOfAnEarlierConversionIsReplaced) {
    KORVEL_NEEDS_TEST_HOOKS();
    Home h;
    const fs::path f = h.folder("f");
    const auto made = h.state->create_structured_local_with_id(f.string(), std::nullopt, {}, std::nullopt, kNow);
    h.state.reset();
    // At this point the copy stands under its final name while the source is still in force, so
    // the folder holds a complete bundle that is about to become out of date.
    Child c = spawn("KORVEL_TEST_CRASH_AT", "convert:published", [&] {
        FolderStoreState::open(h.home, h.db)
            ->commit_authority(f.string(), convert_to(WorkspaceStorageMode::Portable), kNow);
    });
    ASSERT_EQ(c.wait(), "killed");
    // As if the recovery had marked the row but could not remove the copy.
    h.q("UPDATE folder_operations SET phase = 'failed', terminal_state = 'failed';");
    // With no unfinished row left, the opening has nothing to recover and the copy stays. The
    // assertion below makes sure of that; otherwise the test would convert to a free destination
    // and prove nothing.
    h.reopen();
    ASSERT_TRUE(fs::exists(f / ".korvel"));
    touch_bundle(made.storage_root, true);
    const uint64_t newer = bundle_revision(made.storage_root);
    // The copy has the same id and generation but a lower revision, as in the refused case of the
    // adoption test. The difference is its origin, a failed conversion of this folder, and so it
    // is replaced.
    h.state->commit_authority(f.string(), convert_to(WorkspaceStorageMode::Portable), kNow);
    EXPECT_EQ(bundle_revision(f / ".korvel"), newer);
    EXPECT_TRUE(structured::load_presentation_at(f / ".korvel").document.folder_header.file_hidden);
}

// ---- removal of workspace data ----

TEST(RemoveWorkspaceData, DemotesAndDeletesTheBundle) {
    KORVEL_NEEDS_TEST_HOOKS();
    Home h;
    const fs::path f = h.folder("f");
    const auto made = h.state->create_structured_local_with_id(f.string(), std::nullopt, {}, std::nullopt, kNow);
    touch_bundle(made.storage_root, true);
    const FolderAuthorityIntent remove{FolderAuthorityIntent::RemoveWorkspaceData{}};
    // A failing presentation insert rolls the demotion back; the bundle stays.
    {
        // The failure is injected inside the transaction that turns the binding back into a
        // configured one, so the binding read afterwards must be the old one.
        EnvOnce e("KORVEL_TEST_FAIL_AT", "remove:demoted");
        EXPECT_NE(error_of([&] { h.state->commit_authority(f.string(), remove, kNow); }).find("injected failure"),
                  std::string::npos);
    }
    EXPECT_EQ(h.binding(made.folder_id), "structured-local|workspaces/" + made.folder_id);
    EXPECT_TRUE(fs::exists(made.storage_root));
    const std::string before = h.revision();
    const auto c = h.state->commit_authority(f.string(), remove, kNow);
    // An empty storage root means that the folder has no bundle any more; local stays true all the
    // same.
    EXPECT_EQ(c.storage_root, "");
    EXPECT_TRUE(c.local);
    EXPECT_EQ(h.binding(made.folder_id), "profile-configured|-");
    EXPECT_EQ(h.q("SELECT bundle_generation IS NULL FROM folder_bindings WHERE folder_id = '" + made.folder_id + "';"),
              "1");
    // A stored presentation revision is at least 1, hence the same lower bound in the expected
    // value.
    EXPECT_EQ(h.q("SELECT format_version, presentation_revision FROM folder_presentations WHERE folder_id = '" +
                  made.folder_id + "';"),
              "1|" + std::to_string(std::max<uint64_t>(c.presentation_revision, 1)));
    EXPECT_TRUE(h.state->inspect_folder(f.string()).file_header_hidden);
    EXPECT_FALSE(fs::exists(made.storage_root));
    EXPECT_EQ(std::stoull(h.revision()), std::stoull(before) + 1);
    // The first row is the attempt with the injected failure, which stays "staged" without a
    // terminal state. It does not block the second attempt, which gets a row of its own.
    EXPECT_EQ(h.ops("kind = 'remove-workspace-data'"),
              "remove-workspace-data:staged:-\nremove-workspace-data:completed:completed");
    EXPECT_EQ(error_of([&] { h.state->commit_authority(f.string(), remove, kNow); }),
              "invalid profile store: Remove Workspace Data requires a Structured Folder");
    // The document rules of the demoted presentation.
    for (const auto& [in, rev, file] : std::vector<std::tuple<json, uint64_t, bool>>{
             {json{{"presentationRevision", 0}}, 1, false},
             {json{{"presentationRevision", -3}}, 1, false},
             {json{{"presentationRevision", "7"}}, 1, false},
             {json{{"presentationRevision", 7}, {"folderHeader", {{"fileHidden", true}}}}, 7, true}}) {
        // A revision that is zero, negative or not a number becomes 1, while 7 is kept. Missing
        // header flags count as not hidden.
        const auto d = transitions::profile_presentation_from_structured(in);
        EXPECT_EQ(d.presentation_revision, rev) << in;
        EXPECT_EQ(d.folder_header.file_hidden, file) << in;
        EXPECT_FALSE(d.folder_header.page_hidden);
    }
    // The sibling keeps the parent directory, so a bundle can be renamed to it within one file
    // system. The name is a dot, the original name, the purpose and the token, which is why
    // ".korvel" gets two dots.
    EXPECT_EQ(transitions::sibling_name("/a/.korvel", "retired", "u").string(), "/a/..korvel.retired-u");
    // The byte 0xff is not valid UTF-8, so the name cannot be used as text and "korvel" takes its
    // place.
    EXPECT_EQ(transitions::sibling_name("/a/\xff", "stage", "u").string(), "/a/.korvel.stage-u");
}

// ---- forgetting ----

TEST(Forget, ByPathAndById) {
    Home h;
    const fs::path f = h.folder("f");
    const auto made = h.state->create_structured_local_with_id(f.string(), std::nullopt, {}, std::nullopt, kNow);
    const FolderAuthorityIntent forget{FolderAuthorityIntent::ForgetWorkspace{}};
    const fs::path conf = h.folder("conf");
    const std::string cid = h.configured(conf);
    EXPECT_EQ(error_of([&] { h.state->commit_authority(conf.string(), forget, kNow); }),
              "invalid profile store: Forget Workspace requires a Structured Folder binding");
    EXPECT_EQ(error_of([&] { h.state->forget_workspace_by_id(cid, kNow); }),
              "invalid profile store: Forget Workspace requires a Structured Folder binding");
    // The binding exists but is structured-local, while the call expects structured-portable: the
    // kind named by the caller must match, or nothing is forgotten.
    EXPECT_EQ(error_of([&] {
                  h.state->with_store([&](FolderStore& s) {
                      s.forget_workspace_by_id(made.folder_id, std::nullopt, "structured-portable", kNow);
                  });
              }),
              "invalid profile store: Forget Workspace requires a Structured Folder binding");
    fs::remove_all(f);  // the folder is gone: forgetting goes by its key
    const auto c = h.state->commit_authority(f.string(), forget, kNow + 1);
    EXPECT_EQ(c.root_path, f.string());
    EXPECT_TRUE(c.local);
    // The folders row is kept as "retired", not deleted, and its entity revision stays at 1. This
    // remaining row is what makes a later promotion under the same id fail.
    EXPECT_EQ(h.q("SELECT lifecycle, entity_revision FROM folders WHERE folder_id = '" + made.folder_id + "';"),
              "retired|1");
    // 5001 is the time passed to the forgetting, kNow + 1, so the location row records when it
    // became history.
    EXPECT_EQ(h.q("SELECT location_state, last_observed_at_unix_ms FROM folder_locations WHERE folder_id = '" +
                  made.folder_id + "';"),
              "history|5001");
    EXPECT_EQ(h.binding(made.folder_id), "");
    // Forgetting changes the registration and leaves the user's data: the local bundle is still on
    // disk although the folder is gone.
    EXPECT_TRUE(fs::exists(h.home / "workspaces" / made.folder_id));
    EXPECT_TRUE(h.state->structured_root_paths_snapshot().empty());
    // The binding row is gone after the first call, so the second reports a missing registration
    // and not a binding of the wrong kind.
    EXPECT_EQ(error_of([&] { h.state->forget_workspace_by_id(made.folder_id, kNow); }),
              "invalid profile store: Folder registration not found");
}

// ---- Open as Copy ----

namespace {

// Member 1 with a relation property whose cells point at `self` (the bundle's own Folder) and at another
// Folder.
void plant_relations(const fs::path& bundle, const std::string& self) {
    // One relation points at the bundle's own Folder and one at a foreign id, so a fork that
    // rewrites too little or too much can be seen.
    auto s = StructuredFolderStore::open(bundle);
    // The inserts name no columns, so their values go by position and must be changed together
    // with the columns of these tables.
    s.connection().exec("INSERT INTO members VALUES ('" + nth_id(101) +
                        "', 'f1', 'f1', 'file', 'active', 1, 1, NULL, NULL, NULL, NULL, NULL, 500, 500);"
                        "INSERT INTO properties VALUES ('" +
                        nth_id(102) +
                        "', 'r', 'r', 'relation', NULL, NULL, 0, 1, 500, 500);"
                        "INSERT INTO relations VALUES ('" +
                        nth_id(101) + "', '" + nth_id(102) + "', '" + self + "', '" + nth_id(103) +
                        "', '{}', NULL, NULL, 1);"
                        "INSERT INTO relations VALUES ('" +
                        nth_id(101) + "', '" + nth_id(102) + "', '" + nth_id(104) + "', '" + nth_id(103) +
                        "', '{}', NULL, NULL, 1);");
}

// The ids come sorted and each is followed by a space, so whole strings can be compared. For the
// planted bundle the result is nth_id(1), a space, nth_id(104), a space.
std::string relation_targets(const fs::path& bundle) {
    auto s = StructuredFolderStore::open(bundle);
    SQLite::Statement q(s.connection(), "SELECT target_folder_id FROM relations ORDER BY 1");
    std::string out;
    while (q.executeStep()) out += q.getColumn(0).getString() + " ";
    return out;
}

}  // namespace

TEST(OpenAsCopy, AdoptsAFreeBundleAndForksACopy) {
    KORVEL_NEEDS_TEST_HOOKS();
    Home h;
    const FolderAuthorityIntent open_copy{FolderAuthorityIntent::OpenAsCopy{}};
    EXPECT_EQ(error_of([&] { h.state->commit_authority(h.folder("none").string(), open_copy, kNow); }),
              "invalid profile store: Open as Copy requires a portable .korvel bundle");
    // A bundle registered nowhere, in a folder whose hidden header gave it a configured registration:
    // adopted under its own id, and the configured Folder gives way.
    const fs::path a = h.folder("a");
    const std::string conf = h.configured(a);
    fs::create_directories(a / ".korvel");
    StructuredFolderStore::create(a / ".korvel", Uuid::parse("id", nth_id(1)), Uuid::parse("gen", kGen), 1000);
    plant_relations(a / ".korvel", nth_id(1));
    const auto bound = h.state->commit_authority(a.string(), open_copy, kNow);
    // The bundle's id wins over the one the profile had given the folder: the bundle carries its
    // identity with it, so the earlier registration is the one to be retired.
    EXPECT_EQ(bound.folder_id, nth_id(1));
    EXPECT_FALSE(bound.local);
    EXPECT_EQ(h.binding(nth_id(1)), "structured-portable|.korvel");
    EXPECT_EQ(h.q("SELECT bundle_generation FROM folder_bindings WHERE folder_id = '" + nth_id(1) + "';"), kGen);
    EXPECT_EQ(h.q("SELECT lifecycle FROM folders WHERE folder_id = '" + conf + "';"), "retired");
    // Adoption is journaled as "bind-portable"; the kind "open-as-copy" appears further down,
    // where a bundle is forked.
    EXPECT_EQ(h.ops(), "bind-portable:completed:completed");
    // Opening it again at the same folder is no collision.
    const auto again = h.state->commit_authority(a.string(), open_copy, kNow);
    EXPECT_EQ(again.folder_id, nth_id(1));
    EXPECT_EQ(again.root_path, bound.root_path);
    EXPECT_EQ(again.storage_root, bound.storage_root);
    EXPECT_EQ(h.binding(nth_id(1)), "structured-portable|.korvel");
    EXPECT_EQ(h.ops(), "bind-portable:completed:completed");  // nothing registered or journaled again
    // A copy of the folder with its bundle: a new identity, its relations to itself follow it.
    const fs::path b = h.root / "b";
    // The copy still carries nth_id(1), which is registered at folder a. That collision is what
    // makes the next openings fork the bundle and not adopt it.
    ASSERT_EQ(std::system(("cp -a '" + a.string() + "' '" + b.string() + "'").c_str()), 0);
    // The fork under a failure after the identity was rewritten leaves the bundle as it was.
    {
        // Fails inside the rewriting of the bundle, before it is committed, so the bundle's own
        // rollback has to restore the old identity.
        EnvOnce e("KORVEL_TEST_FAIL_AT", "open-as-copy:identity-rewritten");
        EXPECT_NE(error_of([&] { h.state->commit_authority(b.string(), open_copy, kNow); }).find("injected failure"),
                  std::string::npos);
    }
    {
        auto s = StructuredFolderStore::open(b / ".korvel");
        EXPECT_EQ(s.verify().folder_id.str(), nth_id(1));
        // The fork has to change an id that an ordinary UPDATE may not touch. This shows that the
        // protection is in force again after the failed fork.
        EXPECT_NE(error_of([&] {
                      s.connection().exec("UPDATE workspace_state SET folder_id = '" + nth_id(9) + "'");
                  }).find("Folder ID is immutable"),
                  std::string::npos);
    }
    // A failed registration forks the bundle back and fails the row.
    {
        // This failure comes later than the one above: the new identity is already committed in
        // the bundle, so a rollback is not enough and the old identity has to be written back,
        // relation targets included.
        EnvOnce e("KORVEL_TEST_FAIL_AT", "open-as-copy:registering");
        EXPECT_NE(error_of([&] { h.state->commit_authority(b.string(), open_copy, kNow); }).find("injected failure"),
                  std::string::npos);
    }
    EXPECT_EQ(StructuredFolderStore::open(b / ".korvel").verify().folder_id.str(), nth_id(1));
    EXPECT_EQ(relation_targets(b / ".korvel"), nth_id(1) + " " + nth_id(104) + " ");
    const auto copy = h.state->commit_authority(b.string(), open_copy, kNow);
    EXPECT_NE(copy.folder_id, nth_id(1));
    const auto forked = StructuredFolderStore::open(b / ".korvel").verify();
    EXPECT_EQ(forked.folder_id.str(), copy.folder_id);
    // The fork gets a new generation as well as a new id, and the binding has to record that new
    // generation, as the next check shows.
    EXPECT_NE(forked.store_generation.str(), kGen);
    EXPECT_EQ(h.q("SELECT bundle_generation FROM folder_bindings WHERE folder_id = '" + copy.folder_id + "';"),
              forked.store_generation.str());
    const std::string targets = relation_targets(b / ".korvel");
    EXPECT_NE(targets.find(copy.folder_id), std::string::npos);
    EXPECT_NE(targets.find(nth_id(104)), std::string::npos);
    EXPECT_EQ(targets.find(nth_id(1) + " "), std::string::npos);
    // The original must not change: its relation to itself still names nth_id(1).
    EXPECT_EQ(relation_targets(a / ".korvel"), nth_id(1) + " " + nth_id(104) + " ");
    // One row per attempt: the failure during the rewrite stays "staged" and open, the failed
    // registration is marked failed after its undo, and the last one completed.
    EXPECT_EQ(h.ops("kind = 'open-as-copy'"),
              "open-as-copy:staged:-\nopen-as-copy:failed:failed\nopen-as-copy:completed:completed");
}

// The removal killed after its demotion committed: the next opening deletes the bundle. Open as Copy
// killed after the fork, before the registration: the next opening gives the bundle its identity back.
TEST(OtherArmsCrash, RemovalAndOpenAsCopyAreSettledAtTheNextOpening) {
    KORVEL_NEEDS_TEST_HOOKS();
    Home h;
    const fs::path f = h.folder("f");
    const auto made = h.state->create_structured_local_with_id(f.string(), std::nullopt, {}, std::nullopt, kNow);
    const fs::path a = h.folder("a");
    fs::create_directories(a / ".korvel");
    StructuredFolderStore::create(a / ".korvel", Uuid::parse("id", nth_id(1)), Uuid::parse("gen", kGen), 1000);
    plant_relations(a / ".korvel", nth_id(1));
    h.state->commit_authority(a.string(), {FolderAuthorityIntent::OpenAsCopy{}}, kNow);
    const fs::path b = h.root / "b";
    ASSERT_EQ(std::system(("cp -a '" + a.string() + "' '" + b.string() + "'").c_str()), 0);
    h.state.reset();
    Child r = spawn("KORVEL_TEST_CRASH_AT", "remove:switched", [&] {
        FolderStoreState::open(h.home, h.db)
            ->commit_authority(f.string(), {FolderAuthorityIntent::RemoveWorkspaceData{}}, kNow);
    });
    ASSERT_EQ(r.wait(), "killed");
    // The kill falls between the committed demotion and the deletion, so the profile has let go of
    // the bundle while its files are still there. Recovery completes the operation, since a
    // committed demotion is not undone.
    EXPECT_TRUE(fs::exists(made.storage_root));
    h.reopen();
    EXPECT_EQ(h.ops("kind = 'remove-workspace-data'"), "remove-workspace-data:completed:completed");
    EXPECT_FALSE(fs::exists(made.storage_root));
    EXPECT_EQ(h.binding(made.folder_id), "profile-configured|-");
    h.state.reset();
    Child o = spawn("KORVEL_TEST_CRASH_AT", "open-as-copy:forked", [&] {
        FolderStoreState::open(h.home, h.db)->commit_authority(b.string(), {FolderAuthorityIntent::OpenAsCopy{}}, kNow);
    });
    ASSERT_EQ(o.wait(), "killed");
    // Opening the bundle directly does not consult the profile, so this reads the state the kill
    // left behind: a forked bundle that no registration knows.
    EXPECT_NE(StructuredFolderStore::open(b / ".korvel").verify().folder_id.str(), nth_id(1));
    h.reopen();
    EXPECT_EQ(h.ops("kind = 'open-as-copy'"), "open-as-copy:failed:failed");
    const auto back = StructuredFolderStore::open(b / ".korvel").verify();
    EXPECT_EQ(back.folder_id.str(), nth_id(1));
    EXPECT_EQ(back.store_generation.str(), kGen);
    // The id and the generation are not enough: relations that the fork pointed at the new id must
    // also point at the old one again.
    EXPECT_EQ(relation_targets(b / ".korvel"), nth_id(1) + " " + nth_id(104) + " ");
    EXPECT_NO_THROW(h.state->commit_authority(b.string(), {FolderAuthorityIntent::OpenAsCopy{}}, kNow));
}

// ---- copy ----

TEST(BundleCopy, RefusesLinksAndSpecialFilesAndKeepsEmptyFolders) {
    testutil::TempDir t;
    const fs::path src = t / "src";
    fs::create_directories(src / "notes/empty");
    // One byte of text in place of a database: the copy works on files and does not check that the
    // source is a valid bundle.
    testutil::write_file(src / "metadata.db", "x");
    transitions::copy_dir_recursive(src, t / "out");
    EXPECT_TRUE(fs::is_directory(t / "out/notes/empty"));
    EXPECT_EQ(testutil::read_file(t / "out/metadata.db"), "x");
    // The destination from the first copy exists, and the copy refuses it instead of merging into
    // it. The later calls therefore use new names.
    EXPECT_EQ(error_of([&] {
                  transitions::copy_dir_recursive(src, t / "out");
              }).rfind("failed to create staged Structured Folder bundle", 0),
              0u);
    // The link is refused as an entry and not followed, and the message names the link's own path,
    // not its target.
    fs::create_symlink("/etc/passwd", src / "notes/link");
    EXPECT_EQ(error_of([&] { transitions::copy_dir_recursive(src, t / "out2"); }),
              "invalid profile store: Unsupported entry in Structured Folder bundle: " + (src / "notes/link").string());
    // Removed so that the pipe is the one unsupported entry left. A copy that tried to open the
    // pipe for reading could block, since nothing writes to it.
    fs::remove(src / "notes/link");
    ASSERT_EQ(::mkfifo((src / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(error_of([&] { transitions::copy_dir_recursive(src, t / "out3"); }),
              "invalid profile store: Unsupported entry in Structured Folder bundle: " + (src / "fifo").string());
}

// ---- the root set after a committed transition ----

TEST(TransitionRoots, AFailedRefreshReturnsTheCommitAndRefreshesAtTheNextUse) {
    KORVEL_NEEDS_TEST_HOOKS();
    Home h;
    const fs::path f = h.folder("f");
    {
        // The promotion is already committed when the refresh of the root set fails. An exception
        // here would report failure for a folder that has been promoted, so the call must return
        // its commit.
        EnvOnce e("KORVEL_TEST_FAIL_AT", "roots:refresh");
        const auto c = h.state->commit_authority(f.string(), promote_intent(), kNow);
        EXPECT_EQ(h.binding(c.folder_id), "structured-local|workspaces/" + c.folder_id);
    }
    // Runs after the variable is removed: the snapshot has to notice that the set is out of date
    // and read it again.
    EXPECT_EQ(h.state->structured_root_paths_snapshot().count(f.string()), 1u);
}

// ---- tag catalogue ----

TEST(GlobalTags, ListUpsertRetireAndRevive) {
    Home h;
    const std::string origin = h.state->profile_state().profile_id;
    // The same helper inserts a new tag and writes over an existing one; which of the two happens
    // depends on whether the id is already there.
    auto put = [&](int n, const std::string& label, uint64_t at) {
        return h.state->upsert_global_tag(
            {nth_id(n), label, std::nullopt, std::string(R"({"kind":"token"})"), 1, origin}, at);
    };
    put(3, "b", 10);
    put(2, "B", 10);
    put(1, "b", 10);
    put(4, "a", 10);
    std::string order;
    for (const auto& t : h.state->list_global_tags(false))
        order += t.label + t.tag_id.substr(t.tag_id.size() - 1) + " ";
    // Labels sort by byte value, so "B" (0x42) comes before "a" (0x61), and equal labels sort by
    // id, so b1 precedes b3 although it was added later.
    EXPECT_EQ(order, "B2 a4 b1 b3 ");
    h.state->retire_global_tag(nth_id(4), 20);
    EXPECT_EQ(error_of([&] { h.state->retire_global_tag(nth_id(4), 20); }),
              "invalid profile store: active global tag does not exist");
    EXPECT_EQ(h.state->list_global_tags(false).size(), 3u);
    EXPECT_EQ(h.state->list_global_tags(true).size(), 4u);
    // Writing a retired id again brings the tag back. The time given, 5, is earlier than the
    // retirement at 20, so the update time stays at 20 and does not run backwards; the creation
    // time stays at 10.
    const auto revived = put(4, "z", 5);
    EXPECT_EQ(revived.lifecycle, "active");
    EXPECT_EQ(revived.label, "z");
    EXPECT_EQ(revived.created_at_unix_ms, 10u);
    EXPECT_EQ(revived.updated_at_unix_ms, 20u);
    EXPECT_EQ(error_of([&] { put(5, "", 10); }).rfind("failed to upsert global tag", 0), 0u);
    // ordered_json keeps the order in which the conversion adds its keys, so the first key can be
    // checked; plain json would sort them and put colorJson first. The colour stays a string of
    // JSON text, not a nested object.
    nlohmann::ordered_json j = revived;
    EXPECT_TRUE(j["colorJson"].is_string());
    EXPECT_EQ(j.begin().key(), "tagId");
    h.q("PRAGMA ignore_check_constraints = 1; UPDATE global_tags SET tag_id = 'not-a-uuid' WHERE label = 'B';");
    EXPECT_NE(error_of([&] { h.state->list_global_tags(true); }).find("malformed tag ID"), std::string::npos);
}
