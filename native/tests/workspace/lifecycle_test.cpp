// Registration, missing workspaces, copies and the developer-hidden flag on a real folder store in a
// temporary home tree.
#include <cstdlib>

#include <gtest/gtest.h>

#include "workspace/helpers.hpp"
#include "services/workspace/lifecycle_ops.hpp"

using namespace wstest;
namespace lc = korvel::services::workspace::lifecycle;

namespace {

std::string registry(Home& h) {
    std::string out;
    for (const auto& row : h.store->list_structured_workspaces())
        out += fs::path(row.root_path).filename().string() + (row.missing() ? "(missing) " : " ");
    return out;
}

}  // namespace

TEST(WorkspaceLifecycle, InitMakesALocalWorkspaceAndForgetKeepsItsBundle) {
    Home h;
    fs::create_directories(h.root / "notes");
    const auto schema = lc::init_workspace(*h.store, (h.root / "notes").string(), std::string("My notes"));
    EXPECT_EQ(schema.name.value_or(""), "My notes");
    const auto d = lc::resolve_workspace_descriptor_exact(*h.store, (h.root / "notes").string()).value();
    EXPECT_EQ(d.storage_mode, ws::WorkspaceStorageMode::Local);
    EXPECT_EQ(schema.workspace_id.value_or(""), d.workspace_id);

    EXPECT_EQ(error_of([&] { lc::forget_workspace_by_id(*h.store, "not-a-uuid"); }), "Invalid Folder ID: not-a-uuid");
    EXPECT_EQ(registry(h), "notes ");
    // Any spelling of the id names the workspace.
    std::string upper = d.workspace_id;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    lc::forget_workspace_by_id(*h.store, "{" + upper + "}");
    EXPECT_EQ(registry(h), "");
    EXPECT_TRUE(fs::exists(fs::path(d.storage_root) / "metadata.db"));
}

// Mark missing, locate and remove find a workspace whose root is gone, while another workspace is
// registered beside it.
TEST(WorkspaceLifecycle, AWorkspaceWhoseRootIsGoneIsMarkedLocatedOrRemoved) {
    Home h;
    const auto keep = h.local("keep");
    const auto a = h.local("a");
    EXPECT_EQ(error_of([&] { lc::mark_workspace_missing(*h.store, a.workspace_id); }),
              "Workspace root is still available");
    EXPECT_EQ(error_of([&] { lc::mark_workspace_missing(*h.store, "00000000-0000-0000-0000-000000000001"); }),
              "Structured Folder not found: 00000000-0000-0000-0000-000000000001");

    // Located through a link: the canonical path is registered; the workspace keeps its id and bundle.
    run("mv " + quote(h.root / "a") + " " + quote(h.root / "a-moved") + " && ln -s a-moved " +
        quote(h.root / "via-link"));
    EXPECT_EQ(registry(h), "a(missing) keep ");
    const auto found = lc::registered_workspace_by_id(*h.store, a.workspace_id).value();
    EXPECT_EQ(found.storage_root, a.storage_root);
    const auto located = lc::locate_missing_workspace(*h.store, a.workspace_id, (h.root / "via-link").string());
    EXPECT_EQ(located.root_path, (h.root / "a-moved").string());
    EXPECT_EQ(located.workspace_id, a.workspace_id);
    EXPECT_EQ(located.storage_root, a.storage_root);
    EXPECT_EQ(registry(h), "a-moved keep ");

    // Gone again: marked missing, it stays registered (listed missing), its bundle kept.
    fs::remove_all(h.root / "a-moved");
    lc::mark_workspace_missing(*h.store, a.workspace_id);
    EXPECT_EQ(registry(h), "a-moved(missing) keep ");
    EXPECT_TRUE(fs::exists(fs::path(a.storage_root) / "metadata.db"));
    EXPECT_TRUE(lc::registered_workspace_by_id(*h.store, a.workspace_id).has_value());
    lc::remove_workspace_data_by_id(*h.store, a.workspace_id);
    EXPECT_FALSE(fs::exists(a.storage_root));

    // Remove data by id with the root gone.
    const auto b = h.local("b");
    fs::remove_all(h.root / "b");
    lc::remove_workspace_data_by_id(*h.store, b.workspace_id);
    EXPECT_EQ(registry(h), "keep ");
    EXPECT_TRUE(lc::resolve_workspace_descriptor_by_id(*h.store, keep.workspace_id).has_value());
}

