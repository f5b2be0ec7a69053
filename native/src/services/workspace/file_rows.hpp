#pragma once
// Records the native half only writes: one row of a workspace's member catalog (`WorkspaceFile`), one
// relation edge seen from the file that holds it (`BacklinkSource`), and the payload of the
// "korvel-colored:workspace-discovery-progress" event. Compact JSON in declared key order; writing
// never fails: bytes of a text that are not valid UTF-8 (a path of a file whose name is not) are
// written as U+FFFD.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/workspace/types.hpp"

namespace korvel::services::workspace::types {

struct WorkspaceFile {
    std::string id;
    std::string path;  // the workspace root joined with the member's relative path
    std::string filename;
    std::optional<std::string> content_hash;  // left out when none
    std::optional<int64_t> file_size;         // written as null when none
    std::optional<int64_t> modified_at;       // written as null when none
    int64_t created_at = 0;
    std::string status = "active";
    bool is_dir = false;
    bool is_child_workspace = false;
    bool operator==(const WorkspaceFile&) const = default;
};

struct BacklinkSource {
    std::string source_collection;
    std::string source_file_id;
    std::string source_file_path;
    std::string source_filename;
    std::string property_id;
    std::string property_name;
    bool operator==(const BacklinkSource&) const = default;
};

struct WorkspaceDiscoveryProgressPayload {
    std::string scan_id;
    uint64_t scanned_dirs = 0;
    uint64_t found_workspaces = 0;
    std::optional<std::string> current_path;  // none in the final report
    bool operator==(const WorkspaceDiscoveryProgressPayload&) const = default;
};

inline constexpr std::string_view kWorkspaceDiscoveryProgressEvent = "korvel-colored:workspace-discovery-progress";

// `bytes` with every maximal ill-formed UTF-8 subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

ordered_json to_ordered(const WorkspaceFile& f);
ordered_json to_ordered(const BacklinkSource& b);
ordered_json to_ordered(const WorkspaceDiscoveryProgressPayload& p);

}  // namespace korvel::services::workspace::types
