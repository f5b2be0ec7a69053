// The open snapshot and exact cells through the real dispatcher: selectors, the snapshot's fields in
// order, revisions across writes, a root gone from disk, exact cells with formulas over formulas, the
// request's decoding failures and its cap; and the commands before workspace access is ready.
#include <gtest/gtest.h>

#include "workspace_commands/cells_home.hpp"

namespace {

using wscmd::CellsHome;
using wscmd::json;
using wscmd::PropertyType;
namespace fs = std::filesystem;

// Needs the ordered JSON type: its items come in the order they were sent, where plain json would
// sort them by key. Comparing the list therefore checks field order as well as names.
std::vector<std::string> keys_of(const wscmd::ordered_json& j) {
    std::vector<std::string> out;
    for (const auto& [k, v] : j.items()) out.push_back(k);
    return out;
}

// The steps build on each other: refusals first, then a snapshot, then one more write measured
// against it. Deleting the root comes last because nothing after it can use this folder.
TEST(OpenSnapshotCommand, SelectorsAndTheSnapshotItAnswers) {
    CellsHome h;
    // The reply's text holds the error on a refusal and the JSON answer on success, so both kinds
    // are compared through it.
    const auto open = [&](json selector) {
        return h.call("get_workspace_open_snapshot_cmd", {{"selector", selector}});
    };
    const std::string exactly_one = "Open Workspace runtime requires exactly one path or workspaceId";
    // A blank path and an empty id count as not given, so the first three selectors name nothing
    // and the fourth names two things. All four get the same refusal.
    for (const json& bad : {json{{"path", "   "}}, json{{"workspaceId", ""}}, json::object(),
                            json{{"path", h.d.root_path}, {"workspaceId", h.d.workspace_id}}})
        EXPECT_EQ(open(bad).text, exactly_one) << bad.dump();
    // This selector and the next name exactly one thing, so they pass that check and fail in the
    // lookup instead.
    EXPECT_EQ(open({{"workspaceId", "nope"}}).text, "Workspace 'nope' is not registered");
    EXPECT_EQ(open({{"path", h.root.string()}}).text, "Not a Korvel Workspace Folder (descriptor not found)");
    // The fixed prefix is exactly 71 characters long; the decoder's reason after it is left out of
    // the comparison.
    EXPECT_EQ(h.error("get_workspace_open_snapshot_cmd", {{"selector", "x"}}).substr(0, 71),
              "invalid args `selector` for command `get_workspace_open_snapshot_cmd`: ");

    const std::string text = h.property(PropertyType::Text, "t");
    // The returned id is not kept, because the snapshot below lists this property under the plain
    // id rating.
    h.property(PropertyType::Rating, "rating");
    const std::string a = h.file("a.txt");
    h.file("b.txt");  // not a member
    // This write also makes a.txt a member, which is why it appears under files below while b.txt
    // does not.
    ASSERT_TRUE(h.set(a, text, {{"valueText", "x"}}).ok);

    // A null workspaceId counts as not given, so this selector still names one thing.
    const auto by_path = open({{"path", h.d.root_path}, {"workspaceId", nullptr}});
    ASSERT_TRUE(by_path.ok) << by_path.text;
    // Refers into by_path, which later commands leave alone, so the revisions read from it further
    // down are still those from before the second write.
    const auto& s = by_path.value;
    EXPECT_EQ(keys_of(s), (std::vector<std::string>{"version", "descriptor", "storageMode", "schema", "properties",
                                                    "files", "notedFileIds", "revisions"}));
    EXPECT_EQ(s["version"], 1);
    // Comparing the dumped text fixes the field order and rules out extra fields.
    EXPECT_EQ(s["descriptor"].dump(), R"({"workspaceId":")" + h.d.workspace_id + R"(","rootPath":")" + h.d.root_path +
                                          R"(","storageMode":"local","storageRoot":")" + h.d.storage_root + R"("})");
    EXPECT_EQ(s["storageMode"], "local");
    // The workspace's own properties, then the global slots it switched on.
    std::vector<std::string> ids;
    for (const auto& p : s["properties"]) ids.push_back(p["id"]);
    // The list is compared in order: rating is expected first, although the text property was
    // created before it.
    EXPECT_EQ(ids, (std::vector<std::string>{"rating", text}));
    EXPECT_EQ(s["files"].dump(),
              R"([{"id":")" + h.member_id("a.txt") + R"(","path":")" + a +
                  R"(","filename":"a.txt","status":"active","isDir":false,"isChildWorkspace":false}])");
    EXPECT_EQ(s["notedFileIds"].dump(), "[]");
    EXPECT_EQ(keys_of(s["revisions"]),
              (std::vector<std::string>{"snapshot", "schema", "properties", "catalog", "notes"}));

    // By id: the same snapshot; again without a write: the same revisions.
    EXPECT_EQ(open({{"workspaceId", h.d.workspace_id}}).text, by_path.text);
    // A cell write raises the snapshot and catalog counters only.
    ASSERT_TRUE(h.set(a, text, {{"valueText", "y"}}).ok);
    // The write before this changed a cell of a file that was already a member, so no new member
    // plays a part in the counts below.
    const auto after = open({{"workspaceId", h.d.workspace_id}});
    ASSERT_TRUE(after.ok) << after.text;
    const auto& r0 = s["revisions"];
    const auto& r1 = after.value["revisions"];
    // One command gives one step: the counters must rise by exactly 1, so a second frame for the
    // same write would fail here.
    EXPECT_EQ(r1["snapshot"].get<uint64_t>(), r0["snapshot"].get<uint64_t>() + 1);
    EXPECT_EQ(r1["catalog"].get<uint64_t>(), r0["catalog"].get<uint64_t>() + 1);
    for (const char* k : {"schema", "properties", "notes"}) EXPECT_EQ(r1[k], r0[k]) << k;

    // The root gone from disk: a snapshot built now fails, and one the slot still keeps is not answered.
    fs::remove_all(h.d.root_path);
    EXPECT_EQ(open({{"workspaceId", h.d.workspace_id}}).text, "Workspace root is unavailable: " + h.d.root_path);
    // A workspace not open yet is resolved afresh and its root found missing there (the resolvers'
    // own texts).
    CellsHome fresh;
    // No snapshot of this second home has been asked for before its root is removed, so there is
    // no earlier one to fall back on.
    fs::remove_all(fresh.d.root_path);
    const std::string gone = "failed to resolve Folder path: No such file or directory";
    // By path the resolver's text comes back bare; by id the same text follows a prefix naming the
    // workspace.
    EXPECT_EQ(fresh.call("get_workspace_open_snapshot_cmd", {{"selector", {{"path", fresh.d.root_path}}}}).text, gone);
    EXPECT_EQ(
        fresh.call("get_workspace_open_snapshot_cmd", {{"selector", {{"workspaceId", fresh.d.workspace_id}}}}).text,
        "Workspace Folder " + fresh.d.workspace_id + " is unavailable: " + gone);
}

