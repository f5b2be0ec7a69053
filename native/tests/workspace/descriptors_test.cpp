// Descriptors and their resolution on a real home tree: exact and by-id resolution, the navigation
// context, the registry list, and the read-only descriptor of a bundle the profile has not taken over.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "folder_store/bundle_queries.hpp"
#include "folder_store/structured/presentation_document.hpp"
#include "folder_store/structured/presentation_files.hpp"
#include "folder_store/structured/presentation_write.hpp"
#include "folder_store/structured/store.hpp"
#include "services/workspace/db.hpp"
#include "services/workspace/folder_domain.hpp"
#include "workspace/helpers.hpp"

using namespace wstest;
namespace st = korvel::folder_store::structured;
namespace lc = korvel::services::workspace::lifecycle;

TEST(WorkspaceDescriptors, ExactResolutionOfRegisteredLocalAndPortableFoldersAndOfPathsThatAreNone) {
    Home h;
    const auto local = h.local("notes");
    EXPECT_EQ(local.root_path, (h.root / "notes").string());
    EXPECT_EQ(local.storage_mode, ws::WorkspaceStorageMode::Local);
    EXPECT_EQ(local.storage_root, (h.root / "home/workspaces" / local.workspace_id).string());
    EXPECT_TRUE(local.writable);
    EXPECT_EQ(local.workspace_id.size(), 36u);
    EXPECT_EQ(to_json(local).dump(),
              fmt::format(R"({{"workspaceId":"{}","rootPath":"{}","storageMode":"local","storageRoot":"{}"}})",
                          local.workspace_id, local.root_path, local.storage_root));

    // Through a symbolic link: the canonical root.
    fs::create_directory_symlink(h.root / "notes", h.root / "via-link");
    EXPECT_EQ(lc::resolve_workspace_descriptor_exact(*h.store, (h.root / "via-link").string()), local);

    const auto portable = h.portable("papers");
    EXPECT_EQ(portable.storage_mode, ws::WorkspaceStorageMode::Portable);
    EXPECT_EQ(portable.storage_root, (h.root / "papers/.korvel").string());
    EXPECT_TRUE(portable.writable);

    // A subfolder of a workspace and an ordinary folder are no workspace.
    fs::create_directories(h.root / "notes/sub");
    fs::create_directories(h.root / "plain");
    EXPECT_EQ(lc::resolve_workspace_descriptor_exact(*h.store, (h.root / "notes/sub").string()), std::nullopt);
    EXPECT_EQ(lc::resolve_workspace_descriptor_exact(*h.store, (h.root / "plain").string()), std::nullopt);

    // Descriptors differ when one byte of one field does.
    auto other = local;
    other.storage_root.back() ^= 1;
    EXPECT_NE(other, local);
}

TEST(WorkspaceDescriptors, AnUnregisteredBundleFoundAtAPathServesReadsOnlyAndIsNeverWritten) {
    Home h;
    const fs::path folder = h.unregistered("found");
    testutil::write_file(folder / "a.txt", "x");
    fs::create_directory_symlink(folder, h.root / "found-link");
    const auto d = lc::resolve_workspace_descriptor_exact(*h.store, (h.root / "found-link").string()).value();
    EXPECT_EQ(d.root_path, folder.string());
    EXPECT_EQ(d.storage_root, (folder / ".korvel").string());
    EXPECT_EQ(d.storage_mode, ws::WorkspaceStorageMode::Portable);
    EXPECT_FALSE(d.writable);

    const std::string before = run("sha256sum " + quote(folder / ".korvel/metadata.db"));
    const auto listing = run("ls -a " + quote(folder / ".korvel"));
    {
        auto conn = ws::db::open_workspace_connection(d);
        ws::db::migrate_database(d, conn);
        EXPECT_EQ(korvel::folder_store::list_structured_properties_on(conn).size(), 0u);  // reads work
        const std::string refused = "Workspace Folder is read-only until it is added as a workspace";
        EXPECT_EQ(error_of([&] { ws::folder_domain::ensure_member_on(conn, d, folder / "a.txt", "a.txt"); }), refused);
        EXPECT_EQ(error_of([&] {
                      ws::folder_domain::commit_on_connection(conn, st::EnableGlobalSlot{st::GlobalSlot::Tags});
                  }),
                  refused);
    }
    EXPECT_EQ(run("sha256sum " + quote(folder / ".korvel/metadata.db")), before);
    EXPECT_EQ(run("ls -a " + quote(folder / ".korvel")), listing);
}

