// Filters, saved views, the workspace schema and the write-only rows as tables: JSON in → the record
// written back, or the exact error text.
#include <gtest/gtest.h>

#include <functional>

#include "services/workspace/file_rows.hpp"
#include "services/workspace/schema.hpp"
#include "services/workspace/views.hpp"

using namespace korvel::services::workspace::types;
using json = nlohmann::json;
namespace decode = korvel::decode;

namespace {

struct Case {
    std::string in;   // JSON text, read as a parsed value (the command-argument road)
    std::string out;  // the record written back, or "error: …"
};

// Success and failure both end as one string, so a single comparison covers them and a table can
// mix good and bad input. Parsing and record reading sit in the same try, so a fault in either
// step comes back as an "error: " row. T does not appear in the parameters and has to be named at
// the call.
template <typename T>
std::string round_trip(const std::string& in) {
    try {
        // to_text writes keys in declared order. Dumping to_value instead would sort them and
        // break nearly all the expected strings.
        return to_text(decode::from_json<T>(decode::parse(in)));
    } catch (const std::exception& e) {
        // The tables compare this message word for word, so rewording a reader's error breaks rows
        // here even if the same input is still refused.
        return std::string("error: ") + e.what();
    }
}

// EXPECT_EQ rather than ASSERT_EQ lets the rest of the table run after a mismatch. The failing
// input is printed to identify its row, cut to 160 characters; substr from 0 is fine for shorter
// strings too.
template <typename T>
void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(round_trip<T>(c.in), c.out) << c.in.substr(0, 160);
}

// Already in the writer's own form, with type first and then id, property, operator and value.
// That is why rows can use the same string as input and as expected output.
const std::string kCond = R"({"type":"condition","id":"c1","property":"name","operator":"contains","value":"x"})";

}  // namespace

