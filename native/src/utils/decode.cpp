#include "utils/decode.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_set>

namespace korvel::decode {

Node::Kind JsonNode::kind() const {
    switch (v_.type()) {
        case json::value_t::null:
            return Kind::Null;
        case json::value_t::boolean:
            return Kind::Boolean;
        case json::value_t::number_integer:
            return Kind::Integer;
        case json::value_t::number_unsigned:
            return v_.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? Kind::Unsigned
                                                                                                   : Kind::Integer;
        case json::value_t::number_float:
            return Kind::Float;
        case json::value_t::string:
            return Kind::String;
        case json::value_t::array:
            return Kind::Array;
        case json::value_t::object:
            return Kind::Object;
        case json::value_t::binary:
        case json::value_t::discarded:
            break;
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
        case Node::Kind::Null:
            return "null";
        case Node::Kind::Boolean:
            return fmt::format("boolean `{}`", v.as_bool());
        case Node::Kind::Integer:
            return fmt::format("integer `{}`", v.as_int());
        case Node::Kind::Unsigned:
            return fmt::format("integer `{}`", v.as_uint());
        case Node::Kind::Float:
            return describe_float(v.as_float());
        case Node::Kind::String:
            return fmt::format("string \"{}\"", excerpt(v.as_string()));
        case Node::Kind::DateTime:
            return fmt::format("date-time `{}`", excerpt(v.as_string()));
        case Node::Kind::Array:
            return "sequence";
        case Node::Kind::Object:
            return "map";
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
        case Node::Kind::Null:
            return nullptr;
        case Node::Kind::Boolean:
            return v.as_bool();
        case Node::Kind::Integer:
            return v.as_int();
        case Node::Kind::Unsigned:
            return v.as_uint();
        case Node::Kind::Float:
            return v.as_float();
        case Node::Kind::String:
        case Node::Kind::DateTime:
            return std::string(v.as_string());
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

// Line and column (in characters) of byte offsets of one text, counted as a parser consumes it:
// each request moves on from the previous one, so reading a whole text costs one pass over it. A
// request may step back a few bytes within the current line (a number's end, found after the
// parser looked one character past it).
class Positions {
public:
    explicit Positions(std::string_view text) : text_(text) {}

    LineColumn at(size_t offset) {
        offset = std::min(offset, text_.size());
        if (offset < off_) {
            if (offset >= line_start_) {
                for (size_t i = offset; i < off_; ++i)
                    if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) --lc_.column;
                off_ = offset;
                return lc_;
            }
            *this = Positions(text_);  // back over a line break: only error paths ask for that
        }
        for (; off_ < offset; ++off_) {
            const auto c = static_cast<unsigned char>(text_[off_]);
            if (c == '\n') {
                ++lc_.line;
                lc_.column = 1;
                line_start_ = off_ + 1;
            } else if ((c & 0xC0) != 0x80) {
                ++lc_.column;
            }
        }
        return lc_;
    }

private:
    std::string_view text_;
    size_t off_ = 0, line_start_ = 0;
    LineColumn lc_;
};

// Line and column of one byte offset of `text`.
LineColumn line_column(std::string_view text, size_t offset) { return Positions(text).at(offset); }

// What the bracket scan finds before the parser runs: nesting deeper than the limit, or a NUL byte
// outside a string (the parser would take it for the end of the text and ignore what follows).
struct TextProblem {
    size_t offset;
    bool nul;
};

std::optional<TextProblem> scan_text(std::string_view text, int limit, bool refuse_nul) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if (c == '[' || c == '{') {
            if (++depth > limit) return TextProblem{i, false};
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == '\0' && refuse_nul) {
            return TextProblem{i, true};
        }
    }
    return std::nullopt;
}

[[noreturn]] void text_problem(std::string_view text, const TextProblem& p) {
    auto lc = line_column(text, p.offset);
    throw DecodeError(fmt::format("{} at line {} column {}", p.nul ? "unexpected NUL byte" : "recursion limit exceeded",
                                  lc.line, lc.column));
}

