#pragma once
// The search filter tree: its records (read from the query) and its evaluation for one entry. Pure
// functions; evaluation never fails. Texts compare case-insensitively, dates by local calendar day, and
// an entry without a value passes every comparison operator.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "services/filesystem/entry.hpp"
#include "utils/decode.hpp"

namespace korvel::services::search_filter {

enum class FilterLogic { And, Or };

struct FilterValue {
    std::variant<bool, double, std::string, std::vector<std::string>> v;
    static FilterValue decode_node(const decode::Node& n);
};

struct FilterNode;

struct FilterGroup {
    FilterLogic logic = FilterLogic::And;
    std::vector<FilterNode> children;
    static FilterGroup decode_node(const decode::Node& n);
};

struct FilterCondition {
    std::string id;
    std::string property;
    std::string op;
    std::optional<FilterValue> value;
    std::optional<std::string> size_unit;
};

struct FilterSubGroup {
    std::string id;
    FilterGroup group;
};

struct FilterNode {
    std::variant<FilterCondition, FilterSubGroup> node;
    static FilterNode decode_node(const decode::Node& n);
    bool is_condition() const { return node.index() == 0; }
};

enum class GlobalSlot { Tags, Rating, Calendar };

// The tags, rating and calendar of one Workspace Folder member.
struct MemberGpFacts {
    std::optional<double> rating;
    std::optional<std::int64_t> calendar;
    bool calendar_include_time = false;
    std::vector<std::string> tags;
    std::set<GlobalSlot> enabled_slots;
};

// The value a condition reads from an entry.
struct EmptyValue {};
using EntryValue = std::variant<EmptyValue, std::string, double, std::vector<std::string>>;

bool evaluate_search_group(const FilterGroup& group, const filesystem::FileEntry& entry, const MemberGpFacts* facts);
bool evaluate_node(const FilterNode& node, const filesystem::FileEntry& entry, const MemberGpFacts* facts);
bool evaluate_operator(std::string_view op, const EntryValue& value, const std::optional<FilterValue>& operand);
double size_to_bytes(const std::optional<std::string>& unit, double value);
std::optional<std::int64_t> day_start_local_ms(std::int64_t ms);
std::int64_t calendar_compare_ms(std::int64_t ms, bool include_time);
bool nodes_have_global_property(const std::vector<FilterNode>& nodes);
bool is_search_file_entry_property(std::string_view property);

// The conditions on the properties search knows, with groups left empty dropped (ids and logic kept).
std::vector<FilterNode> prune_to_known(const std::vector<FilterNode>& nodes);
// Whether the tree can pass an entry that has no member facts.
bool can_pass_without_facts(FilterLogic logic, const std::vector<FilterNode>& nodes);

}  // namespace korvel::services::search_filter

namespace korvel::decode {
template <>
struct Decoder<services::search_filter::FilterLogic> {
    static services::search_filter::FilterLogic decode(const Node& v) {
        using L = services::search_filter::FilterLogic;
        return decode_enum<L>(v, {{"and", L::And}, {"or", L::Or}});
    }
};
}  // namespace korvel::decode
