// The examples of the interface's function catalog, as the editor saves them, must validate and
// evaluate to the result the table states. The table (written by the interface's parser, see its
// "about") holds the definitions, the workspace's properties and their values, the clock and the
// local time zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "formula/support.hpp"
#include "services/workspace_formula/evaluator.hpp"
#include "services/workspace_formula/functions.hpp"
#include "services/workspace_formula/inference.hpp"
#include "services/workspace_formula/validation.hpp"

namespace fs = std::filesystem;

namespace {

// Built from the path the compiler saw for this source file, so the test does not depend on the
// working directory but does need the source tree in place when it runs. The three steps up lead
// from native/tests/formula to the folder that holds both native and ui.
const fs::path kTable = fs::path(__FILE__).parent_path() /
                        "../../../ui/src/features/workspace/formula/catalog/formula-catalog-examples.json";

// Throws with the path when the file cannot be opened; otherwise the parser would report an empty
// document and hide the cause.
json load_table() {
    std::ifstream in(kTable, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + kTable.string());
    return json::parse(in);
}

// TZ belongs to the whole process, so it is put back on every way out of the test, including an
// early return from an ASSERT. `had` keeps an unset variable apart from one set to empty text, and
// the old value is copied because setenv may invalidate the pointer from getenv.
struct ScopedTz {
    std::string saved;
    bool had;
    explicit ScopedTz(const std::string& zone) {
        const char* old = std::getenv("TZ");
        had = old != nullptr;
        if (had) saved = old;
        setenv("TZ", zone.c_str(), 1);
    }
    ~ScopedTz() {
        if (had)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
    }
};

template <typename T>
T read(const json& v) {
    return wf::read_json_value<T>(v);
}

}  // namespace

TEST(FormulaCatalogExamples, ValidateAndEvaluateToTheStatedResult) {
    const json table = load_table();
    // Has to stay alive until the last example is evaluated, since local dates are worked out in
    // this zone.
    ScopedTz zone(table.at("timeZone").get<std::string>());
    const wf::EvaluationTimeContext clock{table.at("now").get<int64_t>()};

    std::vector<std::string> ids, names, types;
    for (const auto& p : table.at("properties")) {
        ids.push_back(p.at("id"));
        names.push_back(p.at("displayName"));
        types.push_back(p.at("type"));
    }
    std::vector<wf::FormulaProperty> properties;
    // Runs after the three vectors are complete, so no later growth can move the strings these
    // entries are built from.
    for (size_t i = 0; i < ids.size(); ++i) properties.push_back({ids[i], names[i], types[i], nullptr, std::nullopt});

    wf::FormulaInputs inputs;
    for (const auto& [id, value] : table.at("inputs").items()) inputs[id] = read<wf::FormulaValue>(value);

    std::set<std::string> called;
    // A std::function rather than plain auto, because the lambda calls itself to walk the
    // children.
    std::function<void(const wf::FormulaAstNode&)> note = [&](const wf::FormulaAstNode& n) {
        if (n.kind == wf::FormulaAstKind::Call) called.insert(n.name);
        for (const auto& k : n.children) note(k);
    };

    ASSERT_FALSE(table.at("cases").empty());
    for (const auto& c : table.at("cases")) {
        const std::string example = c.at("example");
        SCOPED_TRACE(example);
        ASSERT_TRUE(c.contains("definition")) << "the interface's catalog example test writes the definitions";
        const auto definition = read<wf::FormulaDefinition>(c.at("definition"));

        EXPECT_EQ(wf::validate_formula_config(properties, std::nullopt, "formula", &definition), std::nullopt);
        // the output type the editor inferred is the one the native half infers
        const auto inferred = wf::infer_formula_output_type(definition.ast, properties);
        // The error is dereferenced just when the assertion fails, as gtest does not evaluate the
        // streamed part otherwise.
        ASSERT_NE(wf::outcome_type(inferred), nullptr) << *wf::outcome_error(inferred);
        EXPECT_EQ(wf::to_json_text(*wf::outcome_type(inferred)), wf::to_json_text(definition.output_type));

        // A new budget for each example keeps one example's memory use from counting against the
        // next.
        wf::EvaluationMemoryBudget budget(wf::kMaxConstructionBytes);
        const auto result = wf::evaluate_formula_with_context(definition, inputs, clock, budget);
        ASSERT_EQ(result.status, wf::FormulaResultStatus::Ready) << result.code << ": " << result.message;
        EXPECT_EQ(wf::to_json_value(result.value), c.at("result"));
        // Compared as JSON arrays, so the order of the dependencies counts too.
        EXPECT_EQ(json(result.dependencies), c.at("definition").at("dependencies"));
        note(definition.ast);
    }
    // The examples call every built-in function.
    for (auto name : wf::kFormulaFunctionNames) EXPECT_TRUE(called.count(std::string(name))) << name;
}
