// Definition validation in check order, the semantic form, and the workspace-wide graph checks.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "formula/formula_text.hpp"
#include "formula/support.hpp"
#include "services/workspace_formula/errors.hpp"
#include "services/workspace_formula/validation.hpp"

namespace {

using wf::FormulaAstKind;
using wf::FormulaAstNode;
using wf::FormulaDefinition;
using wf::FormulaProperty;

// Shared by all the tests here and never reset, so trees joined from several helpers keep distinct
// IDs and don't trip the duplicate check. A test that expects an ID in a message sets it by hand.
int next_id = 0;

FormulaAstNode node(FormulaAstKind kind, std::vector<FormulaAstNode> children = {}) {
    FormulaAstNode n;
    n.kind = kind;
    n.id = "n" + std::to_string(++next_id);
    n.children = std::move(children);
    return n;
}
FormulaAstNode num(double d) {
    auto n = node(FormulaAstKind::Literal);
    n.value = d;
    return n;
}
FormulaAstNode text(std::string s) {
    auto n = node(FormulaAstKind::Literal);
    n.value = std::move(s);
    return n;
}
FormulaAstNode prop(std::string id) {
    auto n = node(FormulaAstKind::Property);
    n.property_id = std::move(id);
    n.property_name = "Name of " + n.property_id;
    return n;
}
FormulaAstNode var(std::string name) {
    auto n = node(FormulaAstKind::Variable);
    n.name = std::move(name);
    return n;
}
FormulaAstNode call(std::string name, std::vector<FormulaAstNode> args) {
    auto n = node(FormulaAstKind::Call, std::move(args));
    n.name = std::move(name);
    return n;
}
FormulaAstNode list(std::vector<FormulaAstNode> items) { return node(FormulaAstKind::List, std::move(items)); }
// Filled by push_back because a braced list would copy both subtrees. The operator keeps its
// default, which SemanticForm needs to be something other than Subtract.
FormulaAstNode add(FormulaAstNode a, FormulaAstNode b) {
    std::vector<FormulaAstNode> c;
    c.push_back(std::move(a));
    c.push_back(std::move(b));
    return node(FormulaAstKind::Binary, std::move(c));
}

// The output type is Number whatever the tree is, so text and list trees that pass show that
// validation does not compare the two. Dependencies are not derived from the tree; the caller
// lists them.
FormulaDefinition def(FormulaAstNode ast, std::vector<std::string> deps = {}, std::string source = "") {
    FormulaDefinition d;
    d.source = std::move(source);
    d.ast = std::move(ast);
    d.output_type = wf::FormulaValueType(wf::FormulaValueTypeKind::Number);
    d.dependencies = std::move(deps);
    return d;
}

// A workspace: properties with their stored definitions.
struct Workspace {
    // A deque, because formulas points at its elements and push_back on a deque keeps references
    // valid, where a growing vector would move them. A copied Workspace would still point into the
    // original's deque.
    std::deque<FormulaDefinition> defs;
    std::vector<std::string> ids, names, types;
    std::vector<const FormulaDefinition*> formulas;