// Reads the group in its present form (children) and its older one (conditions), both of which
// come out as children. An empty root list is not written, while a nested group does write its
// empty children.
TEST(WorkspaceRecords, FilterGroups) {
    // Older conditions carry no type key. The reader turns them into condition nodes, so the
    // expected text gains "type":"condition" in front.
    const std::string c2 = R"({"id":"l1","property":"size","operator":"gt","value":5,"sizeUnit":"MB"})";
    // Without a value key the node holds no value, and the writer leaves the key out instead of
    // writing null.
    const std::string c3 = R"({"id":"l2","property":"name","operator":"is_empty"})";
    // In array form the tag is taken off before elements are counted: ["condition","c","p","eq"]
    // has four elements but reports length 3, and ["group","g","or",[],1] reports 4. A tagged
    // condition needs its value slot, even if null, whereas the older form accepts
    // ["l3","name","is"] and stops at two elements. The logic text is not checked against a list,
    // so "xor" comes back unchanged; a missing or null logic reads as "and" at the root, but a
    // nested group must state its own.
    run<FilterGroup>({
        {"{}", R"({"logic":"and"})"},
        {R"({"logic":null,"children":null,"conditions":null,"other":[1]})", R"({"logic":"and"})"},
        {R"({"logic":"or","children":[]})", R"({"logic":"or"})"},
        {R"({"logic":"xor"})", R"({"logic":"xor"})"},
        // children win over the older conditions, even when empty
        {R"({"children":[)" + kCond + R"(],"conditions":[)" + c2 + "," + c3 + "]}",
         R"({"logic":"and","children":[)" + kCond + "]}"},
        {R"({"children":[],"conditions":[)" + c2 + "]}", R"({"logic":"and"})"},
        // the older form becomes condition nodes
        {R"({"children":null,"conditions":[)" + c2 + "," + c3 + "]}",
         R"({"logic":"and","children":[{"type":"condition","id":"l1","property":"size","operator":"gt","value":5,"sizeUnit":"MB"},)"
         R"({"type":"condition","id":"l2","property":"name","operator":"is_empty"}]})"},
        {R"({"conditions":[["l3","name","is","v",null]]})",
         R"({"logic":"and","children":[{"type":"condition","id":"l3","property":"name","operator":"is","value":"v"}]})"},
        {R"({"conditions":[["l3","name","is"]]})",
         R"({"logic":"and","children":[{"type":"condition","id":"l3","property":"name","operator":"is"}]})"},
        {R"({"conditions":[["l3","name"]]})",
         "error: invalid length 2, expected struct LegacyFilterCondition with 5 elements"},
        // an invalid older condition fails even when children are given
        {R"({"children":[],"conditions":[{"id":"x","operator":"is"}]})", "error: missing field `property`"},
        {R"({"conditions":[{"type":"group","id":"g","logic":"and","children":[]}]})",
         "error: missing field `property`"},
        {R"({"conditions":[5]})", "error: invalid type: integer `5`, expected struct LegacyFilterCondition"},
        // nested groups
        {R"({"children":[{"id":"g1","logic":"or","type":"group","children":[]}]})",
         R"({"logic":"and","children":[{"type":"group","id":"g1","logic":"or","children":[]}]})"},
        {R"({"children":[{"type":"group","id":"g1","children":[]}]})", "error: missing field `logic`"},
        {R"({"children":[{"type":"group","id":"g1","logic":"and"}]})", "error: missing field `children`"},
        {R"({"children":[{"type":"group","id":"g1","logic":"and","children":null}]})",
         "error: invalid type: null, expected a sequence"},
        // values are kept exactly; null or absent is none
        {R"({"children":[{"type":"condition","id":"c","property":"p","operator":"eq","value":null}]})",
         R"({"logic":"and","children":[{"type":"condition","id":"c","property":"p","operator":"eq"}]})"},
        {R"({"children":[{"type":"condition","id":"c","property":"p","operator":"eq","value":0},)"
         R"({"type":"condition","id":"d","property":"p","operator":"eq","value":false},)"
         R"({"type":"condition","id":"e","property":"p","operator":"eq","value":""},)"
         R"({"type":"condition","id":"f","property":"p","operator":"eq","value":[null,{"b":1,"a":2}]}]})",
         R"({"logic":"and","children":[{"type":"condition","id":"c","property":"p","operator":"eq","value":0},)"
         R"({"type":"condition","id":"d","property":"p","operator":"eq","value":false},)"
         R"({"type":"condition","id":"e","property":"p","operator":"eq","value":""},)"
         R"({"type":"condition","id":"f","property":"p","operator":"eq","value":[null,{"a":2,"b":1}]}]})"},
        // tags
        {R"({"children":[{"type":"Condition","id":"c"}]})",
         "error: unknown variant `Condition`, expected `condition` or `group`"},
        {R"({"children":[{"id":"c","property":"p","operator":"eq"}]})", "error: missing field `type`"},
        {R"({"children":[[]]})", "error: missing field `type`"},
        {R"({"children":["condition"]})",
         "error: invalid type: string \"condition\", expected internally tagged enum FilterNode"},
        {R"({"children":[{"type":5}]})", "error: invalid type: integer `5`, expected variant identifier"},
        // array forms
        {R"({"children":[["condition","c","p","eq",[1],null]]})",
         R"({"logic":"and","children":[{"type":"condition","id":"c","property":"p","operator":"eq","value":[1]}]})"},
        {R"({"children":[["condition","c","p","eq"]]})",
         "error: invalid length 3, expected struct FilterConditionNode with 5 elements"},
        {R"({"children":[["group","g","or",[["condition","c","p","eq",1,"KB"]]]]})",
         R"({"logic":"and","children":[{"type":"group","id":"g","logic":"or","children":[{"type":"condition","id":"c","property":"p","operator":"eq","value":1,"sizeUnit":"KB"}]}]})"},
        {R"({"children":[["group","g"]]})",
         "error: invalid length 1, expected struct FilterSubGroupNode with 3 elements"},
        {R"({"children":[["group","g","or",[],1]]})", "error: invalid length 4, expected fewer elements in array"},
        {R"(["or",null,[["a","p","is"]]])",
         R"({"logic":"or","children":[{"type":"condition","id":"a","property":"p","operator":"is"}]})"},
        {R"([])", R"({"logic":"and"})"},
        {R"(["and",[],[],1])", "error: invalid length 4, expected fewer elements in array"},
        // types
        {R"({"logic":1})", "error: invalid type: integer `1`, expected a string"},
        {R"({"children":{}})", "error: invalid type: map, expected a sequence"},
        {R"({"children":[{"type":"condition","id":1,"property":"p","operator":"eq"}]})",
         "error: invalid type: integer `1`, expected a string"},
        {R"("and")", "error: invalid type: string \"and\", expected struct Raw"},
    });
    // The value form has its keys sorted.
    auto g = decode::from_json<FilterGroup>(decode::parse(R"({"logic":"or","children":[)" + kCond + "]}"));
    // children comes before logic here, the reverse of to_text, and inside the condition type
    // moves from first to fourth. Code that compares stored text must not mix the two forms.
    EXPECT_EQ(
        to_value(g).dump(),
        R"({"children":[{"id":"c1","operator":"contains","property":"name","type":"condition","value":"x"}],"logic":"or"})");
}