TEST(WorkspaceDescriptors, ByIdResolutionMatchesTheExactTextAndOneUnreachableRootBreaksNoOtherLookup) {
    Home h;
    const auto a = h.local("a");
    const auto b = h.local("b");
    EXPECT_EQ(lc::resolve_workspace_descriptor_by_id(*h.store, b.workspace_id), b);
    std::string upper = b.workspace_id;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(lc::resolve_workspace_descriptor_by_id(*h.store, upper), std::nullopt);
    EXPECT_EQ(lc::resolve_workspace_descriptor_by_id(*h.store, "00000000-0000-4000-8000-000000000009"), std::nullopt);

    // The root of a goes away (an unplugged drive): b still resolves, a is reported unavailable.
    fs::remove_all(a.root_path);
    EXPECT_EQ(lc::resolve_workspace_descriptor_by_id(*h.store, b.workspace_id), b);
    EXPECT_TRUE(error_of([&] {
                    lc::resolve_workspace_descriptor_by_id(*h.store, a.workspace_id);
                }).starts_with("Workspace Folder " + a.workspace_id + " is unavailable: "));

    // The list keeps both rows, the unreachable one marked.
    const auto rows = lc::list_workspace_folder_summaries(*h.store);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(to_json(rows[0]).dump(),
              fmt::format(R"({{"workspaceId":"{}","rootPath":"{}","storageMode":"local","status":"missing",)"
                          R"("developerHidden":false,"name":"a","icon":null,"iconColor":null}})",
                          a.workspace_id, a.root_path));
    EXPECT_EQ(to_json(rows[1]).dump(),
              fmt::format(R"({{"workspaceId":"{}","rootPath":"{}","storageMode":"local","status":"active",)"
                          R"("developerHidden":false,"name":"b","icon":null,"iconColor":null}})",
                          b.workspace_id, b.root_path));
}

TEST(WorkspaceDescriptors, ListNavigationContextAndCanonicalPaths) {
    Home h;
    EXPECT_TRUE(lc::list_workspace_folder_summaries(*h.store).empty());
    const auto d = h.local("w");
    fs::create_directories(h.root / "w/inner");
    EXPECT_EQ(lc::resolve_workspace_nav_context(*h.store, d.root_path).value().workspace_root, d.root_path);
    EXPECT_EQ(to_json(*lc::resolve_workspace_nav_context(*h.store, d.root_path)).dump(),
              R"({"workspaceRoot":")" + d.root_path + R"("})");
    EXPECT_EQ(lc::resolve_workspace_nav_context(*h.store, (h.root / "w/inner").string()), std::nullopt);

    EXPECT_EQ(lc::canonical_existing_path(h.root / "w/inner/../inner"), (h.root / "w/inner").string());
    EXPECT_EQ(error_of([&] { lc::canonical_existing_path(h.root / "gone"); }),
              "Failed to resolve path '" + (h.root / "gone").string() + "': No such file or directory");
}

