/*
 * Carries moves and deletes made on disk over to the folder store's registrations, matching
 * locations by whole path components. Moves go to the store pair by pair in an order worked out
 * here. Removal lists the workspaces once, picks those at or below the given paths and forgets
 * them by id. The matching is textual, so it also works once the folders are gone from disk.
 */
#include "services/workspace/lifecycle.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "folder_store/state.hpp"
#include "utils/clock.hpp"

namespace korvel::services::workspace::lifecycle {

namespace {

std::int64_t now_ms() { return utils::now_unix_ms(); }

// Path components compared in order; empty components (doubled or trailing separators) are skipped.
std::vector<std::string> components(const std::string& p) {
    std::vector<std::string> out;
    // Iteration gives the root as its own component, so "/a/b/" becomes "/", "a", "b", just like
    // "/a/b". Links, "." and ".." are not resolved.
    for (const auto& c : std::filesystem::path(p)) {
        const std::string s = c.string();
        if (s.empty()) continue;
        out.push_back(s);
    }
    return out;
}

}  // namespace

bool path_is_at_or_under(const std::string& path, const std::string& root) {
    const auto p = components(path);
    const auto r = components(root);
    // Must precede the comparison, which reads as many components from p as r has. With root
    // "/a/b", "/a/bc" fails at "bc" against "b". An empty root has no components and matches every
    // path.
    if (r.size() > p.size()) return false;
    return std::equal(r.begin(), r.end(), p.begin());
}

void update_registered_workspace_paths_after_move_with_folder_store(folder_store::FolderStoreState& store,
                                                                    const std::string& old_path,
                                                                    const std::string& new_path) {
    store.relocate_folder_path(old_path, new_path, now_ms());
}

void update_registered_workspace_paths_after_moves_with_folder_store(
    folder_store::FolderStoreState& store, const std::vector<std::pair<std::string, std::string>>& moves,
    bool through_temporary_names) {
    if (moves.empty()) return;
    // Deepest old path first: relocating a parent first would carry its children's registrations
    // along, and their own pairs would then find nothing at their old paths.
    auto sorted = moves;
    // Stability matters for chains of equal depth: "/d/a" to "/d/t", "/d/b" to "/d/a", "/d/t" to
    // "/d/b" swaps two names only if run in exactly that order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return components(a.first).size() > components(b.first).size();
    });
    const auto target = through_temporary_names ? folder_store::FolderStoreState::Target::MayBeMissing
                                                : folder_store::FolderStoreState::Target::MustExist;
    const auto stamp = now_ms();
    for (const auto& [from, to] : sorted) store.relocate_folder_path(from, to, stamp, target);
}

std::size_t remove_registered_workspaces_under_paths_with_folder_store(folder_store::FolderStoreState& store,
                                                                       const std::vector<std::string>& paths) {
    if (paths.empty()) return 0;
    const auto workspaces = store.list_structured_workspaces();
    const auto stamp = now_ms();
    std::size_t forgotten = 0;
    for (const auto& ws : workspaces) {
        // A workspace covered by several of the paths is still forgotten and counted once.
        const bool under = std::any_of(paths.begin(), paths.end(),
                                       [&](const std::string& p) { return path_is_at_or_under(ws.root_path, p); });
        if (!under) continue;
        try {
            store.forget_workspace_by_id(ws.folder_id, stamp);
            // Reached only when the store did not throw, so failures stay out of the count.
            ++forgotten;
        } catch (const std::exception&) {
            // One folder that cannot be forgotten does not stop the others.
        }
    }
    return forgotten;
}

}  // namespace korvel::services::workspace::lifecycle
