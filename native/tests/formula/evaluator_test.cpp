// The evaluator: the worked examples as one table (formula → value or exact error), limits, budget
// charges step by step, binding names, type inference and the result's form.
#include <gtest/gtest.h>

#include "formula/eval_support.hpp"
#include "services/workspace_formula/validation.hpp"

namespace {

namespace wf = korvel::services::workspace_formula;
using eval_support::run;

// One row of the table: a formula and the exact text that run() must return for it. Values and
// errors come back as one string, so a single column covers both, and the rendering keeps types
// apart: a number prints as 12 while a text prints as '12'.
struct Case {
    std::string formula, want;
};

// Every row runs with no inputs and a memory budget of its own, so rows don't affect one another
// and their order is free. Rows with 1 / 0 in a branch that must be skipped prove laziness: if "0
// and (1 / 0)" evaluated its right side, the result would be the division error, not false.
const std::vector<Case> kCases = {
    // literals, arithmetic and concatenation
    {"1 + 2", "3"},
    {"1 + '2'", "'12'"},
    {"null + 5", "'5'"},
    {"true + 1", "'true1'"},
    {"[1, 2] + 'x'", "'1, 2x'"},
    {"7 % -3", "1"},
    {"-7 % 3", "-1"},
    {"2 ^ 10", "1024"},
    {"1 / 0", "formula-division-by-zero: Formula cannot divide by zero"},
    {"1 % 0", "formula-division-by-zero: Formula cannot divide by zero"},
    {"10 ^ 400", "formula-non-finite-number: power produced a non-finite number"},
    {"1e308 * 10", "formula-non-finite-number: multiplication produced a non-finite number"},
    {"1e308 + 1e308", "formula-non-finite-number: addition produced a non-finite number"},
    {"-'x'", "formula-type: Expected a number; received \"x\""},
    {"'abc' - 1", "formula-type: Expected a number; received \"abc\""},
    {"' 12 ' - 2", "10"},
    {"'' - 1", "formula-type: Expected a number; received \"\""},
    {"'a\\tb\"' - 1", "formula-type: Expected a number; received \"a\\tb\\\"\""},
    {"'1e3' * 1", "1000"},
    {"'-.5' * 2", "-1"},
    {"'+1.' * 2", "2"},
    {"'Infinity' * 1", "formula-non-finite-number: multiplication produced a non-finite number"},
    {"'0x10' * 1", "formula-type: Expected a number; received \"0x10\""},
    {"'1e' * 1", "formula-type: Expected a number; received \"1e\""},
    {"[1] * 2", "formula-type: Expected a number-compatible value"},
    {"'x' / 'y'", "formula-type: Expected a number; received \"y\""},  // the divisor first
    {"'x' - 'y'", "formula-type: Expected a number; received \"x\""},  // the left operand first
    {"true * 3", "3"},
    {"null * 3", "0"},
    // truthiness, and, or, not, conditionals
    {"0 and (1 / 0)", "false"},
    {"1 or (1 / 0)", "true"},
    {"2 and 'x'", "true"},
    {"'' or []", "false"},
    {"not ''", "true"},
    {"not -0", "true"},
    {"if(true, 1, 1 / 0)", "1"},
    {"if([], 1, 2)", "2"},
    {"ifs(false, 1 / 0, true, 2, 3)", "2"},
    {"ifs(false, 1, false, 2, 3)", "3"},
    {"0 ? 1 : 2", "2"},
    {"'x' ? 1 / 1 : 1 / 0", "1"},
    // comparison and equality
    {"1 < '2'", "formula-compare: Formula values of different types are not comparable"},
    {"null < null", "formula-compare: Formula values of different types are not comparable"},
    {"[1] < [2]", "formula-compare: Formula values of different types are not comparable"},
    {"'apple' < 'banana'", "true"},
    {"'Z' < 'a'", "true"},
    {"'ab' < 'abc'", "true"},
    {"false < true", "true"},
    {"2 >= 2", "true"},
    {"1 == '1'", "false"},
    {"null == null", "true"},
    {"[1] == [1]", "true"},
    {"[1, 'a'] != [1, 'a']", "false"},
    {"0 == -0", "true"},
    // bindings
    {"let(x, 1, let(x, x + 1, x))", "2"},
    {"lets(a, 1, b, a + 1, b)", "2"},
    {"lets(a, 1, a, 2, a)", "2"},
    {"lets(a, 1, a)", "1"},
    {"let(x, 5, lets(x, x + 1, x))", "6"},
    {"let(_, 1, _)", "1"},
    {"let(x1, 1, x1)", "1"},
    {"let(current, 1, current)", "formula-binding: Formula bindings require an identifier as their name"},
    {"let(index, 1, index)", "formula-binding: Formula bindings require an identifier as their name"},
    {"let('x', 1, 2)", "formula-binding: Formula bindings require an identifier as their name"},
    {"let($x, 1, $x)", "formula-binding: Formula bindings require an identifier as their name"},
    {"lets(a, 1, b, 2, c, 3)", "formula-arity: lets() requires name/value pairs followed by an expression"},
    {"lets(a, 1)", "formula-arity: lets() expects 3 or more arguments; received 2"},
    {"current", "formula-unknown-variable: Unknown Formula variable: current"},
    {"let(x, 1, y)", "formula-unknown-variable: Unknown Formula variable: y"},
    // loops
    {"map(5, current * 2)", "[10]"},
    {"map(null, 1)", "[]"},
    {"map([10, 20], index)", "[0, 1]"},
    {"map([1, 2], map([10, 20], current + index))", "[[10, 21], [10, 21]]"},
    {"map([1, 2], let(o, current, map([10], o + current)))", "[[11], [12]]"},
    {"filter([1, 2, 3, 4], current % 2 == 0)", "[2, 4]"},
    {"findIndex([1, 2], current > 5)", "-1"},
    {"findIndex([1, 7, 9], current > 5)", "1"},
    {"find([], true)", "null"},
    {"find([1, 7, 9], current > 5)", "7"},
    {"every([], false)", "true"},
    {"every([1, 0], current)", "false"},
    {"some([], true)", "false"},
    {"some([0, 'x'], current)", "true"},
    {"map([1, 1 / 0], current)", "formula-division-by-zero: Formula cannot divide by zero"},
    // arity
    {"if(true, 1)", "formula-arity: if() expects 3 arguments; received 2"},
    {"if(1 / 0, 1)", "formula-arity: if() expects 3 arguments; received 2"},
    {"ifs(true, 1)", "formula-arity: ifs() expects 3 or more arguments; received 2"},
    {"map([1])", "formula-arity: map() expects 2 arguments; received 1"},
    {"substring('a', 1, 2, 3)", "formula-arity: substring() expects 2 or more arguments; received 4"},
    // unknown strict names report their arguments' errors first
    {"nope(1)", "formula-unsupported-function: Unsupported Formula function: nope"},
    {"nope(1 / 0)", "formula-division-by-zero: Formula cannot divide by zero"},
    // values and types
    {"[1, null]", "[1, null]"},
    {"[]", "[]"},
};

// Uses EXPECT and streams the formula, so one wrong row names itself and the rest of the table
// still runs.
TEST(Evaluator, WorkedExamples) {
    for (const auto& c : kCases) EXPECT_EQ(run(c.formula), c.want) << c.formula;
}

// The arity messages of the whole catalog; every name of the catalog is a function.
TEST(Evaluator, ArityMessagesOfRegisteredFunctions) {
    // The wording depends on the bounds: a function with one exact count says "expects 2
    // arguments", while a range or an open end says "or more".
    EXPECT_EQ(run("concat()"), "formula-arity: concat() expects 1 or more arguments; received 0");
    EXPECT_EQ(run("upper()"), "formula-arity: upper() expects 1 arguments; received 0");
    EXPECT_EQ(run("test('a')"), "formula-arity: test() expects 2 arguments; received 1");
    // Calls the arity check directly with a name, the received count, the lowest count and the
    // highest, where nullopt means no upper bound. The error is joined as "code: message", the
    // same form show() gives.
    auto message = [](std::string_view name, size_t n, size_t lo, std::optional<size_t> hi) {
        try {
            wf::require_arity(name, n, lo, hi);
        } catch (const wf::FormulaError& e) {
            return e.code + ": " + e.message;
        }
        // Reached when the count is accepted. The explicit std::string is needed because both
        // returns of the lambda must deduce the same type.
        return std::string("ok");
    };
    // With bounds 1 to 2, three arguments are refused, yet the message still says "1 or more": the
    // upper bound is enforced but not named.
    EXPECT_EQ(message("round", 3, 1, 2), "formula-arity: round() expects 1 or more arguments; received 3");
    EXPECT_EQ(message("pi", 1, 0, 0), "formula-arity: pi() expects 0 arguments; received 1");
    EXPECT_EQ(message("join", 1, 2, 2), "formula-arity: join() expects 2 arguments; received 1");
    // Exactly the lowest count passes, and nullopt leaves the top open.
    EXPECT_EQ(message("style", 2, 2, std::nullopt), "ok");
}

// A property without an input reads as the empty value, whereas a bare name that is not bound is
// an error. The word "empty" is such a bare name; the empty value is written null.
TEST(Evaluator, PropertiesAndInputs) {
    wf::FormulaInputs inputs;
    inputs["n"] = wf::FormulaValue::of_number(4);
    EXPECT_EQ(run("prop('n') * 2", inputs), "8");
    EXPECT_EQ(run("prop('missing')", inputs), "null");
    EXPECT_EQ(run("empty + prop('missing')", inputs), "formula-unknown-variable: Unknown Formula variable: empty");
}

// The date has an end, so its type is date-range. The null and the missing property 'e' are both
// empty and do not widen the element type, but 'e' still counts as a dependency although no input
// was supplied for it.
TEST(Evaluator, ResultCarriesTypeAndDependencies) {
    wf::FormulaInputs inputs;
    inputs["d"] = wf::FormulaValue::of_date(86400000, 172800000, false);
    auto r = eval_support::evaluate("[prop('d'), null, prop('e')]", inputs);
    ASSERT_EQ(r.status, wf::FormulaResultStatus::Ready);
    EXPECT_EQ(wf::to_json_text(r.value_type), R"({"kind":"list","element":{"kind":"date-range"}})");
    EXPECT_EQ(r.dependencies, (std::vector<std::string>{"d", "e"}));
    // Compares the whole JSON text, so this also fixes the member order and that a ready result
    // writes no error or diagnostics members.
    EXPECT_EQ(
        wf::to_json_text(eval_support::evaluate("2.5")),
        R"({"status":"ready","value":{"kind":"number","value":2.5},"valueType":{"kind":"number"},"dependencies":[]})");
}

// Empty elements are passed over when the element type is chosen, so [null, 1] and [1, null] both
// give number. Types that differ give unknown: in [[1], []] the first element is a list of number
// and the second a list of unknown, which do not match. A list holding just null has element type
// empty, while one with no elements has unknown.
TEST(Evaluator, InferValueType) {
    struct TypeCase {
        std::string formula, want;
    };
    const std::vector<TypeCase> cases = {
        {"[1, 2]", R"({"kind":"list","element":{"kind":"number"}})"},
        {"[null, 1]", R"({"kind":"list","element":{"kind":"number"}})"},
        {"[1, null]", R"({"kind":"list","element":{"kind":"number"}})"},
        {"[1, 'a']", R"({"kind":"list","element":{"kind":"unknown"}})"},
        {"[[1], []]", R"({"kind":"list","element":{"kind":"unknown"}})"},
        {"[[1], [2]]", R"({"kind":"list","element":{"kind":"list","element":{"kind":"number"}}})"},
        {"[]", R"({"kind":"list","element":{"kind":"unknown"}})"},
        {"[null]", R"({"kind":"list","element":{"kind":"empty"}})"},
        {"null", R"({"kind":"empty"})"},
    };
    for (const auto& c : cases) {
        auto r = eval_support::evaluate(c.formula);
        ASSERT_EQ(r.status, wf::FormulaResultStatus::Ready) << c.formula;
        EXPECT_EQ(wf::to_json_text(r.value_type), c.want) << c.formula;
    }
}

// Spans are offsets into the source with an exclusive end. In "1 + unknownName" the name starts
// after four characters and is 11 long, hence 4 to 15.
TEST(Evaluator, ErrorsCarryTheirNodesSpan) {
    auto r = eval_support::evaluate("1 + unknownName");
    ASSERT_EQ(r.status, wf::FormulaResultStatus::Error);
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_EQ(r.diagnostics[0].span.start, 4u);
    EXPECT_EQ(r.diagnostics[0].span.end, 15u);
    EXPECT_EQ(r.diagnostics[0].code, "formula-unknown-variable");
    auto b = eval_support::evaluate("let('x', 1, 2)");
    ASSERT_EQ(b.diagnostics.size(), 1u);
    // The span is that of the offending name argument, right after "let(", not that of the whole
    // call, which would start at 0.
    EXPECT_EQ(b.diagnostics[0].span.start, 4u);
    // Errors of operators carry none.
    EXPECT_TRUE(eval_support::evaluate("1 / 0").diagnostics.empty());
}

// A chain of unary "not" nodes `levels` deep (the root is level 1).
wf::FormulaDefinition nested_nots(size_t levels) {
    // The literal is the last level, so one "!" fewer than the levels is needed. levels must be at
    // least 1, since 0 would wrap around in size_t.
    std::string s(levels - 1, '!');
    return formula_text::parse_definition(s + "1");
}

// The bound is inclusive. With 64 levels there are 63 nots over a truthy 1, an odd number, so the
// value is false; one level more fails at the node that passes the bound.
TEST(Evaluator, DepthLimit) {
    EXPECT_EQ(eval_support::show(eval_support::evaluate(nested_nots(64))), "false");
    auto r = eval_support::evaluate(nested_nots(65));
    EXPECT_EQ(eval_support::show(r), "formula-depth-limit: Formula exceeded the 64 level depth limit");
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_EQ(r.diagnostics[0].span.start, 64u);  // the literal at level 65
}

TEST(Evaluator, DeepestResultReadsBack) {
    // 63 list literals around a property that holds a styled, linked text: the deepest value the
    // evaluator builds (64 levels), with the most JSON below its last level.
    std::string source = "prop('t')";
    // Each pass adds one list level around the property, giving 63 lists plus the text inside
    // them.
    for (int i = 0; i < 63; ++i) source = "[" + source + "]";
    wf::FormulaInputs inputs;
    // One span with both a style and a link, so the JSON nests a style object below the text
    // value.
    inputs["t"] = wf::FormulaValue::of_text(
        "x",
        {{"x", wf::FormulaRichTextStyle{true, false, false, false, false, wf::FormulaRichTextColor::Red, std::nullopt},
          "https://a/"}});
    auto r = eval_support::evaluate(source, inputs);
    ASSERT_EQ(r.status, wf::FormulaResultStatus::Ready) << eval_support::show(r);
    wf::json written = wf::to_json_value(r);
    // Read as a document of its own and as a cell value's member (level 2).
    for (int level : {1, 2}) EXPECT_EQ(wf::read_json_value<wf::FormulaEvaluationResult>(written, level), r) << level;
    // A hostile value far deeper still fails cleanly.
    wf::json deep = {{"kind", "empty"}};
    // Each pass wraps the previous value in one more list, which adds two JSON levels, the object
    // and its items array. json::array makes items an array outright, rather than leaving the
    // meaning of a one-element brace list to the library.
    for (int i = 0; i < 200; ++i) deep = {{"kind", "list"}, {"items", wf::json::array({std::move(deep)})}};
    EXPECT_THROW(wf::read_json_value<wf::FormulaValue>(deep), korvel::decode::DecodeError);
}

// Reads the property 'xs', the name that list_input() fills; the two must stay in step. The
// literal body keeps the cost per item fixed.
wf::FormulaDefinition map_over_property() { return formula_text::parse_definition("map(prop('xs'), 1)"); }

// Builds a list of n equal numbers under 'xs'. The elements are truthy and of one type, so just
// the length matters to the tests.
wf::FormulaInputs list_input(size_t n) {
    wf::FormulaInputs inputs;
    std::vector<wf::FormulaValue> items(n, wf::FormulaValue::of_number(1));
    inputs["xs"] = wf::FormulaValue::of_list(std::move(items));
    return inputs;
}

TEST(Evaluator, StepLimit) {
    // A loop over a property with a literal body takes 2 + 2 × items steps. Lists hold at most
    // 2,048 items, so the count is reached with nested loops: every(xs, every(ys, 1)) with 2,048 and
    // 10 items takes 2 + 2,048 × (3 + 2 × 10) = 47,106 steps. In a list literal (1 step) beside a
    // loop over 1,445 items (2 + 2,890) and one literal that makes 50,000; a second literal fails.
    wf::FormulaInputs inputs = list_input(2048);
    // The body of every() is the truthy literal 1, so no loop stops early and the step count
    // follows from the lengths alone. An inner loop over 10 items takes 2 + 2 × 10 = 22 steps, and
    // each outer item adds 1 to that.
    inputs["ys"] = wf::FormulaValue::of_list(std::vector<wf::FormulaValue>(10, wf::FormulaValue::of_number(1)));
    inputs["zs"] = wf::FormulaValue::of_list(std::vector<wf::FormulaValue>(1445, wf::FormulaValue::of_number(1)));
    for (bool over : {false, true}) {
        // The total without the extra literal is 47,106 + 2,892 + 1 + 1 = 50,000, which still
        // passes; the optional ", 1" makes it 50,001.
        std::string f =
            "[every(prop('xs'), every(prop('ys'), 1)), every(prop('zs'), 1), 1" + std::string(over ? ", 1" : "") + "]";
        // A budget this large keeps the memory limit from being reached before the step limit
        // under test.
        wf::EvaluationMemoryBudget b(1ull << 40);
        auto res = eval_support::evaluate(formula_text::parse_definition(f), inputs, &b);
        if (over)
            EXPECT_EQ(eval_support::show(res), "formula-step-limit: Formula exceeded the 50000 evaluation step limit");
        else
            EXPECT_EQ(eval_support::show(res), "[true, true, 1]");
    }
}

TEST(Evaluator, ListLimits) {
    std::string items;
    for (int i = 0; i < 2048; ++i) items += i ? ",1" : "1";
    EXPECT_EQ(eval_support::evaluate("[" + items + "]").status, wf::FormulaResultStatus::Ready);
    // The item past the bound is 1/0, yet the list limit is reported: the length is checked before
    // that item is evaluated. The span starts at 0 because the error belongs to the list node.
    auto r = eval_support::evaluate("[" + items + ",1/0]");
    EXPECT_EQ(eval_support::show(r), "formula-list-limit: Formula list exceeds the 2048 item limit");
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_EQ(r.diagnostics[0].span.start, 0u);
    // A loop may also produce a list of exactly the largest length.
    auto m = eval_support::evaluate(map_over_property(), list_input(2048));
    ASSERT_EQ(m.status, wf::FormulaResultStatus::Ready);
    EXPECT_EQ(m.value.items.size(), 2048u);
}

TEST(Evaluator, OutputLimit) {
    // A list of one text: {"kind":"list","items":[{"kind":"text","value":"…"}]} is 26 + 13 + 2 bytes
    // around the text; texts are bounded at 131,072 bytes, so two texts reach the output bound.
    size_t around = std::string(R"({"kind":"list","items":[)").size() +
                    2 * std::string(R"({"kind":"text","value":""})").size() + 1 + 2;
    // The wrapping takes 24 + 2 × 26 + 1 + 2 = 79 bytes, which leaves 262,065, split into 131,032
    // and 131,033. Even b + 1 stays below the bound for a single text, so the failure below can
    // come just from the output limit.
    size_t total = 262144 - around;
    size_t a = total / 2, b = total - a;
    wf::FormulaInputs inputs;
    inputs["a"] = wf::FormulaValue::of_text(std::string(a, 'x'));
    inputs["b"] = wf::FormulaValue::of_text(std::string(b, 'y'));
    auto ok = eval_support::evaluate("[prop('a'), prop('b')]", inputs);
    ASSERT_EQ(ok.status, wf::FormulaResultStatus::Ready) << eval_support::show(ok);
    EXPECT_EQ(wf::to_json_text(ok.value).size(), 262144u);
    // One byte more than the exact fit. The fillers are plain ASCII letters that JSON does not
    // escape, so each character is one byte of output.
    inputs["b"] = wf::FormulaValue::of_text(std::string(b + 1, 'y'));
    EXPECT_EQ(eval_support::show(eval_support::evaluate("[prop('a'), prop('b')]", inputs)),
              "formula-output-limit: Formula output exceeds the 262144 byte limit");
}

// Budget charges, per construct, on a fresh budget (the evaluation's start charges 96 bytes).
TEST(Evaluator, BudgetCharges) {
    // Evaluates on a new budget and returns what was charged, so each expectation stands alone.
    // The status is checked with EXPECT because ASSERT macros work only in functions that return
    // void.
    auto used = [](const std::string& f, const wf::FormulaInputs& inputs = {}) {
        wf::EvaluationMemoryBudget b(wf::kMaxConstructionBytes);
        auto r = eval_support::evaluate(formula_text::parse_definition(f), inputs, &b);
        EXPECT_EQ(r.status, wf::FormulaResultStatus::Ready) << f << " " << eval_support::show(r);
        return b.used_bytes;
    };
    // A number literal costs nothing beyond the start, a text literal its bytes, and a list
    // literal 48 per item.
    EXPECT_EQ(used("1"), 96u);
    EXPECT_EQ(used("'abc'"), 96u + 3);
    EXPECT_EQ(used("[1, 2]"), 96u + 96);
    wf::FormulaInputs inputs;
    inputs["t"] = wf::FormulaValue::of_text("hello");
    EXPECT_EQ(used("prop('t')", inputs), 96u + 48 + 5 + 24 + 1);  // the copy, then the dependency id
    // The first term after the start is the two bytes of the name "ab".
    EXPECT_EQ(used("let(ab, 1, ab)"), 96u + 2 + 48 + 144 + 48);
    // The same sum as let() with a one-byte name, plus a further 48 in front for lets().
    EXPECT_EQ(used("lets(a, 1, a)"), 96u + 48 + 1 + 48 + 144 + 48);
    // map over [1, 2]: the list literal (96), 300 + 48 per item, the body's copy of current (48),
    // 48 per result.
    EXPECT_EQ(used("map([1, 2], current)"), 96u + 96 + 2 * (48 + 300 + 48 + 48));
    // 1 + 'x': display texts "1" (32 + 1) and "x" (1), the joined text (2).
    EXPECT_EQ(used("1 + 'x'"), 96u + 1 + 33 + 1 + 2);
    // A strict call: 48 per argument, then what the function charges (the display text "ab").
    EXPECT_EQ(used("format('ab')"), 96u + 2 + 48 + 2);
    // as_list of a single value: 48.
    EXPECT_EQ(used("map(1, 0)"), 96u + 48 + 48 + 300 + 48);
}

TEST(Evaluator, MemoryLimit) {
    // Room for the start and the ten bytes of the first literal, and nothing else. The charge for
    // 'x' is refused and not added, so used_bytes stays at 106; the message quotes the limit of
    // the budget passed in.
    wf::EvaluationMemoryBudget b(96 + 10);
    auto r = eval_support::evaluate(formula_text::parse_definition("'0123456789' + 'x'"), {}, &b);
    EXPECT_EQ(eval_support::show(r), "formula-memory-limit: Formula exceeded the 106 byte construction memory limit");
    EXPECT_EQ(b.used_bytes, 106u);
    // Filling the budget to the last byte is allowed.
    wf::EvaluationMemoryBudget exact(96 + 10);
    EXPECT_EQ(eval_support::evaluate(formula_text::parse_definition("'0123456789'"), {}, &exact).status,
              wf::FormulaResultStatus::Ready);
    EXPECT_EQ(exact.used_bytes, 106u);
    // One byte short of the starting charge. The 96 bytes are not taken in one piece: a first 48
    // fits and stays counted, and the rest is refused.
    wf::EvaluationMemoryBudget none(95);
    EXPECT_EQ(eval_support::evaluate(formula_text::parse_definition("1"), {}, &none).code, "formula-memory-limit");
    EXPECT_EQ(none.used_bytes, 48u);
}

// Each span costs 56 plus the bytes of its text and link, so the text here owns 50 + 60 + 57 = 167
// bytes. The list counts 48 for itself and 96 for its one number.
TEST(Evaluator, OwnedBytesAndValueDepth) {
    wf::FormulaValue t =
        wf::FormulaValue::of_text("ab", {{"a", std::nullopt, "xyz"}, {"b", std::nullopt, std::nullopt}});
    EXPECT_EQ(wf::value_owned_bytes(t), 48u + 2 + 56 + 1 + 3 + 56 + 1);
    EXPECT_EQ(wf::value_owned_bytes(wf::FormulaValue::of_list({wf::FormulaValue::of_number(1)})), 48u + 48 + 48);
    wf::FormulaValue v = wf::FormulaValue::of_number(1);
    // Starts at 1 because the number is already a level: 63 wraps give exactly 64 levels, which
    // pass, and the wrap after the check makes 65.
    for (int i = 1; i < 64; ++i) v = wf::FormulaValue::of_list({v});
    EXPECT_NO_THROW(wf::value_owned_bytes(v));
    v = wf::FormulaValue::of_list({v});
    // Caught by hand, not with EXPECT_THROW, because the message is checked too. FAIL() is reached
    // if nothing is thrown.
    try {
        wf::value_owned_bytes(v);
        FAIL();
    } catch (const wf::FormulaError& e) {
        EXPECT_EQ(e.message, "Formula value exceeds the 64 level depth limit");
    }
}

TEST(Evaluator, Conversions) {
    // Truncates toward zero; rounding down would give -3.
    EXPECT_EQ(wf::as_integer(wf::FormulaValue::of_number(-2.9)), -2);
    // A double cannot hold INT64_MAX; the nearest one is 2^63, one above it. That value is
    // therefore accepted and clamped, while 1e19, clearly out of range, throws.
    EXPECT_EQ(wf::as_integer(wf::FormulaValue::of_number(9223372036854775808.0)), INT64_MAX);
    EXPECT_EQ(wf::as_integer(wf::FormulaValue::of_number(-9223372036854775808.0)), INT64_MIN);
    EXPECT_THROW(wf::as_integer(wf::FormulaValue::of_number(1e19)), wf::FormulaError);
    // The text "nan" gives 0 and not an error.
    EXPECT_EQ(wf::as_integer(wf::FormulaValue::of_text("nan")), 0);
    // A number becomes a date with its fraction dropped and its time included. A text is refused
    // even when it looks like a number.
    EXPECT_EQ(wf::as_date(wf::FormulaValue::of_number(12.7)).start, 12);
    EXPECT_TRUE(wf::as_date(wf::FormulaValue::of_number(1)).include_time);
    EXPECT_THROW(wf::as_date(wf::FormulaValue::of_text("1")), wf::FormulaError);
    EXPECT_EQ(wf::quoted_text("a\u0001\u200Bb\u00e9"), "\"a\\u{1}\\u{200b}b\u00e9\"");
    // Trimming covers Unicode spaces, here the no-break and the ideographic space, not just ASCII
    // ones.
    EXPECT_EQ(wf::as_number(wf::FormulaValue::of_text("\u00a0 7 \u3000")), 7);
    // Compared directly, texts are equal when their characters are, whatever their spans. Inside
    // lists the spans count, so the same pair wrapped in a list is unequal.
    EXPECT_TRUE(wf::semantic_equal(wf::FormulaValue::of_text("a"),
                                   wf::FormulaValue::of_text("a", {{"a", wf::FormulaRichTextStyle{}, std::nullopt}})));
    EXPECT_FALSE(wf::semantic_equal(wf::FormulaValue::of_list({wf::FormulaValue::of_text("a")}),
                                    wf::FormulaValue::of_list({wf::FormulaValue::of_text(
                                        "a", {{"a", wf::FormulaRichTextStyle{}, std::nullopt}})})));
}

// Styling survives concatenation: the styled span is kept, the number joins as a span without
// style, and null adds neither text nor a span.
TEST(Evaluator, RichConcatenation) {
    wf::FormulaInputs inputs;
    wf::FormulaRichTextStyle bold;
    bold.bold = true;
    inputs["r"] = wf::FormulaValue::of_text("Hi", {{"Hi", bold, std::nullopt}});
    auto r = eval_support::evaluate("prop('r') + 1 + null", inputs);
    ASSERT_EQ(r.status, wf::FormulaResultStatus::Ready);
    EXPECT_EQ(wf::to_json_text(r.value),
              R"({"kind":"text","value":"Hi1","spans":[{"text":"Hi","style":{"bold":true}},{"text":"1"}]})");
}

TEST(Evaluator, BindingNames) {
    for (std::string ok : {"x", "_", "_1", "\u00e9t\u00e9", "x\u0663", "\u03a3x", "a\u2167"})
        EXPECT_TRUE(wf::is_binding_name(ok)) << ok;
    for (std::string bad : {"", "1x", "$x", "current", "index", "a-b", "a b", "\u0663x"})
        EXPECT_FALSE(wf::is_binding_name(bad)) << bad;
}

}  // namespace
