/*
 * Walks a formula's syntax tree and produces a value or an error result, under limits on steps,
 * nesting depth, list length, text size and bytes. The entry function builds an evaluator whose
 * eval recurses through operators and calls. Calls go either to the lazy forms, which choose which
 * arguments to evaluate, or, with their arguments already evaluated, to a table of strict
 * functions. Failures travel as thrown FormulaError objects and become return values in the two
 * entry functions at the end. The byte budget belongs to the caller and only grows, so it
 * accumulates across evaluations that share it.
 */
#include "services/workspace_formula/evaluator.hpp"

#include <unicode/uchar.h>

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <chrono>
#include <cmath>
#include <limits>

#include "services/workspace_formula/builtins.hpp"
#include "services/workspace_formula/text.hpp"
#include "utils/text.hpp"

namespace korvel::services::workspace_formula {

namespace {

constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

// Adds without wrapping: the test is done as a subtraction, so it can't overflow itself. With a
// two below the maximum and b at 5, the result is the maximum rather than 2. A wrapped total would
// look small and slip under the memory limit.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > kMax64 - b ? kMax64 : a + b; }

// Takes the error by value and returns it with the position filled in, so a caller can attach a
// source span inside the same expression that throws.
FormulaError with_span(FormulaError e, const FormulaSourceSpan& span) {
    e.span = span;
    return e;
}

// Builds the error but does not throw it, so eval can add the node's span first while callers
// without a node pass it straight to fail.
FormulaError list_limit_error() {
    return FormulaError::make(std::string(code::kListLimit),
                              fmt::format("Formula list exceeds the {} item limit", kMaxListItems));
}

// Decodes one UTF-8 scalar at s[i] (the text is valid UTF-8) and advances i.
char32_t next_char(std::string_view s, size_t& i) {
    auto c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t n;
    if (c < 0x80)
        cp = c, n = 1;
    else if (c < 0xE0)
        cp = c & 0x1F, n = 2;
    else if (c < 0xF0)
        cp = c & 0x0F, n = 3;
    else
        cp = c & 0x07, n = 4;
    for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    return cp;
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

// Returns a view into the caller's text, so that text must outlive the result. Text made up
// entirely of white space gives an empty view, because start then reaches the end and the backward
// loop doesn't run.
std::string_view trim_white_space(std::string_view s) {
    size_t start = 0;
    while (start < s.size()) {
        size_t j = start;
        if (!is_white_space(next_char(s, j))) break;
        start = j;
    }
    size_t end = s.size();
    while (end > start) {
        // Going backwards, the last byte may be the middle of a character, so k steps back over
        // continuation bytes (10xxxxxx) to the lead byte before decoding. U+3000, stored as E3 80
        // 80, takes two steps back.
        size_t k = end - 1;
        while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
        size_t j = k;
        if (!is_white_space(next_char(s, j))) break;
        end = k;
    }
    return s.substr(start, end - start);
}

using utils::text::ascii_iequals;

// A decimal floating-point number: sign, digits with an optional fraction, an optional exponent;
// or inf, infinity, nan in any case.
std::optional<double> parse_number(std::string_view s) {
    bool negative = false;
    std::string_view body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    // Words are handled before the digit scan, and the sign applies to infinity but is dropped for
    // nan.
    if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (ascii_iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    // The grammar is checked by hand because strtod alone accepts more: leading blanks,
    // hexadecimal, and a valid prefix followed by junk. Here "5." and ".5" pass, while ".", "1e",
    // "0x10" and "12px" give nullopt.
    size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++int_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++frac_digits;
    }
    // One digit on either side of the point is enough, but at least one is required, so the empty
    // string and a lone sign are rejected here.
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
        if (!exp_digits) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    // strtod in the C locale (whatever locale the process runs in): overflow gives infinity,
    // underflow zero or a subnormal.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    // strtod needs a terminating NUL, which a string_view doesn't guarantee, hence the copy. The
    // sign was stripped earlier and is put back by negation, so "-0" yields negative zero.
    std::string copy(body);
    double v = strtod_l(copy.c_str(), nullptr, c_locale);
    return negative ? -v : v;
}

bool types_match(const FormulaValueType& a, const FormulaValueType& b) { return a == b; }

}  // namespace

// Neither overload returns, so functions with a result type can end a path in a call to fail
// without a return statement after it.
void fail(FormulaError error) { throw std::move(error); }
void fail(std::string_view code, std::string message) {
    throw FormulaError::make(std::string(code), std::move(message));
}

// Current time in milliseconds since the epoch of system_clock, held within 0 and the int64
// maximum. Whole seconds and the remainder are converted separately: 5 s plus 250000000 ns gives 5
// * 1000 + 250 = 5250.
EvaluationTimeContext EvaluationTimeContext::now() {
    using namespace std::chrono;
    auto since = system_clock::now().time_since_epoch();
    if (since.count() < 0) return {0};
    auto secs = duration_cast<seconds>(since);
    auto nanos = duration_cast<nanoseconds>(since - secs).count();
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    // The bound leaves room for up to 999 extra milliseconds, so neither the multiplication nor
    // the addition on the next line can overflow.
    if (secs.count() > (max - 999) / 1000) return {max};
    return {secs.count() * 1000 + nanos / 1000000};
}

// ---- budget ----

FormulaError EvaluationMemoryBudget::limit_error() const {
    return FormulaError::make(std::string(code::kMemoryLimit),
                              fmt::format("Formula exceeded the {} byte construction memory limit", limit_bytes));
}

// Charges bytes before the memory is used, or throws the limit error. The first test keeps the sum
// in the second from wrapping. A failed charge leaves used_bytes unchanged, and reaching the limit
// exactly is allowed.
void EvaluationMemoryBudget::reserve(uint64_t bytes) {
    if (used_bytes > kMax64 - bytes || used_bytes + bytes > limit_bytes) fail(limit_error());
    used_bytes += bytes;
}

void EvaluationMemoryBudget::reserve_value_clone(const FormulaValue& value) { reserve(value_owned_bytes(value)); }

// Charges what a copy of a whole result would take, by status. A pending result costs nothing. An
// error pays for its code and message plus a flat 96 bytes and the strings of each diagnostic.
// Charges are made piece by piece, so if one throws, the earlier ones stay counted.
void reserve_result_clone(EvaluationMemoryBudget& budget, const FormulaEvaluationResult& r) {
    switch (r.status) {
        case FormulaResultStatus::Ready:
            budget.reserve_value_clone(r.value);
            budget.reserve(sat_add(0, 24 * static_cast<uint64_t>(r.dependencies.size())));
            for (const auto& d : r.dependencies) budget.reserve(d.size());
            return;
        case FormulaResultStatus::Pending:
            return;
        case FormulaResultStatus::Error:
            budget.reserve(r.code.size());
            budget.reserve(r.message.size());
            for (const auto& d : r.diagnostics) {
                budget.reserve(96);
                budget.reserve(d.code.size());
                budget.reserve(d.message.size());
                if (d.suggestion) budget.reserve(d.suggestion->size());
            }
            return;
    }
}

// Estimates a value's size with flat amounts per object rather than real allocation sizes. Plain
// text "abc" counts 48 + 3 = 51. A list of two numbers counts 48 + 2 * 48 for its slots and then
// 48 for each number, 240 in total. Measuring also validates: a value nested too deeply or a list
// that is too long throws here, so a clone charge can fail for reasons other than memory.
uint64_t value_owned_bytes(const FormulaValue& v, size_t level) {
    if (level > kMaxValueDepth)
        fail(code::kDepthLimit, fmt::format("Formula value exceeds the {} level depth limit", kMaxValueDepth));
    switch (v.kind) {
        case FormulaValueKind::Text: {
            uint64_t n = sat_add(48, v.text.size());
            for (const auto& s : v.spans) {
                n = sat_add(n, 56);
                n = sat_add(n, s.text.size());
                if (s.href) n = sat_add(n, s.href->size());
            }
            return n;
        }
        case FormulaValueKind::List: {
            if (v.items.size() > kMaxListItems) fail(list_limit_error());
            uint64_t n = sat_add(48, 48 * static_cast<uint64_t>(v.items.size()));
            for (const auto& item : v.items) n = sat_add(n, value_owned_bytes(item, level + 1));
            return n;
        }
        default:
            return 48;
    }
}

// ---- conversions ----

bool is_truthy(const FormulaValue& v) {
    switch (v.kind) {
        case FormulaValueKind::Empty:
            return false;
        case FormulaValueKind::Boolean:
            return v.boolean;
        case FormulaValueKind::Number:
            return v.number != 0;
        case FormulaValueKind::Text:
            return !v.text.empty();
        case FormulaValueKind::Date:
            return true;
        case FormulaValueKind::List:
            return !v.items.empty();
    }
    return false;
}

// Renders text for error messages, in double quotes with escapes. Each continue in the switch
// resumes the while loop, skipping the printable test below.
std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        char32_t c = next_char(text, i);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\n':
                out += "\\n";
                continue;
            default:
                break;
        }
        int8_t t = u_charType(static_cast<UChar32>(c));
        bool printable = c == ' ' || !(t == U_CONTROL_CHAR || t == U_FORMAT_CHAR || t == U_SURROGATE ||
                                       t == U_PRIVATE_USE_CHAR || t == U_UNASSIGNED || t == U_LINE_SEPARATOR ||
                                       t == U_PARAGRAPH_SEPARATOR || t == U_SPACE_SEPARATOR);
        if (printable)
            out.append(text.substr(start, i - start));
        else
            fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<uint32_t>(c));
    }
    out += '"';
    return out;
}

