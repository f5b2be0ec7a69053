// The workspace records as tables: JSON in → the record written back, or the exact error text.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "services/workspace/types.hpp"

using namespace korvel::services::workspace::types;
using json = nlohmann::json;
namespace decode = korvel::decode;

namespace {

// Both sides are plain text and are compared exactly, including the position at the end of an
// error when the input is read straight from text.
struct Case {
    std::string in;   // JSON text
    std::string out;  // the record written back, or "error: …"
};

// Reads `in` as a parsed value (the command-argument road) and writes the record back.
template <typename T>
std::string round_trip_value(const std::string& in) {
    // Parsing comes first and keeps no positions, so errors found by the record reader on this
    // road carry no line or column.
    try {
        return to_text(decode::from_json<T>(decode::parse(in)));
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

// Reads the text straight into the record. This road can tell where a value stood, so its errors
// end in a line and column, and it sees repeated keys that a parsed value would already have
// merged.
template <typename T>
std::string round_trip_text(const std::string& in) {
    try {
        return to_text(T::from_text(in));
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

// The road is a parameter so that one loop serves both readers. It defaults to the parsed-value
// road, and T must be named because the table does not reveal it.
template <typename T>
void run(const std::vector<Case>& cases, std::function<std::string(const std::string&)> road = round_trip_value<T>) {
    for (const auto& c : cases) EXPECT_EQ(road(c.in), c.out) << c.in.substr(0, 120);
}

// The end of the unknown-variant message, in the order the reader lists the kinds. Adding,
// removing or reordering a kind changes this text. Lists of three or more start with "one of",
// while two names are joined by "or".
const std::string kKinds =
    "one of `text`, `select`, `multi-select`, `tags`, `status`, `rating`, `url`, `date`, `calendar`, `time`, `number`, "
    "`boolean`, `relation`, `rollup`, `formula`";
// The spelling is exact: "gray" is listed and "grey" is refused.
const std::string kTokens = "one of `red`, `orange`, `yellow`, `green`, `cyan`, `blue`, `purple`, `pink`, `gray`";

}  // namespace

TEST(WorkspaceRecords, OptionColorAndAffix) {
    // The kind may stand anywhere in an object but must come first in an array, where it is not
    // counted: ["rgb",1] reports length 1 and ["theme"] reports 0. Channels are 8-bit, so 256 and
    // -1 are out of range, while "1" and 1.5 are the wrong type. Keys that belong to the other
    // kind, such as r on a theme colour, are skipped.
    run<OptionColor>({
        {R"({"kind":"theme","token":"red"})", R"({"kind":"theme","token":"red"})"},
        {R"({"token":"blue","kind":"theme","r":5})", R"({"kind":"theme","token":"blue"})"},
        {R"({"kind":"rgb","r":255,"g":0,"b":10})", R"({"kind":"rgb","r":255,"g":0,"b":10})"},
        {R"(["rgb",10,20,30])", R"({"kind":"rgb","r":10,"g":20,"b":30})"},
        {R"({"kind":"rgb","r":256,"g":0,"b":0})", "error: invalid value: integer `256`, expected u8"},
        {R"({"kind":"rgb","r":-1,"g":0,"b":0})", "error: invalid value: integer `-1`, expected u8"},
        {R"({"kind":"rgb","r":"1","g":0,"b":0})", "error: invalid type: string \"1\", expected u8"},
        {R"({"kind":"rgb","r":1.5,"g":0,"b":0})", "error: invalid type: floating point `1.5`, expected u8"},
        {R"({"kind":"rgb","r":1,"g":0})", "error: missing field `b`"},
        {R"({"kind":"hsl"})", "error: unknown variant `hsl`, expected `theme` or `rgb`"},
        {R"({"kind":"theme","token":"grey"})", "error: unknown variant `grey`, expected " + kTokens},
        {R"({"token":"red"})", "error: missing field `kind`"},
        {R"(["theme"])", "error: invalid length 0, expected struct variant OptionColor::Theme with 1 element"},
        {R"(["rgb",1])", "error: invalid length 1, expected struct variant OptionColor::Rgb with 3 elements"},
        {R"("red")", "error: invalid type: string \"red\", expected internally tagged enum OptionColor"},
    });
    // A repeated key needs the text road to be noticed. Column 42 is the closing quote of the
    // second value, "rgb", not the place where the second key begins.
    run<OptionColor>(
        {{R"({"kind":"theme","token":"red","kind":"rgb"})", "error: duplicate field `kind` at line 1 column 42"}},
        round_trip_text<OptionColor>);
    // Both spacings are needed but their text is not checked, so "x" and "y" pass. In an array a
    // null must hold the place of a missing prefix or suffix.
    run<CustomNumberAffix>({
        {R"({"prefixSpacing":"attached","suffixSpacing":"spaced"})",
         R"({"prefixSpacing":"attached","suffixSpacing":"spaced"})"},
        {R"({"suffix":"kg","prefix":null,"prefixSpacing":"x","suffixSpacing":"y","other":[1]})",
         R"({"suffix":"kg","prefixSpacing":"x","suffixSpacing":"y"})"},
        {R"({"prefixSpacing":"attached"})", "error: missing field `suffixSpacing`"},
        {R"(["$",null,"attached","spaced"])", R"({"prefix":"$","prefixSpacing":"attached","suffixSpacing":"spaced"})"},
        {R"(["$",null,"attached"])", "error: invalid length 3, expected struct CustomNumberAffix with 4 elements"},
        {"7", "error: invalid type: integer `7`, expected struct CustomNumberAffix"},
    });
    // The in-memory value of an explicit colour has its keys sorted.
    EXPECT_EQ(to_value(OptionColor{OptionColor::Rgb{1, 2, 3}}).dump(), R"({"b":3,"g":2,"kind":"rgb","r":1})");
}

TEST(WorkspaceRecords, PropertyDefinitions) {
    // An empty options list is dropped on writing, but null is refused since the list has a
    // default instead of an unset state. A direction can be given as a plain name or as an object
    // with that name as its key and null inside; both are written as the name. An empty array
    // reports length 1, because slot 0, options, may be missing and the next may not. Unknown keys
    // are skipped, also inside a formula.
    run<PropertyConfig>({
        {"{}", "{}"},
        {R"({"options":[],"relationDirection":null,"formula":null,"unknown":{"deep":[1]}})", "{}"},
        {R"({"options":null})", "error: invalid type: null, expected a sequence"},
        {R"({"targetCollection":5})", "error: invalid type: integer `5`, expected a string"},
        {R"({"relationDirection":"both"})", "error: unknown variant `both`, expected `one-way` or `two-way`"},
        {R"({"relationDirection":{"two-way":null},"displayAs":"number-custom","customNumberAffix":{"prefixSpacing":"a","suffixSpacing":"b"}})",
         R"({"relationDirection":"two-way","displayAs":"number-custom","customNumberAffix":{"prefixSpacing":"a","suffixSpacing":"b"}})"},
        {R"({"customNumberAffix":"x"})", "error: invalid type: string \"x\", expected struct CustomNumberAffix"},
        {R"({"formula":{"version":1,"source":"1+1","ast":{"k":"n"},"outputType":"number","dependencies":[],"layout":{}}})",
         R"({"formula":{"version":1,"source":"1+1","ast":{"k":"n"},"outputType":"number","dependencies":[]}})"},
        {R"({"formula":{"version":1,"source":"x"}})", "error: missing field `ast`"},
        {R"({"formula":3})", "error: invalid type: integer `3`, expected struct FormulaDefinition"},
        {"[]", "error: invalid length 1, expected struct PropertyConfig with 14 elements"},
        {R"({"options":[{"id":"o1","value":"Done","color":{"kind":"theme","token":"green"},"sortOrder":-2}]})",
         R"({"options":[{"id":"o1","value":"Done","color":{"kind":"theme","token":"green"},"sortOrder":-2}]})"},
        {R"({"options":[["o1","Done",null,null,1]]})", R"({"options":[{"id":"o1","value":"Done","sortOrder":1}]})"},
        {R"({"options":[["o1","Done",null,null]]})",
         "error: invalid length 4, expected struct PropertyOption with 5 elements"},
    });
    // Positions point at the last character of the offending value: in {"targetCollection": 5} the
    // 5 is at column 22. For a missing field it is the closing brace of the object that lacks it,
    // column 34 here. Lines are counted too, which is why the first input contains a real line
    // break. An unknown key may repeat without an error.
    run<PropertyConfig>(
        {{R"({"displayAs":"a",
"displayAs":"b"})",
          "error: duplicate field `displayAs` at line 2 column 15"},
         {R"({"x":1,"x":2,"displayAs":"a"})", R"({"displayAs":"a"})"},
         {R"({"targetCollection": 5})", "error: invalid type: integer `5`, expected a string at line 1 column 22"},
         {R"({"options":[{"id":"o","value":"v"}]})", "error: missing field `sortOrder` at line 1 column 34"},
         {R"({"relationDirection":"up"})",
          "error: unknown variant `up`, expected `one-way` or `two-way` at line 1 column 25"},
         {"{",
          "error: syntax error while parsing object key - unexpected end of input; expected string literal at line 1 "
          "column 2"}},
        round_trip_text<PropertyConfig>);
    // sortOrder takes integers alone, so 3.0 is refused even though it is whole. 2147483648 is one
    // more than a signed 32-bit number can hold and gets the range message.
    run<PropertyOption>({
        {R"({"id":"o","value":"v","sortOrder":"3"})", "error: invalid type: string \"3\", expected i32"},
        {R"({"id":"o","value":"v","sortOrder":3.0})", "error: invalid type: floating point `3.0`, expected i32"},
        {R"({"id":"o","value":"v","sortOrder":2147483648})",
         "error: invalid value: integer `2147483648`, expected i32"},
        {R"({"id":"o","sortOrder":1})", "error: missing field `value`"},
        {R"({"id":"o","value":"v","icon":null,"color":null,"sortOrder":0})", R"({"id":"o","value":"v","sortOrder":0})"},
    });
    // Four elements report length 6, not 4: slots 4 and 5, config and icon, may be missing, and
    // the first one that may not is slot 6, sortOrder. Keys are written in declared order whatever
    // order they arrived in.
    run<PropertyDef>({
        {R"({"sortOrder":-1,"type":"status","displayName":"State","name":"state","id":"p1","icon":"lucide:flag","config":{"displayAs":"x"}})",
         R"({"id":"p1","name":"state","displayName":"State","type":"status","config":{"displayAs":"x"},"icon":"lucide:flag","sortOrder":-1})"},
        {R"({"id":"p1","name":"n","displayName":"N","type":"text","config":null,"sortOrder":0})",
         R"({"id":"p1","name":"n","displayName":"N","type":"text","sortOrder":0})"},
        {R"({"id":"p1","name":"n","displayName":"N","type":"checkbox","sortOrder":0})",
         "error: unknown variant `checkbox`, expected " + kKinds},
        {R"(["p1","n","N","text"])", "error: invalid length 6, expected struct PropertyDef with 7 elements"},
        {R"(["p1","n","N","text",null,null,4])",
         R"({"id":"p1","name":"n","displayName":"N","type":"text","sortOrder":4})"},
        {R"({"id":"p1","name":"n","type":"text","sortOrder":0})", "error: missing field `displayName`"},
        {R"({"id":"p1","name":"n","displayName":"N","type":"text","sortOrder":0,"config":"x"})",
         "error: invalid type: string \"x\", expected struct PropertyConfig"},
    });
}

TEST(WorkspaceRecords, CellsAndRelationTargets) {
    // collectionPath is an accepted second name for workspacePath, which is the name written back;
    // giving both is a duplicate even on the parsed-value road, because two different keys fill
    // one field. rollupPending and rollupUnavailable are written when true and dropped when false,
    // but valueBoolean keeps its false, as unset means something else there. The array form needs
    // all 13 positions. valueDate is a signed 64-bit integer, and 9223372036854775808 is one past
    // its maximum.
    run<PropertyValue>({
        {"{}", "{}"},
        {R"({"valueNumber":3})", R"({"valueNumber":3.0})"},
        {R"({"valueNumber":200.0,"valueText":"t"})", R"({"valueText":"t","valueNumber":200.0})"},
        {R"({"valueNumber":0.1})", R"({"valueNumber":0.1})"},
        {R"({"valueDate":1.5})", "error: invalid type: floating point `1.5`, expected i64"},
        {R"({"valueDate":9223372036854775808})", "error: invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"valueDate":null,"valueDateEnd":-5})", R"({"valueDateEnd":-5})"},
        {R"({"selectedOptions":null})", "error: invalid type: null, expected a sequence"},
        {R"({"rollupPending":null})", "error: invalid type: null, expected a boolean"},
        {R"({"rollupPending":true,"rollupUnavailable":false,"selectedOptions":[]})", R"({"rollupPending":true})"},
        {R"({"relations":[{"collectionPath":"/w","fileId":"f","filePath":"/w/a","filename":"a"}]})",
         R"({"relations":[{"workspacePath":"/w","fileId":"f","filePath":"/w/a","filename":"a"}]})"},
        {R"({"relations":[{"collectionPath":"/w","workspacePath":"/w","fileId":"f","filePath":"/w/a","filename":"a"}]})",
         "error: duplicate field `workspacePath`"},
        {R"({"relations":[5]})", "error: invalid type: integer `5`, expected struct RelationTarget"},
        {R"({"rollupOptions":[{"id":"o","value":"v"}]})", "error: missing field `sortOrder`"},
        {R"({"formulaResult":{"value":1,"status":"ready","valueType":"number","dependencies":[]}})",
         R"({"formulaResult":{"status":"ready","dependencies":[],"value":1,"valueType":"number"}})"},
        {R"({"formulaResult":{"status":"done"}})",
         "error: unknown variant `done`, expected one of `pending`, `ready`, `error`"},
        {R"({"formulaResult":"x"})",
         "error: invalid type: string \"x\", expected internally tagged enum FormulaEvaluationResult"},
        {"[null,null,null,null,null,null,[],[],false,false,[],[]]",
         "error: invalid length 12, expected struct PropertyValue with 13 elements"},
        {"[null,null,null,null,null,null,[],[],false,false,[],[],null,7]",
         "error: invalid length 14, expected fewer elements in array"},
        {R"(["t",1,2,3,true,false,["o"],[],true,false,["r"],[],null])",
         R"({"valueText":"t","valueNumber":1.0,"valueDate":2,"valueDateEnd":3,"valueDateIncludeTime":true,"valueBoolean":false,"selectedOptions":["o"],"rollupUnavailable":true,"rollupValues":["r"]})"},
        {"\"x\"", "error: invalid type: string \"x\", expected struct PropertyValue"},
        // Hostile nesting: refused before it is parsed, and inside an already parsed value.
        {std::string(100000, '[') + std::string(100000, ']'), "error: recursion limit exceeded at line 1 column 129"},
    });
    {
        // A value parsed elsewhere without the limit still fails cleanly inside the record.
        json deep = json::array();
        // Moving the value into each new array avoids copying the whole nest on every turn, and
        // such a copy would itself recurse through all the levels.
        for (int i = 0; i < 100000; ++i) deep = json::array({std::move(deep)});
        // The nested braces build objects from key and value pairs. The deep part sits in a
        // formula's value, which can hold free-form JSON, so the reader has to check the depth
        // there itself.
        json cell = {{"formulaResult", {{"status", "ready"}, {"value", std::move(deep)}}}};
        // Stays empty if nothing is thrown, and the comparison below then fails.
        std::string e;
        try {
            decode::from_json<PropertyValue>(cell);
        } catch (const std::exception& ex) {
            e = ex.what();
        }
        EXPECT_EQ(e, "recursion limit exceeded");
    }
    PropertyValue nan;
    // JSON cannot express NaN. The number counts as set, so its key is written with null and not
    // left out as an unset number would be.
    nan.value_number = std::nan("");
    EXPECT_EQ(to_text(nan), R"({"valueNumber":null})");

    // One element reports length 2: slot 1, targetWorkspaceId, may be missing, but slot 2, fileId,
    // may not. isDir may be left off the end. When two fields are missing, the one declared first
    // is named, here fileId ahead of filePath.
    run<RelationTarget>({
        {R"({"isDir":true,"filename":"a","filePath":"/w/a","fileId":"f","targetWorkspaceId":"id","workspacePath":"/w"})",
         R"({"workspacePath":"/w","targetWorkspaceId":"id","fileId":"f","filePath":"/w/a","filename":"a","isDir":true})"},
        {R"(["/w","id","f","/w/a","a"])",
         R"({"workspacePath":"/w","targetWorkspaceId":"id","fileId":"f","filePath":"/w/a","filename":"a"})"},
        {R"(["/w"])", "error: invalid length 2, expected struct RelationTarget with 6 elements"},
        {R"({"fileId":"f","filePath":"p","filename":"a"})", "error: missing field `workspacePath`"},
        {R"({"workspacePath":"/w","filename":"a"})", "error: missing field `fileId`"},
    });
    // Column 47 ends the second fileId value. A second opening brace is already bad syntax, yet
    // the long run of braces reports the nesting limit, so depth is checked before grammar. Text
    // after a complete record is an error as well, at the x in column 67.
    run<RelationTarget>({{R"({"workspacePath":"/w","fileId":"f","fileId":"g","filePath":"p","filename":"a"})",
                          "error: duplicate field `fileId` at line 1 column 47"},
                         {std::string(100000, '{'), "error: recursion limit exceeded at line 1 column 129"},
                         {R"({"workspacePath":"/w","fileId":"f","filePath":"p","filename":"a"} x)",
                          "error: syntax error while parsing value - invalid literal; last read: '\"a\"} x'; expected "
                          "end of input at line 1 column 67"}},
                        round_trip_text<RelationTarget>);

    // Turns a mutation into a short line, so that setting and clearing can be told apart in a
    // table.
    auto mutation = [](const std::string& in) {
        try {
            auto m = decode::from_json<WorkspacePropertyValueMutation>(decode::parse(in));
            // An empty optional means clear. A missing value key and an explicit null both end up
            // there.
            return m.property_id + (m.value ? " set " + to_text(*m.value) : " clear");
        } catch (const std::exception& e) {
            return std::string("error: ") + e.what();
        }
    };
    // An object may leave value out, but an array must give it: ["p"] is refused instead of being
    // taken as a clear.
    for (const auto& c : std::vector<Case>{
             {R"({"propertyId":"p"})", "p clear"},
             {R"({"propertyId":"p","value":null})", "p clear"},
             {R"({"propertyId":"p","value":{"valueBoolean":true}})", R"(p set {"valueBoolean":true})"},
             {R"({"propertyId":"p","value":5})", "error: invalid type: integer `5`, expected struct PropertyValue"},
             {R"(["p"])", "error: invalid length 1, expected struct WorkspacePropertyValueMutation with 2 elements"},
             {R"({"value":null})", "error: missing field `propertyId`"},
         })
        EXPECT_EQ(mutation(c.in), c.out) << c.in;
}

TEST(WorkspaceRecords, NoticesResultsAndMutationVersions) {
    // A clear carries no value, and the last member is the version that orders it among other
    // changes.
    WorkspaceCellDelta clear{"ws", "/w", "", "/w/a", "p", "clear", std::nullopt, 9};
    // value is written as null and not dropped, so a receiver finds the key on a clear as well.
    EXPECT_EQ(
        to_text(clear),
        R"({"workspaceId":"ws","workspacePath":"/w","fileId":"","filePath":"/w/a","propertyId":"p","operation":"clear","value":null,"mutationVersion":9})");
    // Checks just the tail, as the delta itself was compared above. An empty dependentDeltas is
    // still written.
    EXPECT_TRUE(to_text(WorkspaceMutationResult{clear, {}}).ends_with(R"(,"dependentDeltas":[]})"));
    EXPECT_EQ(to_text(WorkspaceBatchMutationResult{}), R"({"cells":[],"dependentDeltas":[]})");
    // A cell without a value also keeps the key, with null.
    EXPECT_EQ(to_text(WorkspacePropertyCell{"f", "/w/a", "p", std::nullopt}),
              R"({"fileId":"f","filePath":"/w/a","propertyId":"p","value":null})");
    PropertyValue pending;
    // A pending result has neither value nor dependencies yet, so status is its one key.
    pending.formula_result = FormulaEvaluationResult::pending();
    EXPECT_EQ(to_text(pending), R"({"formulaResult":{"status":"pending"}})");

    // The answers below fit one rule: take the greater of the given time and the last version plus
    // one, then store it in the counter. From 0 with 1000 that is 1000.
    std::atomic<uint64_t> counter{0};
    EXPECT_EQ(raise_mutation_version(counter, 1000), 1000u);
    EXPECT_EQ(raise_mutation_version(counter, 1000), 1001u);  // same microsecond: consecutive
    EXPECT_EQ(raise_mutation_version(counter, 5), 1002u);     // clock set back
    // At the top of the range there is no next number. The counter stays there instead of wrapping
    // to 0, which would make new changes look older than all earlier ones.
    counter = UINT64_MAX;
    EXPECT_EQ(raise_mutation_version(counter, 5), UINT64_MAX);
    // Declarators in one statement are evaluated left to right, so b is the later call. It must be
    // strictly greater even if both calls see the same clock reading.
    const uint64_t a = next_workspace_mutation_version(), b = next_workspace_mutation_version();
    EXPECT_GT(b, a);
}