// One bundle with a field the list cannot read (an icon colour another version wrote) keeps its row,
// without that field; the other rows are listed as they are.
TEST(WorkspaceDescriptors, AnUnreadableFieldOfOneBundleLeavesTheListWhole) {
    Home h;
    const auto odd = h.portable("a-odd");
    const auto plain = h.local("b-plain");
    {
        auto bundle = st::StructuredFolderStore::open(odd.storage_root);
        const auto doc = bundle.load_presentation().document;
        auto value = doc.to_json();
        value["folderDisplay"]["name"] = "Odd";
        bundle.replace_authored_presentation(doc.presentation_revision,
                                             st::StructuredPresentationDocument::from_json(value), 1500);
    }
    // Then edited by another version: a colour by name, which this one does not read.
    const fs::path presentation = fs::path(odd.storage_root) / "presentation.json";
    auto doc = nlohmann::json::parse(testutil::read_file(presentation));
    doc["folderDisplay"]["iconColor"] = "red";
    testutil::write_file(presentation, doc.dump());

    const auto rows = lc::list_workspace_folder_summaries(*h.store);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].workspace_id, odd.workspace_id);
    EXPECT_EQ(rows[0].status, ws::FolderRecordStatus::Active);
    EXPECT_EQ(rows[0].name, "Odd");
    EXPECT_FALSE(rows[0].icon_color.has_value());
    EXPECT_EQ(rows[1].workspace_id, plain.workspace_id);
    EXPECT_EQ(rows[1].status, ws::FolderRecordStatus::Active);
}

// The first whole-file check of a bundle (after a start, or after another program wrote it) runs
// before the folder store's lock is taken: while the workspace list waits for one bundle's check,
// another workspace is resolved and opened, and a damaged bundle is still refused by the list.
TEST(WorkspaceDescriptors, AWorkspaceOpenedWhileTheListChecksAnotherBundleDoesNotWaitForIt) {
    Home h;
    const auto a = h.local("photos");
    const auto b = h.local("papers");
    const std::string a_db = (fs::path(a.storage_root) / "metadata.db").string();
    // Written by another program: both files have to be checked again.
    for (const auto& d : {a, b})
        sql(fs::path(d.storage_root) / "metadata.db",
            "UPDATE presentation_coordination SET updated_at_unix_ms = 2000;");

    std::mutex mu;
    std::condition_variable cv;
    bool a_checking = false, release = false;
    st::set_whole_file_check_hook([&](const std::string& db) {
        if (db != a_db) return;
        std::unique_lock lk(mu);
        a_checking = true;
        cv.notify_all();
        cv.wait(lk, [&] { return release; });
    });
    struct Unhook {
        ~Unhook() { st::set_whole_file_check_hook({}); }
    } unhook;
    const auto let_a_go = [&] {
        std::lock_guard lk(mu);
        release = true;
        cv.notify_all();
    };
    auto first = std::async(std::launch::async, [&] { return h.store->list_structured_workspaces(); });
    {
        std::unique_lock lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return a_checking; }));
    }
    auto second = std::async(std::launch::async, [&] {
        const auto d = lc::resolve_workspace_descriptor_exact(*h.store, b.root_path);
        if (d) (void)korvel::services::workspace::db::open_workspace_connection(*d);
        return d;
    });
    const bool answered = second.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    let_a_go();
    EXPECT_TRUE(answered) << "the second workspace waited for the first one's check";
    EXPECT_EQ(second.get(), b);
    const auto listed = first.get();
    ASSERT_EQ(listed.size(), 2u);
    for (const auto& row : listed) EXPECT_EQ(row.failure, "") << row.root_path;

    // Damage written behind the app's back is found by the list, whatever the check ahead saw.
    sql(a_db,
        "PRAGMA ignore_check_constraints = ON; UPDATE presentation_coordination SET observed_hash = '', "
        "presentation_revision = 1;");
    for (int i = 0; i < 2; ++i) {
        const auto again = h.store->list_structured_workspaces();
        const auto row =
            std::find_if(again.begin(), again.end(), [&](const auto& r) { return r.root_path == a.root_path; });
        ASSERT_NE(row, again.end());
        EXPECT_NE(row->failure.find("quick_check"), std::string::npos) << row->failure;
    }
}
