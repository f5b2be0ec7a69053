// The shared record-decoding layer: its texts, the record reader's rules and the nesting bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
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
        {[] {
             return failure<std::vector<std::string>>(json::array({"a", 1}));
         },
         "invalid type: integer `1`, expected a string"},
        {[] { return failure<std::map<std::string, std::string>>(json::array()); },
         "invalid type: sequence, expected a map"},
        {[] {
             return failure<std::map<std::string, std::string>>(json{{"png", 3}});
         },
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
    auto c = decode::from_json<Criterion>(
        json{{"property", "size"}, {"extra", {{"deep", json::array()}}}, {"label", nullptr}});
    EXPECT_EQ(c.property, "size");
    EXPECT_EQ(c.order, Order::Asc);
    EXPECT_EQ(c.label, std::nullopt);
    EXPECT_EQ(decode::from_json<Criterion>(json{{"property", "x"}, {"order", "desc"}}).order, Order::Desc);

    EXPECT_EQ(failure<Criterion>(json{{"order", "desc"}}), "missing field `property`");
    EXPECT_EQ(failure<Criterion>(json("size")), "invalid type: string \"size\", expected struct Criterion");
    EXPECT_EQ(failure<Criterion>(json(nullptr)), "invalid type: null, expected struct Criterion");
    EXPECT_EQ(failure<Criterion>(json{{"property", "x"}, {"order", "Asc"}}),
              "unknown variant `Asc`, expected `asc` or `desc`");
    EXPECT_EQ(failure<Criterion>(json{{"property", "x"}, {"order", 1}}),
              "invalid type: integer `1`, expected `asc` or `desc`");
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

TEST(Decode, RepeatedKeysChosenByPathAndLenientParsing) {
    // Only the keys the caller names, at the depth it names, count; the first such key is the answer.
    const auto top_or_third = [](const std::vector<std::string>& path, std::string_view key) {
        return (path.empty() && key == "enabled") || (path.size() == 2 && key == "installedAt");
    };
    struct Case {
        const char* text;
        std::optional<std::string> repeated;
    } cases[] = {
        {R"({"enabled": 1, "enabled": 2})", "enabled"},
        {R"({"other": 1, "other": 2})", std::nullopt},
        {R"({"p": {"enabled": 1, "enabled": 2}})", std::nullopt},
        {R"({"plugins": {"a": {"installedAt": 1, "installedAt": 2}}})", "installedAt"},
        {R"({"plugins": [{"installedAt": 1, "installedAt": 2}]})", std::nullopt},
        {R"({"x": {"y": {"z": {"installedAt": 1, "installedAt": 2}}}})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode::repeated_key(c.text, top_or_third), c.repeated);
    }
    // Text the readers refuse gives nothing, never the library's exception.
    for (const std::string bad : {std::string("{\"a\": "), std::string("[1e999]"), std::string("{\"a\": 1}\0x", 10),
                                  std::string(200, '[') + std::string(200, ']')}) {
        SCOPED_TRACE(bad.substr(0, 20));
        EXPECT_EQ(decode::try_parse(bad), std::nullopt);
    }
    EXPECT_EQ(decode::try_parse(R"({"a": [1]})"), (json{{"a", {1}}}));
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

// Every reader of JSON text: the plain one, the one refusing repeated keys, the one refusing chosen
// repeated keys, the one that keeps places, and the validator.
struct Reader {
    const char* name;
    std::function<void(std::string_view)> read;
};
const std::vector<Reader>& readers() {
    static const std::vector<Reader> all = {
        {"parse", [](std::string_view t) { decode::parse(t); }},
        {"parse refusing repeats", [](std::string_view t) { decode::parse(t, decode::Duplicates::Refuse); }},
        {"parse refusing chosen repeats",
         [](std::string_view t) {
             decode::parse_refusing_duplicates(t, [](const auto&, std::string_view) { return true; });
         }},
        {"text with places", [](std::string_view t) { decode::ParsedText p(t); }},
        {"validator",
         [](std::string_view t) {
             if (!decode::accepts(t)) throw decode::DecodeError("refused");
         }},
    };
    return all;
}

std::string read_failure(const Reader& r, std::string_view text) {
    try {
        r.read(text);
    } catch (const decode::DecodeError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("escaped: ") + e.what();
    }
    return "(read)";
}

// A NUL byte ends the text for the parser, a number too large for a double makes the library throw
// its own exception with the literal in it: every reader turns both into its ordinary read error.
TEST(Decode, NulBytesAndHugeNumbersAreOrdinaryReadErrors) {
    using namespace std::string_literals;
    const std::string digits(1 << 16, '9');
    struct Case {
        std::string text;
        std::string error;  // what the parsers say; the validator refuses every one
    } cases[] = {
        {"[1]\0garbage"s, "unexpected NUL byte at line 1 column 4"},
        {"{\"a\":\n 12\0}"s, "unexpected NUL byte at line 2 column 4"},
        {"\0[1]"s, "unexpected NUL byte at line 1 column 1"},
        {"{\"a\": 1e400}", "number out of range at line 1 column 11"},
        {"[0,\n -1e400]", "number out of range at line 2 column 7"},
        {"[" + digits + "]", "number out of range at line 1 column " + std::to_string(digits.size() + 1)},
        {"[\"a\0b\"]"s, ""},  // inside a string the parser refuses it itself (it must be escaped)
    };
    for (const auto& r : readers()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(r.name) + ": " + c.text.substr(0, 20));
            const std::string got = read_failure(r, c.text);
            EXPECT_LT(got.size(), 500u) << got.substr(0, 500);
            if (r.name == std::string("validator"))
                EXPECT_EQ(got, "refused");
            else if (!c.error.empty())
                EXPECT_EQ(got, c.error);
            else
                EXPECT_NE(got.find("U+0000"), std::string::npos) << got;
        }
    }
    // The text is read normally once the NUL is escaped, and numbers in range read as ever.
    EXPECT_EQ(decode::parse(R"(["a\u0000b", 1e300])")[0].get<std::string>(), std::string("a\0b", 3));
    EXPECT_TRUE(decode::accepts("[1e300, -0.0, 18446744073709551615]"));
    EXPECT_FALSE(decode::accepts(std::string(decode::kMaxDepth + 1, '[') + std::string(decode::kMaxDepth + 1, ']')));
    EXPECT_TRUE(decode::accepts(std::string(decode::kMaxDepth, '[') + std::string(decode::kMaxDepth, ']')));
}

// Places are counted as the parser consumes the text. A text 16 times longer takes about 16 times
// as long (a reader that counted from the start for every value, or searched a long array at every
// element, would take 256 times as long); the bound leaves room for caches and a loaded machine, and
// the best of three runs of processor time is taken.
TEST(Decode, ReadingTakesTimeLinearInTheText) {
    auto text_of = [](size_t items) {
        std::string t = "{\"views\": [\n";
        for (size_t i = 0; i < items; ++i)
            t += fmt::format(
                "  {{\"id\": \"v{}\", \"name\": \"View {}\", \"size\": {}.5, \"on\": true, \"tags\": [1, 2, null]}},\n",
                i, i, i);
        return t + "  {}\n]}";
    };
    for (const auto& r : readers()) {
        SCOPED_TRACE(r.name);
        // Processor time of this thread: other work on the machine does not count.
        auto cpu = [] {
            timespec ts{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
            return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
        };
        auto best = [&](const std::string& t) {
            double b = 1e9;
            for (int i = 0; i < 3; ++i) {
                const double t0 = cpu();
                r.read(t);
                b = std::min(b, cpu() - t0);
            }
            return b;
        };
        const std::string small = text_of(100), large = text_of(1600);
        const double a = best(small), b = best(large);
        EXPECT_LT(b / a, 64.0) << a << " s for " << small.size() << " bytes, " << b << " s for " << large.size();
    }
}

}  // namespace
