// The shared record-decoding layer: its texts, the record reader's rules and the nesting bound.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "utils/decode.hpp"

namespace decode = korvel::decode;
using nlohmann::json;

namespace {

template <typename T>
std::string failure(const json& v) {
    try {
        decode::from_json<T>(v);
    } catch (const decode::DecodeError& e) {
        return e.what();
    }
    return "(decoded)";
}

TEST(Decode, ValueTexts) {
    struct Case {
        std::function<std::string()> run;
        std::string want;
    };
    const std::vector<Case> cases = {
        {[] { return failure<std::string>(json(5)); }, "invalid type: integer `5`, expected a string"},
        {[] { return failure<bool>(json("true")); }, "invalid type: string \"true\", expected a boolean"},
        {[] { return failure<uint32_t>(json(-1)); }, "invalid value: integer `-1`, expected u32"},
        {[] { return failure<uint32_t>(json(4294967296ull)); }, "invalid value: integer `4294967296`, expected u32"},
        {[] { return failure<uint8_t>(json(256)); }, "invalid value: integer `256`, expected u8"},
        {[] { return failure<uint32_t>(json(256.5)); }, "invalid type: floating point `256.5`, expected u32"},
        {[] { return failure<int64_t>(json(18446744073709551615ull)); },
         "invalid value: integer `18446744073709551615`, expected i64"},
        {[] { return failure<double>(json(nullptr)); }, "invalid type: null, expected f64"},
        {[] { return failure<double>(json(2.0)); }, "(decoded)"},
        {[] { return failure<std::vector<std::string>>(json::object()); }, "invalid type: map, expected a sequence"},
        {[] { return failure<std::vector<std::string>>(json::array({"a", 1})); },
         "invalid type: integer `1`, expected a string"},
        {[] { return failure<std::map<std::string, std::string>>(json::array()); },
         "invalid type: sequence, expected a map"},
        {[] { return failure<std::map<std::string, std::string>>(json{{"png", 3}}); },
         "invalid type: integer `3`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.run(), c.want);

    EXPECT_EQ(decode::from_json<double>(json(2)), 2.0);  // integers become floating point
    EXPECT_EQ(decode::from_json<std::optional<std::string>>(json(nullptr)), std::nullopt);
    EXPECT_EQ(decode::from_json<uint32_t>(json(4294967295u)), 4294967295u);
    EXPECT_EQ(decode::from_json<int64_t>(json(-9223372036854775807LL - 1)), INT64_MIN);
}

enum class Order { Asc, Desc };
enum class Mode { A, B, C };

struct Criterion {
    std::string property;
    Order order = Order::Asc;
    std::optional<std::string> label;

    static Criterion decode_node(const decode::Node& v);
};

}  // namespace

namespace korvel::decode {
template <>
struct Decoder<Order> {
    static Order decode(const Node& v) { return decode_enum<Order>(v, {{"asc", Order::Asc}, {"desc", Order::Desc}}); }
};
template <>
struct Decoder<Mode> {
    static Mode decode(const Node& v) { return decode_enum<Mode>(v, {{"a", Mode::A}, {"b", Mode::B}, {"c", Mode::C}}); }
};
}  // namespace korvel::decode

namespace {

Criterion Criterion::decode_node(const decode::Node& v) {
    Criterion c;
    decode::RecordReader(v, "struct Criterion")
        .required("property", c.property)
        .field("order", c.order)
        .field("label", c.label)
        .read();
    return c;
}

// A record that only knows JSON still decodes through the layer.
struct Legacy {
    int n = 0;
    static Legacy decode_json(const json& v) { return Legacy{v.at("n").get<int>()}; }
};

// An object whose entries repeat a key, as a streaming source can deliver it.
class RepeatingObject final : public decode::Node {
public:
    Kind kind() const override { return Kind::Object; }
    size_t size() const override { return 2; }
    void entries(decode::FnRef<void(std::string_view, const decode::Node&)> f) const override {
        json a = "size", b = "name";
        f("property", decode::JsonNode(a));
        f("property", decode::JsonNode(b));
    }
};

TEST(Decode, RecordsAndEnumerations) {
    auto c = decode::from_json<Criterion>(json{{"property", "size"}, {"extra", {{"deep", json::array()}}}, {"label", nullptr}});
    EXPECT_EQ(c.property, "size");
    EXPECT_EQ(c.order, Order::Asc);
    EXPECT_EQ(c.label, std::nullopt);
    EXPECT_EQ(decode::from_json<Criterion>(json{{"property", "x"}, {"order", "desc"}}).order, Order::Desc);

    EXPECT_EQ(failure<Criterion>(json{{"order", "desc"}}), "missing field `property`");
    EXPECT_EQ(failure<Criterion>(json("size")), "invalid type: string \"size\", expected struct Criterion");
    EXPECT_EQ(failure<Criterion>(json(nullptr)), "invalid type: null, expected struct Criterion");
    EXPECT_EQ(failure<Criterion>(json{{"property", "x"}, {"order", "Asc"}}),
              "unknown variant `Asc`, expected `asc` or `desc`");
    EXPECT_EQ(failure<Criterion>(json{{"property", "x"}, {"order", 1}}), "invalid type: integer `1`, expected `asc` or `desc`");
    EXPECT_EQ(failure<Mode>(json("d")), "unknown variant `d`, expected one of `a`, `b`, `c`");
    // The first failing entry fails the whole record.
    EXPECT_EQ(failure<std::vector<Criterion>>(json::array({{{"property", "a"}}, {{"property", 2}}})),
              "invalid type: integer `2`, expected a string");

    try {
        decode::from_node<Criterion>(RepeatingObject());
        ADD_FAILURE() << "a repeated field was accepted";
    } catch (const decode::DecodeError& e) {
        EXPECT_STREQ(e.what(), "duplicate field `property`");
    }

    EXPECT_EQ(decode::from_json<Legacy>(json{{"n", 7}}).n, 7);
}

TEST(Decode, ParseNamesLineAndColumn) {
    try {
        decode::parse("{\n  \"a\": 1,\n  \"b\": ]\n}");
        ADD_FAILURE();
    } catch (const decode::DecodeError& e) {
        EXPECT_NE(std::string(e.what()).find("at line 3 column 8"), std::string::npos) << e.what();
    }
    EXPECT_EQ(decode::parse(R"({"s": "[[[[", "n": [1]})")["n"][0], 1);  // brackets inside strings do not nest
}

TEST(Decode, RepeatedKeysAreRefusedWhenAsked) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: accepted
        const char* top = "";
    } cases[] = {
        {R"({"name": "a", "name": "b"})", "duplicate field `name`", "name"},
        {R"({"cfg": {"theme": 1, "zoom": 2, "theme": 3}})", "duplicate field `theme`", "cfg"},
        {R"({"a": 1, "list": [{"k": 1}, {"k": 2, "k": 3}]})", "duplicate field `k`", "list"},
        {R"({"a": {"k": 1}, "b": {"k": 1}, "k": [{"k": 1}]})", nullptr},  // the same key in different objects
        {R"([{"x": 1}, {"x": 2}])", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_NO_THROW(decode::parse(c.text));  // the default keeps the last value
        try {
            decode::parse(c.text, decode::Duplicates::Refuse);
            EXPECT_EQ(c.error, nullptr);
        } catch (const decode::DuplicateField& e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.error);
            EXPECT_EQ(e.top_key, c.top);
        }
    }
    // A large object is checked as well as a small one.
    std::string big = "{";
    for (int i = 0; i < 5000; ++i) big += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
    EXPECT_EQ(decode::parse(big + "\"z\": 0}", decode::Duplicates::Refuse).size(), 5001u);
    EXPECT_THROW(decode::parse(big + "\"k4321\": 0}", decode::Duplicates::Refuse), decode::DuplicateField);
}

TEST(Decode, EchoedInputIsCutShort) {
    const std::string cut = std::string(korvel::kEchoLimit, 'a') + "\u2026";
    std::string huge(1 << 20, 'a');
    EXPECT_EQ(failure<int>(json(huge)), "invalid type: string \"" + cut + "\", expected i32");
    EXPECT_EQ(failure<Criterion>(json{{"property", "p"}, {"order", huge}}),
              "unknown variant `" + cut + "`, expected `asc` or `desc`");
    try {
        decode::parse("{\"name\": \"" + std::string(10 << 20, 'a'));
        ADD_FAILURE();
    } catch (const decode::DecodeError& e) {
        EXPECT_LT(std::string(e.what()).size(), 300u) << std::string(e.what()).substr(0, 300);
        EXPECT_NE(std::string(e.what()).find("\u2026'"), std::string::npos) << std::string(e.what()).substr(0, 300);
    }
    try {
        decode::parse("{\"" + huge + "\": 1, \"" + huge + "\": 2}", decode::Duplicates::Refuse);
        ADD_FAILURE();
    } catch (const decode::DuplicateField& e) {
        EXPECT_EQ(std::string(e.what()), "duplicate field `" + cut + "`");
    }
    // Multi-byte characters are never split.
    EXPECT_EQ(korvel::excerpt(std::string(99, 'a') + "\u00fc\u00fc"), std::string(99, 'a') + "\u2026");
    EXPECT_EQ(korvel::excerpt("short"), "short");
}

TEST(Decode, NestingIsBounded) {
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    try {
        decode::parse(deep);
        ADD_FAILURE();
    } catch (const decode::DecodeError& e) {
        EXPECT_STREQ(e.what(), "recursion limit exceeded at line 1 column 129");
    }
    std::string ok(decode::kMaxDepth, '[');
    ok += std::string(decode::kMaxDepth, ']');
    EXPECT_NO_THROW(decode::parse(ok));

    // A value that arrives already parsed (the command channel parses bodies itself).
    json v = json::array();
    for (int i = 0; i < 100000; ++i) v = json::array({std::move(v)});
    EXPECT_EQ(failure<json>(v), "recursion limit exceeded");
    json shallow = json::parse(ok);
    EXPECT_EQ(decode::from_json<json>(shallow), shallow);
}

}  // namespace