// However a filter tree arrives, its reader stops at the depth cap with the normal read error.
TEST(WorkspaceRecords, DeepFilterTreesFailWithTheReadError) {
    // Far beyond the cap, so a reader that recursed without a check would be likely to exhaust the
    // stack instead of passing by luck.
    constexpr int kDepth = 100000;
    // As an already parsed value, built without recursion.
    json node = json::parse(R"({"type":"group","id":"leaf","logic":"and","children":[]})");
    // Builds from the leaf outwards, one wrapper per turn, so 100000 turns give 100000 groups
    // around the leaf. Each step moves the tree built so far. Copying it would recurse through all
    // its levels, and would also make the loop quadratic.
    for (int i = 0; i < kDepth; ++i) {
        json parent = json::object();
        parent["type"] = "group";
        parent["id"] = "g";
        parent["logic"] = "and";
        parent["children"] = json::array();
        parent["children"].push_back(std::move(node));
        // The push_back above left node moved from, so it has to be given the new parent before
        // the next turn uses it.
        node = std::move(parent);
    }
    // The root is a plain FilterGroup, which has no type or id of its own. Leaving logic out is
    // allowed here because it defaults to "and".
    json root = json::object();
    root["children"] = json::array();
    root["children"].push_back(std::move(node));
    // A try block is used instead of EXPECT_THROW because the message is checked as well as the
    // type.
    try {
        (void)decode::from_json<FilterGroup>(root);
        // FAIL records the failure and returns from the test, so a read that succeeds is reported
        // and the later steps are skipped.
        FAIL() << "read";
    } catch (const decode::DecodeError& e) {
        // The message has no line or column, since an already parsed value has no text position to
        // report.
        EXPECT_STREQ(e.what(), "recursion limit exceeded");
    }
    // The same tree is read again through a saved view, to show that the cap also holds when the
    // group is a field of another record. id, name and viewMode are the keys a view needs; without
    // them the throw below could come from a missing field instead of the depth.
    json view = json::object();
    view["id"] = "v";
    view["name"] = "n";
    view["viewMode"] = "details";
    // This empties root, so the direct read of root has to come first.
    view["filterGroup"] = std::move(root);
    EXPECT_THROW((void)decode::from_json<SavedWorkspaceView>(view), decode::DecodeError);

    // As text: the parser's own bound.
    std::string text = R"({"children":[)";
    // The groups are opened in one loop and closed in the next, which leaves the brackets balanced
    // and the text valid JSON. Depth is then the one thing that can make it fail.
    for (int i = 0; i < kDepth; ++i) text += R"({"type":"group","id":"g","logic":"and","children":[)";
    for (int i = 0; i < kDepth; ++i) text += "]}";
    text += "]}";
    try {
        (void)decode::from_json<FilterGroup>(decode::parse(text));
        FAIL() << "read";
    } catch (const decode::DecodeError& e) {
        // rfind with position 0 can match only at the start, so this is a prefix check. The column
        // is left open, and the full message is printed if the prefix differs.
        EXPECT_EQ(std::string(e.what()).rfind("recursion limit exceeded at line 1 column", 0), 0u) << e.what();
    }

    // A tree within the cap reads and writes back.
    std::string ok = "{\"children\":[";
    // Each group adds two levels, its object and its children array. With the root's own two that
    // makes 60 * 2 + 2 = 122, just under the limit that a plain run of opening brackets hits at
    // column 129.
    for (int i = 0; i < 60; ++i) ok += R"({"type":"group","id":"g","logic":"and","children":[)";
    for (int i = 0; i < 60; ++i) ok += "]}";
    ok += "]}";
    // substr(1) drops the opening brace so that the default logic can be put in front of children.
    // The nested groups are already in written order and come back unchanged, including the empty
    // children list of the innermost one.
    EXPECT_EQ(round_trip<FilterGroup>(ok), "{\"logic\":\"and\"," + ok.substr(1));
}