// Number conversion for arithmetic. An empty value is 0, but empty text is an error, as is text
// that isn't wholly a number once trimmed. Text such as "inf" or "nan" converts, so the result may
// be non-finite; arithmetic callers pass their results through finite_number to catch that.
double as_number(const FormulaValue& v) {
    switch (v.kind) {
        case FormulaValueKind::Empty:
            return 0;
        case FormulaValueKind::Boolean:
            return v.boolean ? 1 : 0;
        case FormulaValueKind::Number:
            return v.number;
        case FormulaValueKind::Text: {
            if (auto n = parse_number(trim_white_space(v.text))) return *n;
            fail(code::kType, fmt::format("Expected a number; received {}", quoted_text(v.text)));
        }
        default:
            fail(code::kType, "Expected a number-compatible value");
    }
}

// Truncates towards zero, so -2.7 becomes -2. NaN gives 0: it passes the range test, because
// comparisons with NaN are false, and is caught on the next line.
int64_t as_integer(const FormulaValue& v) {
    double d = as_number(v);
    constexpr double two63 = 9223372036854775808.0;
    if (std::fabs(d) > two63) fail(code::kNumberRange, "Formula integer is outside the supported range");
    if (std::isnan(d)) return 0;
    double t = std::trunc(d);
    // 2^63 itself passes the range test but is one more than int64 can hold, and casting it would
    // be undefined, so it is clamped to the maximum.
    if (t >= two63) return std::numeric_limits<int64_t>::max();
    if (t <= -two63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(t);
}

// A date passes through unchanged. A finite number is truncated and clamped to the int64 range to
// become the start, with no end. Text is not parsed as a date and fails like the other kinds.
FormulaValue as_date(const FormulaValue& v) {
    if (v.kind == FormulaValueKind::Date) return v;
    if (v.kind == FormulaValueKind::Number && std::isfinite(v.number)) {
        constexpr double two63 = 9223372036854775808.0;
        double t = std::trunc(v.number);
        int64_t start = t >= two63    ? std::numeric_limits<int64_t>::max()
                        : t <= -two63 ? std::numeric_limits<int64_t>::min()
                                      : static_cast<int64_t>(t);
        return FormulaValue::of_date(start, std::nullopt, true);
    }
    fail(code::kType, "Expected a date-compatible value");
}

// Gives the loops one shape to work on: an empty value becomes no items, a list gives up its items
// by move, and another value becomes a single item. Only the last case builds a new element, so
// only it is charged.
std::vector<FormulaValue> as_list(FormulaValue v, EvaluationMemoryBudget& budget) {
    if (v.kind == FormulaValueKind::Empty) return {};
    if (v.kind == FormulaValueKind::List) return std::move(v.items);
    budget.reserve(48);
    std::vector<FormulaValue> one;
    one.push_back(std::move(v));
    return one;
}

// Every arithmetic result in eval_binary passes through here, so overflow to infinity and NaN end
// the formula instead of spreading into later steps. The label names the operation in the message.
FormulaValue finite_number(std::string_view label, double number) {
    if (!std::isfinite(number)) fail(code::kNonFiniteNumber, fmt::format("{} produced a non-finite number", label));
    return FormulaValue::of_number(number);
}

FormulaValue text_value(std::string text) {
    if (text.size() > kMaxTextBytes) fail(text_limit_error());
    return FormulaValue::of_text(std::move(text));
}

// ---- comparison and equality ----

std::strong_ordering compare_values(const FormulaValue& a, const FormulaValue& b) {
    if (a.kind == b.kind) {
        switch (a.kind) {
            case FormulaValueKind::Boolean:
                return a.boolean <=> b.boolean;
            case FormulaValueKind::Number:
                // NaN is refused because strong_ordering has no unordered result; without the test
                // it would fall through to equal.
                if (std::isnan(a.number) || std::isnan(b.number)) fail(code::kCompare, "Numbers are not comparable");
                return a.number < b.number   ? std::strong_ordering::less
                       : a.number > b.number ? std::strong_ordering::greater
                                             : std::strong_ordering::equal;
            case FormulaValueKind::Text: {
                // Compares bytes as unsigned values, which for UTF-8 is code point order: "Z"
                // sorts before "a", and no language rules apply.
                int c = std::string_view(a.text).compare(b.text);
                return c < 0   ? std::strong_ordering::less
                       : c > 0 ? std::strong_ordering::greater
                               : std::strong_ordering::equal;
            }
            case FormulaValueKind::Date:
                // Only the start decides the order, so two ranges that start together compare as
                // equal here whatever their ends are.
                return a.start <=> b.start;
            default:
                break;
        }
    }
    fail(code::kCompare, "Formula values of different types are not comparable");
}

// Two texts are equal when their characters match, even if their rich spans differ. Values of
// different kinds are compared without conversion and don't raise an error, unlike in
// compare_values.
bool semantic_equal(const FormulaValue& a, const FormulaValue& b) {
    if (a.kind == FormulaValueKind::Text && b.kind == FormulaValueKind::Text) return a.text == b.text;
    return a == b;
}

// Joins the display texts of both sides. If neither side has spans the result is plain text;
// otherwise the result also gets a span list covering both sides, with plain sides wrapped in one
// unstyled span. A text with two spans joined to a number gives three spans.
FormulaValue concatenate_formula_text(const FormulaValue& left, const FormulaValue& right,
                                      EvaluationMemoryBudget& budget) {
    std::string l = bounded_display_text(left, budget);
    std::string r = bounded_display_text(right, budget);
    std::string joined;
    push_text_bounded(joined, l, budget);
    push_text_bounded(joined, r, budget);
    auto rich = [](const FormulaValue& v) { return v.kind == FormulaValueKind::Text && !v.spans.empty(); };
    if (!rich(left) && !rich(right)) return text_value(std::move(joined));
    auto span_count = [](const FormulaValue& v) -> uint64_t {
        if (v.kind == FormulaValueKind::Empty) return 0;
        if (v.kind == FormulaValueKind::Text && !v.spans.empty()) return v.spans.size();
        return 1;
    };
    // Span slots are charged up front as an upper bound: a plain side counts as one even if its
    // display text turns out empty and adds no span. The strings inside the spans are charged one
    // at a time in add.
    budget.reserve(56 * sat_add(span_count(left), span_count(right)));
    std::vector<FormulaRichTextSpan> spans;
    auto add = [&](const FormulaValue& v, const std::string& display) {
        if (v.kind == FormulaValueKind::Text && !v.spans.empty()) {
            for (const auto& s : v.spans) {
                budget.reserve(s.text.size());
                if (s.href) budget.reserve(s.href->size());
                spans.push_back(s);
            }
        } else if (!display.empty()) {
            budget.reserve(display.size());
            spans.push_back({display, std::nullopt, std::nullopt});
        }
    };
    add(left, l);
    add(right, r);
    auto v = text_value(std::move(joined));
    v.spans = std::move(spans);
    return v;
}

// ---- names and arity ----

bool is_binding_name(std::string_view name) {
    if (name.empty() || name == "current" || name == "index") return false;
    size_t i = 0;
    bool first = true;
    while (i < name.size()) {
        char32_t c = next_char(name, i);
        auto uc = static_cast<UChar32>(c);
        bool ok = c == '_' || u_hasBinaryProperty(uc, UCHAR_ALPHABETIC);
        if (!first && !ok) {
            int8_t t = u_charType(uc);
            ok = t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
        }
        if (!ok) return false;
        first = false;
    }
    return true;
}

// Returns a reference into the syntax tree, not a copy, so it stays valid only as long as the node
// does. The error carries the node's span.
const std::string& variable_name(const FormulaAstNode& node) {
    if (node.kind != FormulaAstKind::Variable || !is_binding_name(node.name))
        fail(with_span(
            FormulaError::make(std::string(code::kBinding), "Formula bindings require an identifier as their name"),
            node.span));
    return node.name;
}

void require_arity(std::string_view name, size_t count, size_t minimum, std::optional<size_t> maximum) {
    if (count >= minimum && (!maximum || count <= *maximum)) return;
    std::string expected =
        maximum && *maximum == minimum ? fmt::format("{}", minimum) : fmt::format("{} or more", minimum);
    fail(code::kArity, fmt::format("{}() expects {} arguments; received {}", name, expected, count));
}

// ---- types ----

FormulaValueType infer_formula_value_type(const FormulaValue& v) {
    using K = FormulaValueTypeKind;
    switch (v.kind) {
        case FormulaValueKind::Empty:
            return FormulaValueType(K::Empty);
        case FormulaValueKind::Boolean:
            return FormulaValueType(K::Boolean);
        case FormulaValueKind::Number:
            return FormulaValueType(K::Number);
        case FormulaValueKind::Text:
            return FormulaValueType(K::Text);
        case FormulaValueKind::Date:
            return FormulaValueType(v.end ? K::DateRange : K::Date);
        // Finds one element type for the list. Empty items are ignored once a type is known and
        // replaced by the next item's type before that. So empty, 1, empty, 2 gives a list of
        // numbers, while 1, "a" stops at the mismatch with an unknown element type. A list without
        // items also has an unknown one.
        case FormulaValueKind::List: {
            FormulaValueType current(K::Unknown);
            for (const auto& item : v.items) {
                FormulaValueType t = infer_formula_value_type(item);
                if (current.kind == K::Unknown || current.kind == K::Empty) {
                    current = std::move(t);
                } else if (t.kind == K::Empty) {
                    continue;
                } else if (!types_match(current, t)) {
                    current = FormulaValueType(K::Unknown);
                    break;
                }
            }
            return FormulaValueType::list_of(std::move(current));
        }
    }
    return FormulaValueType(K::Unknown);
}

// ---- the evaluator ----

Evaluator::Evaluator(const FormulaInputs& property_values, const EvaluationTimeContext& time_context,
                     EvaluationMemoryBudget& budget)
    : property_values_(property_values), budget_(budget), time_context_(time_context) {
    // The bottom scope is created once and stays empty; bindings go into scopes pushed on top of
    // it.
    scopes_.emplace_back();
    // The cache gets a pointer to this evaluator's own step counter, so the evaluator must stay at
    // one address while the cache is in use.
    pattern_cache_.steps = &steps_;
}

// Bounds total work, which depth alone can't do because a loop body is evaluated again for each
// item. Exactly kMaxEvaluationSteps steps are allowed; the next one throws.
void Evaluator::step() {
    if (++steps_ > kMaxEvaluationSteps)
        fail(code::kStepLimit, fmt::format("Formula exceeded the {} evaluation step limit", kMaxEvaluationSteps));
}

// Searches from the innermost scope outwards, so an inner binding hides an outer one with the same
// name. The pointer refers into the scope, so the caller must copy the value before scopes or
// bindings change.
const FormulaValue* Evaluator::lookup(std::string_view name) const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it)
        if (auto f = it->find(name); f != it->end()) return &f->second;
    return nullptr;
}

