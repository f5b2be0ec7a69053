/*
 * Works out the type a formula yields without running it, by walking its syntax tree from the
 * leaves up. Each node's type comes from its children's types, the variables in scope and the
 * property table; ordinary functions are checked against a table of signatures, while the
 * branching, binding and list functions have code of their own because they merge types or bring
 * names into scope. Unknown and empty types pass most checks, so that only a clear conflict is an
 * error. The first conflict is thrown as a TypeFailure, and the public entries that run the walk
 * return it as a message in place of a type.
 */
#include "services/workspace_formula/inference.hpp"

#include <array>

#include <fmt/format.h>

#include "services/workspace_formula/evaluator.hpp"

namespace korvel::services::workspace_formula {

namespace {

using K = FormulaValueTypeKind;
using E = FormulaTypeExpectation;

// Inside the walk a type error is thrown and caught at the public entries, so that the first one
// ends the inference.
struct TypeFailure {
    std::string message;
};

[[noreturn]] void type_fail(std::string message) { throw TypeFailure{std::move(message)}; }

FormulaValueType of(K kind) { return FormulaValueType(kind); }

// A list's element type; a list read without one counts as a list of unknown.
const FormulaValueType& element_of(const FormulaValueType& list) {
    // Static, so the returned reference stays valid; in the other case it points into the list's
    // own type and lasts only as long as that does.
    static const FormulaValueType unknown;
    return list.element ? *list.element : unknown;
}

// Tests the kind alone. Unknown and empty match nothing but Any here; it is expect_formula_type
// that lets them through before asking.
bool accepts(E e, K kind) {
    switch (e) {
        case E::Any:
            return true;
        case E::Boolean:
            return kind == K::Boolean;
        case E::Number:
            return kind == K::Number;
        case E::Text:
            return kind == K::Text;
        case E::Date:
            return kind == K::Date;
        case E::DateOrDateRange:
            return kind == K::Date || kind == K::DateRange;
        case E::List:
            return kind == K::List;
    }
    return false;
}

// Turns the message returned by the public check into a throw, which ends the walk at this point.
void expect(const FormulaValueType& actual, E e, std::string_view label) {
    if (auto failure = expect_formula_type(actual, e, label)) type_fail(std::move(*failure));
}

// Finds the one type that covers two branches or two list items. Empty gives way to the other
// side, unknown absorbs any other type, and lists merge by element, so a list of number and a list
// of empty give a list of number. Anything else must be equal. A conflict inside lists is reported
// by the element types: a list of number against a list of text fails with "number and text".
FormulaValueType merge(const FormulaValueType& left, const FormulaValueType& right) {
    if (left == right) return left;
    if (left.kind == K::Empty) return right;
    if (right.kind == K::Empty) return left;
    // Comes after the empty checks, so empty with unknown is unknown. Callers fold from left to
    // right, which makes order matter: number, unknown, text gives unknown, while number, text,
    // unknown fails at the second step.
    if (left.kind == K::Unknown || right.kind == K::Unknown) return of(K::Unknown);
    if (left.kind == K::List && right.kind == K::List)
        return FormulaValueType::list_of(merge(element_of(left), element_of(right)));
    type_fail(fmt::format("Branches return incompatible {} and {} values", formula_type_name(left),
                          formula_type_name(right)));
}

// ---- the strict functions ----

enum class Result { Boolean, Number, Text, Date, DateRange, ListOfText, ListOfNumber, SameList, Element, Flattened };

// One row of the strict function table: how many arguments are allowed, what each must be, and how
// the result type follows from them.
struct Signature {
    std::string_view name;
    size_t minimum;
    std::optional<size_t> maximum;  // none: variadic, the last expectation covers the rest
    std::array<E, 3> expectations;
    // How many of the three slots are in use. Zero means that no expectation is checked, as for
    // functions without arguments and for the aggregates.
    size_t expectation_count;
    Result result;
    bool numeric_aggregate = false;  // sum, mean, median: numbers or lists of numbers
};

constexpr std::optional<size_t> kVariadic = std::nullopt;

// Slots that are not given stay Any. The list may hold at most three expectations, because the
// loop fills the fixed array without a bound check.
Signature sig(std::string_view name, size_t min, std::optional<size_t> max, std::initializer_list<E> e, Result r) {
    Signature s{name, min, max, {E::Any, E::Any, E::Any}, e.size(), r};
    size_t i = 0;
    for (E x : e) s.expectations[i++] = x;
    return s;
}

const std::vector<Signature>& strict_signatures() {
    using R = Result;
    // Built once on first use and constant afterwards, so the pointers that find_signature hands
    // out stay valid.
    static const std::vector<Signature> table = [] {
        std::vector<Signature> t = {
            sig("empty", 1, 1, {E::Any}, R::Boolean),
            sig("format", 1, 1, {E::Any}, R::Text),
            sig("length", 1, 1, {E::Any}, R::Number),
            sig("replace", 3, 3, {E::Text, E::Text, E::Text}, R::Text),
            sig("replaceAll", 3, 3, {E::Text, E::Text, E::Text}, R::Text),
            sig("contains", 2, 2, {E::Any, E::Any}, R::Boolean),
            sig("startsWith", 2, 2, {E::Text, E::Text}, R::Boolean),
            sig("endsWith", 2, 2, {E::Text, E::Text}, R::Boolean),
            sig("repeat", 2, 2, {E::Text, E::Number}, R::Text),
            sig("substring", 2, 3, {E::Text, E::Number, E::Number}, R::Text),
            sig("split", 2, 2, {E::Text, E::Text}, R::ListOfText),
            sig("test", 2, 2, {E::Text, E::Text}, R::Boolean),
            sig("match", 2, 2, {E::Text, E::Text}, R::ListOfText),
            sig("round", 1, 2, {E::Number, E::Number}, R::Number),
            sig("toNumber", 1, 1, {E::Any}, R::Number),
            sig("range", 2, 3, {E::Number, E::Number, E::Number}, R::ListOfNumber),
            sig("formatNumber", 1, 2, {E::Number, E::Number}, R::Text),
            sig("min", 1, kVariadic, {E::Number}, R::Number),
            sig("max", 1, kVariadic, {E::Number}, R::Number),
            sig("pi", 0, 0, {}, R::Number),
            sig("e", 0, 0, {}, R::Number),
            sig("now", 0, 0, {}, R::Date),
            sig("today", 0, 0, {}, R::Date),
            sig("parseDate", 1, 1, {E::Text}, R::Date),
            sig("dateAdd", 3, 3, {E::Date, E::Number, E::Text}, R::Date),
            sig("dateSubtract", 3, 3, {E::Date, E::Number, E::Text}, R::Date),
            sig("dateBetween", 3, 3, {E::Date, E::Date, E::Text}, R::Number),
            sig("dateRange", 2, 2, {E::Date, E::Date}, R::DateRange),
            sig("dateStart", 1, 1, {E::DateOrDateRange}, R::Date),
            sig("dateEnd", 1, 1, {E::DateOrDateRange}, R::Date),
            sig("formatDate", 2, 2, {E::Date, E::Text}, R::Text),
            sig("timestamp", 1, 1, {E::Date}, R::Number),
            sig("fromTimestamp", 1, 1, {E::Number}, R::Date),
            sig("first", 1, 1, {E::List}, R::Element),
            sig("last", 1, 1, {E::List}, R::Element),
            sig("at", 2, 2, {E::List, E::Number}, R::Element),
            sig("slice", 2, 3, {E::List, E::Number, E::Number}, R::SameList),
            sig("concat", 1, kVariadic, {E::List}, R::SameList),
            sig("unique", 1, 1, {E::List}, R::SameList),
            sig("reverse", 1, 1, {E::List}, R::SameList),
            sig("sort", 1, 1, {E::List}, R::SameList),
            sig("join", 2, 2, {E::List, E::Text}, R::Text),
            sig("flat", 1, 1, {E::List}, R::Flattened),
            sig("link", 2, 2, {E::Text, E::Text}, R::Text),
            sig("style", 2, kVariadic, {E::Text, E::Text}, R::Text),
            sig("unstyle", 1, 1, {E::Text}, R::Text),
        };
        for (auto name : {"lower", "upper", "trim"}) t.push_back(sig(name, 1, 1, {E::Text}, R::Text));
        for (auto name : {"abs", "ceil", "floor", "sqrt", "cbrt", "exp", "ln", "log10", "log2", "sign"})
            t.push_back(sig(name, 1, 1, {E::Number}, R::Number));
        for (auto name : {"minute", "hour", "day", "week", "month", "year"})
            t.push_back(sig(name, 1, 1, {E::Date}, R::Number));
        // These take numbers and lists of numbers side by side, which one expectation per argument
        // cannot express; the list of expectations stays empty and the flag selects a separate
        // check in `call`. So sum([1, 2], 3) passes, while max([1, 2]) fails because max expects
        // plain numbers.
        for (auto name : {"sum", "mean", "median"}) {
            auto s = sig(name, 1, kVariadic, {}, R::Number);
            s.numeric_aggregate = true;
            t.push_back(s);
        }
        return t;
    }();
    return table;
}

// Null for a name without a row, which includes the functions that `call` handles before it looks
// here.
const Signature* find_signature(std::string_view name) {
    for (const auto& s : strict_signatures())
        if (s.name == name) return &s;
    return nullptr;
}

// The message follows the shape of the range: min() with no argument "requires at least 1
// arguments", pi(1) "requires exactly 0 arguments", and round with three "requires between 1 and 2
// arguments".
void require_count(std::string_view name, size_t count, size_t minimum, std::optional<size_t> maximum) {
    if (count >= minimum && (!maximum || count <= *maximum)) return;
    if (!maximum) type_fail(fmt::format("{}() requires at least {} arguments", name, minimum));
    if (*maximum == minimum) type_fail(fmt::format("{}() requires exactly {} arguments", name, minimum));
    type_fail(fmt::format("{}() requires between {} and {} arguments", name, minimum, *maximum));
}

bool numeric_or_open(K kind) { return kind == K::Unknown || kind == K::Empty || kind == K::Number; }

// Binding names must be names the evaluator accepts (not "current" or "index"), as validation
// demands, so that no stored formula fails in every cell.
void require_binding_name(const FormulaAstNode& node) {
    if (!is_binding_name(node.name)) type_fail("Formula bindings require an identifier as their name");
}

// The walk itself. The scope is passed by constant reference and copied where a name is bound, so
// a binding is visible only in the part of the tree it belongs to and needs no undoing, even when
// a failure unwinds the walk.
class Inference {
public:
    explicit Inference(const FormulaPropertyTable& properties) : properties_(properties) {}

