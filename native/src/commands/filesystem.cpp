/*
 * Turns file operation requests into calls on services::filesystem and registers them for
 * dispatch. Copy, symlink and move first parse the conflict text and then hand the work to
 * runtime::run_blocking, while the other commands call the service directly on the thread that
 * invoked them. Move, rename, delete and flatten also take the shared FolderStoreState, so that
 * the service works with the store as well as the disk paths. The registration at the end ties
 * each function to its command name and argument descriptors.
 */
#include "commands/filesystem.hpp"

#include "commands/registry.hpp"
#include "folder_store/state.hpp"
#include "lib/dispatch/table.hpp"
#include "services/filesystem/moves.hpp"
#include "utils/runtime.hpp"

namespace korvel::commands {

namespace filesystem {

namespace fsx = services::filesystem;

std::vector<FileOperation> copy_files_cmd(const std::vector<std::string>& sources, const std::string& dest_dir,
                                          const std::string& conflict_resolution) {
    // Parsed before the task starts, so an exception from the parser reaches the caller directly
    // and nothing has been copied yet.
    const auto res = fsx::parse_conflict_resolution(conflict_resolution);
    // The lambda borrows the arguments and res by reference. This works because run_blocking hands
    // back the result, so the locals outlive the copy.
    return runtime::run_blocking("Copy task join error: {}", [&] { return fsx::copy_files(sources, dest_dir, res); });
}

std::vector<FileOperation> symlink_files_cmd(const std::vector<std::string>& sources, const std::string& dest_dir,
                                             const std::string& conflict_resolution) {
    const auto res = fsx::parse_conflict_resolution(conflict_resolution);
    return runtime::run_blocking("Symlink task join error: {}",
                                 [&] { return fsx::symlink_files(sources, dest_dir, res); });
}

std::vector<std::string> check_conflicts_cmd(const std::vector<std::string>& sources, const std::string& dest_dir) {
    return fsx::check_conflicts(sources, dest_dir);
}

std::vector<FileOperation> move_files_cmd(folder_store::FolderStoreState& store,
                                          const std::vector<std::string>& sources, const std::string& dest_dir,
                                          const std::string& conflict_resolution) {
    const auto res = fsx::parse_conflict_resolution(conflict_resolution);
    (void)store.workspace_access();  // "Workspace access is unavailable until Ready", before anything moves
    return runtime::run_blocking("Move task join error: {}",
                                 [&] { return fsx::move_files_with_folder_store(store, sources, dest_dir, res); });
}

std::string rename_path_cmd(folder_store::FolderStoreState& store, const std::string& path,
                            const std::string& new_name) {
    return fsx::rename_path_with_folder_store(store, path, new_name);
}

void delete_file_cmd(folder_store::FolderStoreState& store, const std::string& path) {
    fsx::delete_path_with_folder_store(store, path);
}

void delete_files_cmd(folder_store::FolderStoreState& store, const std::vector<std::string>& paths) {
    fsx::delete_paths_with_folder_store(store, paths);
}

std::vector<MoveResult> flatten_directory_cmd(folder_store::FolderStoreState& store, const std::string& path) {
    // Unlike rename and delete, which pass the store itself, flatten receives the steps that
    // RegistrySteps::of builds from it.
    return fsx::flatten_directory(fsx::RegistrySteps::of(store), path);
}

void create_directory_cmd(const std::string& path) { fsx::create_directory(path); }

}  // namespace filesystem

void register_filesystem_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    using folder_store::FolderStoreState;
    namespace f = filesystem;
    using Strings = std::vector<std::string>;
    // Descriptors follow the order of the function's parameters. The quoted camelCase names are
    // the argument keys, so renaming a C++ parameter changes nothing for callers, but renaming a
    // key does.
    t.async("copy_files_cmd", &f::copy_files_cmd, paths("sources"), path("destDir"),
            arg<std::string>("conflictResolution"));
    t.async("symlink_files_cmd", &f::symlink_files_cmd, paths("sources"), path("destDir"),
            arg<std::string>("conflictResolution"));
    t.sync("check_conflicts_cmd", &f::check_conflicts_cmd, paths("sources"), path("destDir"));
    // The state descriptor fills the leading FolderStoreState& parameter and therefore stands
    // before the argument descriptors.
    t.async("move_files_cmd", &f::move_files_cmd, state<FolderStoreState>("folderStore"), paths("sources"),
            path("destDir"), arg<std::string>("conflictResolution"));
    t.sync("rename_path_cmd", &f::rename_path_cmd, state<FolderStoreState>("folderStore"), path("path"),
           path_text("newName"));
    t.sync("delete_file_cmd", &f::delete_file_cmd, state<FolderStoreState>("folderStore"), path("path"));
    t.sync("delete_files_cmd", &f::delete_files_cmd, state<FolderStoreState>("folderStore"), paths("paths"));
    t.sync("flatten_directory_cmd", &f::flatten_directory_cmd, state<FolderStoreState>("folderStore"), path("path"));
    t.sync("create_directory_cmd", &f::create_directory_cmd, path("path"));
}

}  // namespace korvel::commands
