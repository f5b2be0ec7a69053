// Cell evaluation: conversions of stored values, the result cache, dependency failures, cycles,
// the chain bound and the values written back.
#include <gtest/gtest.h>

#include <deque>

#include "formula/eval_support.hpp"
#include "services/workspace_formula/cells.hpp"

namespace {

namespace wf = korvel::services::workspace_formula;

// Builds a small set of properties and evaluates cells against it. Formula properties point into
// `definitions`, so a Workspace must not be copied and then used without the one it came from.
struct Workspace {
    // A deque, because adding at its end leaves existing elements where they are. In a vector, the
    // next formula() call could move them and leave earlier properties with dangling pointers.
    std::deque<wf::FormulaDefinition> definitions;
    std::vector<wf::FormulaCellProperty> properties;
    wf::FormulaCellMap loaded;

    // The display name differs from the id on purpose: messages that say "Name B" use the name,
    // those that say "B" use the id.
    void formula(std::string id, const std::string& source) {
        definitions.push_back(formula_text::parse_definition(source));
        properties.push_back({id, "Name " + id, "formula", &definitions.back(), {}});
    }
    // Passes no definition, whatever the type. With type "formula" this yields a formula property
    // that has none.
    void plain(std::string id, std::string type, std::vector<wf::FormulaCellOption> options = {}) {
        properties.push_back({id, "Name " + id, std::move(type), nullptr, std::move(options)});
    }
    // Evaluates at a fixed instant of 1000, so now() does not depend on the machine's clock.
    wf::FormulaCellMap request(const std::vector<wf::WorkspaceCellKey>& cells) const {
        return wf::evaluate_exact_formula_values(properties, cells, loaded, wf::EvaluationTimeContext{1000});
    }
    // Renders one cell as text: a value in formula notation, or "code: message" for an error.
    // "(none)" means the request returned no entry for the cell, which is different from an error
    // result.
    std::string result(const std::string& property, const std::string& file = "f") const {
        auto out = request({{file, property}});
        auto it = out.find({file, property});
        if (it == out.end()) return "(none)";
        return eval_support::show(*it->second.formula_result);
    }
};

TEST(FormulaCells, StoredValuesAsFormulaValues) {
    Workspace w;
    w.plain("t", "text");
    w.plain("s", "select", {{"o1", "Red"}, {"o2", "Blue"}});
    w.plain("m", "multi-select", {{"o1", "Red"}});
    w.plain("d", "date");
    w.plain("r", "relation");
    w.plain("u", "rollup");
    w.plain("n", "number");
    // One formula reads a property of each stored type, so the position in the printed list tells
    // which conversion went wrong.
    w.formula("F", "[prop('t'), prop('s'), prop('m'), prop('d'), prop('r'), prop('u'), prop('n')]");
    // Nothing loaded: every input is empty.
    EXPECT_EQ(w.result("F"), "[null, null, null, null, null, null, null]");
    wf::FormulaCellValue s, m, d, r, u, n, t;
    t.value_text = "plain";
    s.value_text = "o2";
    // "o1" has an option and is shown as Red; "gone" has none and stays in the list as its id
    // instead of being dropped.
    m.selected_options = {"o1", "gone"};
    d.value_date = 5;
    d.value_date_end = 9;
    r.relation_filenames = {"a.txt", "b.txt"};
    u.rollup_values = {"1", "2"};
    n.value_number = 2.5;
    n.value_text = "ignored";  // a number wins over text
    w.loaded = {{{"f", "t"}, t}, {{"f", "s"}, s}, {{"f", "m"}, m}, {{"f", "d"}, d},
                {{"f", "r"}, r}, {{"f", "u"}, u}, {{"f", "n"}, n}};
    EXPECT_EQ(w.result("F"), "['plain', 'Blue', ['Red', 'gone'], date(5..9), ['a.txt', 'b.txt'], ['1', '2'], 2.5]");
    auto out = w.request({{"f", "F"}});
    EXPECT_FALSE(out.at({"f", "F"}).formula_result->value.items[3].include_time);  // absent flag reads false
    // A select whose option was deleted reads its id; a text property keeps an id-like text.
    w.loaded[{"f", "s"}].value_text = "o9";
    // The first 17 characters end at the opening bracket of the multi-select list, just past the
    // two values that matter here.
    EXPECT_EQ(w.result("F").substr(0, 17), "['plain', 'o9', [");
}

// A failure keeps its code while it travels up through formulas, and each formula in between puts
// its own prefix before the message. A reads the rollup directly and adds nothing; B reads A and
// adds "Formula dependency Name A failed: ".
TEST(FormulaCells, ConversionFailures) {
    Workspace w;
    w.plain("u", "rollup");
    w.plain("n", "number");
    w.formula("A", "prop('u')");
    w.formula("B", "prop('A')");
    w.formula("N", "prop('n')");
    wf::FormulaCellValue pending;
    pending.rollup_pending = true;
    wf::FormulaCellValue inf;
    inf.value_number = INFINITY;
    w.loaded = {{{"f", "u"}, pending}, {{"f", "n"}, inf}};
    EXPECT_EQ(w.result("A"), "formula-rollup-pending: Rollup dependency Name u is pending");
    EXPECT_EQ(w.result("B"),
              "formula-rollup-pending: Formula dependency Name A failed: Rollup dependency Name u is pending");
    EXPECT_EQ(w.result("N"), "formula-non-finite-number: property value produced a non-finite number");
    // The pending flag is cleared first, so the two flags are not set together and the test makes
    // no statement about which one wins.
    w.loaded[{"f", "u"}].rollup_pending = false;
    w.loaded[{"f", "u"}].rollup_unavailable = true;
    EXPECT_EQ(w.result("A"), "formula-rollup-unavailable: Rollup dependency Name u is unavailable");
    // Assigning an empty cell clears both flags; left in place, they would be reported instead of
    // the limits tested next.
    w.loaded[{"f", "u"}] = {};
    // One more than the limit of 2048 items.
    w.loaded[{"f", "u"}].rollup_values = std::vector<std::string>(2049, "x");
    EXPECT_EQ(w.result("A"), "formula-list-limit: Formula list exceeds the 2048 item limit");
    w.loaded[{"f", "u"}] = {};
    // Without rollup values the rollup's stored text is read, here one byte over the limit.
    w.loaded[{"f", "u"}].value_text = std::string(131073, 'x');
    EXPECT_EQ(w.result("A"), "formula-text-limit: Formula text exceeds the 131072 byte limit");
}

// A reads B and B reads C, so the missing definition shows up with one prefix at B and two at A.
TEST(FormulaCells, MissingDefinitionsAndProperties) {
    Workspace w;
    w.formula("A", "prop('B') + 1");
    w.formula("B", "prop('C')");
    w.plain("C", "formula");  // a Formula property without definition
    w.formula("D", "prop('gone')");
    EXPECT_EQ(w.result("B"),
              "formula-missing-definition: Formula dependency Name C failed: Formula Name C has no definition");
    EXPECT_EQ(w.result("A"),
              "formula-missing-definition: Formula dependency Name B failed: Formula dependency Name C failed: Formula "
              "Name C has no definition");
    // The message can give just the id, since a property that does not exist has no display name.
    EXPECT_EQ(w.result("D"), "formula-missing-property: Formula dependency property was not found: gone");
    // A requested cell whose property is not a formula gives no entry.
    w.plain("T", "text");
    EXPECT_EQ(w.result("T"), "(none)");
}

TEST(FormulaCells, SharedDependencyIsComputedOnceAndCached) {
    Workspace w;
    w.formula("B", "now()");  // the request's one instant, computed once and cached
    w.formula("A1", "prop('B')");
    w.formula("A2", "prop('B')");
    auto out = w.request({{"f", "A1"}, {"f", "A2"}, {"f", "B"}});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out.at({"f", "A1"}).formula_result->message, out.at({"f", "A2"}).formula_result->message);