// Shows which column settings have a default and which must be given, and that null is not the
// same as leaving a key out.
TEST(WorkspaceRecords, ColumnsAndSorts) {
    // frozen may be missing and is then written as false, but an explicit null is refused. wrap
    // has three states: null or absent is dropped, while true and false are both kept. The
    // calculation "none" counts as unset and is not written; the match is case-sensitive, so
    // "None" survives. Of the seven array positions the first four are needed. Widths are 32-bit:
    // 120.5 is the wrong type, whereas 3000000000 is the right type but out of range, and the two
    // get different messages.
    run<SavedColumnConfig>({
        {R"({"id":"name","visible":true,"width":120,"order":0})",
         R"({"id":"name","visible":true,"width":120,"order":0,"frozen":false})"},
        {R"({"id":"a","visible":false,"width":-5,"order":2,"frozen":true,"calculation":"none","wrap":null})",
         R"({"id":"a","visible":false,"width":-5,"order":2,"frozen":true})"},
        {R"({"id":"a","visible":true,"width":1,"order":1,"calculation":"","wrap":true})",
         R"({"id":"a","visible":true,"width":1,"order":1,"frozen":false,"wrap":true})"},
        {R"({"id":"a","visible":true,"width":1,"order":1,"calculation":"None"})",
         R"({"id":"a","visible":true,"width":1,"order":1,"frozen":false,"calculation":"None"})"},
        {R"({"id":"a","visible":true,"width":1,"order":1,"source":"x","visibilitySource":"y"})",
         R"({"id":"a","visible":true,"width":1,"order":1,"frozen":false})"},
        {R"({"id":"a","visible":true,"width":120.5,"order":1})",
         "error: invalid type: floating point `120.5`, expected i32"},
        {R"({"id":"a","visible":true,"width":3000000000,"order":1})",
         "error: invalid value: integer `3000000000`, expected i32"},
        {R"({"id":"a","visible":true,"width":1,"order":1,"frozen":null})",
         "error: invalid type: null, expected a boolean"},
        {R"({"id":"a","visible":true,"order":1})", "error: missing field `width`"},
        {R"(["a",true,10])", "error: invalid length 3, expected struct SavedColumnConfig with 7 elements"},
        {R"(["a",true,10,1])", R"({"id":"a","visible":true,"width":10,"order":1,"frozen":false})"},
        {R"(["a",true,10,1,true,"sum",false])",
         R"({"id":"a","visible":true,"width":10,"order":1,"frozen":true,"calculation":"sum","wrap":false})"},
        {R"(["a",true,10,1,true,"sum",false,1])", "error: invalid length 8, expected fewer elements in array"},
        {"3", "error: invalid type: integer `3`, expected struct SavedColumnConfig"},
    });
    // Both fields are needed in either form. Too few array elements names the struct and its size,
    // too many gives the other message, and a view's sortCriteria accepts the same two-element
    // arrays.
    run<SortCriteria>({
        {R"({"order":"desc","property":"size"})", R"({"property":"size","order":"desc"})"},
        {R"(["name","asc"])", R"({"property":"name","order":"asc"})"},
        {R"(["name"])", "error: invalid length 1, expected struct SortCriteria with 2 elements"},
        {R"(["name","asc","x"])", "error: invalid length 3, expected fewer elements in array"},
        {R"({"property":"name"})", "error: missing field `order`"},
        {R"({"property":"name","order":null})", "error: invalid type: null, expected a string"},
    });
}

