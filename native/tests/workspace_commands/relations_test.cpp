// Relation cell writes and reads through the command table: one-way cells across two workspaces,
// two-way cells with their reciprocal edges, the refusals that leave both workspaces untouched, the
// repair of the counterpart when this cell's write fails, and a counterpart workspace renamed or out
// of reach. Answers are compared as JSON text, keys in the order sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "folder_store/workspace_access/pair_write_record.hpp"
#include "formula/formula_text.hpp"
#include "services/filesystem/moves.hpp"
#include "services/workspace/relations.hpp"
#include "workspace_commands/relations_fixture.hpp"
#include "services/workspace_formula/records.hpp"

namespace {

using json = nlohmann::json;
using namespace wsrel;
namespace types = korvel::services::workspace::types;
namespace closures = korvel::folder_store::workspace_access::closures;
namespace wf = korvel::services::workspace_formula;

// A Formula property in `d` that reads `property` directly.
std::string formula_over(RelHome& h, const ws::WorkspaceDescriptor& d, const std::string& property,
                         const std::string& name) {
    auto definition = formula_text::parse_definition("prop('" + property + "')");
    definition.output_type = wf::read_json_text<wf::FormulaValueType>(R"({"kind":"list","element":{"kind":"text"}})");
    const auto config = types::PropertyConfig::from_text("{\"formula\":" + wf::to_json_text(definition) + "}");
    const std::string id = closures::create_property(*h.access, d.root_path, std::nullopt, name, name,
                                                     types::PropertyType::Formula, config)
                               .id;
    h.label(id, name);
    return id;
}

TEST(RelationCells, OneWayWritesReadsAndClears) {
    RelHome h;
    h.member(h.S, "a.txt");
    h.member(h.T, "x.txt");
    h.member(h.T, "dir", true);
    const std::string links = h.relation(h.S, h.T, "Links");
    formula_over(h, h.S, links, "F");
    std::ofstream(RelHome::path(h.S, "new.txt")) << "n";

    // A target without an id is resolved through its workspace path; `isDir` is read from disk. The
    // file written is not yet a member and is catalogued by the write.
    const auto reply = h.raw("set_file_relations_cmd",
                             set_args(h.S, "new.txt", links, {target(h, h.T, "dir", false), target(h, h.T, "x.txt")}));
    ASSERT_TRUE(reply.ok) << reply.text;
    h.label_member(h.S, "new.txt");
    const std::string set = reply.text;
    const std::string cell =
        h.by_id({{"x.txt", stored("Target", "T", "x.txt")}, {"dir", stored("Target", "T", "dir", true)}});
    EXPECT_EQ(h.scrub(set), R"({"cell":)" + notice("Source", "S", "new.txt", "Links", "set", relations_value(cell)) +
                                R"(,"dependentDeltas":[)" + pending("Source", "S", "new.txt", "F") + "]}");
    const json read = {
        {"workspacePath", h.S.root_path}, {"filePath", RelHome::path(h.S, "new.txt")}, {"propertyId", links}};
    EXPECT_EQ(h.ok("get_file_relations_cmd", read), "[" + cell + "]");
    // A self-link and a link into the own workspace are plain one-way targets.
    EXPECT_EQ(h.ok("set_file_relations_cmd", set_args(h.S, "a.txt", links, {target(h, h.S, "a.txt")})),
              R"({"cell":)" +
                  notice("Source", "S", "a.txt", "Links", "set", relations_value(stored("Source", "S", "a.txt"))) +
                  R"(,"dependentDeltas":[)" + pending("Source", "S", "a.txt", "F") + "]}");
    EXPECT_EQ(h.ok("get_all_file_relations_cmd", {{"workspacePath", h.S.root_path}}),
              R"({"~/Source/a.txt":{"<Links>":[)" + stored("Source", "S", "a.txt") +
                  R"(]},"~/Source/new.txt":{"<Links>":[)" + cell + "]}}");

    // An empty list clears the cell: operation "clear", only the pending Formula notice follows.
    EXPECT_EQ(h.ok("set_file_relations_cmd", set_args(h.S, "new.txt", links, json::array())),
              R"({"cell":)" + notice("Source", "S", "new.txt", "Links", "clear", "null") + R"(,"dependentDeltas":[)" +
                  pending("Source", "S", "new.txt", "F") + "]}");
    EXPECT_EQ(h.edges(h.S), "<a.txt>><a.txt>");
    // A file that is no member, and a property without edges, have no targets.
    EXPECT_EQ(
        h.ok("get_file_relations_cmd",
             {{"workspacePath", h.S.root_path}, {"filePath", RelHome::path(h.S, "none.txt")}, {"propertyId", links}}),
        "[]");
    EXPECT_EQ(h.ok("get_all_file_relations_cmd", {{"workspacePath", h.T.root_path}}), "{}");
}

// Adding and replacing targets of a two-way cell: the counterpart cells that gain or lose their edge
// back come first in `dependentDeltas`, then the pending notices of both workspaces.
TEST(RelationCells, TwoWayKeepsTheCounterpartInStep) {
    RelHome h;
    h.member(h.S, "f.txt");
    for (const char* n : {"t1", "t2", "t3"}) h.member(h.T, n);
    const std::string p = h.relation(h.S, h.T, "P", "Q");
    formula_over(h, h.S, p, "FS");
    formula_over(h, h.T, h.id_of("Q"), "FT");

    const std::string back = relations_value(stored("Source", "S", "f.txt"));
    const std::string first =
        h.ok("set_file_relations_cmd", set_args(h.S, "f.txt", p, {target(h, h.T, "t1"), target(h, h.T, "t2")}));
    const std::string two = h.by_id({{"t1", stored("Target", "T", "t1")}, {"t2", stored("Target", "T", "t2")}});
    EXPECT_EQ(
        first,
        R"({"cell":)" + notice("Source", "S", "f.txt", "P", "set", relations_value(two)) + R"(,"dependentDeltas":[)" +
            h.by_id({{"t1", notice("Target", "T", "t1", "Q", "set", back)},
                     {"t2", notice("Target", "T", "t2", "Q", "set", back)}}) +
            "," + h.by_id({{"t1", pending("Target", "T", "t1", "FT")}, {"t2", pending("Target", "T", "t2", "FT")}}) +
            "," + pending("Source", "S", "f.txt", "FS") + "]}");
    EXPECT_EQ(h.edges(h.T), h.by_id({{"t1", "<t1>><f.txt>"}, {"t2", "<t2>><f.txt>"}}) == "<t1>><f.txt>,<t2>><f.txt>"
                                ? "<t1>><f.txt>\n<t2>><f.txt>"
                                : "<t2>><f.txt>\n<t1>><f.txt>");

    // [t1, t2] -> [t2, t3]: t1 loses its edge (cleared), t3 gains one, t2 is not written.
    const std::string second =
        h.ok("set_file_relations_cmd", set_args(h.S, "f.txt", p, {target(h, h.T, "t2"), target(h, h.T, "t3")}));
    const std::string now = h.by_id({{"t2", stored("Target", "T", "t2")}, {"t3", stored("Target", "T", "t3")}});
    EXPECT_EQ(second, R"({"cell":)" + notice("Source", "S", "f.txt", "P", "set", relations_value(now)) +
                          R"(,"dependentDeltas":[)" + notice("Target", "T", "t1", "Q", "clear", "null") + "," +
                          notice("Target", "T", "t3", "Q", "set", back) + "," + pending("Target", "T", "t1", "FT") +
                          "," + pending("Target", "T", "t3", "FT") + "," + pending("Source", "S", "f.txt", "FS") +
                          "]}");
    EXPECT_EQ(h.q(h.T, "SELECT count(*) FROM relations WHERE target_member_id = '" + h.id_of("f.txt") + "'"), "2");
    EXPECT_EQ(h.q(h.T, "SELECT count(*) FROM relations WHERE source_member_id = '" + h.id_of("t1") + "'"), "0");

    // Within one workspace the counterpart cell is another file's cell of the other property.
    h.member(h.S, "g.txt");
    const std::string parent = h.relation(h.S, h.S, "Parent", "Children");
    h.ok("set_file_relations_cmd", set_args(h.S, "f.txt", parent, {target(h, h.S, "g.txt")}));
    EXPECT_EQ(h.ok("get_file_relations_cmd", {{"workspacePath", h.S.root_path},
                                              {"filePath", RelHome::path(h.S, "g.txt")},
                                              {"propertyId", h.id_of("Children")}}),
              "[" + stored("Source", "S", "f.txt") + "]");

    // The counterpart side writes back the same way.
    EXPECT_EQ(
        h.ok("get_file_relations_cmd",
             {{"workspacePath", h.T.root_path}, {"filePath", RelHome::path(h.T, "t3")}, {"propertyId", h.id_of("Q")}}),
        "[" + stored("Source", "S", "f.txt") + "]");
}

// Every refusal of a write answers its text and leaves both workspaces as they were.
TEST(RelationCells, RefusalsWriteNothing) {
    RelHome h;
    const auto third = h.local("Third");
    h.label(third.workspace_id, "U");
    h.member(h.S, "f.txt");
    h.member(h.S, "g.txt");
    h.member(h.T, "t1");
    h.member(third, "u1");
    const std::string text = closures::create_property(*h.access, h.S.root_path, std::nullopt, "n", "Note",
                                                       types::PropertyType::Text, std::nullopt)
                                 .id;
    const std::string one_way = h.relation(h.S, h.T, "One");
    const std::string p = h.relation(h.S, h.T, "P", "Q");
    const std::string self = h.relation(h.S, h.S, "Self", "SelfBack");
    // Two-way configurations with one part missing or not mirrored, written past the commands.
    const auto stored_config = [&](const std::string& property) {
        for (const auto& d : h.access->properties_for_path(h.S.root_path))
            if (d.id == property) return *d.config;
        return types::PropertyConfig{};
    };
    const auto broken = [&](const std::string& name, auto change) {
        auto c = stored_config(p);
        change(c);
        const std::string id =
            closures::create_relation_property_with_id(*h.access, h.S.root_path, closures::fresh_uuid(), name, c).id;
        h.label(id, name);
        return id;
    };
    const std::string no_pair = broken("NoPair", [](auto& c) { c.relation_pair_id.reset(); });
    const std::string no_cp = broken("NoCp", [](auto& c) { c.relation_counterpart_property_id.reset(); });
    const std::string no_cw = broken("NoCw", [](auto& c) { c.relation_counterpart_workspace_id.reset(); });
    const std::string no_target = broken("NoTarget", [](auto& c) { c.target_collection.reset(); });
    const std::string other_pair = broken("OtherPair", [](auto& c) { c.relation_pair_id = closures::fresh_uuid(); });
    const std::string gone_cp =
        broken("GoneCp", [](auto& c) { c.relation_counterpart_property_id = closures::fresh_uuid(); });
    const std::string gone_cw =
        broken("GoneCw", [](auto& c) { c.relation_counterpart_workspace_id = closures::fresh_uuid(); });
    std::ofstream(RelHome::path(h.S, "loose.txt")) << "l";
    const std::string before_s = h.edges(h.S), before_t = h.edges(h.T),
                      members = h.q(h.S, "SELECT count(*) FROM members");

    struct Case {
        std::string property, file;
        json targets;
        std::string text;
    };
    const json t1 = target(h, h.T, "t1");
    json not_a_workspace = t1;
    not_a_workspace.erase("targetWorkspaceId");
    not_a_workspace["workspacePath"] = (h.root / "nowhere").string();
    json empty_id = not_a_workspace;
    empty_id["targetWorkspaceId"] = "";
    const std::vector<Case> cases = {
        {"no-such-property", "f.txt", {t1}, "Relation Property was not found: no-such-property"},
        {text, "f.txt", {t1}, "Only Relation Properties accept relation targets"},
        {one_way, "f.txt", {not_a_workspace}, "Relation target has no target Workspace ID"},
        {one_way, "f.txt", {empty_id}, "Relation target has no target Workspace ID"},
        {no_pair, "f.txt", {t1}, "Two-way Relation is missing its pair ID"},
        {no_cp, "f.txt", {t1}, "Two-way Relation is missing its counterpart Property"},
        {no_cw, "f.txt", {t1}, "Two-way Relation is missing its counterpart Workspace Folder"},
        {no_target, "f.txt", {t1}, "Two-way Relation has no target Workspace Folder"},
        {gone_cw, "f.txt", {t1}, "Two-way Relation counterpart Workspace Folder is unavailable"},
        {gone_cp, "f.txt", {t1}, "Two-way Relation counterpart Property is unavailable"},
        {other_pair, "f.txt", {t1}, "Two-way Relation counterpart does not match this Property"},
        {p, "loose.txt", {t1}, "Relation source Member was not found"},
        {p, "f.txt", {t1, target(h, third, "u1")}, "Two-way Relation target belongs to another Workspace Folder"},
        {p, "f.txt", {not_a_workspace}, "Two-way Relation target belongs to another Workspace Folder"},
        {self,
         "f.txt",
         {target(h, h.S, "g.txt"), target(h, h.S, "f.txt")},
         "A Two-way Relation cannot relate a Member to itself"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(h.fails("set_file_relations_cmd", set_args(h.S, c.file, c.property, c.targets)), c.text) << c.text;
    EXPECT_EQ(h.edges(h.S), before_s);
    EXPECT_EQ(h.edges(h.T), before_t);
    EXPECT_EQ(h.q(h.S, "SELECT count(*) FROM members"), members);

    // The frame's own refusals come first, in declared order.
    json args = set_args(h.S, "f.txt", p, {t1});
    args.erase("workspacePath");
    EXPECT_EQ(h.fails("set_file_relations_cmd", args),
              "invalid args `workspacePath` for command `set_file_relations_cmd`: command set_file_relations_cmd "
              "missing required key workspacePath");
    args = set_args(h.S, "f.txt", p, {t1});
    args["propertyId"] = 7;
    args["targets"] = "none";
    EXPECT_EQ(h.fails("set_file_relations_cmd", args)
                  .rfind("invalid args `propertyId` for command `set_file_relations_cmd`: ", 0),
              0u);
    fs::create_directories(h.root / "plain");
    EXPECT_EQ(h.fails("get_all_file_relations_cmd", {{"workspacePath", (h.root / "plain").string()}}),
              "Not a Korvel Workspace Folder (descriptor not found)");
}

// The cell write fails after the counterpart was brought into step: the counterpart is repaired and
// the write's text answered; when the repair fails too, both texts are.
TEST(RelationCells, TwoWayRepairsTheCounterpartWhenTheCellWriteFails) {
    RelHome h;
    h.member(h.S, "f.txt");
    h.member(h.T, "t1");
    h.member(h.T, "t2");
    const std::string p = h.relation(h.S, h.T, "P", "Q");
    h.ok("set_file_relations_cmd", set_args(h.S, "f.txt", p, {target(h, h.T, "t1")}));
    const std::string s_edges = h.edges(h.S), t_edges = h.edges(h.T);

    h.fail_step("write cell", "disk full");
    EXPECT_EQ(h.fails("set_file_relations_cmd", set_args(h.S, "f.txt", p, {target(h, h.T, "t2")})), "disk full");
    EXPECT_EQ(h.edges(h.S), s_edges);
    EXPECT_EQ(h.edges(h.T), t_edges);  // t2's edge back removed again, t1's restored

    h.fail_steps({{"write cell", "disk full"}, {"repair reciprocal", "bundle locked"}});
    EXPECT_EQ(h.fails("set_file_relations_cmd", set_args(h.S, "f.txt", p, {target(h, h.T, "t2")})),
              "disk full; reciprocal repair also failed: bundle locked");
    EXPECT_EQ(h.edges(h.S), s_edges);
    EXPECT_EQ(h.edges(h.T), "<t2>><f.txt>");  // the counterpart keeps the failed write's edges

    // A failing counterpart step ends the write before this cell is touched.
    h.fail_step("sync reciprocal", "counterpart busy");
    EXPECT_EQ(h.fails("set_file_relations_cmd", set_args(h.S, "f.txt", p, json::array())), "counterpart busy");
    EXPECT_EQ(h.edges(h.S), s_edges);
}

// A two-way write the process did not finish leaves its record behind: here its cell write and the
// repair failed, which leaves the two sides as a kill between the two workspaces does. The next
// start's settling gives the counterpart exactly the edges back that the cell holds; a record whose
// cell was written changes nothing; one whose workspace is out of reach waits for a later start.
TEST(RelationCells, TwoWayWritesLeftUnfinishedAreSettledAtTheNextStart) {
    namespace wa = korvel::folder_store::workspace_access;
    RelHome h;
    h.member(h.S, "f.txt");
    h.member(h.S, "g.txt");
    for (const char* t : {"t1", "t2", "t3"}) h.member(h.T, t);
    const std::string p = h.relation(h.S, h.T, "P", "Q");
    const fs::path records = wa::pair_write_records_dir(h.root / "home");
    // The edges of T as sorted lines (the store lists them by member id).
    const auto t_lines = [&] {
        std::vector<std::string> lines;
        std::stringstream in(h.edges(h.T));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    using Lines = std::vector<std::string>;
    const auto left = [&] {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(records))
            if (e.path().extension() == ".json") ++n;
        return n;
    };
    h.ok("set_file_relations_cmd", set_args(h.S, "f.txt", p, {target(h, h.T, "t1"), target(h, h.T, "t2")}));
    h.ok("set_file_relations_cmd", set_args(h.S, "g.txt", p, {target(h, h.T, "t1")}));
    const std::string s_edges = h.edges(h.S), t_edges = h.edges(h.T);
    EXPECT_EQ(left(), 0u);

    // [t1, t2] -> [t2, t3] reached the counterpart only.
    h.fail_steps({{"write cell", "disk full"}, {"repair reciprocal", "bundle locked"}});
    EXPECT_EQ(
        h.fails("set_file_relations_cmd", set_args(h.S, "f.txt", p, {target(h, h.T, "t2"), target(h, h.T, "t3")})),
        "disk full; reciprocal repair also failed: bundle locked");
    h.no_failures();
    EXPECT_EQ(t_lines(), (Lines{"<t1>><g.txt>", "<t2>><f.txt>", "<t3>><f.txt>"}));
    // A record left by a write whose cell was stored (g.txt holds t1).
    {
        const auto source = h.read(h.S, [&](SQLite::Database& db, const ws::WorkspaceDescriptor& d) {
            return ws::relations::relation_source_target_with_conn(db, d, RelHome::path(h.S, "g.txt"), "g.txt");
        });
        const wa::PairWrite write{h.S.workspace_id, p, h.T.workspace_id, h.id_of("Q"), source, {h.id_of("t1")}};
        wa::PairWriteRecord kept(*h.store, write);
    }
    EXPECT_EQ(left(), 2u);

    // Out of reach, the records wait; back in reach, the next start settles them.
    const fs::path away = h.unmount(h.T);
    EXPECT_EQ(wa::settle_pair_writes(*h.store, *h.access), 0u);
    EXPECT_EQ(left(), 2u);
    fs::rename(away, h.T.root_path);
    EXPECT_EQ(wa::settle_pair_writes(*h.store, *h.access), 2u);
    EXPECT_EQ(left(), 0u);
    EXPECT_EQ(h.edges(h.S), s_edges);
    EXPECT_EQ(h.edges(h.T), t_edges);
    h.ok("set_file_relations_cmd", set_args(h.S, "f.txt", p, {target(h, h.T, "t3")}));
    EXPECT_EQ(t_lines(), (Lines{"<t1>><g.txt>", "<t3>><f.txt>"}));
    EXPECT_EQ(left(), 0u);
}

// The counterpart workspace is found by its id: renamed, it is written at its new root; out of reach
// (its drive not mounted), the write fails before either side changes.
TEST(RelationCells, TwoWayFollowsARenamedCounterpartAndRefusesAnUnreachableOne) {
    RelHome h;
    h.member(h.S, "f.txt");
    h.member(h.T, "t1");
    h.member(h.T, "t2");
    const std::string p = h.relation(h.S, h.T, "P", "Q");
    h.ok("set_file_relations_cmd", set_args(h.S, "f.txt", p, {target(h, h.T, "t1")}));

    const auto moved = h.rename(h.T, "Renamed");
    const std::string answer = h.ok("set_file_relations_cmd", set_args(h.S, "f.txt", p, {target(h, moved, "t2")}));
    EXPECT_NE(answer.find(notice("Renamed", "T", "t2", "Q", "set", relations_value(stored("Source", "S", "f.txt")))),
              std::string::npos)
        << answer;
    EXPECT_EQ(h.edges(moved), "<t2>><f.txt>");

    const auto away = h.unmount(moved);
    const std::string s_edges = h.edges(h.S);
    EXPECT_EQ(h.fails("set_file_relations_cmd", set_args(h.S, "f.txt", p, json::array())),
              "Workspace root is unavailable: ~/Renamed");
    EXPECT_EQ(h.edges(h.S), s_edges);
    fs::rename(away, moved.root_path);  // mounted again: writes go through
    h.ok("set_file_relations_cmd", set_args(h.S, "f.txt", p, json::array()));
    EXPECT_EQ(h.edges(moved), "");

    // A portable counterpart (its bundle travels with the folder), moved and re-registered while the
    // runtime still holds its old root: the registry's row is followed.
    const auto portable = h.portable("Carried");
    h.label(portable.workspace_id, "V");
    h.member(portable, "v1");
    const std::string r = h.relation(h.S, portable, "R", "RBack");
    const fs::path to = h.root / "CarriedAway";
    fs::rename(portable.root_path, to);
    h.store->relocate_folder_path(portable.root_path, to.string(), ws::lifecycle::now_unix_ms());
    json v1 = target(h, portable, "v1");
    v1["workspacePath"] = to.string();
    v1["filePath"] = (to / "v1").string();
    EXPECT_TRUE(h.raw("set_file_relations_cmd", set_args(h.S, "f.txt", r, {v1})).ok);
    EXPECT_EQ(h.q(h.access->descriptor_for_path(to.string()), "SELECT count(*) FROM relations"), "1");
}

// Targets renamed in the explorer after they were linked, one in another workspace and one in the
// own: every read of the cell, and the notices of a later write that sends the old paths, answer
// each target's path and name as they are now.
TEST(RelationCells, EveryAnswerNamesATargetWhereItIsNow) {
    RelHome h;
    h.member(h.S, "a.txt");
    h.member(h.S, "b.txt");
    h.member(h.T, "x.txt");
    h.member(h.T, "y.txt");
    const std::string links = h.relation(h.S, h.T, "Links");
    const json old_x = target(h, h.T, "x.txt"), old_b = target(h, h.S, "b.txt");  // as a page holds them
    h.ok("set_file_relations_cmd", set_args(h.S, "a.txt", links, {old_x, old_b}));
    namespace fsx = korvel::services::filesystem;
    fsx::rename_path_with_folder_store(*h.store, RelHome::path(h.T, "x.txt"), "x2.txt");
    fsx::rename_path_with_folder_store(*h.store, RelHome::path(h.S, "b.txt"), "b2.txt");
    const auto now = [](const std::string& folder, const std::string& name, const std::string& to) {
        return R"("fileId":"<)" + name + R"(>","filePath":"~/)" + folder + "/" + to + R"(","filename":")" + to + "\"";
    };
    const std::string x_now = now("Target", "x.txt", "x2.txt"), b_now = now("Source", "b.txt", "b2.txt");
    const auto answers_now = [&](const std::string& what, const std::string& answer) {
        EXPECT_NE(answer.find(x_now), std::string::npos) << what << ": " << answer;
        EXPECT_NE(answer.find(b_now), std::string::npos) << what << ": " << answer;
        EXPECT_EQ(answer.find("~/Target/x.txt"), std::string::npos) << what << ": " << answer;
        EXPECT_EQ(answer.find("~/Source/b.txt"), std::string::npos) << what << ": " << answer;
    };
    const std::string a = RelHome::path(h.S, "a.txt");
    const std::vector<std::pair<std::string, json>> reads = {
        {"get_workspace_cells_cmd",
         {{"request",
           {{"workspaceId", h.S.workspace_id},
            {"cells", {{{"fileId", h.id_of("a.txt")}, {"propertyId", links}}}},
            {"demand", "semantic"},
            {"requestRevision", 1}}}}},
        {"get_file_property_value_cmd", {{"workspacePath", h.S.root_path}, {"filePath", a}, {"propertyId", links}}},
        {"get_all_file_property_values_cmd", {{"workspacePath", h.S.root_path}, {"filePath", a}}},
        {"get_all_property_values_cmd", {{"workspacePath", h.S.root_path}}},
        {"get_workspace_property_values_batch_cmd",
         {{"workspacePath", h.S.root_path}, {"filePaths", {a}}, {"propertyIds", {links}}}},
        {"get_file_relations_cmd", {{"workspacePath", h.S.root_path}, {"filePath", a}, {"propertyId", links}}},
        {"get_all_file_relations_cmd", {{"workspacePath", h.S.root_path}}},
    };
    for (const auto& [name, args] : reads) answers_now(name, h.ok(name, args));
    // A write that sends the targets as the page last read them: its notice names them as they are.
    answers_now("set_file_relations_cmd",
                h.ok("set_file_relations_cmd", set_args(h.S, "a.txt", links, {old_x, old_b, target(h, h.T, "y.txt")})));
}

}  // namespace
