/*
 * Converts a workspace's schema, page settings and default view between decoded JSON nodes and
 * structs. Each reader fills a fresh local through a list of fields handed to read_fields; each
 * writer adds keys in a fixed order and leaves out optional members that are unset. The schema's
 * reader and writer sit on top of the other two and of the property, colour and view converters
 * declared elsewhere in the namespace.
 */
#include "services/workspace/schema.hpp"

namespace korvel::services::workspace::types {

using decode::Field;
using decode::into;
using decode::Node;
using decode::read_fields;

DefaultViewConfig DefaultViewConfig::decode_node(const Node& v) {
    DefaultViewConfig d;
    // The entries write straight into d, so d must be declared before the list and outlive the
    // read_fields call.
    std::vector<Field> f = {{"sortBy", false, false, into(d.sort_by)},
                            {"sortDirection", false, false, into(d.sort_direction)},
                            {"groupBy", false, false, into(d.group_by)}};
    read_fields(v, "struct DefaultViewConfig", f);
    return d;
}

WorkspacePageConfig WorkspacePageConfig::decode_node(const Node& v) {
    WorkspacePageConfig p;
    std::vector<Field> f = {{"propertyOrder", false, true, into(p.property_order)},
                            {"propertyVisibility", false, true, into(p.property_visibility)},
                            {"compactProperties", false, true, into(p.compact_properties)},
                            {"fullWidth", false, true, into(p.full_width)}};
    read_fields(v, "struct WorkspacePageConfig", f);
    return p;
}

WorkspaceSchema WorkspaceSchema::decode_node(const Node& v) {
    WorkspaceSchema s;
    std::vector<Field> f = {{"version", true, false, into(s.version)},
                            {"workspaceId", false, false, into(s.workspace_id)},
                            {"name", false, false, into(s.name)},
                            {"icon", false, false, into(s.icon)},
                            {"iconColor", false, false, into(s.icon_color)},
                            {"properties", false, true, into(s.properties)},
                            {"page", false, true, into(s.page)},
                            {"defaultView", false, false, into(s.default_view)},
                            {"savedViews", false, true, into(s.saved_views)},
                            {"activeViewId", false, true, into(s.active_view_id)}};
    read_fields(v, "struct WorkspaceSchema", f);
    return s;
}

ordered_json to_ordered(const DefaultViewConfig& d) {
    ordered_json j = ordered_json::object();
    // Only set members get a key: with just sort_by = "date" the result is {"sortBy":"date"}, and
    // with nothing set it is {}.
    if (d.sort_by) j["sortBy"] = *d.sort_by;
    if (d.sort_direction) j["sortDirection"] = *d.sort_direction;
    if (d.group_by) j["groupBy"] = *d.group_by;
    return j;
}

ordered_json to_ordered(const WorkspacePageConfig& p) {
    ordered_json j = ordered_json::object();
    if (!p.property_order.empty()) j["propertyOrder"] = p.property_order;
    // An empty map is dropped rather than written as {}. Otherwise the keys come out sorted by
    // property id, because std::map iterates in key order.
    if (!p.property_visibility.empty()) {
        ordered_json m = ordered_json::object();
        for (const auto& [k, v] : p.property_visibility) m[k] = v;
        j["propertyVisibility"] = std::move(m);
    }
    // False is expressed by leaving the key out, so a reader has to take a missing flag as false.
    if (p.compact_properties) j["compactProperties"] = true;
    if (p.full_width) j["fullWidth"] = true;
    return j;
}

ordered_json to_ordered(const WorkspaceSchema& s) {
    ordered_json j = ordered_json::object();
    j["version"] = s.version;
    if (s.workspace_id) j["workspaceId"] = *s.workspace_id;
    if (s.name) j["name"] = *s.name;
    if (s.icon) j["icon"] = *s.icon;
    if (s.icon_color) j["iconColor"] = to_ordered(*s.icon_color);
    // Unlike savedViews, this array is written even when empty, so "properties" is present in
    // every written schema.
    ordered_json props = ordered_json::array();
    for (const auto& p : s.properties) props.push_back(to_ordered(p));
    j["properties"] = std::move(props);
    // Presence survives writing: a page holding only defaults comes out as "page": {}, while an
    // unset page has no key.
    if (s.page) j["page"] = to_ordered(*s.page);
    if (s.default_view) j["defaultView"] = to_ordered(*s.default_view);
    if (!s.saved_views.empty()) {
        ordered_json views = ordered_json::array();
        for (const auto& v : s.saved_views) views.push_back(to_ordered(v));
        j["savedViews"] = std::move(views);
    }
    return j;
}

}  // namespace korvel::services::workspace::types