// Covers which view settings vanish when unset, which are written even so, and how a view reads
// from an array.
TEST(WorkspaceRecords, SavedViews) {
    // The three needed keys without braces, so a row can append the setting it tests and close the
    // object itself.
    const std::string base = R"("id":"v1","name":"All","viewMode":"details")";
    // groupDirection is written as null even when the input never mentions it, unlike the other
    // optional settings. The closing brace is left off so that rows can add later keys. A row
    // whose output has a key ahead of groupDirection, as sortCriteria is, must spell out the whole
    // record.
    const std::string head = R"({"id":"v1","name":"All","viewMode":"details","groupDirection":null)";
    // Empty is not treated alike across fields: an empty sortCriteria, collapsedGroups or
    // viewOptionOverrides is kept, but an empty columnConfig is dropped, as is a
    // calculationRowVisible of false. showFiles keeps its false, because for that field unset is a
    // separate state. Null is accepted for fields that can be unset and refused for columnConfig,
    // calculationRowVisible and compactRows, which have a plain default. itemSize is a
    // floating-point number, so 200 is written back as 200.0. Keys are case-sensitive: ViewMode is
    // skipped as unknown and viewMode is then missing.
    run<SavedWorkspaceView>({
        {"{" + base + "}", head + "}"},
        {"{" + base + R"(,"icon":null,"sortBy":null,"showFiles":null,"viewOptionOverrides":null,"columnConfig":[])" +
             "}",
         head + "}"},
        // a full view, keys in declared order
        {R"({"displayAsOverrides":{"size":"bytes"},"viewOptionOverrides":{},"compactRows":true,"itemSize":200,)"
         R"("calculationRowVisible":true,"columnConfig":[{"id":"name","visible":true,"width":200,"order":0}],"showFiles":false,)"
         R"("filterScope":"flatten","collapsedGroups":[],"calendarUnscheduledPanelOpen":false,"calendarAnchorDate":-86400000,)"
         R"("calendarScope":"week","calendarDateSource":"modified","boardsColumnProperty":"p1","groupDirection":"desc",)"
         R"("groupByProperty":"p1","filterGroup":{"logic":"or"},"sortCriteria":[["size","desc"]],"sortDirection":"asc",)"
         R"("sortBy":"name","viewMode":"boards","icon":"star","name":"Board","id":"v2"})",
         R"({"id":"v2","name":"Board","icon":"star","viewMode":"boards","sortBy":"name","sortDirection":"asc",)"
         R"("sortCriteria":[{"property":"size","order":"desc"}],"filterGroup":{"logic":"or"},"groupByProperty":"p1",)"
         R"("groupDirection":"desc","boardsColumnProperty":"p1","calendarDateSource":"modified","calendarScope":"week",)"
         R"("calendarAnchorDate":-86400000,"calendarUnscheduledPanelOpen":false,"collapsedGroups":[],"filterScope":"flatten",)"
         R"("showFiles":false,"columnConfig":[{"id":"name","visible":true,"width":200,"order":0,"frozen":false}],)"
         R"("calculationRowVisible":true,"itemSize":200.0,"compactRows":true,"viewOptionOverrides":{},)"
         R"("displayAsOverrides":{"size":"bytes"}})"},
        {"{" + base + R"(,"sortCriteria":[],"displayAsOverrides":"x","calculationRowVisible":false})",
         R"({"id":"v1","name":"All","viewMode":"details","sortCriteria":[],"groupDirection":null,"displayAsOverrides":"x"})"},
        {"{" + base + R"(,"itemSize":12.5})", head + R"(,"itemSize":12.5})"},
        // errors
        {"{" + base + R"(,"columnConfig":null})", "error: invalid type: null, expected a sequence"},
        {"{" + base + R"(,"calculationRowVisible":null})", "error: invalid type: null, expected a boolean"},
        {"{" + base + R"(,"compactRows":null})", "error: invalid type: null, expected a boolean"},
        {"{" + base + R"(,"itemSize":"200"})", "error: invalid type: string \"200\", expected f64"},
        {"{" + base + R"(,"calendarAnchorDate":1.5})", "error: invalid type: floating point `1.5`, expected i64"},
        {"{" + base + R"(,"sortCriteria":[{"property":"x"}]})", "error: missing field `order`"},
        {"{" + base + R"(,"filterGroup":"and"})", "error: invalid type: string \"and\", expected struct Raw"},
        {R"({"id":"v","name":"n","ViewMode":"details"})", "error: missing field `viewMode`"},
        {R"({"id":"v","viewMode":"details"})", "error: missing field `name`"},
        // a key repeated in the text keeps its last value (the records only see parsed values)
        {R"({"id":"a","name":"n","viewMode":"details","id":"b"})",
         R"({"id":"b","name":"n","viewMode":"details","groupDirection":null})"},
        {"null", "error: invalid type: null, expected struct SavedWorkspaceView"},
    });
    // Array forms: positions 0–20 are needed, 21–23 may be left off.
    auto arr = [](int n) {
        // Positions follow the declared key order: id, name, icon, viewMode, and so on.
        std::vector<std::string> e = {R"("v")", R"("n")", "null", R"("details")"};
        // The current size is the index of the slot about to be filled. Slot 18 is columnConfig
        // and needs a list, slots 19 and 21 are calculationRowVisible and compactRows and need
        // booleans; null would be refused in all three and would hide the length error under test.
        while (static_cast<int>(e.size()) < n)
            e.push_back(e.size() == 18 ? "[]" : (e.size() == 19 || e.size() == 21) ? "false" : "null");
        // Has an effect only for n below 4, where it cuts the fixed opening values. From 4 up the
        // loop has already stopped at n.
        e.resize(n);
        std::string s = "[";
        for (size_t i = 0; i < e.size(); ++i) s += (i ? "," : "") + e[i];
        return s + "]";
    };
    // For a short array the reported length is the first position that could not be filled, not
    // the number of elements given. Nine elements get past slot 9, groupDirection, which may be
    // missing, and fail at slot 10. For an array that is too long it is the real count, 25.
    run<SavedWorkspaceView>({
        {arr(20), "error: invalid length 20, expected struct SavedWorkspaceView with 24 elements"},
        {arr(9), "error: invalid length 10, expected struct SavedWorkspaceView with 24 elements"},
        {arr(21), R"({"id":"v","name":"n","viewMode":"details","groupDirection":null})"},
        {arr(24), R"({"id":"v","name":"n","viewMode":"details","groupDirection":null})"},
        {arr(25), "error: invalid length 25, expected fewer elements in array"},
    });
    // The value form, as the presentation document stores it.
    auto v = decode::from_json<SavedWorkspaceView>(decode::parse("{" + base + R"(,"itemSize":200,"icon":"i"})"));
    // groupDirection stays as an explicit null in this form too, and the whole number 200 is still
    // held as floating point.
    EXPECT_EQ(to_value(v).dump(),
              R"({"groupDirection":null,"icon":"i","id":"v1","itemSize":200.0,"name":"All","viewMode":"details"})");
    // Copies are deep.
    SavedWorkspaceView copy = v;
    // v had no filter, so the copy is given a fresh group before a child can be added.
    copy.filter_group = FilterGroup{};
    copy.filter_group->children.push_back(
        FilterNode{FilterConditionNode{"c", "p", "eq", json::array({1}), std::nullopt}});
    // Copies a view that now holds a filter tree, which is the case where shared nodes would show.
    SavedWorkspaceView second = copy;
    // Changes the value inside the second view alone. std::get would throw if the child were not a
    // condition.
    std::get<FilterConditionNode>(second.filter_group->children[0].node).value->push_back(2);
    // Reads the first view, not the changed one. With shared nodes the value would print as [1,2].
    EXPECT_EQ(
        to_text(*copy.filter_group),
        R"({"logic":"and","children":[{"type":"condition","id":"c","property":"p","operator":"eq","value":[1]}]})");
}

