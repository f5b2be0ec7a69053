#pragma once
// Folder statistics and counts: one walk of the whole tree below a folder, cancellable by scan id.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::services::folder_scan {

using json = nlohmann::json;

struct FileTypeStats {
    std::string category;
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    double percentage = 0;
    std::string color;
};
void to_json(json& j, const FileTypeStats& s);

struct FolderStats {
    std::uint64_t total_files = 0;
    std::uint64_t total_folders = 0;
    std::uint64_t total_size = 0;
    std::uint64_t hidden_files = 0;
    std::vector<FileTypeStats> file_types;
    std::optional<std::int64_t> oldest_modified;
    std::optional<std::int64_t> newest_modified;
};
void to_json(json& j, const FolderStats& s);

struct FolderCounts {
    std::uint64_t total_files = 0;
    std::uint64_t total_folders = 0;
};
void to_json(json& j, const FolderCounts& c);

// The statistics' own category of a file name ("Images", …, "Other") and a category's colour.
std::string file_category(std::string_view name);
std::string category_color(std::string_view category);

// Throws korvel::Error: "Path does not exist or is not a directory", "cancelled".
// The walk registers `scan_id` (when given) for its whole length.
FolderStats get_folder_stats_sync(const std::string& path, const std::optional<std::string>& scan_id);
FolderCounts get_folder_counts_sync(const std::string& path, const std::optional<std::string>& scan_id);

}  // namespace korvel::services::folder_scan
