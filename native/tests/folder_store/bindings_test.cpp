// The read side of the folder registry (bindings, resolution, listing, display names, members, the
// hidden-bundle inspection), the header commits of Workspace Folders, observation, relocation and the
// developer-hidden flag, with real bundles made by the bundle store.
#include <sys/stat.h>

#include <thread>

#include "folder_store/bundle_queries.hpp"
#include "folder_store/helpers.hpp"
#include "folder_store/paths.hpp"
#include "folder_store/state.hpp"
#include "folder_store/workspace_access/init.hpp"
#include "folder_store/structured/domain.hpp"
#include "folder_store/structured/presentation_files.hpp"
#include "folder_store/structured/presentation_write.hpp"
#include "folder_store/structured/store.hpp"
#include "services/workspace/lifecycle.hpp"

using namespace korvel::folder_store;
using korvel::folder_store::structured::StructuredFolderStore;
using korvel::folder_store::structured::Uuid;
using testutil::error_of;
using testutil::sqlite3;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string kGen = "20000000-0000-4000-8000-000000000000";

structured::UpsertMember member(const std::string& path) {
    structured::UpsertMember m;
    m.relative_path = path;
    m.basename = path;
    return m;
}

std::string nth_id(int n) { return fmt::format("00000000-0000-4000-8000-{:012}", n); }

// Every file under root with the hash of its bytes, so that "nothing changed" is checked byte for byte.
std::map<std::string, std::string> tree_hashes(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        out[rel] = e.is_regular_file() ? structured::content_hash(testutil::read_file(e.path())) : "(dir)";
    }
    return out;
}

struct Home {
    testutil::TempDir dir;
    fs::path root = fs::canonical(dir.path());
    fs::path home = root / "home";
    std::shared_ptr<FolderStoreState> state = FolderStoreState::open_or_create(home);
    fs::path db = home / "data/profile.db";
    int n = 0;

    std::string q(const std::string& sql) { return sqlite3(db, sql); }

    // Registers a Folder at path with a current location and a binding of kind (locator and generation
    // given as SQL), without checks (so that damaged rows can be planted).
    std::string add_row(const fs::path& path, const std::string& kind, const std::string& locator_sql,
                        const std::string& generation_sql, std::string id = "") {
        if (id.empty()) id = nth_id(++n);
        const std::string loc = fmt::format("10000000-0000-4000-8000-{:012}", ++n);
        q(fmt::format(
            "PRAGMA ignore_check_constraints = 1;"
            "INSERT INTO folders (folder_id, lifecycle, entity_revision, created_at_unix_ms, updated_at_unix_ms) "
            "VALUES ('{0}', 'active', 1, 1, 1);"
            "INSERT INTO folder_locations VALUES ('{1}', '{0}', '{2}', '{2}', NULL, NULL, 'current', 'available', 1, "
            "1);"
            "INSERT INTO folder_bindings VALUES ('{0}', '{3}', {4}, {5}, NULL);",
            id, loc, path.string(), kind, locator_sql, generation_sql));
        return id;
    }

    // A real bundle for a new Folder at path (created on disk) and its registration: local under the
    // home tree, or portable in path/.korvel.
    struct Ws {
        std::string id;
        fs::path path;
        fs::path bundle;
    };
    Ws add_workspace(const fs::path& path, bool portable, const std::optional<std::string>& name = std::nullopt) {
        fs::create_directories(path);
        const std::string id = nth_id(++n);
        const fs::path bundle = portable ? path / ".korvel" : home / "workspaces" / id;
        fs::create_directories(bundle);
        auto store = StructuredFolderStore::create(bundle, Uuid::parse("id", id), Uuid::parse("gen", kGen), 1000);
        if (name) {
            structured::StructuredPresentationDocument doc;
            doc.folder_display.name = *name;
            doc.folder_display.icon = "star";
            doc.folder_display.icon_color = json{{"kind", "token"}, {"token", "red"}};
            store.replace_authored_presentation(0, doc, 1100);
        }
        add_row(path, portable ? "structured-portable" : "structured-local",
                portable ? "'.korvel'" : "'workspaces/" + id + "'", "'" + kGen + "'", id);
        return {id, path, bundle};
    }
};

}  // namespace

