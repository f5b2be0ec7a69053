#pragma once
// Directory listings: one level (with Workspace Folder roots marked), the plugin listing that reports
// what it skips, the recursive media listing, the directory index with stop paths, and the path the
// user typed resolved to a folder.
//
// Listings never sort or hide: entries come in the order the file system returns them.
#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/filesystem/entry.hpp"

namespace korvel::services::filesystem {

struct FileMaterializationFailure {
    std::string code;  // "permission-denied" | "io-error"
    std::string message;
    std::optional<std::string> path;
};
void to_json(json& j, const FileMaterializationFailure& f);

struct PluginDirectoryReadResult {
    std::vector<FileEntry> entries;
    std::vector<FileMaterializationFailure> failures;
};
void to_json(json& j, const PluginDirectoryReadResult& r);

struct DirectoryBrief {
    std::string path;
    std::string name;
};
void to_json(json& j, const DirectoryBrief& b);

// Folders above this many items are examined by several threads at once.
constexpr size_t kParallelListingThreshold = 4096;
// Benchmarks compare with one thread (SIZE_MAX) against the default.
void set_parallel_listing_threshold(size_t n);

// Throws korvel::Error: "Directory does not exist", "Path is not a directory", "Failed to read directory: {}".
std::vector<FileEntry> read_directory_shallow_with_roots(const std::string& path,
                                                         const std::optional<std::string>& active_workspace_root,
                                                         const std::set<std::string>* root_set);
PluginDirectoryReadResult read_plugin_directory(const std::string& path,
                                                const std::optional<std::string>& active_workspace_root);

// Every image, video and audio file below `path`, depth first. Links to folders are followed only while
// they lead to a folder inside `path`; a folder reached twice is read once; `cancel` (when given) is
// tested at every item and stops the walk with "cancelled".
std::vector<FileEntry> read_directory_recursive(const std::string& path, const std::atomic<bool>* cancel = nullptr);

// Every folder below `path` (not following links below it), folders equal to a stop path left out and
// not entered. Throws "Path is not a directory".
std::vector<DirectoryBrief> list_directories_recursive(const std::string& path,
                                                       const std::vector<std::string>& stop_paths);

// What the user typed in the path bar, as the canonical path of an existing folder.
std::string resolve_explorer_directory(const std::string& typed);

// True when the extension names an image, video or audio file.
bool is_media_path(std::string_view name);

// The whole listing as JSON text (a list of entries), written straight from the records.
std::string entries_json(const std::vector<FileEntry>& entries);

}  // namespace korvel::services::filesystem