// The schema nests the other records, so an error deep inside a view, page, colour or property
// surfaces as the error of the whole schema.
TEST(WorkspaceRecords, SchemaPageAndDefaultView) {
    // properties is written even when empty, savedViews is dropped when empty, and an empty page
    // object is kept while a null page is not. propertyOrder keeps its sequence, but
    // propertyVisibility is a map and comes back sorted, so b, a becomes a, b. In array form six
    // elements report length 7: slot 6, page, may be missing, but slot 7, defaultView, may not. A
    // defaultView array needs its three elements although its object form may be empty, while a
    // page array may be empty.
    run<WorkspaceSchema>({
        {R"({"version":15})", R"({"version":15,"properties":[]})"},
        {R"({"version":15,"activeViewId":"v","defaultView":null,"page":null,"iconColor":null,"x":{}})",
         R"({"version":15,"properties":[]})"},
        {R"({"version":15,"page":{}})", R"({"version":15,"properties":[],"page":{}})"},
        {R"({"savedViews":[{"id":"v","name":"n","viewMode":"details"}],"defaultView":{"groupBy":"p","sortBy":"filename","sortDirection":"asc"},)"
         R"("page":{"fullWidth":true,"propertyOrder":["b","a"],"propertyVisibility":{"b":"hidden","a":"always"}},)"
         R"("properties":[{"id":"p","name":"Status","displayName":"Status","type":"status","sortOrder":0}],)"
         R"("iconColor":{"kind":"theme","token":"blue"},"icon":"folder","name":"Work","workspaceId":"w","version":15})",
         R"({"version":15,"workspaceId":"w","name":"Work","icon":"folder","iconColor":{"kind":"theme","token":"blue"},)"
         R"("properties":[{"id":"p","name":"Status","displayName":"Status","type":"status","sortOrder":0}],)"
         R"("page":{"propertyOrder":["b","a"],"propertyVisibility":{"a":"always","b":"hidden"},"fullWidth":true},)"
         R"("defaultView":{"sortBy":"filename","sortDirection":"asc","groupBy":"p"},)"
         R"("savedViews":[{"id":"v","name":"n","viewMode":"details","groupDirection":null}]})"},
        {R"({"version":15,"savedViews":null})", "error: invalid type: null, expected a sequence"},
        {R"({"version":15,"properties":null})", "error: invalid type: null, expected a sequence"},
        {R"({"version":-1})", "error: invalid value: integer `-1`, expected u32"},
        {R"({"version":"15"})", "error: invalid type: string \"15\", expected u32"},
        {R"({"name":"x"})", "error: missing field `version`"},
        {R"([15,null,null,null])", "error: invalid length 4, expected struct WorkspaceSchema with 10 elements"},
        {R"([15,null,null,null,null,[]])", "error: invalid length 7, expected struct WorkspaceSchema with 10 elements"},
        {R"([15,null,null,null,null,[],null,null])", R"({"version":15,"properties":[]})"},
        {R"([15,"w","n","i",null,[],[],["a","b",null],[],"v"])",
         R"({"version":15,"workspaceId":"w","name":"n","icon":"i","properties":[],"page":{},"defaultView":{"sortBy":"a","sortDirection":"b"}})"},
        {R"([15,null,null,null,null,[],null,null,[],null,1])",
         "error: invalid length 11, expected fewer elements in array"},
        {R"({"version":15,"page":{"propertyVisibility":{"a":true}}})",
         "error: invalid type: boolean `true`, expected a string"},
        {R"({"version":15,"page":{"propertyVisibility":null}})", "error: invalid type: null, expected a map"},
        {R"({"version":15,"page":{"compactProperties":null}})", "error: invalid type: null, expected a boolean"},
        {R"({"version":15,"page":[[],{},true,false,1]})", "error: invalid length 5, expected fewer elements in array"},
        {R"({"version":15,"page":[]})", R"({"version":15,"properties":[],"page":{}})"},
        {R"({"version":15,"page":[["x"],{},true]})",
         R"({"version":15,"properties":[],"page":{"propertyOrder":["x"],"compactProperties":true}})"},
        {R"({"version":15,"defaultView":["a","b"]})",
         "error: invalid length 2, expected struct DefaultViewConfig with 3 elements"},
        {R"({"version":15,"defaultView":["a","b",null,"c"]})",
         "error: invalid length 4, expected fewer elements in array"},
        {R"({"version":15,"defaultView":{"other":1}})", R"({"version":15,"properties":[],"defaultView":{}})"},
        {R"({"version":15,"iconColor":"blue"})",
         "error: invalid type: string \"blue\", expected internally tagged enum OptionColor"},
        {R"({"version":15,"properties":[{"id":"p"}]})", "error: missing field `name`"},
    });
    // The active view is held but never written.
    auto s = decode::from_json<WorkspaceSchema>(decode::parse(R"({"version":15,"activeViewId":"v"})"));
    // Checked on the member itself, because the written record could not show whether the key was
    // read.
    EXPECT_EQ(s.active_view_id, "v");
    // A page's value form has its keys sorted by their bytes.
    auto p = decode::from_json<WorkspacePageConfig>(decode::parse(
        R"({"propertyOrder":["a"],"propertyVisibility":{"a":"hidden"},"compactProperties":true,"fullWidth":true})"));
    // Here compactProperties and fullWidth come ahead of propertyOrder, while the text form starts
    // with propertyOrder.
    EXPECT_EQ(
        to_value(p).dump(),
        R"({"compactProperties":true,"fullWidth":true,"propertyOrder":["a"],"propertyVisibility":{"a":"hidden"}})");
    // Unset lists and flags add no keys, yet the result is still an object and not null.
    EXPECT_EQ(to_value(WorkspacePageConfig{}).dump(), "{}");
}

