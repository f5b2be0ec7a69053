// Syntax tree records: reading both forms, the reader's texts, writing.
#include <gtest/gtest.h>

#include "formula/support.hpp"

namespace {

using Node = wf::FormulaAstNode;

// Holds a bare member, without outer braces or commas, so it can be spliced into the object texts
// below. The text around it has to supply the commas on both sides.
const std::string kSpan = R"("span":{"start":0,"end":1})";

TEST(FormulaAst, WritesMembersInOrder) {
    struct Case {
        std::string in, out;
    };
    // Two input forms are mixed here: an object with a `kind` member, and an array that starts
    // with the kind and then gives the fields in written order. Child nodes and spans may use
    // either form inside either parent, and an operator may be a string or a map with one key,
    // such as {"add":null}. The writer answers with the object form throughout.
    const std::vector<Case> cases = {
        // kind last reads like kind first; written with kind first
        {R"({"id":"a","span":{"end":1,"start":0},"value":3,"kind":"literal"})",
         R"({"kind":"literal","id":"a","span":{"start":0,"end":1},"value":3.0})"},
        {R"({"kind":"literal","id":"a",)" + kSpan + R"(,"value":null})",
         R"({"kind":"literal","id":"a","span":{"start":0,"end":1},"value":null})"},
        {R"({"kind":"literal","id":"a",)" + kSpan + R"(,"value":"q\"\\\u0001\n\u00e9"})",
         R"({"kind":"literal","id":"a","span":{"start":0,"end":1},"value":"q\"\\\u0001\né"})"},
        {R"({"kind":"list","id":"l",)" + kSpan + R"(,"items":[]})",
         R"({"kind":"list","id":"l","span":{"start":0,"end":1},"items":[]})"},
        // unknown members, also of another kind, are dropped
        {R"({"kind":"variable","id":"v",)" + kSpan + R"(,"name":"x","items":[1,{}],"zz":true})",
         R"({"kind":"variable","id":"v","span":{"start":0,"end":1},"name":"x"})"},
        {R"({"kind":"conditional","id":"c",)" + kSpan +
             R"(,"condition":{"kind":"literal","id":"1","span":[0,0],"value":true},"whenFalse":{"kind":"literal","id":"2","span":[0,0],"value":2},"whenTrue":{"kind":"literal","id":"3","span":[0,0],"value":1.5}})",
         R"({"kind":"conditional","id":"c","span":{"start":0,"end":1},"whenTrue":{"kind":"literal","id":"3","span":{"start":0,"end":0},"value":1.5},"whenFalse":{"kind":"literal","id":"2","span":{"start":0,"end":0},"value":2.0},"condition":{"kind":"literal","id":"1","span":{"start":0,"end":0},"value":true}})"},
        {R"({"kind":"binary","id":"b",)" + kSpan +
             R"(,"operator":{"add":null},"left":["variable","x",[0,1],"x"],"right":["property","p",[0,1],"pid","Name"]})",
         R"({"kind":"binary","id":"b","span":{"start":0,"end":1},"operator":"add","left":{"kind":"variable","id":"x","span":{"start":0,"end":1},"name":"x"},"right":{"kind":"property","id":"p","span":{"start":0,"end":1},"propertyId":"pid","propertyName":"Name"}})"},
        {R"({"kind":"unary","id":"u",)" + kSpan + R"(,"operator":{"not":{}},"operand":["literal","x",[0,1],false]})",
         R"({"kind":"unary","id":"u","span":{"start":0,"end":1},"operator":"not","operand":{"kind":"literal","id":"x","span":{"start":0,"end":1},"value":false}})"},
        {R"(["call","c",{"start":0,"end":1},"sum",[["literal","1",[0,1],1e16]]])",
         R"({"kind":"call","id":"c","span":{"start":0,"end":1},"functionName":"sum","arguments":[{"kind":"literal","id":"1","span":{"start":0,"end":1},"value":1e+16}]})"},
    };
    for (const auto& c : cases) {
        // The input is streamed into the failure message because the rows have no names.
        EXPECT_EQ(round_trip<Node>(c.in), c.out) << c.in;
        // the same bytes again, and from a value tree
        EXPECT_EQ(round_trip<Node>(c.out), c.out);
        // A second entry point is held to the same output here: the text is parsed into a JSON
        // value first, and the node is read from that value.
        EXPECT_EQ(wf::to_json_text(wf::read_json_value<Node>(json::parse(c.in))), c.out);
    }
}

