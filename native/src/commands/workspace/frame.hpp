#pragma once
// The frame every workspace command runs in: the access handle from the folder store, blocking work
// for the asynchronous commands with their fixed join-failure label, and answers in declared key order.
#include <exception>
#include <memory>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "folder_store/state.hpp"
#include "utils/error.hpp"
#include "utils/runtime.hpp"

namespace korvel::folder_store::workspace_access {
class WorkspaceAccess;
}

namespace korvel::commands::workspace {

using ordered_json = nlohmann::ordered_json;

// The shared access handle ("Workspace access is unavailable until Ready" before start-up has set it).
// Cheap: a reference count; a command may take it once per phase.
inline std::shared_ptr<folder_store::workspace_access::WorkspaceAccess> clone_workspace_access(
    folder_store::FolderStoreState& store) {
    return store.workspace_access();
}

}  // namespace korvel::commands::workspace
