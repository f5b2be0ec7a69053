// The checks on creating and changing Formula properties, over small workspaces whose formulas are
// written as text: the declared output type on creation, the refusal of the generic update, the
// retype closure of an update (passes in dependency order, every way a submission can be stale),
// and which changes count as changing what a formula evaluates to.
#include <gtest/gtest.h>

#include <functional>

#include "formula/formula_text.hpp"
#include "services/workspace/formula_checks.hpp"
#include "services/workspace_formula/records.hpp"

namespace wf = korvel::services::workspace_formula;
using namespace korvel::services::workspace::formula_checks;
using korvel::services::workspace::types::PropertyConfig;

namespace {

// Builds property lists in memory, hands them with a proposed change to the formula checks, and
// compares each answer as one string or flag. Formula text is parsed, given a declared type,
// written to JSON and read back, so a check receives a configuration in its stored form. The
// verdict overloads flatten both result shapes, an optional error and a variant of closure or
// error, which lets one table mix accepted and refused cases. Each test calls workspace() for its
// own list, so edits to it don't reach the other tests.
const std::string kNumber = R"({"kind":"number"})";
const std::string kText = R"({"kind":"text"})";
const std::string kListOfNumber = R"({"kind":"list","element":{"kind":"number"}})";
const std::string kListOfText = R"({"kind":"list","element":{"kind":"text"}})";

// A definition of `source` declaring `type`; prop('x') refers to the property with id x.
wf::FormulaDefinition definition(const std::string& source, const std::string& type) {
    // The declared type replaces whatever the parser left in output_type, so it can contradict the
    // source: definition("'x'", kNumber) is a text formula that claims to be a number.
    auto d = formula_text::parse_definition(source);
    d.output_type = wf::read_json_text<wf::FormulaValueType>(type);
    return d;
}

// A configuration holding `d`, read as a stored configuration is; `extra` adds members.
PropertyConfig config_of(const wf::FormulaDefinition& d, const std::string& extra = "") {
    // The extra text lands directly before the formula member, so it must be empty or end in a
    // comma: "displayAs":"relative", gives {"displayAs":"relative","formula":...}.
    return PropertyConfig::from_text("{" + extra + "\"formula\":" + wf::to_json_text(d) + "}");
}
PropertyConfig formula(const std::string& source, const std::string& type, const std::string& extra = "") {
    return config_of(definition(source, type), extra);
}

PropertyDef property(std::string id, std::string display_name, PropertyType type,
                     std::optional<PropertyConfig> config = {}) {
    PropertyDef p;
    // The inner assignment runs first: name takes the string and id copies it from name, so both
    // are equal. The display name differs, which shows what a message quotes: closure messages say
    // G, the one about an invalid dependent says Gee.
    p.id = p.name = std::move(id);
    p.display_name = std::move(display_name);
    p.type = type;
    p.config = std::move(config);
    return p;
}

// No value means the check passed; a value is the text of the refusal.
std::string verdict(const std::optional<std::string>& e) { return e ? *e : "ok"; }

std::string verdict(const std::variant<FormulaConfigs, std::string>& r) {
    // A refusal is returned as its bare text, while an accepted update lists its ids, as in
    // "closure: F H J", so a member too many or too few fails the comparison.
    if (auto* e = std::get_if<std::string>(&r)) return *e;
    std::string out = "closure:";
    for (const auto& [id, _] : std::get<FormulaConfigs>(r)) out += " " + id;
    return out;
}

// a (number), t (text), F = a + 1, G = F * 2, J = [H, F], H = F, U = a.
std::vector<PropertyDef> workspace() {
    // Positions matter: one test removes G by its index, 3. A new type for F reaches G and H
    // directly and J through both H and F, while U reads only a and stays out of the closure. The
    // displayAs of H is a setting outside the formula that a retype has to keep.
    return {
        property("a", "Alpha", PropertyType::Number),
        property("t", "Tee", PropertyType::Text),
        property("F", "Eff", PropertyType::Formula, formula("prop('a') + 1", kNumber)),
        property("G", "Gee", PropertyType::Formula, formula("prop('F') * 2", kNumber)),
        // Shown before H, which it reads: retyped in the pass after H's.
        property("J", "Jay", PropertyType::Formula, formula("[prop('H'), prop('F')]", kListOfNumber)),
        property("H", "Aitch", PropertyType::Formula, formula("prop('F')", kNumber, R"("displayAs":"relative",)")),
        property("U", "You", PropertyType::Formula, formula("prop('a')", kNumber)),
    };
}

// The reference points into ps, so it holds only until the vector changes. The property must have
// a configuration, which a and t do not.
const PropertyConfig& stored(const std::vector<PropertyDef>& ps, const std::string& id) {
    for (const auto& p : ps)
        if (p.id == id) return *p.config;
    throw std::runtime_error("no property " + id);
}

}  // namespace

