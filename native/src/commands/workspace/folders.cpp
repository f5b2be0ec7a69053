// The registry commands: the summaries of every registered Workspace Folder, registration of a new
// one, and the questions about one root (is it a workspace, its id, its storage mode, the navigation
// context of a path).
#include "commands/workspace/folders.hpp"

#include <future>
#include <memory>

#include <asio/post.hpp>

#include "commands/workspace/families.hpp"
#include "lib/dispatch/table.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace/descriptors.hpp"
#include "services/workspace/lifecycle_ops.hpp"

namespace korvel::commands::workspace {

namespace ws = services::workspace;
namespace lifecycle = services::workspace::lifecycle;
using folder_store::FolderStoreState;

// Works in three steps: list the registry on the blocking pool, bring the access slots in line,
// then turn the rows into JSON.
ordered_json list_workspace_folder_summaries_cmd(FolderStoreState& store) {
    // The job may capture by reference because this call waits for its result and sets no wait
    // limit. `is_workspace_cmd` below has a limit and therefore must copy.
    auto rows = runtime::run_blocking("Workspace registry summary task join error: {}",
                                      [&] { return lifecycle::list_workspace_folder_summaries(store); });
    // Taken only after the listing: the access slots are brought in line with what it found.
    clone_workspace_access(store)->refresh_descriptors();
    // With no registered workspace the answer is [], not null.
    ordered_json out = ordered_json::array();
    for (const auto& row : rows) out.push_back(ws::to_json(row));
    return out;
}

// Passes the optional name on as it came, so what a missing name means is decided by the service
// and not here.
ordered_json init_workspace_cmd(FolderStoreState& store, const std::string& path,
                                const std::optional<std::string>& name) {
    return types::to_ordered(lifecycle::init_workspace(store, path, name));
}

// Hands out a reference to one value shared by the whole process: assigning through it changes the
// limit for later calls of `is_workspace_cmd`, until it is assigned again.
std::chrono::milliseconds& is_workspace_wait_limit() {
    static std::chrono::milliseconds limit{8000};
    return limit;
}

bool is_workspace_cmd(FolderStoreState& store, const std::string& path) {
    // The job owns what it reads: after the limit it runs on to its end with nobody waiting.
    const std::string failure = fmt::format("Could not tell whether '{}' is a Workspace Folder: ", excerpt(path));
    // `failure` opens both error texts, that of a broken job and that of the expired wait. Store
    // and path are captured by copy because the job can outlive this call, and the lambda is
    // `mutable` so that the lookup can take its store copy as a non-const object.
    return runtime::run_blocking(
        failure + "{}",
        [store, path]() mutable {
            // Only `Error` is turned into false, and only inside the job. Any other exception
            // leaves the lambda and becomes the failure text, so a broken lookup is not mistaken
            // for "no workspace". An expired wait is raised outside this block and is not caught
            // by it either.
            try {
                // Two different cases end in false: a path that resolves but has no descriptor,
                // here, and a path that cannot be resolved, in the catch.
                return lifecycle::resolve_workspace_descriptor_exact(store, path).has_value();
            } catch (const Error&) {
                // The path cannot be resolved (it does not exist, it cannot be canonicalised): no workspace.
                return false;
            }
        },
        runtime::WaitLimit{is_workspace_wait_limit(), failure + "the folder registry is busy; try again"});
}

// Has no answer for "not a workspace": an error from the descriptor lookup goes to the caller.
// `is_workspace_cmd` is the one to ask when the path may be an ordinary folder.
std::string get_workspace_id_cmd(FolderStoreState& store, const std::string& path) {
    return clone_workspace_access(store)->descriptor_for_path(path).workspace_id;
}

std::string get_workspace_storage_mode_cmd(FolderStoreState& store, const std::string& path) {
    // Copied into a string of its own, so the answer does not depend on how long the text returned
    // by `storage_mode_text` lives.
    return std::string(ws::storage_mode_text(clone_workspace_access(store)->descriptor_for_path(path).storage_mode));
}

// A path without a context is an ordinary answer, null, and not an error. Errors of the lookup
// itself are not caught here.
ordered_json resolve_workspace_nav_context_cmd(FolderStoreState& store, const std::string& path) {
    if (auto context = lifecycle::resolve_workspace_nav_context(store, path)) return ws::to_json(*context);
    return nullptr;
}

// Registers the whole folder family, including the functions defined in folders_schema.cpp and
// folders_files.cpp and declared in folders.hpp.
void register_folder_commands(lib::dispatch::CommandTable& t) {
    using lib::dispatch::arg;
    using lib::dispatch::opt;
    using lib::dispatch::path;
    using lib::dispatch::path_text;
    using lib::dispatch::state;
    // One binding, reused by each registration below. It fills the first parameter, which is the
    // store in all of these functions.
    const auto store = state<FolderStoreState>("folderStore");

    // Asynchronous and without a lane: the listing belongs to no single workspace, and it waits
    // for a job on the blocking pool.
    t.async("list_workspace_folder_summaries_cmd", &list_workspace_folder_summaries_cmd, store);
    // `opt` lets the call leave out "name", which then arrives as an empty optional.
    t.sync_on_workspace_lane("path", "init_workspace_cmd", &init_workspace_cmd, store, path("path"),
                             opt<std::string>("name"));
    // Also outside the lanes, because it can wait for the full limit, 8 s by default. On a lane
    // that wait would hold up the commands queued behind it.
    t.async("is_workspace_cmd", &is_workspace_cmd, store, path("path"));
    t.sync_on_workspace_lane("path", "get_workspace_id_cmd", &get_workspace_id_cmd, store, path("path"));
    t.sync_on_workspace_lane("path", "get_workspace_storage_mode_cmd", &get_workspace_storage_mode_cmd, store,
                             path("path"));
    t.sync_on_workspace_lane("path", "resolve_workspace_nav_context_cmd", &resolve_workspace_nav_context_cmd, store,
                             path("path"));

    // Here the workspace root is the only path argument, so "path" is both the lane key and the
    // bound argument.
    t.sync_on_workspace_lane("path", "get_workspace_schema_cmd", &get_workspace_schema_cmd, store, path("path"));
    t.sync_on_workspace_lane("path", "get_saved_views_cmd", &get_saved_views_cmd, store, path("path"));
    t.sync_on_workspace_lane("path", "save_workspace_schema_cmd", &save_workspace_schema_cmd, store, path("path"),
                             arg<types::WorkspaceSchema>("schema"));
    t.sync_on_workspace_lane("path", "save_workspace_view_cmd", &save_workspace_view_cmd, store, path("path"),
                             arg<types::SavedWorkspaceView>("view"));
    t.sync_on_workspace_lane("path", "delete_workspace_view_cmd", &delete_workspace_view_cmd, store, path("path"),
                             arg<std::string>("viewId"));
    t.sync_on_workspace_lane("path", "reorder_saved_views_cmd", &reorder_saved_views_cmd, store, path("path"),
                             arg<std::vector<std::string>>("viewIds"));
    t.sync_on_workspace_lane("path", "update_workspace_page_config_cmd", &update_workspace_page_config_cmd, store,
                             path("path"), arg<types::WorkspacePageConfig>("page"));

    t.sync_on_workspace_lane("path", "get_workspace_files_cmd", &get_workspace_files_cmd, store, path("path"));
    t.sync_on_workspace_lane("path", "get_workspace_files_brief_cmd", &get_workspace_files_brief_cmd, store,
                             path("path"));
    // From here on the calls carry a second path. The lane key is "workspacePath", so that the
    // workspace picks the lane and not the directory, file or target collection.
    t.sync_on_workspace_lane("workspacePath", "get_workspace_files_for_dir_cmd", &get_workspace_files_for_dir_cmd,
                             store, path("workspacePath"), path("dirPath"));
    t.sync_on_workspace_lane("workspacePath", "add_file_to_workspace_cmd", &add_file_to_workspace_cmd, store,
                             path("workspacePath"), path("filePath"), path_text("filename"));
    t.sync_on_workspace_lane("workspacePath", "get_backlinks_cmd", &get_backlinks_cmd, store, path("workspacePath"),
                             path("targetCollection"), arg<std::string>("targetFileId"));
}

}  // namespace korvel::commands::workspace
