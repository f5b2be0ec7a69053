/*
 * Converts formula syntax trees, values, types, results and definitions between decoded JSON nodes
 * and C++ records. Reading checks the node's shape and depth, reads the tag first where a record
 * has one, and then runs a list of field readers, by name for objects and by position for the
 * records that also accept arrays. Writing emits the object form with the same member names and
 * leaves out optional members that are unset or empty. Enum names come from arrays indexed by the
 * enumerator's value, which both directions share. Each nested reader gets a larger `depth`, which
 * is what bounds the recursion.
 */
#include "services/workspace_formula/records.hpp"

#include <array>
#include <cmath>

namespace korvel::services::workspace_formula {

using Kind = decode::Node::Kind;

namespace {

// The position in the array becomes the enumerator's value, so each name array must follow the
// order of its enum. For example "not", third in kUnaryNames, yields the enumerator with value 2.
template <typename E, size_t N>
std::optional<E> find_name(const std::array<std::string_view, N>& names, std::string_view s) {
    for (size_t i = 0; i < N; ++i)
        if (names[i] == s) return static_cast<E>(i);
    return std::nullopt;
}

template <size_t N>
std::string expected_of(const std::array<std::string_view, N>& names) {
    return decode::expected_words(std::vector<std::string_view>(names.begin(), names.end()));
}

[[noreturn]] void unknown_variant(const decode::Node& at, std::string_view found, const std::string& expected) {
    decode::fail(at, fmt::format("unknown variant `{}`, expected {}", excerpt(found), expected));
}

[[noreturn]] void invalid_length(const decode::Node& at, size_t n, std::string_view expected) {
    decode::fail(at, fmt::format("invalid length {}, expected {}", n, expected));
}

// Used by find_name when reading and by to_string when writing. A new node kind needs an entry at
// the same position here and in kKindStructs, as well as a case in node_fields and in write_json.
constexpr std::array<std::string_view, 8> kKindNames = {"literal", "list",   "property",    "variable",
                                                        "unary",   "binary", "conditional", "call"};
// These spellings appear only in the length error for a node given as an array.
constexpr std::array<std::string_view, 8> kKindStructs = {"Literal", "List",   "Property",    "Variable",
                                                          "Unary",   "Binary", "Conditional", "Call"};
constexpr std::array<std::string_view, 3> kUnaryNames = {"positive", "negative", "not"};
// Reordering these names would still compile, but stored formulas would then read back with
// different operators.
constexpr std::array<std::string_view, 14> kBinaryNames = {"add",          "subtract",
                                                           "multiply",     "divide",
                                                           "modulo",       "power",
                                                           "equal",        "not-equal",
                                                           "less-than",    "less-than-or-equal",
                                                           "greater-than", "greater-than-or-equal",
                                                           "and",          "or"};
constexpr std::array<std::string_view, 10> kColorNames = {"default", "gray", "brown",  "orange", "yellow",
                                                          "green",   "blue", "purple", "pink",   "red"};
// Not interchangeable with kTypeNames: "empty" is at index 0 here and at index 1 there, because
// types also have "unknown".
constexpr std::array<std::string_view, 6> kValueNames = {"empty", "boolean", "number", "text", "date", "list"};
constexpr std::array<std::string_view, 8> kTypeNames = {"unknown", "empty", "boolean",    "number",
                                                        "text",    "date",  "date-range", "list"};
constexpr std::array<std::string_view, 3> kStatusNames = {"ready", "pending", "error"};
constexpr std::array<std::string_view, 3> kSeverityNames = {"error", "warning", "info"};

std::string read_string(const decode::Node& v) { return decode::from_node<std::string>(v); }

// Takes unsigned numbers and signed ones that are not negative. -1 fails as an invalid value,
// while a float such as 3.0 fails as an invalid type even though it is whole.
uint64_t read_usize(const decode::Node& v) {
    if (v.kind() == Kind::Unsigned) return v.as_uint();
    if (v.kind() == Kind::Integer) {
        if (v.as_int() < 0) decode::invalid_value(v, "usize");
        return static_cast<uint64_t>(v.as_int());
    }
    decode::invalid_type(v, "usize");
}

// Reads the elements of array `v` positionally into `fields`: fewer elements than `needed` fail with
// "invalid length {n}, expected {fewer}", more than fields with "invalid length {n}, expected {more}".
void read_positional(const decode::Node& v, const std::vector<std::function<void(const decode::Node&)>>& fields,
                     size_t skip_first, std::string_view fewer, std::string_view more, size_t needed) {
    // Counts every element, also those without a reader, so that the length error can give the
    // real total. Lengths are checked after the walk, which means a bad element is reported ahead
    // of a wrong count.
    size_t i = 0;
    v.elements([&](const decode::Node& e) {
        size_t at = i++;
        if (at < skip_first) return;
        at -= skip_first;
        if (at < fields.size()) fields[at](e);
    });
    // The leading tag is not counted: a unary node given as ["unary", id, span, operator] has i =
    // 4 and n = 3, one short of its 4 fields. The array must hold at least `skip_first` elements,
    // or this unsigned subtraction would wrap.
    size_t n = i - skip_first;
    if (n < needed) invalid_length(v, n, fewer);
    if (n > fields.size()) invalid_length(v, n, more);
}

std::string elements_in_sequence(size_t n) { return fmt::format("{} element{} in sequence", n, n == 1 ? "" : "s"); }

// Accepts an operator as plain text or as an object with a single key and no content: "add",
// {"add": null} and {"add": {}} all give the same operator.
template <typename E, size_t N>
E read_operator(const decode::Node& v, const std::array<std::string_view, N>& names, int depth) {
    std::string name;
    if (v.kind() == Kind::String) {
        name = std::string(v.as_string());
    } else if (v.kind() == Kind::Object) {
        enter(v, depth);
        if (v.size() != 1) decode::invalid_value(v, "map with a single key");
        bool unit = false;
        v.entries([&](std::string_view k, const decode::Node& e) {
            // The key is checked before its value, so an unknown operator is reported as such even
            // when its value is wrong as well.
            if (!find_name<E>(names, k)) unknown_variant(e, k, expected_of(names));
            name = std::string(k);
            // An object used as the value lies one level deeper than the operator object, so its
            // depth is checked before it is accepted as empty.
            if (e.kind() == Kind::Object) enter(e, depth + 1);
            unit = e.kind() == Kind::Null || (e.kind() == Kind::Object && e.size() == 0);
            if (!unit) decode::invalid_type(e, "unit");
        });
    } else {
        decode::invalid_type(v, "string or map");
    }
    auto op = find_name<E>(names, name);
    if (!op) unknown_variant(v, name, expected_of(names));
    return *op;
}

// All numbers become doubles, so integers beyond 2^53 may be rounded: 9007199254740993 is stored
// as 9007199254740992. Arrays and objects are refused.
FormulaLiteralValue read_literal(const decode::Node& v) {
    switch (v.kind()) {
        case Kind::Null:
            return std::monostate{};
        case Kind::Boolean:
            return v.as_bool();
        case Kind::Integer:
            return static_cast<double>(v.as_int());
        case Kind::Unsigned:
            return static_cast<double>(v.as_uint());
        case Kind::Float:
            return v.as_float();
        case Kind::String:
            return std::string(v.as_string());
        default:
            decode::fail(v, "data did not match any variant of untagged enum FormulaLiteralValue");
    }
}

// The array takes a level of its own: for a node at depth 3 the caller passes 4, and the elements
// are read at depth 5.
std::vector<FormulaAstNode> read_node_list(const decode::Node& v, int depth) {
    if (v.kind() != Kind::Array) decode::invalid_type(v, "a sequence");
    enter(v, depth);
    std::vector<FormulaAstNode> out;
    out.reserve(v.size());
    v.elements([&](const decode::Node& e) { out.push_back(FormulaAstNode::from_node(e, depth + 1)); });
    return out;
}

// One field's JSON name and its reader. The object form of a node uses both, the array form only
// the reader and its place in the list.
struct NodeField {
    std::string_view name;
    std::function<void(const decode::Node&)> read;
};

// The fields of a node of kind `k` after its kind, in wire order.
std::vector<NodeField> node_fields(FormulaAstNode& n, FormulaAstKind k, int depth) {
    // The readers keep a reference to `n`, so they must run while that node is alive and in place.
    // Building the list also sizes `children` for the kinds with a fixed number of operands, so it
    // has to happen before any reader runs.
    std::vector<NodeField> f;
    f.push_back({"id", [&n](const decode::Node& v) { n.id = read_string(v); }});
    f.push_back({"span", [&n, depth](const decode::Node& v) { n.span = FormulaSourceSpan::from_node(v, depth + 1); }});
    // Each operand has its own slot, so the members of an object may come in any order. A direct
    // child lies one level below its parent, with no array in between.
    auto child = [&n, depth](size_t slot) {
        return [&n, depth, slot](const decode::Node& v) { n.children[slot] = FormulaAstNode::from_node(v, depth + 1); };
    };
    switch (k) {
        case FormulaAstKind::Literal:
            f.push_back({"value", [&n](const decode::Node& v) { n.value = read_literal(v); }});
            break;
        case FormulaAstKind::List:
            f.push_back({"items", [&n, depth](const decode::Node& v) { n.children = read_node_list(v, depth + 1); }});
            break;
        case FormulaAstKind::Property:
            f.push_back({"propertyId", [&n](const decode::Node& v) { n.property_id = read_string(v); }});
            f.push_back({"propertyName", [&n](const decode::Node& v) { n.property_name = read_string(v); }});
            break;
        case FormulaAstKind::Variable:
            f.push_back({"name", [&n](const decode::Node& v) { n.name = read_string(v); }});
            break;
        case FormulaAstKind::Unary:
            // The slot must exist before the operand's reader assigns to it by index; the same
            // holds for the two and three slots of the kinds below.
            n.children.resize(1);
            f.push_back({"operator", [&n, depth](const decode::Node& v) {
                             n.unary_operator = read_operator<FormulaUnaryOperator>(v, kUnaryNames, depth + 1);
                         }});
            f.push_back({"operand", child(0)});
            break;
        case FormulaAstKind::Binary:
            n.children.resize(2);
            f.push_back({"operator", [&n, depth](const decode::Node& v) {
                             n.binary_operator = read_operator<FormulaBinaryOperator>(v, kBinaryNames, depth + 1);
                         }});
            f.push_back({"left", child(0)});
            f.push_back({"right", child(1)});
            break;
        case FormulaAstKind::Conditional:
            // The condition comes last, in slot 2, after both branches. The array form depends on
            // this order, so moving an entry would change the meaning of nodes given that way.
            n.children.resize(3);
            f.push_back({"whenTrue", child(0)});
            f.push_back({"whenFalse", child(1)});
            f.push_back({"condition", child(2)});
            break;
        case FormulaAstKind::Call:
            // A call keeps its function name in `name`, the field that holds a variable's name in
            // the other kind.
            f.push_back({"functionName", [&n](const decode::Node& v) { n.name = read_string(v); }});
            f.push_back(
                {"arguments", [&n, depth](const decode::Node& v) { n.children = read_node_list(v, depth + 1); }});
            break;
    }
    return f;
}

// `at` is the node an error is reported against: the whole object in the object form, the first
// element in the array form.
FormulaAstKind node_kind(const decode::Node& at, std::string_view name) {
    auto k = find_name<FormulaAstKind>(kKindNames, name);
    if (!k) unknown_variant(at, name, expected_of(kKindNames));
    return *k;
}

}  // namespace

// These lookups index the arrays without a range check, so the argument must be one of the
// declared enumerators.
std::string_view to_string(FormulaUnaryOperator op) { return kUnaryNames[static_cast<size_t>(op)]; }
std::string_view to_string(FormulaBinaryOperator op) { return kBinaryNames[static_cast<size_t>(op)]; }
std::string_view to_string(FormulaAstKind kind) { return kKindNames[static_cast<size_t>(kind)]; }
std::string_view to_string(FormulaRichTextColor c) { return kColorNames[static_cast<size_t>(c)]; }

// ---- syntax trees ----

FormulaSourceSpan FormulaSourceSpan::from_node(const decode::Node& v, int depth) {
    FormulaSourceSpan s;
    // Both forms share these two readers: {"start":0,"end":5} and [0,5] give the same span.
    auto start = [&s](const decode::Node& e) { s.start = read_usize(e); };
    auto end = [&s](const decode::Node& e) { s.end = read_usize(e); };
    if (v.kind() == Kind::Object) {
        enter(v, depth);
        std::vector<Member> m = {{"start", true, start}, {"end", true, end}};
        read_members(v, m);
    } else if (v.kind() == Kind::Array) {
        enter(v, depth);
        read_positional(v, {start, end}, 0, "struct FormulaSourceSpan with 2 elements", elements_in_sequence(2), 2);
    } else {
        decode::invalid_type(v, "struct FormulaSourceSpan");
    }
    return s;
}

// A node may be an object with its members in any order or an array with the kind first.
// {"kind":"variable","id":"n1","span":[0,3],"name":"x"} and ["variable","n1",[0,3],"x"] give the
// same node. Children are read by calling this function again, and the depth check at each level
// is what ends the recursion on deeply nested input.
FormulaAstNode FormulaAstNode::from_node(const decode::Node& v, int depth) {
    FormulaAstNode n;
    if (v.kind() == Kind::Object) {
        enter(v, depth);
        // The kind needs a pass of its own, because it decides which fields to expect and may
        // stand anywhere in the object.
        n.kind = node_kind(v, tag_member(v, "kind", "variant identifier"));
        std::vector<Member> members;
        // All fields of a node are required, so a missing one fails instead of leaving a default.
        for (auto& f : node_fields(n, n.kind, depth)) members.push_back({f.name, true, std::move(f.read)});
        read_members(v, members, "kind");
        return n;
    }
    if (v.kind() != Kind::Array) decode::invalid_type(v, "internally tagged enum FormulaAstNode");
    enter(v, depth);
    // Rejecting an empty array here guarantees that `kind` is set when it is read below, and that
    // the positional reader has a tag to skip.
    if (v.size() == 0) decode::fail(v, "missing field `kind`");
    std::optional<FormulaAstKind> kind;
    v.elements([&](const decode::Node& e) {
        // Only the first element matters in this pass; the others are passed over and read by
        // position afterwards.
        if (kind) return;
        if (e.kind() != Kind::String) decode::invalid_type(e, "variant identifier");
        kind = node_kind(e, e.as_string());
    });
    n.kind = *kind;
    std::vector<std::function<void(const decode::Node&)>> readers;
    for (auto& f : node_fields(n, n.kind, depth)) readers.push_back(std::move(f.read));
    size_t k = readers.size();
    // A variable node has three fields after its kind, so a short array is told to expect "struct
    // variant FormulaAstNode::Variable with 3 elements" and a long one "3 elements in sequence".
    read_positional(
        v, readers, 1,
        fmt::format("struct variant FormulaAstNode::{} with {} elements", kKindStructs[static_cast<size_t>(n.kind)], k),
        elements_in_sequence(k), k);
    return n;
}

FormulaAstNode FormulaAstNode::from_text(std::string_view text) { return read_json_text<FormulaAstNode>(text); }

// Writes the object form even for a span that was read from an array, so stored text may change
// shape without changing meaning.
void write_json(JsonOut& out, const FormulaSourceSpan& span) {
    out.raw("{\"start\":");
    out.unsigned_integer(span.start);
    out.raw(",\"end\":");
    out.unsigned_integer(span.end);
    out.raw("}");
}

namespace {

// The last branch takes for granted that the value is text. If the variant gains another
// alternative it needs a branch of its own, or std::get throws.
void write_literal(JsonOut& out, const FormulaLiteralValue& v) {
    if (std::holds_alternative<std::monostate>(v))
        out.null();
    else if (auto* b = std::get_if<bool>(&v))
        out.boolean(*b);
    else if (auto* d = std::get_if<double>(&v))
        out.number(*d);
    else
        out.string(std::get<std::string>(v));
}

void write_nodes(JsonOut& out, const std::vector<FormulaAstNode>& nodes) {
    out.raw("[");
    // Once the output reports that it is no longer ok, the remaining nodes are not visited; the
    // closing bracket is still sent.
    for (size_t i = 0; i < nodes.size() && out.ok(); ++i) {
        if (i) out.raw(",");
        write_json(out, nodes[i]);
    }
    out.raw("]");
}

}  // namespace

// Members are written in the order of the field list used for reading, with each kind's own fields
// after the kind, id and span. Operands are written by recursion, so the text nests as deeply as
// the tree does.
void write_json(JsonOut& out, const FormulaAstNode& n) {
    out.raw("{\"kind\":");
    out.string(to_string(n.kind));
    out.raw(",\"id\":");
    out.string(n.id);
    out.raw(",\"span\":");
    write_json(out, n.span);
    switch (n.kind) {
        case FormulaAstKind::Literal:
            out.raw(",\"value\":");
            write_literal(out, n.value);
            break;
        case FormulaAstKind::List:
            out.raw(",\"items\":");
            write_nodes(out, n.children);
            break;
        case FormulaAstKind::Property:
            out.raw(",\"propertyId\":");
            out.string(n.property_id);
            out.raw(",\"propertyName\":");
            out.string(n.property_name);
            break;
        case FormulaAstKind::Variable:
            out.raw(",\"name\":");
            out.string(n.name);
            break;
        case FormulaAstKind::Unary:
            out.raw(",\"operator\":");
            out.string(to_string(n.unary_operator));
            out.raw(",\"operand\":");
            write_json(out, n.operand());
            break;
        case FormulaAstKind::Binary:
            out.raw(",\"operator\":");
            out.string(to_string(n.binary_operator));
            out.raw(",\"left\":");
            write_json(out, n.left());
            out.raw(",\"right\":");
            write_json(out, n.right());
            break;
        case FormulaAstKind::Conditional:
            out.raw(",\"whenTrue\":");
            write_json(out, n.when_true());
            out.raw(",\"whenFalse\":");
            write_json(out, n.when_false());
            out.raw(",\"condition\":");
            write_json(out, n.condition());
            break;
        case FormulaAstKind::Call:
            out.raw(",\"functionName\":");
            out.string(n.name);
            out.raw(",\"arguments\":");
            write_nodes(out, n.children);
            break;
    }
    out.raw("}");
}

// ---- values, types, results ----

FormulaValue FormulaValue::of_boolean(bool b) {
    // The factories set the kind and the fields that belong to it and leave the rest at their
    // defaults. Comparing and writing look at the kind first, so a value built by hand must keep
    // the two in step.
    FormulaValue v;
    v.kind = FormulaValueKind::Boolean;
    v.boolean = b;
    return v;
}
FormulaValue FormulaValue::of_number(double d) {
    FormulaValue v;
    v.kind = FormulaValueKind::Number;
    v.number = d;
    return v;
}
FormulaValue FormulaValue::of_text(std::string s, std::vector<FormulaRichTextSpan> spans) {
    FormulaValue v;
    v.kind = FormulaValueKind::Text;
    v.text = std::move(s);
    v.spans = std::move(spans);
    return v;
}
// Without an `end` the value is a single date rather than a range, and the written form then has
// no "end" member.
FormulaValue FormulaValue::of_date(int64_t start, std::optional<int64_t> end, bool include_time) {
    FormulaValue v;
    v.kind = FormulaValueKind::Date;
    v.start = start;
    v.end = end;
    v.include_time = include_time;
    return v;
}
FormulaValue FormulaValue::of_list(std::vector<FormulaValue> items) {
    FormulaValue v;
    v.kind = FormulaValueKind::List;
    v.items = std::move(items);
    return v;
}

// Compares only the fields that the kind uses, so leftovers in other fields do not matter. Numbers
// follow the rules of double: NaN differs from itself, and 0.0 equals -0.0. Text with the same
// characters but different spans is not equal.
bool operator==(const FormulaValue& a, const FormulaValue& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case FormulaValueKind::Empty:
            return true;
        case FormulaValueKind::Boolean:
            return a.boolean == b.boolean;
        case FormulaValueKind::Number:
            return a.number == b.number;
        case FormulaValueKind::Text:
            return a.text == b.text && a.spans == b.spans;
        case FormulaValueKind::Date:
            return a.start == b.start && a.include_time == b.include_time && a.end == b.end;
        case FormulaValueKind::List:
            // Compares the lengths and then the items in order, coming back to this operator for
            // each pair.
            return a.items == b.items;
    }
    return false;
}

