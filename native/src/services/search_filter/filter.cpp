/*
 * Decodes the filter tree of a search query and evaluates it against one file entry. A group asks
 * its children in turn; a condition reads one value from the entry or from the member facts,
 * brings the operand to the same unit, and hands both to evaluate_operator. Days are compared by
 * reducing each instant to its local midnight. Helpers that inspect the tree before a search
 * remove unknown conditions and tell whether entries without member facts could pass, and their
 * property names must agree with those evaluate_node knows.
 */
#include "services/search_filter/filter.hpp"

#include <cmath>
#include <ctime>
#include <limits>

#include "utils/mime.hpp"
#include "utils/unicode_case.hpp"

namespace korvel::services::search_filter {

using decode::Node;

FilterValue FilterValue::decode_node(const Node& n) {
    FilterValue out;
    // The JSON type alone picks the variant. The three number kinds become double, so the
    // operators have one number type to deal with.
    switch (n.kind()) {
        case Node::Kind::Boolean:
            out.v = n.as_bool();
            return out;
        case Node::Kind::Integer:
            out.v = static_cast<double>(n.as_int());
            return out;
        case Node::Kind::Unsigned:
            out.v = static_cast<double>(n.as_uint());
            return out;
        case Node::Kind::Float:
            out.v = n.as_float();
            return out;
        case Node::Kind::String:
            out.v = std::string(n.as_string());
            return out;
        case Node::Kind::Array: {
            std::vector<std::string> items;
            bool ok = true;
            // The callback cannot end the iteration, so ok stays false after the first element
            // that is not a string and the rest is skipped. An empty array is accepted as an empty
            // list.
            n.elements([&](const Node& e) {
                if (e.kind() != Node::Kind::String)
                    ok = false;
                else if (ok)
                    items.emplace_back(e.as_string());
            });
            if (ok) {
                out.v = std::move(items);
                return out;
            }
            break;
        }
        default:
            break;
    }
    decode::fail(n, "data did not match any variant of untagged enum FilterValue");
}

FilterGroup FilterGroup::decode_node(const Node& n) {
    FilterGroup g;
    // Both fields may be absent. A group then keeps And with no children, which passes every
    // entry.
    decode::RecordReader(n, "struct FilterGroup").field("logic", g.logic).field("children", g.children).read();
    return g;
}

FilterNode FilterNode::decode_node(const Node& n) {
    if (n.kind() != Node::Kind::Object) decode::invalid_type(n, "internally tagged enum FilterNode");
    enum class T { Condition, Group };
    T t = T::Condition;
    bool tagged = false;
    // The tag is looked up in a pass of its own, because it decides which record the second pass
    // over the same node reads, and it may come after the other fields.
    n.entries([&](std::string_view k, const Node& v) {
        if (k != "type" || tagged) return;
        tagged = true;
        t = decode::decode_enum<T>(v, {{"condition", T::Condition}, {"group", T::Group}});
    });
    if (!tagged) decode::fail(n, "missing field `type`");
    FilterNode out;
    if (t == T::Condition) {
        FilterCondition c;
        decode::RecordReader(n, "struct FilterCondition")
            .field("id", c.id)
            .required("property", c.property)
            .required("operator", c.op)
            .field("value", c.value)
            .field("sizeUnit", c.size_unit)
            .read();
        out.node = std::move(c);
    } else {
        FilterSubGroup g;
        decode::RecordReader(n, "struct FilterSubGroup")
            .field("id", g.id)
            .field("logic", g.group.logic)
            .field("children", g.group.children)
            .read();
        out.node = std::move(g);
    }
    return out;
}

namespace {

// An absolute tolerance that matters for small numbers: 0.1 + 0.2 and 0.3 differ by about 5.6e-17
// and count as equal. From 2 upwards neighbouring doubles lie further apart than this, so equality
// is exact there.
constexpr double kEpsilon = 2.220446049250313e-16;

// The same set that has_text strips in the search run; a change to one belongs in the other.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 scalar at `i` (advancing it); malformed bytes read as U+FFFD.
char32_t next_scalar(std::string_view s, size_t& i) {
    // The caller guarantees i < s.size(). The lead byte gives the length: C2 A0 starts with 110 in
    // binary, so len is 2, v starts as 2, and (2 << 6) | 0x20 gives 0xA0. A sequence cut off by
    // the end of the text is read as one bad byte, so i never passes the end.
    unsigned char c = (unsigned char)s[i];
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > s.size()) len = 1;
    char32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) v = (v << 6) | ((unsigned char)s[i + k] & 0x3F);
    i += len;
    return len == 1 && c >= 0x80 ? 0xFFFD : v;
}

