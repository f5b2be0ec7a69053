/*
 * Turns workspace records from JSON into structs and back into ordered JSON, and hands out
 * mutation version numbers. A reader binds a list of fields to the members of a fresh local and
 * lets the decode helpers walk the node; the from_text functions start from raw text instead. The
 * to_ordered writers go the other way, adding keys in a fixed order and often leaving out what is
 * unset. Word tables near the top serve enums in both directions. The version counter stands apart
 * and is the one piece of mutable state shared between calls.
 */
#include "services/workspace/types.hpp"

#include <chrono>
#include <functional>

namespace korvel::services::workspace::types {

using decode::Node;

using decode::Field;
using decode::into;
using decode::read_enum;
using decode::read_fields;

namespace {

// The single source for the words of property types: PropertyDef::decode_node reads "type" through
// it and to_string writes from it. A new enumerator needs a row here, otherwise to_string gives an
// empty word for it. The table is built on first use, and C++ makes that initialization
// thread-safe.
const std::vector<std::pair<std::string_view, PropertyType>>& property_types() {
    static const std::vector<std::pair<std::string_view, PropertyType>> w = {
        {"text", PropertyType::Text},
        {"select", PropertyType::Select},
        {"multi-select", PropertyType::MultiSelect},
        {"tags", PropertyType::Tags},
        {"status", PropertyType::Status},
        {"rating", PropertyType::Rating},
        {"url", PropertyType::Url},
        {"date", PropertyType::Date},
        {"calendar", PropertyType::Calendar},
        {"time", PropertyType::Time},
        {"number", PropertyType::Number},
        {"boolean", PropertyType::Boolean},
        {"relation", PropertyType::Relation},
        {"rollup", PropertyType::Rollup},
        {"formula", PropertyType::Formula},
    };
    return w;
}

// Used by PropertyConfig in both directions, for reading and writing "relationDirection".
const std::vector<std::pair<std::string_view, RelationDirection>>& directions() {
    static const std::vector<std::pair<std::string_view, RelationDirection>> w = {
        {"one-way", RelationDirection::OneWay}, {"two-way", RelationDirection::TwoWay}};
    return w;
}

// The tokens a theme colour may carry; the Theme branch of OptionColor reads and writes through
// this table.
const std::vector<std::pair<std::string_view, OptionThemeColor>>& theme_colors() {
    static const std::vector<std::pair<std::string_view, OptionThemeColor>> w = {
        {"red", OptionThemeColor::Red},       {"orange", OptionThemeColor::Orange},
        {"yellow", OptionThemeColor::Yellow}, {"green", OptionThemeColor::Green},
        {"cyan", OptionThemeColor::Cyan},     {"blue", OptionThemeColor::Blue},
        {"purple", OptionThemeColor::Purple}, {"pink", OptionThemeColor::Pink},
        {"gray", OptionThemeColor::Gray},
    };
    return w;
}

// Reverse lookup by linear scan, which is enough for tables of this size. The first row with the
// value wins, so if two words were mapped to one enumerator, the earlier one would be written.
template <typename E>
std::string_view word_of(E e, const std::vector<std::pair<std::string_view, E>>& words) {
    for (const auto& [w, v] : words)
        if (v == e) return w;
    // Reached when the enumerator has no row. Callers get an empty view and no error, so the gap
    // would show up as "" in the written JSON.
    return {};
}

// JSON text: every value keeps its place, so failures carry their line and column, and a field given
// twice is refused (other repeated keys are skipped like any unknown key).
template <typename T>
T read_text(std::string_view text) {
    return decode::from_text<T>(text);
}

// Guards the tagged reader below, which accepts a record either as an object or as an array; text,
// numbers, booleans and null are turned away with the expected type named.
void require_object_or_array(const Node& v, std::string_view expected) {
    if (v.kind() != Node::Kind::Object && v.kind() != Node::Kind::Array) decode::invalid_type(v, expected);
}

template <typename J, typename T>
J opt(const std::optional<T>& v) {
    return v ? J(*v) : J(nullptr);
}

}  // namespace

// The views returned here point at string literals in the static tables, so they stay valid for
// the life of the program and need no copy.
std::string_view to_string(PropertyType t) { return word_of(t, property_types()); }
std::string_view to_string(RelationDirection d) { return word_of(d, directions()); }
std::string_view to_string(OptionThemeColor c) { return word_of(c, theme_colors()); }

// ---- readers ----

OptionColor OptionColor::decode_node(const Node& v) {
    // This text becomes part of the error message for a node of the wrong kind.
    constexpr std::string_view kExpected = "internally tagged enum OptionColor";
    require_object_or_array(v, kExpected);
    enum class Tag { Theme, Rgb };
    const std::vector<std::pair<std::string_view, Tag>> tags = {{"theme", Tag::Theme}, {"rgb", Tag::Rgb}};
    std::optional<Tag> tag;
    // The tag is found in a pass of its own, because the object may list its fields before it:
    // {"r":1,"kind":"rgb","g":2,"b":3} has to be known as rgb before "r" can be read.
    if (v.kind() == Node::Kind::Object) {
        v.entries([&](std::string_view k, const Node& e) {
            if (k != "kind") return;
            // A second "kind" is refused even when it repeats the same word.
            if (tag) decode::fail(e, "duplicate field `kind`");
            tag = read_enum(e, tags);
        });
        if (!tag) decode::fail(v, "missing field `kind`");
    } else {
        // In array form the tag is the first element, as in ["rgb",1,2,3]; the later ones are left
        // for read_variant.
        bool first = true;
        v.elements([&](const Node& e) {
            if (first) tag = read_enum(e, tags);
            first = false;
        });
        // No tag at this point means that no element was visited, hence the fixed length 0 in the
        // message.
        if (!tag) decode::fail(v, "invalid length 0, expected internally tagged enum OptionColor");
    }
    // The variant's own fields: from the object minus its tag, or from the array after the tag.
    auto read_variant = [&](std::string_view name, std::vector<Field>& fields) {
        if (v.kind() == Node::Kind::Object) {
            // One mark per field, so that a repeated field is refused and a missing one is found
            // after the pass. Keys that match no field, "kind" among them, are passed over.
            std::vector<bool> seen(fields.size(), false);
            v.entries([&](std::string_view k, const Node& e) {
                for (size_t i = 0; i < fields.size(); ++i)
                    if (fields[i].name == k) {
                        if (seen[i]) decode::fail(e, fmt::format("duplicate field `{}`", k));
                        seen[i] = true;
                        fields[i].read(e);
                    }
            });
            // Every listed field is demanded here, whatever the flags in its Field entry say,
            // since this loop does not look at them.
            for (size_t i = 0; i < fields.size(); ++i)
                if (!seen[i]) decode::fail(v, fmt::format("missing field `{}`", fields[i].name));
        } else {
            // Counts all elements including the tag, so element i belongs to field i - 1. In
            // ["rgb",1,2,3] the 2 is element 2 and goes to fields[1], which is "g".
            size_t i = 0;
            v.elements([&](const Node& e) {
                // Skips the tag at 0 and keeps surplus elements from indexing past the fields.
                // They are still counted, so the length check below sees them.
                if (i > 0 && i - 1 < fields.size()) fields[i - 1].read(e);
                ++i;
            });
            // The number of elements after the tag. ["rgb",1,2] ends with i = 3 and n = 2, which
            // is short of three fields and fails as invalid length 2.
            const size_t n = i == 0 ? 0 : i - 1;
            if (n < fields.size())
                decode::fail(
                    v, fmt::format("invalid length {}, expected {}", n, decode::elements_text(name, fields.size())));
            // ["theme","red","blue"] gives n = 2 for one field and is refused here, whereas
            // unknown keys in the object form are ignored.
            if (n > fields.size())
                decode::fail(v, fmt::format("invalid length {}, expected fewer elements in array", n));
        }
    };
    OptionColor c;
    // The dereference relies on decode::fail not returning: both forms above end in it when no tag
    // was found.
    if (*tag == Tag::Theme) {
        // Red is only a starting value. read_variant fails when "token" is missing, so the default
        // cannot leak into a decoded colour.
        Theme t{OptionThemeColor::Red};
        std::vector<Field> f = {{"token", true, false, [&](const Node& n) { t.token = read_enum(n, theme_colors()); }}};
        read_variant("struct variant OptionColor::Theme", f);
        c.value = t;
    } else {
        Rgb rgb;
        std::vector<Field> f = {
            {"r", true, false, into(rgb.r)}, {"g", true, false, into(rgb.g)}, {"b", true, false, into(rgb.b)}};
        read_variant("struct variant OptionColor::Rgb", f);
        // The alternative held by the variant is what records the kind from here on; to_ordered
        // derives "kind" from it again.
        c.value = rgb;
    }
    return c;
}

OptionColor OptionColor::from_text(std::string_view text) { return read_text<OptionColor>(text); }

CustomNumberAffix CustomNumberAffix::decode_node(const Node& v) {
    CustomNumberAffix a;
    // Both spacing values are written back unconditionally by to_ordered, while the prefix and
    // suffix get a key only when set.
    std::vector<Field> f = {{"prefix", false, false, into(a.prefix)},
                            {"suffix", false, false, into(a.suffix)},
                            {"prefixSpacing", true, false, into(a.prefix_spacing)},
                            {"suffixSpacing", true, false, into(a.suffix_spacing)}};
    read_fields(v, "struct CustomNumberAffix", f);
    return a;
}

CustomNumberAffix CustomNumberAffix::from_text(std::string_view text) { return read_text<CustomNumberAffix>(text); }

FormulaDefinition FormulaDefinition::decode_node(const Node& v) {
    FormulaDefinition d;
    // Read into a local optional first, so that a layout that was given can be told from one that
    // was not and can be checked before it reaches the definition.
    std::optional<json> layout;
    std::vector<Field> f = {{"version", true, false, into(d.version)},
                            {"source", true, false, into(d.source)},
                            {"ast", true, false, into(d.ast)},
                            {"outputType", true, false, into(d.output_type)},
                            {"dependencies", true, false, into(d.dependencies)},
                            {"layout", false, true, into(layout)},
                            {"viewport", false, false, into(d.viewport)}};
    read_fields(v, "struct FormulaDefinition", f);
    // With nothing read, d.layout keeps its default. A given layout must be an object; an array or
    // a text is refused as not being a map.
    if (layout) {
        if (!layout->is_object()) decode::invalid_type(*layout, "a map");
        d.layout = std::move(*layout);
    }
    return d;
}

FormulaEvaluationResult FormulaEvaluationResult::decode_node(const Node& v) {
    // Unlike OptionColor, no array form is accepted, because the result is kept as a JSON object
    // and its writer looks members up by key.
    if (v.kind() != Node::Kind::Object) decode::invalid_type(v, "internally tagged enum FormulaEvaluationResult");
    enum class S { Pending, Ready, Error };
    std::optional<S> status;
    v.entries([&](std::string_view k, const Node& e) {
        // Only the tag is checked, and only its first occurrence; the other members are not looked
        // at in this pass.
        if (k == "status" && !status)
            status = read_enum(e, std::vector<std::pair<std::string_view, S>>{
                                      {"pending", S::Pending}, {"ready", S::Ready}, {"error", S::Error}});
    });
    if (!status) decode::fail(v, "missing field `status`");
    // The whole node is kept, status included, so members that belong to a ready or error result
    // travel along without having a struct field.
    return FormulaEvaluationResult{decode::from_node<json>(v)};
}

FormulaEvaluationResult FormulaEvaluationResult::pending() {
    // A list holding one pair whose first item is a string makes nlohmann build the object
    // {"status":"pending"} and not an array, which the writer needs: it emits members only for an
    // object.
    return FormulaEvaluationResult{json{{"status", "pending"}}};
}

PropertyOption PropertyOption::decode_node(const Node& v) {
    PropertyOption o;
    std::vector<Field> f = {{"id", true, false, into(o.id)},
                            {"value", true, false, into(o.value)},
                            {"color", false, false, into(o.color)},
                            {"icon", false, false, into(o.icon)},
                            {"sortOrder", true, false, into(o.sort_order)}};
    read_fields(v, "struct PropertyOption", f);
    return o;
}

PropertyOption PropertyOption::from_text(std::string_view text) { return read_text<PropertyOption>(text); }

PropertyConfig PropertyConfig::decode_node(const Node& v) {
    PropertyConfig c;
    std::vector<Field> f = {
        {"options", false, true, into(c.options)},
        {"targetCollection", false, false, into(c.target_collection)},
        {"targetWorkspaceId", false, false, into(c.target_workspace_id)},
        {"relationDirection", false, false,
         [&](const Node& n) {
             // The direction has its own reader because its words come from a table. Null is
             // caught before read_enum and clears the value, so it means the same as no direction.
             if (n.kind() == Node::Kind::Null)
                 c.relation_direction.reset();
             else
                 c.relation_direction = read_enum(n, directions());
         }},
        {"relationPairId", false, false, into(c.relation_pair_id)},
        {"relationCounterpartPropertyId", false, false, into(c.relation_counterpart_property_id)},
        {"relationCounterpartWorkspaceId", false, false, into(c.relation_counterpart_workspace_id)},
        {"rollupRelationPropertyId", false, false, into(c.rollup_relation_property_id)},
        {"rollupSourcePropertyId", false, false, into(c.rollup_source_property_id)},
        {"rollupCalculation", false, false, into(c.rollup_calculation)},
        {"rollupOutputType", false, false, into(c.rollup_output_type)},
        {"formula", false, false, into(c.formula)},
        {"displayAs", false, false, into(c.display_as)},
        {"customNumberAffix", false, false, into(c.custom_number_affix)},
    };
    read_fields(v, "struct PropertyConfig", f);
    return c;
}

PropertyConfig PropertyConfig::from_text(std::string_view text) { return read_text<PropertyConfig>(text); }

PropertyDef PropertyDef::decode_node(const Node& v) {
    PropertyDef d;
    // "type" goes through property_types(), the table to_string also writes from, so reading and
    // writing agree on the word for a type.
    std::vector<Field> f = {{"id", true, false, into(d.id)},
                            {"name", true, false, into(d.name)},
                            {"displayName", true, false, into(d.display_name)},
                            {"type", true, false, [&](const Node& n) { d.type = read_enum(n, property_types()); }},
                            {"config", false, true, into(d.config)},
                            {"icon", false, true, into(d.icon)},
                            {"sortOrder", true, false, into(d.sort_order)}};
    read_fields(v, "struct PropertyDef", f);
    return d;
}

RelationTarget RelationTarget::decode_node(const Node& v) {
    RelationTarget t;
    // The workspacePath entry also carries the name "collectionPath"; the writer emits
    // workspacePath alone, so that second name never appears in output.
    std::vector<Field> f = {{"workspacePath", true, false, into(t.workspace_path), "collectionPath"},
                            {"targetWorkspaceId", false, true, into(t.target_workspace_id)},
                            {"fileId", true, false, into(t.file_id)},
                            {"filePath", true, false, into(t.file_path)},
                            {"filename", true, false, into(t.filename)},
                            {"isDir", false, true, into(t.is_dir)}};
    read_fields(v, "struct RelationTarget", f);
    return t;
}

RelationTarget RelationTarget::from_text(std::string_view text) { return read_text<RelationTarget>(text); }

// Reads a bare list of targets, for callers that hold a JSON array rather than a whole
// PropertyValue.
std::vector<RelationTarget> relation_targets_from(const Node& v) {
    return decode::from_node<std::vector<RelationTarget>>(v);
}

PropertyValue PropertyValue::decode_node(const Node& v) {
    PropertyValue p;
    std::vector<Field> f = {{"valueText", false, false, into(p.value_text)},
                            {"valueNumber", false, false, into(p.value_number)},
                            {"valueDate", false, false, into(p.value_date)},
                            {"valueDateEnd", false, false, into(p.value_date_end)},
                            {"valueDateIncludeTime", false, false, into(p.value_date_include_time)},
                            {"valueBoolean", false, false, into(p.value_boolean)},
                            {"selectedOptions", false, true, into(p.selected_options)},
                            {"relations", false, true, into(p.relations)},
                            {"rollupUnavailable", false, true, into(p.rollup_unavailable)},
                            {"rollupPending", false, true, into(p.rollup_pending)},
                            {"rollupValues", false, true, into(p.rollup_values)},
                            {"rollupOptions", false, true, into(p.rollup_options)},
                            {"formulaResult", false, false, into(p.formula_result)}};
    read_fields(v, "struct PropertyValue", f);
    return p;
}

WorkspacePropertyValueMutation WorkspacePropertyValueMutation::decode_node(const Node& v) {
    WorkspacePropertyValueMutation m;
    std::vector<Field> f = {{"propertyId", true, false, into(m.property_id)},
                            {"value", false, false, [&](const Node& n) {
                                 // Three cases: null clears the cell value, a scalar is refused
                                 // with PropertyValue named as the expected type, and an object or
                                 // array is decoded in full. An object such as {} therefore gives
                                 // a present value, distinct from null.
                                 if (n.kind() == Node::Kind::Null)
                                     m.value.reset();
                                 else if (n.kind() != Node::Kind::Object && n.kind() != Node::Kind::Array)
                                     decode::invalid_type(n, "struct PropertyValue");
                                 else
                                     m.value = PropertyValue::decode_node(n);
                             }}};
    read_fields(v, "struct WorkspacePropertyValueMutation", f);
    return m;
}

// ---- writers ----

ordered_json to_ordered(const OptionColor& c) {
    ordered_json j = ordered_json::object();
    // The held alternative picks the form: {"kind":"theme","token":"red"} or
    // {"kind":"rgb","r":1,"g":2,"b":3}. A third alternative would need its own branch, since
    // std::get throws std::bad_variant_access when Rgb is not the one held.
    if (const auto* t = std::get_if<OptionColor::Theme>(&c.value)) {
        j["kind"] = "theme";
        j["token"] = std::string(to_string(t->token));
    } else {
        const auto& rgb = std::get<OptionColor::Rgb>(c.value);
        j["kind"] = "rgb";
        j["r"] = rgb.r;
        j["g"] = rgb.g;
        j["b"] = rgb.b;
    }
    return j;
}

ordered_json to_ordered(const CustomNumberAffix& a) {
    ordered_json j = ordered_json::object();
    if (a.prefix) j["prefix"] = *a.prefix;
    if (a.suffix) j["suffix"] = *a.suffix;
    // Written even when false, so both spacing keys are present in every affix.
    j["prefixSpacing"] = a.prefix_spacing;
    j["suffixSpacing"] = a.suffix_spacing;
    return j;
}

ordered_json to_ordered(const FormulaDefinition& f) {
    ordered_json j = ordered_json::object();
    j["version"] = f.version;
    j["source"] = f.source;
    // json and ordered_json are separate types, and going through text rebuilds the tree as the
    // ordered one. Members inside appear in the order json iterates them, not necessarily the
    // order of the input. dump() throws on text that is not valid UTF-8.
    j["ast"] = ordered_json::parse(f.ast.dump());
    j["outputType"] = ordered_json::parse(f.output_type.dump());
    j["dependencies"] = f.dependencies;
    // An empty layout and a missing one look the same in the output: neither gets a key.
    if (f.layout.is_object() && !f.layout.empty()) j["layout"] = ordered_json::parse(f.layout.dump());
    if (f.viewport) j["viewport"] = ordered_json::parse(f.viewport->dump());
    return j;
}

ordered_json to_ordered(const FormulaEvaluationResult& r) {
    // The tag first, then the other members in key order.
    ordered_json j = ordered_json::object();
    if (r.value.is_object()) {
        // ordered_json keeps insertion order, so the status has to be added before the loop to
        // come first. The loop then skips it, which avoids converting it twice.
        if (auto s = r.value.find("status"); s != r.value.end()) j["status"] = ordered_json::parse(s->dump());
        for (auto it = r.value.begin(); it != r.value.end(); ++it)
            if (it.key() != "status") j[it.key()] = ordered_json::parse(it.value().dump());
    }
    return j;
}

ordered_json to_ordered(const PropertyOption& o) {
    ordered_json j = ordered_json::object();
    j["id"] = o.id;
    j["value"] = o.value;
    if (o.color) j["color"] = to_ordered(*o.color);
    if (o.icon) j["icon"] = *o.icon;
    j["sortOrder"] = o.sort_order;
    return j;
}

ordered_json to_ordered(const PropertyConfig& c) {
    ordered_json j = ordered_json::object();
    // An empty option list is left out, so after writing, a config given "options": [] can no
    // longer be told from one without the key.
    if (!c.options.empty()) {
        ordered_json a = ordered_json::array();
        for (const auto& o : c.options) a.push_back(to_ordered(o));
        j["options"] = std::move(a);
    }
    // Adds a key when the optional is set. An empty string counts as set and is written as "", so
    // only an unset member disappears.
    auto text = [&](const char* key, const std::optional<std::string>& v) {
        if (v) j[key] = *v;
    };
    text("targetCollection", c.target_collection);
    text("targetWorkspaceId", c.target_workspace_id);
    // The copy to std::string turns the view returned by to_string into a value the JSON object
    // owns.
    if (c.relation_direction) j["relationDirection"] = std::string(to_string(*c.relation_direction));
    text("relationPairId", c.relation_pair_id);
    text("relationCounterpartPropertyId", c.relation_counterpart_property_id);
    text("relationCounterpartWorkspaceId", c.relation_counterpart_workspace_id);
    text("rollupRelationPropertyId", c.rollup_relation_property_id);
    text("rollupSourcePropertyId", c.rollup_source_property_id);
    text("rollupCalculation", c.rollup_calculation);
    text("rollupOutputType", c.rollup_output_type);
    if (c.formula) j["formula"] = to_ordered(*c.formula);
    text("displayAs", c.display_as);
    if (c.custom_number_affix) j["customNumberAffix"] = to_ordered(*c.custom_number_affix);
    return j;
}

ordered_json to_ordered(const PropertyDef& d) {
    ordered_json j = ordered_json::object();
    j["id"] = d.id;
    j["name"] = d.name;
    j["displayName"] = d.display_name;
    j["type"] = std::string(to_string(d.type));
    // A config that is present but holds nothing is written as {}, so its presence is kept.
    if (d.config) j["config"] = to_ordered(*d.config);
    if (d.icon) j["icon"] = *d.icon;
    j["sortOrder"] = d.sort_order;
    return j;
}

ordered_json to_ordered(const RelationTarget& t) {
    ordered_json j = ordered_json::object();
    j["workspacePath"] = t.workspace_path;
    // The workspace id and isDir are the two keys that may be absent. A directory flag that is
    // known to be false is still written as false; only an unknown one is left out.
    if (t.target_workspace_id) j["targetWorkspaceId"] = *t.target_workspace_id;
    j["fileId"] = t.file_id;
    j["filePath"] = t.file_path;
    j["filename"] = t.filename;
    if (t.is_dir) j["isDir"] = *t.is_dir;
    return j;
}

ordered_json to_ordered(const PropertyValue& v) {
    ordered_json j = ordered_json::object();
    if (v.value_text) j["valueText"] = *v.value_text;
    // nlohmann writes the shortest text that reads back as the same double ("200.0"), and null for a
    // value that is not finite.
    if (v.value_number) j["valueNumber"] = *v.value_number;
    // The date parts are independent of each other here: an end or an include-time flag is written
    // even when no start date is set, as no check ties them together.
    if (v.value_date) j["valueDate"] = *v.value_date;
    if (v.value_date_end) j["valueDateEnd"] = *v.value_date_end;
    if (v.value_date_include_time) j["valueDateIncludeTime"] = *v.value_date_include_time;
    // An optional boolean, so an explicit false is written and differs from a cell without a
    // value.
    if (v.value_boolean) j["valueBoolean"] = *v.value_boolean;
    if (!v.selected_options.empty()) j["selectedOptions"] = v.selected_options;
    if (!v.relations.empty()) {
        ordered_json a = ordered_json::array();
        for (const auto& t : v.relations) a.push_back(to_ordered(t));
        j["relations"] = std::move(a);
    }
    // Plain flags, unlike value_boolean above: they are written only when true, and a missing key
    // stands for false.
    if (v.rollup_unavailable) j["rollupUnavailable"] = true;
    if (v.rollup_pending) j["rollupPending"] = true;
    if (!v.rollup_values.empty()) j["rollupValues"] = v.rollup_values;
    if (!v.rollup_options.empty()) {
        ordered_json a = ordered_json::array();
        for (const auto& o : v.rollup_options) a.push_back(to_ordered(o));
        j["rollupOptions"] = std::move(a);
    }
    // Delegates to the FormulaEvaluationResult writer, which puts the status ahead of the result's
    // other members.
    if (v.formula_result) j["formulaResult"] = to_ordered(*v.formula_result);
    return j;
}

ordered_json to_ordered(const WorkspacePropertyCell& c) {
    ordered_json j = ordered_json::object();
    j["fileId"] = c.file_id;
    j["filePath"] = c.file_path;
    j["propertyId"] = c.property_id;
    // The key stays with an explicit null when the cell has no value, so a receiver can see that
    // the cell was emptied and not merely left unmentioned.
    j["value"] = c.value ? to_ordered(*c.value) : ordered_json(nullptr);
    return j;
}

ordered_json to_ordered(const WorkspaceCellDelta& d) {
    ordered_json j = ordered_json::object();
    j["workspaceId"] = d.workspace_id;
    j["workspacePath"] = d.workspace_path;
    j["fileId"] = d.file_id;
    j["filePath"] = d.file_path;
    j["propertyId"] = d.property_id;
    j["operation"] = d.operation;
    // As with a cell, a missing value is spelled out as null, and every delta has the same set of
    // keys whatever its operation.
    j["value"] = d.value ? to_ordered(*d.value) : ordered_json(nullptr);
    j["mutationVersion"] = d.mutation_version;
    return j;
}

namespace {
// Keeps the order of the list and gives [] for an empty one, so the results below carry their
// delta arrays even when nothing else changed.
ordered_json deltas(const std::vector<WorkspaceCellDelta>& list) {
    ordered_json a = ordered_json::array();
    for (const auto& d : list) a.push_back(to_ordered(d));
    return a;
}
}  // namespace

ordered_json to_ordered(const WorkspaceMutationResult& r) {
    ordered_json j = ordered_json::object();
    j["cell"] = to_ordered(r.cell);
    j["dependentDeltas"] = deltas(r.dependent_deltas);
    return j;
}

// The cells here are full deltas with workspace, operation and version, whereas the single-cell
// result above holds a plain cell with file, property and value.
ordered_json to_ordered(const WorkspaceBatchMutationResult& r) {
    ordered_json j = ordered_json::object();
    j["cells"] = deltas(r.cells);
    j["dependentDeltas"] = deltas(r.dependent_deltas);
    return j;
}

// ---- mutation versions ----

uint64_t raise_mutation_version(std::atomic<uint64_t>& counter, uint64_t now_us) {
    // A first guess only; the exchange below confirms that no other thread has moved the counter
    // since.
    uint64_t previous = counter.load();
    while (true) {
        // Stops at the maximum instead of wrapping to 0, which would make a new version smaller
        // than the earlier ones.
        const uint64_t candidate = previous == UINT64_MAX ? previous : previous + 1;
        // Follows the clock when it is ahead and counts up by one when it is not. With 1000 stored
        // and a clock of 5000 the result is 5000; if the clock then reads 4000, the result is
        // 5001.
        const uint64_t next = std::max(candidate, now_us);
        // When the exchange fails, because another thread got in first or spuriously, previous is
        // reloaded with the current value and the candidate is worked out anew. Two racing callers
        // therefore get different versions below the maximum.
        if (counter.compare_exchange_weak(previous, next)) return next;
    }
}

uint64_t next_workspace_mutation_version() {
    // One counter for the whole process. It starts at 0 in each run, so versions continue above
    // those of an earlier run only as far as the system clock has moved on.
    static std::atomic<uint64_t> counter{0};
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    // A clock set before the epoch gives a negative count, which the cast would turn into a huge
    // version that the counter could never come back from. Taking 0 leaves the counter to advance
    // by one per call.
    return raise_mutation_version(counter, us < 0 ? 0 : static_cast<uint64_t>(us));
}

}  // namespace korvel::services::workspace::types