// Evaluates one node. Each visit costs a step, and depth rises by one per tree level: for 1 + 2
// the root is at 1 and both literals at 2. The depth limit also bounds recursion on the native
// stack.
FormulaValue Evaluator::eval(const FormulaAstNode& node, size_t depth) {
    step();
    if (depth > kMaxEvaluationDepth)
        fail(
            with_span(FormulaError::make(std::string(code::kDepthLimit),
                                         fmt::format("Formula exceeded the {} level depth limit", kMaxEvaluationDepth)),
                      node.span));
    switch (node.kind) {
        case FormulaAstKind::Literal:
            if (std::holds_alternative<std::monostate>(node.value)) return FormulaValue::empty();
            if (auto* b = std::get_if<bool>(&node.value)) return FormulaValue::of_boolean(*b);
            if (auto* d = std::get_if<double>(&node.value)) return finite_number("numeric literal", *d);
            {
                const auto& s = std::get<std::string>(node.value);
                budget_.reserve(s.size());
                return text_value(s);
            }
        case FormulaAstKind::List: {
            if (node.children.size() > kMaxListItems) fail(with_span(list_limit_error(), node.span));
            // The slots are paid for before the vector allocates, so a list that is over budget
            // fails first. Items are then evaluated from left to right.
            budget_.reserve(48 * static_cast<uint64_t>(node.children.size()));
            std::vector<FormulaValue> items;
            items.reserve(node.children.size());
            for (const auto& item : node.children) items.push_back(eval(item, depth + 1));
            return FormulaValue::of_list(std::move(items));
        }
        case FormulaAstKind::Property: {
            auto it = property_values_.find(node.property_id);
            // A property without a value in the inputs is simply empty, whereas an unknown
            // variable below is an error.
            if (it == property_values_.end()) return FormulaValue::empty();
            budget_.reserve_value_clone(it->second);
            return it->second;
        }
        case FormulaAstKind::Variable: {
            const FormulaValue* v = lookup(node.name);
            if (!v)
                fail(with_span(FormulaError::make(std::string(code::kUnknownVariable),
                                                  fmt::format("Unknown Formula variable: {}", node.name)),
                               node.span));
            budget_.reserve_value_clone(*v);
            return *v;
        }
        case FormulaAstKind::Unary: {
            FormulaValue operand = eval(node.operand(), depth + 1);
            switch (node.unary_operator) {
                case FormulaUnaryOperator::Not:
                    return FormulaValue::of_boolean(!is_truthy(operand));
                case FormulaUnaryOperator::Positive:
                    return finite_number("unary plus", as_number(operand));
                case FormulaUnaryOperator::Negative:
                    return finite_number("unary minus", -as_number(operand));
            }
            break;
        }
        case FormulaAstKind::Binary:
            return eval_binary(node.binary_operator, node.left(), node.right(), depth + 1);
        case FormulaAstKind::Conditional:
            // Only the chosen branch is evaluated, so an error in the other one never surfaces and
            // costs no steps.
            return is_truthy(eval(node.condition(), depth + 1)) ? eval(node.when_true(), depth + 1)
                                                                : eval(node.when_false(), depth + 1);
        case FormulaAstKind::Call:
            return eval_call(node.name, node.children, depth + 1);
    }
    return FormulaValue::empty();
}

