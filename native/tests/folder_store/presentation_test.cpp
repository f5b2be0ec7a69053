// The presentation document, the ordinary-folder saved views and column layouts (through the six
// commands), and two windows changing the same folder at once.
#include <thread>

#include "commands/database.hpp"
#include "folder_store/helpers.hpp"
#include "folder_store/presentation.hpp"
#include "folder_store/state.hpp"

using namespace korvel::folder_store;
using namespace korvel::commands::database;
using testutil::error_of;
using testutil::sqlite3;
using json = nlohmann::json;
namespace fs = std::filesystem;

// Each stored text is parsed and written back, which pins both the accepted input and the exact
// output. After that come the checks made when a stored row and its document are read together.
TEST(FolderPresentationDocument, ReadingAndWriting) {
    struct Case {
        std::string stored;
        std::string written;  // or the error
    };
    // Known fields are written first in a fixed order and unknown keys follow, sorted, also inside
    // folderHeader, whose missing flags become false. A repeated savedViews keeps the last value,
    // but a repeated documentVersion or fileHidden is an error. Columns count from 1 and point at
    // the colon after the repeated key: 21 characters up to the comma, 17 for the key, so 39. In
    // the last row the 129th bracket fails before the outer type is looked at.
    const std::vector<Case> cases = {
        {R"({"documentVersion":1,"presentationRevision":3})",
         R"({"documentVersion":1,"presentationRevision":3,"folderHeader":{"fileHidden":false,"pageHidden":false}})"},
        {R"({"savedViews":[{"id":"v"}],"zeta":{"b":1,"a":2},"folderDefaults":{"columnConfig":[1]},"presentationRevision":3,)"
         R"("folderHeader":{"zz":1,"pageHidden":true,"aa":null},"documentVersion":1})",
         R"({"documentVersion":1,"presentationRevision":3,"folderHeader":{"fileHidden":false,"pageHidden":true,"aa":null,"zz":1},)"
         R"("folderDefaults":{"columnConfig":[1]},"savedViews":[{"id":"v"}],"zeta":{"a":2,"b":1}})"},
        {R"({"documentVersion":1,"presentationRevision":3,"savedViews":[1],"savedViews":[2]})",
         R"({"documentVersion":1,"presentationRevision":3,"folderHeader":{"fileHidden":false,"pageHidden":false},"savedViews":[2]})"},
        {R"({"documentVersion":1,"documentVersion":1,"presentationRevision":3})",
         "error: duplicate field `documentVersion` at line 1 column 39"},
        {R"({"documentVersion":1,"presentationRevision":3,"folderHeader":{"fileHidden":true,"fileHidden":false}})",
         "error: duplicate field `fileHidden` at line 1 column 93"},
        {R"({"documentVersion":1})", "error: missing field `presentationRevision`"},
        {R"({"presentationRevision":1})", "error: missing field `documentVersion`"},
        {R"({"documentVersion":1,"presentationRevision":-1})", "error: invalid value: integer `-1`, expected u64"},
        {R"({"documentVersion":1,"presentationRevision":1.5})",
         "error: invalid type: floating point `1.5`, expected u64"},
        {R"({"documentVersion":1,"presentationRevision":1,"folderHeader":{"fileHidden":"yes"}})",
         "error: invalid type: string \"yes\", expected a boolean"},
        {"[]", "error: invalid type: sequence, expected struct FolderPresentationDocument"},
        {std::string(100000, '[') + std::string(100000, ']'), "error: recursion limit exceeded at line 1 column 129"},
    };
    for (const auto& c : cases) {
        std::string got;
        // Errors become text with a prefix, so good and bad rows share one expected column and one
        // comparison.
        try {
            got = FolderPresentationDocument::parse(c.stored).to_text();
        } catch (const std::exception& e) {
            got = std::string("error: ") + e.what();
        }
        // The nesting case is 200000 bytes long; the cut keeps a failure message readable.
        EXPECT_EQ(got, c.written) << c.stored.substr(0, 200);
    }
    // The reading rules of a stored row.
    const std::string v2 = R"({"documentVersion":2,"presentationRevision":3})";
    // With neither a revision nor a text stored, the reader gives the default document at revision
    // 0.
    EXPECT_EQ(
        read_presentation_row(std::nullopt, std::nullopt).to_text(),
        R"({"documentVersion":1,"presentationRevision":0,"folderHeader":{"fileHidden":false,"pageHidden":false}})");
    // Revision and text must be present together; one without the other is refused and not filled
    // in.
    EXPECT_EQ(error_of([] { read_presentation_row(3, std::nullopt); }),
              "invalid profile store: Folder presentation row is incomplete");
    // The row says revision 2 and the document 3, yet the version is what gets reported, so it is
    // checked before the revisions are compared.
    EXPECT_EQ(error_of([&] { read_presentation_row(2, v2); }),
              "invalid profile store: Folder presentation document version 2 is not supported");
    // The revision is kept twice, in the row and inside the document. Code that writes one must
    // write the other, or the row can no longer be read.
    EXPECT_EQ(error_of([] { read_presentation_row(3, R"({"documentVersion":1,"presentationRevision":2})"); }),
              "invalid profile store: Folder presentation revision evidence disagrees");
    EXPECT_EQ(error_of([] {
                  read_presentation_row(3, "{");
              }).rfind("invalid profile store: Folder presentation document is invalid: ", 0),
              0u);

    // ordered_json keeps the order in which the fields are added, so this pins the key order as
    // well. The absent folder id is written as null, not left out.
    nlohmann::ordered_json snap = FolderSnapshot{std::nullopt, "/a", "/a", 0, true, false};
    EXPECT_EQ(
        snap.dump(),
        R"({"folderId":null,"normalizedPath":"/a","displayPath":"/a","presentationRevision":0,"fileHeaderHidden":true,"pageHeaderHidden":false})");
}

