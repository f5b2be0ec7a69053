#pragma once
// The formula records: syntax trees, values, types, results, diagnostics and definitions, with
// their compact JSON forms (written into any JsonSink, or as a JSON value) and their readers.
//
// Reading: `T::from_node(node, depth)` reads from any decode::Node, `depth` being the nesting level
// of `node` in its document (1 for the document itself); arrays and objects deeper than
// kMaxJsonDepth fail with "recursion limit exceeded" before anything below them is read, so a
// record read from outside input is never nested deeper than that. A value's list counts once with
// its items array, as the evaluator counts value nesting, so every result it builds reads back. `T::from_text` reads
// stored JSON text; `decode_node` lets the decode layer read the record as a member of a top-level record (a
// configuration's `formula`, a cell value's `formulaResult`), that is at level 2.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "services/workspace_formula/json_out.hpp"
#include "services/workspace_formula/located_json.hpp"
#include "services/workspace_formula/read.hpp"

namespace korvel::services::workspace_formula {

// ---- syntax trees ----------------------------------------------------------------------------

struct FormulaSourceSpan {
    uint64_t start = 0;
    uint64_t end = 0;  // exclusive; both in UTF-16 code units of the source
    bool operator==(const FormulaSourceSpan&) const = default;
    static FormulaSourceSpan from_node(const decode::Node& v, int depth = 1);
};

// null, a boolean, a number or a text; no tag on the wire.
using FormulaLiteralValue = std::variant<std::monostate, bool, double, std::string>;

enum class FormulaUnaryOperator { Positive, Negative, Not };
enum class FormulaBinaryOperator {
    Add,
    Subtract,
    Multiply,
    Divide,
    Modulo,
    Power,
    Equal,
    NotEqual,
    LessThan,
    LessThanOrEqual,
    GreaterThan,
    GreaterThanOrEqual,
    And,
    Or,
};
std::string_view to_string(FormulaUnaryOperator op);
std::string_view to_string(FormulaBinaryOperator op);

enum class FormulaAstKind { Literal, List, Property, Variable, Unary, Binary, Conditional, Call };
std::string_view to_string(FormulaAstKind kind);

// One node of a syntax tree. Which members mean something depends on `kind`:
//   literal      value
//   list         children = items
//   property     property_id, property_name
//   variable     name
//   unary        unary_operator, children = {operand}
//   binary       binary_operator, children = {left, right}
//   conditional  children = {whenTrue, whenFalse, condition}
//   call         name = the function name, children = arguments
// A node owns its subtree; copies are deep.
struct FormulaAstNode {
    FormulaAstKind kind = FormulaAstKind::Literal;
    std::string id;
    FormulaSourceSpan span;
    FormulaLiteralValue value;
    std::string property_id;
    std::string property_name;
    std::string name;
    FormulaUnaryOperator unary_operator = FormulaUnaryOperator::Positive;
    FormulaBinaryOperator binary_operator = FormulaBinaryOperator::Add;
    std::vector<FormulaAstNode> children;

    const FormulaAstNode& operand() const { return children.at(0); }
    const FormulaAstNode& left() const { return children.at(0); }
    const FormulaAstNode& right() const { return children.at(1); }
    const FormulaAstNode& when_true() const { return children.at(0); }
    const FormulaAstNode& when_false() const { return children.at(1); }
    const FormulaAstNode& condition() const { return children.at(2); }

    static FormulaAstNode from_node(const decode::Node& v, int depth = 1);
    static FormulaAstNode from_text(std::string_view text);
    static FormulaAstNode decode_node(const decode::Node& v) { return from_node(v, 2); }
};

void write_json(JsonOut& out, const FormulaSourceSpan& span);
void write_json(JsonOut& out, const FormulaAstNode& node);

// ---- values, types, results ------------------------------------------------------------------

enum class FormulaRichTextColor { Default, Gray, Brown, Orange, Yellow, Green, Blue, Purple, Pink, Red };
std::string_view to_string(FormulaRichTextColor c);

struct FormulaRichTextStyle {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikethrough = false;
    bool code = false;
    std::optional<FormulaRichTextColor> color;
    std::optional<FormulaRichTextColor> background;
    bool operator==(const FormulaRichTextStyle&) const = default;
    static FormulaRichTextStyle from_node(const decode::Node& v, int depth = 1);
};

struct FormulaRichTextSpan {
    std::string text;
    std::optional<FormulaRichTextStyle> style;
    std::optional<std::string> href;
    bool operator==(const FormulaRichTextSpan&) const = default;
    static FormulaRichTextSpan from_node(const decode::Node& v, int depth = 1);
};

enum class FormulaValueKind { Empty, Boolean, Number, Text, Date, List };

struct FormulaValue {
    FormulaValueKind kind = FormulaValueKind::Empty;
    bool boolean = false;                    // boolean
    double number = 0;                       // number
    std::string text;                        // text
    std::vector<FormulaRichTextSpan> spans;  // text; empty for plain text
    int64_t start = 0;                       // date
    std::optional<int64_t> end;              // date; present for a range
    bool include_time = false;               // date
    std::vector<FormulaValue> items;         // list

