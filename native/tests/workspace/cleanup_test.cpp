// Cleanup of registered workspaces that lost their folder or their bundle, and the health of a bundle,
// on real Workspace Folders in a temporary home; a workspace on a drive that is unmounted leaves the
// others working in cleanup and in the registry's upkeep after the explorer's moves and deletes.
#include <algorithm>

#include <gtest/gtest.h>

#include "services/filesystem/moves.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace_access_ops/cleanup.hpp"
#include "workspace/helpers.hpp"
#include "services/workspace/lifecycle_ops.hpp"

using namespace wstest;
namespace cl = korvel::services::workspace_access_ops::cleanup;
namespace lc = korvel::services::workspace::lifecycle;
namespace fsx = korvel::services::filesystem;
using cl::WorkspaceBundleHealth;

namespace {

// Sorted, so that comparisons do not depend on the order in which the registry returns its rows.
std::vector<std::string> registered_roots(FolderStoreState& store) {
    std::vector<std::string> out;
    for (const auto& row : store.list_structured_workspaces()) out.push_back(row.root_path);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Each row builds a workspace, damages it in one way and expects the same health from the
// descriptor and from a cleanup record.
TEST(WorkspaceCleanup, BundleHealth) {
    Home h;
    struct Row {
        const char* name;
        std::function<ws::WorkspaceDescriptor()> make;
        WorkspaceBundleHealth expected;
        const char* text;
    };
    const std::vector<Row> rows = {
        {"healthy", [&] { return h.local("healthy"); }, WorkspaceBundleHealth::Healthy, "healthy"},
        {"portable bundle deleted",
         [&] {
             // A portable bundle lies inside the Workspace Folder, so the folder itself survives
             // this.
             auto d = h.portable("nobundle");
             fs::remove_all(d.storage_root);
             return d;
         },
         WorkspaceBundleHealth::MissingBundle, "missing bundle"},
        {"no metadata.db",
         [&] {
             // The WAL and shared-memory files go too, so nothing of the database is left;
             // fs::remove does not mind a file that is absent.
             auto d = h.local("nodb");
             for (const char* f : {"metadata.db", "metadata.db-wal", "metadata.db-shm"})
                 fs::remove(fs::path(d.storage_root) / f);
             return d;
         },
         WorkspaceBundleHealth::MissingDatabase, "missing database"},
        {"legacy schema.json",
         [&] {
             auto d = h.local("legacy");
             // metadata.db is still there and intact: the presence of schema.json alone turns the
             // verdict to MissingSchema.
             testutil::write_file(fs::path(d.storage_root) / "schema.json", "{}");
             return d;
         },
         WorkspaceBundleHealth::MissingSchema, "missing schema"},
        {"foreign application id",
         [&] {
             auto d = h.local("foreign");
             // The file stays a valid SQLite database and only its header names another
             // application, hence MissingSchema and not DatabaseError.
             sql(fs::path(d.storage_root) / "metadata.db", "PRAGMA application_id = 1;");
             return d;
         },
         WorkspaceBundleHealth::MissingSchema, "missing schema"},
        {"another workspace's bundle",
         [&] {
             auto d = h.local("other");
             // Only the descriptor changes. The bundle on disk keeps its own id, and the mismatch
             // between the two is reported as DatabaseError.
             d.workspace_id = "00000000-0000-4000-8000-000000000042";
             return d;
         },
         WorkspaceBundleHealth::DatabaseError, "database error"},
        {"metadata.db that is a directory",
         [&] {
             auto d = h.local("dir");
             for (const char* f : {"metadata.db", "metadata.db-wal", "metadata.db-shm"})
                 fs::remove(fs::path(d.storage_root) / f);
             // Something exists under the name, so the database does not count as missing, but
             // SQLite cannot open a directory.
             fs::create_directory(fs::path(d.storage_root) / "metadata.db");
             return d;
         },
         WorkspaceBundleHealth::DatabaseError, "database error"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto d = row.make();
        const auto health = cl::inspect_workspace_bundle_health_from_descriptor(d);
        EXPECT_EQ(health, row.expected);
        EXPECT_EQ(cl::health_text(health), row.text);
        // The record carries only the id, the paths and the storage mode, which must be enough to
        // reach the same verdict.
        cl::WorkspaceCleanupCandidate record{d.workspace_id, d.root_path, d.storage_root, d.storage_mode};
        EXPECT_EQ(cl::inspect_workspace_bundle_health_from_record(record), row.expected);
    }
}

TEST(WorkspaceCleanup, PreviewAndCleanupOfMissingWorkspaces) {
    Home h;
    // With nothing registered, both calls succeed with zero counts. Comparing the dumped text pins
    // the key names and their order along with the numbers.
    EXPECT_EQ(cl::to_json(cl::preview_missing_workspace_cleanup_with_folder_store(*h.store)).dump(),
              R"({"candidateCount":0,"trashBundleCount":0,"registryOnlyCount":0})");
    EXPECT_EQ(cl::to_json(cl::cleanup_missing_workspaces_with_folder_store(*h.store)).dump(),
              R"({"removedCount":0,"trashedBundleCount":0,"registryOnlyCount":0,"failures":[]})");

    // The candidates are checked by index further down; here creation order and name order agree,
    // so either gives the same sequence.
    const auto keep = h.local("a-keep");
    const auto gone = h.local("b-gone");             // local, its folder deleted: the bundle in the home tree goes
    const auto nobundle = h.portable("c-nobundle");  // portable, its .korvel deleted: only the registration goes
    korvel::folder_store::workspace_access::init_workspace_access(*h.store);
    auto access = h.store->workspace_access();
    access->open_snapshot({keep.root_path, std::nullopt});
    // Opened on purpose, so that the cleanup meets a workspace whose database is in use.
    access->open_snapshot({gone.root_path, std::nullopt});
    // Held across the cleanup, so that the connection can still be examined once the runtime has
    // dropped the slot.
    auto gone_slot = access->registered_slot(gone.workspace_id);
    ASSERT_TRUE(gone_slot && gone_slot->database().has_connection());
    fs::remove_all(gone.root_path);
    fs::remove_all(nobundle.storage_root);

    const auto candidates = cl::list_workspace_cleanup_candidates_with_folder_store(*h.store);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].workspace_id, gone.workspace_id);
    EXPECT_EQ(candidates[0].root_path, gone.root_path);
    EXPECT_EQ(candidates[0].storage_root, gone.storage_root);
    // Missing describes the root folder. The bundle in the home tree still exists, so this
    // candidate is not registry-only.
    EXPECT_EQ(candidates[0].status, ws::FolderRecordStatus::Missing);
    EXPECT_FALSE(candidates[0].registry_only);
    EXPECT_EQ(candidates[1].workspace_id, nobundle.workspace_id);
    // The folder is still there, so the status stays Active; the lost bundle alone makes it a
    // candidate, and with no bundle to trash it is registry-only.
    EXPECT_EQ(candidates[1].status, ws::FolderRecordStatus::Active);
    EXPECT_TRUE(candidates[1].registry_only);
    // The two kinds add up to the candidates: one with a bundle to trash and one with only its
    // registration.
    EXPECT_EQ(cl::to_json(cl::preview_missing_workspace_cleanup_with_folder_store(*h.store)).dump(),
              R"({"candidateCount":2,"trashBundleCount":1,"registryOnlyCount":1})");
    EXPECT_EQ(registered_roots(*h.store).size(), 3u);  // the preview changed nothing

    EXPECT_EQ(cl::to_json(cl::cleanup_missing_workspaces_with_folder_store(*h.store)).dump(),
              R"({"removedCount":2,"trashedBundleCount":1,"registryOnlyCount":1,"failures":[]})");
    EXPECT_EQ(registered_roots(*h.store), std::vector<std::string>{keep.root_path});
    EXPECT_FALSE(fs::exists(gone.storage_root));
    EXPECT_TRUE(fs::exists(nobundle.root_path));  // a registry-only cleanup leaves the folder alone
    // The open workspace left the runtime (its connection closed first); the healthy one stays open.
    EXPECT_EQ(access->registered_slot(gone.workspace_id), nullptr);
    // A connection left open would keep using a database whose bundle has been moved away.
    EXPECT_FALSE(gone_slot->database().has_connection());
    EXPECT_NE(access->registered_slot(keep.workspace_id), nullptr);
    EXPECT_EQ(access->open_snapshot({keep.root_path, std::nullopt}).descriptor, keep);
}

// The bundle directory remains without its database, so it counts as a bundle to trash, unlike a
// bundle that is gone altogether. The user's folder is kept.
TEST(WorkspaceCleanup, ABundleWithoutItsDatabaseIsRemoved) {
    Home h;
    const auto d = h.local("nodb");
    for (const char* f : {"metadata.db", "metadata.db-wal", "metadata.db-shm"})
        fs::remove(fs::path(d.storage_root) / f);
    EXPECT_EQ(cl::to_json(cl::preview_missing_workspace_cleanup_with_folder_store(*h.store)).dump(),
              R"({"candidateCount":1,"trashBundleCount":1,"registryOnlyCount":0})");
    EXPECT_EQ(cl::to_json(cl::cleanup_missing_workspaces_with_folder_store(*h.store)).dump(),
              R"({"removedCount":1,"trashedBundleCount":1,"registryOnlyCount":0,"failures":[]})");
    EXPECT_TRUE(registered_roots(*h.store).empty());
    EXPECT_FALSE(fs::exists(d.storage_root));
    EXPECT_TRUE(fs::is_directory(d.root_path));
}

// --- a workspace on a drive that is unmounted --------------------------------------------------------

namespace {

// An ext4 image loop-mounted under /media/<user>/.
struct Drive {
    // Declared before image, whose initializer needs it, and destroyed after the destructor body,
    // so the image file outlives the unmount.
    testutil::TempDir dir;
    fs::path image = fs::canonical(dir.path()) / "disk.img";
    fs::path mount_point;
    bool mounted = false;

