#include "utils/decode.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_set>

namespace korvel::decode {

Node::Kind JsonNode::kind() const {
    switch (v_.type()) {
        case json::value_t::null: return Kind::Null;
        case json::value_t::boolean: return Kind::Boolean;
        case json::value_t::number_integer: return Kind::Integer;
        case json::value_t::number_unsigned:
            return v_.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? Kind::Unsigned
                                                                                                 : Kind::Integer;
        case json::value_t::number_float: return Kind::Float;
        case json::value_t::string: return Kind::String;
        case json::value_t::array: return Kind::Array;
        case json::value_t::object: return Kind::Object;
        case json::value_t::binary:
        case json::value_t::discarded: break;
    }
    return Kind::Null;
}

int64_t JsonNode::as_int() const {
    if (v_.is_number_unsigned()) return static_cast<int64_t>(v_.get<uint64_t>());
    return v_.get<int64_t>();
}

void JsonNode::elements(FnRef<void(const Node&)> f) const {
    for (const auto& e : v_) f(JsonNode(e));
}

void JsonNode::entries(FnRef<void(std::string_view, const Node&)> f) const {
    for (auto it = v_.begin(); it != v_.end(); ++it) f(it.key(), JsonNode(it.value()));
}

namespace {

std::string describe_float(double d) {
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) return fmt::format("floating point `{:.1f}`", d);
    if (std::isnan(d)) return "floating point `NaN`";
    return fmt::format("floating point `{}`", d);
}

}  // namespace

std::string describe(const Node& v) {
    switch (v.kind()) {
        case Node::Kind::Null: return "null";
        case Node::Kind::Boolean: return fmt::format("boolean `{}`", v.as_bool());
        case Node::Kind::Integer: return fmt::format("integer `{}`", v.as_int());
        case Node::Kind::Unsigned: return fmt::format("integer `{}`", v.as_uint());
        case Node::Kind::Float: return describe_float(v.as_float());
        case Node::Kind::String: return fmt::format("string \"{}\"", excerpt(v.as_string()));
        case Node::Kind::DateTime: return fmt::format("date-time `{}`", excerpt(v.as_string()));
        case Node::Kind::Array: return "sequence";
        case Node::Kind::Object: return "map";
    }
    return "value";
}

std::string describe(const json& v) {
    if (v.is_binary()) return "byte array";
    return describe(JsonNode(v));
}

std::string where(const Node& v) {
    auto loc = v.location();
    if (!loc || loc->line == 0) return {};
    return fmt::format(" at line {} column {}", loc->line, loc->column);
}

void fail(const Node& at, std::string message) { throw DecodeError(message + where(at)); }

