#pragma once
// The workspace records that the interface and the workspace services exchange: property kinds,
// definitions, configurations and options with their colours and number affixes; cell values,
// relation targets, change notices and mutation results.
//
// Each record reads from an object or from a positional array of its fields in declared order
// (`decode_node`, on the shared decoding layer, with its exact texts), and some also from JSON text
// (`from_text`: a repeated field is refused with its position). Writers produce compact JSON in
// declared key order (`to_text`); `to_value` gives the in-memory JSON value (keys sorted). Records are
// plain values; copies are deep.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/decode.hpp"

namespace korvel::services::workspace::types {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// ---- colours and number affixes ----

enum class OptionThemeColor { Red, Orange, Yellow, Green, Cyan, Blue, Purple, Pink, Gray };

struct OptionColor {
    struct Theme {
        OptionThemeColor token;
        bool operator==(const Theme&) const = default;
    };
    struct Rgb {
        uint8_t r = 0, g = 0, b = 0;
        bool operator==(const Rgb&) const = default;
    };
    std::variant<Theme, Rgb> value;
    bool operator==(const OptionColor&) const = default;

    static OptionColor decode_node(const decode::Node& v);
    static OptionColor from_text(std::string_view text);
};

struct CustomNumberAffix {
    std::optional<std::string> prefix;
    std::optional<std::string> suffix;
    std::string prefix_spacing;
    std::string suffix_spacing;
    bool operator==(const CustomNumberAffix&) const = default;

    static CustomNumberAffix decode_node(const decode::Node& v);
    static CustomNumberAffix from_text(std::string_view text);
};

// ---- the formula engine's two nested records, kept as their JSON values ----

// The stored formula of a formula property. The tree, the output type and the graph layout belong to
// the formula engine; here they are carried as JSON values (depth-bounded like every value).
struct FormulaDefinition {
    uint32_t version = 0;
    std::string source;
    json ast;
    json output_type;
    std::vector<std::string> dependencies;
    json layout = json::object();  // node id → position; left out when empty
    std::optional<json> viewport;
    bool operator==(const FormulaDefinition&) const = default;

    static FormulaDefinition decode_node(const decode::Node& v);
};

// The evaluated result of a formula cell: an object tagged by "status" ("pending", "ready", "error").
struct FormulaEvaluationResult {
    json value;  // the whole object, "status" included
    bool operator==(const FormulaEvaluationResult&) const = default;
    static FormulaEvaluationResult decode_node(const decode::Node& v);
    static FormulaEvaluationResult pending();
};

// ---- property definitions ----

enum class PropertyType {
    Text,
    Select,
    MultiSelect,
    Tags,
    Status,
    Rating,
    Url,
    Date,
    Calendar,
    Time,
    Number,
    Boolean,
    Relation,
    Rollup,
    Formula
};
enum class RelationDirection { OneWay, TwoWay };

std::string_view to_string(PropertyType t);
std::string_view to_string(RelationDirection d);
std::string_view to_string(OptionThemeColor c);

struct PropertyOption {
    std::string id;
    std::string value;
    std::optional<OptionColor> color;
    std::optional<std::string> icon;
    int32_t sort_order = 0;
    bool operator==(const PropertyOption&) const = default;

    static PropertyOption decode_node(const decode::Node& v);
    static PropertyOption from_text(std::string_view text);
};

struct PropertyConfig {
    std::vector<PropertyOption> options;
    std::optional<std::string> target_collection;
    std::optional<std::string> target_workspace_id;
    std::optional<RelationDirection> relation_direction;
    std::optional<std::string> relation_pair_id;
    std::optional<std::string> relation_counterpart_property_id;
    std::optional<std::string> relation_counterpart_workspace_id;
    std::optional<std::string> rollup_relation_property_id;
    std::optional<std::string> rollup_source_property_id;
    std::optional<std::string> rollup_calculation;
    std::optional<std::string> rollup_output_type;
    std::optional<FormulaDefinition> formula;
    std::optional<std::string> display_as;
    std::optional<CustomNumberAffix> custom_number_affix;
    bool operator==(const PropertyConfig&) const = default;

    static PropertyConfig decode_node(const decode::Node& v);
    static PropertyConfig from_text(std::string_view text);
};

struct PropertyDef {
    std::string id;
    std::string name;
    std::string display_name;
    PropertyType type = PropertyType::Text;
    std::optional<PropertyConfig> config;
    std::optional<std::string> icon;
    int32_t sort_order = 0;
    bool operator==(const PropertyDef&) const = default;

