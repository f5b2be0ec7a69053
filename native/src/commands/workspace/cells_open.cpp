// The open snapshot of a Workspace Folder and its exact cells (Formula cells evaluated, Rollup cells
// computed), both asynchronous: the work runs on the blocking pool through the access runtime.
#include <filesystem>
#include <optional>
#include <system_error>
#include <string>

#include "commands/workspace/cells.hpp"
#include "commands/workspace/frame.hpp"
#include "lib/dispatch/table.hpp"
#include "utils/decode.hpp"
#include "utils/error.hpp"
#include "folder_store/workspace_access_types.hpp"
#include "folder_store/workspace_access/exact_cells.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace_access_ops/cross_reads.hpp"

namespace korvel::commands::workspace {

namespace {

using folder_store::FolderStoreState;
using folder_store::workspace_access::WorkspaceOpenSelector;
using folder_store::workspace_access_types::WorkspaceCellRequest;

// `selector` as the interface sends it: {"path"?, "workspaceId"?} (null is absent); which one is
// present and usable is the runtime's check.
struct SelectorArg {
    std::optional<std::string> path;
    std::optional<std::string> workspace_id;
    static SelectorArg decode_node(const decode::Node& v) {
        SelectorArg s;
        decode::RecordReader(v, "struct WorkspaceOpenSelector")
            .field("path", s.path)
            .field("workspaceId", s.workspace_id)
            .read();
        return s;
    }
};

// A snapshot kept from before the root folder was deleted is not answered for a folder that is gone:
// the open fails as a fresh build would.
ordered_json get_workspace_open_snapshot_cmd(FolderStoreState& store, SelectorArg selector) {
    auto access = clone_workspace_access(store);
    return runtime::run_blocking(
        "Workspace open snapshot task join error: {}", [access, selector = std::move(selector)] {
            const auto snapshot = access->open_snapshot(WorkspaceOpenSelector{selector.path, selector.workspace_id});
            std::error_code ec;
            if (!std::filesystem::is_directory(snapshot.descriptor.root_path, ec))
                throw Error::format("Workspace root is unavailable: {}", snapshot.descriptor.root_path);
            return folder_store::workspace_access::to_json(snapshot);
        });
}

// The runtime caps the request (services::workspace::values::kMaxCellsPerRequest cells, checked before
// anything is read) and bounds the nested requests for formula inputs (depth and cycles).
ordered_json get_workspace_cells_cmd(FolderStoreState& store, WorkspaceCellRequest request) {
    auto access = clone_workspace_access(store);
    return runtime::run_blocking("Exact Workspace cells task join error: {}", [access, request = std::move(request)] {
        auto response = access->exact_cells(request);
        // Relation cells answer where each target is now, not the path stored with the edge.
        std::vector<services::workspace::types::PropertyValue*> values;
        for (auto& c : response.cells)
            if (c.value) values.push_back(&*c.value);
        services::workspace_access_ops::cross_reads::refresh_value_targets(*access, values);
        return folder_store::workspace_access::to_json(response);
    });
}

}  // namespace

void register_cell_open_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    t.async("get_workspace_open_snapshot_cmd", &get_workspace_open_snapshot_cmd, state<FolderStoreState>("folderStore"),
            path_record<SelectorArg>("selector"));
    t.async("get_workspace_cells_cmd", &get_workspace_cells_cmd, state<FolderStoreState>("folderStore"),
            arg<WorkspaceCellRequest>("request"));
}

}  // namespace korvel::commands::workspace
