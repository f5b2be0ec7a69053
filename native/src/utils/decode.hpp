#pragma once
// The shared record-decoding layer: values from JSON (command arguments) and from TOML (the
// preferences file) into C++ values, with one set of failure texts:
//   "invalid type: {found}, expected {what}"      "invalid value: {found}, expected {what}"
//   "missing field `{}`"                          "duplicate field `{}`"
//   "unknown variant `{}`, expected {words}"      "recursion limit exceeded"
// A failure inside a value whose position is known (TOML) ends with " at line {} column {}".
//
// Both sources are seen through `decode::Node`, so a record is written once and reads from either:
//
//     struct Criterion {
//         std::string property;
//         SortOrder order = SortOrder::Asc;
//         static Criterion decode_node(const decode::Node& v) {
//             Criterion c;
//             decode::RecordReader(v, "struct Criterion")
//                 .required("property", c.property)
//                 .field("order", c.order)
//                 .read();
//             return c;
//         }
//     };
//
// Records that only ever come from JSON may instead have `static T decode_json(const json&)`.
// Entry points: `decode::from_json<T>(json)`, `decode::from_node<T>(node)`, `decode::parse(text)`.
#include <array>
#include <cmath>
#include <functional>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/error.hpp"

namespace korvel::decode {

using json = nlohmann::json;

// Deepest nesting of arrays and objects (tables) accepted from any source.
inline constexpr int kMaxDepth = 128;

// A decoding failure; its message is the decoder's text.
class DecodeError : public Error {
public:
    using Error::Error;
};

// A non-owning reference to a callable, for the visiting functions of `Node`.
template <typename Sig>
class FnRef;
template <typename R, typename... A>
class FnRef<R(A...)> {
public:
    template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, FnRef> && std::is_invocable_r_v<R, F&, A...>)
        FnRef(F&& f)  // NOLINT: implicit by design
        : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))), call_([](void* o, A... a) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
          }) {}
    R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

private:
    void* obj_;
    R (*call_)(void*, A...);
};

struct Location {
    uint32_t line = 0;    // 1-based
    uint32_t column = 0;  // 1-based, in characters
};

// One value being decoded, from whichever source.
class Node {
public:
    enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, DateTime, Array, Object };

    virtual ~Node() = default;
    virtual Kind kind() const = 0;
    virtual bool as_bool() const { return false; }
    virtual int64_t as_int() const { return 0; }               // Integer
    virtual uint64_t as_uint() const { return 0; }             // Unsigned: integers above the int64 range
    virtual double as_float() const { return 0; }              // Float
    virtual std::string_view as_string() const { return {}; }  // String; DateTime: its text
    virtual size_t size() const { return 0; }                  // Array, Object
    virtual void elements(FnRef<void(const Node&)>) const {}
    virtual void entries(FnRef<void(std::string_view, const Node&)>) const {}
    virtual std::optional<Location> location() const { return std::nullopt; }
    // The JSON value itself when the source is JSON.
    virtual const json* json_value() const { return nullptr; }

    bool is_number() const { return kind() == Kind::Integer || kind() == Kind::Unsigned || kind() == Kind::Float; }
};

// A JSON value as a Node.
class JsonNode final : public Node {
public:
    explicit JsonNode(const json& v) : v_(v) {}
    Kind kind() const override;
    bool as_bool() const override { return v_.get<bool>(); }
    int64_t as_int() const override;
    uint64_t as_uint() const override { return v_.get<uint64_t>(); }
    double as_float() const override { return v_.get<double>(); }
    std::string_view as_string() const override { return v_.get_ref<const std::string&>(); }
    size_t size() const override { return v_.size(); }
    void elements(FnRef<void(const Node&)> f) const override;
    void entries(FnRef<void(std::string_view, const Node&)> f) const override;
    const json* json_value() const override { return &v_; }

private:
    const json& v_;
};

// How a value is named in "invalid type: {}" texts: "integer `5`", "string \"x\"", "map", …
std::string describe(const Node& v);
std::string describe(const json& v);

// " at line {} column {}" when the node's place is known, else "".
std::string where(const Node& v);