// Worked values: a.txt has n = 5, so twice is 10 and plus is 11; b.txt has n = 1, so twice is 2
// and plus is 3.
TEST(ExactCellsCommand, CellsInRequestOrderWithFormulasEvaluated) {
    CellsHome h;
    const std::string num = h.property(PropertyType::Number, "n");
    const std::string twice = h.formula("twice", "prop('" + num + "') * 2");
    const std::string plus = h.formula("plus", "prop('" + twice + "') + 1");  // over a formula
    const std::string a = h.file("a.txt"), b = h.file("b.txt");
    ASSERT_TRUE(h.set(a, num, {{"valueNumber", 5}}).ok);
    ASSERT_TRUE(h.set(b, num, {{"valueNumber", 1}}).ok);
    // The ids can be read only now, since the two writes above made the files members.
    const std::string ia = h.member_id("a.txt"), ib = h.member_id("b.txt");

    // Taken after the last set-up write and with no write before the next request, so its
    // revisions are the ones that request must report.
    const auto snapshot =
        h.call("get_workspace_open_snapshot_cmd", {{"selector", {{"workspaceId", h.d.workspace_id}}}});
    const auto& rev = snapshot.value["revisions"];
    // No cells: the frame and the current revisions.
    auto r = h.cells(json::array(), 42);
    // The 42 is the caller's own number sent back, while the schema and catalog revisions are the
    // workspace's.
    EXPECT_EQ(r.text, R"({"version":1,"workspaceId":")" + h.d.workspace_id +
                          R"(","requestRevision":42,"schemaRevision":)" + rev["schema"].dump() +
                          R"(,"catalogRevision":)" + rev["catalog"].dump() + R"(,"cells":[]})");

    // The files are mixed on purpose and the last key repeats the second: the answer keeps the
    // order asked for and gives a repeated cell twice instead of merging it.
    r = h.cells({{{"fileId", ib}, {"propertyId", plus}},
                 {{"fileId", ia}, {"propertyId", plus}},
                 {{"fileId", ia}, {"propertyId", num}},
                 {{"fileId", ia}, {"propertyId", plus}}});
    ASSERT_TRUE(r.ok) << r.text;
    std::vector<std::string> got;
    for (const auto& c : r.value["cells"]) {
        EXPECT_EQ(keys_of(c), (std::vector<std::string>{"fileId", "filePath", "propertyId", "value"}));
        // Twenty characters are enough to show the number. A formula's value goes on after it with
        // a further field, hence the trailing comma, while the plain number 5.0 ends with its
        // closing brace after 19.
        got.push_back(c["fileId"].get<std::string>().substr(0, 4) + " " + c["value"].dump().substr(0, 20));
    }
    EXPECT_EQ(got, (std::vector<std::string>{
                       ib.substr(0, 4) + R"( {"valueNumber":3.0,")", ia.substr(0, 4) + R"( {"valueNumber":11.0,)",
                       ia.substr(0, 4) + R"( {"valueNumber":5.0})", ia.substr(0, 4) + R"( {"valueNumber":11.0,)"}));
    // Nothing is cached: a changed input answers the new result.
    ASSERT_TRUE(h.set(a, num, {{"valueNumber", 0}}).ok);
    // With n = 0, twice is 0 and plus is 1, so the change has to travel through both formulas. The
    // 19 characters end at the comma after 1.0.
    EXPECT_EQ(h.exact(ia, plus).substr(0, 19), R"({"valueNumber":1.0,)");
}