bool blank(std::string_view s) {
    // Empty text is blank too, as the loop then never runs.
    for (size_t i = 0; i < s.size();)
        if (!is_unicode_space(next_scalar(s, i))) return false;
    return true;
}

// substr clamps to the length of a, so a text shorter than the prefix compares unequal instead of
// failing.
bool starts_with(std::string_view a, std::string_view b) { return a.substr(0, b.size()) == b; }
bool ends_with(std::string_view a, std::string_view b) {
    // The size test must come first, or the unsigned subtraction would wrap round and substr would
    // throw.
    return a.size() >= b.size() && a.substr(a.size() - b.size()) == b;
}

// Converting a double outside the int64 range is undefined, so such values are clamped first; the
// bounds are 2^63 and its negative. NaN becomes 0.
std::int64_t to_ms(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);  // toward zero
}

// Local midnight of the given date as an instant (ms), when it exists exactly once.
std::optional<std::int64_t> local_midnight(int year, int mon, int mday) {
    // year counts from 1900 and mon from 0, as in std::tm. The date is tried once as standard and
    // once as daylight-saving time, because a clock change at midnight can make that midnight
    // occur twice or not at all.
    std::optional<std::time_t> found;
    for (int dst : {0, 1}) {
        std::tm tm{};
        tm.tm_year = year;
        tm.tm_mon = mon;
        tm.tm_mday = mday;
        tm.tm_isdst = dst;
        std::time_t t = std::mktime(&tm);
        if (t == (std::time_t)-1 && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31)) continue;
        std::tm back{};
        if (!localtime_r(&t, &back)) continue;
        // mktime shifts a time that does not exist to a neighbouring one instead of refusing it.
        // Converting back and comparing every part, the flag included, rejects such shifted
        // results.
        if (back.tm_year != year || back.tm_mon != mon || back.tm_mday != mday || back.tm_hour != 0 ||
            back.tm_min != 0 || back.tm_sec != 0 || back.tm_isdst != dst)
            continue;
        if (found && *found != t) return std::nullopt;  // midnight occurs twice
        found = t;
    }
    if (!found) {
        // Zones without a daylight-saving flag: one plain try.
        std::tm tm{};
        tm.tm_year = year;
        tm.tm_mon = mon;
        tm.tm_mday = mday;
        tm.tm_isdst = -1;
        std::time_t t = std::mktime(&tm);
        std::tm back{};
        if (!localtime_r(&t, &back) || back.tm_year != year || back.tm_mon != mon || back.tm_mday != mday ||
            back.tm_hour != 0 || back.tm_min != 0 || back.tm_sec != 0)
            return std::nullopt;
        found = t;
    }
    return static_cast<std::int64_t>(*found) * 1000;
}

// Division in C++ truncates toward zero, which would put instants before 1970 into the wrong
// second. For -1500 / 1000, q is -1 with a remainder, the signs differ, and the result becomes -2.
// b must not be 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Instants outside these bounds are not given to the calendar functions: day_start_local_ms
// returns nothing for them and calendar_compare_ms returns them unchanged.
constexpr std::int64_t kMaxCalendarSeconds = 253402300799LL;  // 9999-12-31T23:59:59Z
constexpr std::int64_t kMinCalendarSeconds = -62135596800LL;  // 0001-01-01T00:00:00Z

