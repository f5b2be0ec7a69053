#pragma once
// What moves, renames, deletes, flattens and bulk renames ask of the folder registry and of workspace
// access, in one small handle. `of(store)` wires it to the folder store (the lifecycle services and
// the store's WorkspaceAccess); tests build one from functions to watch the order of the steps.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvel::folder_store {
class FolderStoreState;
}

namespace korvel::services::filesystem {

// The catalog side of one move of many items, opened before its first change on disk (it holds the
// touched workspaces' writer locks until it goes) and applied once after its last.
struct CatalogFrame {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    virtual ~CatalogFrame() = default;
    // Per (old, new) pair: nothing, or the error text of its catalog move.
    virtual std::vector<std::optional<std::string>> apply(const Pairs& moves) = 0;
};

struct RegistrySteps {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Folder registry (each throws the registry's error text).
    std::function<void(const std::string&, const std::string&)> relocate;
    std::function<void(const Pairs&)> relocate_all;
    // The same for pairs that pass through temporary names which no longer exist; unset: relocate_all.
    std::function<void(const Pairs&)> relocate_all_staged;
    std::function<std::size_t(const std::vector<std::string>&)> forget_under;
    // Workspace access; `require_access` throws "Workspace access is unavailable until Ready".
    std::function<void()> require_access;
    std::function<void(const std::string&, const std::string&)> apply_catalog_move;
    // Unset: each item's catalog move runs on its own (apply_catalog_move).
    std::function<std::unique_ptr<CatalogFrame>(const std::vector<std::string>& sources, const std::string& dest_dir)>
        open_catalog_frame;
    std::function<void()> refresh_descriptors;
    std::function<void(const std::vector<std::string>&)> invalidate_catalog_for_paths;

    static RegistrySteps of(folder_store::FolderStoreState& store);
};

// The path by which the registry knows an item: its canonical parent folder joined with its own name,
// so that a link is known as itself and not as the folder it points at. Nothing when the parent
// cannot be resolved.
std::optional<std::string> registry_key(const std::string& path);

}  // namespace korvel::services::filesystem