// The refusals of a binding read, each row naming the first fault in the order the reading checks
// them (the Folder ID before the kind, the locator before the generation, the version before the
// revision evidence).
TEST(FolderBindingRead, RefusalsInTheirOrder) {
    Home h;
    struct Case {
        std::string what, id, kind, locator, generation, revision, document, error;
    };
    const std::string doc1 = R"('{"documentVersion":1,"presentationRevision":4}')";
    const std::vector<Case> cases = {
        {"malformed id", "nope", "weird", "NULL", "NULL", "", "", "invalid profile store: malformed Folder ID: "},
        {"unknown kind", "", "weird", "NULL", "NULL", "", "",
         "invalid profile store: unsupported Folder authority kind: weird"},
        {"no locator", "", "structured-local", "NULL", "NULL", "", "",
         "invalid profile store: Structured Folder binding is missing its locator"},
        {"no generation", "", "structured-portable", "'.korvel'", "NULL", "", "",
         "invalid profile store: Structured Folder binding is missing its generation"},
        {"bad generation", "", "structured-local", "'workspaces/x'", "'zz'", "", "",
         "invalid profile store: malformed bundle generation: "},
        {"bad document", "", "profile-configured", "NULL", "NULL", "4", "'{'",
         "invalid profile store: Folder presentation document is invalid: "},
        {"version before evidence", "", "profile-configured", "NULL", "NULL", "5",
         R"('{"documentVersion":2,"presentationRevision":4}')",
         "invalid profile store: Folder presentation document version 2 is not supported"},
        {"evidence", "", "profile-configured", "NULL", "NULL", "5", doc1,
         "invalid profile store: Folder presentation revision evidence disagrees"},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = h.root / fmt::format("f{}", ++i);
        fs::create_directories(path);
        const std::string id = h.add_row(path, c.kind, c.locator, c.generation, c.id);
        if (!c.revision.empty())
            h.q(fmt::format(
                "PRAGMA ignore_check_constraints = 1; INSERT INTO folder_presentations VALUES ('{}', {}, 1, {}, 1);",
                id, c.revision, c.document));
        const std::string got = error_of([&] { h.state->inspect_folder(path.string()); });
        EXPECT_EQ(got.substr(0, c.error.size()), c.error) << got;
        // Every reader of the binding reports the same fault; none repairs it.
        EXPECT_EQ(error_of([&] { h.state->resolve_structured_binding(path.string()); }), got);
        EXPECT_EQ(error_of([&] { h.state->commit_folder(path.string(), 0, FolderHeaderMode::File, true, 5); }), got);
    }
    // A Folder without a presentation row reads as revision 0 with both flags false and its stored
    // display path; a retired Folder, or one whose only location is history, reads as no Folder.
    const fs::path plain = h.root / "plain";
    fs::create_directories(plain);
    const std::string id = h.add_row(plain, "profile-configured", "NULL", "NULL");
    h.q("UPDATE folder_locations SET display_path = '/shown/elsewhere' WHERE folder_id = '" + id + "';");
    nlohmann::ordered_json snap = h.state->inspect_folder(plain.string());
    EXPECT_EQ(snap.dump(),
              fmt::format(R"({{"folderId":"{}","normalizedPath":"{}","displayPath":"/shown/elsewhere",)"
                          R"("presentationRevision":0,"fileHeaderHidden":false,"pageHeaderHidden":false}})",
                          id, plain.string()));
    h.q("UPDATE folders SET lifecycle = 'retired' WHERE folder_id = '" + id + "';");
    EXPECT_FALSE(h.state->inspect_folder(plain.string()).folder_id);
}

