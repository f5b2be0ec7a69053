// The test-only formula text reader: trees, ids, spans and dependencies, and a few validations
// written as formula text.
#include <gtest/gtest.h>

#include "formula/formula_text.hpp"
#include "services/workspace_formula/validation.hpp"

namespace {

namespace wf = korvel::services::workspace_formula;

// A compact rendering: kinds and operators, ids left out.
std::string shape(const wf::FormulaAstNode& n) {
    using K = wf::FormulaAstKind;
    std::string s;
    // Literals, variables and properties return at once; the other kinds set a head word and share
    // the code below, which puts the children in parentheses. A node without children still shows
    // them, as in "list()".
    switch (n.kind) {
        case K::Literal:
            if (auto* d = std::get_if<double>(&n.value)) return wf::format_number(*d);
            if (auto* t = std::get_if<std::string>(&n.value)) return "'" + *t + "'";
            if (auto* b = std::get_if<bool>(&n.value)) return *b ? "true" : "false";
            return "null";
        case K::Variable:
            return n.name;
        case K::Property:
            return "@" + n.property_id;
        case K::Unary:
            s = std::string(wf::to_string(n.unary_operator));
            break;
        case K::Binary:
            s = std::string(wf::to_string(n.binary_operator));
            break;
        case K::Conditional:
            s = "if";
            break;
        case K::List:
            s = "list";
            break;
        case K::Call:
            s = n.name;
            break;
    }
    s += "(";
    // Goes through the accessors to print the condition first, although it is stored as the last
    // child.
    if (n.kind == K::Conditional) {
        s += shape(n.condition()) + " " + shape(n.when_true()) + " " + shape(n.when_false());
    } else {
        for (size_t i = 0; i < n.children.size(); ++i) s += (i ? " " : "") + shape(n.children[i]);
    }
    return s + ")";
}

// Each case fixes one grouping rule, and the rendering shows it through nesting. The list case
// also covers a trailing comma and an empty list, and the last two cover method calls, a
// parenthesized callee and keywords in capitals.
TEST(FormulaText, Shapes) {
    struct Case {
        std::string text, want;
    };
    const std::vector<Case> cases = {
        {"1 + 2 * 3", "add(1.0 multiply(2.0 3.0))"},
        {"-2 ^ 2", "negative(power(2.0 2.0))"},
        {"2 ^ 3 ^ 2", "power(2.0 power(3.0 2.0))"},
        {"not a == b", "equal(not(a) b)"},
        {"a < b < c", "less-than(less-than(a b) c)"},
        {"a ? b : c ? d : e", "if(a b if(c d e))"},
        {"x AND y or z", "or(and(x y) z)"},
        {"[1, 'a', [],].map(current * 2)", "map(list(1.0 'a' list()) multiply(current 2.0))"},
        {"prop(\"Price\") * 2 - -x.abs()", "subtract(multiply(@Price 2.0) negative(abs(x)))"},
        {"(f)(1) && null || TRUE", "or(and(f(1.0) null) true)"},
    };
    for (const auto& c : cases) EXPECT_EQ(shape(formula_text::parse_tree(c.text)), c.want) << c.text;
}

TEST(FormulaText, IdsSpansAndDependencies) {
    auto d = formula_text::parse_definition("if(prop(\"B\") > 1, prop(\"A\"), prop(\"B\"))");
    // "if(...)" is an ordinary call here, so its arguments are visited from left to right; the
    // second reference to B adds nothing.
    EXPECT_EQ(d.dependencies, (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(d.ast.id, "formula.root");
    EXPECT_EQ(d.ast.children[0].id, "formula.root.argument.0");
    EXPECT_EQ(d.ast.children[0].right().id, "formula.root.argument.0.right");
    EXPECT_EQ(d.ast.span, (wf::FormulaSourceSpan{0, 39}));
    // "if(" fills offsets 0 to 2, so the comparison starts at 3; prop("B") takes 9 units and " >
    // 1" another 4, which ends it at 16.
    EXPECT_EQ(d.ast.children[0].span, (wf::FormulaSourceSpan{3, 16}));
    // UTF-16 units: the emoji counts two
    auto e = formula_text::parse_tree("\"\xf0\x9f\x98\x80\" + 1");
    // Two quotes and the surrogate pair make 4 units. The space, plus sign and space fill 4 to 6,
    // so the 1 sits at 7. Counting bytes would give 6 and 9 instead.
    EXPECT_EQ(e.left().span, (wf::FormulaSourceSpan{0, 4}));
    EXPECT_EQ(e.right().span, (wf::FormulaSourceSpan{7, 8}));
    EXPECT_THROW(formula_text::parse_tree("1 +"), std::runtime_error);

    std::vector<wf::FormulaProperty> props = {{"A", "A", "number", nullptr, std::nullopt},
                                              {"B", "B", "text", nullptr, std::nullopt}};
    EXPECT_FALSE(wf::validate_formula_config(props, "F", "formula", &d));
    // The reader accepts any function name, so this parses without error and the unknown name is
    // left for validation to report.
    auto bad = formula_text::parse_definition("sum(1, nope(2))");
    EXPECT_EQ(wf::validate_formula_config(props, "F", "formula", &bad), "Unsupported Formula function: nope");
    // a definition read back from its JSON text is semantically the same tree
    auto back = wf::read_json_text<wf::FormulaDefinition>(wf::to_json_text(d));
    EXPECT_EQ(wf::to_json_text(back), wf::to_json_text(d));
    // The second text differs in spacing and quote style, so its spans differ as well; the trees
    // are equal only because the semantic form leaves such differences out.
    EXPECT_TRUE(wf::semantic_ast(back.ast) ==
                wf::semantic_ast(formula_text::parse_tree("if(prop('B')>1,prop('A'),prop('B'))")));
}

}  // namespace
