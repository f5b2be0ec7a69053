// The list family of the strict built-ins: range, first, last, at, slice, concat, unique, reverse,
// sort, join, flat, and the emptiness test empty.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "services/workspace_formula/builtins.hpp"
#include "services/workspace_formula/text.hpp"

namespace korvel::services::workspace_formula {

namespace {

// Charged for each slot a function adds to its result; what an item itself owns is charged
// separately, and only where the item is copied rather than moved.
constexpr uint64_t kSlotBytes = 48;

[[noreturn]] void list_limit() {
    fail(code::kListLimit, fmt::format("Formula list exceeds the {} item limit", kMaxListItems));
}

// Gives the argument away, so read c.args[i] at most once through this and not afterwards.
std::vector<FormulaValue> view(StrictCall& c, size_t i) { return as_list(std::move(c.args[i]), c.budget); }

// The first argument copied (its owned size charged) and taken through the list view.
std::vector<FormulaValue> copied_view(StrictCall& c) {
    // The charge comes before the copy, so a budget that refuses does so before the memory is
    // taken.
    c.budget.reserve_value_clone(c.args[0]);
    return as_list(c.args[0], c.budget);
}

// Counts from start toward end and leaves end out: range(0, 5, 2) gives 0, 2, 4 and range(5, 0,
// -2) gives 5, 3, 1. When start equals end, or step points away from end, the list is empty.
FormulaValue fn_range(StrictCall& c) {
    double start = as_number(c.args[0]);
    double end = as_number(c.args[1]);
    double step = c.args.size() > 2 ? as_number(c.args[2]) : 1.0;
    if (step == 0) fail(code::kRangeStep, "range() step cannot be zero");
    std::vector<FormulaValue> out;
    for (double current = start; step > 0 ? current < end : current > end;) {
        // Tested only when another value is due, so a list of exactly kMaxListItems passes. It
        // also ends a loop whose step is lost to rounding: from 1e16 with step 1, current stays at
        // 1e16.
        if (out.size() == kMaxListItems) list_limit();
        c.budget.reserve(kSlotBytes);
        out.push_back(finite_number("range", current));
        current += step;
        // Runs before the loop condition sees the new value; otherwise an infinite current would
        // end the loop as if end had been reached. With start 1e308, end 1.7e308 and step 1e308
        // the call fails instead of returning one item.
        if (!std::isfinite(current)) fail(code::kNumberRange, "range() overflowed");
    }
    return FormulaValue::of_list(std::move(out));
}

FormulaValue fn_first(StrictCall& c) {
    auto items = view(c, 0);
    return items.empty() ? FormulaValue::empty() : std::move(items.front());
}

FormulaValue fn_last(StrictCall& c) {
    auto items = view(c, 0);
    return items.empty() ? FormulaValue::empty() : std::move(items.back());
}

FormulaValue fn_at(StrictCall& c) {
    auto items = copied_view(c);
    size_t i = resolve_position(c.args[1], items.size());
    // A position at or past the end yields the empty value, not a failure.
    if (i >= items.size()) return FormulaValue::empty();
    c.budget.reserve_value_clone(items[i]);
    return items[i];
}

FormulaValue fn_slice(StrictCall& c) {
    auto items = copied_view(c);
    size_t n = items.size();
    size_t a = resolve_position(c.args[1], n);
    size_t b = c.args.size() > 2 ? resolve_position(c.args[2], n) : n;
    // Bounds given in reverse select the same items: positions 4 and 1 yield items 1, 2 and 3 in
    // list order. The loop below has no range check of its own and relies on neither position
    // exceeding n.
    if (a > b) std::swap(a, b);
    c.budget.reserve(kSlotBytes * (b - a));
    std::vector<FormulaValue> out;
    for (size_t i = a; i < b; ++i) {
        c.budget.reserve_value_clone(items[i]);
        out.push_back(items[i]);
    }
    return FormulaValue::of_list(std::move(out));
}

FormulaValue fn_concat(StrictCall& c) {
    std::vector<FormulaValue> out;
    for (size_t i = 0; i < c.args.size(); ++i) {
        auto items = view(c, i);
        // Tested on the running total before the items are charged or moved, so the limit holds
        // for the combined list and not just for each argument.
        if (out.size() + items.size() > kMaxListItems) list_limit();
        c.budget.reserve(kSlotBytes * items.size());
        for (auto& item : items) out.push_back(std::move(item));
    }
    return FormulaValue::of_list(std::move(out));
}

// Keeps the first of equal items in its original order: 3, 1, 3, 2, 1 becomes 3, 1, 2. Each item
// is compared with those already kept, so n distinct items cost n(n-1)/2 comparisons.
FormulaValue fn_unique(StrictCall& c) {
    std::vector<FormulaValue> out;
    for (auto& item : view(c, 0)) {
        bool seen =
            std::any_of(out.begin(), out.end(), [&](const FormulaValue& kept) { return semantic_equal(kept, item); });
        if (seen) continue;
        c.budget.reserve(kSlotBytes);
        out.push_back(std::move(item));
    }
    return FormulaValue::of_list(std::move(out));
}

FormulaValue fn_reverse(StrictCall& c) {
    auto items = view(c, 0);
    std::reverse(items.begin(), items.end());
    return FormulaValue::of_list(std::move(items));
}

// Whether the value comparison orders the two values (it refuses other pairs).
bool orderable(const FormulaValue& a, const FormulaValue& b) {
    // Once the kinds match, the switch needs to look at one of them only. NaN, lists and empty
    // values are turned down here, and fn_sort then orders such pairs by their text.
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case FormulaValueKind::Boolean:
        case FormulaValueKind::Text:
        case FormulaValueKind::Date:
            return true;
        case FormulaValueKind::Number:
            return !std::isnan(a.number) && !std::isnan(b.number);
        default:
            return false;
    }
}

// Sorts positions rather than values, so items and keys stay aligned by original index throughout.
// Every key is built up front, since any item may meet one it cannot be compared with directly.
FormulaValue fn_sort(StrictCall& c) {
    auto items = view(c, 0);
    c.budget.reserve(72 * static_cast<uint64_t>(items.size()));
    std::vector<std::string> keys;
    keys.reserve(items.size());
    for (const auto& item : items) keys.push_back(bounded_display_text(item, c.budget));
    auto before = [&](size_t a, size_t b) {
        if (orderable(items[a], items[b])) return compare_values(items[a], items[b]) < 0;
        return keys[a] < keys[b];  // bytes, then length
    };
    // Mixed kinds can make the rule intransitive, which std::stable_sort does not allow; a stable
    // insertion into a sorted run needs only the rule itself and always yields a permutation.
    std::vector<size_t> order;
    order.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        // Binary search for the first element the new one goes before, keeping equal ones in order.
        size_t lo = 0, hi = order.size();
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (before(i, order[mid]))
                hi = mid;
            else
                lo = mid + 1;
        }
        // For the values 2, 1, 2 order grows as 0, then 1 0, then 1 0 2: the last 2 is not before
        // the first, so it lands after it.
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(lo), i);
    }
    std::vector<FormulaValue> out;
    out.reserve(items.size());
    // Empties items, so before() must not be called from here on. Each index occurs once in order,
    // so no item is moved twice.
    for (size_t i : order) out.push_back(std::move(items[i]));
    return FormulaValue::of_list(std::move(out));
}