[[noreturn]] void fail(const Node& at, std::string message);
[[noreturn]] void invalid_type(const Node& v, std::string_view expected);
[[noreturn]] void invalid_value(const Node& v, std::string_view expected);
[[noreturn]] void invalid_type(const json& v, std::string_view expected);
[[noreturn]] void invalid_value(const json& v, std::string_view expected);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string expected_words(const std::vector<std::string_view>& words);

// Any value as JSON: TOML tables become objects, arrays arrays, date-times their text. Fails with
// "recursion limit exceeded" beyond kMaxDepth levels.
json to_json(const Node& v);

template <typename T>
struct Decoder;  // specialised below and by records

template <typename T>
T from_node(const Node& v) {
    return Decoder<T>::decode(v);
}

template <typename T>
T from_json(const json& v) {
    JsonNode n(v);
    return Decoder<T>::decode(n);
}

namespace detail {
template <typename T>
constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<T, int8_t>)
        return "i8";
    else if constexpr (std::is_same_v<T, int16_t>)
        return "i16";
    else if constexpr (std::is_same_v<T, int32_t>)
        return "i32";
    else if constexpr (std::is_same_v<T, int64_t>)
        return "i64";
    else if constexpr (std::is_same_v<T, uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<T, uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<T, uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<T, uint64_t>)
        return "u64";
    else if constexpr (std::is_signed_v<T>)
        return "i64";
    else
        return "u64";
}
}  // namespace detail

// Any value, kept as JSON (JSON-shaped preferences, free-form payloads).
template <>
struct Decoder<json> {
    static json decode(const Node& v);
};

template <>
struct Decoder<std::string> {
    static std::string decode(const Node& v) {
        if (v.kind() != Node::Kind::String) invalid_type(v, "a string");
        return std::string(v.as_string());
    }
};

template <>
struct Decoder<bool> {
    static bool decode(const Node& v) {
        if (v.kind() != Node::Kind::Boolean) invalid_type(v, "a boolean");
        return v.as_bool();
    }
};

template <typename T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct Decoder<T> {
    static T decode(const Node& v) {
        constexpr auto name = detail::int_name<T>();
        if (v.kind() == Node::Kind::Unsigned) {
            uint64_t u = v.as_uint();
            if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) invalid_value(v, name);
            return static_cast<T>(u);
        }
        if (v.kind() == Node::Kind::Integer) {
            int64_t i = v.as_int();
            if constexpr (std::is_unsigned_v<T>) {
                if (i < 0 || static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
                    invalid_value(v, name);
            } else {
                if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                    i > static_cast<int64_t>(std::numeric_limits<T>::max()))
                    invalid_value(v, name);
            }
            return static_cast<T>(i);
        }
        invalid_type(v, name);
    }
};

template <typename T>
requires std::is_floating_point_v<T>
struct Decoder<T> {
    static T decode(const Node& v) {
        switch (v.kind()) {
            case Node::Kind::Float:
                return static_cast<T>(v.as_float());
            case Node::Kind::Integer:
                return static_cast<T>(v.as_int());
            case Node::Kind::Unsigned:
                return static_cast<T>(v.as_uint());
            default:
                invalid_type(v, std::is_same_v<T, float> ? "f32" : "f64");
        }
    }
};

// Null (JSON) reads as absent; in TOML an absent value is a missing key.
template <typename T>
struct Decoder<std::optional<T>> {
    static std::optional<T> decode(const Node& v) {
        if (v.kind() == Node::Kind::Null) return std::nullopt;
        return Decoder<T>::decode(v);
    }
};

template <typename T>
struct Decoder<std::vector<T>> {
    static std::vector<T> decode(const Node& v) {
        if (v.kind() != Node::Kind::Array) invalid_type(v, "a sequence");
        std::vector<T> out;
        out.reserve(v.size());
        v.elements([&](const Node& e) { out.push_back(Decoder<T>::decode(e)); });
        return out;
    }
};

template <typename T>
struct Decoder<std::map<std::string, T>> {
    static std::map<std::string, T> decode(const Node& v) {
        if (v.kind() != Node::Kind::Object) invalid_type(v, "a map");
        std::map<std::string, T> out;
        v.entries(
            [&](std::string_view k, const Node& e) { out.insert_or_assign(std::string(k), Decoder<T>::decode(e)); });
        return out;
    }
};