TEST(StructuredResolution, RegisteredUnregisteredTrashAndHome) {
    Home h;
    const auto local = h.add_workspace(h.root / "local", false);
    const auto portable = h.add_workspace(h.root / "portable", true);

    auto b = h.state->resolve_structured_binding(local.path.string());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->bundle_root, local.bundle);
    EXPECT_EQ(b->storage, StorageKind::Local);
    auto w = h.state->resolve_structured_workspace(portable.path.string());
    ASSERT_TRUE(w);
    EXPECT_EQ(w->bundle_root, portable.bundle);
    EXPECT_EQ(w->folder_id, portable.id);
    EXPECT_TRUE(w->registered);
    EXPECT_EQ(h.state->load_authored_presentation(local.path.string()).folder_id, local.id);

    // An unregistered folder holding a bundle: found with its own id, portable, not registered.
    const fs::path loose = h.root / "loose";
    fs::create_directories(loose / ".korvel");
    const std::string loose_id = "30000000-0000-4000-8000-000000000000";
    StructuredFolderStore::create(loose / ".korvel", Uuid::parse("id", loose_id), Uuid::parse("gen", kGen), 1000);
    w = h.state->resolve_structured_workspace(loose.string());
    ASSERT_TRUE(w);
    EXPECT_EQ(w->folder_id, loose_id);
    EXPECT_FALSE(w->registered);
    EXPECT_FALSE(h.state->resolve_structured_binding(loose.string()));

    // Nothing for a plain folder, for the home folder when it is the user's ~/.korvel, and for a
    // registered folder inside a trash folder (which is still inspected).
    fs::create_directories(h.root / "plain");
    EXPECT_FALSE(h.state->resolve_structured_workspace((h.root / "plain").string()));
    EXPECT_EQ(error_of([&] { h.state->load_authored_presentation((h.root / "plain").string()); }),
              "invalid profile store: Not a Structured Folder");
    {
        const fs::path user = h.root / "user";
        auto at_home = FolderStoreState::open_or_create(user / ".korvel");
        EXPECT_FALSE(at_home->resolve_structured_workspace(user.string()));
    }
    const auto trashed = h.add_workspace(h.root / ".local/share/Trash/files/old", true);
    EXPECT_FALSE(h.state->resolve_structured_binding(trashed.path.string()));
    EXPECT_FALSE(h.state->resolve_structured_workspace(trashed.path.string()));
    EXPECT_EQ(h.state->inspect_folder(trashed.path.string()).folder_id, trashed.id);

    // A bundle copied from another Folder, or of another generation, is refused.
    fs::remove_all(portable.bundle);
    fs::copy(loose / ".korvel", portable.bundle, fs::copy_options::recursive);
    EXPECT_EQ(error_of([&] { h.state->resolve_structured_workspace(portable.path.string()); }),
              "invalid profile store: Structured Folder binding Folder ID disagrees with metadata.db");
    h.q("UPDATE folder_bindings SET bundle_generation = '50000000-0000-4000-8000-000000000000' WHERE folder_id = '" +
        local.id + "';");
    EXPECT_EQ(error_of([&] { h.state->resolve_structured_workspace(local.path.string()); }),
              "invalid profile store: Structured Folder binding generation disagrees with metadata.db");
    // The binding alone is still read without opening anything.
    EXPECT_TRUE(h.state->resolve_structured_binding(local.path.string()));
}