FormulaValue fn_join(StrictCall& c) {
    auto items = copied_view(c);
    std::string separator = bounded_display_text(c.args[1], c.budget);
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        // The separator goes only between items: one item gives just its own text, and an empty
        // list gives empty text.
        if (i > 0) push_text_bounded(out, separator, c.budget);
        append_display_text_bounded(out, items[i], c.budget);
    }
    return text_value(std::move(out));
}

FormulaValue fn_flat(StrictCall& c) {
    std::vector<FormulaValue> out;
    for (auto& item : view(c, 0)) {
        // Opens one level only: 1, [2, [3]] becomes 1, 2, [3]. An empty inner list adds nothing.
        if (item.kind == FormulaValueKind::List) {
            if (out.size() + item.items.size() > kMaxListItems) list_limit();
            c.budget.reserve(kSlotBytes * item.items.size());
            for (auto& inner : item.items) out.push_back(std::move(inner));
        } else {
            if (out.size() + 1 > kMaxListItems) list_limit();
            c.budget.reserve(kSlotBytes);
            out.push_back(std::move(item));
        }
    }
    return FormulaValue::of_list(std::move(out));
}

FormulaValue fn_empty(StrictCall& c) {
    const FormulaValue& v = c.args[0];
    switch (v.kind) {
        case FormulaValueKind::Empty:
            return FormulaValue::of_boolean(true);
        case FormulaValueKind::Boolean:
            return FormulaValue::of_boolean(!v.boolean);
        case FormulaValueKind::Number:
            // Negative zero counts as empty too, while NaN does not, as it equals nothing.
            return FormulaValue::of_boolean(v.number == 0);
        case FormulaValueKind::Text:
            return FormulaValue::of_boolean(v.text.empty());
        case FormulaValueKind::Date:
            return FormulaValue::of_boolean(false);
        case FormulaValueKind::List:
            return FormulaValue::of_boolean(v.items.empty());
    }
    return FormulaValue::of_boolean(false);
}

}  // namespace

// The functions index c.args without checking its size, so the smaller count must cover every
// argument read unconditionally; optional ones, such as the third of range and slice, are guarded
// by a size test. std::nullopt leaves the count without an upper bound.
void register_list_functions(StrictFunctionTable& t) {
    t.add({"range", 2, 3, fn_range});
    t.add({"first", 1, 1, fn_first});
    t.add({"last", 1, 1, fn_last});
    t.add({"at", 2, 2, fn_at});
    t.add({"slice", 2, 3, fn_slice});
    t.add({"concat", 1, std::nullopt, fn_concat});
    t.add({"unique", 1, 1, fn_unique});
    t.add({"reverse", 1, 1, fn_reverse});
    t.add({"sort", 1, 1, fn_sort});
    t.add({"join", 2, 2, fn_join});
    t.add({"flat", 1, 1, fn_flat});
    t.add({"empty", 1, 1, fn_empty});
}

}  // namespace korvel::services::workspace_formula