namespace {

// A fresh home with a profile store and a directory that has no Folder record yet. The members
// depend on their order: root needs dir, and state, s and path need what stands before them.
// Destruction runs backwards, so state lets go of the store before dir goes.
struct Folder {
    testutil::TempDir dir;
    fs::path root = fs::canonical(dir.path());
    std::shared_ptr<FolderStoreState> state = FolderStoreState::open_or_create(root / "home");
    FolderStoreState& s = *state;
    std::string path = (root / "photos").string();
    Folder() { fs::create_directories(path); }
    // Reads the stored text with the sqlite3 tool, past the state object, so the tests see what is
    // really in the file. There is no WHERE clause: each test works with one folder.
    std::string doc() {
        return sqlite3(root / "home/data/profile.db", "SELECT presentation_json FROM folder_presentations;");
    }
    // Two queries give two lines, the number of Folders and the profile's commit revision: "1\n3"
    // is one Folder after three commits.
    std::string rows() {
        return sqlite3(root / "home/data/profile.db",
                       "SELECT count(*) FROM folders; SELECT commit_revision FROM profile_state;");
    }
};

}  // namespace

// Follows the list through replacing, failing and emptying. Each successful change raises the
// revision by one and failures leave it alone, so the numbers checked along the way prove which
// calls wrote.
TEST(OrdinarySavedViews, UpsertDeleteAndTheWholeList) {
    Folder f;
    // No stored list reads as JSON null, not as an empty array.
    EXPECT_EQ(get_scope_saved_views_cmd(f.s, f.path), json(nullptr));
    EXPECT_EQ(error_of([&] { delete_scope_saved_view_cmd(f.s, f.path, "v1"); }), "View with ID 'v1' not found");
    set_scope_saved_views_cmd(f.s, f.path, "   ");  // an empty list on a folder without a Folder creates nothing
    EXPECT_EQ(f.rows(), "0\n0");

    upsert_scope_saved_view_cmd(f.s, f.path, R"({"id":"v1","name":"First","z":1,"a":2})");
    upsert_scope_saved_view_cmd(f.s, f.path, R"({"id":"v2","name":"Second"})");
    upsert_scope_saved_view_cmd(f.s, f.path, R"({"id":"v1","name":"First again"})");  // in place
    // json(...) around a raw string makes a JSON string and does not parse it: the command returns
    // the list as text. The new v1 replaces the old one whole, so z and a are gone, but it keeps
    // the first place.
    EXPECT_EQ(get_scope_saved_views_cmd(f.s, f.path),
              json(R"([{"id":"v1","name":"First again"},{"id":"v2","name":"Second"}])"));
    EXPECT_EQ(f.rows(), "1\n3");
    EXPECT_EQ(f.s.inspect_folder(f.path).presentation_revision, 3u);

    // The id must be a string; a number counts as missing, and so does a view that is no object.
    EXPECT_EQ(error_of([&] { upsert_scope_saved_view_cmd(f.s, f.path, R"({"id":5})"); }), "View JSON must include id");
    EXPECT_EQ(error_of([&] { upsert_scope_saved_view_cmd(f.s, f.path, "[1]"); }), "View JSON must include id");
    EXPECT_EQ(error_of([&] { upsert_scope_saved_view_cmd(f.s, f.path, "{nope"); }).rfind("Invalid view JSON: ", 0), 0u);
    EXPECT_EQ(error_of([&] { set_scope_saved_views_cmd(f.s, f.path, "{}"); }),
              "invalid profile store: invalid saved views JSON: invalid type: map, expected a sequence");
    // Text after a complete array makes the whole input invalid; the part before it is not used.
    EXPECT_EQ(error_of([&] {
                  set_scope_saved_views_cmd(f.s, f.path, "[1] x");
              }).rfind("invalid profile store: invalid saved views JSON: ", 0),
              0u);
    EXPECT_EQ(f.s.inspect_folder(f.path).presentation_revision, 3u) << "failures write nothing";

    // Two stored views with one id are both removed; the last one leaves an empty list.
    set_scope_saved_views_cmd(f.s, f.path, R"([{"id":"a"},{"id":"b"},{"id":"a"},{"noid":1}])");
    delete_scope_saved_view_cmd(f.s, f.path, "a");
    // The entry without an id matches no deletion and must survive it.
    EXPECT_EQ(get_scope_saved_views_cmd(f.s, f.path), json(R"([{"id":"b"},{"noid":1}])"));
    EXPECT_EQ(error_of([&] { delete_scope_saved_view_cmd(f.s, f.path, "a"); }), "View with ID 'a' not found");
    set_scope_saved_views_cmd(f.s, f.path, R"([{"id":"b"}])");
    delete_scope_saved_view_cmd(f.s, f.path, "b");
    // Removing the last view brings back null, and the stored document drops the savedViews key.
    // The revision of 7 adds up as 3, then set 4, delete 5, set 6, delete 7; the failed delete in
    // between took no number.
    EXPECT_EQ(get_scope_saved_views_cmd(f.s, f.path), json(nullptr));
    EXPECT_EQ(
        f.doc(),
        R"({"documentVersion":1,"presentationRevision":7,"folderHeader":{"fileHidden":false,"pageHidden":false}})");

    EXPECT_EQ(error_of([&] { get_scope_saved_views_cmd(f.s, (f.root / "gone").string()); }),
              "failed to resolve Folder path: No such file or directory");
}