// The depth passed in is already that of the operands, so both are evaluated with it unchanged.
// Apart from and and or, operators evaluate both sides, left first, before converting either.
FormulaValue Evaluator::eval_binary(FormulaBinaryOperator op, const FormulaAstNode& left_node,
                                    const FormulaAstNode& right_node, size_t depth) {
    using B = FormulaBinaryOperator;
    if (op == B::And) {
        // A false left side settles the answer and the right side isn't evaluated. The result is a
        // boolean, not the operand itself; the or case mirrors this.
        if (!is_truthy(eval(left_node, depth))) return FormulaValue::of_boolean(false);
        return FormulaValue::of_boolean(is_truthy(eval(right_node, depth)));
    }
    if (op == B::Or) {
        if (is_truthy(eval(left_node, depth))) return FormulaValue::of_boolean(true);
        return FormulaValue::of_boolean(is_truthy(eval(right_node, depth)));
    }
    FormulaValue l = eval(left_node, depth);
    FormulaValue r = eval(right_node, depth);
    switch (op) {
        case B::Add:
            // Adds only when both sides are already numbers. Anything else is joined as text, so a
            // numeric text plus a number concatenates, although subtraction would convert the same
            // text.
            if (l.kind == FormulaValueKind::Number && r.kind == FormulaValueKind::Number)
                return finite_number("addition", l.number + r.number);
            return concatenate_formula_text(l, r, budget_);
        case B::Subtract: {
            // The left side is converted in its own statement because C++ doesn't fix the order of
            // operands within one expression. This way, when both sides are bad, the left one is
            // reported.
            double x = as_number(l);
            return finite_number("subtraction", x - as_number(r));
        }
        case B::Multiply: {
            double x = as_number(l);
            return finite_number("multiplication", x * as_number(r));
        }
        case B::Divide:
        case B::Modulo: {
            // The divisor is converted and tested first, so a zero divisor is reported even if the
            // left side isn't a number. The modulo takes the sign of the left side: -7 modulo 3 is
            // -1.
            double y = as_number(r);
            if (y == 0) fail(code::kDivisionByZero, "Formula cannot divide by zero");
            double x = as_number(l);
            return op == B::Divide ? finite_number("division", x / y) : finite_number("modulo", std::fmod(x, y));
        }
        case B::Power: {
            double x = as_number(l);
            // Powers with no real result, such as a negative base with a fractional exponent, come
            // back from pow as NaN and are turned into an error by finite_number.
            return finite_number("power", std::pow(x, as_number(r)));
        }
        case B::Equal:
            return FormulaValue::of_boolean(semantic_equal(l, r));
        case B::NotEqual:
            return FormulaValue::of_boolean(!semantic_equal(l, r));
        case B::LessThan:
            return FormulaValue::of_boolean(compare_values(l, r) < 0);
        case B::LessThanOrEqual:
            return FormulaValue::of_boolean(compare_values(l, r) <= 0);
        case B::GreaterThan:
            return FormulaValue::of_boolean(compare_values(l, r) > 0);
        case B::GreaterThanOrEqual:
            return FormulaValue::of_boolean(compare_values(l, r) >= 0);
        default:
            break;
    }
    return FormulaValue::empty();
}