// Records: `static T decode_node(const Node&)` (JSON and TOML) or `static T decode_json(const json&)`.
template <typename T>
concept HasNodeDecode = requires(const Node& v) {
    { T::decode_node(v) } -> std::same_as<T>;
};
template <typename T>
concept HasMemberDecode = requires(const json& v) {
    { T::decode_json(v) } -> std::same_as<T>;
};

template <typename T>
requires HasNodeDecode<T>
struct Decoder<T> {
    static T decode(const Node& v) { return T::decode_node(v); }
};

template <typename T>
requires(HasMemberDecode<T> && !HasNodeDecode<T>) struct Decoder<T> {
    static T decode(const Node& v) {
        if (const json* j = v.json_value()) return T::decode_json(*j);
        return T::decode_json(to_json(v));
    }
};

// Reads one record from an object (JSON) or a table (TOML): each entry's key is compared with the
// field names exactly; unknown keys are skipped with their values; a field met twice fails with
// "duplicate field `{}`"; a required field never met fails with "missing field `{}`". Fields that
// are not met keep the value their target already holds (the record's default). The first failure
// stops the read; the targets may then be partly written, so read into a fresh record.
class RecordReader {
public:
    // Fails with "invalid type: {}, expected {expected}" unless `v` is an object.
    RecordReader(const Node& v, std::string_view expected);

    template <typename T>
    RecordReader& field(std::string_view name, T& out) {
        add(name, &out, &decode_into<T>, false);
        return *this;
    }
    template <typename T>
    RecordReader& required(std::string_view name, T& out) {
        add(name, &out, &decode_into<T>, true);
        return *this;
    }
    void read();

private:
    using Fn = void (*)(const Node&, void*);
    struct Slot {
        std::string_view name;
        void* out;
        Fn fn;
        bool required;
        bool seen;
    };
    template <typename T>
    static void decode_into(const Node& v, void* out) {
        *static_cast<T*>(out) = Decoder<T>::decode(v);
    }
    void add(std::string_view name, void* out, Fn fn, bool required);

    const Node& node_;
    std::array<Slot, 24> slots_{};
    size_t count_ = 0;
};

// Reads an enumeration from one of its words (exact, case-sensitive). A word that is none of them
// fails with "unknown variant `{}`, expected {}", a value that is not a string with "invalid type".
template <typename E>
E decode_enum(const Node& v, std::initializer_list<std::pair<std::string_view, E>> words) {
    std::vector<std::string_view> names;
    for (const auto& [w, _] : words) names.push_back(w);
    if (v.kind() != Node::Kind::String) invalid_type(v, expected_words(names));
    std::string_view s = v.as_string();
    for (const auto& [w, e] : words)
        if (w == s) return e;
    fail(v, fmt::format("unknown variant `{}`, expected {}", excerpt(s), expected_words(names)));
}

// A key that an object of the text holds twice: "duplicate field `{}`". `top_key` is the key of
// the outermost object under which it lies (the key itself at the top level).
class DuplicateField : public DecodeError {
public:
    DuplicateField(std::string message, std::string top_key)
        : DecodeError(std::move(message)), top_key(std::move(top_key)) {}
    std::string top_key;
};

enum class Duplicates {
    LastWins,  // a repeated key keeps its last value
    Refuse,    // a repeated key in any object fails with DuplicateField
};

// Parses JSON text. A syntax error becomes "{message} at line {} column {}" (the token it names cut
// short); a number too large for a double "number out of range at line {} column {}" (its last
// character); nesting deeper than kMaxDepth "recursion limit exceeded at line {} column {}" and a NUL
// byte outside a string "unexpected NUL byte at line {} column {}", both found before parsing. Every
// failure is a DecodeError; the library's own exceptions never leave.
// Positions are counted as the text is consumed: every reader here takes time linear in the text.
json parse(std::string_view text, Duplicates duplicates = Duplicates::LastWins);

// `parse` for text whose failure the caller only needs to know of (a tool's output, a stored copy that
// is rebuilt when unreadable): nothing when `parse` would fail.
std::optional<json> try_parse(std::string_view text);