// A record text the reader refuses is an ordinary failure of that command, never one that breaks
// the store's lock: every later command still works.
TEST(OrdinarySavedViews, TextsTheReaderRefusesLeaveTheStoreWorking) {
    using namespace std::string_literals;
    Folder f;
    upsert_scope_saved_view_cmd(f.s, f.path, R"({"id":"v1"})");
    // 65536 sevens are far beyond the range of a double, as 1e400 is, but with a very long token
    // and no exponent.
    const std::string digits(1 << 16, '7');
    // Columns point at the end of the refused token: 18 characters stand before the number, so
    // 1e400 ends at 23. The s suffix on the last text is needed, as a plain C string would end at
    // the NUL and leave a valid array.
    const std::pair<std::string, std::string> texts[] = {
        {R"([{"id":"v","size":1e400}])", "number out of range at line 1 column 23"},
        {"[{\"id\":\"v\",\"size\":" + digits + "}]",
         "number out of range at line 1 column " + std::to_string(18 + digits.size())},
        {"[{\"id\":\"v\"}]\0garbage"s, "unexpected NUL byte at line 1 column 13"},
    };
    // Each text goes through all three writing commands. The cause must be the same and only the
    // prefix differs, the single-view command having its own.
    for (const auto& [text, cause] : texts) {
        SCOPED_TRACE(cause);
        EXPECT_EQ(error_of([&] { set_scope_saved_views_cmd(f.s, f.path, text); }),
                  "invalid profile store: invalid saved views JSON: " + cause);
        EXPECT_EQ(error_of([&] { set_directory_column_layout_cmd(f.s, f.path, text); }),
                  "invalid profile store: invalid column layout JSON: " + cause);
        const std::string view = error_of([&] { upsert_scope_saved_view_cmd(f.s, f.path, text); });
        EXPECT_EQ(view, "Invalid view JSON: " + cause);
        // Reading after each round shows that the store still answers and that v1 is untouched.
        EXPECT_EQ(get_scope_saved_views_cmd(f.s, f.path), json(R"([{"id":"v1"}])"));
    }
    EXPECT_EQ(f.s.inspect_folder(f.path).presentation_revision, 1u) << "failures write nothing";
}