    FormulaValueType node(const FormulaAstNode& n, const FormulaTypeScope& scope) {
        switch (n.kind) {
            case FormulaAstKind::Literal:
                // The tests go through the other literal kinds first; whatever remains is typed as
                // text.
                if (std::holds_alternative<std::monostate>(n.value)) return of(K::Empty);
                if (std::holds_alternative<bool>(n.value)) return of(K::Boolean);
                if (std::holds_alternative<double>(n.value)) return of(K::Number);
                return of(K::Text);
            case FormulaAstKind::List: {
                // Empty is the neutral start for merging. [1, 2] gives a list of number and [1,
                // "a"] fails in merge, while a list with no items, or with only empty ones, says
                // nothing about its elements and becomes a list of unknown.
                FormulaValueType running = of(K::Empty);
                for (const auto& item : n.children) running = merge(running, node(item, scope));
                if (running.kind == K::Empty) return FormulaValueType::list_of(of(K::Unknown));
                return FormulaValueType::list_of(std::move(running));
            }
            case FormulaAstKind::Property: {
                // The lookup goes by id, so a renamed property is still found; the name kept in
                // the node serves only the message.
                auto it = properties_.find(n.property_id);
                if (it == properties_.end())
                    type_fail(fmt::format("Referenced property {} no longer exists", quoted_text(n.property_name)));
                return property_formula_type(*it->second);
            }
            case FormulaAstKind::Variable: {
                // Finds names bound by let and lets as well as the "current" and "index" of the
                // list functions; outside such a binding the name fails unless the caller's scope
                // supplies it.
                auto it = scope.find(n.name);
                if (it == scope.end()) type_fail(fmt::format("Unknown Formula variable: {}", n.name));
                return it->second;
            }
            case FormulaAstKind::Unary: {
                auto operand = node(n.operand(), scope);
                if (n.unary_operator == FormulaUnaryOperator::Not) {
                    expect(operand, E::Boolean, "not operand");
                    return of(K::Boolean);
                }
                expect(operand, E::Number, "numeric unary operand");
                return of(K::Number);
            }
            case FormulaAstKind::Binary: {
                // Both sides are inferred before the operator is looked at, so an error inside
                // either operand is reported ahead of a mismatch between them.
                auto left = node(n.left(), scope);
                auto right = node(n.right(), scope);
                return binary(n.binary_operator, left, right);
            }
            case FormulaAstKind::Conditional: {
                // Follows the same rule as the if() function: both branches are inferred whatever
                // the condition is, and their types must merge.
                expect(node(n.condition(), scope), E::Boolean, "conditional condition");
                auto yes = node(n.when_true(), scope);
                auto no = node(n.when_false(), scope);
                return merge(yes, no);
            }
            case FormulaAstKind::Call:
                return call(n.name, n.children, scope);
        }
        return of(K::Unknown);
    }

