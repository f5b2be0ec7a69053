// Storage transitions on real bundles, locating and marking missing workspaces, and the commands that
// take workspaces out of the registry: what is deleted, what is forgotten, and that nothing else moves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "workspace_commands/lifecycle_home.hpp"
#include "services/workspace/properties.hpp"
#include "support/test_hooks.hpp"

namespace {

using wscmd::json;
using wscmd::LifecycleHome;
namespace fs = std::filesystem;
namespace ws = korvel::services::workspace;
namespace types = korvel::services::workspace::types;
using korvel::folder_store::workspace_access::WorkspaceChangeKind;

// A property written through the runtime, and the property names the runtime then reads.
void add_property(LifecycleHome& h, const ws::WorkspaceDescriptor& d, const std::string& name,
                  types::PropertyType type = types::PropertyType::Text,
                  std::optional<types::PropertyConfig> config = std::nullopt) {
    // The write goes through the home's writer and is announced as a change of properties, so the
    // runtime's later reads are tested against a change made the ordinary way rather than by
    // editing the bundle behind its back.
    h.write(
        d,
        [&](SQLite::Database& db, const ws::WorkspaceDescriptor&) {
            // The one text serves as both name and display name, so property_names, which reads
            // display names, gives back exactly what the test passed in.
            return ws::properties::create_property_with_conn(db, name, name, type, config);
        },
        WorkspaceChangeKind::Properties);
}
// Takes a root rather than a descriptor, so a test can ask at the path a workspace has moved to
// while its old descriptor still names the former one.
std::string property_names(LifecycleHome& h, const std::string& root) {
    return h.access->with_workspace_read_for_path(root, [](SQLite::Database& db, const ws::WorkspaceDescriptor&) {
        std::string out;
        // Names are joined in the order the runtime lists them, without sorting: Owner and then
        // Due gives "Owner,Due", and a bundle with no properties gives an empty string.
        for (const auto& p : ws::properties::get_properties_with_conn(db))
            out += (out.empty() ? "" : ",") + p.display_name;
        return out;
    });
}
// Sets the direction alone and leaves the rest of the config at its defaults; the direction is
// what decides whether a removal is held up.
types::PropertyConfig relation(types::RelationDirection direction) {
    types::PropertyConfig c;
    c.relation_direction = direction;
    return c;
}

// --- storage transitions ------------------------------------------------------------------------------

TEST(WorkspaceStorageCommands, HomeAndPortableRoundTripOnARealBundle) {
    LifecycleHome h;
    const auto d = h.portable("Projects");
    // A user file beside .korvel. It is read back after both conversions to show that moving the
    // bundle leaves the folder's own content alone.
    testutil::write_file(fs::path(d.root_path) / "a.txt", "kept");
    add_property(h, d, "Status");
    const fs::path korvel = fs::path(d.root_path) / ".korvel";
    // Stops the test unless the bundle starts inside the folder; otherwise the later check that
    // .korvel is gone would pass without anything having moved.
    ASSERT_EQ(fs::path(d.storage_root), korvel);
    // Asked through a link to the root: the registry's root is converted and answered.
    fs::create_directory_symlink(d.root_path, h.root / "link");

    auto r = h.call("store_workspace_in_home_cmd", {{"path", (h.root / "link").string()}});
    ASSERT_TRUE(r.ok) << r.text;
    // The test can't predict the local bundle's directory, so it is read back from the registry
    // and then used to check the answer. The lookup uses the real root, not the link, and value()
    // throws if the conversion lost the registration.
    const auto local = ws::lifecycle::resolve_workspace_descriptor_exact(*h.store, d.root_path).value();
    EXPECT_EQ(r.text, LifecycleHome::descriptor_text(d.workspace_id, d.root_path, "local", local.storage_root));
    EXPECT_EQ(local.storage_mode, ws::WorkspaceStorageMode::Local);
    // rfind with position 0 is a prefix test. The trailing slash matters: without it a sibling
    // directory such as "home2" would count as lying under "home".
    EXPECT_EQ(fs::path(local.storage_root).string().rfind((h.root / "home").string() + "/", 0), 0u)
        << local.storage_root;
    EXPECT_FALSE(fs::exists(korvel));
    // The next command reads the moved bundle.
    EXPECT_EQ(property_names(h, d.root_path), "Status");
    // The registry and the access runtime must agree on where the bundle now lies; a snapshot
    // still naming .korvel would mean the runtime kept the old descriptor.
    EXPECT_EQ(h.access->open_snapshot({d.root_path, std::nullopt}).descriptor.storage_root, local.storage_root);

    r = h.call("make_workspace_portable_cmd", {{"path", d.root_path}});
    ASSERT_TRUE(r.ok) << r.text;
    // The workspace id is the same in both answers: a conversion moves the bundle but doesn't give
    // the workspace a new identity.
    EXPECT_EQ(r.text, LifecycleHome::descriptor_text(d.workspace_id, d.root_path, "portable", korvel));
    EXPECT_TRUE(fs::is_regular_file(korvel / "metadata.db"));
    // Together with the check that .korvel vanished on the way out, this shows that each direction
    // moves the bundle and leaves no second copy that could drift apart from it.
    EXPECT_FALSE(fs::exists(local.storage_root));
    EXPECT_EQ(property_names(h, d.root_path), "Status");
    EXPECT_EQ(testutil::read_file(fs::path(d.root_path) / "a.txt"), "kept");

    fs::create_directories(h.root / "plain");
    EXPECT_EQ(h.error("make_workspace_portable_cmd", {{"path", (h.root / "plain").string()}}),
              "Not a Korvel Workspace Folder (descriptor not found)");
    // Compared as a prefix, because the text that follows this part of the message is not pinned
    // here. A relative path is turned down as a bad argument, before the question of whether it is
    // a workspace comes up.
    EXPECT_EQ(h.error("store_workspace_in_home_cmd", {{"path", "relative/dir"}})
                  .rfind("invalid args `path` for command `store_workspace_in_home_cmd`: the path is not absolute", 0),
              0u);
}

TEST(WorkspaceStorageCommands, LocateMovesALocalWorkspaceToItsNewRoot) {
    LifecycleHome h;
    const auto d = h.local("Old");
    add_property(h, d, "Owner");
    // Opening a snapshot before the rename gives the runtime a slot for the old root, which the
    // end of the test needs in order to see that slot follow the move.
    h.access->open_snapshot({d.root_path, std::nullopt});
    fs::rename(d.root_path, h.root / "New");
    testutil::write_file(h.root / "a-file", "x");
    // This is the system Trash only because the fixture points HOME at the user folder and unsets
    // XDG_DATA_HOME. The directory really exists, so the refusal comes from where it lies and not
    // from its absence.
    fs::create_directories(h.user / ".local/share/Trash/files/Old");
    const auto portable = h.portable("Carried");
    // With its root gone this workspace is truly missing, so its refusal below can only be about
    // its being portable.
    fs::remove_all(portable.root_path);

    // Each row breaks one condition and keeps the others good: the first three pair the valid
    // missing workspace with a bad root, the last two pair the good root with an id that can't be
    // located.
    const struct {
        std::string id;
        fs::path root;
        std::string error;
    } refusals[] = {
        {d.workspace_id, h.root / "a-file", "Located Workspace root must be an existing directory"},
        {d.workspace_id, h.root / "absent", "Located Workspace root must be an existing directory"},
        {d.workspace_id, h.user / ".local/share/Trash/files/Old",
         "A folder in the system Trash cannot become a Workspace Folder"},
        {portable.workspace_id, h.root / "New", "Only a missing local Workspace can be located"},
        {"0b5f0a48-43a4-4d8e-9a59-3e1c7c1e2f10", h.root / "New",
         "Workspace '0b5f0a48-43a4-4d8e-9a59-3e1c7c1e2f10' is not registered"},
    };
    for (const auto& c : refusals)
        EXPECT_EQ(h.error("locate_missing_workspace_cmd", {{"workspaceId", c.id}, {"rootPath", c.root.string()}}),
                  c.error)
            << c.root;
    // None of the refusals changed a root. Carried comes before Old although it was registered
    // later, so the list is not in order of registration.
    EXPECT_EQ(h.registered_roots(), (std::vector<std::string>{portable.root_path, d.root_path}));

    const auto r = h.call("locate_missing_workspace_cmd",
                          {{"workspaceId", d.workspace_id}, {"rootPath", (h.root / "New").string()}});
    ASSERT_TRUE(r.ok) << r.text;
    // Only the root changes. The storage root is still the one from before the move, since a local
    // bundle doesn't lie in the folder and has no need to travel with it.
    EXPECT_EQ(r.text, LifecycleHome::descriptor_text(d.workspace_id, h.root / "New", "local", d.storage_root));
    // The open slot follows: the workspace answers at its new root, with its data.
    EXPECT_EQ(h.access->registered_slot(d.workspace_id)->descriptor().root_path, (h.root / "New").string());
    EXPECT_EQ(property_names(h, (h.root / "New").string()), "Owner");
}

TEST(WorkspaceStorageCommands, MarkMissingOnlyWhenTheRootIsGone) {
    LifecycleHome h;
    const auto d = h.local("Gone");
    h.access->open_snapshot({d.root_path, std::nullopt});
    // The command checks the disk itself and doesn't take the caller's word: while the folder
    // exists it refuses, and the registration stays as it was.
    EXPECT_EQ(h.error("mark_workspace_missing_cmd", {{"workspaceId", d.workspace_id}}),
              "Workspace root is still available");
    EXPECT_EQ(h.registered_roots(), std::vector<std::string>{d.root_path});
    EXPECT_EQ(h.error("mark_workspace_missing_cmd", {{"workspaceId", "0b5f0a48-43a4-4d8e-9a59-3e1c7c1e2f10"}}),
              "Workspace '0b5f0a48-43a4-4d8e-9a59-3e1c7c1e2f10' is not registered");

    fs::remove_all(d.root_path);
    // The slot is held across the command, so the revisions before and after are read from the
    // same object. The first reading comes after the folder is deleted, which leaves the command
    // as the cause of any difference.
    const auto slot = h.access->registered_slot(d.workspace_id);
    ASSERT_TRUE(slot);
    const auto before = slot->revisions();
    const auto r = h.call("mark_workspace_missing_cmd", {{"workspaceId", d.workspace_id}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "null");
    // Recorded, not forgotten: the registration stays (listed missing) with its bundle.
    EXPECT_EQ(h.registered_roots(), std::vector<std::string>{d.root_path});
    EXPECT_TRUE(fs::is_regular_file(fs::path(d.storage_root) / "metadata.db"));
    // Every revision moved, so the next open snapshot is built afresh.
    const auto after = slot->revisions();
    // Strictly greater for all five counters: one that stood still could let a reader keep data it
    // cached while the root was still there.
    EXPECT_GT(after.snapshot, before.snapshot);
    EXPECT_GT(after.schema, before.schema);
    EXPECT_GT(after.properties, before.properties);
    EXPECT_GT(after.catalog, before.catalog);
    EXPECT_GT(after.notes, before.notes);
}

// After the workspace's folder is deleted, property and note writes are refused with the text a cell
// write gives, and nothing reaches the bundle (which a cleanup would then remove).
TEST(WorkspaceStorageCommands, WritesIntoAWorkspaceWhoseFolderIsGoneAreRefused) {
    LifecycleHome h;
    const auto d = h.local("Gone");
    const std::string file = d.root_path + "/a.md";
    testutil::write_file(file, "a");
    add_property(h, d, "Owner");
    std::string owner;
    // The id is assigned when the property is created, so it is looked up by display name. An
    // empty id would make the property write fail for a reason of its own and hide the refusal
    // under test, hence the assertion after the loop.
    for (const auto& p : h.access->properties_for_path(d.root_path))
        if (p.display_name == "Owner") owner = p.id;
    ASSERT_FALSE(owner.empty());
    h.access->open_snapshot({d.root_path, std::nullopt});
    const fs::path db = fs::path(d.storage_root) / "metadata.db";
    // Read straight from the database file, not through the runtime whose refusals are being
    // tested. A local bundle lies outside the folder, so it can still be read once the folder is
    // gone.
    const std::string revision = wstest::sql(db, "SELECT commit_revision FROM workspace_state;");
    fs::remove_all(d.root_path);

    // One text for four different commands: a property value, a new property, a saved note and an
    // autosaved note must all be refused alike.
    const std::string refused = "Workspace root is unavailable: " + d.root_path;
    EXPECT_EQ(h.error("set_file_property_value_cmd", {{"workspacePath", d.root_path},
                                                      {"filePath", file},
                                                      {"filename", "a.md"},
                                                      {"propertyId", owner},
                                                      {"value", {{"valueText", "x"}}}}),
              refused);
    EXPECT_EQ(
        h.error("create_property_cmd",
                {{"workspacePath", d.root_path}, {"name", "due"}, {"displayName", "Due"}, {"propertyType", "text"}}),
        refused);
    EXPECT_EQ(h.error("set_file_note_cmd", {{"workspacePath", d.root_path}, {"filePath", file}, {"content", "hello"}}),
              refused);
    EXPECT_EQ(
        h.error("autosave_file_note_cmd",
                {{"workspacePath", d.root_path}, {"filePath", file}, {"content", "hello"}, {"expectedRevision", ""}}),
        refused);
    // An unchanged commit revision shows that no refused write was committed, and the count of one
    // that Owner is still the only property, with Due never created.
    EXPECT_EQ(wstest::sql(db, "SELECT commit_revision FROM workspace_state;"), revision);
    EXPECT_EQ(wstest::sql(db, "SELECT count(*) FROM properties;"), "1");
}

// A workspace marked missing is still found by id by locate, the cleanup preview, the cleanup and
// remove, and its values come back with it.
TEST(WorkspaceStorageCommands, AWorkspaceMarkedMissingIsStillFoundById) {
    LifecycleHome h;
    const auto a = h.local("A");
    const auto b = h.local("B");
    const auto c = h.local("C");
    add_property(h, a, "Owner");
    // The folders are renamed, not deleted, so that A can be located again at its "-away" path.
    // Each is opened first, so marking it missing acts on a workspace the runtime already holds.
    for (const auto* d : {&a, &b, &c}) {
        h.access->open_snapshot({d->root_path, std::nullopt});
        fs::rename(d->root_path, d->root_path + "-away");
        ASSERT_TRUE(h.call("mark_workspace_missing_cmd", {{"workspaceId", d->workspace_id}}).ok);
    }
    const auto listed = h.call("list_workspace_folder_summaries_cmd");
    ASSERT_TRUE(listed.ok) << listed.text;
    // Without the size check an empty list would pass the loop below, as there would be no row to
    // compare.
    ASSERT_EQ(listed.value.size(), 3u);
    for (const auto& row : listed.value) EXPECT_EQ(row["status"], "missing") << row.dump();

    // Located: back with its values.
    auto r =
        h.call("locate_missing_workspace_cmd", {{"workspaceId", a.workspace_id}, {"rootPath", a.root_path + "-away"}});
    // Locating must undo the missing mark as well as change the root; reading Owner at the new
    // path proves the workspace is usable again, not merely listed.
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(property_names(h, a.root_path + "-away"), "Owner");
    // Removed by id.
    r = h.call("remove_workspace_cmd", {{"workspaceId", b.workspace_id}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_FALSE(fs::exists(b.storage_root));
    // Counted and cleaned up.
    EXPECT_EQ(h.call("preview_missing_workspace_cleanup_cmd").text,
              R"({"candidateCount":1,"trashBundleCount":1,"registryOnlyCount":0})");
    // A has been located and B removed, so C alone is left. It is local, so its bundle is deleted
    // with the registration and it counts as a trashed bundle, not as registry only.
    EXPECT_EQ(h.call("cleanup_missing_workspaces_cmd").text,
              R"({"removedCount":1,"trashedBundleCount":1,"registryOnlyCount":0,"failures":[]})");
    EXPECT_FALSE(fs::exists(c.storage_root));
    EXPECT_EQ(h.registered_roots(), std::vector<std::string>{a.root_path + "-away"});
}

// A portable workspace carried away (an unplugged drive, a move in a shell) is its own again when it
// comes back, under its id and with its values, whatever was done meanwhile: marked missing, forgotten,
// cleaned up, or nothing (the folder moved or renamed outside the app).
TEST(WorkspacePortableCommands, APortableWorkspaceCarriedAwayComesBackUnderItsId) {
    // One way of being carried away. The callback runs while the folder is at its "-moved" path,
    // after the rename and before any move back.
    struct Case {
        const char* name;
        std::function<void(LifecycleHome&, const ws::WorkspaceDescriptor&)> meanwhile;
        bool moved_for_good;  // found again at the new path, not brought back
    };
    const std::vector<Case> cases = {
        {"marked missing",
         [](LifecycleHome& h, const ws::WorkspaceDescriptor& d) {
             // An ASSERT inside a lambda returns from the lambda alone; the test body goes on, and
             // the failure is reported under the case's trace.
             ASSERT_TRUE(h.call("mark_workspace_missing_cmd", {{"workspaceId", d.workspace_id}}).ok);
         },
         false},
        {"forgotten",
         [](LifecycleHome& h, const ws::WorkspaceDescriptor& d) {
             ASSERT_TRUE(h.call("forget_missing_portable_workspace_cmd", {{"workspaceId", d.workspace_id}}).ok);
         },
         false},
        {"cleaned up",
         [](LifecycleHome& h, const ws::WorkspaceDescriptor&) {
             // The bundle travelled inside the folder, so cleanup finds nothing to delete and
             // drops the registration only: one removed, no trashed bundle, one registry only.
             EXPECT_EQ(h.call("cleanup_missing_workspaces_cmd").text,
                       R"({"removedCount":1,"trashedBundleCount":0,"registryOnlyCount":1,"failures":[]})");
         },
         false},
        {"moved outside the app", [](LifecycleHome&, const ws::WorkspaceDescriptor&) {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh home for each case keeps the registry of one from deciding the next. Its
        // destructor also puts the environment back before the following home saves it.
        LifecycleHome h;
        const auto d = h.portable("P");
        add_property(h, d, "Owner");
        h.access->open_snapshot({d.root_path, std::nullopt});
        const std::string away = d.root_path + "-moved";
        fs::rename(d.root_path, away);
        c.meanwhile(h, d);
        // Where the folder ends up: the moved path in the last case, the original one in the
        // others, which are renamed back on the next line.
        const std::string here = c.moved_for_good ? away : d.root_path;
        if (!c.moved_for_good) fs::rename(away, d.root_path);

        const auto inspected = h.call("inspect_portable_workspace_cmd", {{"path", here}});
        ASSERT_TRUE(inspected.ok) << inspected.text;
        // In the last case the id is still registered at the old path when this is asked. That is
        // no collision, because the folder there no longer exists; compare a copied bundle, whose
        // original is still in place.
        EXPECT_EQ(inspected.value["hasCollision"], false) << inspected.text;
        const auto opened = h.call("open_workspace_as_copy_cmd", {{"path", here}});
        ASSERT_TRUE(opened.ok) << opened.text;
        EXPECT_EQ(opened.value["workspaceId"], d.workspace_id);
        // Exactly one root: the registration is moved or made anew at this path, and no stale row
        // for the old one stays beside it.
        EXPECT_EQ(h.registered_roots(), std::vector<std::string>{here});
        // Readable and writable again, with what it held.
        EXPECT_EQ(property_names(h, here), "Owner");
        // The descriptor from before the move still names the old root and storage root. A copy is
        // pointed at the present place, so the write below goes to the bundle that was opened.
        ws::WorkspaceDescriptor now = d;
        now.root_path = here;
        now.storage_root = (fs::path(here) / ".korvel").string();
        add_property(h, now, "Due");
        EXPECT_EQ(property_names(h, here), "Owner,Due");
        // Loading it again changes nothing.
        EXPECT_EQ(h.call("open_workspace_as_copy_cmd", {{"path", here}}).value["workspaceId"], d.workspace_id);
    }
}

// --- missing workspaces -------------------------------------------------------------------------------

TEST(WorkspaceCleanupCommands, PreviewThenCleanupRemovesOnlyTheCandidates) {
    // An empty registry is a normal answer with zero counts and an empty failure list, not an
    // error.
    LifecycleHome h;
    EXPECT_EQ(h.call("preview_missing_workspace_cleanup_cmd").text,
              R"({"candidateCount":0,"trashBundleCount":0,"registryOnlyCount":0})");
    EXPECT_EQ(h.call("cleanup_missing_workspaces_cmd").text,
              R"({"removedCount":0,"trashedBundleCount":0,"registryOnlyCount":0,"failures":[]})");

    const auto keep = h.local("a-keep");
    const auto gone = h.local("b-gone");
    const auto carried = h.portable("c-carried");
    testutil::write_file(fs::path(keep.root_path) / "note.txt", "keep me");
    // Opened so that the runtime has a slot for it; the check at the end that the slot is gone
    // would otherwise prove little.
    h.access->open_snapshot({gone.root_path, std::nullopt});
    fs::remove_all(gone.root_path);
    fs::remove_all(carried.root_path);
    // The directory that holds the local bundle, taken while the descriptor is at hand, so that
    // its siblings can be searched after the bundle is deleted.
    const fs::path bundles = fs::path(gone.storage_root).parent_path();
    // The trees record names, kinds and file digests, so the comparisons after the cleanup catch a
    // changed byte as well as an added or lost file.
    const std::string kept_root = LifecycleHome::tree(keep.root_path),
                      kept_bundle = LifecycleHome::tree(keep.storage_root);

    // Two candidates split by where their bundle lies: b-gone is local and still has one to
    // delete, while c-carried lost its .korvel along with its folder and has only a registration
    // left.
    EXPECT_EQ(h.call("preview_missing_workspace_cleanup_cmd").text,
              R"({"candidateCount":2,"trashBundleCount":1,"registryOnlyCount":1})");
    EXPECT_EQ(h.registered_roots().size(), 3u);  // the preview changed nothing
    EXPECT_TRUE(fs::exists(gone.storage_root));

    const auto r = h.call("cleanup_missing_workspaces_cmd");
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, R"({"removedCount":2,"trashedBundleCount":1,"registryOnlyCount":1,"failures":[]})");
    EXPECT_EQ(h.registered_roots(), std::vector<std::string>{keep.root_path});
    // The local bundle is deleted, with no retired copy left beside it; the healthy workspace and its
    // bundle are untouched and its slot stays.
    EXPECT_FALSE(fs::exists(gone.storage_root));
    for (const auto& e : fs::directory_iterator(bundles))
        EXPECT_EQ(e.path().filename().string().find("retired"), std::string::npos) << e.path();
    EXPECT_EQ(LifecycleHome::tree(keep.root_path), kept_root);
    EXPECT_EQ(LifecycleHome::tree(keep.storage_root), kept_bundle);
    EXPECT_EQ(h.access->registered_slot(gone.workspace_id), nullptr);
    EXPECT_EQ(h.call("preview_missing_workspace_cleanup_cmd").text,
              R"({"candidateCount":0,"trashBundleCount":0,"registryOnlyCount":0})");
}

TEST(WorkspaceCleanupCommands, APortableFoldersDataIsNeverDeleted) {
    LifecycleHome h;
    // A portable folder whose .korvel names another workspace (copied in from elsewhere): unhealthy,
    // but the data in the user's folder is theirs; only the registration goes.
    const auto other = h.portable("other");
    const auto d = h.portable("copied-into");
    // The workspace's own .korvel must go first: cp -a into an existing directory would put the
    // copy inside it, and the folder would keep its own identity.
    fs::remove_all(d.storage_root);
    wstest::run("cp -a " + wstest::quote(other.storage_root) + " " + wstest::quote(d.storage_root));
    const std::string before = LifecycleHome::tree(d.root_path);

    // A folder can be a candidate while its root still exists. The original workspace holding the
    // same id is healthy and isn't counted.
    EXPECT_EQ(h.call("preview_missing_workspace_cleanup_cmd").text,
              R"({"candidateCount":1,"trashBundleCount":0,"registryOnlyCount":1})");
    EXPECT_EQ(h.call("cleanup_missing_workspaces_cmd").text,
              R"({"removedCount":1,"trashedBundleCount":0,"registryOnlyCount":1,"failures":[]})");
    EXPECT_EQ(h.registered_roots(), std::vector<std::string>{other.root_path});
    EXPECT_EQ(LifecycleHome::tree(d.root_path), before);
}

TEST(WorkspaceCleanupCommands, OneFailedRemovalLeavesTheOthersDone) {
    KORVEL_NEEDS_TEST_HOOKS();
    LifecycleHome h;
    // The workspace that will fail is named to fall between two that succeed, and it is the only
    // local one, which lets the injected failure single it out.
    const auto first = h.portable("a-first");
    const auto second = h.local("b-second");
    const auto third = h.portable("c-third");
    for (const auto* d : {&first, &second, &third}) fs::remove_all(d->root_path);
    // Only the local removal reaches this step of its transition.
    ::setenv("KORVEL_TEST_FAIL_AT", "remove:demoted", 1);
    const auto r = h.call("cleanup_missing_workspaces_cmd");
    ::unsetenv("KORVEL_TEST_FAIL_AT");
    // The variable is cleared before the first assertion, because a failing ASSERT leaves the test
    // at once and would otherwise leave the failure switched on for later tests in the process.
    ASSERT_TRUE(r.ok) << r.text;
    // Must hold before the first failure is indexed below.
    ASSERT_EQ(r.value["failures"].size(), 1u) << r.text;
    const auto& f = r.value["failures"][0];
    // The whole answer is compared, with the error's own text spliced in through dump() so that it
    // is quoted and escaped as the answer has it. The two portable removals make both counts 2;
    // the failed local one adds nothing to the trashed bundles.
    EXPECT_EQ(r.text, R"({"removedCount":2,"trashedBundleCount":0,"registryOnlyCount":2,"failures":[{"workspaceId":")" +
                          second.workspace_id + R"(","rootPath":")" + second.root_path + R"(","error":)" +
                          json(f["error"].get<std::string>()).dump() + "}]}");
    EXPECT_NE(f["error"].get<std::string>().find("injected failure"), std::string::npos) << f["error"];
    // The failed one keeps its registration and its bundle.
    EXPECT_EQ(h.registered_roots(), std::vector<std::string>{second.root_path});
    EXPECT_TRUE(fs::is_regular_file(fs::path(second.storage_root) / "metadata.db"));
}

TEST(WorkspaceRemoveCommands, RemoveDeletesTheBundleAndKeepsTheFolder) {
    LifecycleHome h;
    const auto d = h.local("Projects");
    const auto portable = h.portable("Carried");
    const auto other = h.local("Other");
    for (const auto* w : {&d, &portable}) testutil::write_file(fs::path(w->root_path) / "doc.txt", "mine");
    add_property(h, d, "Link", types::PropertyType::Relation, relation(types::RelationDirection::OneWay));
    h.access->open_snapshot({d.root_path, std::nullopt});
    // Taken after the property is written and the snapshot opened, so a later difference can only
    // come from the removals.
    const std::string other_before = LifecycleHome::tree(other.storage_root),
                      root_before = LifecycleHome::tree(d.root_path);

    // A one-way relation does not hold the removal up.
    auto r = h.call("remove_workspace_cmd", {{"workspaceId", d.workspace_id}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "null");
    EXPECT_FALSE(fs::exists(d.storage_root));
    for (const auto& e : fs::directory_iterator(fs::path(d.storage_root).parent_path()))
        EXPECT_EQ(e.path().filename().string().find("retired"), std::string::npos) << e.path();
    // The registration, the open slot and the folder are checked apart, since a removal could
    // clear one and leave another: a slot left behind would go on serving a deleted bundle.
    EXPECT_EQ(ws::lifecycle::resolve_workspace_descriptor_exact(*h.store, d.root_path), std::nullopt);
    EXPECT_EQ(h.access->registered_slot(d.workspace_id), nullptr);
    EXPECT_EQ(LifecycleHome::tree(d.root_path), root_before);

    // A portable workspace's bundle is its folder's .korvel: it goes, the folder's files stay.
    r = h.call("remove_workspace_cmd", {{"workspaceId", portable.workspace_id}});
    ASSERT_TRUE(r.ok) << r.text;
    // ls -A lists hidden entries too, so a .korvel left behind would show up beside doc.txt.
    EXPECT_EQ(wstest::run("cd " + wstest::quote(portable.root_path) + " && ls -A"), "doc.txt");
    EXPECT_EQ(h.registered_roots(), std::vector<std::string>{other.root_path});
    EXPECT_EQ(LifecycleHome::tree(other.storage_root), other_before);

    // Removing the same id twice is an error and not a silent success.
    EXPECT_EQ(h.error("remove_workspace_cmd", {{"workspaceId", d.workspace_id}}),
              "Workspace '" + d.workspace_id + "' is not registered");
}

TEST(WorkspaceRemoveCommands, TwoWayRelationsHoldTheRemovalUp) {
    LifecycleHome h;
    const auto d = h.local("Projects");
    // A plain text property sits between two two-way relations. The refusal names Tasks and Owner,
    // in the order they were created, and passes over Plain.
    add_property(h, d, "Tasks", types::PropertyType::Relation, relation(types::RelationDirection::TwoWay));
    add_property(h, d, "Plain");
    add_property(h, d, "Owner", types::PropertyType::Relation, relation(types::RelationDirection::TwoWay));
    const std::string before = LifecycleHome::tree(d.storage_root);
    EXPECT_EQ(h.error("remove_workspace_cmd", {{"workspaceId", d.workspace_id}}),
              "Convert or delete Two-way Relations before removing this Workspace Folder: Tasks, Owner");
    // The relations are checked before anything is touched: the bundle's files are the same byte
    // for byte and the workspace stays registered.
    EXPECT_EQ(LifecycleHome::tree(d.storage_root), before);
    EXPECT_EQ(h.registered_roots(), std::vector<std::string>{d.root_path});
}

TEST(WorkspaceRemoveCommands, ForgetDropsTheRegistrationAndLeavesTheData) {
    LifecycleHome h;
    const auto gone = h.portable("a-gone");
    const auto here = h.portable("b-here");
    // Only the workspace whose folder stays is opened, so the loop below covers forgetting one
    // with an open slot as well as one without.
    h.access->open_snapshot({here.root_path, std::nullopt});
    fs::remove_all(gone.root_path);
    const std::string here_before = LifecycleHome::tree(here.root_path);

    EXPECT_EQ(
        h.error("forget_missing_portable_workspace_cmd", {{"workspaceId", "0b5f0a48-43a4-4d8e-9a59-3e1c7c1e2f10"}}),
        "Workspace '0b5f0a48-43a4-4d8e-9a59-3e1c7c1e2f10' is not registered");
    EXPECT_EQ(h.registered_roots().size(), 2u);

    // Despite the command's name it also accepts a workspace whose folder is still there. That
    // makes it the case where leaving the data alone can be checked, by the tree compared at the
    // end.
    for (const auto* d : {&gone, &here}) {
        const auto r = h.call("forget_missing_portable_workspace_cmd", {{"workspaceId", d->workspace_id}});
        ASSERT_TRUE(r.ok) << r.text;
        EXPECT_EQ(r.text, "null");
        EXPECT_EQ(h.access->registered_slot(d->workspace_id), nullptr);
    }
    EXPECT_TRUE(h.registered_roots().empty());
    EXPECT_EQ(LifecycleHome::tree(here.root_path), here_before);
}

}  // namespace

namespace {

TEST(WorkspaceLifecycleCommands, BeforeReadyTheAccessRuntimeIsAskedForFirst) {
    // Sets up its own store and application instead of LifecycleHome, which already comes with the
    // access runtime whose absence is the point here.
    testutil::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "w");
    auto store = korvel::folder_store::FolderStoreState::open_or_create(root / "home");  // no access runtime yet
    korvel::testing::FakeApp app;
    korvel::lib::CommandTable table;
    korvel::commands::register_all(table);
    // The id is registered nowhere and the folder is a plain one, so with access present these
    // calls would give other answers. Getting the "until Ready" text shows that access is asked
    // for before the arguments are looked up.
    const std::string id = "0b5f0a48-43a4-4d8e-9a59-3e1c7c1e2f10", w = (root / "w").string();
    const struct {
        const char* name;
        json args;
    } calls[] = {
        {"store_workspace_in_home_cmd", {{"path", w}}},
        {"make_workspace_portable_cmd", {{"path", w}}},
        {"locate_missing_workspace_cmd", {{"workspaceId", id}, {"rootPath", w}}},
        {"mark_workspace_missing_cmd", {{"workspaceId", id}}},
        {"cleanup_missing_workspaces_cmd", json::object()},
        {"forget_missing_portable_workspace_cmd", {{"workspaceId", id}}},
        {"remove_workspace_cmd", {{"workspaceId", id}}},
        {"open_workspace_as_copy_cmd", {{"path", w}}},
    };
    // Before activation the folder store is not registered at all: the channel's own refusal.
    auto a = korvel::testing::invoke(table, app, calls[0].name, calls[0].args);
    EXPECT_EQ(a.kind, korvel::testing::Answer::Error);
    // Searched for a part only, since this refusal is worded by the command channel and not by the
    // workspace commands.
    EXPECT_NE(a.text.find("folderStore"), std::string::npos) << a.text;
    // From here the store is registered but still has no access runtime, the state between the two
    // refusals this test tells apart.
    app.states().manage(store);
    for (const auto& c : calls) {
        a = korvel::testing::invoke(table, app, c.name, c.args);
        EXPECT_EQ(a.text, "Workspace access is unavailable until Ready") << c.name;
    }
    // The commands that need no access handle answer already.
    a = korvel::testing::invoke(table, app, "preview_missing_workspace_cleanup_cmd");
    // The preview only counts, so the store alone is enough for it; the cleanup that acts on the
    // same candidates is among the refused calls above.
    EXPECT_EQ(a.kind, korvel::testing::Answer::Bytes) << a.text;
    EXPECT_EQ(a.text, R"({"candidateCount":0,"trashBundleCount":0,"registryOnlyCount":0})");
}

}  // namespace