// The layout lives in folderDefaults.columnConfig of the same document as the saved views, so
// changing one must carry the other along, as well as keys the command doesn't know.
TEST(OrdinaryColumnLayout, SetClearAndOtherKeysSurvive) {
    Folder f;
    EXPECT_EQ(get_directory_column_layout_cmd(f.s, f.path), json(nullptr));
    // Four ways to say "no layout". The last is a space and an ideographic space, so blank means
    // Unicode white space and not just ASCII.
    for (const char* nothing : {"", "null", "[]", " \u3000"}) set_directory_column_layout_cmd(f.s, f.path, nothing);
    EXPECT_EQ(f.rows(), "0\n0") << "no layout on a folder without a Folder creates nothing";
    set_directory_column_layout_cmd(f.s, f.path, "  [1] ");
    // The layout comes back as text without the surrounding spaces it was given with.
    EXPECT_EQ(get_directory_column_layout_cmd(f.s, f.path), json("[1]"));
    set_directory_column_layout_cmd(f.s, f.path, "  [1] ");  // unchanged: no new revision
    EXPECT_EQ(f.s.inspect_folder(f.path).presentation_revision, 1u);
    upsert_scope_saved_view_cmd(f.s, f.path, R"({"id":"v"})");
    EXPECT_EQ(f.doc(),
              R"({"documentVersion":1,"presentationRevision":2,"folderHeader":{"fileHidden":false,"pageHidden":false},)"
              R"("folderDefaults":{"columnConfig":[1]},"savedViews":[{"id":"v"}]})");
    EXPECT_EQ(error_of([&] {
                  set_directory_column_layout_cmd(f.s, f.path, "{");
              }).rfind("invalid profile store: invalid column layout JSON: ", 0),
              0u);
    // null removes the layout. It was the only key in folderDefaults, so that object goes too,
    // while the saved view stays. The failed "{" before it took no revision, hence 3.
    set_directory_column_layout_cmd(f.s, f.path, "null");
    EXPECT_EQ(get_directory_column_layout_cmd(f.s, f.path), json(nullptr));
    EXPECT_EQ(
        f.doc(),
        R"({"documentVersion":1,"presentationRevision":3,"folderHeader":{"fileHidden":false,"pageHidden":false},"savedViews":[{"id":"v"}]})");

    // A stored JSON null reads as the text "null"; a folderDefaults that is no object is refused.
    const fs::path db = f.root / "home/data/profile.db";
    // Writes the row directly, setting the revision in both the column and the document, because
    // the reader refuses a row where they disagree.
    sqlite3(
        db,
        R"(UPDATE folder_presentations SET presentation_revision = 4, presentation_json = '{"documentVersion":1,"presentationRevision":4,"folderDefaults":{"columnConfig":null,"keep":1}}';)");
    EXPECT_EQ(get_directory_column_layout_cmd(f.s, f.path), json("null"));
    // Clearing removes columnConfig only; "keep" holds folderDefaults in place this time.
    set_directory_column_layout_cmd(f.s, f.path, "[]");
    EXPECT_EQ(
        f.doc(),
        R"({"documentVersion":1,"presentationRevision":5,"folderHeader":{"fileHidden":false,"pageHidden":false},"folderDefaults":{"keep":1}})");
    sqlite3(
        db,
        R"(UPDATE folder_presentations SET presentation_revision = 6, presentation_json = '{"documentVersion":1,"presentationRevision":6,"folderDefaults":"x"}';)");
    EXPECT_EQ(error_of([&] { set_directory_column_layout_cmd(f.s, f.path, "{\"columns\":[]}"); }),
              "invalid profile store: folderDefaults must be an object");
    // The refused write left the revision at 6, so the new text still agrees with the column and
    // only its version is wrong.
    sqlite3(db,
            R"(UPDATE folder_presentations SET presentation_json = '{"documentVersion":2,"presentationRevision":6}';)");
    EXPECT_EQ(error_of([&] { get_directory_column_layout_cmd(f.s, f.path); }),
              "invalid profile store: Folder presentation document version 2 is not supported");
}

