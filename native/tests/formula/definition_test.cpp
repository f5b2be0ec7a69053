// Definition records: both shapes, optional members, texts; and the nesting bound on every path.
#include <gtest/gtest.h>

#include <cmath>

#include "formula/support.hpp"

namespace {

using Def = wf::FormulaDefinition;

const std::string kAst = R"({"kind":"literal","id":"n1","span":{"start":0,"end":1},"value":1.0})";
const std::string kBody =
    R"("version":1,"source":"1","ast":)" + kAst + R"(,"outputType":{"kind":"number"},"dependencies":[])";
const std::string kWritten = "{" + kBody + "}";

TEST(FormulaDefinition, ObjectAndArrayForms) {
    EXPECT_EQ(round_trip<Def>(kWritten), kWritten);
    EXPECT_EQ(round_trip<Def>("{" + kBody + R"(,"viewport":null,"extra":[1,2]})"), kWritten);
    EXPECT_EQ(round_trip<Def>("{" + kBody + R"(,"layout":{}})"), kWritten);
    std::string with_layout = "{" + kBody + R"(,"layout":{"n1":{"x":1.5,"y":-2.0},"n0":[3,4]},"viewport":[0,0,1]})";
    EXPECT_EQ(
        round_trip<Def>(with_layout),
        "{" + kBody +
            R"(,"layout":{"n0":{"x":3.0,"y":4.0},"n1":{"x":1.5,"y":-2.0}},"viewport":{"x":0.0,"y":0.0,"zoom":1.0}})");
    std::string array = R"([1,"1",)" + kAst + R"(,{"kind":"number"},[],{},null])";
    EXPECT_EQ(round_trip<Def>(array), kWritten);
    EXPECT_EQ(wf::to_json_text(wf::read_json_value<Def>(json::parse(array))), kWritten);
    // a value tree built from a definition holds the same members
    EXPECT_EQ(wf::to_json_value(wf::read_json_text<Def>(kWritten)), json::parse(kWritten));
    // copies are deep
    Def d = wf::read_json_text<Def>(with_layout);
    Def copy = d;
    d.ast.id = "other";
    d.layout.clear();
    EXPECT_EQ(copy.ast.id, "n1");
    EXPECT_EQ(copy.layout.size(), 2u);
}

TEST(FormulaDefinition, ReaderTexts) {
    std::string array_without_last = R"([1,"1",)" + kAst + R"(,{"kind":"number"},[],{}])";
    struct Case {
        std::string in, want;
    };
    const std::vector<Case> cases = {
        {R"({"version":1,"ast":)" + kAst + R"(,"outputType":{"kind":"number"}})", "missing field `source`"},
        {"{}", "missing field `version`"},
        {"{" + kBody + R"(,"layout":null})", "invalid type: null, expected a map"},
        {"{" + kBody + R"(,"viewport":{"x":0,"y":0}})", "missing field `zoom`"},
        {"{" + kBody + R"(,"viewport":[0,0]})",
         "invalid length 2, expected struct FormulaGraphViewport with 3 elements"},
        {"{" + kBody + R"(,"layout":{"a":[0]}})",
         "invalid length 1, expected struct FormulaGraphPosition with 2 elements"},
        {"{" + kBody + R"(,"layout":{"a":[0,1,2]}})", "invalid length 3, expected fewer elements in array"},
        {"{" + kBody + R"(,"layout":{"a":{"x":"0","y":1}}})", "invalid type: string \"0\", expected f64"},
        {array_without_last, "invalid length 6, expected struct FormulaDefinition with 7 elements"},
        {R"([1,"1",)" + kAst + R"(,{"kind":"number"},[]])",
         "invalid length 6, expected struct FormulaDefinition with 7 elements"},
        {R"([1,"1"])", "invalid length 2, expected struct FormulaDefinition with 7 elements"},
        {R"([1,"1",)" + kAst + R"(,{"kind":"number"},[],{},null,0])",
         "invalid length 8, expected fewer elements in array"},
        {R"({"version":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"version":1.0})", "invalid type: floating point `1.0`, expected u32"},
        {R"({"version":1,"source":"x","dependencies":[1]})", "invalid type: integer `1`, expected a string"},
        {"7", "invalid type: integer `7`, expected struct FormulaDefinition"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_failure<Def>(c.in), c.want) << c.in;
        EXPECT_EQ(text_failure_text<Def>(c.in), c.want) << c.in;
    }
    EXPECT_EQ(text_failure<Def>(R"({"version":1,"version":1})"), "duplicate field `version` at line 1 column 24");
    EXPECT_EQ(value_failure<Def>(R"({"version":4294967295,"source":"","ast":)" + kAst +
                                 R"(,"outputType":{"kind":"number"},"dependencies":[]})"),
              "(read)");
}

// A definition whose tree nests lists `levels` deep (the root list at level 1).
std::string nested_lists(size_t levels) {
    std::string s, tail;
    for (size_t i = 0; i < levels; ++i) {
        s += R"({"kind":"list","id":"l)" + std::to_string(i) + R"(","span":[0,0],"items":[)";
        tail += "]}";
    }
    return R"({"version":1,"source":"","ast":)" + s + tail + R"(,"outputType":{"kind":"unknown"},"dependencies":[]})";
}

TEST(FormulaDefinition, NestingIsBoundedOnEveryPath) {
    // The definition is level 1, each list node two more (its object and its items); a node at level
    // 63 of the tree sits at JSON level 127 with its items array, level 64 passes the bound.
    EXPECT_EQ(text_failure<Def>(nested_lists(63)), "(read)");
    EXPECT_EQ(value_failure<Def>(nested_lists(63)), "(read)");
    EXPECT_EQ(text_failure<Def>(nested_lists(64)), "recursion limit exceeded at line 1 column 3046");
    EXPECT_EQ(value_failure<Def>(nested_lists(64)), "recursion limit exceeded");
    // Inside a configuration the definition is one level deeper: the reader of a submitted value is
    // told its level, so whatever it accepts stays readable from the stored configuration text.
    json config = json::parse(R"({"formula":)" + nested_lists(63) + "}");
    EXPECT_THROW(wf::read_json_value<Def>(config["formula"], 2), korvel::decode::DecodeError);
    EXPECT_NO_THROW(wf::read_json_value<Def>(json::parse(nested_lists(62)), 2));

    // Very deep input fails cleanly, from text and from an already built value.
    const size_t deep = 100000;
    std::string text(deep, '[');
    text += std::string(deep, ']');
    EXPECT_EQ(text_failure<Def>(text), "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(text_failure<wf::FormulaValue>(std::string(deep, '{')), "recursion limit exceeded at line 1 column 128");
    json v = json::array();
    json value = json::object({{"kind", "list"}, {"items", json::array()}});
    json type = json::object({{"kind", "list"}});
    json *a = &v, *b = &value, *ty = &type;
    for (size_t i = 0; i < deep; ++i) a = &a->emplace_back(json::array());
    for (size_t i = 0; i < deep / 10; ++i) {  // maps are slow to build under the sanitizers
        b = &(*b)["items"].emplace_back(json::object({{"kind", "list"}, {"items", json::array()}}));
        ty = &((*ty)["element"] = json::object({{"kind", "list"}}));
    }
    EXPECT_THROW(wf::read_json_value<wf::FormulaAstNode>(v), korvel::decode::DecodeError);
    for (const json* deep_value : {&value, &type}) {
        try {
            if (deep_value == &value)
                wf::read_json_value<wf::FormulaValue>(value);
            else
                wf::read_json_value<wf::FormulaValueType>(type);
            ADD_FAILURE();
        } catch (const korvel::decode::DecodeError& e) {
            EXPECT_STREQ(e.what(), "recursion limit exceeded");
        }
    }
    // The deepest list type that reads (126 lists) is written and compared without trouble.
    json ok = json::object({{"kind", "number"}});
    for (int i = 0; i < 126; ++i) ok = json::object({{"kind", "list"}, {"element", std::move(ok)}});
    auto t = wf::read_json_value<wf::FormulaValueType>(ok);
    EXPECT_EQ(wf::to_json_value(t), ok);
    EXPECT_EQ(t, wf::FormulaValueType(t));
}

}  // namespace

namespace {

TEST(FormulaDefinition, MemberOfAnotherRecord) {
    // Read through the decode layer as the member of a record, a definition sits at level 2.
    struct Holder {
        std::optional<wf::FormulaDefinition> formula;
        static Holder decode_node(const korvel::decode::Node& v) {
            Holder h;
            korvel::decode::RecordReader(v, "struct Holder").field("formula", h.formula).read();
            return h;
        }
    };
    auto at = [](size_t levels) { return json::parse(R"({"formula":)" + nested_lists(levels) + "}"); };
    EXPECT_TRUE(korvel::decode::from_json<Holder>(at(62)).formula);
    EXPECT_THROW(korvel::decode::from_json<Holder>(at(63)), korvel::decode::DecodeError);
    // a number too large for a double is refused with its place
    EXPECT_EQ(text_failure<wf::FormulaAstNode>(R"({"kind":"literal","id":"a","span":[0,0],"value":-1e400})"),
              "number out of range at line 1 column 54");
    EXPECT_EQ(text_failure<wf::FormulaAstNode>("[\"literal\",\"a\",[0,0],\n  1e400]"),
              "number out of range at line 2 column 7");
}

}  // namespace