    // The second half calls the cell evaluator directly, because the cache and the budget cannot
    // be seen through request().
    Workspace v;
    v.formula("B", "[1, 2]");
    v.formula("A1", "prop('B')");
    v.formula("A2", "prop('B') + 'x'");
    wf::FormulaCellRequest request{{}, {}, v.loaded, {}, {0}};
    // The loop variable must be a reference: the maps store the address of the element in
    // v.properties, and the address of a loop copy would be dead after the iteration.
    for (const auto& p : v.properties) request.all_properties[p.id] = request.formula_properties[p.id] = &p;
    std::set<std::string> in_progress;
    wf::EvaluationMemoryBudget budget;
    auto a1 = wf::evaluate_formula_cell("f", "A1", request, in_progress, 1, budget);
    EXPECT_EQ(eval_support::show(a1), "[1, 2]");
    // Computing A1 stores its dependency B as well. A2 was not asked for and has no entry.
    EXPECT_EQ(request.result_cache.size(), 2u);  // A1 and B
    uint64_t before = budget.used_bytes;
    auto b = wf::evaluate_formula_cell("f", "B", request, in_progress, 1, budget);
    EXPECT_EQ(eval_support::show(b), "[1, 2]");
    // The cached copy is charged: the value (48 + 2 × 48 + 2 × 48), no dependencies.
    EXPECT_EQ(budget.used_bytes - before, 240u);
    // A cached copy that does not fit the budget is that cell's error, and the cache stays.
    wf::EvaluationMemoryBudget small(10);
    // Ten bytes cannot hold the 240 the copy costs, so the refusal comes from copying a cached
    // value, not from computing it.
    auto refused = wf::evaluate_formula_cell("f", "B", request, in_progress, 1, small);
    EXPECT_EQ(refused.code, "formula-memory-limit");
    EXPECT_EQ(eval_support::show(request.result_cache.at({"f", "B"}).value), "[1, 2]");
}