// A bundle inside a folder the profile does not know is only looked at: an outside edit of its
// presentation.json that opening as its owner would adopt, and a stale stage that it would remove,
// are both left as they are by every read.
TEST(StructuredResolution, AnUnregisteredBundleIsByteIdenticalAfterInspection) {
    Home h;
    const fs::path loose = h.root / "loose";
    const fs::path bundle = loose / ".korvel";
    fs::create_directories(bundle);
    const std::string id = "30000000-0000-4000-8000-000000000000";
    {
        auto store = StructuredFolderStore::create(bundle, Uuid::parse("id", id), Uuid::parse("gen", kGen), 1000);
        structured::StructuredPresentationDocument doc;
        doc.folder_display.name = "Before";
        store.replace_authored_presentation(0, doc, 1100);
        korvel::folder_store::commit_structured_domain_on(store.connection(), bundle, member("a.txt"), 1200);
    }
    std::string text = testutil::read_file(bundle / "presentation.json");
    text.replace(text.find("Before"), 6, "Edited");
    testutil::write_file(bundle / "presentation.json", text);
    testutil::write_file(bundle / ".presentation.json.korvel-write-00000000-0000-4000-8000-0000000000aa.tmp", "stale");
    const auto before = tree_hashes(bundle);

    EXPECT_EQ(h.state->inspect_folder(loose.string()).folder_id, std::nullopt);
    EXPECT_EQ(h.state->resolve_structured_workspace(loose.string())->folder_id, id);
    const auto authored = h.state->load_authored_presentation(loose.string());
    EXPECT_EQ(authored.document["folderDisplay"]["name"], "Edited");
    nlohmann::ordered_json inspected = h.state->inspect_portable_workspace(loose.string());
    EXPECT_EQ(inspected.dump(), R"({"hasPortableBundle":true,"folderId":")" + id +
                                    R"(","hasCollision":false,"alreadyRegistered":false})");
    const auto members = h.state->list_structured_members(bundle);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].relative_path, "a.txt");
    EXPECT_EQ(tree_hashes(bundle), before);
    EXPECT_EQ(h.q("SELECT count(*) FROM folders;"), "0");

    // A database in write-ahead-log mode would get companion files from any reader: refused untouched.
    const fs::path wal = h.root / "wal";
    fs::create_directories(wal);
    fs::copy(bundle, wal / ".korvel", fs::copy_options::recursive);
    sqlite3(wal / ".korvel/metadata.db", "PRAGMA journal_mode = WAL;");
    const auto wal_before = tree_hashes(wal / ".korvel");
    EXPECT_EQ(
        error_of([&] { h.state->inspect_portable_workspace(wal.string()); }),
        "invalid profile store: Structured Folder metadata.db uses write-ahead logging; it is opened only once the "
        "folder is added as a workspace");
    EXPECT_EQ(tree_hashes(wal / ".korvel"), wal_before);

    // The fixture does show the difference: opening as the owner adopts the edit and tidies up.
    StructuredFolderStore::open(bundle);
    EXPECT_NE(tree_hashes(bundle), before);
}

TEST(PortableInspection, FlagsOfABundleAndItsRegistration) {
    Home h;
    const auto ws = h.add_workspace(h.root / "p", true);
    auto inspect = [&](const fs::path& p) {
        nlohmann::ordered_json j = h.state->inspect_portable_workspace(p.string());
        return j.dump();
    };
    EXPECT_EQ(inspect(ws.path), R"({"hasPortableBundle":true,"folderId":")" + ws.id +
                                    R"(","hasCollision":false,"alreadyRegistered":true})");
    // A copy of the folder elsewhere holds a bundle whose id is taken.
    fs::copy(ws.path, h.root / "copy", fs::copy_options::recursive);
    EXPECT_EQ(inspect(h.root / "copy"), R"({"hasPortableBundle":true,"folderId":")" + ws.id +
                                            R"(","hasCollision":true,"alreadyRegistered":false})");
    // No bundle: a plain folder, or a ".korvel" that is a regular file.
    testutil::write_file(h.root / "file/.korvel", "x");
    const std::string none =
        R"({"hasPortableBundle":false,"folderId":null,"hasCollision":false,"alreadyRegistered":false})";
    EXPECT_EQ(inspect(h.root / "file"), none);
    fs::create_directories(h.root / "empty");
    EXPECT_EQ(inspect(h.root / "empty"), none);
    // A bundle of an earlier layout is refused.
    testutil::write_file(h.root / "legacy/.korvel/schema.json", "{}");
    EXPECT_EQ(error_of([&] { inspect(h.root / "legacy"); }),
              "invalid profile store: legacy schema.json marks an incompatible bundle; use in-app recovery");
}

