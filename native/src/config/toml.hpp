#pragma once
// A TOML 1.0 document that keeps its text: every comment, blank line, indentation, key spelling and
// value spelling survives, so printing an unchanged document gives back its text byte for byte.
//
// Model. A document is a root table. A table maps keys, in order, to items; an item is a value, a
// standard table or an array of tables. A standard table is introduced by a header line, implied by
// the header of a sub-table (implicit), or made by dotted keys (`a.b = 1`). A value is a string,
// integer, float, boolean, date-time, array or inline table, and carries its decoration: the text
// between `=` (or `[`, `,`) and the value, and the text after it up to the end of its line or the
// next separator (spaces and a trailing comment). Blank lines and comment lines above a key belong
// to that key; those above a header belong to the header.
//
// Printing order. Header lines print in the order of their `position`; inside each header's body
// (the root's body first) the lines print in the order of their entries' `position`. Parsed items
// keep the order of the text; items added later sort after every parsed one, in the order they
// were added. A line belongs to the body of the table that holds it, or, for a dotted table, to the
// body it was written in (`section`).
//
// Reading values goes through the shared decoder (`node()`), so the record readers of the program
// work alike on JSON and on TOML.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/decode.hpp"
#include "utils/error.hpp"

namespace korvel::config::toml {

using decode::Location;

// A syntax or structure error: "{what} at line {} column {}".
class ParseError : public Error {
public:
    using Error::Error;
};

enum class ValueKind : uint8_t {
    String,
    Integer,
    Float,
    Boolean,
    OffsetDateTime,
    LocalDateTime,
    LocalDate,
    LocalTime,
    Array,
    InlineTable
};

enum class TableKind : uint8_t {
    Root,      // the document's top level
    Header,    // introduced by `[key]` (or one element of `[[key]]`)
    Implicit,  // implied by the header of a sub-table; has no line of its own
    Dotted,    // made by dotted keys in a body
    Inline     // the content of an inline table value
};

class Table;
struct Entry;

// Text around a value. Nothing means the default spacing.
struct Decor {
    std::optional<std::string> prefix;
    std::optional<std::string> suffix;
};

class Value {
public:
    Value();  // the integer 0
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    static Value string(std::string s);
    static Value integer(int64_t i);
    static Value floating(double d);
    static Value boolean(bool b);
    static Value array();
    static Value inline_table();

    ValueKind kind() const { return kind_; }
    bool is_datetime() const;

    const std::string& as_string() const { return str_; }  // String; date-times: their text
    int64_t as_integer() const { return int_; }
    double as_float() const { return float_; }
    bool as_bool() const { return bool_; }
    std::vector<Value>& items() { return items_; }
    const std::vector<Value>& items() const { return items_; }
    Table& table() { return *table_; }
    const Table& table() const { return *table_; }

    Decor decor;
    std::optional<std::string> repr;  // the value's text as written; nothing: written anew
    Location location;
    // Arrays: the text after the last element's separator (or after `[` when empty) before `]`.
    std::string array_trailing;
    bool array_trailing_comma = false;

private:
    friend class Parser;
    ValueKind kind_ = ValueKind::Integer;
    std::string str_;
    int64_t int_ = 0;
    double float_ = 0;
    bool bool_ = false;
    std::vector<Value> items_;
    std::unique_ptr<Table> table_;
};

struct ArrayOfTables;

class Table {
public:
    explicit Table(TableKind kind = TableKind::Root);
    Table(const Table&);
    Table(Table&&) noexcept;
    Table& operator=(const Table&);
    Table& operator=(Table&&) noexcept;
    ~Table();

    TableKind kind;
    std::vector<Entry> entries;

    // Header tables: the text above the header line, between the brackets, after the closing
    // bracket (spaces, comment) and the line ending. Nothing: written anew.
    std::optional<std::string> header_prefix;
    std::optional<std::string> header_key;
    std::string header_suffix;
    std::optional<std::string> header_line_end;
    bool array_element = false;  // printed as `[[key]]`
    uint64_t position = 0;       // order of the header line
    // The body that holds this table's lines: its own id for the root and header tables, the body
    // its keys were written in for dotted tables (and implicit ones that dotted keys went through).
    uint64_t section = 0;
    std::string inline_trailing;  // an empty inline table: the text between its braces
    Location location;