// Covers three stages of refusal: decoding the request, finding the workspace, and checking the
// ids and the number of cells.
TEST(ExactCellsCommand, RequestRefusals) {
    CellsHome h;
    const std::string num = h.property(PropertyType::Number, "n");
    const std::string a = h.file("a.txt");
    ASSERT_TRUE(h.set(a, num, {{"valueNumber", 5}}).ok);
    const std::string ia = h.member_id("a.txt");
    // Sends the request as given, so a field can be wrong or left out; the cells() helper would
    // fill it in.
    const auto request = [&](json r) { return h.error("get_workspace_cells_cmd", {{"request", r}}); };
    const std::string prefix = "invalid args `request` for command `get_workspace_cells_cmd`: ";
    // Variant names are case-sensitive: the capital P alone makes this one unknown.
    EXPECT_EQ(request({{"workspaceId", h.d.workspace_id},
                       {"cells", json::array()},
                       {"demand", "Presentation"},
                       {"requestRevision", 1}}),
              prefix + "unknown variant `Presentation`, expected one of `presentation`, `overscan`, `semantic`");
    // The revision has no default, so leaving it out is a decoding error.
    EXPECT_EQ(request({{"workspaceId", h.d.workspace_id}, {"cells", json::array()}, {"demand", "semantic"}}),
              prefix + "missing field `requestRevision`");
    // The workspace is looked up even when no cells are asked for.
    EXPECT_EQ(
        request({{"workspaceId", "nope"}, {"cells", json::array()}, {"demand", "semantic"}, {"requestRevision", 1}}),
        "Workspace 'nope' is not registered");
    // Each of these two requests has one bad id beside a good one, so the message shows which was
    // refused. The cut leaves out the parser's reason after the colon.
    EXPECT_EQ(h.cells({{{"fileId", "not-a-uuid"}, {"propertyId", num}}}).text.substr(0, 29),
              "Invalid member ID not-a-uuid:");
    EXPECT_EQ(h.cells({{{"fileId", ia}, {"propertyId", "bad"}}}).text.substr(0, 24), "Invalid property ID bad:");
    // The request size is capped before anything is read.
    const json many(json::size_type{100001}, json{{"fileId", ia}, {"propertyId", num}});
    // The keys are 100001 copies of one valid cell, one more than the cap, so repeated keys count
    // towards it.
    EXPECT_EQ(h.cells(many).text, "Workspace cell request names 100001 cells; at most 100000 are read at once");
}

TEST(CellCommandsBeforeReady, AnswerThatAccessIsUnavailable) {
    // A bare home is used because access must not be set up here: the app gets the store and the
    // full command table, but nothing starts workspace access.
    wstest::Home home;
    const auto d = home.local("work");
    korvel::testing::FakeApp app;
    app.states().manage(home.store);
    korvel::lib::CommandTable table;
    korvel::commands::register_all(table);
    const std::string file = d.root_path + "/a.txt";
    // The arguments are complete, so decoding passes and the readiness check is what answers.
    // Neither a.txt nor the rating property is created, which shows that the check comes before
    // either is looked up.
    const std::vector<std::pair<std::string, json>> calls = {
        {"set_file_property_value_cmd",
         {{"workspacePath", d.root_path},
          {"filePath", file},
          {"filename", "a.txt"},
          {"propertyId", "rating"},
          {"value", json::object()}}},
        {"clear_file_property_value_cmd",
         {{"workspacePath", d.root_path}, {"filePath", file}, {"propertyId", "rating"}}},
        {"get_all_property_values_cmd", {{"workspacePath", d.root_path}}},
        {"get_workspace_open_snapshot_cmd", {{"selector", {{"path", d.root_path}}}}},
        {"get_workspace_cells_cmd",
         {{"request",
           {{"workspaceId", d.workspace_id},
            {"cells", json::array()},
            {"demand", "overscan"},
            {"requestRevision", 0}}}}},
    };
    // The same text is expected from each command; the name is printed so that a failure tells
    // which one differed.
    for (const auto& [name, args] : calls)
        EXPECT_EQ(korvel::testing::invoke(table, app, name, args).text, "Workspace access is unavailable until Ready")
            << name;
}

}  // namespace
