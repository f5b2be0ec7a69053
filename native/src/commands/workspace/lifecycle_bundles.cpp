// Portable bundles: inspecting a folder's bundle before it is loaded, registering it (its own identity,
// or a new one when another folder holds it), and discovering bundles under the home folder.
#include <string>
#include <vector>

#include "commands/workspace/frame.hpp"
#include "commands/workspace/lifecycle.hpp"
#include "folder_store/bindings.hpp"
#include "lib/dispatch/table.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace/discovery.hpp"
#include "services/workspace/lifecycle_ops.hpp"

namespace korvel::commands::workspace {

namespace {

namespace lifecycle = services::workspace::lifecycle;
using folder_store::FolderStoreState;

// The bundle is opened read-only and verified (application id, schema version, exact schema) before
// anything is read from it; nothing is recovered, adopted or written.
ordered_json inspect_portable_workspace_cmd(FolderStoreState& store, const std::string& path) {
    return runtime::run_blocking("Inspect portable workspace task join error: {}", [&] {
        ordered_json j;
        folder_store::to_json(j, store.inspect_portable_workspace(path));
        return j;
    });
}

ordered_json open_workspace_as_copy_cmd(FolderStoreState& store, const std::string& path) {
    auto access = clone_workspace_access(store);
    return runtime::run_blocking("Open workspace as copy task join error: {}", [&] {
        const auto result = lifecycle::open_workspace_as_copy(store, path);
        // An open slot of this folder takes its new identity or registration.
        access->refresh_descriptors();
        return lifecycle::to_json(result);
    });
}

std::vector<std::string> discover_workspaces_under_home_cmd(FolderStoreState& store, framework::AppHandle& app,
                                                            const std::string& scan_id) {
    return runtime::run_blocking("Workspace discovery task join error: {}", [&] {
        return services::workspace::discovery::discover_workspaces_under_home(store, scan_id, app);
    });
}

}  // namespace

void register_lifecycle_bundle_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    const auto store = state<FolderStoreState>("folderStore");
    t.async("inspect_portable_workspace_cmd", &inspect_portable_workspace_cmd, store, path("path"));
    t.async("open_workspace_as_copy_cmd", &open_workspace_as_copy_cmd, store, path("path"));
    t.async("discover_workspaces_under_home_cmd", &discover_workspaces_under_home_cmd, store, app(),
            arg<std::string>("scanId"));
}

}  // namespace korvel::commands::workspace