// Accepts an object only. Every member is optional, so {} gives a style with its default settings.
FormulaRichTextStyle FormulaRichTextStyle::from_node(const decode::Node& v, int depth) {
    if (v.kind() != Kind::Object) decode::invalid_type(v, "struct FormulaRichTextStyle");
    enter(v, depth);
    FormulaRichTextStyle s;
    // Makes a reader tied to one flag of `s`. It holds a reference, which works because the
    // readers run before `s` is returned.
    auto flag = [](bool& b) { return [&b](const decode::Node& e) { b = decode::from_node<bool>(e); }; };
    auto color = [](std::optional<FormulaRichTextColor>& c) {
        return [&c](const decode::Node& e) {
            // A null color means the same as an absent one: the field stays unset.
            if (e.kind() == Kind::Null) return;
            if (e.kind() != Kind::String) decode::invalid_type(e, expected_of(kColorNames));
            auto found = find_name<FormulaRichTextColor>(kColorNames, e.as_string());
            if (!found) unknown_variant(e, e.as_string(), expected_of(kColorNames));
            c = *found;
        };
    };
    std::vector<Member> m = {{"bold", false, flag(s.bold)},
                             {"italic", false, flag(s.italic)},
                             {"underline", false, flag(s.underline)},
                             {"strikethrough", false, flag(s.strikethrough)},
                             {"code", false, flag(s.code)},
                             {"color", false, color(s.color)},
                             {"background", false, color(s.background)}};
    read_members(v, m);
    return s;
}

