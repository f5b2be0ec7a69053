#pragma once
// Saved views of a Workspace Folder and their filters: the filter tree (`FilterGroup` with its condition
// and nested-group nodes, and the older flat `LegacyFilterCondition` form its reader accepts), and
// `SavedWorkspaceView` with its columns (`SavedColumnConfig`) and sort keys (`SortCriteria`).
//
// Same conventions as the records in types.hpp: `decode_node` reads an object or a positional array
// (on the shared decoding layer, with its exact texts), `to_text` writes compact JSON in declared key
// order, `to_value` the in-memory value (keys sorted). These records are only ever read from values
// already parsed, so a key repeated in text simply keeps its last value.
//
// The filter tree has no depth limit of its own: its reader counts the nesting and fails with
// "recursion limit exceeded" past decode::kMaxDepth levels, so a tree that arrives already parsed
// (however deep) never recurses further than that.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "services/workspace/types.hpp"

namespace korvel::services::workspace::types {

// ---- filters ----

struct FilterNode;

struct FilterConditionNode {
    std::string id;
    std::string property;
    std::string op;             // "operator"
    std::optional<json> value;  // any JSON value but null, kept as it came
    std::optional<std::string> size_unit;
    bool operator==(const FilterConditionNode&) const = default;
};

struct FilterSubGroupNode {
    std::string id;
    std::string logic;
    std::vector<FilterNode> children;
    bool operator==(const FilterSubGroupNode&) const = default;
};

// One child of a group, tagged by "type": "condition" or "group".
struct FilterNode {
    std::variant<FilterConditionNode, FilterSubGroupNode> node;
    bool operator==(const FilterNode&) const = default;

    static FilterNode decode_node(const decode::Node& v);
};

// A condition of the older flat form (read only, inside "conditions" of a group).
struct LegacyFilterCondition {
    std::string id;
    std::string property;
    std::string op;
    std::optional<json> value;
    std::optional<std::string> size_unit;
    bool operator==(const LegacyFilterCondition&) const = default;

    static LegacyFilterCondition decode_node(const decode::Node& v);
};

// The root of a filter. Read from {logic?, children?, conditions?} (or [logic, children, conditions]):
// a missing or null logic is "and"; the children are "children" when given, else the older
// "conditions" turned into condition nodes, else none. Written as {logic, children?}.
struct FilterGroup {
    std::string logic = "and";
    std::vector<FilterNode> children;
    bool operator==(const FilterGroup&) const = default;

    static FilterGroup decode_node(const decode::Node& v);
};

// ---- saved views ----

struct SortCriteria {
    std::string property;
    std::string order;
    bool operator==(const SortCriteria&) const = default;

    static SortCriteria decode_node(const decode::Node& v);
};

struct SavedColumnConfig {
    std::string id;
    bool visible = false;
    int32_t width = 0;
    int32_t order = 0;
    bool frozen = false;
    std::string calculation;  // left out on output when empty or exactly "none"
    std::optional<bool> wrap;
    bool operator==(const SavedColumnConfig&) const = default;

    static SavedColumnConfig decode_node(const decode::Node& v);
};

struct SavedWorkspaceView {
    std::string id;
    std::string name;
    std::optional<std::string> icon;
    std::string view_mode;
    std::optional<std::string> sort_by;
    std::optional<std::string> sort_direction;
    std::optional<std::vector<SortCriteria>> sort_criteria;  // an empty list is kept and written
    std::optional<FilterGroup> filter_group;
    std::optional<std::string> group_by_property;
    std::optional<std::string> group_direction;  // always written, null when none
    std::optional<std::string> boards_column_property;
    std::optional<std::string> calendar_date_source;
    std::optional<std::string> calendar_scope;
    std::optional<int64_t> calendar_anchor_date;
    std::optional<bool> calendar_unscheduled_panel_open;
    std::optional<std::vector<std::string>> collapsed_groups;  // an empty list is kept and written
    std::optional<std::string> filter_scope;
    std::optional<bool> show_files;
    std::vector<SavedColumnConfig> column_config;
    bool calculation_row_visible = false;
    std::optional<double> item_size;
    bool compact_rows = false;
    std::optional<json> view_option_overrides;  // any JSON value but null, kept as it came
    std::optional<json> display_as_overrides;
    bool operator==(const SavedWorkspaceView&) const = default;

    static SavedWorkspaceView decode_node(const decode::Node& v);
};

// ---- writers ----

ordered_json to_ordered(const FilterNode& n);
ordered_json to_ordered(const FilterGroup& g);
ordered_json to_ordered(const SortCriteria& s);
ordered_json to_ordered(const SavedColumnConfig& c);
ordered_json to_ordered(const SavedWorkspaceView& v);

}  // namespace korvel::services::workspace::types