TEST(WorkspaceLifecycle, LocateRefusals) {
    Home h;
    const auto a = h.local("a");
    const auto other = h.local("other");
    const auto p = h.portable("p");
    fs::remove_all(h.root / "a");
    testutil::write_file(h.root / "file", "x");
    fs::create_directories(h.root / "u" / ".Trash" / "x");
    struct Case {
        std::string id, target, error;
    };
    const std::vector<Case> cases = {
        {a.workspace_id, (h.root / "file").string(), "Located Workspace root must be an existing directory"},
        {a.workspace_id, (h.root / "nowhere").string(), "Located Workspace root must be an existing directory"},
        {a.workspace_id, (h.root / "u" / ".Trash" / "x").string(),
         "A folder in the system Trash cannot become a Workspace Folder"},
        {p.workspace_id, (h.root / "u").string(), "Only a missing local Workspace can be located"},
        // A workspace whose folder is there is not missing (nor is its bind-mount alias another home for it).
        {other.workspace_id, (h.root / "u").string(), "Workspace root is still available"},
        {"00000000-0000-0000-0000-000000000001", (h.root / "u").string(),
         "Structured Folder not found: 00000000-0000-0000-0000-000000000001"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { lc::locate_missing_workspace(*h.store, c.id, c.target); }), c.error) << c.target;
    // XDG_DATA_HOME elsewhere: the usual home trash is still a trash, refused before anything moves.
    {
        const fs::path home_trash = h.root / "user" / ".local" / "share" / "Trash" / "files" / "x";
        fs::create_directories(home_trash);
        const char* old_xdg = std::getenv("XDG_DATA_HOME");
        const std::string saved = old_xdg ? old_xdg : "";
        ::setenv("XDG_DATA_HOME", (h.root / "elsewhere").c_str(), 1);
        EXPECT_EQ(error_of([&] { lc::locate_missing_workspace(*h.store, a.workspace_id, home_trash.string()); }),
                  "A folder in the system Trash cannot become a Workspace Folder");
        if (old_xdg)
            ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(lc::registered_workspace_by_id(*h.store, a.workspace_id)->root_path, a.root_path);
    }
    // Onto another workspace's root: the registry refuses (a current location is unique).
    EXPECT_FALSE(error_of([&] { lc::locate_missing_workspace(*h.store, a.workspace_id, other.root_path); }).empty());
    EXPECT_EQ(registry(h), "a(missing) other p ");
}

TEST(WorkspaceLifecycle, SystemTrashPaths) {
    const char* old_xdg = std::getenv("XDG_DATA_HOME");
    const std::string saved = old_xdg ? old_xdg : "";
    ::setenv("XDG_DATA_HOME", "/home/u/data", 1);
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/Volumes/Disk/.Trashes/501/x", true},
        {"/Users/u/.Trash/x", true},
        {"/mnt/.Trash-1000/x", true},
        {"C:/$RECYCLE.BIN/x", true},
        {"/d/RECYCLER/x", true},
        {"/Users/u/trash", false},
        {"/Users/u/.trashcan", false},
        {"/home/u/data/Trash", true},
        {"/home/u/data/Trash/files/x", true},
        {"/home/u/data/Trashy", false},
        {"/home/u/data", false},
        // The home trash by its usual place, while XDG_DATA_HOME points elsewhere.
        {"/home/u/.local/share/Trash/files/x", true},
        {"/home/u/.local/share/Trashcan", false},
    };
    for (const auto& [path, in] : cases) EXPECT_EQ(lc::is_path_in_system_trash(path), in) << path;
    if (old_xdg)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

TEST(WorkspaceLifecycle, OpenAsCopyAndDeveloperHidden) {
    Home h;
    const auto p = h.portable("p");
    // The same folder copied with its bundle: registered as a copy with a new id.
    run("cp -a " + quote(h.root / "p") + " " + quote(h.root / "copy"));
    const auto copy = lc::open_workspace_as_copy(*h.store, (h.root / "copy").string());
    EXPECT_NE(copy.workspace_id, p.workspace_id);
    EXPECT_EQ(copy.root_path, (h.root / "copy").string());
    EXPECT_EQ(copy.storage_root, (h.root / "copy" / ".korvel").string());
    EXPECT_EQ(lc::to_json(copy).dump().substr(0, 15), R"({"workspaceId":)");

    namespace dt = lc::detail;
    EXPECT_EQ(error_of([&] { dt::set_workspace_developer_hidden(*h.store, "garbage", true, false); }),
              "Hide from Workspaces is available only in developer mode");
    EXPECT_EQ(error_of([&] { dt::set_workspace_developer_hidden(*h.store, "garbage", true, true); }),
              "Invalid workspace ID: garbage");
    dt::set_workspace_developer_hidden(*h.store, p.workspace_id, true, true);
    EXPECT_TRUE(h.store->developer_hidden(p.workspace_id));
    // The build decides developer mode itself: a debug build is in it, any other refuses.
#ifdef NDEBUG
    EXPECT_EQ(error_of([&] { lc::set_workspace_developer_hidden(*h.store, p.workspace_id, false); }),
              "Hide from Workspaces is available only in developer mode");
    EXPECT_TRUE(h.store->developer_hidden(p.workspace_id));
#else
    lc::set_workspace_developer_hidden(*h.store, p.workspace_id, false);
    EXPECT_FALSE(h.store->developer_hidden(p.workspace_id));
#endif
}