    static FormulaValue empty() { return {}; }
    static FormulaValue of_boolean(bool b);
    static FormulaValue of_number(double d);
    static FormulaValue of_text(std::string s, std::vector<FormulaRichTextSpan> spans = {});
    static FormulaValue of_date(int64_t start, std::optional<int64_t> end, bool include_time);
    static FormulaValue of_list(std::vector<FormulaValue> items);

    // Structural equality: numbers by IEEE comparison (0 == -0, NaN equals nothing), texts with their
    // spans, dates with "end" and "includeTime", lists item by item.
    friend bool operator==(const FormulaValue& a, const FormulaValue& b);

    static FormulaValue from_node(const decode::Node& v, int depth = 1);
    static FormulaValue decode_node(const decode::Node& v) { return from_node(v, 2); }
};

enum class FormulaValueTypeKind { Unknown, Empty, Boolean, Number, Text, Date, DateRange, List };

struct FormulaValueType {
    FormulaValueTypeKind kind = FormulaValueTypeKind::Unknown;
    std::unique_ptr<FormulaValueType> element;  // list only

    FormulaValueType() = default;
    explicit FormulaValueType(FormulaValueTypeKind k) : kind(k) {}
    static FormulaValueType list_of(FormulaValueType element);
    FormulaValueType(const FormulaValueType& o);
    FormulaValueType& operator=(const FormulaValueType& o);
    FormulaValueType(FormulaValueType&&) noexcept = default;
    FormulaValueType& operator=(FormulaValueType&&) noexcept = default;
    ~FormulaValueType();

    friend bool operator==(const FormulaValueType& a, const FormulaValueType& b);

    static FormulaValueType from_node(const decode::Node& v, int depth = 1);
    static FormulaValueType decode_node(const decode::Node& v) { return from_node(v, 2); }
};

enum class FormulaDiagnosticSeverity { Error, Warning, Info };

struct FormulaDiagnostic {
    std::string code;
    FormulaDiagnosticSeverity severity = FormulaDiagnosticSeverity::Error;
    std::string message;
    FormulaSourceSpan span;
    std::optional<std::string> suggestion;
    bool operator==(const FormulaDiagnostic&) const = default;
    static FormulaDiagnostic from_node(const decode::Node& v, int depth = 1);
    static FormulaDiagnostic decode_node(const decode::Node& v) { return from_node(v, 2); }
};

enum class FormulaResultStatus { Ready, Pending, Error };

struct FormulaEvaluationResult {
    FormulaResultStatus status = FormulaResultStatus::Pending;
    FormulaValue value;                          // ready
    FormulaValueType value_type;                 // ready
    std::vector<std::string> dependencies;       // ready
    std::string code;                            // error
    std::string message;                         // error
    std::vector<FormulaDiagnostic> diagnostics;  // error

    static FormulaEvaluationResult ready(FormulaValue value, FormulaValueType type, std::vector<std::string> deps);
    static FormulaEvaluationResult pending() { return {}; }
    static FormulaEvaluationResult error(std::string code, std::string message,
                                         std::vector<FormulaDiagnostic> diagnostics = {});

    friend bool operator==(const FormulaEvaluationResult& a, const FormulaEvaluationResult& b);

    static FormulaEvaluationResult from_node(const decode::Node& v, int depth = 1);
    static FormulaEvaluationResult decode_node(const decode::Node& v) { return from_node(v, 2); }
};

void write_json(JsonOut& out, const FormulaRichTextStyle& style);
void write_json(JsonOut& out, const FormulaRichTextSpan& span);
void write_json(JsonOut& out, const FormulaValue& value);
void write_json(JsonOut& out, const FormulaValueType& type);
void write_json(JsonOut& out, const FormulaDiagnostic& diagnostic);
void write_json(JsonOut& out, const FormulaEvaluationResult& result);

// ---- definitions -----------------------------------------------------------------------------

struct FormulaGraphPosition {
    double x = 0;
    double y = 0;
    static FormulaGraphPosition from_node(const decode::Node& v, int depth = 1);
};

struct FormulaGraphViewport {
    double x = 0;
    double y = 0;
    double zoom = 1;
    static FormulaGraphViewport from_node(const decode::Node& v, int depth = 1);
};

struct FormulaDefinition {
    uint32_t version = 1;
    std::string source;
    FormulaAstNode ast;
    FormulaValueType output_type;
    std::vector<std::string> dependencies;
    std::map<std::string, FormulaGraphPosition> layout;
    std::optional<FormulaGraphViewport> viewport;

    static FormulaDefinition from_node(const decode::Node& v, int depth = 1);
    static FormulaDefinition from_text(std::string_view text);
    static FormulaDefinition decode_node(const decode::Node& v) { return from_node(v, 2); }
};

void write_json(JsonOut& out, const FormulaGraphPosition& p);
void write_json(JsonOut& out, const FormulaGraphViewport& v);
void write_json(JsonOut& out, const FormulaDefinition& d);

// The record as a JSON value with the same members and values.
template <typename T>
json to_json_value(const T& record) {
    return json::parse(to_json_text(record));
}

// Reads a record from a JSON value (command arguments) or from stored JSON text.
template <typename T>
T read_json_value(const json& v, int depth = 1) {
    decode::JsonNode n(v);
    return T::from_node(n, depth);
}
template <typename T>
T read_json_text(std::string_view text) {
    LocatedDocument doc(text);
    return T::from_node(doc.root(), 1);
}

}  // namespace korvel::services::workspace_formula