    Workspace& add(std::string id, std::string type, std::optional<FormulaDefinition> d = std::nullopt) {
        ids.push_back(id);
        names.push_back("P " + id);
        types.push_back(std::move(type));
        // The push comes first because the pointer is taken from back(). Moving the value out
        // leaves the optional engaged, so the next test of d still holds.
        if (d) defs.push_back(std::move(*d));
        formulas.push_back(d ? &defs.back() : nullptr);
        return *this;
    }
    // Builds a list tree that refers to the dependencies in the given order. Nothing is looked up,
    // so a formula may name one that is added later, as G does with F.
    Workspace& formula(std::string id, std::vector<std::string> deps) {
        std::vector<FormulaAstNode> refs;
        for (const auto& dep : deps) refs.push_back(prop(dep));
        return add(std::move(id), "formula", def(list(std::move(refs)), deps));
    }
    std::vector<FormulaProperty> view() const {
        std::vector<FormulaProperty> v;
        for (size_t i = 0; i < ids.size(); ++i) v.push_back({ids[i], names[i], types[i], formulas[i], std::nullopt});
        return v;
    }
    // No ID stands for a property being created. With an ID, d takes the place of that property's
    // stored definition in the graph checks. An empty result, meaning no failure, becomes "ok" so
    // that tests compare plain strings.
    std::string validate(std::optional<std::string> id, const FormulaDefinition& d,
                         std::string type = "formula") const {
        auto props = view();
        auto r = wf::validate_formula_config(props, id, type, &d);
        return r ? *r : "ok";
    }
};

std::string validate(const FormulaDefinition& d) { return Workspace{}.validate(std::nullopt, d); }

TEST(FormulaValidation, DefinitionChecksInOrder) {
    Workspace none;
    auto bad = def(num(1));
    bad.version = 2;
    // The same version 2 definition passes for a text property and fails below for a formula: for
    // another type the definition is not examined.
    EXPECT_EQ(none.validate("p", bad, "text"), "ok");
    EXPECT_FALSE(wf::validate_formula_config({}, "p", "number", nullptr));
    EXPECT_EQ(*wf::validate_formula_config({}, "p", "formula", nullptr), "Formula configuration is required");
    EXPECT_EQ(validate(bad), "Unsupported Formula language version 2");

    auto sourced = [](size_t n) { return def(num(1), {}, std::string(n, 'x')); };
    EXPECT_EQ(validate(sourced(65536)), "ok");
    EXPECT_EQ(validate(sourced(65537)), "Formula source exceeds the 65536 byte limit");

    // The Number inside counts as a level too: 63 lists make depth 64, which passes, and 64 lists
    // make 65.
    auto typed = [](int lists) {
        auto d = def(num(1));
        for (int i = 0; i < lists; ++i) d.output_type = wf::FormulaValueType::list_of(std::move(d.output_type));
        return d;
    };
    EXPECT_EQ(validate(typed(63)), "ok");
    EXPECT_EQ(validate(typed(64)), "Formula output type exceeds the 64 level depth limit");

    // The text is also past its own 131072 byte limit, so the message tells which check comes
    // first.
    auto many = def(text(std::string(200000, 'x')), std::vector<std::string>(257, "p"));  // checked before the walk
    EXPECT_EQ(validate(many), "Formula exceeds the 256 dependency limit");

    auto viewport = def(num(1));
    viewport.viewport = wf::FormulaGraphViewport{0, 0, std::nan("")};
    EXPECT_EQ(validate(viewport), "Formula graph viewport must contain finite numbers");
}

TEST(FormulaValidation, TreeWalk) {
    // spans count UTF-16 units: one character outside the BMP is two
    auto spanned = [](uint64_t end) {
        auto n = num(1);
        n.id = "a";
        n.span = {0, end};
        // Four UTF-8 bytes but two UTF-16 units. The span ending at 3 would pass a check against
        // the byte length, so its refusal shows which unit counts.
        return def(std::move(n), {}, "\xf0\x9f\x98\x80");
    };
    EXPECT_EQ(validate(spanned(2)), "ok");
    EXPECT_EQ(validate(spanned(3)), "Formula AST node a has an invalid source span");
    auto backwards = spanned(0);
    backwards.ast.span = {1, 0};
    EXPECT_EQ(validate(backwards), "Formula AST node a has an invalid source span");

    // levels counts nodes, the literal included: chain(64) is 63 unary nodes over one number.
    auto chain = [](int levels) {
        FormulaAstNode n = num(1);
        for (int i = 1; i < levels; ++i) {
            std::vector<FormulaAstNode> c;
            c.push_back(std::move(n));
            n = node(FormulaAstKind::Unary, std::move(c));
        }
        return def(std::move(n));
    };
    EXPECT_EQ(validate(chain(64)), "ok");
    EXPECT_EQ(validate(chain(65)), "Formula exceeds the 64 level depth limit");

    auto items = [](size_t n) {
        std::vector<FormulaAstNode> v;
        for (size_t i = 0; i < n; ++i) v.push_back(num(1));
        return v;
    };
    // The list is a node itself: 2047 items make 2048 nodes and pass, 2048 items make 2049. With
    // 2049 items both limits are broken and the item message wins, so a parent's child count is
    // checked before the walk runs out of nodes.
    EXPECT_EQ(validate(def(list(items(2047)))), "ok");
    EXPECT_EQ(validate(def(list(items(2048)))), "Formula exceeds the 2048 node limit");
    EXPECT_EQ(validate(def(list(items(2049)))), "Formula list literals exceed the 2048 item limit");
    EXPECT_EQ(validate(def(call("concat", items(2049)))), "Formula call has too many arguments");

    auto id = [](std::string s) {
        auto n = num(1);
        n.id = std::move(s);
        return def(std::move(n));
    };
    EXPECT_EQ(validate(id(std::string(256, 'i'))), "ok");
    EXPECT_EQ(validate(id("")), "Formula AST node IDs must be non-empty and bounded");
    EXPECT_EQ(validate(id(std::string(257, 'i'))), "Formula AST node IDs must be non-empty and bounded");
    // a repeated id is found before the repeating node's span is looked at
    auto dup = list({num(1)});
    dup.id = "root";
    dup.children[0].id = "root";
    dup.children[0].span = {5, 9};
    EXPECT_EQ(validate(def(dup)), "Formula AST node ID is duplicated: root");

    EXPECT_EQ(validate(def(num(INFINITY))), "Formula numeric literals must be finite");
    EXPECT_EQ(validate(def(text(std::string(131072, 't')))), "ok");
    EXPECT_EQ(validate(def(text(std::string(131073, 't')))), "Formula AST text literal exceeds the 131072 byte limit");
    EXPECT_EQ(validate(def(prop(""))), "Formula property references require a stable property ID");
    EXPECT_EQ(validate(def(prop(std::string(257, 'p')))), "Formula property references require a stable property ID");
    auto long_name = prop("p");
    // The workspace has no property p, so getting the length message also shows that the tree walk
    // comes before the dependency lookup.
    long_name.property_name = std::string(131073, 'n');
    EXPECT_EQ(validate(def(long_name, {"p"})), "Formula AST property name exceeds the 131072 byte limit");
    EXPECT_EQ(validate(def(var(std::string(257, 'v')))), "Formula AST variable name exceeds the 256 byte limit");
    EXPECT_EQ(validate(def(call(std::string(257, 'f'), {}))), "Formula AST function name exceeds the 256 byte limit");
    EXPECT_EQ(validate(def(call("Sum", {}))), "Unsupported Formula function: Sum");
    EXPECT_EQ(validate(def(call("sum", {num(1)}))), "ok");

    std::vector<FormulaAstNode> texts;
    // Each text is just within its own limit, but 32 x 131072 is already 4194304, the whole
    // payload, so any other string counted with them tips it over.
    for (int i = 0; i < 32; ++i) texts.push_back(text(std::string(131072, 't')));
    EXPECT_EQ(validate(def(list(std::move(texts)))), "Formula AST string payload exceeds the 4194304 byte limit");
}

TEST(FormulaValidation, DependenciesAndLayout) {
    Workspace ws;
    ws.add("A", "number").add("B", "text");
    // Refers to A, B and A again. The repeat adds nothing to the expected list, and a dependency
    // list that repeats A is refused like one that omits B.
    auto tree = [] { return add(add(prop("A"), prop("B")), prop("A")); };
    EXPECT_EQ(ws.validate("F", def(tree(), {"A", "B"})), "ok");
    const std::string order = "Formula dependencies must match AST property references in first-reference order";
    EXPECT_EQ(ws.validate("F", def(tree(), {"B", "A"})), order);
    EXPECT_EQ(ws.validate("F", def(tree(), {"A", "B", "A"})), order);
    EXPECT_EQ(ws.validate("F", def(tree(), {"A"})), order);
    // a conditional walks its condition first
    auto cond = node(FormulaAstKind::Conditional, {prop("A"), num(0), prop("B")});
    // The condition is the last child, here B, so the reference order is B, A and not the order of
    // the children.
    EXPECT_EQ(ws.validate("F", def(cond, {"B", "A"})), "ok");
    EXPECT_EQ(ws.validate("F", def(cond, {"A", "B"})), order);

    auto laid = def(num(1));
    laid.layout["nowhere"] = {1, 2};
    EXPECT_EQ(validate(laid), "Formula graph layout references an unknown AST node");
    laid.layout.clear();
    laid.layout[laid.ast.id] = {INFINITY, 0};
    EXPECT_EQ(validate(laid), "Formula graph positions must contain finite numbers");
    laid.layout[laid.ast.id] = {1, -2};
    EXPECT_EQ(validate(laid), "ok");
}

TEST(FormulaValidation, PayloadSize) {
    // Text literals of control characters are small as strings and large as JSON (six bytes each),
    // so a definition can pass every string limit and still be too large to store.
    std::vector<FormulaAstNode> texts;
    for (int i = 0; i < 5; ++i) texts.push_back(text(std::string(131072, '\x01')));
    texts.push_back(text(""));
    auto d = def(list(std::move(texts)));
    // Counts the bytes of the JSON form. It captures d by reference, so each call measures the
    // latest changes.
    auto size = [&] {
        wf::BoundedCountingWriter w(UINT64_MAX);
        wf::JsonOut out(w);
        write_json(out, d);
        return w.written;
    };
    // The five texts take 5 x 131072 x 6 = 3932160 bytes, which leaves less than 262144. At six
    // bytes a character the filler gets at most 43690 characters, well inside the limit for a
    // single text.
    uint64_t room = wf::kMaxDefinitionBytes - size();
    d.ast.children.back().value = std::string(room / 6, '\x01');
    // The division by 6 can leave up to five bytes. Letters in the source cost one byte each, so
    // they close the gap exactly.
    d.source = std::string(wf::kMaxDefinitionBytes - size(), 's');
    ASSERT_EQ(size(), wf::kMaxDefinitionBytes);
    EXPECT_EQ(validate(d), "ok");
    d.source += "s";
    EXPECT_EQ(validate(d), "Formula definition exceeds the 4194304 byte payload limit");
}

TEST(FormulaValidation, WorkspaceChecks) {
    Workspace ws;
    ws.add("N", "number").formula("G", {"F"}).formula("F", {"N"});
    // itself: on update refused as such; on create the id does not exist yet
    EXPECT_EQ(ws.validate("F", def(prop("F"), {"F"})), "A Formula cannot reference itself");
    EXPECT_EQ(ws.validate(std::nullopt, def(prop("F2"), {"F2"})), "Formula dependency property was not found: F2");
    EXPECT_EQ(ws.validate("F", def(prop("gone"), {"gone"})), "Formula dependency property was not found: gone");
    // F → G → F
    EXPECT_EQ(ws.validate("F", def(prop("G"), {"G"})), "Formula dependency cycle: P G \u2192 P F \u2192 P G");
    EXPECT_EQ(ws.validate("F", def(prop("N"), {"N"})), "ok");
    EXPECT_EQ(ws.validate(std::nullopt, def(prop("G"), {"G"})), "ok");

    // a stored cycle refuses every formula of the workspace, also one off the cycle
    Workspace cyclic;
    cyclic.add("T", "text").formula("X", {"Y"}).formula("Y", {"X"}).formula("Z", {"T"});
    EXPECT_EQ(cyclic.validate("Z", def(prop("T"), {"T"})), "Formula dependency cycle: P X \u2192 P Y \u2192 P X");
    EXPECT_EQ(cyclic.validate(std::nullopt, def(num(1))), "Formula dependency cycle: P X \u2192 P Y \u2192 P X");

    Workspace missing;
    missing.add("M", "formula");
    // M is a formula with a null definition, which blocks saving another formula. Updating M
    // itself passes, because the candidate fills the gap.
    EXPECT_EQ(missing.validate(std::nullopt, def(num(1))), "Formula P M has no definition");
    EXPECT_EQ(missing.validate("M", def(num(1))), "ok");

    // chains: 64 formulas pass, a new formula on the head of 64 makes 65
    Workspace chain;
    for (int i = 0; i < 64; ++i) {
        std::vector<std::string> deps;
        // c0 stands alone and each later formula refers to the one before, so c63 heads a chain of
        // 64.
        if (i > 0) deps.push_back("c" + std::to_string(i - 1));
        chain.formula("c" + std::to_string(i), deps);
    }
    EXPECT_EQ(chain.validate("c0", def(num(1))), "ok");
    EXPECT_EQ(chain.validate(std::nullopt, def(prop("c63"), {"c63"})),
              "Formula dependency chain exceeds the 64 property limit");
    // The 63 formulas up to c62 and the new one make 64. With 65 formulas in all this still
    // passes, so the limit is on path length.
    EXPECT_EQ(chain.validate(std::nullopt, def(prop("c62"), {"c62"})), "ok");
}

TEST(FormulaValidation, SemanticForm) {
    // Each helper call draws new node IDs, so trees built apart can be equal only if the semantic
    // form drops them.
    auto same = [](const FormulaAstNode& a, const FormulaAstNode& b) {
        return wf::semantic_ast(a) == wf::semantic_ast(b);
    };
    EXPECT_TRUE(same(num(1), num(1.0)));
    EXPECT_TRUE(same(num(0.0), num(-0.0)));
    EXPECT_FALSE(same(text("1"), num(1)));
    // ids, spans and property names do not count; the referenced id does
    auto a = add(prop("p"), num(2));
    auto b = add(prop("p"), num(2));
    b.span = {3, 4};
    b.children[0].property_name = "Renamed";
    EXPECT_TRUE(same(a, b));
    EXPECT_FALSE(same(a, add(prop("q"), num(2))));
    EXPECT_FALSE(same(prop("x"), var("x")));
    EXPECT_FALSE(same(call("sum", {num(1)}), call("sum", {num(1), num(2)})));
    EXPECT_FALSE(same(call("sum", {num(1)}), call("max", {num(1)})));
    auto sub = a;
    sub.binary_operator = wf::FormulaBinaryOperator::Subtract;
    EXPECT_FALSE(same(a, sub));
    // The condition c stays last while the two branches change places, which has to count as a
    // different formula.
    auto c1 = node(FormulaAstKind::Conditional, {num(1), num(2), var("c")});
    auto c2 = node(FormulaAstKind::Conditional, {num(2), num(1), var("c")});
    EXPECT_FALSE(same(c1, c2));
    EXPECT_TRUE(same(list({num(1), text("x")}), list({num(1), text("x")})));
    EXPECT_FALSE(same(list({num(1)}), list({})));
    auto l = wf::FormulaLiteralValue{};
    auto null1 = num(0);
    // The default literal value replaces a number here and a text below, so nothing is left of the
    // types the nodes were built with.
    null1.value = l;
    auto null2 = text("");
    null2.value = l;
    EXPECT_TRUE(same(null1, null2));
}

}  // namespace

