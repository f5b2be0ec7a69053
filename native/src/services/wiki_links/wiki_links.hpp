#pragma once
// Wiki links ([[target]] in Markdown documents) and relation-target search: which files of the
// registered workspaces match what the user types, which file a written target names, and which files
// of one workspace can be chosen as a relation's target.
//
// Rows are collected afresh on every call, but each workspace's members are read through the access
// runtime's read wrapper, so the verified bundle connection of its slot is kept open between calls
// (one search per keystroke reopens nothing). One workspace that cannot be reached (its root gone, its
// bundle unreadable) never fails a search: it is offered as its own root row, marked unavailable.
// Failures throw korvel::Error with the folder store's text (listing the registry).
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/workspace/catalog.hpp"

namespace korvel::folder_store {
class FolderStoreState;
}

namespace korvel::services::wiki_links {

struct WikiLinkSearchRequest {
    std::string query;
    std::optional<std::string> current_file_path;
    std::optional<uint64_t> limit;
};

struct WikiLinkResolveRequest {
    std::string target;
    std::optional<std::string> current_file_path;
};

struct RelationTargetSearchRequest {
    std::string query;
    std::string target_workspace_id;
    std::optional<uint64_t> limit;
};

struct WikiLinkCandidate {
    std::string id, target, label, subtitle, icon, tooltip, availability;
    bool operator==(const WikiLinkCandidate&) const = default;
};

struct WikiLinkSearchResult {
    std::string state;  // "ready", "unavailable", "notFound"
    std::vector<WikiLinkCandidate> candidates;
    std::vector<std::string> unavailable_workspace_ids;
};

struct WikiLinkResolveResult {
    std::string state;  // "exact", "ambiguous", "notFound", "unavailable"
    std::optional<std::string> absolute_path, tooltip, icon, workspace_id;
};

struct RelationTargetSearchResult {
    std::string state;  // "ready", "unavailable", "notFound"
    std::vector<services::workspace::FileBrief> files;
};

// {"state","candidates":[{"id","target","label","subtitle","icon","tooltip","availability"}],"unavailableWorkspaceIds"}
nlohmann::ordered_json to_json(const WikiLinkSearchResult& r);
// {"state","absolutePath","tooltip","icon","workspaceId"}
nlohmann::ordered_json to_json(const WikiLinkResolveResult& r);
// {"state","files"}
nlohmann::ordered_json to_json(const RelationTargetSearchResult& r);

inline constexpr const char* kDirIcon = "ostrelan-mono:folder";
inline constexpr const char* kFileIcon = "ostrelan-mono:file-outline";

// One linkable item of one registered workspace; a directory row with an empty relative path is the
// workspace's own (root) row.
struct MemberRow {
    std::string workspace_id;
    std::string root_path;
    std::string workspace_name;
    std::string relative_path;
    std::string basename;
    std::string label;
    bool available = false;
    bool is_dir = false;

    bool is_root() const { return is_dir && relative_path.empty(); }
    std::string wiki_relative_path() const;
    std::string tooltip() const;
};

// The label of a file name: its stem, or the whole name when the stem is empty or not valid UTF-8.
std::string file_label(const std::string& basename);

// Root joined with the relative path (trailing "/" of the relative path removed); the root alone for
// an empty relative path.
std::string absolute_path(const std::string& root, const std::string& relative);

// Every registered workspace's root row followed by its active members, in registry order.
std::vector<MemberRow> collect_rows(folder_store::FolderStoreState& store);

// The shortest target text that tells the row apart from the others of `rows`.
std::string encode_target(const MemberRow& row, const std::vector<const MemberRow*>& rows);

WikiLinkSearchResult search_wiki_links(folder_store::FolderStoreState& store, const WikiLinkSearchRequest& request);
WikiLinkResolveResult resolve_wiki_link(folder_store::FolderStoreState& store, const WikiLinkResolveRequest& request);
RelationTargetSearchResult search_relation_targets(folder_store::FolderStoreState& store,
                                                   const RelationTargetSearchRequest& request);

}  // namespace korvel::services::wiki_links