TEST(FormulaCells, CyclesAtEvaluation) {
    Workspace w;
    w.formula("A", "prop('B')");
    w.formula("B", "prop('A')");
    // The order of the cells matters. A is computed first and reaches B, which reaches A again;
    // the cycle is therefore closed at A, and the message is wrapped once by B and once more by A.
    auto out = w.request({{"f", "A"}, {"f", "B"}});
    EXPECT_EQ(eval_support::show(*out.at({"f", "A"}).formula_result),
              "formula-cycle: Formula dependency Name B failed: Formula dependency Name A failed: Formula dependency "
              "cycle reached at A");
    // B is served from the cache filled while computing A.
    EXPECT_EQ(eval_support::show(*out.at({"f", "B"}).formula_result),
              "formula-cycle: Formula dependency Name A failed: Formula dependency cycle reached at A");
    // The span of the dependency's diagnostic is passed on.
    Workspace s;
    s.formula("A", "prop('B')");
    s.formula("B", "1 + oops");
    // Copies the result out of the temporary map, which is gone after this statement; a reference
    // would dangle.
    auto r = *s.request({{"f", "A"}}).at({"f", "A"}).formula_result;
    ASSERT_EQ(r.diagnostics.size(), 1u);
    // The offsets belong to B's source, not to A's: in "1 + oops" the unknown name starts at
    // offset 4 and ends before 8.
    EXPECT_EQ(r.diagnostics[0].span, (wf::FormulaSourceSpan{4, 8}));
}