    static PropertyDef decode_node(const decode::Node& v);
};

// ---- cells ----

struct RelationTarget {
    std::string workspace_path;  // also read from "collectionPath"
    std::optional<std::string> target_workspace_id;
    std::string file_id;
    std::string file_path;
    std::string filename;
    std::optional<bool> is_dir;
    bool operator==(const RelationTarget&) const = default;

    static RelationTarget decode_node(const decode::Node& v);
    static RelationTarget from_text(std::string_view text);
};

struct PropertyValue {
    std::optional<std::string> value_text;
    std::optional<double> value_number;
    std::optional<int64_t> value_date;
    std::optional<int64_t> value_date_end;
    std::optional<bool> value_date_include_time;
    std::optional<bool> value_boolean;
    std::vector<std::string> selected_options;
    std::vector<RelationTarget> relations;
    bool rollup_unavailable = false;
    bool rollup_pending = false;
    std::vector<std::string> rollup_values;
    std::vector<PropertyOption> rollup_options;
    std::optional<FormulaEvaluationResult> formula_result;
    bool operator==(const PropertyValue&) const = default;

    bool is_empty() const { return *this == PropertyValue{}; }
    static PropertyValue decode_node(const decode::Node& v);
};

struct WorkspacePropertyCell {
    std::string file_id;
    std::string file_path;
    std::string property_id;
    std::optional<PropertyValue> value;
};

struct WorkspaceCellDelta {
    std::string workspace_id;
    std::string workspace_path;
    std::string file_id;
    std::string file_path;
    std::string property_id;
    std::string operation;  // "set", "clear", "pending"
    std::optional<PropertyValue> value;
    uint64_t mutation_version = 0;
};

struct WorkspaceMutationResult {
    WorkspaceCellDelta cell;
    std::vector<WorkspaceCellDelta> dependent_deltas;
};

struct WorkspaceBatchMutationResult {
    std::vector<WorkspaceCellDelta> cells;
    std::vector<WorkspaceCellDelta> dependent_deltas;
};

struct WorkspacePropertyValueMutation {
    std::string property_id;
    std::optional<PropertyValue> value;  // none: clear the cell

    static WorkspacePropertyValueMutation decode_node(const decode::Node& v);
};

// Lists that arrive as arguments ("a sequence").
std::vector<RelationTarget> relation_targets_from(const decode::Node& v);

// ---- writers ----

ordered_json to_ordered(const OptionColor& c);
ordered_json to_ordered(const CustomNumberAffix& a);
ordered_json to_ordered(const FormulaDefinition& f);
ordered_json to_ordered(const FormulaEvaluationResult& r);
ordered_json to_ordered(const PropertyOption& o);
ordered_json to_ordered(const PropertyConfig& c);
ordered_json to_ordered(const PropertyDef& d);
ordered_json to_ordered(const RelationTarget& t);
ordered_json to_ordered(const PropertyValue& v);
ordered_json to_ordered(const WorkspacePropertyCell& c);
ordered_json to_ordered(const WorkspaceCellDelta& d);
ordered_json to_ordered(const WorkspaceMutationResult& r);
ordered_json to_ordered(const WorkspaceBatchMutationResult& r);

// Compact JSON text in declared key order.
template <typename T>
std::string to_text(const T& v) {
    return to_ordered(v).dump();
}
// The in-memory JSON value (keys sorted by their bytes).
template <typename T>
json to_value(const T& v) {
    return json::parse(to_text(v));
}

// nlohmann's conversion hooks: an ordered value keeps the declared key order; a plain value (what the
// command table answers with) has its keys sorted.
template <typename T>
requires requires(const T& v) { to_ordered(v); }
void to_json(ordered_json& j, const T& v) { j = to_ordered(v); }
template <typename T>
requires requires(const T& v) { to_ordered(v); }
void to_json(json& j, const T& v) { j = to_value(v); }

// ---- mutation versions ----

// Raises the process-wide mutation version: at least the previous value + 1 (saturating) and at least
// the wall clock in microseconds; one compare-and-exchange loop, no lock.
uint64_t next_workspace_mutation_version();
// For tests: the counter itself and the clock reading it is compared with.
uint64_t raise_mutation_version(std::atomic<uint64_t>& counter, uint64_t now_us);

}  // namespace korvel::services::workspace::types