// One workspace whose root is gone (an unplugged drive) or whose bundle is not its own is reported in
// its row; the others are listed all the same, with their display names and icons.
TEST(StructuredListing, EveryRowAnswersAndOneGoneRootHidesNothing) {
    Home h;
    EXPECT_TRUE(h.state->list_structured_workspaces().empty());
    const auto named = h.add_workspace(h.root / "a-named", false, " Spaced name ");
    const auto blank = h.add_workspace(h.root / "b-blank", true, "   ");
    const auto gone = h.add_workspace(h.root / "c-gone", true);
    const auto plain = h.add_workspace(h.root / "d-plain", false);
    const auto foreign = h.add_workspace(h.root / "e-foreign", true);
    fs::remove_all(gone.path);
    h.q("UPDATE folder_bindings SET bundle_generation = '50000000-0000-4000-8000-000000000000' WHERE folder_id = '" +
        foreign.id + "';");

    const auto rows = h.state->list_structured_workspaces();
    ASSERT_EQ(rows.size(), 5u);
    std::vector<std::string> listed;
    for (const auto& r : rows)
        listed.push_back(fmt::format("{}|{}|{}", fs::path(r.root_path).filename().string(), r.folder_id,
                                     r.missing() ? r.failure : r.summary->name));
    EXPECT_EQ(listed, (std::vector<std::string>{
                          "a-named|" + named.id + "| Spaced name ",
                          "b-blank|" + blank.id + "|b-blank",
                          "c-gone|" + gone.id + "|failed to resolve Folder path: No such file or directory",
                          "d-plain|" + plain.id + "|d-plain",
                          "e-foreign|" + foreign.id +
                              "|invalid profile store: Structured Folder binding generation disagrees with metadata.db",
                      }));
    EXPECT_EQ(rows[0].summary->icon, "star");
    EXPECT_EQ(rows[0].summary->icon_color, (json{{"kind", "token"}, {"token", "red"}}));
    EXPECT_EQ(rows[0].summary->storage, StorageKind::Local);
    EXPECT_EQ(rows[1].summary->storage, StorageKind::Portable);
    EXPECT_FALSE(rows[3].summary->icon);
    EXPECT_EQ(rows[2].storage, StorageKind::Portable);

    // Display names: the bundle's own name only, no fallback.
    EXPECT_EQ(h.state->structured_workspace_display_name(named.path.string()), " Spaced name ");
    EXPECT_EQ(h.state->structured_workspace_display_name(blank.path.string()), std::nullopt);
    EXPECT_EQ(h.state->structured_workspace_display_name(h.root.string()), std::nullopt);
    // An isolated presentation.json: refused by the authored reads, still shown by the snapshot.
    testutil::write_file(blank.bundle / "presentation.json", "{ not json");
    EXPECT_EQ(error_of([&] {
                  h.state->structured_workspace_display_name(blank.path.string());
              }).rfind("invalid profile store: Structured Folder presentation is invalid: ", 0),
              0u);
    EXPECT_EQ(h.state->inspect_folder(blank.path.string()).presentation_revision, 0u);
    EXPECT_TRUE(h.state->list_structured_workspaces()[1].missing());
    EXPECT_EQ(structured_list_name(json::object(), "/"), "/");

    // Forgetting the workspaces under a deleted path goes through the rows: the gone root is found.
    EXPECT_EQ(korvel::services::workspace::lifecycle::remove_registered_workspaces_under_paths_with_folder_store(
                  *h.state, {gone.path.string()}),
              1u);
    EXPECT_EQ(h.state->list_structured_workspaces().size(), 4u);
    // A registered root moved into a trash folder is a row that could not be resolved.
    const auto trashed = h.add_workspace(h.root / ".local/share/Trash/files/t", true);
    const auto again = h.state->list_structured_workspaces();
    ASSERT_EQ(again.size(), 5u);
    EXPECT_EQ(again[0].folder_id, trashed.id);
    EXPECT_EQ(again[0].failure, "invalid profile store: Structured Folder binding could not be resolved");
    EXPECT_FALSE(again[1].missing());
}

