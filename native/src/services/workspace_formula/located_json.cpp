/*
 * Turns JSON text into a tree of values that each carry a line and column, and offers that tree
 * through the decode::Node interface. The constructor first checks the nesting depth, then runs a
 * full parse whose result is dropped, and only then builds the tree with a small recursive reader.
 * That reader does almost no checking of its own and depends on both earlier steps having passed.
 * Nodes handed out refer into the tree, so they are valid only while the document lives.
 */
#include "services/workspace_formula/located_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "services/workspace_formula/read.hpp"
#include "utils/utf8.hpp"

namespace korvel::services::workspace_formula {

using Kind = decode::Node::Kind;

// kind tells which of the fields holds the value; the others keep their defaults.
struct LocatedDocument::Value {
    Kind kind = Kind::Null;
    bool boolean = false;
    int64_t integer = 0;
    uint64_t unsigned_integer = 0;
    double number = 0;
    std::string text;
    std::vector<Value> elements;
    std::vector<std::pair<std::string, Value>> members;
    decode::Location at;
};

namespace {

using Value = LocatedDocument::Value;

// A thin view that refers to a Value without owning it, so the Value must outlive it.
class View final : public decode::Node {
public:
    explicit View(const Value& v) : v_(v) {}
    Kind kind() const override { return v_.kind; }
    bool as_bool() const override { return v_.boolean; }
    int64_t as_int() const override { return v_.integer; }
    uint64_t as_uint() const override { return v_.unsigned_integer; }
    // The accessors do not convert: for the text 3, whose kind is Integer, this returns 0. Callers
    // have to choose the accessor by kind().
    double as_float() const override { return v_.number; }
    std::string_view as_string() const override { return v_.text; }
    // For a scalar this is 0, as its members are empty.
    size_t size() const override { return v_.kind == Kind::Array ? v_.elements.size() : v_.members.size(); }
    void elements(decode::FnRef<void(const Node&)> f) const override {
        // The child view is a temporary that ends with the call, so the callback must not keep a
        // reference to it.
        for (const auto& e : v_.elements) f(View(e));
    }
    void entries(decode::FnRef<void(std::string_view, const Node&)> f) const override {
        for (const auto& [k, e] : v_.members) f(k, View(e));
    }
    std::optional<decode::Location> location() const override { return v_.at; }

private:
    const Value& v_;
};

// Reads text that is known to be well-formed JSON nested at most 127 levels deep.
class Reader {
public:
    explicit Reader(std::string_view t) : t_(t) {}

    // Reads one value and leaves the cursor just past it. It calls itself for each nested array or
    // object, so the depth limit also bounds the stack used here.
    Value value() {
        space();
        Value v;
        char c = t_[i_];
        if (c == '{') {
            v.kind = Kind::Object;
            step();
            space();
            // An empty object is handled apart because the loop below expects a key first.
            if (t_[i_] == '}') {
                v.at = here();
                step();
                return v;
            }
            while (true) {
                space();
                std::string key = string();
                space();
                step();  // ':'
                Value member = value();
                v.members.emplace_back(std::move(key), std::move(member));
                space();
                bool end = t_[i_] == '}';
                // Taken before the step, while the cursor is still on the closing brace.
                if (end) v.at = here();
                step();  // ',' or '}'
                if (end) return v;
            }
        }
        if (c == '[') {
            v.kind = Kind::Array;
            step();
            space();
            if (t_[i_] == ']') {
                v.at = here();
                step();
                return v;
            }
            while (true) {
                v.elements.push_back(value());
                space();
                bool end = t_[i_] == ']';
                if (end) v.at = here();
                step();
                if (end) return v;
            }
        }
        if (c == '"') {
            v.kind = Kind::String;
            v.text = string();
            // string() consumes the closing quote last, so last_ is the place of that quote.
            v.at = last_;
            return v;
        }
        if (c == 't' || c == 'f' || c == 'n') {
            size_t n = c == 'f' ? 5 : 4;
            v.kind = c == 'n' ? Kind::Null : Kind::Boolean;
            v.boolean = c == 't';
            // Steps letter by letter to keep the column right: true at the start of the text ends
            // with its place at column 4.
            for (size_t k = 0; k < n; ++k) step();
            v.at = last_;
            return v;
        }
        number(v);
        return v;
    }

    void space() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) step();
    }

private:
    decode::Location here() const { return {static_cast<uint32_t>(line_), static_cast<uint32_t>(column_)}; }

    void step() {
        // last_ is the place of the character just consumed, while line_ and column_ already point
        // at the next one.
        last_ = here();
        auto c = static_cast<unsigned char>(t_[i_++]);
        if (c == '\n') {
            ++line_;
            column_ = 1;
        } else if ((c & 0xC0) != 0x80) {
            // UTF-8 continuation bytes are not counted, so a column is a character and not a byte:
            // the two bytes of é advance it by one.
            ++column_;
        }
    }