void invalid_type(const Node& v, std::string_view expected) {
    fail(v, fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

void invalid_value(const Node& v, std::string_view expected) {
    fail(v, fmt::format("invalid value: {}, expected {}", describe(v), expected));
}

void invalid_type(const json& v, std::string_view expected) { invalid_type(JsonNode(v), expected); }
void invalid_value(const json& v, std::string_view expected) { invalid_value(JsonNode(v), expected); }

std::string expected_words(const std::vector<std::string_view>& names) {
    if (names.empty()) return "there are no variants";
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string s = "one of ";
    for (size_t i = 0; i < names.size(); ++i) s += fmt::format("{}`{}`", i ? ", " : "", names[i]);
    return s;
}

namespace {

json node_to_json(const Node& v, int depth) {
    switch (v.kind()) {
        case Node::Kind::Null: return nullptr;
        case Node::Kind::Boolean: return v.as_bool();
        case Node::Kind::Integer: return v.as_int();
        case Node::Kind::Unsigned: return v.as_uint();
        case Node::Kind::Float: return v.as_float();
        case Node::Kind::String:
        case Node::Kind::DateTime: return std::string(v.as_string());
        case Node::Kind::Array: {
            if (depth >= kMaxDepth) fail(v, "recursion limit exceeded");
            json out = json::array();
            v.elements([&](const Node& e) { out.push_back(node_to_json(e, depth + 1)); });
            return out;
        }
        case Node::Kind::Object: {
            if (depth >= kMaxDepth) fail(v, "recursion limit exceeded");
            json out = json::object();
            v.entries([&](std::string_view k, const Node& e) { out[std::string(k)] = node_to_json(e, depth + 1); });
            return out;
        }
    }
    return nullptr;
}

// Depth of a JSON value without recursion (values that arrive already parsed may be arbitrarily deep).
bool within_depth(const json& root) {
    struct Frame {
        const json* v;
        int depth;
    };
    std::vector<Frame> stack{{&root, 0}};
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        if (!f.v->is_structured()) continue;
        if (f.depth >= kMaxDepth) return false;
        for (const auto& e : *f.v)
            if (e.is_structured()) stack.push_back({&e, f.depth + 1});
    }
    return true;
}

}  // namespace

json to_json(const Node& v) {
    if (const json* j = v.json_value()) {
        if (!within_depth(*j)) fail(v, "recursion limit exceeded");
        return *j;
    }
    return node_to_json(v, 0);
}

json Decoder<json>::decode(const Node& v) { return to_json(v); }

RecordReader::RecordReader(const Node& v, std::string_view expected) : node_(v) {
    if (v.kind() != Node::Kind::Object) invalid_type(v, expected);
}

void RecordReader::add(std::string_view name, void* out, Fn fn, bool required) {
    if (count_ == slots_.size()) throw Error("RecordReader: too many fields");
    slots_[count_++] = Slot{name, out, fn, required, false};
}

void RecordReader::read() {
    node_.entries([&](std::string_view key, const Node& value) {
        for (size_t i = 0; i < count_; ++i) {
            Slot& s = slots_[i];
            if (s.name != key) continue;
            if (s.seen) fail(value, fmt::format("duplicate field `{}`", excerpt(key)));
            s.seen = true;
            s.fn(value, s.out);
            return;
        }
    });
    for (size_t i = 0; i < count_; ++i)
        if (slots_[i].required && !slots_[i].seen) fail(node_, fmt::format("missing field `{}`", slots_[i].name));
}

std::string elements_text(std::string_view what, size_t n) {
    return fmt::format("{} with {} element{}", what, n, n == 1 ? "" : "s");
}

void read_fields(const Node& v, std::string_view expected, std::vector<Field>& fields) {
    if (v.kind() == Node::Kind::Object) {
        std::vector<bool> seen(fields.size(), false);
        v.entries([&](std::string_view key, const Node& value) {
            for (size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].name != key && (fields[i].alias.empty() || fields[i].alias != key)) continue;
                if (seen[i]) fail(value, fmt::format("duplicate field `{}`", fields[i].name));
                seen[i] = true;
                fields[i].read(value);
                return;
            }
        });
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i].required && !seen[i]) fail(v, fmt::format("missing field `{}`", fields[i].name));
        return;
    }
    if (v.kind() == Node::Kind::Array) {
        size_t i = 0;
        v.elements([&](const Node& e) {
            if (i < fields.size()) fields[i].read(e);
            ++i;
        });
        const size_t n = i;
        for (size_t k = n; k < fields.size(); ++k)
            if (!fields[k].array_default)
                fail(v, fmt::format("invalid length {}, expected {}", k, elements_text(expected, fields.size())));
        if (n > fields.size()) fail(v, fmt::format("invalid length {}, expected fewer elements in array", n));
        return;
    }
    invalid_type(v, expected);
}

namespace {

struct LineColumn {
    size_t line = 1, column = 1;
};

// Line and column (in characters) of byte `offset` of `text`.
LineColumn line_column(std::string_view text, size_t offset) {
    LineColumn lc;
    offset = std::min(offset, text.size());
    for (size_t i = 0; i < offset; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++lc.line;
            lc.column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++lc.column;
        }
    }
    return lc;
}

// The byte offset at which nesting first goes deeper than `limit`, if it does.
std::optional<size_t> too_deep(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') {
            if (++depth > limit) return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::nullopt;
}

}  // namespace

void check_text_depth(std::string_view text, int limit) {
    if (auto at = too_deep(text, limit)) {
        auto lc = line_column(text, *at);
        throw DecodeError(fmt::format("recursion limit exceeded at line {} column {}", lc.line, lc.column));
    }
}

namespace {

// The keys of the objects open while parsing, to find one that an object repeats. Small objects
// are searched in order; larger ones through a set.
class OpenObjects {
public:
    void open() { stack_.emplace_back(); }
    void close() { stack_.pop_back(); }
    size_t depth() const { return stack_.size(); }
    // False when the innermost open object already has `key`.
    bool add(const std::string& key) {
        Keys& k = stack_.back();
        if (k.set.empty()) {
            if (std::find(k.list.begin(), k.list.end(), key) != k.list.end()) return false;
            k.list.push_back(key);
            if (k.list.size() > 16) {
                k.set.insert(std::make_move_iterator(k.list.begin()), std::make_move_iterator(k.list.end()));
                k.list.clear();
            }
            return true;
        }
        return k.set.insert(key).second;
    }

private:
    struct Keys {
        std::vector<std::string> list;
        std::unordered_set<std::string> set;
    };
    std::vector<Keys> stack_;
};

// The library's message without its prefix, the token it last read cut short.
std::string parse_cause(const json::parse_error& e) {
    std::string msg = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..." → the cause
    if (auto p = msg.find(": "); p != std::string::npos) msg = msg.substr(p + 2);
    constexpr std::string_view last_read = "; last read: '";
    if (auto p = msg.find(last_read); p != std::string::npos) {
        std::string_view token(msg);
        token = token.substr(p + last_read.size());
        if (token.ends_with('\'')) token.remove_suffix(1);
        msg = msg.substr(0, p + last_read.size()) + excerpt(token) + "'";
    }
    return msg;
}

}  // namespace

