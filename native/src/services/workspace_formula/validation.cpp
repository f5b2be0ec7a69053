/*
 * Decides whether a formula definition may be stored, and reduces a tree to the form used to tell
 * whether two formulas mean the same. The first part runs in stages: cheap limits on the
 * definition, one walk over the tree that fills a shared state, comparisons of that state with the
 * declared dependencies and layout, then the dependency graph across the workspace's formulas.
 * Each stage may rely on the ones before it, so their order matters. The second part builds a view
 * into a tree and compares two such views by recursion.
 */
#include "services/workspace_formula/validation.hpp"

#include <cmath>
#include <unordered_set>

#include "services/workspace_formula/errors.hpp"
#include "services/workspace_formula/evaluator.hpp"
#include "services/workspace_formula/functions.hpp"

namespace korvel::services::workspace_formula {

// Counts lead bytes and skips continuation bytes (10xxxxxx). A lead byte of F0 or above starts a
// four-byte sequence, which UTF-16 writes as a surrogate pair, hence 2. So "é" (C3 A9) gives 1 and
// an emoji (F0 9F 98 80) gives 2. The bytes are not checked for being well-formed UTF-8.
uint64_t utf16_length(std::string_view text) {
    uint64_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) == 0x80) continue;
        n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

namespace {

// Totals and sets gathered over one whole tree walk; a fresh one is needed for each definition.
// The sets hold views of the tree's own strings, so the tree must stay unchanged and alive while
// the state is in use. `references` keeps the first-seen order that the set cannot give.
struct DefinitionValidationState {
    size_t nodes = 0;
    size_t payload = 0;
    std::unordered_set<std::string_view> ids;
    uint64_t source_utf16 = 0;
    std::vector<std::string> references;
    std::unordered_set<std::string_view> reference_set;
};

using Result = std::optional<std::string>;

// Checks the single text against its own limit first, then adds it to the running total of the
// whole tree. Many texts that are each within their limit can therefore still be refused together.
Result add_ast_string_payload(DefinitionValidationState& s, std::string_view label, size_t length, size_t limit) {
    if (length > limit) return fmt::format("Formula AST {} exceeds the {} byte limit", label, limit);
    s.payload += length;
    if (s.payload > kMaxAstStringPayloadBytes)
        return fmt::format("Formula AST string payload exceeds the {} byte limit", kMaxAstStringPayloadBytes);
    return std::nullopt;
}

// The names that "let" and "lets" bind must be names the evaluator accepts; otherwise the formula
// would fail in every cell.
Result check_binding_names(const FormulaAstNode& call) {
    // "let" has its name in argument 0. "lets" alternates names and values and ends with the body,
    // so the names sit at even positions that have an argument after them: with 5 arguments, 0 and
    // 2 are checked and 4 is the body. A call with no arguments passes here.
    size_t n = call.children.size();
    auto bad = [](const FormulaAstNode& arg) {
        return arg.kind != FormulaAstKind::Variable || !is_binding_name(arg.name);
    };
    bool refused = false;
    if (call.name == "let" && n > 0) refused = bad(call.children[0]);
    if (call.name == "lets")
        for (size_t k = 0; k + 1 < n && !refused; k += 2) refused = bad(call.children[k]);
    if (refused) return "Formula bindings require an identifier as their name";
    return std::nullopt;
}

// Depth first, a node before its children; stops at the depth limit before going deeper.
Result validate_ast_node(const FormulaAstNode& node, size_t depth, DefinitionValidationState& s) {
    if (depth > kMaxAstDepth) return fmt::format("Formula exceeds the {} level depth limit", kMaxAstDepth);
    // Counted on entry, before any child is visited, so the walk ends at the first node over the
    // limit however large the tree is.
    if (++s.nodes > kMaxAstNodes) return fmt::format("Formula exceeds the {} node limit", kMaxAstNodes);
    if (node.id.empty() || node.id.size() > kMaxNodeIdBytes)
        return "Formula AST node IDs must be non-empty and bounded";
    if (auto e = add_ast_string_payload(s, "node ID", node.id.size(), kMaxNodeIdBytes)) return e;
    // IDs must be unique in the whole tree, not just among siblings, because the layout refers to
    // nodes by ID alone.
    if (!s.ids.insert(node.id).second) return fmt::format("Formula AST node ID is duplicated: {}", node.id);
    // Spans are in UTF-16 units, like `source_utf16`. An empty span is allowed, and so is an end
    // equal to the source length.
    if (node.span.start > node.span.end || node.span.end > s.source_utf16)
        return fmt::format("Formula AST node {} has an invalid source span", node.id);
    auto walk = [&](const FormulaAstNode& child) { return validate_ast_node(child, depth + 1, s); };
    switch (node.kind) {
        case FormulaAstKind::Literal:
            if (auto* d = std::get_if<double>(&node.value); d && !std::isfinite(*d))
                return "Formula numeric literals must be finite";
            if (auto* t = std::get_if<std::string>(&node.value))
                return add_ast_string_payload(s, "text literal", t->size(), kMaxTextLiteralBytes);
            return std::nullopt;
        case FormulaAstKind::List:
            if (node.children.size() > kMaxListLiteralItems)
                return fmt::format("Formula list literals exceed the {} item limit", kMaxListLiteralItems);
            for (const auto& item : node.children)
                if (auto e = walk(item)) return e;
            return std::nullopt;
        case FormulaAstKind::Property:
            if (node.property_id.empty() || node.property_id.size() > kMaxPropertyIdBytes)
                return "Formula property references require a stable property ID";
            if (auto e = add_ast_string_payload(s, "property ID", node.property_id.size(), kMaxPropertyIdBytes))
                return e;
            if (auto e = add_ast_string_payload(s, "property name", node.property_name.size(), kMaxPropertyNameBytes))
                return e;
            // Only the first use of a property is recorded, so a formula that reads A, B, A yields
            // the references A, B. The property's texts count towards the payload at every use.
            if (s.reference_set.insert(node.property_id).second) s.references.push_back(node.property_id);
            return std::nullopt;
        case FormulaAstKind::Variable:
            return add_ast_string_payload(s, "variable name", node.name.size(), kMaxVariableNameBytes);
        case FormulaAstKind::Unary:
            return walk(node.operand());
        case FormulaAstKind::Binary:
            if (auto e = walk(node.left())) return e;
            return walk(node.right());
        case FormulaAstKind::Conditional:
            if (auto e = walk(node.condition())) return e;
            if (auto e = walk(node.when_true())) return e;
            return walk(node.when_false());
        case FormulaAstKind::Call:
            if (auto e = add_ast_string_payload(s, "function name", node.name.size(), kMaxFunctionNameBytes)) return e;
            // The length check comes first, so an overlong name is never copied into this message.
            if (!is_formula_function(node.name)) return fmt::format("Unsupported Formula function: {}", node.name);
            if (node.children.size() > kMaxCallArguments) return "Formula call has too many arguments";
            if (auto e = check_binding_names(node)) return e;
            for (const auto& arg : node.children)
                if (auto e = walk(arg)) return e;
            return std::nullopt;
    }
    return std::nullopt;
}

// The innermost non-list type counts as a level too, which is why the test is >= and not >. If the
// limit were 4, three lists around a number would pass and four would be refused. The loop does
// not recurse, so a very deep type costs no stack here.
bool output_type_too_deep(const FormulaValueType& t) {
    size_t lists = 0;
    for (const FormulaValueType* p = &t; p && p->kind == FormulaValueTypeKind::List; p = p->element.get())
        if (++lists >= kMaxOutputTypeListDepth) return true;
    return false;
}

}  // namespace