    Entry* find(std::string_view key);
    const Entry* find(std::string_view key) const;

    // A new value at the end of this table (and of its body). An implicit table that gets a value
    // of its own becomes a header table.
    Value& append_value(std::string key, Value v);
    // A new, empty standard table under `key`, printed after every other table.
    Table& append_table(std::string key);
    // In place: the key keeps its spelling, the lines above it and its place among its siblings.
    // A value that replaces a value takes over its decoration.
    Value& replace_with_value(Entry& e, Value v);
    // In place: an empty standard table under the entry's key.
    Table& replace_with_table(Entry& e);
    bool remove(std::string_view key);
    // A dotted or implicit table becomes a header table of its own (printed after all others), so
    // that it still shows in the text when nothing else does.
    void make_header();

private:
    void ensure_body();
};

struct ArrayOfTables {
    std::vector<Table> tables;
};

class Item {
public:
    Item() = default;
    Item(Value v) : v_(std::move(v)) {}          // NOLINT
    Item(Table t) : v_(std::move(t)) {}          // NOLINT
    Item(ArrayOfTables a) : v_(std::move(a)) {}  // NOLINT

    bool is_value() const { return std::holds_alternative<Value>(v_); }
    bool is_table() const { return std::holds_alternative<Table>(v_); }
    bool is_array_of_tables() const { return std::holds_alternative<ArrayOfTables>(v_); }
    // A value that is an inline table.
    bool is_inline_table() const { return is_value() && value().kind() == ValueKind::InlineTable; }

    Value& value() { return std::get<Value>(v_); }
    const Value& value() const { return std::get<Value>(v_); }
    Table& table() { return std::get<Table>(v_); }
    const Table& table() const { return std::get<Table>(v_); }
    ArrayOfTables& array_of_tables() { return std::get<ArrayOfTables>(v_); }
    const ArrayOfTables& array_of_tables() const { return std::get<ArrayOfTables>(v_); }

private:
    std::variant<Value, Table, ArrayOfTables> v_;
};

struct Entry {
    std::string key;
    Item item;
    // The line of a value (in a body or an inline table). Nothing: written anew.
    std::optional<std::string> prefix;    // blank lines, comment lines and indentation before the key
    std::optional<std::string> key_text;  // the key as written (the dotted path from its body), up to `=`
    std::optional<std::string> line_end;  // "\n", "\r\n", or "" at the end of the text
    uint64_t position = 0;
    Location location;
};

class Document {
public:
    Document();

    std::string leading;  // printed before everything else (a byte-order mark, a new file's header)
    Table root;
    std::string trailing;        // blank lines and comments after the last line
    std::string newline = "\n";  // the line ending of new lines: the text's own
};

// Parses TOML 1.0 text (UTF-8). Failure: ParseError naming the line and column.
Document parse(std::string_view text);
std::string print(const Document& doc);

// Turns an inline table into a standard table with the same keys in the same order.
Table to_standard_table(const Value& inline_table);

// The text TOML uses for a key (bare when it can be) and for a new value.
std::string key_repr(std::string_view key);
std::string value_repr(const Value& v);

// A value, table or array of tables seen by the shared decoder.
class TomlNode final : public decode::Node {
public:
    explicit TomlNode(const Value& v) : value_(&v) {}
    explicit TomlNode(const Table& t) : table_(&t) {}
    explicit TomlNode(const ArrayOfTables& a) : aot_(&a) {}
    static TomlNode of(const Item& item);

    Kind kind() const override;
    bool as_bool() const override { return value_->as_bool(); }
    int64_t as_int() const override { return value_->as_integer(); }
    double as_float() const override { return value_->as_float(); }
    std::string_view as_string() const override { return value_->as_string(); }
    size_t size() const override;
    void elements(decode::FnRef<void(const decode::Node&)> f) const override;
    void entries(decode::FnRef<void(std::string_view, const decode::Node&)> f) const override;
    std::optional<Location> location() const override;

private:
    TomlNode() = default;
    const Value* value_ = nullptr;
    const Table* table_ = nullptr;
    const ArrayOfTables* aot_ = nullptr;
};

}  // namespace korvel::config::toml
