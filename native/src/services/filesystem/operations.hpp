#pragma once
// Copy, move and link of items into a folder, with the rule for a name that is already taken.
//
// Every existence test looks at the entry itself (lstat): a dangling link is an item, never a free
// name. New files are created exclusively (O_EXCL|O_NOFOLLOW), moves never replace (renameat2
// RENAME_NOREPLACE), and replaced items go to the Trash. Folder copies recreate links and FIFOs as
// such, never follow a link inside the copied tree, refuse sockets and devices, and never read a
// special file. A folder is never copied or moved into itself.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::services::filesystem {

enum class ConflictResolution { Replace, Skip, Rename };

// Lower-cased "replace" and "skip"; any other text is rename.
ConflictResolution parse_conflict_resolution(const std::string& text);

struct FileOperation {
    std::string source;
    std::string destination;
    bool success = false;
    std::optional<std::string> error;
    std::optional<std::string> was_renamed;

    // Moved (or copied) and in place: success without an error text.
    bool done() const { return success && !error; }
};
void to_json(nlohmann::json& j, const FileOperation& op);

inline constexpr const char* kSkipped = "Skipped (file exists)";

// folder/name when nothing is there, else the first free "{stem} ({n}){ext}" for n = 1…10000.
std::string unique_destination(const std::string& folder, const std::string& name);

// Fails with "Destination directory does not exist" or "Destination is not a directory".
void check_destination_directory(const std::string& dest_dir);

std::vector<FileOperation> copy_files(const std::vector<std::string>& sources, const std::string& dest_dir,
                                      ConflictResolution resolution);
std::vector<FileOperation> symlink_files(const std::vector<std::string>& sources, const std::string& dest_dir,
                                         ConflictResolution resolution);
FileOperation copy_single_file(const std::string& source, const std::string& dest_dir, ConflictResolution resolution);
FileOperation move_single_file(const std::string& source, const std::string& dest_dir, ConflictResolution resolution);
FileOperation merge_directory_copy(const std::string& source, const std::string& dest);
FileOperation merge_directory_move(const std::string& source, const std::string& dest);

// Copies a folder tree to dest (created, parents too); nothing or the first error's text.
std::optional<std::string> copy_directory_recursive(const std::string& source, const std::string& dest);
// Copies one file (through a link given as source) to a new dest: cloned where the volume can,
// else copy_file_range; mode, times and user extended attributes follow. A FIFO is recreated.
std::optional<std::string> copy_file(const std::string& source, const std::string& dest);

// The names of the sources that are already taken in dest_dir.
std::vector<std::string> check_conflicts(const std::vector<std::string>& sources, const std::string& dest_dir);

}  // namespace korvel::services::filesystem
