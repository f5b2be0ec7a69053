#pragma once
// The property browser's projection: the values of the three profile-wide properties (tags, rating,
// calendar) across every registered Workspace Folder, in one snapshot. Nothing is cached or written;
// every call reads the tag catalogue, the registry and each workspace again.
//
// Workspaces are read one after the other through the access runtime's read wrapper
// (cross_reads::property_browser_read). A workspace whose root folder is gone and whose data cannot be
// read (a portable workspace carried away with its bundle) is left out, so one such workspace never
// fails the snapshot; any other read failure fails the whole snapshot with that workspace's text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "folder_store/structured/value_intents.hpp"
#include "services/workspace/types.hpp"

namespace korvel::folder_store {
class FolderStoreState;
}

namespace korvel::services::property_browser_derived {

struct ProjectionCalendar {
    int64_t start = 0;
    std::optional<int64_t> end;
    bool include_time = false;
    bool operator==(const ProjectionCalendar&) const = default;
};

struct ProjectionFile {
    std::string path;
    std::string workspace_id;
    std::string file_id;
    std::string workspace_root_path;
    std::string workspace_display_name;
    bool is_dir = false;
    bool available = false;
    std::vector<std::string> tags;  // labels of active tags, each once, in tag-id order
    std::optional<int64_t> rating;  // 1 to 5
    std::optional<ProjectionCalendar> calendar;
};

struct TagOption {
    std::string value;  // the tag's label
    std::optional<services::workspace::types::OptionColor> color;
    std::optional<std::string> icon;
};

struct ProjectionSnapshot {
    std::vector<ProjectionFile> files;
    // Absolute member path → labels (repeats kept), by path.
    std::vector<std::pair<std::string, std::vector<std::string>>> tags_by_path;
    std::vector<TagOption> options;
    std::vector<std::string> option_labels;
};

// {"files":[{"path","workspaceId","fileId","workspaceRootPath","workspaceDisplayName","isDir",
//   "available","tags","rating","calendar":{"start","end","includeTime"}|null}],
//  "tagsByPath":{path:[labels]},"options":[{"value","color"?,"icon"?}],"optionLabels":[...]}
nlohmann::ordered_json to_json(const ProjectionSnapshot& s);

// The root without trailing "/" or "\", joined with the relative path (backslashes as "/", leading
// and trailing "/" removed) by one "/"; the root alone for an empty relative path.
std::string absolute_path(const std::string& root, const std::string& relative);

// A stored rating as whole stars: the real value when there is one, else the integer, rounded half
// away from zero and clamped to 1..5. Below 0.5 (an un-rated member stores 0), not a number, or
// neither value: no rating.
std::optional<int64_t> rating_stars(const folder_store::structured::GlobalScalarValueRecord& value);

// "Workspace access is unavailable until Ready"; the catalogue's, the registry's, a workspace's or
// the display name's text otherwise.
ProjectionSnapshot property_browser_snapshot_from_folder_globals(folder_store::FolderStoreState& store);

}  // namespace korvel::services::property_browser_derived
