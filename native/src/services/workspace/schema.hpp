#pragma once
// The whole description of a Workspace Folder as the interface sees it: `WorkspaceSchema` (identity,
// look, property definitions, page settings, default view, saved views), `WorkspacePageConfig` and
// `DefaultViewConfig`. Same conventions as the records in types.hpp; values are carried unchecked
// beyond their JSON types.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/workspace/types.hpp"
#include "services/workspace/views.hpp"

namespace korvel::services::workspace::types {

struct DefaultViewConfig {
    std::optional<std::string> sort_by;
    std::optional<std::string> sort_direction;
    std::optional<std::string> group_by;
    bool operator==(const DefaultViewConfig&) const = default;

    static DefaultViewConfig decode_node(const decode::Node& v);
};

struct WorkspacePageConfig {
    std::vector<std::string> property_order;
    std::map<std::string, std::string> property_visibility;  // property id → "always", "hidden", …
    bool compact_properties = false;
    bool full_width = false;
    bool operator==(const WorkspacePageConfig&) const = default;

    static WorkspacePageConfig decode_node(const decode::Node& v);
};

struct WorkspaceSchema {
    uint32_t version = 0;  // the services build 15
    std::optional<std::string> workspace_id;
    std::optional<std::string> name;
    std::optional<std::string> icon;
    std::optional<OptionColor> icon_color;
    std::vector<PropertyDef> properties;
    std::optional<WorkspacePageConfig> page;
    std::optional<DefaultViewConfig> default_view;
    std::vector<SavedWorkspaceView> saved_views;
    std::optional<std::string> active_view_id;  // read and held, never written
    bool operator==(const WorkspaceSchema&) const = default;

    static WorkspaceSchema decode_node(const decode::Node& v);
};

ordered_json to_ordered(const DefaultViewConfig& d);
ordered_json to_ordered(const WorkspacePageConfig& p);
ordered_json to_ordered(const WorkspaceSchema& s);

}  // namespace korvel::services::workspace::types