    Drive() {
        // The -F lets mkfs.ext4 work on a regular file instead of a block device.
        run("truncate -s 16M " + quote(image) + " && mkfs.ext4 -q -F " + quote(image));
        // The temporary folder's own name keeps the mount points of separate runs apart.
        mount_point = fs::path("/media") / run("id -un") / ("korvel-test-" + fs::path(dir.path()).filename().string());
        fs::create_directories(mount_point);
        // Needs the right to mount loop devices.
        run("mount -o loop " + quote(image) + " " + quote(mount_point));
        mounted = true;
    }
    void unmount() {
        run("umount " + quote(mount_point));
        mounted = false;
    }
    ~Drive() {
        // After unmount() only the rmdir is left to do. The semicolon runs it even if umount
        // fails, and rmdir removes only an empty directory, so it cannot delete the contents of a
        // drive that is still mounted.
        std::system(((mounted ? "umount " + quote(mount_point) + " ; " : std::string()) + "rmdir " + quote(mount_point))
                        .c_str());
    }
};

}  // namespace

TEST(WorkspaceCleanup, AnUnmountedDriveLeavesTheOthersWorking) {
    // Declared before Home and so destroyed after it: the store is gone before the drive is taken
    // down.
    Drive drive;
    Home h;
    const fs::path on_drive = drive.mount_point / "w";
    fs::create_directories(on_drive);
    // Local storage keeps the bundle in the home tree, so unmounting takes away the root folder
    // but not the database.
    h.store->create_structured_local_with_id(on_drive.string(), std::nullopt, {}, std::nullopt, lc::now_unix_ms());
    // Resolved while the drive is still mounted, to be compared with the runtime's descriptor
    // after it is gone.
    const auto far = lc::resolve_workspace_descriptor_exact(*h.store, on_drive.string()).value();
    const auto moved = h.local("moved");
    const auto trashed = h.local("trashed");
    const auto kept = h.local("kept");
    korvel::folder_store::workspace_access::init_workspace_access(*h.store);
    auto access = h.store->workspace_access();
    // All four get a slot in the runtime. No database is open on the drive itself, where an open
    // file would make umount fail as busy.
    for (const auto* d : {&far, &moved, &trashed, &kept}) access->open_snapshot({d->root_path, std::nullopt});
    // The mount point stays behind as an empty directory, so the path of "w" no longer exists.
    drive.unmount();

    // Only the workspace on the drive is a candidate.
    const auto candidates = cl::list_workspace_cleanup_candidates_with_folder_store(*h.store);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].workspace_id, far.workspace_id);
    EXPECT_EQ(candidates[0].status, ws::FolderRecordStatus::Missing);

    // The explorer's move and delete follow through the registry and the runtime.
    fs::create_directories(h.root / "dest");
    const auto ops = fsx::move_files_with_folder_store(*h.store, {moved.root_path}, (h.root / "dest").string(),
                                                       fsx::ConflictResolution::Skip);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_TRUE(ops[0].done()) << ops[0].error.value_or("");
    const std::string moved_now = (h.root / "dest" / "moved").string();
    fsx::delete_path_with_folder_store(*h.store, trashed.root_path);
    // The drive's root is still registered: moving or deleting other workspaces must not drop one
    // whose folder cannot be reached. The expected roots stand in path order because the helper
    // sorts them.
    EXPECT_EQ(registered_roots(*h.store), (std::vector<std::string>{far.root_path, moved_now, kept.root_path}));
    // The slot is found under the same id with a new root, so a move keeps the workspace's
    // identity.
    EXPECT_EQ(access->registered_slot(moved.workspace_id)->descriptor().root_path, moved_now);
    EXPECT_EQ(access->registered_slot(trashed.workspace_id), nullptr);
    // The unreachable workspace keeps its slot, with the descriptor unchanged.
    EXPECT_EQ(access->registered_slot(far.workspace_id)->descriptor(), far);

    // The cleanup removes the drive's workspace (its bundle lives in the home tree) and nothing else.
    EXPECT_EQ(cl::to_json(cl::cleanup_missing_workspaces_with_folder_store(*h.store)).dump(),
              R"({"removedCount":1,"trashedBundleCount":1,"registryOnlyCount":0,"failures":[]})");
    EXPECT_EQ(registered_roots(*h.store), (std::vector<std::string>{moved_now, kept.root_path}));
    EXPECT_EQ(access->registered_slot(far.workspace_id), nullptr);
    // Opening by the new path shows that the moved workspace is usable, not just listed.
    EXPECT_EQ(access->open_snapshot({moved_now, std::nullopt}).descriptor.root_path, moved_now);
    EXPECT_EQ(access->open_snapshot({kept.root_path, std::nullopt}).descriptor, kept);
}