namespace {

bool is_loop(std::string_view n) {
    return n == "map" || n == "filter" || n == "find" || n == "findIndex" || n == "some" || n == "every";
}

// Pops the scope it pushed, also when the body fails.
class ScopeGuard {
public:
    // If push_back throws, the object was never constructed and its destructor doesn't run, so
    // nothing is popped that wasn't pushed.
    ScopeGuard(std::vector<FormulaScope>& scopes, FormulaScope scope) : scopes_(scopes) {
        scopes_.push_back(std::move(scope));
    }
    ~ScopeGuard() { scopes_.pop_back(); }
    // Gives the top scope, which is this guard's own only while no inner guard is alive.
    FormulaScope& scope() { return scopes_.back(); }

private:
    std::vector<FormulaScope>& scopes_;
};

}  // namespace

// Sends the forms that control their own evaluation to eval_lazy. For the rest, every argument is
// evaluated first, from left to right, so an error in one ends the call before the function runs.
FormulaValue Evaluator::eval_call(std::string_view name, const std::vector<FormulaAstNode>& args, size_t depth) {
    if (name == "if" || name == "ifs" || name == "let" || name == "lets" || is_loop(name))
        return eval_lazy(name, args, depth);
    budget_.reserve(48 * static_cast<uint64_t>(args.size()));
    std::vector<FormulaValue> values;
    values.reserve(args.size());
    for (const auto& a : args) values.push_back(eval(a, depth));
    auto out = call_function_with_context_and_cache(name, std::move(values), budget_, time_context_, pattern_cache_);
    // The function table reports failure as a returned error; it is thrown again here so that it
    // unwinds like other evaluation errors.
    if (auto* e = std::get_if<FormulaError>(&out)) fail(std::move(*e));
    return std::get<FormulaValue>(std::move(out));
}

