// The registry of workspaces following the explorer's deletes, moves and renames, on real folders in a
// temporary home (deletes go to this binary's own Trash, see trash_home.cpp).
#include <algorithm>

#include <gtest/gtest.h>

#include "services/filesystem/moves.hpp"
#include "services/workspace/lifecycle.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "workspace/helpers.hpp"
#include "services/workspace/lifecycle_ops.hpp"

using namespace wstest;
namespace up = korvel::services::workspace::lifecycle;
namespace lc = korvel::services::workspace::lifecycle;
namespace fsx = korvel::services::filesystem;

namespace {

// Registered roots by workspace id.
std::map<std::string, std::string> roots_by_id(FolderStoreState& store) {
    std::map<std::string, std::string> out;
    for (const auto& row : store.list_structured_workspaces()) out[row.folder_id] = row.root_path;
    return out;
}

}  // namespace

TEST(WorkspaceUpkeep, DeletesForgetEveryWorkspaceAtOrBelowAPath) {
    Home h;
    const auto docs = h.local("Docs");
    const auto project = h.local("Docs/Project");
    const auto docs2 = h.local("Docs2");
    EXPECT_EQ(up::remove_registered_workspaces_under_paths_with_folder_store(*h.store, {}), 0u);
    EXPECT_EQ(roots_by_id(*h.store).size(), 3u);

    // As after a delete: the folder is gone when the registry is asked.
    fs::rename(h.root / "Docs", h.root / "elsewhere");
    EXPECT_EQ(up::remove_registered_workspaces_under_paths_with_folder_store(
                  *h.store, {(h.root / "Docs").string(), (h.root / "Docs").string()}),
              2u);
    EXPECT_EQ(roots_by_id(*h.store), (std::map<std::string, std::string>{{docs2.workspace_id, docs2.root_path}}));
    (void)docs;
    (void)project;
}

TEST(WorkspaceUpkeep, ListsOfMovesApplyTheDeepestOldPathFirst) {
    for (bool parent_first : {true, false}) {
        SCOPED_TRACE(parent_first ? "parent pair first" : "child pair first");
        Home h;
        const auto a = h.local("p/a");
        const auto b = h.local("p/a/b");
        // On disk first, as the file operations do: /p/a/b to /q, then /p/a to /p/x.
        fs::rename(h.root / "p/a/b", h.root / "q");
        fs::rename(h.root / "p/a", h.root / "p/x");
        std::vector<std::pair<std::string, std::string>> pairs = {
            {(h.root / "p/a").string(), (h.root / "p/x").string()},
            {(h.root / "p/a/b").string(), (h.root / "q").string()}};
        if (!parent_first) std::reverse(pairs.begin(), pairs.end());
        up::update_registered_workspace_paths_after_moves_with_folder_store(*h.store, pairs);
        EXPECT_EQ(roots_by_id(*h.store),
                  (std::map<std::string, std::string>{{a.workspace_id, (h.root / "p/x").string()},
                                                      {b.workspace_id, (h.root / "q").string()}}));
    }
    Home h;
    h.local("w");
    up::update_registered_workspace_paths_after_moves_with_folder_store(*h.store, {});  // nothing to ask
}

TEST(WorkspaceUpkeep, TheExplorerRenamingAndTrashingRootsUpdatesTheRegistry) {
    Home h;
    const auto alpha = h.local("w/Alpha");
    const auto sub = h.local("w/Alpha/Sub");
    const auto other = h.local("w/Alphabet");
    korvel::folder_store::workspace_access::init_workspace_access(*h.store);
    auto access = h.store->workspace_access();
    for (const auto* d : {&alpha, &sub, &other}) access->open_snapshot({d->root_path, std::nullopt});

    const std::string beta = fsx::rename_path_with_folder_store(*h.store, alpha.root_path, "Beta");
    EXPECT_EQ(beta, (h.root / "w/Beta").string());
    EXPECT_EQ(roots_by_id(*h.store), (std::map<std::string, std::string>{{alpha.workspace_id, beta},
                                                                         {sub.workspace_id, beta + "/Sub"},
                                                                         {other.workspace_id, other.root_path}}));
    // The open workspaces follow at once.
    EXPECT_EQ(access->registered_slot(alpha.workspace_id)->descriptor().root_path, beta);
    EXPECT_EQ(access->open_snapshot({beta + "/Sub", std::nullopt}).descriptor.workspace_id, sub.workspace_id);

    // Trashing the renamed folder forgets both workspaces under it and drops their slots.
    fsx::delete_path_with_folder_store(*h.store, beta);
    EXPECT_FALSE(fs::exists(beta));
    EXPECT_EQ(roots_by_id(*h.store), (std::map<std::string, std::string>{{other.workspace_id, other.root_path}}));
    EXPECT_EQ(access->registered_slot(alpha.workspace_id), nullptr);
    EXPECT_EQ(access->registered_slot(sub.workspace_id), nullptr);
    EXPECT_NE(access->registered_slot(other.workspace_id), nullptr);
}