FormulaRichTextSpan FormulaRichTextSpan::from_node(const decode::Node& v, int depth) {
    if (v.kind() != Kind::Object) decode::invalid_type(v, "struct FormulaRichTextSpan");
    enter(v, depth);
    FormulaRichTextSpan s;
    std::vector<Member> m = {
        {"text", true, [&](const decode::Node& e) { s.text = read_string(e); }},
        {"style", false,
         [&](const decode::Node& e) {
             // A null style counts as no style, whereas {} sets one with default settings; the two
             // are written back differently.
             if (e.kind() != Kind::Null) s.style = FormulaRichTextStyle::from_node(e, depth + 1);
         }},
        {"href", false, [&](const decode::Node& e) { s.href = decode::from_node<std::optional<std::string>>(e); }}};
    read_members(v, m);
    return s;
}

// Reads the tag first and then only the members of that kind. An unknown tag fails before any
// other member is looked at, and members that belong to other kinds are skipped unread.
FormulaValue FormulaValue::from_node(const decode::Node& v, int depth) {
    if (v.kind() != Kind::Object) decode::invalid_type(v, "internally tagged enum FormulaValue");
    enter(v, depth);
    std::string tag = tag_member(v, "kind", "variant identifier");
    auto kind = find_name<FormulaValueKind>(kValueNames, tag);
    if (!kind) unknown_variant(v, tag, expected_of(kValueNames));
    FormulaValue out;
    out.kind = *kind;
    std::vector<Member> m;
    switch (*kind) {
        case FormulaValueKind::Empty:
            break;
        case FormulaValueKind::Boolean:
            m.push_back({"value", true, [&](const decode::Node& e) { out.boolean = decode::from_node<bool>(e); }});
            break;
        case FormulaValueKind::Number:
            m.push_back({"value", true, [&](const decode::Node& e) { out.number = decode::from_node<double>(e); }});
            break;
        case FormulaValueKind::Text:
            m.push_back({"value", true, [&](const decode::Node& e) { out.text = read_string(e); }});
            m.push_back({"spans", false, [&](const decode::Node& e) {
                             if (e.kind() != Kind::Array) decode::invalid_type(e, "a sequence");
                             // The spans array and each span take a level apiece: for a value at
                             // depth 3 the array is at 4 and its spans at 5.
                             enter(e, depth + 1);
                             e.elements([&](const decode::Node& s) {
                                 out.spans.push_back(FormulaRichTextSpan::from_node(s, depth + 2));
                             });
                         }});
            break;
        case FormulaValueKind::Date:
            m.push_back({"start", true, [&](const decode::Node& e) { out.start = decode::from_node<int64_t>(e); }});
            m.push_back(
                {"end", false, [&](const decode::Node& e) { out.end = decode::from_node<std::optional<int64_t>>(e); }});
            m.push_back(
                {"includeTime", true, [&](const decode::Node& e) { out.include_time = decode::from_node<bool>(e); }});
            break;
        case FormulaValueKind::List:
            m.push_back({"items", true, [&](const decode::Node& e) {
                             // A list and its items array make one level, as the evaluator counts
                             // nesting, so every value it builds (64 levels) reads back.
                             if (e.kind() != Kind::Array) decode::invalid_type(e, "a sequence");
                             // Passing the list's own depth keeps the array from adding a level: a
                             // list at depth 5 has its items at depth 6, where the spans of a text
                             // would be at 7. Using depth + 1 here would halve the nesting that
                             // lists can reach.
                             enter(e, depth);
                             e.elements([&](const decode::Node& s) {
                                 out.items.push_back(FormulaValue::from_node(s, depth + 1));
                             });
                         }});
            break;
    }
    // Runs for empty values too, with no expected members, so whatever else the object holds is
    // ignored.
    read_members(v, m, "kind");
    return out;
}