TEST(FormulaCreateCheck, DeclaredTypeMustBeTheInferredOne) {
    auto ps = workspace();
    // The mismatch message needs an inferred type to compare with. Where inference itself fails,
    // as for prop('t') * 2, that error is the answer instead. A configuration without a formula is
    // refused with the same words as no configuration at all.
    struct Case {
        PropertyType type;
        std::optional<PropertyConfig> config;
        std::string expected;
    } cases[] = {
        {PropertyType::Formula, formula("'x'", kNumber),
         "Formula output type is stale or invalid: declared number, inferred text"},
        {PropertyType::Formula, formula("'x'", kText), "ok"},
        {PropertyType::Formula, formula("prop('F') + prop('a')", kNumber), "ok"},
        {PropertyType::Formula, formula("prop('J')", kListOfText),
         "Formula output type is stale or invalid: declared list of text, inferred list of number"},
        {PropertyType::Formula, formula("prop('t') * 2", kNumber), "left operand expects number, but received text"},
        {PropertyType::Formula, formula("let(current, 1, current)", kNumber),
         "Formula bindings require an identifier as their name"},
        {PropertyType::Formula, std::nullopt, "Formula configuration is required"},
        {PropertyType::Formula, PropertyConfig{}, "Formula configuration is required"},
        // Another type is not checked, whatever its configuration holds.
        {PropertyType::Number, formula("'x'", kNumber), "ok"},
        {PropertyType::Rollup, PropertyConfig::from_text(R"({"rollupOutputType":"number"})"), "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(verdict(validate_formula_create_config(ps, c.type, c.config)), c.expected);
}

TEST(FormulaGenericUpdate, RefusesEveryFormulaConfiguration) {
    auto ps = workspace();
    // The call takes no new configuration, so the refusal cannot depend on what the update would
    // change.
    EXPECT_EQ(verdict(validate_generic_property_config_update(ps, "F")),
              "Formula configuration updates must use update_formula_property_cmd");
    EXPECT_EQ(verdict(validate_generic_property_config_update(ps, "a")), "ok");
    EXPECT_EQ(verdict(validate_generic_property_config_update(ps, "nope")), "Property not found: nope");
}

TEST(FormulaRetype, SameTypeNeedsOnlyTheEditedFormula) {
    auto ps = workspace();
    auto edited = formula("prop('a') + 2", kNumber);
    // F stays a number, so G, H and J keep their types and the closure is F alone.
    auto r = verify_formula_retype_configs(ps, "F", {{"F", edited}});
    // An assertion, because std::get on the next line would throw if the result held an error.
    ASSERT_EQ(verdict(r), "closure: F");
    EXPECT_EQ(std::get<FormulaConfigs>(r).at("F"), edited);
    // G is submitted exactly as stored and still refused: the submission has to match the closure,
    // not merely contain it.
    EXPECT_EQ(verdict(verify_formula_retype_configs(ps, "F", {{"F", edited}, {"G", stored(ps, "G")}})),
              "Formula update closure is stale or invalid (missing: none; unexpected: G)");
}

TEST(FormulaRetype, ChangedTypeRetypesTheDependentsInOrder) {
    auto ps = workspace();
    // With G present, turning F into text would make F * 2 invalid and the update would be refused
    // before any closure came back.
    ps.erase(ps.begin() + 3);  // without G, which multiplies F
    auto edited = formula("format(prop('a'))", kText);
    // Copies, so ps keeps the stored types while the submitted ones change.
    PropertyConfig h = stored(ps, "H"), j = stored(ps, "J");
    h.formula->output_type = nlohmann::json::parse(kText);
    j.formula->output_type = nlohmann::json::parse(kListOfText);  // typed after H's new type

    // F goes from number to text, so H = F becomes text, and then J = [H, F] becomes a list of
    // text. Typing J before H would pair H's old number with F's new text.
    auto r = verify_formula_retype_configs(ps, "F", {{"F", edited}, {"H", h}, {"J", j}});
    ASSERT_EQ(verdict(r), "closure: F H J");
    EXPECT_EQ(std::get<FormulaConfigs>(r).at("H"), h);
    EXPECT_EQ(std::get<FormulaConfigs>(r).at("J"), j);

    // Three wrong versions of H. The first two carry the right new type but also change the
    // display setting or the layout, and a dependent may differ from its stored form only in its
    // output type. The third still declares number.
    PropertyConfig h_shown = h, h_laid_out = h, h_unchanged = stored(ps, "H");
    h_shown.display_as = "absolute";
    h_laid_out.formula->layout = nlohmann::json::parse(R"({"formula.root":{"x":1.0,"y":2.0}})");
    struct Case {
        FormulaConfigs submitted;
        std::string expected;
    } cases[] = {
        {{{"F", edited}, {"H", h}}, "Formula update closure is stale or invalid (missing: J; unexpected: none)"},
        {{{"F", edited}}, "Formula update closure is stale or invalid (missing: H, J; unexpected: none)"},
        {{{"F", edited}, {"H", h}, {"J", j}, {"U", stored(ps, "U")}},
         "Formula update closure is stale or invalid (missing: none; unexpected: U)"},
        {{{"F", edited}, {"H", h_shown}, {"J", j}}, "Formula update closure is stale or invalid for property: H"},
        {{{"F", edited}, {"H", h_laid_out}, {"J", j}}, "Formula update closure is stale or invalid for property: H"},
        {{{"F", edited}, {"H", h_unchanged}, {"J", j}}, "Formula update closure is stale or invalid for property: H"},
    };
    for (const auto& c : cases) EXPECT_EQ(verdict(verify_formula_retype_configs(ps, "F", c.submitted)), c.expected);
}

TEST(FormulaRetype, RefusesBadSubmissions) {
    auto ps = workspace();
    auto text_f = formula("format(prop('a'))", kText);
    // The edited property must be in the submission, must exist and must be a Formula; its new
    // configuration is then checked much as on creation. In the last case H and J are missing too,
    // yet the answer names G: a dependent that would become invalid is reported ahead of an
    // incomplete closure.
    struct Case {
        std::string edited;
        FormulaConfigs submitted;
        std::string expected;
    } cases[] = {
        {"F", {}, "Formula update is missing the edited property configuration"},
        {"F", {{"G", stored(ps, "G")}}, "Formula update is missing the edited property configuration"},
        {"nope", {{"nope", text_f}}, "Formula property was not found: nope"},
        {"a", {{"a", text_f}}, "Property is not a Formula: a"},
        {"F", {{"F", PropertyConfig{}}}, "Formula configuration is required"},
        {"F",
         {{"F", formula("format(prop('a'))", kNumber)}},
         "Formula output type is stale or invalid: declared number, inferred text"},
        {"F", {{"F", formula("prop('F')", kNumber)}}, "A Formula cannot reference itself"},
        {"F",
         {{"F", formula("lets(a, 1, $b, 2, a)", kNumber)}},
         "Formula bindings require an identifier as their name"},
        // G multiplies F, which would become a text.
        {"F",
         {{"F", text_f}},
         "Dependent Formula \u201cGee\u201d would become invalid: left operand expects number, but received text"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(verdict(verify_formula_retype_configs(ps, c.edited, c.submitted)), c.expected);
}

TEST(FormulaSemanticEquality, OnlyWhatEvaluationSeesCounts) {
    auto ps = workspace();
    // S reads two properties, so its dependency list has two entries to swap; F has only one.
    ps.push_back(property("S", "Ess", PropertyType::Formula, formula("prop('a') + prop('t')", kText)));
    auto base = definition("prop('a') + 1", kNumber);

    auto moved = base;
    moved.layout["formula.root"] = {40, 80};
    moved.viewport = wf::FormulaGraphViewport{1, 2, 3};
    auto renamed = base;
    // Prefixes the id of every node in the tree. The lambda calls itself through the captured
    // variable, hence std::function rather than auto.
    std::function<void(wf::FormulaAstNode&)> rename = [&](wf::FormulaAstNode& n) {
        n.id = "n-" + n.id;
        for (auto& c : n.children) rename(c);
    };
    rename(renamed.ast);
    auto spaced = definition("prop('a')+1", kNumber);
    auto display = base;
    display.ast.children[0].property_name = "Renamed";  // the reference is the left operand
    // From here each variant changes one thing that counts: the operator, the literal, the
    // referenced property, the declared type, or the order of the dependencies.
    auto op = definition("prop('a') - 1", kNumber);
    auto literal = definition("prop('a') + 2", kNumber);
    auto reference = definition("prop('t') + 1", kNumber);
    auto declared = definition("prop('a') + 1", kText);
    auto s_swapped = definition("prop('a') + prop('t')", kText);
    std::swap(s_swapped.dependencies[0], s_swapped.dependencies[1]);

    // An empty closure changes nothing and is equal. One differing member makes the whole closure
    // unequal, as H does beside an unchanged F and G. An unknown id or a configuration without a
    // formula also counts as a change.
    struct Case {
        FormulaConfigs closure;
        bool equal;
    } cases[] = {
        {{}, true},
        {{{"F", config_of(moved)}}, true},
        {{{"F", config_of(renamed)}}, true},
        {{{"F", config_of(spaced)}}, true},
        {{{"F", config_of(display)}}, true},
        {{{"F", config_of(base, R"("displayAs":"relative",)")}}, true},
        {{{"F", config_of(op)}}, false},
        {{{"F", config_of(literal)}}, false},
        {{{"F", config_of(reference)}}, false},
        {{{"F", config_of(declared)}}, false},
        {{{"S", config_of(s_swapped)}}, false},
        {{{"F", config_of(base)}, {"G", stored(ps, "G")}, {"H", formula("prop('F')", kText)}}, false},
        {{{"nope", config_of(base)}}, false},
        {{{"F", PropertyConfig{}}}, false},
    };
    // The cases have no label, so a failure prints the index: 0 to 5 are the equal ones, 6 to 13
    // the others.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(formula_config_updates_are_evaluation_semantically_equal(ps, cases[i].closure), cases[i].equal)
            << "case " << i;
}