// Fails with "recursion limit exceeded at line {} column {}" when JSON text nests arrays and objects
// deeper than `limit`, found from the brackets alone, before the text is parsed.
void check_text_depth(std::string_view text, int limit = kMaxDepth);

// Whether `text` is one JSON value that `parse` reads: nested at most `limit` levels, no NUL byte
// outside a string, every number within range. Validates without building a value.
bool accepts(std::string_view text, int limit = kMaxDepth);

// Records that are also read from a positional array of their fields (JSON only). Each field has its
// key (and an optional second accepted name), whether an object must hold it, whether an array may end
// before it, and how to read it. From an object: keys matched exactly, unknown keys skipped, a field
// met twice fails with "duplicate field `{}`", required fields are checked in declared order
// ("missing field `{}`"). From an array: elements in declared order; ending before a field without an
// array default fails with "invalid length {index}, expected {expected} with {n} elements"; more
// elements than fields with "invalid length {n}, expected fewer elements in array". Any other value is
// "invalid type: {}, expected {expected}".
struct Field {
    std::string_view name;
    bool required = false;
    bool array_default = false;
    std::function<void(const Node&)> read;
    std::string_view alias = {};
};
void read_fields(const Node& v, std::string_view expected, std::vector<Field>& fields);

// "{what} with {n} element(s)"
std::string elements_text(std::string_view what, size_t n);

template <typename T>
std::function<void(const Node&)> into(T& out) {
    return [&out](const Node& n) { out = from_node<T>(n); };
}

// An enumeration read from its word, or from an object with exactly one key naming it whose value is
// null; "unknown variant `{}`, expected {}" for any other word.
template <typename E>
E read_enum(const Node& v, const std::vector<std::pair<std::string_view, E>>& words) {
    std::vector<std::string_view> names;
    for (const auto& [w, _] : words) names.push_back(w);
    std::string key;
    if (v.kind() == Node::Kind::String) {
        key = std::string(v.as_string());
    } else if (v.kind() == Node::Kind::Object && v.size() == 1) {
        bool null_value = false;
        v.entries([&](std::string_view k, const Node& e) {
            key = std::string(k);
            null_value = e.kind() == Node::Kind::Null;
        });
        if (!null_value) invalid_type(v, "unit variant");
    } else {
        invalid_type(v, "variant identifier");
    }
    for (const auto& [w, e] : words)
        if (w == key) return e;
    fail(v, fmt::format("unknown variant `{}`, expected {}", excerpt(key), expected_words(names)));
}

// JSON text parsed for records read straight from it: every value keeps its place, so every failure
// ends with " at line {} column {}", and an object's keys are seen in text order with each
// occurrence (a field given twice fails with "duplicate field `{}`"; repeated unknown keys are
// skipped like any unknown key). Syntax errors and nesting beyond kMaxDepth fail as in `parse`.
class ParsedText {
public:
    explicit ParsedText(std::string_view text);
    ~ParsedText();
    ParsedText(const ParsedText&) = delete;
    ParsedText& operator=(const ParsedText&) = delete;
    const Node& root() const;
    struct Value;

private:
    std::unique_ptr<Value> root_;
};

template <typename T>
T from_text(std::string_view text) {
    ParsedText parsed(text);
    return Decoder<T>::decode(parsed.root());
}

// Like `parse`, for records read straight from JSON text: a key met a second time in one object fails
// with "duplicate field `{}` at line {} column {}" when `refuse(path, key)` says so (`path` holds the
// keys leading from the top object to the one holding `key`; array elements add nothing). Keys that
// are not refused keep their last occurrence.
json parse_refusing_duplicates(std::string_view text,
                               FnRef<bool(const std::vector<std::string>& path, std::string_view key)> refuse);

// The first key that `refuse(path, key)` names among the keys an object of `text` holds twice (`path`
// as for `parse_refusing_duplicates`), for a text that `parse` reads; nothing when there is none. For
// stores whose duplicate text carries no position: "duplicate field `{}`".
std::optional<std::string> repeated_key(std::string_view text,
                                        FnRef<bool(const std::vector<std::string>& path, std::string_view key)> refuse);

}  // namespace korvel::decode