json parse(std::string_view text, Duplicates duplicates) {
    check_text_depth(text);
    try {
        if (duplicates == Duplicates::LastWins) return json::parse(text.begin(), text.end());
        OpenObjects open;
        std::string top;
        json::parser_callback_t check = [&](int, json::parse_event_t event, json& parsed) {
            switch (event) {
                case json::parse_event_t::object_start: open.open(); break;
                case json::parse_event_t::object_end: open.close(); break;
                case json::parse_event_t::key: {
                    const auto& key = parsed.get_ref<const std::string&>();
                    if (open.depth() == 1) top = key;
                    if (!open.add(key))
                        throw DuplicateField(fmt::format("duplicate field `{}`", excerpt(key)), excerpt(top));
                    break;
                }
                default: break;
            }
            return true;
        };
        return json::parse(text.begin(), text.end(), check);
    } catch (const json::parse_error& e) {
        // The library counts the offending byte from 1.
        auto lc = line_column(text, e.byte == 0 ? 0 : e.byte - 1);
        throw DecodeError(fmt::format("{} at line {} column {}", parse_cause(e), lc.line, lc.column));
    }
}

namespace {

// Byte offset just after the closing quote of the n-th (0-based) object key of `text`.
size_t key_end_offset(std::string_view text, size_t n) {
    bool in_string = false;
    size_t start = 0, seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') {
                in_string = false;
                size_t j = i + 1;
                while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r')) ++j;
                if (j < text.size() && text[j] == ':') {
                    if (seen == n) return i + 1;
                    ++seen;
                }
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
            start = i;
        }
    }
    (void)start;
    return text.size();
}

}  // namespace

json parse_refusing_duplicates(std::string_view text,
                               FnRef<bool(const std::vector<std::string>& path, std::string_view key)> refuse) {
    check_text_depth(text);
    struct Frame {
        bool object;
        std::vector<std::string> keys;
    };
    std::vector<Frame> frames;
    std::vector<std::string> path;   // keys of the open objects' parents
    std::string pending_key;         // the key whose value comes next
    bool has_pending = false;
    size_t key_count = 0;
    std::optional<std::pair<std::string, size_t>> duplicate;
    json::parser_callback_t cb = [&](int, json::parse_event_t ev, json& parsed) -> bool {
        if (duplicate) return true;
        switch (ev) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                if (!frames.empty()) path.push_back(frames.back().object && has_pending ? pending_key : std::string());
                has_pending = false;
                frames.push_back(Frame{ev == json::parse_event_t::object_start, {}});
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                frames.pop_back();
                if (!frames.empty()) path.pop_back();
                break;
            case json::parse_event_t::key: {
                std::string k = parsed.get<std::string>();
                auto& keys = frames.back().keys;
                if (std::find(keys.begin(), keys.end(), k) != keys.end()) {
                    std::vector<std::string> object_path;
                    for (const auto& p : path)
                        if (!p.empty()) object_path.push_back(p);
                    if (refuse(object_path, k)) duplicate.emplace(k, key_count);
                } else {
                    keys.push_back(k);
                }
                ++key_count;
                pending_key = std::move(k);
                has_pending = true;
                break;
            }
            case json::parse_event_t::value: has_pending = false; break;
        }
        return true;
    };
    json out;
    try {
        out = json::parse(text.begin(), text.end(), cb);
    } catch (const json::parse_error& e) {
        if (!duplicate) {
            auto lc = line_column(text, e.byte == 0 ? 0 : e.byte - 1);
            std::string msg = e.what();
            if (auto p = msg.find(": "); p != std::string::npos) msg = msg.substr(p + 2);
            throw DecodeError(fmt::format("{} at line {} column {}", msg, lc.line, lc.column));
        }
    }
    if (duplicate) {
        auto lc = line_column(text, key_end_offset(text, duplicate->second));
        throw DecodeError(fmt::format("duplicate field `{}` at line {} column {}", duplicate->first, lc.line, lc.column));
    }
    return out;
}

// ---- ParsedText ----

struct ParsedText::Value final : Node {
    Kind k = Kind::Null;
    json scalar;  // booleans, numbers, strings
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> fields;
    Location loc;