// The element type sits behind a pointer because a type cannot contain itself by value. A list of
// lists of numbers is thus a chain of three linked types.
FormulaValueType FormulaValueType::list_of(FormulaValueType element) {
    FormulaValueType t(FormulaValueTypeKind::List);
    t.element = std::make_unique<FormulaValueType>(std::move(element));
    return t;
}

// Copies the whole chain of element types, so the copy shares nothing with the source and either
// can be changed or destroyed on its own.
FormulaValueType::FormulaValueType(const FormulaValueType& o)
    : kind(o.kind), element(o.element ? std::make_unique<FormulaValueType>(*o.element) : nullptr) {}

FormulaValueType& FormulaValueType::operator=(const FormulaValueType& o) {
    // Builds a full copy first and then moves it in. This keeps an assignment from the object's
    // own element working, since the source has been copied before the old chain is released. It
    // relies on the move assignment: without one, this line would call itself again without end.
    if (this != &o) *this = FormulaValueType(o);
    return *this;
}

FormulaValueType::~FormulaValueType() = default;

// Walks both chains in a loop instead of recursing. For a list of numbers and a list of text the
// first round finds two lists, and the second finds different kinds and returns false.
bool operator==(const FormulaValueType& a, const FormulaValueType& b) {
    const FormulaValueType* x = &a;
    const FormulaValueType* y = &b;
    while (true) {
        if (x->kind != y->kind) return false;
        if (x->kind != FormulaValueTypeKind::List) return true;
        // A list without an element type equals only another list without one; this test also
        // keeps the steps below from following a null pointer.
        if (!x->element || !y->element) return !x->element && !y->element;
        x = x->element.get();
        y = y->element.get();
    }
}