// Both sides are cut to their day before comparing. With the local zone at UTC, 90000000 (01:00 on
// 2 January 1970) and 86400000 both become 86400000, so `is` holds. If either day has no single
// local midnight, every operator fails, `is_not` included.
bool day_compare(std::string_view op, double a, double b) {
    auto da = day_start_local_ms(to_ms(a));
    auto db = day_start_local_ms(to_ms(b));
    if (!da || !db) return false;
    if (op == "is") return *da == *db;
    if (op == "is_not") return *da != *db;
    if (op == "is_before") return *da < *db;
    if (op == "is_after") return *da > *db;
    if (op == "is_on_or_before") return *da <= *db;
    return *da >= *db;  // is_on_or_after
}

// Takes what follows the last dot, in lower case: a.tar.GZ gives gz, and .profile gives profile.
// Folders, names without a dot and names ending in one give empty text, which is still a text
// value and is compared as such.
std::string extension_of(const filesystem::FileEntry& e) {
    if (e.is_dir) return {};
    auto dot = e.name.rfind('.');
    if (dot == std::string::npos || dot + 1 == e.name.size()) return {};
    return utils::to_lower(std::string_view(e.name).substr(dot + 1));
}

// A null facts pointer means no slot is enabled, so callers may use facts freely once this has
// returned true.
bool slot_enabled(const MemberGpFacts* facts, GlobalSlot s) { return facts && facts->enabled_slots.count(s); }

}  // namespace

// A missing or unrecognised unit counts as MB: 1.5 without a unit becomes 1572864 bytes.
double size_to_bytes(const std::optional<std::string>& unit, double value) {
    if (unit && *unit == "B") return value;
    if (unit && *unit == "KB") return value * 1024;
    if (unit && *unit == "GB") return value * 1024 * 1024 * 1024;
    return value * 1024 * 1024;
}

// Uses the local calendar date of the instant, whereas calendar_compare_ms below takes the UTC
// date.
std::optional<std::int64_t> day_start_local_ms(std::int64_t ms) {
    std::int64_t secs = floor_div(ms, 1000);
    if (secs < kMinCalendarSeconds || secs > kMaxCalendarSeconds) return std::nullopt;
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm local{};
    if (!localtime_r(&t, &local)) return std::nullopt;
    return local_midnight(local.tm_year, local.tm_mon, local.tm_mday);
}

// A value without a time stands for a date, read in UTC and moved to local midnight of that same
// date. 86400000 is 2 January 1970; five hours behind UTC it would show as 19:00 on 1 January, so
// it becomes 104400000, local midnight of the 2nd. Without this the day comparison would be one
// day off there.
std::int64_t calendar_compare_ms(std::int64_t ms, bool include_time) {
    if (include_time) return ms;
    std::int64_t secs = floor_div(ms, 1000);
    if (secs < kMinCalendarSeconds || secs > kMaxCalendarSeconds) return ms;
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm utc{};
    if (!gmtime_r(&t, &utc)) return ms;
    auto m = local_midnight(utc.tm_year, utc.tm_mon, utc.tm_mday);
    return m ? *m : ms;
}