TEST(StructuredHeaderCommit, WritesTheBundleAndReportsItsChangeSet) {
    Home h;
    const auto ws = h.add_workspace(h.root / "w", true);
    const uint64_t profile_rev = h.state->profile_state().commit_revision;
    EXPECT_EQ(error_of([&] {
                  h.state->commit_folder(
                      ws.path.string(), 0,
                      FolderPresentationIntent{FolderPresentationIntent::SetSavedViews{{json{{"id", "v"}}}}}, 10);
              }),
              "invalid profile store: ordinary-directory presentation intents do not apply to Structured Folders");
    EXPECT_FALSE(h.state->commit_folder(ws.path.string(), 9, FolderHeaderMode::File, false, 10))
        << "unchanged, stale revision";
    EXPECT_EQ(error_of([&] { h.state->commit_folder(ws.path.string(), 9, FolderHeaderMode::File, true, 10); }),
              "Folder presentation revision conflict: expected 9, current 0");
    auto commit = h.state->commit_folder(ws.path.string(), 0, FolderHeaderMode::Page, true, 10);
    ASSERT_TRUE(commit);
    nlohmann::ordered_json j = *commit;
    const std::string rev =
        testutil::sqlite3(ws.bundle / "metadata.db", "SELECT commit_revision FROM workspace_state;");
    EXPECT_EQ(
        j.dump(),
        fmt::format(
            R"({{"folder":{{"folderId":"{0}","normalizedPath":"{1}","displayPath":"{1}","presentationRevision":1,)"
            R"("fileHeaderHidden":false,"pageHeaderHidden":true}},"changeSet":{{"source":{{"kind":"structured","id":"{0}",)"
            R"("generation":"{2}"}},"revision":{3},"formatVersion":1,"operationId":null,)"
            R"("affected":[{{"kind":"folder-presentation","folderId":"{0}"}}]}}}})",
            ws.id, ws.path.string(), kGen, rev));
    EXPECT_NE(testutil::read_file(ws.bundle / "presentation.json").find("\"pageHidden\": true"), std::string::npos);
    const auto snap = h.state->inspect_folder(ws.path.string());
    EXPECT_TRUE(snap.page_header_hidden);
    EXPECT_EQ(snap.presentation_revision, 1u);
    EXPECT_EQ(h.state->profile_state().commit_revision, profile_rev) << "profile.db is not touched";
    EXPECT_FALSE(h.state->commit_folder(ws.path.string(), 0, FolderHeaderMode::Page, true, 11));
}

TEST(FolderObserve, StructuredFoldersCountsAndFailures) {
    Home h;
    const auto ws = h.add_workspace(h.root / "w", false);
    {
        auto store = StructuredFolderStore::open(ws.bundle);
        for (const char* p : {"b.txt", "a.txt"})
            korvel::folder_store::commit_structured_domain_on(store.connection(), ws.bundle, member(p), 1200);
    }
    // Before start-up has finished there is no workspace access: the count does not move.
    EXPECT_EQ(error_of([&] { h.state->observe(ws.id); }),
              "invalid profile store: Workspace access is unavailable until Ready");
    korvel::folder_store::workspace_access::init_workspace_access(*h.state);
    const auto seen = h.state->observe(ws.id);
    EXPECT_EQ(seen.observe_refcount, 1u) << "the failed observation left no count";
    EXPECT_EQ(seen.storage_root, ws.bundle);
    EXPECT_EQ(seen.structured_revision, 2u);
    ASSERT_EQ(seen.members.size(), 2u);
    EXPECT_EQ(seen.members[0].relative_path, "a.txt");
    EXPECT_EQ(seen.display_path, ws.path.string());
    EXPECT_EQ(h.state->observe(ws.id).observe_refcount, 2u);
    h.state->release_observe(ws.id);
    h.state->release_observe(ws.id);
    h.state->release_observe(ws.id);  // nothing left: no failure
    EXPECT_EQ(h.state->observe(ws.id).observe_refcount, 1u);
    // A retired Folder has no current location; a deleted directory fails its resolution.
    const std::string retired = h.add_row(h.root, "profile-configured", "NULL", "NULL");
    h.q("UPDATE folders SET lifecycle = 'retired' WHERE folder_id = '" + retired + "';");
    EXPECT_EQ(error_of([&] { h.state->observe(retired); }),
              "invalid profile store: Folder " + retired + " has no current location");
    fs::remove_all(ws.path);
    EXPECT_EQ(error_of([&] { h.state->observe(ws.id); }), "failed to resolve Folder path: No such file or directory");
    h.state->release_observe(ws.id);
    fs::create_directories(ws.path);
    EXPECT_EQ(h.state->observe(ws.id).observe_refcount, 1u);
}