std::optional<std::string> validate_formula_config(std::span<const FormulaProperty> properties,
                                                   std::optional<std::string_view> property_id,
                                                   std::string_view property_type,
                                                   const FormulaDefinition* definition) {
    // Properties of other types pass without a look at `definition`, which may then be null.
    if (property_type != "formula") return std::nullopt;
    if (!definition) return "Formula configuration is required";
    const FormulaDefinition& d = *definition;
    if (d.version != kFormulaLanguageVersion) return fmt::format("Unsupported Formula language version {}", d.version);
    if (d.source.size() > kMaxSourceBytes)
        return fmt::format("Formula source exceeds the {} byte limit", kMaxSourceBytes);
    if (output_type_too_deep(d.output_type))
        return fmt::format("Formula output type exceeds the {} level depth limit", kMaxOutputTypeListDepth);
    if (d.dependencies.size() > kMaxDependencies)
        return fmt::format("Formula exceeds the {} dependency limit", kMaxDependencies);
    if (d.viewport &&
        !(std::isfinite(d.viewport->x) && std::isfinite(d.viewport->y) && std::isfinite(d.viewport->zoom)))
        return "Formula graph viewport must contain finite numbers";

    DefinitionValidationState state;
    state.source_utf16 = utf16_length(d.source);
    // The root is level 1. Later steps that go over the definition again, such as measuring its
    // JSON, run only once the tree is known to be within the depth and node limits.
    if (auto e = validate_ast_node(d.ast, 1, state)) return e;
    // Compared element by element, so a different order, a missing entry, an extra one or a
    // duplicate is refused.
    if (state.references != d.dependencies)
        return "Formula dependencies must match AST property references in first-reference order";
    for (const auto& [id, _] : d.layout)
        if (!state.ids.count(id)) return "Formula graph layout references an unknown AST node";
    for (const auto& [_, p] : d.layout)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return "Formula graph positions must contain finite numbers";
    switch (measure_json(d, kMaxDefinitionBytes)) {
        case Measured::Fits:
            break;
        case Measured::TooLarge:
            return fmt::format("Formula definition exceeds the {} byte payload limit", kMaxDefinitionBytes);
        case Measured::Failed:
            return "Formula definition could not be encoded";
    }

    // The keys are views of the properties' IDs. If an ID occurred twice, the first property would
    // be kept.
    std::unordered_map<std::string_view, const FormulaProperty*> by_id;
    for (const auto& p : properties) by_id.emplace(p.id, &p);
    for (const auto& dep : d.dependencies) {
        // Tested before the graph is built, so that a direct self-reference gets its own message
        // instead of the cycle message.
        if (property_id && dep == *property_id) return "A Formula cannot reference itself";
        if (!by_id.count(dep)) return fmt::format("Formula dependency property was not found: {}", dep);
    }

    // Only dependencies that are formulas become edges, since other properties lead no further. An
    // ID that no longer matches a property is left out as well, so a stored formula with a
    // dangling dependency does not block this one.
    auto formula_edges = [&](const FormulaDefinition& def) {
        std::vector<std::string> edges;
        for (const auto& dep : def.dependencies) {
            auto it = by_id.find(dep);
            if (it != by_id.end() && it->second->is_formula()) edges.push_back(dep);
        }
        return edges;
    };
    FormulaGraph graph;
    for (const auto& p : properties) {
        if (!p.is_formula()) continue;
        // The definition being checked takes the place of the stored one, so the graph shows the
        // state after the update. Because of the `continue`, this property may lack a stored
        // definition, while another formula without one ends the check.
        if (property_id && p.id == *property_id) {
            graph.add(std::string(p.id), formula_edges(d));
            continue;
        }
        if (!p.formula) return fmt::format("Formula {} has no definition", p.display_name);
        graph.add(std::string(p.id), formula_edges(*p.formula));
    }
    // A formula being created has no ID yet and enters the graph under a reserved key.
    if (!property_id) graph.add(std::string(kNewFormulaKey), formula_edges(d));

    if (auto cycle = find_formula_cycle(graph)) {
        std::string text;
        for (size_t i = 0; i < cycle->size(); ++i) {
            if (i) text += " \u2192 ";
            // Cycle members are shown by display name; a key that matches no property, such as the
            // one for a new formula, is shown as it is.
            auto it = by_id.find((*cycle)[i]);
            text += it != by_id.end() ? std::string(it->second->display_name) : (*cycle)[i];
        }
        return fmt::format("Formula dependency cycle: {}", text);
    }
    // Reached only when no cycle was found, so the depth is measured on a graph without loops.
    return validate_formula_dependency_depth(graph);
}