// Only "list" has a member to read. For the other kinds nothing after the tag is looked at, so
// {"kind":"number","element":1} is accepted as a plain number type.
FormulaValueType FormulaValueType::from_node(const decode::Node& v, int depth) {
    if (v.kind() != Kind::Object) decode::invalid_type(v, "internally tagged enum FormulaValueType");
    enter(v, depth);
    std::string tag = tag_member(v, "kind", "variant identifier");
    auto kind = find_name<FormulaValueTypeKind>(kTypeNames, tag);
    if (!kind) unknown_variant(v, tag, expected_of(kTypeNames));
    FormulaValueType out(*kind);
    if (*kind == FormulaValueTypeKind::List) {
        // The element is required when reading, so a list type that comes from JSON always has
        // one. Each nested list adds one level of depth.
        std::vector<Member> m = {{"element", true, [&](const decode::Node& e) {
                                      out.element =
                                          std::make_unique<FormulaValueType>(FormulaValueType::from_node(e, depth + 1));
                                  }}};
        read_members(v, m, "kind");
    }
    return out;
}

namespace {

// The position in this list is part of the format: the array form reads by it, and the object form
// picks its readers by the same indexes. The readers refer to `d`, so they must run before it goes
// out of scope.
std::vector<std::function<void(const decode::Node&)>> diagnostic_fields(FormulaDiagnostic& d, int depth) {
    return {
        [&d](const decode::Node& e) { d.code = read_string(e); },
        [&d](const decode::Node& e) {
            if (e.kind() != Kind::String) decode::invalid_type(e, expected_of(kSeverityNames));
            auto s = find_name<FormulaDiagnosticSeverity>(kSeverityNames, e.as_string());
            if (!s) unknown_variant(e, e.as_string(), expected_of(kSeverityNames));
            d.severity = *s;
        },
        [&d](const decode::Node& e) { d.message = read_string(e); },
        [&d, depth](const decode::Node& e) { d.span = FormulaSourceSpan::from_node(e, depth + 1); },
        [&d](const decode::Node& e) { d.suggestion = decode::from_node<std::optional<std::string>>(e); },
    };
}

}  // namespace