// A Folder bound to a structured bundle keeps its presentation elsewhere, so writing an ordinary
// saved view must fail, first because the bundle is absent and then because the intent doesn't
// apply.
TEST(OrdinarySavedViews, StructuredFoldersRefuseOrdinaryIntents) {
    Folder f;
    const fs::path db = f.root / "home/data/profile.db";
    // Registers the directory by hand as a Folder with a current location and a
    // structured-portable binding. The ids ending in 1 and 3, Folder and generation, are used
    // again when the bundle is created below.
    sqlite3(
        db,
        "INSERT INTO folders (folder_id, lifecycle, entity_revision, created_at_unix_ms, updated_at_unix_ms) VALUES "
        "('00000000-0000-4000-8000-000000000001', 'active', 1, 1, 1);"
        "INSERT INTO folder_locations VALUES ('00000000-0000-4000-8000-000000000002', "
        "'00000000-0000-4000-8000-000000000001', '" +
            f.path + "', '" + f.path +
            "', NULL, NULL, 'current', 'available', 1, 1);"
            "INSERT INTO folder_bindings VALUES ('00000000-0000-4000-8000-000000000001', 'structured-portable', "
            "'.korvel', "
            "'00000000-0000-4000-8000-000000000003', NULL);");
    // Reading gives null without needing the bundle, as .korvel doesn't exist yet.
    EXPECT_EQ(get_scope_saved_views_cmd(f.s, f.path), json(nullptr));
    // The bundle is opened (and checked to be the Folder's) before the intent is looked at.
    EXPECT_EQ(error_of([&] { upsert_scope_saved_view_cmd(f.s, f.path, R"({"id":"v"})"); }),
              "profile store does not exist: " + f.path + "/.korvel");
    fs::create_directories(f.path + "/.korvel");
    // Folder id and generation must be those of the rows above, so that the bundle passes as this
    // Folder's and the call gets as far as the refusal.
    structured::StructuredFolderStore::create(
        f.path + "/.korvel", structured::Uuid::parse("id", "00000000-0000-4000-8000-000000000001"),
        structured::Uuid::parse("gen", "00000000-0000-4000-8000-000000000003"), 1);
    EXPECT_EQ(error_of([&] { upsert_scope_saved_view_cmd(f.s, f.path, R"({"id":"v"})"); }),
              "invalid profile store: ordinary-directory presentation intents do not apply to Structured Folders");
}

// An upsert reads the list, changes it and writes it back. If two of them overlapped, one would
// overwrite the other's view, and the final count would fall short.
TEST(OrdinarySavedViews, TwoWindowsUpsertingAtOnceKeepBoth) {
    Folder f;
    // Another handle on the same file stands for the capture host's process-level connection.
    auto other = FolderStoreState::open(f.root / "home", f.root / "home/data/profile.db");
    constexpr int kEach = 25;
    std::mutex m;
    std::vector<std::string> errors;
    // Ids are the writer's letter and a number, a0 to a24 and so on, so no upsert replaces
    // another's view. Errors are collected under the mutex and checked after the joins.
    auto writer = [&](FolderStoreState& s, char who) {
        for (int i = 0; i < kEach; ++i) {
            const std::string e =
                error_of([&] { upsert_scope_saved_view_cmd(s, f.path, fmt::format(R"({{"id":"{}{}"}})", who, i)); });
            // error_of gives this text when nothing was thrown.
            if (e != "<no error>") {
                std::lock_guard l(m);
                errors.push_back(e);
            }
        }
    };
    // a and b share one state object and c has its own on the same file, so both the locking
    // inside a state and that between connections are put to work.
    std::thread a(writer, std::ref(f.s), 'a'), b(writer, std::ref(f.s), 'b'), c(writer, std::ref(*other), 'c');
    a.join();
    b.join();
    c.join();
    // The command returns a JSON string holding the list, hence the second parse.
    const json views = json::parse(get_scope_saved_views_cmd(f.s, f.path).get<std::string>());
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(views.size(), 3u * kEach);
}