FormulaValue Evaluator::eval_lazy(std::string_view name, const std::vector<FormulaAstNode>& args, size_t depth) {
    size_t n = args.size();
    if (name == "if") {
        require_arity(name, n, 3, 3);
        return is_truthy(eval(args[0], depth)) ? eval(args[1], depth) : eval(args[2], depth);
    }
    if (name == "ifs") {
        require_arity(name, n, 3, std::nullopt);
        // The last argument is the fallback and the ones before it form condition and result
        // pairs. With five arguments there are (5 - 1) / 2 = 2 pairs, at 0-1 and 2-3, and argument
        // 4 is the fallback. Conditions after the first true one are not evaluated.
        size_t pairs = (n - 1) / 2;
        for (size_t k = 0; k < pairs; ++k)
            if (is_truthy(eval(args[2 * k], depth))) return eval(args[2 * k + 1], depth);
        return eval(args[n - 1], depth);
    }
    if (name == "let") {
        require_arity(name, n, 3, 3);
        const std::string& var = variable_name(args[0]);
        budget_.reserve(var.size());
        // The value is computed before the new scope is pushed, so its expression can't see the
        // name being bound and a reference to that name finds an outer binding.
        FormulaValue value = eval(args[1], depth);
        budget_.reserve_value_clone(value);
        budget_.reserve(144);
        FormulaScope scope;
        scope.emplace(var, std::move(value));
        ScopeGuard guard(scopes_, std::move(scope));
        return eval(args[2], depth);
    }
    if (name == "lets") {
        require_arity(name, n, 3, std::nullopt);
        // Pairs plus one final expression make an odd count, which the loop below relies on to
        // leave the last argument unpaired.
        if (n % 2 == 0) fail(code::kArity, "lets() requires name/value pairs followed by an expression");
        budget_.reserve(48);
        // One scope serves all the pairs, so each value can use the names bound before it.
        ScopeGuard guard(scopes_, {});
        for (size_t k = 0; k + 1 < n; k += 2) {
            const std::string& var = variable_name(args[k]);
            budget_.reserve(var.size());
            FormulaValue value = eval(args[k + 1], depth);
            budget_.reserve_value_clone(value);
            budget_.reserve(144);
            // By now the scopes opened while evaluating the value are gone, so the guard's scope
            // is on top again. A repeated name is overwritten: lets(a, 1, a, a + 1, a) reads the
            // old a and gives 2.
            guard.scope().insert_or_assign(var, std::move(value));
        }
        return eval(args[n - 1], depth);
    }
    return eval_loop(name, args, depth);
}