// Refuses, before parsing, what the parser must never see.
void check_text(std::string_view text) {
    if (auto p = scan_text(text, kMaxDepth, true)) text_problem(text, *p);
}

}  // namespace

void check_text_depth(std::string_view text, int limit) {
    if (auto p = scan_text(text, limit, false)) text_problem(text, *p);
}

bool accepts(std::string_view text, int limit) {
    if (scan_text(text, limit, true)) return false;
    return json::accept(text.begin(), text.end());
}

namespace {

// The keys of one object, to find one that it repeats: searched in order while few, through a set
// once there are many.
class KeySet {
public:
    // False when the object already has `key`.
    bool add(const std::string& key) {
        if (set_.empty()) {
            if (std::find(list_.begin(), list_.end(), key) != list_.end()) return false;
            list_.push_back(key);
            if (list_.size() > 16) {
                set_.insert(std::make_move_iterator(list_.begin()), std::make_move_iterator(list_.end()));
                list_.clear();
            }
            return true;
        }
        return set_.insert(key).second;
    }

private:
    std::vector<std::string> list_;
    std::unordered_set<std::string> set_;
};

// The library's message without its prefix, the token it last read cut short.
std::string parse_cause(std::string msg) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..." → the cause
    if (auto p = msg.find(": "); p != std::string::npos) msg = msg.substr(p + 2);
    // "...; last read: '{token}'" and sometimes "; expected {what}" after it.
    constexpr std::string_view last_read = "; last read: '";
    if (auto p = msg.find(last_read); p != std::string::npos) {
        const size_t from = p + last_read.size();
        size_t to = msg.rfind("'; expected ");
        std::string tail = "'";
        if (to == std::string::npos || to < from) {
            to = msg.ends_with('\'') ? msg.size() - 1 : msg.size();
        } else {
            tail = msg.substr(to);
        }
        msg = msg.substr(0, from) + excerpt(std::string_view(msg).substr(from, to - from)) + tail;
    }
    return excerpt(msg, 4 * kEchoLimit);
}

// Where and why the parser stopped. The library counts the byte it stopped at from 1; after a number
// it has given back the character it looked ahead, so the number's last character is the one before.
struct ParseFailure {
    size_t position = 0;
    std::string message;
    bool out_of_range = false;  // a number too large for a double: our own words, not the library's
};

ParseFailure failure_of(std::size_t position, const nlohmann::detail::exception& ex) {
    return ParseFailure{position, ex.what(), ex.id == 406};
}

[[noreturn]] void parse_failure(std::string_view text, const ParseFailure& f) {
    auto lc = line_column(text, f.position == 0 ? 0 : f.position - 1);
    if (f.out_of_range) throw DecodeError(fmt::format("number out of range at line {} column {}", lc.line, lc.column));
    throw DecodeError(fmt::format("{} at line {} column {}", parse_cause(f.message), lc.line, lc.column));
}

// What a reader sees of the structure while the value is built: containers opening and closing,
// keys, scalar values. (The library's callback parser would do this too, but it searches the
// enclosing container at every close, which makes a long array quadratic.)
class Observer {
public:
    virtual ~Observer() = default;
    virtual void start(bool /*object*/) {}
    virtual void end() {}
    virtual void key(const std::string&) {}
    virtual void scalar() {}
};