    FormulaValueType call(std::string_view name, const std::vector<FormulaAstNode>& args,
                          const FormulaTypeScope& scope) {
        // These must be caught before the general path, which infers every argument in the outer
        // scope: the name in let(x, 1, x) would fail there as an unknown variable.
        if (name == "if" || name == "ifs" || name == "let" || name == "lets") return special(name, args, scope);
        if (name == "map" || name == "filter" || name == "find" || name == "findIndex" || name == "some" ||
            name == "every")
            return list_function(name, args, scope);
        const Signature* s = find_signature(name);
        if (!s) type_fail(fmt::format("Unsupported Formula function for type inference: {}", name));
        // The count is checked before any argument is inferred, so a wrong number of arguments is
        // reported ahead of errors inside them.
        require_count(name, args.size(), s->minimum, s->maximum);
        std::vector<FormulaValueType> types;
        types.reserve(args.size());
        // All arguments are inferred before the first is checked: in round("a", y) with y unbound,
        // the unknown variable is reported, not the text.
        for (const auto& a : args) types.push_back(node(a, scope));
        if (s->numeric_aggregate) {
            for (const auto& t : types) {
                // Lists are opened one level only: a list of number or of unknown passes, a list
                // of lists of number does not.
                bool ok = numeric_or_open(t.kind) || (t.kind == K::List && numeric_or_open(element_of(t).kind));
                if (!ok)
                    type_fail(fmt::format("{} expects numbers or lists of numbers, but received {}", name,
                                          formula_type_name(t)));
            }
        } else if (s->expectation_count > 0) {
            std::string label = fmt::format("{} argument", name);
            // The last expectation repeats for further arguments. style has two, so its third and
            // fourth arguments are both checked against the second one, text. The test for a count
            // above zero keeps the subtraction from wrapping around.
            for (size_t i = 0; i < types.size(); ++i)
                expect(types[i], s->expectations[std::min(i, s->expectation_count - 1)], label);
        }
        // Null for a call without arguments. A first argument of unknown or empty type also passes
        // a list expectation, which is why the list results below test its kind before reading an
        // element type.
        const FormulaValueType* first = types.empty() ? nullptr : &types[0];
        bool first_is_list = first && first->kind == K::List;
        switch (s->result) {
            case Result::Boolean:
                return of(K::Boolean);
            case Result::Number:
                return of(K::Number);
            case Result::Text:
                return of(K::Text);
            case Result::Date:
                return of(K::Date);
            case Result::DateRange:
                return of(K::DateRange);
            case Result::ListOfText:
                return FormulaValueType::list_of(of(K::Text));
            case Result::ListOfNumber:
                return FormulaValueType::list_of(of(K::Number));
            case Result::SameList:
                // The first argument alone sets the element type; further arguments of concat are
                // only checked to be lists.
                return first_is_list ? FormulaValueType::list_of(element_of(*first))
                                     : FormulaValueType::list_of(of(K::Unknown));
            case Result::Element:
                return first_is_list ? element_of(*first) : of(K::Unknown);
            case Result::Flattened:
                // Removes one level of nesting at most: a list of lists of number becomes a list
                // of number, and a list of number stays as it is.
                if (!first_is_list) return FormulaValueType::list_of(of(K::Unknown));
                if (element_of(*first).kind == K::List)
                    return FormulaValueType::list_of(element_of(element_of(*first)));
                return FormulaValueType::list_of(element_of(*first));
        }
        return of(K::Unknown);
    }

private:
    // Gives the result type of an operator from its operand types, and fails where the operator
    // cannot take them.
    FormulaValueType binary(FormulaBinaryOperator op, const FormulaValueType& left, const FormulaValueType& right) {
        using B = FormulaBinaryOperator;
        switch (op) {
            case B::Add:
                // Addition has no failing case. Two numbers give a number, and every other known
                // pair gives text, so number with empty is text; with an unknown side it could be
                // either, and the result stays unknown.
                if (left.kind == K::Unknown || right.kind == K::Unknown) return of(K::Unknown);
                if (left.kind == K::Number && right.kind == K::Number) return of(K::Number);
                return of(K::Text);
            case B::Subtract:
            case B::Multiply:
            case B::Divide:
            case B::Modulo:
            case B::Power:
                expect(left, E::Number, "left operand");
                expect(right, E::Number, "right operand");
                return of(K::Number);
            case B::Equal:
            case B::NotEqual: {
                // An unknown or empty side can be compared with anything. Otherwise the kinds must
                // match, and for lists the element types must be equal too, so a list of number
                // cannot be compared with a list of text.
                bool open = left.kind == K::Unknown || left.kind == K::Empty || right.kind == K::Unknown ||
                            right.kind == K::Empty;
                bool same = left.kind == right.kind && (left.kind != K::List || element_of(left) == element_of(right));
                if (!open && !same)
                    type_fail(
                        fmt::format("Cannot compare {} with {}", formula_type_name(left), formula_type_name(right)));
                return of(K::Boolean);
            }
            case B::LessThan:
            case B::LessThanOrEqual:
            case B::GreaterThan:
            case B::GreaterThanOrEqual:
                order(left, right);
                return of(K::Boolean);
            case B::And:
            case B::Or:
                expect(left, E::Boolean, "left operand");
                expect(right, E::Boolean, "right operand");
                return of(K::Boolean);
        }
        return of(K::Unknown);
    }