    Kind kind() const override { return k; }
    bool as_bool() const override { return scalar.get<bool>(); }
    int64_t as_int() const override { return scalar.is_number_unsigned() ? static_cast<int64_t>(scalar.get<uint64_t>()) : scalar.get<int64_t>(); }
    uint64_t as_uint() const override { return scalar.get<uint64_t>(); }
    double as_float() const override { return scalar.get<double>(); }
    std::string_view as_string() const override { return scalar.get_ref<const std::string&>(); }
    size_t size() const override { return k == Kind::Array ? items.size() : fields.size(); }
    void elements(FnRef<void(const Node&)> f) const override {
        for (const auto& e : items) f(e);
    }
    void entries(FnRef<void(std::string_view, const Node&)> f) const override {
        for (const auto& [key, e] : fields) f(key, e);
    }
    std::optional<Location> location() const override { return loc; }
};

namespace {

// Counts the bytes the parser has consumed.
struct CountingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;
    const char* p;
    size_t* consumed;
    reference operator*() const { return *p; }
    CountingIterator& operator++() {
        ++p;
        ++*consumed;
        return *this;
    }
    CountingIterator operator++(int) {
        auto old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIterator& o) const { return p == o.p; }
    bool operator!=(const CountingIterator& o) const { return p != o.p; }
};

class TreeBuilder final : public nlohmann::json_sax<json> {
public:
    TreeBuilder(std::string_view text, const size_t& consumed, ParsedText::Value& root)
        : text_(text), consumed_(consumed), root_(root) {}

    bool null() override { return put(Node::Kind::Null, nullptr, false); }
    bool boolean(bool v) override { return put(Node::Kind::Boolean, v, false); }
    bool number_integer(number_integer_t v) override { return put(Node::Kind::Integer, v, true); }
    bool number_unsigned(number_unsigned_t v) override {
        return put(v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? Node::Kind::Unsigned : Node::Kind::Integer,
                   v, true);
    }
    bool number_float(number_float_t v, const string_t&) override { return put(Node::Kind::Float, v, true); }
    bool string(string_t& v) override { return put(Node::Kind::String, std::move(v), false); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Node::Kind::Object); }
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Node::Kind::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        error_position_ = position;
        error_ = ex.what();
        return false;
    }

    std::optional<std::pair<size_t, std::string>> error() const {
        if (!error_) return std::nullopt;
        return std::make_pair(error_position_, *error_);
    }

private:
    Location at(size_t offset) const {
        auto lc = line_column(text_, offset);
        return Location{static_cast<uint32_t>(lc.line), static_cast<uint32_t>(lc.column)};
    }
    // The offset of the last character of the token just read; a number's end is found by stepping
    // back over the one character the parser looked ahead.
    size_t last_char(bool number) const {
        size_t i = consumed_ == 0 ? 0 : consumed_ - 1;
        if (number)
            while (i > 0 && std::string_view("0123456789+-.eE").find(text_[i]) == std::string_view::npos) --i;
        return i;
    }
    ParsedText::Value& slot() {
        if (stack_.empty()) return root_;
        ParsedText::Value& parent = *stack_.back();
        if (parent.k == Node::Kind::Array) return parent.items.emplace_back();
        return parent.fields.emplace_back(std::move(key_), ParsedText::Value{}).second;
    }
    bool put(Node::Kind k, json v, bool number) {
        ParsedText::Value& s = slot();
        s.k = k;
        s.scalar = std::move(v);
        s.loc = at(last_char(number));
        return true;
    }
    bool open(Node::Kind k) {
        ParsedText::Value& s = slot();
        s.k = k;
        s.loc = at(last_char(false));
        stack_.push_back(&s);
        return true;
    }
    bool close() {
        stack_.back()->loc = at(last_char(false));
        stack_.pop_back();
        return true;
    }

    std::string_view text_;
    const size_t& consumed_;
    ParsedText::Value& root_;
    std::vector<ParsedText::Value*> stack_;  // pointers stay valid: a container grows only while it is on top
    std::string key_;
    size_t error_position_ = 0;
    std::optional<std::string> error_;
};

}  // namespace

ParsedText::ParsedText(std::string_view text) : root_(std::make_unique<Value>()) {
    check_text_depth(text);
    size_t consumed = 0;
    TreeBuilder builder(text, consumed, *root_);
    CountingIterator first{text.data(), &consumed}, last{text.data() + text.size(), &consumed};
    json::sax_parse(first, last, &builder);
    if (auto e = builder.error()) {
        auto lc = line_column(text, e->first == 0 ? 0 : e->first - 1);
        std::string msg = e->second;
        if (auto p = msg.find(": "); p != std::string::npos) msg = msg.substr(p + 2);
        throw DecodeError(fmt::format("{} at line {} column {}", msg, lc.line, lc.column));
    }
}

ParsedText::~ParsedText() = default;

const Node& ParsedText::root() const { return *root_; }

}  // namespace korvel::decode