// The library's value builder, with its failures kept (never thrown as the library's own exceptions,
// whose texts echo the input whole) and the structure shown to an observer.
template <typename Inner>
class Watching {
public:
    explicit Watching(Inner& inner, Observer* observer = nullptr) : in_(inner), obs_(observer) {}
    bool null() { return scalar(), in_.null(); }
    bool boolean(bool v) { return scalar(), in_.boolean(v); }
    bool number_integer(json::number_integer_t v) { return scalar(), in_.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return scalar(), in_.number_unsigned(v); }
    bool number_float(json::number_float_t v, const json::string_t& s) { return scalar(), in_.number_float(v, s); }
    bool string(json::string_t& v) { return scalar(), in_.string(v); }
    bool binary(json::binary_t& v) { return scalar(), in_.binary(v); }
    bool start_object(std::size_t n) {
        if (obs_) obs_->start(true);
        return in_.start_object(n);
    }
    bool key(json::string_t& k) {
        if (obs_) obs_->key(k);
        return in_.key(k);
    }
    bool end_object() {
        if (obs_) obs_->end();
        return in_.end_object();
    }
    bool start_array(std::size_t n) {
        if (obs_) obs_->start(false);
        return in_.start_array(n);
    }
    bool end_array() {
        if (obs_) obs_->end();
        return in_.end_array();
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        failure_ = failure_of(position, ex);
        return false;
    }
    const std::optional<ParseFailure>& failure() const { return failure_; }

private:
    void scalar() {
        if (obs_) obs_->scalar();
    }
    Inner& in_;
    Observer* obs_;
    std::optional<ParseFailure> failure_;
};

using DomParser = nlohmann::detail::json_sax_dom_parser<json>;

// Parses `text`; a failure of the text itself is the parser's, positioned.
json run_parser(std::string_view text, Observer* observer = nullptr) {
    json out;
    DomParser dom(out, false);
    Watching<DomParser> w(dom, observer);
    json::sax_parse(text.begin(), text.end(), &w);
    if (w.failure()) parse_failure(text, *w.failure());
    return out;
}

// A key given twice in any object: DuplicateField, with the key of the outermost object.
class RefuseRepeats final : public Observer {
public:
    void start(bool object) override { open_.push_back(object ? std::optional<KeySet>(KeySet()) : std::nullopt); }
    void end() override { open_.pop_back(); }
    void key(const std::string& key) override {
        if (objects() == 1) top_ = key;
        if (!open_.back()->add(key))
            throw DuplicateField(fmt::format("duplicate field `{}`", excerpt(key)), excerpt(top_));
    }

private:
    size_t objects() const {
        return static_cast<size_t>(
            std::count_if(open_.begin(), open_.end(), [](const auto& o) { return o.has_value(); }));
    }
    std::vector<std::optional<KeySet>> open_;
    std::string top_;
};

}  // namespace

json parse(std::string_view text, Duplicates duplicates) {
    check_text(text);
    if (duplicates == Duplicates::LastWins) return run_parser(text);
    RefuseRepeats refuse;
    return run_parser(text, &refuse);
}

namespace {

// Byte offset just after the closing quote of the n-th (0-based) object key of `text`.
size_t key_end_offset(std::string_view text, size_t n) {
    bool in_string = false;
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"') {
                in_string = false;
                size_t j = i + 1;
                while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r'))
                    ++j;
                if (j < text.size() && text[j] == ':') {
                    if (seen == n) return i + 1;
                    ++seen;
                }
            }
            continue;
        }
        if (c == '"') in_string = true;
    }
    return text.size();
}