bool evaluate_operator(std::string_view op, const EntryValue& value, const std::optional<FilterValue>& operand) {
    // These two operators come before the operand check because they need no operand, and they are
    // the ones for which a missing value is not simply passed.
    if (op == "is_empty" || op == "is_not_empty") {
        bool empty = std::visit(
            [](const auto& v) -> bool {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, EmptyValue>)
                    return true;
                else if constexpr (std::is_same_v<V, std::string>)
                    return blank(v);
                else if constexpr (std::is_same_v<V, double>)
                    return false;
                else
                    return v.empty();
            },
            value);
        return op == "is_empty" ? empty : !empty;
    }
    // From here on, whatever cannot be compared passes: no value, no operand, an operand of
    // another type, or an operator that the value's type does not know. A half-filled condition
    // therefore does not hide entries.
    if (std::holds_alternative<EmptyValue>(value) || !operand) return true;
    if (const auto* text = std::get_if<std::string>(&value)) {
        const auto* o = std::get_if<std::string>(&operand->v);
        if (!o) return true;
        // Both sides are lowered, so Report contains PORT holds. An empty operand is found in
        // every text by contains, starts_with and ends_with.
        std::string a = utils::to_lower(*text), b = utils::to_lower(*o);
        if (op == "equals" || op == "is") return a == b;
        if (op == "not_equals" || op == "is_not") return a != b;
        if (op == "contains") return a.find(b) != std::string::npos;
        if (op == "not_contains") return a.find(b) == std::string::npos;
        if (op == "starts_with") return starts_with(a, b);
        if (op == "ends_with") return ends_with(a, b);
        return true;
    }
    if (const auto* num = std::get_if<double>(&value)) {
        const auto* o = std::get_if<double>(&operand->v);
        if (!o) return true;
        double a = *num, b = *o;
        if (op == "eq") return std::fabs(a - b) < kEpsilon;
        if (op == "neq") return std::fabs(a - b) >= kEpsilon;
        if (op == "lt") return a < b;
        if (op == "lte") return a <= b;
        if (op == "gt") return a > b;
        if (op == "gte") return a >= b;
        if (op == "is" || op == "is_not" || op == "is_before" || op == "is_after" || op == "is_on_or_before" ||
            op == "is_on_or_after")
            return day_compare(op, a, b);
        return true;
    }
    const auto& list = std::get<std::vector<std::string>>(value);
    const auto* o = std::get_if<std::string>(&operand->v);
    if (!o) return true;
    // On a list, contains asks for a whole item regardless of case, not for part of one: the list
    // [Workshop] does not contain work.
    if (op != "contains" && op != "not_contains") return true;
    std::string b = utils::to_lower(*o);
    bool any = false;
    for (const auto& item : list)
        if (utils::to_lower(item) == b) {
            any = true;
            break;
        }
    return op == "contains" ? any : !any;
}

// facts is null for entries found by the walk. Properties from the file entry still work then,
// while tags, rating and calendar make the condition fail.
bool evaluate_node(const FilterNode& node, const filesystem::FileEntry& e, const MemberGpFacts* facts) {
    if (const auto* g = std::get_if<FilterSubGroup>(&node.node)) return evaluate_search_group(g->group, e, facts);
    const auto& c = std::get<FilterCondition>(node.node);
    const std::string& p = c.property;
    EntryValue value;
    // A copy, because the size branch rewrites the operand in bytes while the tree is shared by
    // every entry evaluated.
    std::optional<FilterValue> operand = c.value;
    if (p == "name") {
        value = e.name;
    } else if (p == "extension") {
        value = extension_of(e);
    } else if (p == "type") {
        value = std::string(utils::mime::file_kind_label(e.name, e.is_dir));
    } else if (p == "size") {
        value = static_cast<double>(e.size);
        if (operand)
            if (const auto* d = std::get_if<double>(&operand->v)) operand->v = size_to_bytes(c.size_unit, *d);
    } else if (p == "created" || p == "modified") {
        const auto& t = p == "created" ? e.created : e.modified;
        // Without a time the value stays EmptyValue, so comparisons pass and `is_empty` holds.
        if (t) value = static_cast<double>(*t);
    } else if (p == "tags") {
        // A disabled slot fails the condition whatever the operator, even `is_empty` or
        // `not_contains`. An enabled slot with no value differs: it goes on to evaluate_operator
        // as empty.
        if (!slot_enabled(facts, GlobalSlot::Tags)) return false;
        value = facts->tags;
    } else if (p == "rating") {
        if (!slot_enabled(facts, GlobalSlot::Rating)) return false;
        if (facts->rating) value = *facts->rating;
    } else if (p == "calendar") {
        if (!slot_enabled(facts, GlobalSlot::Calendar)) return false;
        if (facts->calendar)
            value = static_cast<double>(calendar_compare_ms(*facts->calendar, facts->calendar_include_time));
    } else {
        // An unknown property fails. prune_to_known removes such conditions beforehand so that
        // they do not decide the outcome.
        return false;
    }
    return evaluate_operator(c.op, value, operand);
}