    // Stricter than the arithmetic check: empty does not pass. Empty against a number fails as a
    // mismatch, and empty against empty as a type without an order.
    static void order(const FormulaValueType& left, const FormulaValueType& right) {
        auto orderable = [](K k) { return k == K::Number || k == K::Text || k == K::Date; };
        // Both helpers throw, so control never continues past a call to them.
        auto unorderable = [&] { type_fail(fmt::format("{} values cannot be ordered", formula_type_name(left))); };
        auto mismatch = [&] {
            type_fail(fmt::format("Cannot order {} and {} values", formula_type_name(left), formula_type_name(right)));
        };
        if (left.kind == K::Unknown) return;
        // With the right side unknown, the left can still be ruled out on its own: a boolean on
        // the left fails whatever the right turns out to be.
        if (right.kind == K::Unknown) {
            if (!orderable(left.kind)) unorderable();
            return;
        }
        if (left.kind != right.kind) mismatch();
        if (orderable(left.kind)) return;
        // No list can be ordered, so this only picks the message: lists with different elements
        // are a mismatch, lists with equal ones fall through to "cannot be ordered".
        if (left.kind == K::List && !(element_of(left) == element_of(right))) mismatch();
        unorderable();
    }

    // Handles the functions whose arguments are branches or bindings. The last part runs for any
    // name other than the first three, so `call` must send nothing here but these four.
    FormulaValueType special(std::string_view name, const std::vector<FormulaAstNode>& args,
                             const FormulaTypeScope& scope) {
        size_t n = args.size();
        if (name == "if") {
            require_count(name, n, 3, 3);
            expect(node(args[0], scope), E::Boolean, "if condition");
            auto yes = node(args[1], scope);
            auto no = node(args[2], scope);
            return merge(yes, no);
        }
        if (name == "ifs") {
            require_count(name, n, 3, std::nullopt);
            // Pairs plus a fallback make an odd count: four arguments pass the minimum of three
            // but leave a condition without its value.
            if (n % 2 == 0) type_fail("ifs() requires condition/value pairs followed by a fallback");
            FormulaValueType running = of(K::Empty);
            // The bound stops before the fallback: with five arguments, i takes 0 and 2, and
            // argument 4 is merged after the loop.
            for (size_t i = 0; i + 1 < n; i += 2) {
                expect(node(args[i], scope), E::Boolean, "ifs condition");
                running = merge(running, node(args[i + 1], scope));
            }
            running = merge(running, node(args[n - 1], scope));
            // When every value is empty the result is reported as unknown, whereas if() with two
            // empty branches stays empty.
            return running.kind == K::Empty ? of(K::Unknown) : running;
        }
        if (name == "let") {
            require_count(name, n, 3, 3);
            // The first argument is read as a name and never inferred, so it need not be bound
            // already.
            if (args[0].kind != FormulaAstKind::Variable)
                type_fail("let() requires a variable name as its first argument");
            require_binding_name(args[0]);
            // Inferred in the outer scope, before the name exists: in let(x, x + 1, x) the x of
            // the value is an outer one, or an unknown variable.
            auto value = node(args[1], scope);
            FormulaTypeScope inner = scope;
            // Replaces an outer variable of the same name, in the copy only.
            inner.insert_or_assign(args[0].name, std::move(value));
            return node(args[2], inner);
        }
        // lets
        require_count(name, n, 3, std::nullopt);
        if (n % 2 == 0) type_fail("lets() requires name/value pairs followed by an expression");
        FormulaTypeScope inner = scope;
        for (size_t i = 0; i + 1 < n; i += 2) {
            if (args[i].kind != FormulaAstKind::Variable)
                type_fail("lets() requires variable names before each bound value");
            require_binding_name(args[i]);
            // Inferred in the growing scope, unlike in let, so each value sees the names before
            // it: lets(a, 1, b, a + 1, a + b) types a, then b from a, and gives number.
            auto value = node(args[i + 1], inner);
            inner.insert_or_assign(args[i].name, std::move(value));
        }
        return node(args[n - 1], inner);
    }

