// Type inference over the shared table of cases (the interface's own inference reads the same file):
// each stored tree is the one its source text gives, and inferring it gives the listed type or
// message. KORVEL_WRITE_FORMULA_TYPE_CASES=1 rewrites the trees from the sources.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

#include "formula/formula_text.hpp"
#include "formula/support.hpp"
#include "services/workspace_formula/functions.hpp"
#include "services/workspace_formula/inference.hpp"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Built from the path of this source file, so the table read and rewritten is the one in the
// source tree, not a copy beside the test binary. The three ".." steps lead from
// native/tests/formula to the repository root; moving this file to another depth means changing
// them.
const fs::path kTable =
    fs::path(__FILE__).parent_path() / "../../../ui/src/features/workspace/formula/formula-type-cases.json";

// ordered_json keeps the keys in the order of the file, which both the rewrite and the text
// comparison of types below rely on. An unreadable file or malformed JSON throws, and that fails
// the calling test.
ordered_json load_table() {
    std::ifstream in(kTable, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + kTable.string());
    return ordered_json::parse(in);
}

// One element per line, so that a change of one case is one changed line.
void write_table(const ordered_json& table) {
    // The top level is written out by hand, so only "about", "properties" and "cases" survive a
    // rewrite. A new top-level key has to be added here as well.
    std::string out = "{\n  \"about\": " + table.at("about").dump() + ",\n";
    for (const char* key : {"properties", "cases"}) {
        out += std::string("  \"") + key + "\": [\n";
        const auto& list = table.at(key);
        // dump() without an indent puts the whole element on one line. The last element gets no
        // comma, since JSON allows none before the closing bracket.
        for (size_t i = 0; i < list.size(); ++i) out += "    " + list[i].dump() + (i + 1 < list.size() ? ",\n" : "\n");
        out += std::string("  ]") + (std::string(key) == "cases" ? "\n" : ",\n");
    }
    out += "}\n";
    std::ofstream(kTable, std::ios::binary) << out;
}

// The workspace of the table: its properties as the inference sees them.
struct TableWorkspace {
    // One entry per property in each vector, all in table order, so the same index means the same
    // property everywhere.
    std::vector<std::string> ids, names, types, rollups;
    // Owns the definitions that the entries of `views` point to, so it must live as long as they
    // are used.
    std::vector<std::unique_ptr<wf::FormulaDefinition>> formulas;
    std::vector<wf::FormulaProperty> views;
    // Keyed by display name, because that is how a source text refers to a property. If two
    // properties share a display name, the later one wins.
    std::map<std::string, std::pair<std::string, std::string>> by_display_name;  // → id, display name

    explicit TableWorkspace(const ordered_json& properties) {
        size_t n = properties.size();
        // With the full capacity reserved, push_back never moves the strings, so a view into them
        // taken while the loop runs stays valid. Without it, growth would move short strings,
        // whose characters lie inside the string object itself.
        ids.reserve(n), names.reserve(n), types.reserve(n), rollups.reserve(n);
        for (const auto& p : properties) {
            ids.push_back(p.at("id"));
            names.push_back(p.at("displayName"));
            types.push_back(p.at("type"));
            const auto* config = p.contains("config") ? &p.at("config") : nullptr;
            bool has_rollup = config && config->contains("rollupOutputType");
            // A property without a rollup type still gets an empty entry, which keeps the vectors
            // aligned. The optional in the view is what tells "none" apart, and it is set only
            // when the key exists.
            rollups.push_back(has_rollup ? config->at("rollupOutputType").get<std::string>() : "");
            std::unique_ptr<wf::FormulaDefinition> formula;
            if (config && config->contains("formula")) {
                formula = std::make_unique<wf::FormulaDefinition>();
                // The table is ordered_json while the reader is given a plain json value, so the
                // type passes through its text.
                formula->output_type = wf::read_json_value<wf::FormulaValueType>(
                    nlohmann::json::parse(config->at("formula").at("outputType").dump()));
            }
            // The raw pointer is null for a property without a formula. Moving the unique_ptr into
            // `formulas` afterwards does not move the definition, so the pointer stays good.
            wf::FormulaProperty view{ids.back(), names.back(), types.back(), formula.get(), std::nullopt};
            if (has_rollup) view.rollup_output_type = rollups.back();
            views.push_back(view);
            formulas.push_back(std::move(formula));
            by_display_name[names.back()] = {ids.back(), names.back()};
        }
    }