// Only locations at or under the old path, byte for byte, move: "_" is no wildcard and letter case
// counts.
TEST(FolderRelocation, ByteForBytePrefixesOnly) {
    Home h;
    const fs::path a = h.root / "a";
    const std::string moved = h.add_row(a / "b_c", "profile-configured", "NULL", "NULL");
    const std::string inner = h.add_row(a / "b_c/d", "profile-configured", "NULL", "NULL");
    const std::string wild = h.add_row(a / "bXc/d", "profile-configured", "NULL", "NULL");
    const std::string upper = h.add_row(h.root / "A/b", "profile-configured", "NULL", "NULL");
    const std::string lower = h.add_row(a / "b/x", "profile-configured", "NULL", "NULL");
    for (const auto& p : {a / "b_c/d", a / "bXc/d", h.root / "A/b", a / "b/x"}) fs::create_directories(p);
    auto where = [&](const std::string& id) {
        return h.q("SELECT normalized_path FROM folder_locations WHERE folder_id = '" + id + "';");
    };
    fs::rename(a / "b_c", a / "new");
    h.state->relocate_folder_path((a / "b_c").string(), (a / "new").string(), 10);
    EXPECT_EQ(where(moved), (a / "new").string());
    EXPECT_EQ(where(inner), (a / "new/d").string());
    EXPECT_EQ(where(wild), (a / "bXc/d").string());
    fs::rename(h.root / "A/b", h.root / "A/c");
    h.state->relocate_folder_path((h.root / "A/b").string(), (h.root / "A/c").string(), 11);
    EXPECT_EQ(where(upper), (h.root / "A/c").string());
    EXPECT_EQ(where(lower), (a / "b/x").string());
    // Onto itself: nothing is rewritten (and nothing fails).
    const std::string stamp =
        h.q("SELECT last_observed_at_unix_ms FROM folder_locations WHERE folder_id = '" + moved + "';");
    h.state->relocate_folder_path((a / "new").string(), (a / "new/").string(), 99);
    EXPECT_EQ(h.q("SELECT last_observed_at_unix_ms FROM folder_locations WHERE folder_id = '" + moved + "';"), stamp);
}