TEST(WorkspaceLifecycle, ReadBundleWorkspaceId) {
    Home h;
    fs::create_directories(h.root / "b1" / "metadata.db");
    EXPECT_EQ(
        error_of([&] { lc::read_bundle_workspace_id(h.root / "b1"); }),
        "Not a Korvel Workspace Folder (metadata.db not found at '" + (h.root / "b1" / "metadata.db").string() + "')");
    fs::create_directories(h.root / "b2");
    sql(h.root / "b2" / "metadata.db", "CREATE TABLE t(x);");
    EXPECT_EQ(error_of([&] { lc::read_bundle_workspace_id(h.root / "b2"); }).rfind("Failed to read workspace_id: ", 0),
              0u);
    sql(h.root / "b2" / "metadata.db", "CREATE TABLE collection_meta(key TEXT, value TEXT);");
    EXPECT_EQ(error_of([&] { lc::read_bundle_workspace_id(h.root / "b2"); }),
              "Portable Workspace at '" + (h.root / "b2").string() + "' has no stable workspace_id");
    sql(h.root / "b2" / "metadata.db", "INSERT INTO collection_meta VALUES ('workspace_id', 'abc');");
    EXPECT_EQ(lc::read_bundle_workspace_id(h.root / "b2"), "abc");
}

// A plain folder (no workspace) seen through a bind mount has one Folder too: a header hidden at the
// alias makes the Folder, and the same write at the real path is refused in words rather than making a
// second current location for the one directory.
TEST(WorkspaceLifecycle, APlainFolderSeenThroughABindMountGetsOneFolder) {
    Home h;
    fs::create_directories(h.root / "real" / "sub");
    fs::create_directories(h.root / "alias");
    run("mount --bind " + quote(h.root / "real") + " " + quote(h.root / "alias"));
    struct Unmount {
        fs::path p;
        ~Unmount() { std::system(("umount " + quote(p)).c_str()); }
    } unmount{h.root / "alias"};
    const fs::path db = h.root / "home" / "data" / "profile.db";
    const std::string alias = (h.root / "alias" / "sub").string(), real = (h.root / "real" / "sub").string();
    ASSERT_TRUE(h.store->commit_folder(alias, 0, korvel::folder_store::FolderHeaderMode::File, true, 1000));
    EXPECT_EQ(
        error_of([&] { h.store->commit_folder(real, 0, korvel::folder_store::FolderHeaderMode::File, true, 1001); }),
        "invalid profile store: " + real + " is the folder already registered at " + alias +
            ": one folder seen at two paths (as through a bind mount) cannot hold two registrations");
    EXPECT_EQ(sql(db, "SELECT normalized_path FROM folder_locations WHERE location_state = 'current';"), alias);
    // The registered path itself is written as before.
    EXPECT_TRUE(h.store->commit_folder(alias, 1, korvel::folder_store::FolderHeaderMode::Page, true, 1002));
}

// A directory seen at a second path through a bind mount is the registered folder: making a workspace
// of the alias, or hiding its header, is refused with the text a relocation onto it gives, and no
// second Folder is made for the one directory.
TEST(WorkspaceLifecycle, ABindMountAliasOfAWorkspaceGetsNoRegistrationOfItsOwn) {
    Home h;
    const auto w = h.local("w");
    fs::create_directories(h.root / "alias");
    run("mount --bind " + quote(w.root_path) + " " + quote(h.root / "alias"));
    struct Unmount {
        fs::path p;
        ~Unmount() { std::system(("umount " + quote(p)).c_str()); }
    } unmount{h.root / "alias"};
    const fs::path db = h.root / "home" / "data" / "profile.db";
    const std::string folders = sql(db, "SELECT count(*) FROM folders;");
    // The text a relocation onto the alias gives.
    const std::string refused =
        "invalid profile store: " + (h.root / "alias").string() + " is the folder already registered at " +
        w.root_path + ": one folder seen at two paths (as through a bind mount) cannot hold two registrations";
    EXPECT_EQ(error_of([&] { lc::init_workspace(*h.store, (h.root / "alias").string(), std::nullopt); }), refused);
    EXPECT_EQ(error_of([&] {
                  h.store->commit_folder((h.root / "alias").string(), 0, korvel::folder_store::FolderHeaderMode::File,
                                         true, 1000);
              }),
              refused);
    EXPECT_EQ(sql(db, "SELECT count(*) FROM folders;"), folders);
    EXPECT_EQ(h.store->list_structured_workspaces().size(), 1u);
    EXPECT_FALSE(fs::exists(h.root / "home" / "workspaces" / "alias"));
}
