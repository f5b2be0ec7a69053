/*
 * Declares the file commands in one namespace, so that the dispatch tables and other native code
 * can call them as plain functions. Commands that touch registered folders take a
 * FolderStoreState& first, and the rest work from paths and content alone. Results come back as
 * typed service records, as JSON or as raw ipc::Bytes, and the commands that write binary content
 * take the whole ipc::Request instead of separate arguments.
 */
#pragma once
// File operations: copy, link, move, rename, delete, flatten and create (commands/filesystem.cpp),
// bulk rename (commands/bulk_rename.cpp) and file content reads and writes (commands/file_content.cpp).
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/ipc.hpp"
#include "services/bulk_rename/bulk_rename.hpp"
#include "services/filesystem/flatten.hpp"
#include "services/filesystem/operations.hpp"

namespace korvel::folder_store {
// A forward declaration is enough because the store is named here only as a reference; a source
// file that uses its members includes folder_store/state.hpp itself.
class FolderStoreState;
}

namespace korvel::commands::filesystem {

using services::filesystem::FileOperation;
using services::filesystem::MoveResult;

std::vector<FileOperation> copy_files_cmd(const std::vector<std::string>& sources, const std::string& dest_dir,
                                          const std::string& conflict_resolution);
std::vector<FileOperation> symlink_files_cmd(const std::vector<std::string>& sources, const std::string& dest_dir,
                                             const std::string& conflict_resolution);
std::vector<std::string> check_conflicts_cmd(const std::vector<std::string>& sources, const std::string& dest_dir);
// Unlike copy and symlink, a move needs the store, and it throws before moving anything if
// workspace access is refused.
std::vector<FileOperation> move_files_cmd(folder_store::FolderStoreState& store,
                                          const std::vector<std::string>& sources, const std::string& dest_dir,
                                          const std::string& conflict_resolution);
std::string rename_path_cmd(folder_store::FolderStoreState& store, const std::string& path,
                            const std::string& new_name);
void delete_file_cmd(folder_store::FolderStoreState& store, const std::string& path);
void delete_files_cmd(folder_store::FolderStoreState& store, const std::vector<std::string>& paths);
std::vector<MoveResult> flatten_directory_cmd(folder_store::FolderStoreState& store, const std::string& path);
void create_directory_cmd(const std::string& path);

services::bulk_rename::BulkRenameOutcome bulk_rename_paths_cmd(
    folder_store::FolderStoreState& store, const std::vector<services::bulk_rename::BulkRenamePath>& paths);
// Takes the same path records and gives the same outcome type as bulk_rename_paths_cmd, but has no
// store parameter.
services::bulk_rename::BulkRenameOutcome validate_bulk_rename_paths_cmd(
    const std::vector<services::bulk_rename::BulkRenamePath>& paths);

// With `max_bytes`, only the beginning of the file (a character cut at its end is dropped).
std::string read_text_file_cmd(const std::string& path, const std::optional<uint64_t>& max_bytes = std::nullopt);
ipc::Bytes read_binary_file_cmd(const std::string& path);
nlohmann::json read_markdown_file_cmd(const std::string& path);
nlohmann::json read_plugin_text_file_cmd(const std::string& path);
ipc::Bytes read_plugin_binary_file_cmd(const std::string& path);
void write_text_file_cmd(const std::string& path, const std::string& content);
void write_binary_file_cmd(const ipc::Request& request);
// Both the revision and the overwrite flag may be absent here, whereas autosave_markdown_file_cmd
// requires a revision and leaves only force optional.
nlohmann::json write_plugin_text_file_cmd(const std::string& path, const std::string& content,
                                          const std::optional<std::string>& expected_revision,
                                          const std::optional<bool>& overwrite);
nlohmann::json write_plugin_binary_file_cmd(const ipc::Request& request);
nlohmann::json autosave_markdown_file_cmd(const std::string& path, const std::string& content,
                                          const std::string& expected_revision, const std::optional<bool>& force);

}  // namespace korvel::commands::filesystem