// Messages are compared whole, so wording, quoting and the order of listed names are part of what
// is pinned. Where an input has several faults, the row also fixes which one is reported:
// {"kind":"variable","id":5} complains about the 5, not about the absent span and name.
TEST(FormulaAst, ReaderTexts) {
    // The object form and the array form share this list; `Literal` and `Variable` are refused
    // because kind names are matched with their case.
    const std::string kinds =
        "one of `literal`, `list`, `property`, `variable`, `unary`, `binary`, `conditional`, `call`";
    const std::string binary =
        "one of `add`, `subtract`, `multiply`, `divide`, `modulo`, `power`, `equal`, `not-equal`, `less-than`, "
        "`less-than-or-equal`, `greater-than`, `greater-than-or-equal`, `and`, `or`";
    // Closes the object after `rest`, so a row must pass both span and value to be complete.
    // Passing just kSpan is how the missing `value` row is made.
    auto lit = [](const std::string& rest) { return R"({"kind":"literal","id":"a",)" + rest + "}"; };
    // `op` is inserted as JSON text, not as a string: bin("3") gives the number 3, while an
    // operator name needs its own quotes. Both operands are valid, which leaves the operator as
    // the one fault in the node.
    auto bin = [&](const std::string& op) {
        return R"({"kind":"binary","id":"b",)" + kSpan + R"(,"operator":)" + op +
               R"(,"left":["variable","x",[0,1],"x"],"right":["variable","y",[0,1],"y"]})";
    };
    struct Case {
        std::string in, want;
    };
    // Lengths in the array rows leave out the kind. ["variable","x"] therefore has length 1
    // against 3 expected elements, and ["variable","x",[0,1],"n","extra"] has length 4. Too few
    // elements name the struct or variant in the message; too many give the shorter "elements in
    // sequence" text. A wrong type met on the way wins over a short length, as
    // ["variable",5,[0,1]] shows.
    const std::vector<Case> cases = {
        {"5", "invalid type: integer `5`, expected internally tagged enum FormulaAstNode"},
        {R"("x")", "invalid type: string \"x\", expected internally tagged enum FormulaAstNode"},
        {R"({"id":"a"})", "missing field `kind`"},
        {"[]", "missing field `kind`"},
        {R"({"kind":"Literal"})", "unknown variant `Literal`, expected " + kinds},
        {R"({"kind":null})", "invalid type: null, expected variant identifier"},
        {R"({"kind":["literal"]})", "invalid type: sequence, expected variant identifier"},
        {lit(kSpan), "missing field `value`"},
        {R"({"kind":"literal",)" + kSpan + R"(,"value":1})", "missing field `id`"},
        {R"({"kind":"literal","id":"a","value":1})", "missing field `span`"},
        {R"({"kind":"list","id":"a",)" + kSpan + "}", "missing field `items`"},
        {R"({"kind":"list","id":"a",)" + kSpan + R"(,"items":{}})", "invalid type: map, expected a sequence"},
        {R"({"kind":"variable","id":5})", "invalid type: integer `5`, expected a string"},
        {lit(kSpan + R"(,"value":[1])"), "data did not match any variant of untagged enum FormulaLiteralValue"},
        {lit(kSpan + R"(,"value":{})"), "data did not match any variant of untagged enum FormulaLiteralValue"},
        {lit(R"("span":{"start":-1,"end":1},"value":1)"), "invalid value: integer `-1`, expected usize"},
        {lit(R"("span":{"start":0,"end":3.0},"value":1)"), "invalid type: floating point `3.0`, expected usize"},
        {lit(R"("span":{"start":0,"end":"1"},"value":1)"), "invalid type: string \"1\", expected usize"},
        {lit(R"("span":{"end":1},"value":1)"), "missing field `start`"},
        {lit(R"("span":{},"value":1)"), "missing field `start`"},
        {lit(R"("span":{"start":0},"value":1)"), "missing field `end`"},
        {lit(R"("span":[0],"value":1)"), "invalid length 1, expected struct FormulaSourceSpan with 2 elements"},
        {lit(R"("span":[0,1,2],"value":1)"), "invalid length 3, expected 2 elements in sequence"},
        {lit(R"("span":"0..1","value":1)"), "invalid type: string \"0..1\", expected struct FormulaSourceSpan"},
        {R"(["variable","x"])", "invalid length 1, expected struct variant FormulaAstNode::Variable with 3 elements"},
        {R"(["binary","x",[0,1],"add"])",
         "invalid length 3, expected struct variant FormulaAstNode::Binary with 5 elements"},
        {R"(["variable","x",[0,1],"n","extra"])", "invalid length 4, expected 3 elements in sequence"},
        {R"(["variable",5,[0,1]])", "invalid type: integer `5`, expected a string"},
        {R"([1,"x",[0,1],"n"])", "invalid type: integer `1`, expected variant identifier"},
        {R"(["Variable","x",[0,1],"n"])", "unknown variant `Variable`, expected " + kinds},
        {bin(R"("Add")"), "unknown variant `Add`, expected " + binary},
        {bin(R"({"Add":null})"), "unknown variant `Add`, expected " + binary},
        {bin(R"({})"), "invalid value: map, expected map with a single key"},
        {bin(R"({"add":null,"or":null})"), "invalid value: map, expected map with a single key"},
        {bin(R"({"add":1})"), "invalid type: integer `1`, expected unit"},
        {bin(R"({"add":{"x":1}})"), "invalid type: map, expected unit"},
        {bin("3"), "invalid type: integer `3`, expected string or map"},
        {R"({"kind":"unary","id":"u",)" + kSpan + R"(,"operator":"add","operand":["variable","x",[0,1],"x"]})",
         "unknown variant `add`, expected one of `positive`, `negative`, `not`"},
    };
    for (const auto& c : cases) {
        // The same text without a place is expected from the value tree and from stored text, so a
        // change to one reader's wording has to be made in the other too.
        EXPECT_EQ(value_failure<Node>(c.in), c.want) << c.in;
        EXPECT_EQ(text_failure_text<Node>(c.in), c.want) << c.in;
    }
}

