#pragma once
// Directory change evidence: what one raw file-system event says about a watched folder, and the path
// rules the runtime uses everywhere (session key, trailing-separator equality, "root or direct child").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fs_events/fs_events.hpp"

namespace korvel::directory_runtime {

using json = nlohmann::json;

enum class DirectoryEvidenceKind { Create, Remove, Rename, ContentChange, RootGone, Overflow, Ambiguous };
const char* kind_text(DirectoryEvidenceKind k);

struct DirectoryEvidence {
    DirectoryEvidenceKind kind = DirectoryEvidenceKind::Overflow;
    std::optional<std::string> path;
    std::optional<std::string> fromPath;
    std::optional<std::string> toPath;

    static DirectoryEvidence root_gone(const std::string& path) {
        return {DirectoryEvidenceKind::RootGone, path, {}, {}};
    }
    static DirectoryEvidence overflow() { return {DirectoryEvidenceKind::Overflow, {}, {}, {}}; }
    bool operator==(const DirectoryEvidence&) const = default;
};
// Absent fields are left out of the object.
void to_json(json& j, const DirectoryEvidence& e);

// The path's text, invalid UTF-8 replaced by U+FFFD.
std::string path_string(std::string_view path);
// Trimmed and canonical; when that fails, the trimmed text without trailing "/" and "\".
std::string normalize_session_path(std::string_view text);
// Byte-equal, or byte-equal once trailing "/" and "\" are removed from both.
bool paths_equal(std::string_view a, std::string_view b);
// The parent of a path (trailing separators ignored), or nothing for a path without one.
std::optional<std::string> parent_of(std::string_view path);
// The path is the root itself or directly in it.
bool is_root_or_child(std::string_view root, std::string_view path);
// The path lies directly in the root (not the root itself).
bool is_direct_child(std::string_view root, std::string_view path);

std::vector<DirectoryEvidence> map_notify_event(const std::string& root, const platform::fs_events::NotifyEvent& ev);

}  // namespace korvel::directory_runtime