TEST(FormulaCells, ChainBound) {
    for (size_t length : {64, 65}) {
        Workspace w;
        // P1 reads P2, and so on down to the last property, which is 1. Every step adds 1, so P1
        // equals the number of properties in the chain: 64 is the longest one that still gives a
        // value.
        for (size_t i = 1; i <= length; ++i)
            w.formula("P" + std::to_string(i), i == length ? "1" : "prop('P" + std::to_string(i + 1) + "') + 1");
        std::string r = w.result("P1");
        if (length == 64)
            EXPECT_EQ(r, "64");
        else {
            // The full message repeats a prefix for many steps of the chain, so just the code and
            // the closing reason are checked.
            EXPECT_EQ(r.substr(0, 26), "formula-dependency-depth: ");
            EXPECT_NE(r.find("Formula dependency chain exceeds the 64 property limit"), std::string::npos);
        }
    }
}

TEST(FormulaCells, ResultsAsCellValues) {
    Workspace w;
    w.formula("L", "[1, 'a', [true]]");
    w.formula("N", "2");
    w.formula("E", "null");
    w.formula("T", "'x' + 1");
    w.plain("D", "date");
    w.formula("DD", "prop('D')");
    // None of the parts is near a limit by itself: the list is short and its strings have 2000
    // bytes. Together the 66 strings make 132,000 bytes before separators, which is over 131,072.
    w.formula("Big",
              "[repeat('x', 2000), map([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, "
              "23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, "
              "49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65], repeat('y', 2000))]");
    wf::FormulaCellValue d;
    d.value_date = 7;
    d.value_date_include_time = true;
    w.loaded[{"f", "D"}] = d;
    auto out = w.request({{"f", "L"}, {"f", "N"}, {"f", "E"}, {"f", "T"}, {"f", "DD"}, {"f", "Big"}});
    // The display text drops quotes and the brackets of the nested list, while the structured list
    // stays available in formula_result.
    EXPECT_EQ(out.at({"f", "L"}).value_text, "1, a, true");
    EXPECT_EQ(out.at({"f", "L"}).formula_result->value.kind, wf::FormulaValueKind::List);
    EXPECT_EQ(out.at({"f", "N"}).value_number, 2.0);
    EXPECT_FALSE(out.at({"f", "N"}).value_text);
    // With the result taken out, the copy must equal a fresh cell, which proves that null sets no
    // text, number or date.
    wf::FormulaCellValue empty = out.at({"f", "E"});
    empty.formula_result.reset();
    EXPECT_EQ(empty, wf::FormulaCellValue{});
    EXPECT_EQ(out.at({"f", "T"}).value_text, "x1");
    EXPECT_EQ(out.at({"f", "DD"}).value_date, 7);
    EXPECT_EQ(out.at({"f", "DD"}).value_date_include_time, true);
    // A list whose display text passes 131,072 bytes: no value, the text-limit error as result.
    EXPECT_FALSE(out.at({"f", "Big"}).value_text);
    EXPECT_EQ(out.at({"f", "Big"}).formula_result->code, "formula-text-limit");
}

// `cells` and `response` are matched by position: response[i] receives the value of cells[i].
TEST(FormulaCells, ApplyToResponse) {
    Workspace w;
    w.plain("t", "text");
    w.formula("F", "'v'");
    std::vector<wf::WorkspaceCellKey> cells = {{"a", "t"}, {"a", "F"}, {"b", "F"}};
    auto out = w.request(cells);
    // One fewer than the cells, so the third cell has nowhere to go and must not be written.
    std::vector<wf::FormulaCellValue> response(2);
    response[0].value_text = "stored";
    wf::apply_exact_formula_values(w.properties, cells, response, out);
    EXPECT_EQ(response[0].value_text, "stored");  // not a formula: untouched
    EXPECT_EQ(response[1].value_text, "v");
    // A missing entry is applied as pending; cells past the response's end are dropped.
    std::vector<wf::FormulaCellValue> more(3);
    wf::apply_exact_formula_values(w.properties, cells, more, {});
    EXPECT_EQ(more[1].formula_result->status, wf::FormulaResultStatus::Pending);
    // No formula cells: nothing changes, the map is empty.
    Workspace plain;
    plain.plain("t", "text");
    EXPECT_TRUE(plain.request({{"a", "t"}}).empty());
}

}  // namespace
