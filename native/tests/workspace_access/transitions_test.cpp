// The registry following the folder registry on real Workspace Folders: the refresh after the
// explorer moves a root, transitions by id, removals that drop their slot.
#include <gtest/gtest.h>

#include "folder_store/helpers.hpp"
#include "services/filesystem/moves.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace/folder_domain.hpp"
#include "workspace/helpers.hpp"
#include "services/workspace/lifecycle_ops.hpp"

namespace {

namespace fs = std::filesystem;
namespace wa = korvel::folder_store::workspace_access;
namespace ws = korvel::services::workspace;
namespace lc = korvel::services::workspace::lifecycle;
namespace fsx = korvel::services::filesystem;
using testutil::error_of;
using wa::WorkspaceChangeKind;

struct Runtime : wstest::Home {
    std::shared_ptr<wa::WorkspaceAccess> access = [&] {
        korvel::folder_store::workspace_access::init_workspace_access(*store);
        return store->workspace_access();
    }();

    // An open workspace: its slot made and its connection cached by a snapshot.
    wa::SlotHandle open(const ws::WorkspaceDescriptor& d) {
        access->open_snapshot({d.root_path, std::nullopt});
        auto slot = access->registered_slot(d.workspace_id);
        EXPECT_TRUE(slot && slot->database().has_connection());
        return slot;
    }
    // The lookup's refusal of a path that is no registered root (the loader's text for a path that
    // is gone, "Not a Korvel Workspace Folder (descriptor not found)" for an existing one).
    std::string not_a_root(const std::string& path) {
        return error_of([&] { access->slot_for_path(path); });
    }
};

const std::string kNotARoot = "Not a Korvel Workspace Folder (descriptor not found)";
const std::string kGone = "failed to resolve Folder path: No such file or directory";

TEST(WorkspaceAccessTransitions, RefreshFollowsTheExplorerMovingARoot) {
    Runtime h;
    const auto moved = h.local("alpha");
    const auto kept = h.local("beta");
    testutil::write_file(fs::path(moved.root_path) / "a.txt", "a");
    const std::string member = h.access->with_workspace_write_for_path(
        moved.root_path, WorkspaceChangeKind::Catalog, [&](SQLite::Database& db, const auto& d) {
            return ws::folder_domain::ensure_member_on(db, d, fs::path(moved.root_path) / "a.txt", "a.txt").str();
        });
    auto slot = h.open(moved);
    auto other = h.open(kept);
    const auto before = slot->revisions();
    const auto other_before = other->revisions();
    fs::create_directories(h.root / "dest");

    // The explorer's move runs the registry step, the catalog move and the refresh.
    const auto ops = fsx::move_files_with_folder_store(*h.store, {moved.root_path}, (h.root / "dest").string(),
                                                       fsx::ConflictResolution::Skip);
    ASSERT_EQ(ops.size(), 1u);
    ASSERT_TRUE(ops[0].done()) << ops[0].error.value_or("");
    const std::string now_root = (h.root / "dest" / "alpha").string();

    // The same slot now serves the new root, and the old root maps to nothing.
    EXPECT_EQ(slot->descriptor().root_path, now_root);
    EXPECT_EQ(h.access->slot_for_path(now_root), slot);
    EXPECT_EQ(h.not_a_root(moved.root_path), kGone);
    EXPECT_GT(slot->revisions().schema, before.schema);  // a changed descriptor renews every revision
    EXPECT_EQ(other->revisions(), other_before);         // an unchanged one changes nothing
    EXPECT_EQ(h.access->registered_slot(kept.workspace_id), other);
    // The member kept its identity through the move.
    const auto snap = h.access->open_snapshot({now_root, std::nullopt});
    ASSERT_EQ(snap.files.size(), 1u);
    EXPECT_EQ(snap.files[0].id, member);
    EXPECT_EQ(snap.files[0].path, now_root + "/a.txt");

    // A registry change alone (no catalog step in between): the refresh re-points the slot and closes
    // its connection.
    fs::create_directories(h.root / "dest2");
    fs::rename(kept.root_path, h.root / "dest2" / "beta");
    h.store->relocate_folder_path(kept.root_path, (h.root / "dest2" / "beta").string(), 1);
    ASSERT_TRUE(other->database().has_connection());
    h.access->refresh_descriptors();
    EXPECT_EQ(other->descriptor().root_path, (h.root / "dest2" / "beta").string());
    EXPECT_FALSE(other->database().has_connection());
    EXPECT_EQ(other->revisions().catalog, other_before.catalog + 1);
    EXPECT_EQ(h.access->slot_for_path((h.root / "dest2" / "beta").string()), other);
    EXPECT_EQ(h.not_a_root(kept.root_path), kGone);
}

TEST(WorkspaceAccessTransitions, RefreshDropsForgottenSlotsAndKeepsUnreachableOnes) {
    Runtime h;
    const auto gone = h.local("gone");
    const auto away = h.local("away");
    const auto stays = h.local("stays");
    auto gone_slot = h.open(gone);
    auto away_slot = h.open(away);
    auto stays_slot = h.open(stays);

    // "gone" leaves the registry behind the runtime's back; "away" is still registered but its folder
    // was moved away outside the app (as an unplugged drive would be).
    lc::forget_workspace_by_id(*h.store, gone.workspace_id);
    fs::rename(away.root_path, away.root_path + ".elsewhere");
    const auto away_before = away_slot->revisions();

    h.access->refresh_descriptors();
    EXPECT_EQ(h.access->registered_slot(gone.workspace_id), nullptr);
    EXPECT_FALSE(gone_slot->database().has_connection());
    EXPECT_EQ(h.not_a_root(gone.root_path), kNotARoot);
    EXPECT_EQ(h.access->registered_slot(away.workspace_id), away_slot);
    EXPECT_EQ(away_slot->descriptor(), away);
    EXPECT_EQ(away_slot->revisions(), away_before);
    EXPECT_EQ(h.access->registered_slot(stays.workspace_id), stays_slot);
    EXPECT_EQ(h.access->registered_count(), 2u);

    // Back in place, the workspace serves again from the same slot.
    fs::rename(away.root_path + ".elsewhere", away.root_path);
    h.access->refresh_descriptors();
    EXPECT_EQ(h.access->open_snapshot({away.root_path, std::nullopt}).descriptor, away);
    EXPECT_EQ(h.access->registered_slot(away.workspace_id), away_slot);
}

TEST(WorkspaceAccessTransitions, LocatingByIdMovesTheSlot) {
    Runtime h;
    const auto d = h.local("w");
    auto slot = h.open(d);
    const std::string new_root = (h.root / "w-found").string();
    fs::rename(d.root_path, new_root);

    // A failing operation leaves the slot as it was.
    EXPECT_EQ(error_of([&] {
                  h.access->transition_descriptor_for_id(d.workspace_id, [&] {
                      return lc::locate_missing_workspace(*h.store, d.workspace_id, (h.root / "nowhere").string());
                  });
              }),
              "Located Workspace root must be an existing directory");
    EXPECT_EQ(slot->descriptor(), d);
    // An answer with another id is refused; the slot keeps its id and descriptor.
    EXPECT_EQ(error_of([&] {
                  h.access->transition_descriptor_for_id(d.workspace_id, [&] {
                      auto x = d;
                      x.workspace_id = "00000000-0000-4000-8000-000000000009";
                      return x;
                  });
              }),
              "A Workspace lifecycle transition cannot change its stable ID");
    EXPECT_EQ(slot->descriptor(), d);

    const auto next = h.access->transition_descriptor_for_id(
        d.workspace_id, [&] { return lc::locate_missing_workspace(*h.store, d.workspace_id, new_root); });
    EXPECT_EQ(next.root_path, new_root);
    EXPECT_EQ(next.workspace_id, d.workspace_id);
    EXPECT_EQ(slot->descriptor(), next);
    EXPECT_EQ(h.access->slot_for_path(new_root), slot);
    EXPECT_EQ(h.not_a_root(d.root_path), kGone);
    EXPECT_EQ(h.access->open_snapshot({new_root, std::nullopt}).descriptor.root_path, new_root);

    // A workspace whose root is gone and that has no slot yet is located all the same.
    const auto closed = h.local("closed");
    const std::string closed_root = (h.root / "closed-found").string();
    fs::rename(closed.root_path, closed_root);
    ASSERT_EQ(h.access->registered_slot(closed.workspace_id), nullptr);
    EXPECT_EQ(h.access
                  ->transition_descriptor_for_id(
                      closed.workspace_id,
                      [&] { return lc::locate_missing_workspace(*h.store, closed.workspace_id, closed_root); })
                  .root_path,
              closed_root);
    EXPECT_EQ(h.access->slot_for_path(closed_root)->descriptor().root_path, closed_root);
    EXPECT_EQ(error_of([&] {
                  h.access->transition_descriptor_for_id("00000000-0000-4000-8000-000000000001",
                                                         [] { return ws::WorkspaceDescriptor{}; });
              }),
              "Workspace '00000000-0000-4000-8000-000000000001' is not registered");
}

TEST(WorkspaceAccessTransitions, RemovalClosesAndDropsTheSlot) {
    Runtime h;
    const auto d = h.portable("p");
    auto slot = h.open(d);

    // A failing removal keeps the slot registered (its connection reopens on next use).
    EXPECT_EQ(
        error_of([&] { h.access->remove_with_transition(d.workspace_id, [] { throw korvel::Error("refused"); }); }),
        "refused");
    EXPECT_EQ(h.access->registered_slot(d.workspace_id), slot);
    EXPECT_FALSE(slot->database().has_connection());

    // A removal that leaves the registration (nothing done): the slot goes, a later lookup makes a
    // fresh one with new counters and a connection of its own.
    h.access->with_workspace_write_for_path(d.root_path, WorkspaceChangeKind::Notes, [](auto&, auto&) {});
    ASSERT_TRUE(slot->database().has_connection());
    h.access->remove_with_transition(d.workspace_id, [] {});
    EXPECT_EQ(h.access->registered_slot(d.workspace_id), nullptr);
    EXPECT_FALSE(slot->database().has_connection());
    auto fresh = h.access->slot_for_id(d.workspace_id);
    EXPECT_NE(fresh, slot);
    EXPECT_EQ(fresh->revisions(), wa::WorkspaceRevisions{});
    EXPECT_EQ(fresh->database().opened_count(), 0u);

    // Forgetting it for real: the slot goes and the id no longer resolves.
    h.access->remove_with_transition(d.workspace_id, [&] { lc::forget_workspace_by_id(*h.store, d.workspace_id); });
    EXPECT_EQ(h.access->registered_slot(d.workspace_id), nullptr);
    EXPECT_EQ(error_of([&] { h.access->remove_with_transition(d.workspace_id, [] {}); }),
              "Workspace '" + d.workspace_id + "' is not registered");
    // Forgetting keeps the bundle: a lookup by path now finds an unregistered bundle, read-only.
    EXPECT_TRUE(fs::exists(fs::path(d.root_path) / ".korvel" / "metadata.db"));
    const auto unregistered = h.access->slot_for_path(d.root_path);
    EXPECT_NE(unregistered, fresh);
    EXPECT_FALSE(unregistered->descriptor().writable);
}

}  // namespace