    unsigned hex4() {
        unsigned u = 0;
        for (int k = 0; k < 4; ++k) {
            char h = t_[i_];
            step();
            // Setting bit 0x20 turns A to F into lower case, so both cases share one formula: 00E9
            // gives 14 * 16 + 9 = 233.
            u = u * 16 + static_cast<unsigned>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
        }
        return u;
    }

    std::string string() {
        std::string s;
        step();  // '"'
        while (t_[i_] != '"') {
            if (t_[i_] != '\\') {
                // Text between escapes is copied as one run, its UTF-8 bytes unchanged.
                size_t run = i_;
                while (t_[i_] != '"' && t_[i_] != '\\') step();
                s.append(t_.substr(run, i_ - run));
                continue;
            }
            step();
            char e = t_[i_];
            step();
            switch (e) {
                case 'b':
                    s += '\b';
                    break;
                case 'f':
                    s += '\f';
                    break;
                case 'n':
                    s += '\n';
                    break;
                case 'r':
                    s += '\r';
                    break;
                case 't':
                    s += '\t';
                    break;
                case 'u': {
                    uint32_t cp = hex4();
                    if (cp >= 0xD800 && cp < 0xDC00) {  // a high surrogate is followed by its low half
                        // The two steps skip the backslash and the u of the second escape. D83D
                        // followed by DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                        step();
                        step();
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4() - 0xDC00);
                    }
                    utils::append_utf8(s, cp);
                    break;
                }
                default:
                    // The quote, the backslash and the slash stand for themselves.
                    s += e;
            }
        }
        step();  // '"'
        return s;
    }

    // Decides the kind by spelling first: a fraction or exponent makes a Float, so 1.0 and 1e2 are
    // not integers. An integer too large for 64 bits falls through to Float as well.
    void number(Value& v) {
        size_t start = i_;
        bool integral = true;
        while (i_ < t_.size()) {
            char c = t_[i_];
            if (c == '.' || c == 'e' || c == 'E')
                integral = false;
            else if (!(c == '-' || c == '+' || (c >= '0' && c <= '9')))
                break;
            step();
        }
        v.at = last_;
        std::string_view s = t_.substr(start, i_ - start);
        if (integral) {
            if (s[0] == '-') {
                int64_t n;
                if (std::from_chars(s.data(), s.data() + s.size(), n).ec == std::errc()) {
                    v.kind = Kind::Integer;
                    v.integer = n;
                    return;
                }
            } else {
                uint64_t n;
                if (std::from_chars(s.data(), s.data() + s.size(), n).ec == std::errc()) {
                    // Unsigned is used only above the signed range: 9223372036854775807 is an
                    // Integer, 9223372036854775808 is Unsigned, and 18446744073709551616 no longer
                    // fits and becomes a Float.
                    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                        v.kind = Kind::Unsigned;
                        v.unsigned_integer = n;
                    } else {
                        v.kind = Kind::Integer;
                        v.integer = static_cast<int64_t>(n);
                    }
                    return;
                }
            }
        }
        v.kind = Kind::Float;
        // strtod needs a terminating null, which a slice of the text does not have, hence the
        // copy.
        v.number = std::strtod(std::string(s).c_str(), nullptr);
        // 1e400 becomes infinity and fails here, whereas a number too small for a double passes as
        // zero or nearly zero.
        if (!std::isfinite(v.number))
            throw decode::DecodeError(fmt::format("number out of range at line {} column {}", v.at.line, v.at.column));
    }

    std::string_view t_;
    size_t i_ = 0;
    size_t line_ = 1, column_ = 1;
    decode::Location last_{1, 1};
};

}  // namespace

LocatedDocument::LocatedDocument(std::string_view text) {
    // Has to come first, since the reader recurses without a depth check.
    check_stored_depth(text);
    try {
        decode::parse(text);  // the syntax, with the shared texts
    } catch (const nlohmann::json::out_of_range&) {
        // A number too large for a double; the text is well-formed up to it, where the reader
        // below stops with its place.
        Reader(text).value();
        // Reached only if the reader gets through the text without throwing, in which case there
        // is no place to report.
        throw decode::DecodeError("number out of range");
    }
    Reader r(text);
    // The tree must exist before the view that refers to it. Both sit on the heap, and the view is
    // declared later in the class, so it is destroyed first.
    root_ = std::make_unique<Value>(r.value());
    view_ = std::make_unique<View>(*root_);
}

// Defined here because destroying the unique_ptr needs the complete Value, which the header only
// declares.
LocatedDocument::~LocatedDocument() = default;

const decode::Node& LocatedDocument::root() const { return *view_; }

}  // namespace korvel::services::workspace_formula