// Copies only the fields that matter for the node's kind and leaves the others at their defaults.
// A property contributes its ID and not its name, so renaming a property does not make two
// formulas differ.
FormulaSemanticAst semantic_ast(const FormulaAstNode& node) {
    FormulaSemanticAst s;
    s.kind = node.kind;
    switch (node.kind) {
        case FormulaAstKind::Literal:
            s.literal = &node.value;
            break;
        case FormulaAstKind::Property:
            s.text = node.property_id;
            break;
        case FormulaAstKind::Variable:
            s.text = node.name;
            break;
        case FormulaAstKind::Call:
            s.text = node.name;
            break;
        case FormulaAstKind::Unary:
            s.unary_operator = node.unary_operator;
            break;
        case FormulaAstKind::Binary:
            s.binary_operator = node.binary_operator;
            break;
        default:
            break;
    }
    // A conditional's parts are read through its accessors and put in a fixed order, so that
    // equality can compare children by position.
    if (node.kind == FormulaAstKind::Conditional) {
        s.children.push_back(semantic_ast(node.condition()));
        s.children.push_back(semantic_ast(node.when_true()));
        s.children.push_back(semantic_ast(node.when_false()));
    } else {
        s.children.reserve(node.children.size());
        for (const auto& c : node.children) s.children.push_back(semantic_ast(c));
    }
    return s;
}

// Children are compared in order and nothing is rearranged: a + b and b + a are different. Fields
// that do not belong to the kind are ignored.
bool operator==(const FormulaSemanticAst& a, const FormulaSemanticAst& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case FormulaAstKind::Literal:
            // Both pointers must be set, as `semantic_ast` does for literals. Values of different
            // types are unequal, so the number 1 is not the text "1".
            return *a.literal == *b.literal;  // doubles compare numerically
        case FormulaAstKind::Property:
        case FormulaAstKind::Variable:
            return a.text == b.text;
        case FormulaAstKind::Call:
            return a.text == b.text && a.children == b.children;
        case FormulaAstKind::Unary:
            return a.unary_operator == b.unary_operator && a.children == b.children;
        case FormulaAstKind::Binary:
            return a.binary_operator == b.binary_operator && a.children == b.children;
        case FormulaAstKind::List:
        case FormulaAstKind::Conditional:
            return a.children == b.children;
    }
    return false;
}

}  // namespace korvel::services::workspace_formula