TEST(WorkspaceRecords, FileRowsBacklinksAndProgress) {
    // Filled by position. The three empty optionals are the content hash, the size and the
    // modified time, and the last two values are both booleans, so members swapped by mistake
    // would still compile.
    WorkspaceFile f{"7d1c…", "/w/a.txt", "a.txt", std::nullopt, std::nullopt, std::nullopt, 5, "active", false, false};
    // Two kinds of unset show up here: contentHash is left out, while fileSize and modifiedAt are
    // written as null.
    EXPECT_EQ(to_text(f), R"({"id":"7d1c…","path":"/w/a.txt","filename":"a.txt","fileSize":null,"modifiedAt":null,)"
                          R"("createdAt":5,"status":"active","isDir":false,"isChildWorkspace":false})");
    // Sets the optionals one by one so that the next check sees the keys appear in place; -3 shows
    // that times before the epoch are kept.
    f.content_hash = "blake3:ab";
    f.file_size = 12;
    f.modified_at = -3;
    f.is_dir = true;
    // contentHash appears between filename and fileSize, its declared place, and not at the end.
    EXPECT_EQ(to_text(f),
              R"({"id":"7d1c…","path":"/w/a.txt","filename":"a.txt","contentHash":"blake3:ab","fileSize":12,)"
              R"("modifiedAt":-3,"createdAt":5,"status":"active","isDir":true,"isChildWorkspace":false})");
    // A path whose bytes are not UTF-8 is written with U+FFFD in their place (never a failure).
    f.path = "/w/\xFF\xC3(\xE2\x82\xF0\x9F\x98\x80";
    // FF is replaced alone, C3 is replaced because "(" cannot continue it, and "(" itself is kept.
    // E2 82 is one cut-off sequence and gives one mark, and the last four bytes are a valid
    // character. The replacement happens as the value is built, so a later dump does not meet the
    // bad bytes.
    EXPECT_EQ(to_value(f)["path"], "/w/\uFFFD\uFFFD(\uFFFD\U0001F600");

    // Six strings given by position, with differing values so that a swapped pair shows up in the
    // output.
    EXPECT_EQ(
        to_text(BacklinkSource{"/w", "m1", "/w/a", "a", "p1", ""}),
        R"({"sourceCollection":"/w","sourceFileId":"m1","sourceFilePath":"/w/a","sourceFilename":"a","propertyId":"p1","propertyName":""})");

    EXPECT_EQ(to_text(WorkspaceDiscoveryProgressPayload{"s1", 100, 2, "/home/u/x"}),
              R"({"scanId":"s1","scannedDirs":100,"foundWorkspaces":2,"currentPath":"/home/u/x"})");
    // The largest 64-bit unsigned count must print in full; a signed type would turn it into -1
    // and a double would lose digits. An unset currentPath is left out, not written as null as a
    // file's size is.
    EXPECT_EQ(to_text(WorkspaceDiscoveryProgressPayload{"s1", 18446744073709551615u, 0, std::nullopt}),
              R"({"scanId":"s1","scannedDirs":18446744073709551615,"foundWorkspaces":0})");
}

TEST(WorkspaceRecords, LossyUtf8) {
    // The longest run of bytes that could still begin a valid character becomes one U+FFFD, and a
    // byte that cannot go on starts afresh. F0 9F 98 is such a beginning and gives one mark, but
    // F4 90 would pass U+10FFFF, so its four bytes give four. The "b" is a separate literal
    // because \x82b would be read as one longer hex escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\x80", "\uFFFD"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong: each byte on its own
        {"\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD"},  // E0 needs A0..BF next
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
        {"\xF0\x9F\x98", "\uFFFD"},              // a truncated sequence is one replacement
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"a\xE2\x82"
         "b",
         "a\uFFFD"
         "b"},
    };
    // Valid input has to come back byte for byte, so the first two rows guard against replacing
    // too much.
    for (const auto& [in, out] : cases) EXPECT_EQ(lossy_utf8(in), out);
}