FormulaDiagnostic FormulaDiagnostic::from_node(const decode::Node& v, int depth) {
    FormulaDiagnostic d;
    auto f = diagnostic_fields(d, depth);
    if (v.kind() == Kind::Object) {
        enter(v, depth);
        // Only the object form may leave out the suggestion; an array must hold all five elements.
        std::vector<Member> m = {{"code", true, f[0]},
                                 {"severity", true, f[1]},
                                 {"message", true, f[2]},
                                 {"span", true, f[3]},
                                 {"suggestion", false, f[4]}};
        read_members(v, m);
    } else if (v.kind() == Kind::Array) {
        enter(v, depth);
        read_positional(v, f, 0, "struct FormulaDiagnostic with 5 elements", "fewer elements in array", 5);
    } else {
        decode::invalid_type(v, "struct FormulaDiagnostic");
    }
    return d;
}

FormulaEvaluationResult FormulaEvaluationResult::ready(FormulaValue value, FormulaValueType type,
                                                       std::vector<std::string> deps) {
    FormulaEvaluationResult r;
    r.status = FormulaResultStatus::Ready;
    r.value = std::move(value);
    r.value_type = std::move(type);
    r.dependencies = std::move(deps);
    return r;
}

FormulaEvaluationResult FormulaEvaluationResult::error(std::string code, std::string message,
                                                       std::vector<FormulaDiagnostic> diagnostics) {
    FormulaEvaluationResult r;
    r.status = FormulaResultStatus::Error;
    r.code = std::move(code);
    r.message = std::move(message);
    r.diagnostics = std::move(diagnostics);
    return r;
}

// Looks only at the fields that belong to the status. Pending results carry no data, so two of
// them are always equal, while two errors must also agree in their diagnostics and the order of
// these.
bool operator==(const FormulaEvaluationResult& a, const FormulaEvaluationResult& b) {
    if (a.status != b.status) return false;
    switch (a.status) {
        case FormulaResultStatus::Ready:
            return a.value == b.value && a.value_type == b.value_type && a.dependencies == b.dependencies;
        case FormulaResultStatus::Pending:
            return true;
        case FormulaResultStatus::Error:
            return a.code == b.code && a.message == b.message && a.diagnostics == b.diagnostics;
    }
    return false;
}

// The status decides which members are expected. A pending result expects none, so everything
// besides its status is ignored.
FormulaEvaluationResult FormulaEvaluationResult::from_node(const decode::Node& v, int depth) {
    if (v.kind() != Kind::Object) decode::invalid_type(v, "internally tagged enum FormulaEvaluationResult");
    enter(v, depth);
    std::string tag = tag_member(v, "status", "variant identifier");
    auto status = find_name<FormulaResultStatus>(kStatusNames, tag);
    if (!status) unknown_variant(v, tag, expected_of(kStatusNames));
    FormulaEvaluationResult r;
    r.status = *status;
    std::vector<Member> m;
    if (*status == FormulaResultStatus::Ready) {
        m.push_back({"value", true, [&](const decode::Node& e) { r.value = FormulaValue::from_node(e, depth + 1); }});
        m.push_back({"valueType", true,
                     [&](const decode::Node& e) { r.value_type = FormulaValueType::from_node(e, depth + 1); }});
        m.push_back({"dependencies", true, [&](const decode::Node& e) {
                         // Checks the depth of an array only; a value of another kind is left to
                         // the typed decoder on the next line.
                         if (e.kind() == Kind::Array) enter(e, depth + 1);
                         r.dependencies = decode::from_node<std::vector<std::string>>(e);
                     }});
    } else if (*status == FormulaResultStatus::Error) {
        m.push_back({"code", true, [&](const decode::Node& e) { r.code = read_string(e); }});
        m.push_back({"message", true, [&](const decode::Node& e) { r.message = read_string(e); }});
        // Optional because the writer leaves the member out when there are no diagnostics; an
        // error without them then reads back with an empty list.
        m.push_back({"diagnostics", false, [&](const decode::Node& e) {
                         if (e.kind() != Kind::Array) decode::invalid_type(e, "a sequence");
                         enter(e, depth + 1);
                         // The array lies one level below the result and each diagnostic two, so a
                         // diagnostic's span is at the third level down.
                         e.elements([&](const decode::Node& d) {
                             r.diagnostics.push_back(FormulaDiagnostic::from_node(d, depth + 2));
                         });
                     }});
    }
    read_members(v, m, "status");
    return r;
}

void write_json(JsonOut& out, const FormulaRichTextStyle& s) {
    bool first = true;
    out.raw("{");
    // Only flags that are set are written, so a default style comes out as {}. Any of the members
    // may turn out to be the first one, which is why they all share `first` instead of having
    // fixed commas.
    auto flag = [&](std::string_view name, bool b) {
        if (!b) return;
        out.key(name, first);
        out.boolean(true);
    };
    flag("bold", s.bold);
    flag("italic", s.italic);
    flag("underline", s.underline);
    flag("strikethrough", s.strikethrough);
    flag("code", s.code);
    if (s.color) {
        out.key("color", first);
        out.string(to_string(*s.color));
    }
    if (s.background) {
        out.key("background", first);
        out.string(to_string(*s.background));
    }
    out.raw("}");
}