// A commit names the revision the caller last saw. It returns nothing when the header already
// shows what is asked, and otherwise the new snapshot with a change set for others to follow.
TEST(FolderHeaderCommit, CreatesTheFolderChecksTheRevisionAndReportsTheChange) {
    Folder f;
    // A directory without a Folder counts as revision 0, so expecting 5 is a conflict and creates
    // nothing.
    EXPECT_EQ(error_of([&] { f.s.commit_folder(f.path, 5, FolderHeaderMode::File, true, 10); }),
              "Folder presentation revision conflict: expected 5, current 0");
    EXPECT_FALSE(f.s.commit_folder(f.path, 0, FolderHeaderMode::Page, false, 10));  // shows what is shown: nothing
    EXPECT_EQ(f.rows(), "0\n0");
    auto commit = f.s.commit_folder(f.path, 0, FolderHeaderMode::File, true, 10);
    // ASSERT and not EXPECT: the lines below dereference the commit.
    ASSERT_TRUE(commit);
    const auto profile = f.s.profile_state();
    nlohmann::ordered_json j = *commit;
    // Doubled braces are literal ones in fmt; {0} to {3} are the Folder id, path, profile id and
    // store generation. The ids are new on each run, so they are read from the result and the
    // profile.
    EXPECT_EQ(
        j.dump(),
        fmt::format(
            R"({{"folder":{{"folderId":"{0}","normalizedPath":"{1}","displayPath":"{1}","presentationRevision":1,)"
            R"("fileHeaderHidden":true,"pageHeaderHidden":false}},"changeSet":{{"source":{{"kind":"profile","id":"{2}",)"
            R"("generation":"{3}"}},"revision":1,"formatVersion":1,"operationId":null,)"
            R"("affected":[{{"kind":"folder-presentation","folderId":"{0}"}}]}}}})",
            *commit->folder.folder_id, f.path, profile.profile_id, profile.store_generation));
    // Repeating it with a stale revision changes nothing and is no conflict; a real change with a stale one is.
    EXPECT_FALSE(f.s.commit_folder(f.path, 0, FolderHeaderMode::File, true, 11));
    EXPECT_EQ(error_of([&] { f.s.commit_folder(f.path, 0, FolderHeaderMode::Page, true, 11); }),
              "Folder presentation revision conflict: expected 0, current 1");
    EXPECT_EQ(f.s.commit_folder(f.path, 1, FolderHeaderMode::Page, true, 12)->folder.presentation_revision, 2u);
    const auto snap = f.s.inspect_folder(f.path);
    EXPECT_TRUE(snap.file_header_hidden && snap.page_header_hidden);
    // Five calls after the first conflict but only two real changes, so the profile stands at
    // revision 2 with one Folder.
    EXPECT_EQ(f.rows(), "1\n2");
}

// Observations are counted per Folder: observe adds one and returns the new count with a snapshot,
// release_observe takes one away.
TEST(FolderObserve, CountsObservationsOfARegisteredFolder) {
    Folder f;
    auto commit = f.s.commit_folder(f.path, 0, FolderHeaderMode::File, true, 10);
    ASSERT_TRUE(commit);
    const std::string id = *commit->folder.folder_id;
    auto first = f.s.observe(id);
    EXPECT_EQ(first.observe_refcount, 1u);
    EXPECT_EQ(first.normalized_path, f.path);
    EXPECT_TRUE(first.folder.file_header_hidden);
    // An ordinary folder has no bundle, so the structured parts of the observation stay empty.
    EXPECT_FALSE(first.storage_root.has_value());
    EXPECT_FALSE(first.structured_revision.has_value());
    EXPECT_TRUE(first.members.empty());
    EXPECT_EQ(first.profile_revision, f.s.profile_state().commit_revision);
    EXPECT_EQ(f.s.observe(id).observe_refcount, 2u);
    f.s.release_observe(id);
    // Two observations, one release and this one make 2 again; without the release it would be 3.
    EXPECT_EQ(f.s.observe(id).observe_refcount, 2u);
    // An upper-case id is the same Folder; an id never observed releases without error.
    std::string upper = id;
    // The cast is needed because toupper is undefined for negative char values.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(f.s.observe(upper).observe_refcount, 3u);
    f.s.release_observe("00000000-0000-4000-8000-000000000000");
    const std::string unknown = "11111111-1111-4111-8111-111111111111";
    // Unlike releasing, observing an id without a current location is an error.
    EXPECT_EQ(error_of([&] { f.s.observe(unknown); }),
              "invalid profile store: Folder " + unknown + " has no current location");
}