    // Types the functions that apply their second argument to each item of a list: the body is
    // inferred once, with the element type standing for every item.
    FormulaValueType list_function(std::string_view name, const std::vector<FormulaAstNode>& args,
                                   const FormulaTypeScope& scope) {
        require_count(name, args.size(), 2, 2);
        auto list = node(args[0], scope);
        expect(list, E::List, name);
        // An unknown or empty argument passes the check above without being a list, and its items
        // are then unknown.
        FormulaValueType element = list.kind == K::List ? element_of(list) : of(K::Unknown);
        FormulaTypeScope inner = scope;
        // An inner list function hides the outer "current" and "index" for its own body. let and
        // lets cannot replace them, because both names are refused as binding names.
        inner.insert_or_assign("current", element);
        inner.insert_or_assign("index", of(K::Number));
        auto body = node(args[1], inner);
        // map accepts a body of any type and returns before the check below, which demands a
        // condition from the other five.
        if (name == "map") return FormulaValueType::list_of(std::move(body));
        expect(body, E::Boolean, fmt::format("{} condition", name));
        if (name == "filter") return FormulaValueType::list_of(std::move(element));
        if (name == "find") return element;
        if (name == "findIndex") return of(K::Number);
        return of(K::Boolean);
    }

    // Held by reference, so the table must outlive the walk.
    const FormulaPropertyTable& properties_;
};

// Runs one walk and turns a TypeFailure into its message. Other exceptions, such as a failed
// allocation, pass through to the caller.
template <typename F>
FormulaTypeOutcome catching(F&& f) {
    try {
        return f();
    } catch (TypeFailure& failure) {
        return std::move(failure.message);
    }
}

}  // namespace

std::string_view to_string(FormulaTypeExpectation e) {
    switch (e) {
        case E::Any:
            return "any";
        case E::Boolean:
            return "boolean";
        case E::Number:
            return "number";
        case E::Text:
            return "text";
        case E::Date:
            return "date";
        case E::DateOrDateRange:
            return "date or date range";
        case E::List:
            return "list";
    }
    return "any";
}

// Unwraps lists in a loop, adding a prefix for each level, so a list of lists of number reads
// "list of list of number". A list without an element type ends in "unknown".
std::string formula_type_name(const FormulaValueType& type) {
    std::string prefix;
    const FormulaValueType* t = &type;
    while (t->kind == K::List) {
        prefix += "list of ";
        t = &element_of(*t);
    }
    switch (t->kind) {
        case K::Unknown:
            return prefix + "unknown";
        case K::Empty:
            return prefix + "empty";
        case K::Boolean:
            return prefix + "boolean";
        case K::Number:
            return prefix + "number";
        case K::Text:
            return prefix + "text";
        case K::Date:
            return prefix + "date";
        case K::DateRange:
            return prefix + "date range";
        case K::List:
            break;
    }
    return prefix;
}

std::optional<std::string> expect_formula_type(const FormulaValueType& actual, FormulaTypeExpectation expectation,
                                               std::string_view label) {
    // Unknown and empty pass every expectation, since the value may still fit once the formula
    // runs. The failure is returned and not thrown, so code outside the walk can call this as
    // well.
    if (actual.kind == K::Unknown || actual.kind == K::Empty || accepts(expectation, actual.kind)) return std::nullopt;
    return fmt::format("{} expects {}, but received {}", label, to_string(expectation), formula_type_name(actual));
}

FormulaTypeOutcome merge_formula_types(const FormulaValueType& left, const FormulaValueType& right) {
    return catching([&] { return merge(left, right); });
}

// Maps a property's type word to a formula type. A word not listed here gives unknown and not an
// error, so formulas that read such a property still pass.
FormulaValueType property_formula_type(const FormulaProperty& p) {
    std::string_view t = p.type;
    if (t == "text" || t == "select" || t == "status" || t == "url") return of(K::Text);
    if (t == "multi-select" || t == "tags" || t == "relation") return FormulaValueType::list_of(of(K::Text));
    if (t == "rating" || t == "time" || t == "number") return of(K::Number);
    if (t == "date" || t == "calendar") return of(K::Date);
    if (t == "boolean") return of(K::Boolean);
    if (t == "rollup") {
        // A rollup without an output type equals none of these words and ends as unknown.
        if (p.rollup_output_type == "number") return of(K::Number);
        if (p.rollup_output_type == "date") return of(K::Date);
        if (p.rollup_output_type == "list") return FormulaValueType::list_of(of(K::Unknown));
        return of(K::Unknown);
    }
    // Takes the output type stored with the other formula and does not infer it again, so that
    // stored type must be up to date before its readers are inferred. A formula property without a
    // definition is unknown.
    if (t == "formula" && p.formula) return p.formula->output_type;
    return of(K::Unknown);
}

FormulaTypeOutcome infer_formula_node_type(const FormulaAstNode& node, const FormulaPropertyTable& properties,
                                           const FormulaTypeScope& scope) {
    return catching([&] { return Inference(properties).node(node, scope); });
}

// Lets a caller type a call from its name and arguments alone, without building a call node; the
// checks are those of a call met inside the tree.
FormulaTypeOutcome infer_formula_call_type(std::string_view function_name, const std::vector<FormulaAstNode>& arguments,
                                           const FormulaPropertyTable& properties, const FormulaTypeScope& scope) {
    return catching([&] { return Inference(properties).call(function_name, arguments, scope); });
}

FormulaTypeOutcome infer_formula_output_type(const FormulaAstNode& root, std::span<const FormulaProperty> properties) {
    FormulaPropertyTable table;
    // The table holds pointers into `properties` and lives only for this call.
    for (const auto& p : properties) table.emplace(p.id, &p);
    // Starts with no variables in scope, so any variable in the tree must be bound by a function
    // around it.
    return infer_formula_node_type(root, table, {});
}

}  // namespace korvel::services::workspace_formula