void write_json(JsonOut& out, const FormulaRichTextSpan& s) {
    out.raw("{\"text\":");
    out.string(s.text);
    // A style that is present but has nothing set is still written, as "style":{}, so that it
    // reads back as present.
    if (s.style) {
        out.raw(",\"style\":");
        write_json(out, *s.style);
    }
    if (s.href) {
        out.raw(",\"href\":");
        out.string(*s.href);
    }
    out.raw("}");
}

// Writes the tag first and then only the fields of that kind. Spans and the end of a date are left
// out when there are none, which the reader accepts because it treats both as optional.
void write_json(JsonOut& out, const FormulaValue& v) {
    out.raw("{\"kind\":");
    out.string(kValueNames[static_cast<size_t>(v.kind)]);
    switch (v.kind) {
        case FormulaValueKind::Empty:
            break;
        case FormulaValueKind::Boolean:
            out.raw(",\"value\":");
            out.boolean(v.boolean);
            break;
        case FormulaValueKind::Number:
            out.raw(",\"value\":");
            out.number(v.number);
            break;
        case FormulaValueKind::Text:
            out.raw(",\"value\":");
            out.string(v.text);
            if (!v.spans.empty()) {
                out.raw(",\"spans\":[");
                for (size_t i = 0; i < v.spans.size() && out.ok(); ++i) {
                    if (i) out.raw(",");
                    write_json(out, v.spans[i]);
                }
                out.raw("]");
            }
            break;
        case FormulaValueKind::Date:
            out.raw(",\"start\":");
            out.integer(v.start);
            if (v.end) {
                out.raw(",\"end\":");
                out.integer(*v.end);
            }
            out.raw(",\"includeTime\":");
            out.boolean(v.include_time);
            break;
        case FormulaValueKind::List:
            out.raw(",\"items\":[");
            // Nested lists recurse through this function; the check of the output ends the loop
            // early at each level once writing has failed.
            for (size_t i = 0; i < v.items.size() && out.ok(); ++i) {
                if (i) out.raw(",");
                write_json(out, v.items[i]);
            }
            out.raw("]");
            break;
    }
    out.raw("}");
}

void write_json(JsonOut& out, const FormulaValueType& t) {
    out.raw("{\"kind\":");
    out.string(kTypeNames[static_cast<size_t>(t.kind)]);
    if (t.kind == FormulaValueTypeKind::List) {
        out.raw(",\"element\":");
        // The reader requires an element for a list type, so one without an element is written
        // with a default type in its place instead of dropping the member.
        if (t.element)
            write_json(out, *t.element);
        else
            write_json(out, FormulaValueType());
    }
    out.raw("}");
}

void write_json(JsonOut& out, const FormulaDiagnostic& d) {
    out.raw("{\"code\":");
    out.string(d.code);
    out.raw(",\"severity\":");
    out.string(kSeverityNames[static_cast<size_t>(d.severity)]);
    out.raw(",\"message\":");
    out.string(d.message);
    out.raw(",\"span\":");
    write_json(out, d.span);
    // Left out when unset, which matches the reader of the object form, where this is the one
    // optional member.
    if (d.suggestion) {
        out.raw(",\"suggestion\":");
        out.string(*d.suggestion);
    }
    out.raw("}");
}

// A pending result has neither branch to write and comes out as {"status":"pending"}.
void write_json(JsonOut& out, const FormulaEvaluationResult& r) {
    out.raw("{\"status\":");
    out.string(kStatusNames[static_cast<size_t>(r.status)]);
    if (r.status == FormulaResultStatus::Ready) {
        out.raw(",\"value\":");
        write_json(out, r.value);
        out.raw(",\"valueType\":");
        write_json(out, r.value_type);
        out.raw(",\"dependencies\":[");
        for (size_t i = 0; i < r.dependencies.size(); ++i) {
            if (i) out.raw(",");
            out.string(r.dependencies[i]);
        }
        out.raw("]");
    } else if (r.status == FormulaResultStatus::Error) {
        out.raw(",\"code\":");
        out.string(r.code);
        out.raw(",\"message\":");
        out.string(r.message);
        // An empty list is left out altogether, and the reader takes a missing member as no
        // diagnostics.
        if (!r.diagnostics.empty()) {
            out.raw(",\"diagnostics\":[");
            for (size_t i = 0; i < r.diagnostics.size(); ++i) {
                if (i) out.raw(",");
                write_json(out, r.diagnostics[i]);
            }
            out.raw("]");
        }
    }
    out.raw("}");
}

// ---- definitions ----

FormulaGraphPosition FormulaGraphPosition::from_node(const decode::Node& v, int depth) {
    FormulaGraphPosition p;
    // One list of readers serves both forms, so {"x":1.5,"y":2} and [1.5,2] give the same
    // position.
    std::vector<std::function<void(const decode::Node&)>> f = {
        [&p](const decode::Node& e) { p.x = decode::from_node<double>(e); },
        [&p](const decode::Node& e) { p.y = decode::from_node<double>(e); }};
    if (v.kind() == Kind::Object) {
        enter(v, depth);
        std::vector<Member> m = {{"x", true, f[0]}, {"y", true, f[1]}};
        read_members(v, m);
    } else if (v.kind() == Kind::Array) {
        enter(v, depth);
        read_positional(v, f, 0, "struct FormulaGraphPosition with 2 elements", "fewer elements in array", 2);
    } else {
        decode::invalid_type(v, "struct FormulaGraphPosition");
    }
    return p;
}