    // The tree of `source` with its references resolved by display name, as the editor stores it
    // (a name that no property has keeps itself as the id: a deleted property).
    wf::FormulaAstNode tree(const std::string& source) const {
        // The parsed reference carries only the name written in the source; resolve then fills in
        // the ids in place, before the tree is serialized or compared.
        auto tree = formula_text::parse_tree(source);
        resolve(tree);
        return tree;
    }

    void resolve(wf::FormulaAstNode& n) const {
        if (n.kind == wf::FormulaAstKind::Property) {
            if (auto it = by_display_name.find(n.property_name); it != by_display_name.end())
                std::tie(n.property_id, n.property_name) = it->second;
        }
        // Children are visited whatever the kind of the node, so a reference nested in the
        // arguments of a call is resolved too.
        for (auto& c : n.children) resolve(c);
    }
};

// Turns both outcomes into one string with a "type " or "error " prefix, so a type can never equal
// a message by accident and one EXPECT_EQ covers both. A date gives: type {"kind":"date"}. The
// error is read only after outcome_type has returned null.
std::string show(const wf::FormulaTypeOutcome& o) {
    if (auto* t = wf::outcome_type(o)) return "type " + wf::to_json_text(*t);
    return "error " + *wf::outcome_error(o);
}

}  // namespace

TEST(FormulaTypeCases, TreesMatchTheirSources) {
    auto table = load_table();
    TableWorkspace ws(table.at("properties"));
    // Only the presence of the variable counts, so setting it to 0 also turns on writing.
    bool write = std::getenv("KORVEL_WRITE_FORMULA_TYPE_CASES") != nullptr;
    // Taken by non-const reference: in write mode the assignment below changes `table` itself,
    // which is what gets saved.
    for (auto& c : table.at("cases")) {
        const std::string source = c.at("source");
        SCOPED_TRACE(source);
        auto tree = ordered_json::parse(wf::to_json_text(ws.tree(source)));
        if (write) {
            // The case is rebuilt with a fixed key order, and keys other than these four are
            // dropped. The listed type or error is copied, not inferred anew, so a rewrite cannot
            // hide a change in inference.
            ordered_json rewritten;
            rewritten["source"] = source;
            rewritten["ast"] = tree;
            for (const char* key : {"type", "error"})
                if (c.contains(key)) rewritten[key] = c.at(key);
            c = std::move(rewritten);
        } else {
            ASSERT_TRUE(c.contains("ast")) << "run with KORVEL_WRITE_FORMULA_TYPE_CASES=1 to write the trees";
            EXPECT_EQ(c.at("ast"), tree);
        }
    }
    // Saved once, after the loop, so a source that makes the parser throw leaves the file as it
    // was.
    if (write) write_table(table);
}

TEST(FormulaTypeCases, InferenceGivesTheListedTypeOrMessage) {
    auto table = load_table();
    TableWorkspace ws(table.at("properties"));
    std::set<std::string> called;
    for (const auto& c : table.at("cases")) {
        const std::string source = c.at("source");
        SCOPED_TRACE(source);
        ASSERT_TRUE(c.contains("ast"));
        // Starts from the stored tree instead of parsing the source again, so a failure here
        // points at inference and not at the parser.
        auto tree = wf::read_json_value<wf::FormulaAstNode>(nlohmann::json::parse(c.at("ast").dump()));
        // The listed type is compared as text, so key order matters: "kind" must come before
        // "element". A plain json would sort the keys and put "element" first.
        std::string expected =
            c.contains("type") ? "type " + c.at("type").dump() : "error " + c.at("error").get<std::string>();
        EXPECT_EQ(show(wf::infer_formula_output_type(tree, ws.views)), expected);
        // A std::function, because the lambda has to call itself by name to walk down the tree.
        std::function<void(const wf::FormulaAstNode&)> note = [&](const wf::FormulaAstNode& n) {
            if (n.kind == wf::FormulaAstKind::Call) called.insert(n.name);
            for (const auto& k : n.children) note(k);
        };
        note(tree);
    }
    // Every built-in function is met at least once.
    for (auto name : wf::kFormulaFunctionNames) EXPECT_TRUE(called.count(std::string(name))) << name;
}

