/*
 * Reads saved views and their filter trees from decoded nodes and writes them back as ordered
 * JSON. Each `decode_node` lists its keys in a table of `Field` entries bound to the members of a
 * local record, and `read_fields` fills that record. Filters need more: `read_node` and
 * `read_children` call each other down the tree and pass the nesting level along, so depth is
 * checked before each step down. The older flat conditions become ordinary condition nodes while
 * reading, so the `to_ordered` writers deal with one form only. The writers insert keys in output
 * order and mostly leave absent values out, which the readers turn back into defaults.
 */
#include "services/workspace/views.hpp"

namespace korvel::services::workspace::types {

using decode::Field;
using decode::into;
using decode::Node;
using decode::read_enum;
using decode::read_fields;

namespace {

// An array seen without its first element: the fields of a tagged node's array form follow its tag.
class ArrayTail final : public Node {
public:
    // Keeps a reference, so the array node has to outlive this view of it.
    explicit ArrayTail(const Node& array) : array_(array) {}
    Kind kind() const override { return Kind::Array; }
    // The size is unsigned: without the test for zero, an empty array would wrap round to a huge
    // count instead of giving 0.
    size_t size() const override { return array_.size() == 0 ? 0 : array_.size() - 1; }
    void elements(decode::FnRef<void(const Node&)> f) const override {
        bool first = true;
        array_.elements([&](const Node& e) {
            if (!first) f(e);
            // Cleared only after the test above, so exactly the first element is dropped.
            first = false;
        });
    }
    std::optional<decode::Location> location() const override { return array_.location(); }

private:
    const Node& array_;
};

// `depth` is the nesting level of `v` counted from the filter's root object (level 1); every container
// of the tree adds one, so a group adds two (its object and its "children" array).
void check_depth(const Node& v, int depth) {
    // A container exactly at `kMaxDepth` is still accepted; the next level down fails.
    if (depth > decode::kMaxDepth) decode::fail(v, "recursion limit exceeded");
}

// Declared ahead because `read_children` and `read_node` call each other.
FilterNode read_node(const Node& v, int depth);

// `depth` is the level of the array itself, and its elements are read one level deeper. For a root
// filter the object is level 1, its "children" array 2, each child node 3, and the array of a
// nested group 4.
std::vector<FilterNode> read_children(const Node& v, int depth) {
    if (v.kind() != Node::Kind::Array) decode::invalid_type(v, "a sequence");
    check_depth(v, depth);
    std::vector<FilterNode> out;
    out.reserve(v.size());
    v.elements([&](const Node& e) { out.push_back(read_node(e, depth + 1)); });
    return out;
}

// A free JSON value: null is none, anything else is kept (its depth bounded by the decoding layer).
std::function<void(const Node&)> free_value(std::optional<json>& out) { return into(out); }

enum class Tag { Condition, Group };

FilterNode read_node(const Node& v, int depth) {
    constexpr std::string_view kExpected = "internally tagged enum FilterNode";
    if (v.kind() != Node::Kind::Object && v.kind() != Node::Kind::Array) decode::invalid_type(v, kExpected);
    check_depth(v, depth);
    const std::vector<std::pair<std::string_view, Tag>> tags = {{"condition", Tag::Condition}, {"group", Tag::Group}};
    std::optional<Tag> tag;
    if (v.kind() == Node::Kind::Object) {
        v.entries([&](std::string_view k, const Node& e) {
            // The tag is searched for across the whole object before any other field is read,
            // because it decides which table applies and may stand after the other keys.
            if (k != "type") return;
            if (tag) decode::fail(e, "duplicate field `type`");
            tag = read_enum(e, tags);
        });
    } else {
        bool first = true;
        v.elements([&](const Node& e) {
            // Only the first element can be the tag. An empty array never gets here, so `tag`
            // stays unset and the check below reports it as missing.
            if (first) tag = read_enum(e, tags);
            first = false;
        });
    }
    if (!tag) decode::fail(v, "missing field `type`");

    // The node's own fields: the object's other keys ("type" is skipped as unknown), or the elements
    // after the tag. In the array form every field is required.
    ArrayTail tail(v);
    // Both arms are `const Node` lvalues, so this binds to the existing node and copies nothing.
    // For the array ["condition", "a", "name", ...] the tail makes "a" the first element, which
    // lands in `id`, and "name" in `property`.
    const Node& fields_of = v.kind() == Node::Kind::Object ? v : static_cast<const Node&>(tail);
    if (*tag == Tag::Condition) {
        FilterConditionNode c;
        // The entries refer to members of `c`, so `c` may be moved from only after `read_fields`
        // has returned.
        std::vector<Field> f = {{"id", true, false, into(c.id)},
                                {"property", true, false, into(c.property)},
                                {"operator", true, false, into(c.op)},
                                {"value", false, false, free_value(c.value)},
                                {"sizeUnit", false, false, into(c.size_unit)}};
        read_fields(fields_of, "struct FilterConditionNode", f);
        return FilterNode{std::move(c)};
    }
    // The "children" array sits one level below this object, hence `depth + 1`: a group at level 3
    // has its array at 4 and its child nodes at 5. Both are checked on the way down, before
    // recursing further.
    FilterSubGroupNode g;
    std::vector<Field> f = {
        {"id", true, false, into(g.id)},
        {"logic", true, false, into(g.logic)},
        {"children", true, false, [&](const Node& n) { g.children = read_children(n, depth + 1); }}};
    read_fields(fields_of, "struct FilterSubGroupNode", f);
    return FilterNode{std::move(g)};
}

}  // namespace

// A node decoded on its own is its own root and starts at level 1, whereas a direct child of a
// `FilterGroup` starts at level 3.
FilterNode FilterNode::decode_node(const Node& v) { return read_node(v, 1); }

// This form carries no "type" tag, so in a positional array the first element is already the id.
// It cannot nest, which is why no level is passed.
LegacyFilterCondition LegacyFilterCondition::decode_node(const Node& v) {
    LegacyFilterCondition c;
    std::vector<Field> f = {{"id", true, false, into(c.id)},
                            {"property", true, false, into(c.property)},
                            {"operator", true, false, into(c.op)},
                            {"value", false, true, free_value(c.value)},
                            {"sizeUnit", false, true, into(c.size_unit)}};
    read_fields(v, "struct LegacyFilterCondition", f);
    return c;
}

// The three parts are gathered as optionals first and combined only once all are read, so the
// choice between "children" and "conditions" does not depend on the order of the keys.
FilterGroup FilterGroup::decode_node(const Node& v) {
    std::optional<std::string> logic;
    std::optional<std::vector<FilterNode>> children;
    std::optional<std::vector<LegacyFilterCondition>> conditions;
    // The root is level 1, which matches the 2 passed for its "children" array below. Other kinds
    // are left for `read_fields` to judge.
    if (v.kind() == Node::Kind::Object || v.kind() == Node::Kind::Array) check_depth(v, 1);
    std::vector<Field> f = {{"logic", false, true, into(logic)},
                            {"children", false, true,
                             [&](const Node& n) {
                                 // A null counts as not given, so "conditions" can still supply
                                 // the nodes.
                                 if (n.kind() == Node::Kind::Null)
                                     children.reset();
                                 else
                                     children = read_children(n, 2);
                             }},
                            {"conditions", false, true, into(conditions)}};
    read_fields(v, "struct Raw", f);
    FilterGroup g;
    // Otherwise the member keeps its default, "and".
    if (logic) g.logic = std::move(*logic);
    // Being given is what counts, not being filled: an empty "children" list wins over a non-empty
    // "conditions" list and yields a group without nodes.
    if (children) {
        g.children = std::move(*children);
    } else if (conditions) {
        // Order is kept. The braces fill `FilterConditionNode` by position, so this line depends
        // on the order in which that struct declares its members.
        for (auto& c : *conditions)
            g.children.push_back(FilterNode{FilterConditionNode{std::move(c.id), std::move(c.property), std::move(c.op),
                                                                std::move(c.value), std::move(c.size_unit)}});
    }
    return g;
}

SortCriteria SortCriteria::decode_node(const Node& v) {
    SortCriteria s;
    std::vector<Field> f = {{"property", true, false, into(s.property)}, {"order", true, false, into(s.order)}};
    read_fields(v, "struct SortCriteria", f);
    return s;
}

SavedColumnConfig SavedColumnConfig::decode_node(const Node& v) {
    SavedColumnConfig c;
    // The order of the entries is also the order of the positional array form, so a new field
    // belongs at the end. A missing "frozen", "calculation" or "wrap" leaves the default: false,
    // empty and none.
    std::vector<Field> f = {{"id", true, false, into(c.id)},         {"visible", true, false, into(c.visible)},
                            {"width", true, false, into(c.width)},   {"order", true, false, into(c.order)},
                            {"frozen", false, true, into(c.frozen)}, {"calculation", false, true, into(c.calculation)},
                            {"wrap", false, true, into(c.wrap)}};
    read_fields(v, "struct SavedColumnConfig", f);
    return c;
}

// Only "id", "name" and "viewMode" are marked as required; other members keep their defaults when
// their key is missing. As in the other tables, the position of an entry is its place in the array
// form, so entries must not be reordered.
SavedWorkspaceView SavedWorkspaceView::decode_node(const Node& v) {
    SavedWorkspaceView s;
    std::vector<Field> f = {
        {"id", true, false, into(s.id)},
        {"name", true, false, into(s.name)},
        {"icon", false, false, into(s.icon)},
        {"viewMode", true, false, into(s.view_mode)},
        {"sortBy", false, false, into(s.sort_by)},
        {"sortDirection", false, false, into(s.sort_direction)},
        {"sortCriteria", false, false, into(s.sort_criteria)},
        {"filterGroup", false, false, into(s.filter_group)},
        {"groupByProperty", false, false, into(s.group_by_property)},
        {"groupDirection", false, true, into(s.group_direction)},
        {"boardsColumnProperty", false, false, into(s.boards_column_property)},
        {"calendarDateSource", false, false, into(s.calendar_date_source)},
        {"calendarScope", false, false, into(s.calendar_scope)},
        {"calendarAnchorDate", false, false, into(s.calendar_anchor_date)},
        {"calendarUnscheduledPanelOpen", false, false, into(s.calendar_unscheduled_panel_open)},
        {"collapsedGroups", false, false, into(s.collapsed_groups)},
        {"filterScope", false, false, into(s.filter_scope)},
        {"showFiles", false, false, into(s.show_files)},
        {"columnConfig", false, true, into(s.column_config)},
        {"calculationRowVisible", false, true, into(s.calculation_row_visible)},
        {"itemSize", false, false, into(s.item_size)},
        {"compactRows", false, true, into(s.compact_rows)},
        {"viewOptionOverrides", false, true, free_value(s.view_option_overrides)},
        {"displayAsOverrides", false, true, free_value(s.display_as_overrides)},
    };
    read_fields(v, "struct SavedWorkspaceView", f);
    return s;
}

// ---- writers ----

namespace {

// Goes through text because the two JSON types store objects differently. `json` holds its keys
// sorted, so the result has them sorted too: {"b":1,"a":2} comes out with "a" first.
ordered_json ordered(const json& v) { return ordered_json::parse(v.dump()); }

}  // namespace

// Recurses as deep as the tree goes; for a tree that came from the reader, that depth is already
// bounded.
ordered_json to_ordered(const FilterNode& n) {
    ordered_json j = ordered_json::object();
    if (const auto* c = std::get_if<FilterConditionNode>(&n.node)) {
        j["type"] = "condition";
        j["id"] = c->id;
        j["property"] = c->property;
        j["operator"] = c->op;
        // An absent value leaves the key out instead of writing null, and the reader takes both as
        // none.
        if (c->value) j["value"] = ordered(*c->value);
        if (c->size_unit) j["sizeUnit"] = *c->size_unit;
    } else {
        const auto& g = std::get<FilterSubGroupNode>(n.node);
        j["type"] = "group";
        j["id"] = g.id;
        j["logic"] = g.logic;
        ordered_json a = ordered_json::array();
        for (const auto& child : g.children) a.push_back(to_ordered(child));
        // Written even when empty, because `read_node` requires "children" of a nested group.
        j["children"] = std::move(a);
    }
    return j;
}

ordered_json to_ordered(const FilterGroup& g) {
    ordered_json j = ordered_json::object();
    j["logic"] = g.logic;
    // Unlike a nested group, the root may drop an empty list, since `FilterGroup::decode_node`
    // reads a missing one as no nodes.
    if (!g.children.empty()) {
        ordered_json a = ordered_json::array();
        for (const auto& child : g.children) a.push_back(to_ordered(child));
        j["children"] = std::move(a);
    }
    return j;
}

ordered_json to_ordered(const SortCriteria& s) {
    ordered_json j = ordered_json::object();
    j["property"] = s.property;
    j["order"] = s.order;
    return j;
}

ordered_json to_ordered(const SavedColumnConfig& c) {
    ordered_json j = ordered_json::object();
    j["id"] = c.id;
    j["visible"] = c.visible;
    j["width"] = c.width;
    j["order"] = c.order;
    j["frozen"] = c.frozen;
    // A column holding "none" therefore reads back with an empty calculation, so the record can
    // differ after a round trip although its output stays the same.
    if (!c.calculation.empty() && c.calculation != "none") j["calculation"] = c.calculation;
    // An explicit false is written; only an unset value is left out.
    if (c.wrap) j["wrap"] = *c.wrap;
    return j;
}

ordered_json to_ordered(const SavedWorkspaceView& v) {
    ordered_json j = ordered_json::object();
    // Leaves the key out when there is no string; an empty string is still written.
    auto text = [&](const char* key, const std::optional<std::string>& s) {
        if (s) j[key] = *s;
    };
    j["id"] = v.id;
    j["name"] = v.name;
    text("icon", v.icon);
    j["viewMode"] = v.view_mode;
    text("sortBy", v.sort_by);
    text("sortDirection", v.sort_direction);
    if (v.sort_criteria) {
        ordered_json a = ordered_json::array();
        for (const auto& s : *v.sort_criteria) a.push_back(to_ordered(s));
        j["sortCriteria"] = std::move(a);
    }
    if (v.filter_group) j["filterGroup"] = to_ordered(*v.filter_group);
    text("groupByProperty", v.group_by_property);
    // Both arms are wrapped in `ordered_json` because the conditional needs one common type for
    // the string and the null.
    j["groupDirection"] = v.group_direction ? ordered_json(*v.group_direction) : ordered_json(nullptr);
    text("boardsColumnProperty", v.boards_column_property);
    text("calendarDateSource", v.calendar_date_source);
    text("calendarScope", v.calendar_scope);
    if (v.calendar_anchor_date) j["calendarAnchorDate"] = *v.calendar_anchor_date;
    if (v.calendar_unscheduled_panel_open) j["calendarUnscheduledPanelOpen"] = *v.calendar_unscheduled_panel_open;
    if (v.collapsed_groups) j["collapsedGroups"] = *v.collapsed_groups;
    text("filterScope", v.filter_scope);
    if (v.show_files) j["showFiles"] = *v.show_files;
    // A plain vector cannot tell a missing list from an empty one, so both are left out.
    if (!v.column_config.empty()) {
        ordered_json a = ordered_json::array();
        for (const auto& c : v.column_config) a.push_back(to_ordered(c));
        j["columnConfig"] = std::move(a);
    }
    // Written only when true; a missing key reads back as the default, false.
    if (v.calculation_row_visible) j["calculationRowVisible"] = true;
    // nlohmann writes the shortest text that reads back as the same double, keeping a fraction on a
    // whole value ("200.0"), and null for a value that is not finite.
    if (v.item_size) j["itemSize"] = *v.item_size;
    if (v.compact_rows) j["compactRows"] = true;
    if (v.view_option_overrides) j["viewOptionOverrides"] = ordered(*v.view_option_overrides);
    if (v.display_as_overrides) j["displayAsOverrides"] = ordered(*v.display_as_overrides);
    return j;
}

}  // namespace korvel::services::workspace::types
