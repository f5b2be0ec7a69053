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

// The byte offset at which nesting first goes deeper than kMaxDepth, if it does.
std::optional<size_t> too_deep(std::string_view text) {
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
            if (++depth > kMaxDepth) return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::nullopt;
}

}  // namespace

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
    if (auto at = too_deep(text)) {
        auto lc = line_column(text, *at);
        throw DecodeError(fmt::format("recursion limit exceeded at line {} column {}", lc.line, lc.column));
    }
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

}  // namespace korvel::decode