// The first repeated key that `refuse` names (with the count of keys before it); the rest of the text is
// still parsed for its syntax.
class ChosenRepeat final : public Observer {
public:
    explicit ChosenRepeat(FnRef<bool(const std::vector<std::string>&, std::string_view)> refuse) : refuse_(refuse) {}
    void start(bool object) override {
        if (duplicate) return;
        if (!frames_.empty()) path_.push_back(frames_.back().object && has_pending_ ? pending_key_ : std::string());
        has_pending_ = false;
        frames_.push_back(Frame{object, {}});
    }
    void end() override {
        if (duplicate) return;
        frames_.pop_back();
        if (!frames_.empty()) path_.pop_back();
    }
    void key(const std::string& k) override {
        if (duplicate) return;
        if (!frames_.back().keys.add(k)) {
            std::vector<std::string> object_path;
            for (const auto& p : path_)
                if (!p.empty()) object_path.push_back(p);
            if (refuse_(object_path, k)) duplicate.emplace(k, key_count_);
        }
        ++key_count_;
        pending_key_ = k;
        has_pending_ = true;
    }
    void scalar() override { has_pending_ = false; }
    std::optional<std::pair<std::string, size_t>> duplicate;

private:
    struct Frame {
        bool object;
        KeySet keys;
    };
    FnRef<bool(const std::vector<std::string>&, std::string_view)> refuse_;
    std::vector<Frame> frames_;
    std::vector<std::string> path_;  // keys of the open objects' parents
    std::string pending_key_;        // the key whose value comes next
    bool has_pending_ = false;
    size_t key_count_ = 0;
};

}  // namespace

json parse_refusing_duplicates(std::string_view text,
                               FnRef<bool(const std::vector<std::string>& path, std::string_view key)> refuse) {
    check_text(text);
    ChosenRepeat chosen(refuse);
    json out;
    DomParser dom(out, false);
    Watching<DomParser> w(dom, &chosen);
    json::sax_parse(text.begin(), text.end(), &w);
    if (chosen.duplicate) {
        auto lc = line_column(text, key_end_offset(text, chosen.duplicate->second));
        throw DecodeError(fmt::format("duplicate field `{}` at line {} column {}", excerpt(chosen.duplicate->first),
                                      lc.line, lc.column));
    }
    if (w.failure()) parse_failure(text, *w.failure());
    return out;
}

std::optional<json> try_parse(std::string_view text) {
    try {
        return parse(text);
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

std::optional<std::string> repeated_key(
    std::string_view text, FnRef<bool(const std::vector<std::string>& path, std::string_view key)> refuse) {
    ChosenRepeat chosen(refuse);
    nlohmann::detail::json_sax_acceptor<json> accept;
    Watching<nlohmann::detail::json_sax_acceptor<json>> w(accept, &chosen);
    json::sax_parse(text.begin(), text.end(), &w);
    if (chosen.duplicate) return chosen.duplicate->first;
    return std::nullopt;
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
    int64_t as_int() const override {
        return scalar.is_number_unsigned() ? static_cast<int64_t>(scalar.get<uint64_t>()) : scalar.get<int64_t>();
    }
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
        : text_(text), positions_(text), consumed_(consumed), root_(root) {}

    bool null() override { return put(Node::Kind::Null, nullptr, false); }
    bool boolean(bool v) override { return put(Node::Kind::Boolean, v, false); }
    bool number_integer(number_integer_t v) override { return put(Node::Kind::Integer, v, true); }
    bool number_unsigned(number_unsigned_t v) override {
        return put(
            v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? Node::Kind::Unsigned : Node::Kind::Integer,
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
        failure_ = failure_of(position, ex);
        return false;
    }

    const std::optional<ParseFailure>& failure() const { return failure_; }

private:
    Location at(size_t offset) {
        auto lc = positions_.at(offset);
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
    Positions positions_;
    const size_t& consumed_;
    ParsedText::Value& root_;
    std::vector<ParsedText::Value*> stack_;  // pointers stay valid: a container grows only while it is on top
    std::string key_;
    std::optional<ParseFailure> failure_;
};

}  // namespace

ParsedText::ParsedText(std::string_view text) : root_(std::make_unique<Value>()) {
    check_text(text);
    size_t consumed = 0;
    TreeBuilder builder(text, consumed, *root_);
    CountingIterator first{text.data(), &consumed}, last{text.data() + text.size(), &consumed};
    json::sax_parse(first, last, &builder);
    if (builder.failure()) parse_failure(text, *builder.failure());
}

ParsedText::~ParsedText() = default;

const Node& ParsedText::root() const { return *root_; }

}  // namespace korvel::decode