TEST(FormulaTypeInference, NamesExpectationsAndMerges) {
    using K = wf::FormulaValueTypeKind;
    auto list = [](wf::FormulaValueType t) { return wf::FormulaValueType::list_of(std::move(t)); };
    auto t = [](K k) { return wf::FormulaValueType(k); };
    EXPECT_EQ(wf::formula_type_name(t(K::DateRange)), "date range");
    EXPECT_EQ(wf::formula_type_name(list(list(t(K::Number)))), "list of list of number");
    EXPECT_EQ(wf::formula_type_name(list(t(K::Empty))), "list of empty");

    // nullopt means the type is accepted. Empty and Unknown pass even where a list or a number is
    // expected, while a date range does not pass for a plain date. The last argument, "x", is the
    // subject that opens the message.
    EXPECT_EQ(wf::expect_formula_type(t(K::Date), wf::FormulaTypeExpectation::DateOrDateRange, "x"), std::nullopt);
    EXPECT_EQ(wf::expect_formula_type(t(K::Empty), wf::FormulaTypeExpectation::List, "x"), std::nullopt);
    EXPECT_EQ(wf::expect_formula_type(t(K::Unknown), wf::FormulaTypeExpectation::Number, "x"), std::nullopt);
    EXPECT_EQ(wf::expect_formula_type(list(t(K::Text)), wf::FormulaTypeExpectation::Any, "x"), std::nullopt);
    EXPECT_EQ(wf::expect_formula_type(t(K::DateRange), wf::FormulaTypeExpectation::Date, "x"),
              "x expects date, but received date range");

    // The rows show the order of precedence: Empty yields to the other side, and Unknown wins over
    // a known type. Lists merge by their elements, so two lists of lists that disagree are
    // reported by the innermost pair, "number and text", and not as lists.
    struct Merge {
        wf::FormulaValueType left, right;
        std::string expected;
    } merges[] = {
        {t(K::Empty), t(K::Unknown), "type {\"kind\":\"unknown\"}"},
        {list(t(K::Empty)), list(t(K::Number)), "type {\"kind\":\"list\",\"element\":{\"kind\":\"number\"}}"},
        {list(t(K::Unknown)), list(t(K::Text)), "type {\"kind\":\"list\",\"element\":{\"kind\":\"unknown\"}}"},
        {t(K::Date), t(K::DateRange), "error Branches return incompatible date and date range values"},
        {list(list(t(K::Number))), list(list(t(K::Text))), "error Branches return incompatible number and text values"},
        {t(K::Empty), t(K::Empty), "type {\"kind\":\"empty\"}"},
    };
    for (const auto& m : merges) EXPECT_EQ(show(wf::merge_formula_types(m.left, m.right)), m.expected);
}

TEST(FormulaTypeInference, CallsAndNodesTypeInTheGivenScope) {
    wf::FormulaPropertyTable none;
    wf::FormulaTypeScope scope;
    scope.emplace("b", wf::FormulaValueType(wf::FormulaValueTypeKind::Date));
    // lets binds a to 1 and returns b, which only the outer scope knows. The date result shows
    // that names given from outside remain visible inside lets.
    auto tree = formula_text::parse_tree("lets(a, 1, b)");
    EXPECT_EQ(show(wf::infer_formula_node_type(tree, none, scope)), "type {\"kind\":\"date\"}");
    EXPECT_EQ(show(wf::infer_formula_call_type("dateStart", {formula_text::parse_tree("b")}, none, scope)),
              "type {\"kind\":\"date\"}");
    // c is in no scope, so the failure of the argument becomes the result of the call, ahead of
    // any check of what year accepts.
    EXPECT_EQ(show(wf::infer_formula_call_type("year", {formula_text::parse_tree("c")}, none, scope)),
              "error Unknown Formula variable: c");
}
