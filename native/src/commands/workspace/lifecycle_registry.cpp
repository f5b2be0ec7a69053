// Storage transitions (home ↔ portable, locating a moved workspace, marking one missing) and the
// commands that take workspaces out of the registry (cleanup of missing ones, forget, remove).
// Each lifecycle operation runs inside the access runtime's transition by id, with the workspace's
// slot locked and its connection closed.
#include <string>
#include <string_view>
#include <vector>

#include "commands/workspace/frame.hpp"
#include "commands/workspace/lifecycle.hpp"
#include "lib/dispatch/table.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace_access_ops/cleanup.hpp"
#include "services/workspace/lifecycle_ops.hpp"
#include "services/workspace/properties.hpp"

namespace korvel::commands::workspace {

namespace {

namespace lifecycle = services::workspace::lifecycle;
namespace cleanup = services::workspace_access_ops::cleanup;
namespace types = services::workspace::types;
using folder_store::FolderStoreState;
using folder_store::workspace_access::WorkspaceChangeKind;
using services::workspace::WorkspaceDescriptor;
using services::workspace::WorkspaceStorageMode;

// --- storage transitions -----------------------------------------------------------------------------

// The workspace is found by its root; the conversion takes the root the registry holds for it.
ordered_json convert_storage(FolderStoreState& store, const std::string& path, WorkspaceStorageMode target,
                             std::string_view label) {
    auto access = clone_workspace_access(store);
    return runtime::run_blocking(fmt::format("{} task join error: {{}}", label), [&] {
        const auto found = access->slot_for_path(path);
        const std::string id = found->descriptor().workspace_id;
        const WorkspaceDescriptor next = access->transition_descriptor_for_id(id, [&] {
            const auto slot = access->registered_slot(id);
            const std::string root = (slot ? slot : found)->descriptor().root_path;
            return lifecycle::convert_workspace_descriptor_storage(store, root, target);
        });
        return services::workspace::to_json(next);
    });
}

ordered_json store_workspace_in_home_cmd(FolderStoreState& store, const std::string& path) {
    return convert_storage(store, path, WorkspaceStorageMode::Local, "Store in Korvel Home");
}

ordered_json make_workspace_portable_cmd(FolderStoreState& store, const std::string& path) {
    return convert_storage(store, path, WorkspaceStorageMode::Portable, "Make portable");
}

ordered_json locate_missing_workspace_cmd(FolderStoreState& store, const std::string& workspace_id,
                                          const std::string& root_path) {
    auto access = clone_workspace_access(store);
    return runtime::run_blocking("Locate Workspace task join error: {}", [&] {
        return services::workspace::to_json(access->transition_descriptor_for_id(
            workspace_id, [&] { return lifecycle::locate_missing_workspace(store, workspace_id, root_path); }));
    });
}

// The registration stays; the step answers the descriptor the registry holds (the one the slot had
// when it no longer resolves), which the transition installs again; then every revision of the slot
// moves, so the next open snapshot is built afresh.
void mark_workspace_missing_cmd(FolderStoreState& store, const std::string& workspace_id) {
    auto access = clone_workspace_access(store);
    runtime::run_blocking("Mark Workspace missing task join error: {}", [&] {
        access->transition_descriptor_for_id(workspace_id, [&] {
            std::optional<WorkspaceDescriptor> previous;
            if (const auto slot = access->registered_slot(workspace_id))
                previous = slot->descriptor();
            else
                previous = lifecycle::registered_workspace_by_id(store, workspace_id);
            lifecycle::mark_workspace_missing(store, workspace_id);
            if (auto now = lifecycle::registered_workspace_by_id(store, workspace_id)) return *now;
            return *previous;  // mark_workspace_missing refused an id the registry does not hold
        });
        access->invalidate_id(workspace_id, WorkspaceChangeKind::All);
    });
}

// --- missing workspaces ------------------------------------------------------------------------------

ordered_json preview_missing_workspace_cleanup_cmd(FolderStoreState& store) {
    return cleanup::to_json(cleanup::preview_missing_workspace_cleanup_with_folder_store(store));
}

ordered_json cleanup_missing_workspaces_cmd(FolderStoreState& store) {
    (void)clone_workspace_access(store);
    return runtime::run_blocking("Missing Workspace cleanup task join error: {}", [&] {
        return cleanup::to_json(cleanup::cleanup_missing_workspaces_with_folder_store(store));
    });
}

void forget_missing_portable_workspace_cmd(FolderStoreState& store, const std::string& workspace_id) {
    auto access = clone_workspace_access(store);
    runtime::run_blocking("Forget missing Workspace task join error: {}", [&] {
        access->remove_with_transition(workspace_id, [&] { lifecycle::forget_workspace_by_id(store, workspace_id); });
    });
}

void remove_workspace_cmd(FolderStoreState& store, const std::string& workspace_id) {
    // The two-way check reads the property list on the task itself, under the connection lock only.
    const auto properties = clone_workspace_access(store)->with_workspace_read(
        workspace_id, [](SQLite::Database& db, const WorkspaceDescriptor&) {
            return services::workspace::properties::get_properties_with_conn(db);
        });
    std::string two_way;
    for (const auto& p : properties) {
        if (!p.config || p.config->relation_direction != types::RelationDirection::TwoWay) continue;
        if (!two_way.empty()) two_way += ", ";
        two_way += p.display_name;
    }
    if (!two_way.empty())
        throw Error::format("Convert or delete Two-way Relations before removing this Workspace Folder: {}", two_way);
    auto access = clone_workspace_access(store);
    runtime::run_blocking("Remove Workspace task join error: {}", [&] {
        access->remove_with_transition(workspace_id,
                                       [&] { lifecycle::remove_workspace_data_by_id(store, workspace_id); });
    });
}

}  // namespace

void register_lifecycle_registry_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    const auto store = state<FolderStoreState>("folderStore");
    t.async("store_workspace_in_home_cmd", &store_workspace_in_home_cmd, store, path("path"));
    t.async("make_workspace_portable_cmd", &make_workspace_portable_cmd, store, path("path"));
    t.async("locate_missing_workspace_cmd", &locate_missing_workspace_cmd, store, arg<std::string>("workspaceId"),
            path("rootPath"));
    t.async("mark_workspace_missing_cmd", &mark_workspace_missing_cmd, store, arg<std::string>("workspaceId"));
    t.sync("preview_missing_workspace_cleanup_cmd", &preview_missing_workspace_cleanup_cmd, store);
    t.async("cleanup_missing_workspaces_cmd", &cleanup_missing_workspaces_cmd, store);
    t.async("forget_missing_portable_workspace_cmd", &forget_missing_portable_workspace_cmd, store,
            arg<std::string>("workspaceId"));
    t.async("remove_workspace_cmd", &remove_workspace_cmd, store, arg<std::string>("workspaceId"));
}

}  // namespace korvel::commands::workspace
