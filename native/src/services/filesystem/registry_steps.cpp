/*
 * Binds the registry and catalog steps of file operations to one folder store. Each step is a
 * callable that forwards to the workspace lifecycle, the catalog moves or the store's workspace
 * access, so code that runs the steps needs only the RegistrySteps object. A separate helper turns
 * a path into the form used as a registry key.
 */
#include "services/filesystem/registry_steps.hpp"

#include <filesystem>

#include "folder_store/state.hpp"
#include "platform/posix/posix.hpp"
#include "services/workspace/lifecycle.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace_access_ops/catalog_moves.hpp"

namespace korvel::services::filesystem {

using platform::posix::canonical_path;
using platform::posix::file_name_of;
using platform::posix::join_path;
using platform::posix::parent_of;

namespace lifecycle = services::workspace::lifecycle;

namespace {

// Lets callers hold a catalog move frame through the CatalogFrame interface. The frame is built
// from the sources and destination first and receives the actual moves later, in apply().
struct StoreCatalogFrame final : CatalogFrame {
    services::workspace_access_ops::catalog::CatalogMoveFrame frame;
    StoreCatalogFrame(folder_store::FolderStoreState& store, const std::vector<std::string>& sources,
                      const std::string& dest)
        : frame(store, sources, dest) {}
    std::vector<std::optional<std::string>> apply(const Pairs& moves) override { return frame.apply(moves); }
};

}  // namespace

RegistrySteps RegistrySteps::of(folder_store::FolderStoreState& store) {
    RegistrySteps r;
    // The callables copy this pointer and own nothing, so the store must outlive the returned
    // object and its copies.
    folder_store::FolderStoreState* s = &store;
    r.relocate = [s](const std::string& from, const std::string& to) {
        lifecycle::update_registered_workspace_paths_after_move_with_folder_store(*s, from, to);
    };
    r.relocate_all = [s](const Pairs& pairs) {
        lifecycle::update_registered_workspace_paths_after_moves_with_folder_store(*s, pairs);
    };
    r.relocate_all_staged = [s](const Pairs& pairs) {
        lifecycle::update_registered_workspace_paths_after_moves_with_folder_store(*s, pairs, true);
    };
    r.forget_under = [s](const std::vector<std::string>& paths) {
        return lifecycle::remove_registered_workspaces_under_paths_with_folder_store(*s, paths);
    };
    r.require_access = [s] { (void)s->workspace_access(); };
    r.apply_catalog_move = [s](const std::string& from, const std::string& to) {
        services::workspace_access_ops::catalog::apply_catalog_move_in_workspaces(*s, from, to);
    };
    r.open_catalog_frame = [s](const std::vector<std::string>& sources,
                               const std::string& dest) -> std::unique_ptr<CatalogFrame> {
        return std::make_unique<StoreCatalogFrame>(*s, sources, dest);
    };
    r.refresh_descriptors = [s] { s->workspace_access()->refresh_descriptors(); };
    r.invalidate_catalog_for_paths = [s](const std::vector<std::string>& paths) {
        services::workspace_access_ops::catalog::invalidate_catalog_for_paths(*s, paths);
    };
    return r;
}

// Resolves the parent folder but keeps the last name as written, so an item that is itself a link,
// or is no longer there, still has a key. With /l linking to /a, "/l/x" gives "/a/x".
std::optional<std::string> registry_key(const std::string& path) {
    const std::string name = file_name_of(path);
    // These paths have no last name of their own to keep, so the whole path is resolved and must
    // exist.
    if (name.empty() || name == "." || name == "..") return canonical_path(path);
    const std::string parent = parent_of(path);
    // An empty parent stands for the working directory.
    auto canon = canonical_path(parent.empty() ? "." : parent);
    if (!canon) return std::nullopt;
    return join_path(*canon, name);
}

}  // namespace korvel::services::filesystem