bool evaluate_search_group(const FilterGroup& g, const filesystem::FileEntry& e, const MemberGpFacts* facts) {
    // An empty group passes under Or as well, where the loop below would otherwise return false.
    if (g.children.empty()) return true;
    if (g.logic == FilterLogic::And) {
        for (const auto& c : g.children)
            if (!evaluate_node(c, e, facts)) return false;
        return true;
    }
    for (const auto& c : g.children)
        if (evaluate_node(c, e, facts)) return true;
    return false;
}

// The properties that can be read from a file entry without member facts. A new branch of that
// kind in evaluate_node needs its name here, or pruning drops the condition.
bool is_search_file_entry_property(std::string_view p) {
    return p == "name" || p == "type" || p == "size" || p == "created" || p == "modified" || p == "extension";
}

// Searches nested groups too; one mention of tags, rating or calendar at any depth is enough.
bool nodes_have_global_property(const std::vector<FilterNode>& nodes) {
    for (const auto& n : nodes) {
        if (const auto* c = std::get_if<FilterCondition>(&n.node)) {
            if (c->property == "tags" || c->property == "rating" || c->property == "calendar") return true;
        } else if (nodes_have_global_property(std::get<FilterSubGroup>(n.node).group.children)) {
            return true;
        }
    }
    return false;
}

std::vector<FilterNode> prune_to_known(const std::vector<FilterNode>& nodes) {
    std::vector<FilterNode> out;
    for (const auto& n : nodes) {
        if (const auto* c = std::get_if<FilterCondition>(&n.node)) {
            if (is_search_file_entry_property(c->property) || c->property == "tags" || c->property == "rating" ||
                c->property == "calendar")
                out.push_back(n);
        } else {
            const auto& g = std::get<FilterSubGroup>(n.node);
            auto kept = prune_to_known(g.group.children);
            // An emptied group must go, because an empty group passes everything: left inside an
            // Or parent, it would let every entry through.
            if (kept.empty()) continue;
            FilterSubGroup copy{g.id, FilterGroup{g.group.logic, std::move(kept)}};
            out.push_back(FilterNode{std::move(copy)});
        }
    }
    return out;
}

namespace {
// Optimistic for entry properties: such a condition might pass, whatever its operand. The others
// are certain to fail without facts, as evaluate_node returns false for them.
bool node_can_pass(const FilterNode& n) {
    if (const auto* c = std::get_if<FilterCondition>(&n.node)) return is_search_file_entry_property(c->property);
    const auto& g = std::get<FilterSubGroup>(n.node).group;
    return can_pass_without_facts(g.logic, g.children);
}
}  // namespace

// Follows the logic of evaluate_search_group and recurses through node_can_pass. And of name and
// rating gives false, since rating must fail; Or of the two gives true, since name may pass.
bool can_pass_without_facts(FilterLogic logic, const std::vector<FilterNode>& nodes) {
    if (nodes.empty()) return true;
    if (logic == FilterLogic::And) {
        for (const auto& n : nodes)
            if (!node_can_pass(n)) return false;
        return true;
    }
    for (const auto& n : nodes)
        if (node_can_pass(n)) return true;
    return false;
}

}  // namespace korvel::services::search_filter