// Evaluates the first argument once and the second one anew for each item. Without items, map and
// filter give an empty list, find an empty value, findIndex -1, some false and every true.
FormulaValue Evaluator::eval_loop(std::string_view name, const std::vector<FormulaAstNode>& args, size_t depth) {
    require_arity(name, args.size(), 2, 2);
    std::vector<FormulaValue> items = as_list(eval(args[0], depth), budget_);
    std::vector<FormulaValue> results;
    for (size_t i = 0; i < items.size(); ++i) {
        // Charged in addition to the steps of the body itself.
        step();
        budget_.reserve_value_clone(items[i]);
        budget_.reserve(300);
        FormulaValue body;
        {
            FormulaScope scope;
            // The scope gets a copy of the item, so filter and find can still move the original
            // out afterwards. In nested loops the inner current and index hide the outer ones.
            scope.emplace("current", items[i]);
            scope.emplace("index", FormulaValue::of_number(static_cast<double>(i)));
            ScopeGuard guard(scopes_, std::move(scope));
            // The result is stored outside the block so that the scope is popped before the result
            // is used.
            body = eval(args[1], depth);
        }
        bool truthy = is_truthy(body);
        if (name == "map" || name == "filter") {
            if (name == "map") {
                budget_.reserve(48);
                results.push_back(std::move(body));
            } else if (truthy) {
                budget_.reserve(48);
                results.push_back(std::move(items[i]));
            } else {
                continue;
            }
            if (results.size() > kMaxListItems) fail(list_limit_error());
        } else if (name == "find") {
            // find, findIndex, some and every return as soon as the answer is known, so the body
            // isn't run for later items and errors there don't show.
            if (truthy) return std::move(items[i]);
        } else if (name == "findIndex") {
            if (truthy) return FormulaValue::of_number(static_cast<double>(i));
        } else if (name == "some") {
            if (truthy) return FormulaValue::of_boolean(true);
        } else if (!truthy) {  // every
            return FormulaValue::of_boolean(false);
        }
    }
    if (name == "map" || name == "filter") return FormulaValue::of_list(std::move(results));
    if (name == "find") return FormulaValue::empty();
    if (name == "findIndex") return FormulaValue::of_number(-1);
    return FormulaValue::of_boolean(name == "every");
}