// One directory at two canonical paths (a bind mount) has one identity: a second Folder moving onto
// it is refused in words, not with the unique index's constraint failure. The second path is stood
// for by the text "{dir}/.", which names the same directory under another text, as a bind mount does.
TEST(FolderRelocation, ASecondPathOfARegisteredDirectoryIsRefusedClearly) {
    Home h;
    const fs::path target = h.root / "shown";
    fs::create_directories(target);
    const auto id = folder_platform_identity(target.string());
    ASSERT_TRUE(id.volume_id && id.platform_file_id);
    const std::string first = h.add_row(h.root / "first", "profile-configured", "NULL", "NULL");
    const std::string second = h.add_row(h.root / "gone", "profile-configured", "NULL", "NULL");
    auto record = [&](const std::string& folder, const std::string& path) {
        h.q(
            fmt::format("UPDATE folder_locations SET normalized_path = '{}', volume_id = '{}', platform_file_id = '{}' "
                        "WHERE folder_id = '{}';",
                        path, *id.volume_id, *id.platform_file_id, folder));
    };
    record(first, target.string() + "/.");
    const std::string err =
        error_of([&] { h.state->relocate_folder_path((h.root / "gone").string(), target.string(), 10); });
    EXPECT_EQ(err, "invalid profile store: " + target.string() + " is the folder already registered at " +
                       target.string() +
                       "/.: one folder seen at two paths (as through a bind mount) cannot hold two registrations");
    EXPECT_EQ(h.q("SELECT normalized_path FROM folder_locations WHERE folder_id = '" + second + "';"),
              (h.root / "gone").string());
    // The identity recorded for a folder that is no longer there is named as such.
    record(first, (h.root / "vanished").string());
    EXPECT_EQ(error_of([&] { h.state->relocate_folder_path((h.root / "gone").string(), target.string(), 10); }),
              "invalid profile store: " + target.string() +
                  " has the file identity still recorded for the registered folder " + (h.root / "vanished").string() +
                  ", which is no longer there; locate or forget that folder first");
}

// Another process holding the write lock of profile.db (sqlite3 in BEGIN IMMEDIATE) makes the
// relocation wait for the busy timeout instead of failing at once.
TEST(FolderRelocation, WaitsForAnotherProcessHoldingTheWriteLock) {
    Home h;
    const std::string id = h.add_row(h.root / "from", "profile-configured", "NULL", "NULL");
    fs::create_directories(h.root / "to");
    const std::string cmd =
        "(echo 'BEGIN IMMEDIATE; UPDATE profile_state SET updated_at_unix_ms = updated_at_unix_ms;'; "
        "sleep 2; echo 'COMMIT;') | sqlite3 '" +
        h.db.string() + "' &";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    {
        SQLite::Database probe(h.db.string(), SQLite::OPEN_READWRITE);
        probe.setBusyTimeout(0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            try {
                probe.exec("BEGIN IMMEDIATE");
            } catch (const std::exception&) {
                break;
            }
            probe.exec("ROLLBACK");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    const auto t0 = std::chrono::steady_clock::now();
    h.state->relocate_folder_path((h.root / "from").string(), (h.root / "to").string(), 10);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(500));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_EQ(h.q("SELECT normalized_path FROM folder_locations WHERE folder_id = '" + id + "';"),
              (h.root / "to").string());
}

TEST(DeveloperHidden, AnyLifecycleAndNoRevision) {
    Home h;
    const auto ws = h.add_workspace(h.root / "w", false);
    const uint64_t rev = h.state->profile_state().commit_revision;
    EXPECT_FALSE(h.state->developer_hidden(ws.id));
    h.state->set_developer_hidden(ws.id, true, 50);
    h.state->set_developer_hidden(ws.id, true, 40);  // the same value counts as a change; the time never goes back
    EXPECT_TRUE(h.state->developer_hidden(ws.id));
    EXPECT_EQ(
        h.q("SELECT updated_at_unix_ms || '|' || entity_revision FROM folders WHERE folder_id = '" + ws.id + "';"),
        "50|1");
    h.q("UPDATE folders SET lifecycle = 'retired' WHERE folder_id = '" + ws.id + "';");
    EXPECT_NO_THROW(h.state->set_developer_hidden(ws.id, false, 60));
    EXPECT_FALSE(h.state->developer_hidden(ws.id));
    EXPECT_EQ(h.state->profile_state().commit_revision, rev);
    const std::string unknown = nth_id(999);
    EXPECT_EQ(error_of([&] { h.state->set_developer_hidden(unknown, true, 1); }),
              "invalid profile store: Folder " + unknown + " not found");
    EXPECT_EQ(error_of([&] { h.state->developer_hidden(unknown); }).rfind("failed to read developer_hidden: ", 0), 0u);
    EXPECT_EQ(error_of([&] { h.state->set_developer_hidden(ws.id, true, uint64_t(1) << 63); }),
              "invalid profile store: developer_hidden timestamp exceeds SQLite range");
}