namespace {

// A binding name the evaluator refuses fails validation too, so no formula that fails in every
// cell is stored.
TEST(FormulaValidation, BindingNamesAsTheEvaluatorReadsThem) {
    std::vector<wf::FormulaProperty> props;
    const std::string refused = "Formula bindings require an identifier as their name";
    // The parser accepts these names, so it is validation that refuses them. Names and values
    // alternate in lets, so index is caught as the second name, and the map case shows that calls
    // nested in arguments are checked as well.
    for (std::string f : {"let(current, 1, current + 1)", "let($x, 1, $x)", "let(index, 1, 2)", "let('x', 1, 2)",
                          "lets(a, 1, index, 2, a)", "map([1], let(current, 1, 2))"}) {
        auto d = formula_text::parse_definition(f);
        EXPECT_EQ(wf::validate_formula_config(props, "F", "formula", &d), refused) << f;
    }
    // In the second case the final b is the result and not a name. The last case has pairs but no
    // result after them and still passes, so validation does not ask for one.
    for (std::string f : {"let(x, 1, x + 1)", "lets(a, 1, b, a, b)", "let(_x1, 1, _x1)", "lets(a, 1, b, 2)"}) {
        auto d = formula_text::parse_definition(f);
        EXPECT_EQ(wf::validate_formula_config(props, "F", "formula", &d), std::nullopt) << f;
    }
}

}  // namespace