// Adds what the previous test leaves out: the line and column appended to a message when the node
// is read from text.
TEST(FormulaAst, StoredTextFailuresCarryTheirPlace) {
    struct Case {
        std::string in, want;
    };
    // Columns count from 1 and point at the last byte of the offending value. In the -1 row the
    // minus sign is column 44 and the digit is 45, so 45 is reported; a repeated member is
    // likewise placed at the end of its second value. A missing field is placed at the closing
    // brace, and input that stops after 19 bytes fails at column 20.
    const std::vector<Case> cases = {
        {R"({"kind":"literal","kind":"list"})", "duplicate field `kind` at line 1 column 31"},
        {"{\"kind\":\"variable\",\n \"id\": 5}", "invalid type: integer `5`, expected a string at line 2 column 8"},
        {"{\"kind\":\"variable\",\n \"id\":\"\u00e9\u00e9\",\"span\":[0,0]\n}",
         "missing field `name` at line 3 column 1"},
        {"{\"kind\":\"literal\",\"id\":\"a\",\"span\":{\"start\":-1,\"end\":1},\"value\":1}",
         "invalid value: integer `-1`, expected usize at line 1 column 45"},
        // repeated unknown members are skipped like any unknown member
        {R"({"kind":"variable","id":"v","span":[0,0],"name":"x","zz":1,"zz":2})", "(read)"},
        {R"({"kind":"variable","id":"v","span":[0,0],"name":"x","name":"y"})",
         "duplicate field `name` at line 1 column 62"},
        {R"({"kind":"variable",)",
         "syntax error while parsing object key - unexpected end of input; expected string literal at line 1 column "
         "20"},
    };
    // "(read)" is the expected text for input that gives no failure, so accepted and refused
    // inputs can share one table.
    for (const auto& c : cases) EXPECT_EQ(text_failure<Node>(c.in), c.want) << c.in;
    // The surrogate pair must be joined into one four-byte UTF-8 character. Written back
    // separately, the two halves would not be valid UTF-8. The newline has to stay an escape,
    // since a raw one may not stand in a JSON string.
    EXPECT_EQ(round_trip<Node>(R"(["literal","a",[0,0],"\ud83d\ude00\u00e9\n"])"),
              "{\"kind\":\"literal\",\"id\":\"a\",\"span\":{\"start\":0,\"end\":0},\"value\":"
              "\"\xf0\x9f\x98\x80\xc3\xa9\\n\"}");
}

TEST(FormulaAst, LiteralForms) {
    // Takes the literal as JSON text, so a string has to be passed with its quotes. The returned
    // variant shows which alternative the reader chose, with std::monostate standing for null.
    auto read = [](const std::string& v) {
        return wf::read_json_text<Node>(R"({"kind":"literal","id":"a","span":[0,0],"value":)" + v + "}").value;
    };
    EXPECT_TRUE(std::holds_alternative<std::monostate>(read("null")));
    EXPECT_EQ(std::get<bool>(read("true")), true);
    EXPECT_EQ(std::get<double>(read("3")), 3.0);
    // This integer, 2^64 - 1, does not fit a signed 64-bit number and has no exact double either.
    // Both sides round to 2^64, so the check is that such a value still reads as a number.
    EXPECT_EQ(std::get<double>(read("18446744073709551615")), 18446744073709551615.0);
    EXPECT_EQ(std::get<double>(read("-2.5e-3")), -0.0025);
    EXPECT_EQ(std::get<std::string>(read(R"("t")")), "t");
    // a span end before its start reads (validation refuses it)
    EXPECT_EQ(wf::read_json_text<Node>(R"({"kind":"literal","id":"a","span":[5,2],"value":1})").span.start, 5u);
    // Span ends are integers, unlike literal values: the largest unsigned 64-bit number must come
    // back exactly, which a detour through double would not allow.
    EXPECT_EQ(
        wf::read_json_text<Node>(R"({"kind":"literal","id":"a","span":[0,18446744073709551615],"value":1})").span.end,
        18446744073709551615ull);
}

TEST(FormulaAst, CopiesAreDeep) {
    // The list's single item lands in `children`, the member that also holds the nested nodes of
    // other kinds.
    Node n = wf::read_json_text<Node>(R"(["list","l",[0,0],[["variable","x",[0,0],"x"]]])");
    Node copy = n;
    // The change is made to the original after copying. If the two nodes shared their children,
    // the copy would now read "changed" as well.
    n.children[0].name = "changed";
    EXPECT_EQ(copy.children[0].name, "x");
}

}  // namespace