FormulaGraphViewport FormulaGraphViewport::from_node(const decode::Node& v, int depth) {
    FormulaGraphViewport p;
    // The order x, y, zoom is the order of the array form; all three are required in either form.
    std::vector<std::function<void(const decode::Node&)>> f = {
        [&p](const decode::Node& e) { p.x = decode::from_node<double>(e); },
        [&p](const decode::Node& e) { p.y = decode::from_node<double>(e); },
        [&p](const decode::Node& e) { p.zoom = decode::from_node<double>(e); }};
    if (v.kind() == Kind::Object) {
        enter(v, depth);
        std::vector<Member> m = {{"x", true, f[0]}, {"y", true, f[1]}, {"zoom", true, f[2]}};
        read_members(v, m);
    } else if (v.kind() == Kind::Array) {
        enter(v, depth);
        read_positional(v, f, 0, "struct FormulaGraphViewport with 3 elements", "fewer elements in array", 3);
    } else {
        decode::invalid_type(v, "struct FormulaGraphViewport");
    }
    return p;
}

// Reads a definition from an object or from an array in the order of the list below. The syntax
// tree and the output type are read one level below the definition, so the levels they use count
// towards the same nesting limit. The stored source and the tree are read independently and are
// not compared here.
FormulaDefinition FormulaDefinition::from_node(const decode::Node& v, int depth) {
    FormulaDefinition d;
    std::vector<std::function<void(const decode::Node&)>> f = {
        [&d](const decode::Node& e) { d.version = decode::from_node<uint32_t>(e); },
        [&d](const decode::Node& e) { d.source = read_string(e); },
        [&d, depth](const decode::Node& e) { d.ast = FormulaAstNode::from_node(e, depth + 1); },
        [&d, depth](const decode::Node& e) { d.output_type = FormulaValueType::from_node(e, depth + 1); },
        [&d, depth](const decode::Node& e) {
            if (e.kind() == Kind::Array) enter(e, depth + 1);
            d.dependencies = decode::from_node<std::vector<std::string>>(e);
        },
        [&d, depth](const decode::Node& e) {
            if (e.kind() != Kind::Object) decode::invalid_type(e, "a map");
            enter(e, depth + 1);
            e.entries([&](std::string_view k, const decode::Node& p) {
                // The layout is one level down and its positions two. If an id occurs twice the
                // later position replaces the earlier one, unlike a repeated member of the
                // definition itself, which fails.
                d.layout.insert_or_assign(std::string(k), FormulaGraphPosition::from_node(p, depth + 2));
            });
        },
        [&d, depth](const decode::Node& e) {
            // A null viewport leaves the field unset, as a missing one does in the object form.
            if (e.kind() != Kind::Null) d.viewport = FormulaGraphViewport::from_node(e, depth + 1);
        }};
    if (v.kind() == Kind::Object) {
        enter(v, depth);
        // Layout and viewport are the only members that may be missing, since the writer omits
        // them when they are empty or unset.
        std::vector<Member> m = {{"version", true, f[0]},    {"source", true, f[1]},       {"ast", true, f[2]},
                                 {"outputType", true, f[3]}, {"dependencies", true, f[4]}, {"layout", false, f[5]},
                                 {"viewport", false, f[6]}};
        read_members(v, m);
    } else if (v.kind() == Kind::Array) {
        enter(v, depth);
        // The array form needs exactly seven elements, layout and viewport included. Extra
        // elements are counted but not read, and because the readers run during the walk, a bad
        // element is reported before a wrong length.
        size_t i = 0;
        v.elements([&](const decode::Node& e) {
            if (i < f.size()) f[i](e);
            ++i;
        });
        constexpr std::string_view expected = "struct FormulaDefinition with 7 elements";
        if (i < 5) invalid_length(v, i, expected);
        if (i < 7) invalid_length(v, 6, expected);
        if (i > 7) invalid_length(v, i, "fewer elements in array");
    } else {
        decode::invalid_type(v, "struct FormulaDefinition");
    }
    return d;
}

FormulaDefinition FormulaDefinition::from_text(std::string_view text) {
    return read_json_text<FormulaDefinition>(text);
}

void write_json(JsonOut& out, const FormulaGraphPosition& p) {
    out.raw("{\"x\":");
    out.number(p.x);
    out.raw(",\"y\":");
    out.number(p.y);
    out.raw("}");
}

void write_json(JsonOut& out, const FormulaGraphViewport& v) {
    out.raw("{\"x\":");
    out.number(v.x);
    out.raw(",\"y\":");
    out.number(v.y);
    out.raw(",\"zoom\":");
    out.number(v.zoom);
    out.raw("}");
}

// The five required members are always written, in a fixed order; layout and viewport follow only
// when there is something to store. A definition without them therefore reads back the same
// through the object form.
void write_json(JsonOut& out, const FormulaDefinition& d) {
    out.raw("{\"version\":");
    out.unsigned_integer(d.version);
    out.raw(",\"source\":");
    out.string(d.source);
    out.raw(",\"ast\":");
    write_json(out, d.ast);
    out.raw(",\"outputType\":");
    write_json(out, d.output_type);
    out.raw(",\"dependencies\":[");
    for (size_t i = 0; i < d.dependencies.size() && out.ok(); ++i) {
        if (i) out.raw(",");
        out.string(d.dependencies[i]);
    }
    out.raw("]");
    if (!d.layout.empty()) {
        out.raw(",\"layout\":{");
        bool first = true;
        for (const auto& [id, p] : d.layout) {
            // Tested before the key is written, so once the output has failed no further ids or
            // positions are sent.
            if (!out.ok()) break;
            out.key(id, first);
            write_json(out, p);
        }
        out.raw("}");
    }
    if (d.viewport) {
        out.raw(",\"viewport\":");
        write_json(out, *d.viewport);
    }
    out.raw("}");
}

}  // namespace korvel::services::workspace_formula