// ---- entries ----

std::variant<FormulaValue, FormulaError> call_function_with_context_and_cache(std::string_view name,
                                                                              std::vector<FormulaValue> arguments,
                                                                              EvaluationMemoryBudget& budget,
                                                                              const EvaluationTimeContext& time_context,
                                                                              PatternCache& pattern_cache) {
    // Turns thrown formula errors into a returned variant, so callers outside the evaluator
    // needn't catch them. Other exceptions, such as a failed allocation, pass through.
    try {
        const StrictFunctionSpec* spec = strict_functions().find(name);
        if (!spec) fail(code::kUnsupportedFunction, fmt::format("Unsupported Formula function: {}", name));
        // Arity is checked against the table entry before the function runs, so functions can
        // count on at least the minimum number of arguments.
        require_value_arity(name, arguments.size(), spec->min_args, spec->max_args);
        StrictCall call{name, arguments, budget, time_context, pattern_cache};
        return spec->function(call);
    } catch (FormulaError& e) {
        return std::move(e);
    }
}

FormulaEvaluationResult evaluate_formula_with_context(const FormulaDefinition& definition,
                                                      const FormulaInputs& property_values,
                                                      const EvaluationTimeContext& time_context,
                                                      EvaluationMemoryBudget& budget) {
    try {
        budget.reserve(48);
        budget.reserve(48);
        // A fresh evaluator for each formula means steps, scopes and pattern cache start anew,
        // while the caller's budget carries on from its current use.
        Evaluator evaluator(property_values, time_context, budget);
        FormulaValue value = evaluator.eval(definition.ast, 1);
        // The finished value must also pass the output size check, which reports through an
        // optional error instead of throwing.
        if (auto e = ensure_output_size(value)) fail(std::move(*e));
        budget.reserve(24 * static_cast<uint64_t>(definition.dependencies.size()));
        for (const auto& d : definition.dependencies) budget.reserve(d.size());
        // The type must be worked out before the value is moved into the result on the next line;
        // afterwards it would be read from a moved-from value.
        FormulaValueType type = infer_formula_value_type(value);
        return FormulaEvaluationResult::ready(std::move(value), std::move(type), definition.dependencies);
    } catch (FormulaError& e) {
        return FormulaError::result(std::move(e));
    }
}

}  // namespace korvel::services::workspace_formula
