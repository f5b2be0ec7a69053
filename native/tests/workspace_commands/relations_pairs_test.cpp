// Relation properties and two-way pairs through the command table: creation one-way and two-way,
// conversion of a one-way relation with its edges mirrored, dissolution keeping this side, the
// counterpart or neither, the undo of the counterpart when a later step fails (and the texts when the
// undo fails too), and pairs whose counterpart workspace was renamed, is out of reach, or is gone.
#include <gtest/gtest.h>

#include "workspace_commands/relations_fixture.hpp"

namespace {

using json = nlohmann::json;
using namespace wsrel;
namespace types = korvel::services::workspace::types;
namespace closures = korvel::folder_store::workspace_access::closures;

// The counterpart is taken as JSON, not as a string, so that a test can send text, an explicit
// null, or no key at all; the command has to cope with all three.
json create_args(const ws::WorkspaceDescriptor& in, const ws::WorkspaceDescriptor& into, const std::string& name,
                 const json& counterpart, const std::string& direction) {
    json a = {{"workspacePath", in.root_path},
              {"targetWorkspacePath", into.root_path},
              {"displayName", name},
              {"direction", direction}};
    // A discarded value leaves the key out of the arguments, while nullptr passes this test and is
    // sent as a JSON null.
    if (!counterpart.is_discarded()) a["counterpartDisplayName"] = counterpart;
    return a;
}
// Stands for "key not sent" in create_args. It is never put into the arguments itself, and it
// differs from nullptr, which is a real JSON null.
const json kAbsent = json(json::value_t::discarded);

// `keep` goes through as given, so tests can also send spellings that the command must refuse.
json change_args(const ws::WorkspaceDescriptor& d, const std::string& property, const std::string& keep) {
    return {{"workspacePath", d.root_path}, {"propertyId", property}, {"keep", keep}};
}
json convert_args(const ws::WorkspaceDescriptor& d, const std::string& property, const std::string& name) {
    return {{"workspacePath", d.root_path}, {"propertyId", property}, {"counterpartDisplayName", name}};
}

// A property as answered (scrubbed), with its configuration's JSON text.
std::string def(const std::string& label, const std::string& name, const std::string& config, int order) {
    // The answer is compared as text, so the order of the keys counts. The `name` is a generated
    // UUID without a label, which scrub turns into "<uuid>"; the id must have been labelled before
    // the answer is scrubbed, or it would read "<uuid>" too.
    return R"({"id":"<)" + label + R"(>","name":"<uuid>","displayName":")" + name + R"(","type":"relation","config":)" +
           config + R"(,"sortOrder":)" + std::to_string(order) + "}";
}
// A one-way configuration carries no pair id and no counterpart keys, so comparing with this text
// also proves that a dissolved pair left none of them behind.
std::string one_way(const std::string& folder, const std::string& ws_label) {
    return R"({"targetCollection":"~/)" + folder + R"(","targetWorkspaceId":"<)" + ws_label +
           R"(>","relationDirection":"one-way"})";
}
// `ws_label` appears twice because the target workspace of a paired relation is also the one that
// holds its counterpart. `counterpart` is the label of the property on the other side, not of the
// one being described.
std::string two_way(const std::string& folder, const std::string& ws_label, const std::string& counterpart) {
    return R"({"targetCollection":"~/)" + folder + R"(","targetWorkspaceId":"<)" + ws_label +
           R"(>","relationDirection":"two-way","relationPairId":"<pair>","relationCounterpartPropertyId":"<)" +
           counterpart + R"(>","relationCounterpartWorkspaceId":"<)" + ws_label + R"(>"})";
}

// A one-way relation with edges written past the pair commands.
std::string relation_with_edges(RelHome& h, const ws::WorkspaceDescriptor& in, const ws::WorkspaceDescriptor& into,
                                const std::string& label,
                                const std::vector<std::pair<std::string, std::vector<std::string>>>& cells) {
    // The files and targets must have been labelled by member() first: target() looks ids up by
    // label, and id_of answers an empty string for a label it does not know.
    const std::string id = h.relation(in, into, label);
    for (const auto& [file, targets] : cells) {
        json list = json::array();
        for (const auto& t : targets) list.push_back(target(h, into, t));
        // One call writes the whole target list of one file. As the relation is one-way, the edges
        // are stored in `in` alone and `into` gets no rows.
        const Reply r = h.raw("set_file_relations_cmd", set_args(in, file, id, list));
        EXPECT_TRUE(r.ok) << r.text;
    }
    return id;
}

// Checks what creation answers and what it stores. The properties pile up in S through the test,
// so each expected sortOrder depends on the creations before it.
TEST(RelationProperties, CreateOneWayAndTwoWayPairs) {
    RelHome h;
    // " Links " is stored trimmed, and a counterpart name sent with "one-way" is ignored instead
    // of refused: the answer has a null counterpart.
    const std::string one =
        h.ok("create_relation_property_cmd", create_args(h.S, h.T, " Links ", "ignored", "one-way"));
    EXPECT_EQ(one, R"({"property":{"id":"<uuid>","name":"<uuid>","displayName":"Links","type":"relation","config":)" +
                       one_way("Target", "T") + R"(,"sortOrder":0},"counterpart":null,"counterpartWorkspaceId":null})");
    // A null counterpart name is fine for a one-way relation. This property takes sortOrder 1 in
    // S, which is why the next one created there has 2.
    EXPECT_EQ(h.ok("create_relation_property_cmd", create_args(h.S, h.T, "More", nullptr, "one-way"))
                      .find(R"("counterpart":null)") != std::string::npos,
              true);

    // Two-way across two workspaces: names trimmed, each side naming the other, one pair id.
    const Reply pair =
        h.raw("create_relation_property_cmd", create_args(h.S, h.T, "\u2003Tasks\t", " Owners ", "two-way"));
    // The lines below read fields out of the answer, so a failed call has to end the test here.
    ASSERT_TRUE(pair.ok) << pair.text;
    // The three ids are generated, so they are labelled before scrubbing. Left as "<uuid>" they
    // would all look alike, and a side naming the wrong counterpart would go unnoticed.
    h.label(pair.value["property"]["id"], "P");
    h.label(pair.value["counterpart"]["id"], "Q");
    h.label(pair.value["property"]["config"]["relationPairId"], "pair");
    // The sort orders are counted per workspace: 2 in S after Links and More, 0 in T where Owners
    // is the first property.
    EXPECT_EQ(h.scrub(pair.text), R"({"property":)" + def("P", "Tasks", two_way("Target", "T", "Q"), 2) +
                                      R"(,"counterpart":)" + def("Q", "Owners", two_way("Source", "S", "P"), 0) +
                                      R"(,"counterpartWorkspaceId":"<T>"})");
    // Scrubbing shows both internal names as "<uuid>", so only the raw values can prove that each
    // side got its own.
    EXPECT_NE(pair.value["property"]["name"], pair.value["counterpart"]["name"]);
    EXPECT_EQ(h.property_rows(h.T), "Owners|" + two_way("Source", "S", "P"));

    // Within one workspace: two properties, the counterpart first, each pointing back into S.
    const Reply own = h.raw("create_relation_property_cmd", create_args(h.S, h.S, "Parent", "Children", "two-way"));
    ASSERT_TRUE(own.ok) << own.text;
    EXPECT_EQ(own.value["property"]["config"]["relationCounterpartPropertyId"], own.value["counterpart"]["id"]);
    EXPECT_EQ(own.value["counterpart"]["config"]["relationCounterpartPropertyId"], own.value["property"]["id"]);
    // S already holds Links, More and Tasks at 0 to 2. The counterpart is made before the
    // property, so Children gets 3 and Parent 4.
    EXPECT_EQ(own.value["counterpart"]["sortOrder"], 3);
    EXPECT_EQ(own.value["property"]["sortOrder"], 4);
}

// Covers refusals that must write nothing, then a failure halfway through, where the counterpart
// already exists and has to be removed again.
TEST(RelationProperties, CreationRefusalsAndTheCounterpartCleanup) {
    RelHome h;
    fs::create_directories(h.root / "plain");
    // Only the root path of this descriptor is used by create_args, so the empty workspace id does
    // no harm.
    const ws::WorkspaceDescriptor plain{"", (h.root / "plain").string()};
    struct Case {
        json args;
        std::string text;
    };
    // The first case also fixes the order of the checks: the folder is no workspace, yet the blank
    // name is what gets reported. A no-break space counts as blank. For a two-way relation a null,
    // missing or blank counterpart name gives the same text.
    const std::vector<Case> cases = {
        {create_args(plain, plain, " \u00a0 ", nullptr, "one-way"), "Relation Property name is required"},
        {create_args(h.S, h.T, "P", nullptr, "two-way"), "Counterpart Relation Property name is required"},
        {create_args(h.S, h.T, "P", kAbsent, "two-way"), "Counterpart Relation Property name is required"},
        {create_args(h.S, h.T, "P", "  ", "two-way"), "Counterpart Relation Property name is required"},
        {create_args(h.S, plain, "P", "Q", "two-way"), "Not a Korvel Workspace Folder (descriptor not found)"},
        {create_args(h.S, h.T, "P", "Q", "both"),
         "invalid args `direction` for command `create_relation_property_cmd`: unknown variant `both`, expected "
         "`one-way` or `two-way`"},
    };
    // If a call is answered by mistake, fails() returns "<answered> " and the answer, which
    // matches none of these texts.
    for (const auto& c : cases) EXPECT_EQ(h.fails("create_relation_property_cmd", c.args), c.text) << c.args.dump();
    EXPECT_EQ(h.property_rows(h.S) + h.property_rows(h.T), "");

    // The property fails after its counterpart was made: the counterpart goes again.
    h.fail_step("create property", "no space left");
    EXPECT_EQ(h.fails("create_relation_property_cmd", create_args(h.S, h.T, "P", "Q", "two-way")), "no space left");
    EXPECT_EQ(h.property_rows(h.S) + h.property_rows(h.T), "");
    // And when its removal fails too, both texts are given and the counterpart stays alone.
    h.fail_steps({{"create property", "no space left"}, {"delete counterpart", "bundle locked"}});
    // The first error leads and the cleanup error follows it, so the cause of the failure is not
    // hidden by the failed cleanup.
    EXPECT_EQ(h.fails("create_relation_property_cmd", create_args(h.S, h.T, "P", "Q", "two-way")),
              "no space left; counterpart cleanup also failed: bundle locked");
    EXPECT_EQ(h.property_rows(h.S), "");
    // A single Q also shows that the earlier failed attempt left none: a leftover would appear
    // here as a second row.
    EXPECT_EQ(h.q(h.T, "SELECT display_name FROM properties"), "Q");
}

// Converts a relation that already has edges, then one without, and counts the rows in T after
// each step: 3 after the first conversion, 4 after a cell write, still 4 after the second
// conversion.
TEST(RelationProperties, ConvertMirrorsEveryEdge) {
    RelHome h;
    for (const char* n : {"a", "b", "c"}) h.member(h.S, n);
    for (const char* n : {"t1", "t2"}) h.member(h.T, n);
    // Three edges in all: a to t1, a to t2 and b to t2. Since t2 has two sources, its mirrored
    // cell must collect both.
    const std::string links = relation_with_edges(h, h.S, h.T, "Links", {{"a", {"t1", "t2"}}, {"b", {"t2"}}});
    const Reply r = h.raw("convert_relation_to_two_way_cmd", convert_args(h.S, links, " Back "));
    ASSERT_TRUE(r.ok) << r.text;
    h.label(r.value["counterpart"]["id"], "Back");
    h.label(r.value["property"]["config"]["relationPairId"], "pair");
    EXPECT_EQ(h.scrub(r.text), R"({"property":)" + def("Links", "Links", two_way("Target", "T", "Back"), 0) +
                                   R"(,"counterpart":)" + def("Back", "Back", two_way("Source", "S", "Links"), 0) +
                                   R"(,"affectedWorkspaceIds":["<S>","<T>"]})");
    EXPECT_EQ(h.property_rows(h.S), "Links|" + two_way("Target", "T", "Back"));
    // T had no relation rows before, so the three found here are the mirrored edges.
    EXPECT_EQ(h.q(h.T, "SELECT count(*) FROM relations"), "3");
    // The members come back in the order of their generated ids, which is not known beforehand, so
    // by_id sorts the expected fragments the same way.
    EXPECT_EQ(h.ok("get_file_relations_cmd", {{"workspacePath", h.T.root_path},
                                              {"filePath", RelHome::path(h.T, "t2")},
                                              {"propertyId", h.id_of("Back")}}),
              "[" + h.by_id({{"a", stored("Source", "S", "a")}, {"b", stored("Source", "S", "b")}}) + "]");
    // The pair is whole: a cell write keeps both sides in step.
    h.ok("set_file_relations_cmd", set_args(h.S, "c", links, {target(h, h.T, "t1")}));
    // The write was made in S only; this row, from t1 back to c, was added in T by the same
    // command.
    EXPECT_EQ(h.q(h.T, "SELECT count(*) FROM relations WHERE target_member_id = '" + h.id_of("c") + "'"), "1");

    // A relation without edges: only the counterpart is made.
    const std::string empty = h.relation(h.S, h.T, "Empty");
    EXPECT_TRUE(h.raw("convert_relation_to_two_way_cmd", convert_args(h.S, empty, "EmptyBack")).ok);
    EXPECT_EQ(h.q(h.T, "SELECT count(*) FROM relations"), "4");
}

// Each refusal must leave both workspaces as they were, including the one that is noticed only
// after some edges have been mirrored.
TEST(RelationProperties, ConvertRefusalsLeaveNoCounterpartBehind) {
    RelHome h;
    const auto third = h.local("Third");
    h.label(third.workspace_id, "U");
    for (const char* n : {"a", "b"}) h.member(h.S, n);
    h.member(h.T, "t1");
    const std::string pair = h.relation(h.S, h.T, "P", "Q");
    const std::string text = closures::create_property(*h.access, h.S.root_path, std::nullopt, "n", "Note",
                                                       types::PropertyType::Text, std::nullopt)
                                 .id;
    // The path leads to T while the id belongs to Third. Both workspaces exist, and the conversion
    // must refuse the contradiction instead of picking one of them.
    types::PropertyConfig mismatched;
    mismatched.target_collection = h.T.root_path;
    mismatched.target_workspace_id = third.workspace_id;
    const std::string wrong_id = closures::create_property(*h.access, h.S.root_path, std::nullopt, "w", "Wrong",
                                                           types::PropertyType::Relation, mismatched)
                                     .id;
    // Only a to a is a self-link; b to a is an ordinary edge inside S. One self-link among valid
    // edges is enough to block the conversion.
    const std::string selfish = relation_with_edges(h, h.S, h.S, "Selfish", {{"b", {"a"}}, {"a", {"a"}}});
    // The second source's target is no member of T: the first source's edges were already mirrored.
    json ghost = target(h, h.T, "t1");
    // The record keeps the path and filename of t1, but its id belongs to no member. A one-way
    // cell accepts such a target, so the problem surfaces only at conversion.
    ghost["fileId"] = "0e9d6a56-1c1f-4c55-9e0c-1d2b3c4d5e6f";
    const std::string ghosts = relation_with_edges(h, h.S, h.T, "Ghosts", {});
    // Sources are worked through in the order of their member ids, which are generated. If the id
    // of b sorts before that of a, then b gets the valid target and a the ghost, so the failure
    // comes after one edge was mirrored whichever way the ids fall.
    const std::string first = h.id_of("a") < h.id_of("b") ? "a" : "b", second = first == "a" ? "b" : "a";
    h.ok("set_file_relations_cmd", set_args(h.S, first, ghosts, {target(h, h.T, "t1")}));
    h.ok("set_file_relations_cmd", set_args(h.S, second, ghosts, {ghost}));
    // Taken after all the setup, as the state each refusal must come back to. `t_edges` is empty,
    // since one-way edges are stored in S, so a mirrored edge left behind in T would show at once.
    const std::string s_rows = h.property_rows(h.S), t_rows = h.property_rows(h.T), t_edges = h.edges(h.T);

    struct Case {
        std::string property, name, text;
    };
    // The first case gives a blank name for a pair that is already two-way and gets the name
    // error, so the name is checked before the property.
    const std::vector<Case> cases = {
        {pair, " ", "Counterpart Relation Property name is required"},
        {"nothing", "B", "Relation Property was not found: nothing"},
        {text, "B", "Only a Relation Property can become two-way"},
        {pair, "B", "Relation Property is already two-way"},
        {wrong_id, "B", "Relation target Workspace Folder identity does not match"},
        {selfish, "B", "Remove self-links before converting this Relation to two-way"},
        {ghosts, "B",
         "Two-way Relation target is not an active Workspace Folder member (0e9d6a56-1c1f-4c55-9e0c-1d2b3c4d5e6f)"},
    };
    for (const auto& c : cases) {
        // The expected text is scrubbed as well, because the ghost id inside it turns into
        // "<uuid>" in the answer.
        EXPECT_EQ(h.fails("convert_relation_to_two_way_cmd", convert_args(h.S, c.property, c.name)), h.scrub(c.text))
            << c.text;
        // Compared inside the loop, so that leftovers are reported with the case that caused them.
        EXPECT_EQ(h.property_rows(h.S), s_rows) << c.text;
        EXPECT_EQ(h.property_rows(h.T), t_rows) << c.text;
        EXPECT_EQ(h.edges(h.T), t_edges) << c.text;
    }

    // The configuration rewrite fails: the counterpart and its mirrored edges go again.
    const std::string links = relation_with_edges(h, h.S, h.T, "Links", {{"a", {"t1"}}});
    // S needs a new baseline because Links was added after `s_rows`. Those for T still hold: a
    // one-way relation writes nothing there.
    const std::string s_before = h.property_rows(h.S);
    h.fail_step("update property", "disk full");
    EXPECT_EQ(h.fails("convert_relation_to_two_way_cmd", convert_args(h.S, links, "Back")), "disk full");
    EXPECT_EQ(h.property_rows(h.S), s_before);
    EXPECT_EQ(h.property_rows(h.T), t_rows);
    EXPECT_EQ(h.edges(h.T), t_edges);
    // And when the cleanup fails too, both texts are given; the counterpart stays with its edges.
    h.fail_steps({{"sync reciprocal", "disk full"}, {"delete counterpart", "bundle locked"}});
    EXPECT_EQ(h.fails("convert_relation_to_two_way_cmd", convert_args(h.S, links, "Back")),
              "disk full; counterpart cleanup also failed: bundle locked");
    // Links is still one-way: its own configuration is rewritten only after the edges have been
    // mirrored, and that step failed.
    EXPECT_EQ(h.property_rows(h.S), s_before);
    // Exactly one Back: the attempt before this one removed its counterpart, and only this one
    // could not.
    EXPECT_EQ(h.q(h.T, "SELECT count(*) FROM properties WHERE display_name = 'Back'"), "1");
}

// The target folder was renamed after the one-way relation was made: the conversion finds it by the
// stored workspace id and records its new root on both sides.
TEST(RelationProperties, ConvertFollowsARenamedTarget) {
    RelHome h;
    h.member(h.S, "a");
    h.member(h.T, "t1");
    // Made before the rename, so the stored targetCollection names the old folder, which will no
    // longer exist when the conversion runs.
    const std::string links = relation_with_edges(h, h.S, h.T, "Links", {{"a", {"t1"}}});
    // The workspace id survives the rename, so the label T still fits, but `h.T` keeps the old
    // root. Anything read from the target from here on has to go through `moved`.
    const auto moved = h.rename(h.T, "Renamed");
    const Reply r = h.raw("convert_relation_to_two_way_cmd", convert_args(h.S, links, "Back"));
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value["property"]["config"]["targetCollection"], moved.root_path);
    // A line reads source, ">", target, and each label has its own angle brackets, hence
    // "<t1>><a>" for the edge from t1 to a.
    EXPECT_EQ(h.edges(moved), "<t1>><a>");
    h.label(r.value["counterpart"]["id"], "Back");
    h.label(r.value["property"]["config"]["relationPairId"], "pair");
    EXPECT_EQ(h.property_rows(h.S), "Links|" + two_way("Renamed", "T", "Back"));
}

// A pair P (in S) / Q (in T) with one edge each way: a -> t1.
struct Pair : RelHome {
    // `p` is the id of P, which lives in S, and `qp` the id of Q, which lives in T. A command
    // takes an id together with the workspace that holds it.
    std::string p, qp;
    Pair() {
        member(S, "a");
        member(T, "t1");
        p = relation(S, T, "P", "Q");
        qp = id_of("Q");
        // Written from S alone; the command adds the edge from t1 back to a in T. The check below
        // is an EXPECT because gtest's ASSERT macros cannot be used in a constructor.
        const Reply r = raw("set_file_relations_cmd", set_args(S, "a", p, {target(*this, T, "t1")}));
        EXPECT_TRUE(r.ok) << r.text;
    }
    // `d` must be the workspace that holds `relation_id`. The rollup is written straight to the
    // store and makes the relation impossible to delete while it exists.
    std::string rollup_over(const ws::WorkspaceDescriptor& d, const std::string& relation_id, const std::string& name) {
        types::PropertyConfig c;
        c.rollup_relation_property_id = relation_id;
        c.rollup_calculation = "count-related";
        return closures::create_property(*access, d.root_path, std::nullopt, name, name, types::PropertyType::Rollup, c)
            .id;
    }
};

// Checks the answer, the property rows and the edges on both sides for each choice. The side that
// is kept keeps its edges and becomes one-way; a side that is dropped loses its property and its
// edges.
TEST(TwoWayRelationLifecycle, KeepThisCounterpartOrNone) {
    struct Case {
        std::string keep, answer, s_rows, t_rows, s_edges, t_edges;
    };
    // With "this", P stays in S as one-way along with a to t1, and T ends up empty; "counterpart"
    // is the mirror image with t1 to a. Both workspaces are listed as affected in all three cases.
    const std::vector<Case> cases = {
        {"this",
         R"({"property":)" + def("P", "P", one_way("Target", "T"), 0) +
             R"(,"counterpart":null,"affectedWorkspaceIds":["<S>","<T>"]})",
         "P|" + one_way("Target", "T"), "", "<a>><t1>", ""},
        {"counterpart",
         R"({"property":null,"counterpart":)" + def("Q", "Q", one_way("Source", "S"), 0) +
             R"(,"affectedWorkspaceIds":["<S>","<T>"]})",
         "", "Q|" + one_way("Source", "S"), "", "<t1>><a>"},
        {"none", R"({"property":null,"counterpart":null,"affectedWorkspaceIds":["<S>","<T>"]})", "", "", "", ""},
    };
    for (const auto& c : cases) {
        // Each choice dissolves the pair for good, so each case starts from a new one.
        Pair h;
        EXPECT_EQ(h.ok("change_two_way_relation_cmd", change_args(h.S, h.p, c.keep)), c.answer) << c.keep;
        EXPECT_EQ(h.property_rows(h.S), c.s_rows) << c.keep;
        EXPECT_EQ(h.property_rows(h.T), c.t_rows) << c.keep;
        EXPECT_EQ(h.edges(h.S), c.s_edges) << c.keep;
        EXPECT_EQ(h.edges(h.T), c.t_edges) << c.keep;
    }
}

// All cases run against one pair, which works only because a refusal leaves it untouched; the rows
// are compared once at the end.
TEST(TwoWayRelationLifecycle, RefusalsChangeNothing) {
    Pair h;
    const std::string one = h.relation(h.S, h.T, "One");
    h.rollup_over(h.S, h.p, "Count P");
    h.rollup_over(h.S, h.p, "Count P again");
    h.rollup_over(h.T, h.qp, "Count Q");
    const std::string s_rows = h.property_rows(h.S), t_rows = h.property_rows(h.T);
    struct Case {
        std::string property, keep, text;
    };
    // The choice is matched exactly, without trimming or folding case. Only rollups over a side
    // about to be deleted stand in the way: "this" deletes Q and names Count Q, "counterpart"
    // deletes P and names its two, "none" names all three, this side's first. The last case fails
    // because Q is looked up in S but belongs to T.
    const std::vector<Case> cases = {
        {h.p, "This", "Unknown Two-way Relation lifecycle choice"},
        {h.p, " none", "Unknown Two-way Relation lifecycle choice"},
        {"nothing", "this", "Relation Property was not found: nothing"},
        {one, "this", "Relation Property is not two-way"},
        {h.p, "this", "Delete or reassign dependent Rollups first: Count Q"},
        {h.p, "counterpart", "Delete or reassign dependent Rollups first: Count P, Count P again"},
        {h.p, "none", "Delete or reassign dependent Rollups first: Count P, Count P again, Count Q"},
        {h.qp, "this", "Relation Property was not found: <Q>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(h.fails("change_two_way_relation_cmd", change_args(h.S, c.property, c.keep)), c.text) << c.keep;
    }
    EXPECT_EQ(h.property_rows(h.S), s_rows);
    EXPECT_EQ(h.property_rows(h.T), t_rows);
}

// A pair whose pair ids are both absent but that names each other is still dissolved; one whose
// counterpart names another property is not.
TEST(TwoWayRelationLifecycle, PairsWithoutPairIdsAndPairsThatDoNotMatch) {
    Pair h;
    // Answers an empty configuration when the id is not found. The configuration is dereferenced
    // unchecked, so this is only for properties that have one, as relations do.
    const auto config_of = [](RelHome& home, const ws::WorkspaceDescriptor& d, const std::string& id) {
        for (const auto& p : home.access->properties_for_path(d.root_path))
            if (p.id == id) return *p.config;
        return types::PropertyConfig{};
    };
    auto pc = config_of(h, h.S, h.p), qc = config_of(h, h.T, h.qp);
    // With both pair ids gone, only the counterpart property ids still tie the two sides together,
    // and that has to be enough.
    pc.relation_pair_id.reset();
    qc.relation_pair_id.reset();
    closures::update_relation_config(*h.access, h.S.root_path, h.p, pc);
    closures::update_relation_config(*h.access, h.T.root_path, h.qp, qc);
    EXPECT_TRUE(h.raw("change_two_way_relation_cmd", change_args(h.S, h.p, "none")).ok);
    EXPECT_EQ(h.property_rows(h.S) + h.property_rows(h.T), "");

    Pair other;
    auto oc = config_of(other, other.T, other.qp);
    // P still names Q, but Q now names a property that does not exist. One side pointing at the
    // other is not enough for a match.
    oc.relation_counterpart_property_id = closures::fresh_uuid();
    closures::update_relation_config(*other.access, other.T.root_path, other.qp, oc);
    EXPECT_EQ(other.fails("change_two_way_relation_cmd", change_args(other.S, other.p, "none")),
              "Two-way Relation counterpart does not match this Property");
    // Two counts of 1 written one after the other, not eleven: each workspace still has its
    // property.
    EXPECT_EQ(other.q(other.S, "SELECT count(*) FROM properties") + other.q(other.T, "SELECT count(*) FROM properties"),
              "11");
}

// A deletion that fails puts the kept side's pairing back; when that fails too, both texts are given.
TEST(TwoWayRelationLifecycle, FailedDeletionsRestoreTheKeptSide) {
    {
        Pair h;
        const std::string s_rows = h.property_rows(h.S), t_rows = h.property_rows(h.T);
        // The kept side is rewritten as one-way before the other is deleted, so a failed deletion
        // leaves a change on the kept side that has to be undone.
        h.fail_step("delete counterpart", "bundle locked");
        EXPECT_EQ(h.fails("change_two_way_relation_cmd", change_args(h.S, h.p, "this")), "bundle locked");
        EXPECT_EQ(h.property_rows(h.S), s_rows);  // two-way again
        EXPECT_EQ(h.property_rows(h.T), t_rows);
        // This replaces the hook set above. Keeping the counterpart swaps the roles: P is the side
        // deleted, and Q the one whose pairing must be restored.
        h.fail_step("delete property", "bundle locked");
        EXPECT_EQ(h.fails("change_two_way_relation_cmd", change_args(h.S, h.p, "counterpart")), "bundle locked");
        EXPECT_EQ(h.property_rows(h.S), s_rows);
        EXPECT_EQ(h.property_rows(h.T), t_rows);

        h.fail_steps({{"delete counterpart", "bundle locked"}, {"restore property", "disk full"}});
        EXPECT_EQ(h.fails("change_two_way_relation_cmd", change_args(h.S, h.p, "this")),
                  "bundle locked; reciprocal repair also failed: disk full");
        // P stays one-way because its restoring failed, while Q, whose deletion failed, still
        // names P as its counterpart.
        EXPECT_EQ(h.property_rows(h.S), "P|" + one_way("Target", "T"));
        EXPECT_EQ(h.property_rows(h.T), t_rows);
    }
    {
        // "none" whose second deletion fails: the counterpart is gone, this side stays two-way, and
        // the same call then removes it as an orphan.
        Pair h;
        h.fail_step("delete property", "bundle locked");
        EXPECT_EQ(h.fails("change_two_way_relation_cmd", change_args(h.S, h.p, "none")), "bundle locked");
        EXPECT_EQ(h.property_rows(h.T), "");
        // With "none" neither side is kept, so P is not rewritten as one-way first and still names
        // the deleted Q.
        EXPECT_EQ(h.property_rows(h.S), "P|" + two_way("Target", "T", "Q"));
        // The hook fails its step every time it is reached, so it has to be taken away before the
        // retry can succeed.
        h.no_failures();
        EXPECT_EQ(h.ok("change_two_way_relation_cmd", change_args(h.S, h.p, "none")),
                  R"({"property":null,"counterpart":null,"affectedWorkspaceIds":["<S>","<T>"]})");
        EXPECT_EQ(h.property_rows(h.S), "");
    }
}

// The counterpart's workspace renamed, out of reach, or forgotten by the registry.
TEST(TwoWayRelationLifecycle, CounterpartWorkspaceRenamedUnreachableOrGone) {
    {
        Pair h;
        const auto moved = h.rename(h.T, "Renamed");
        // P still stores the old path of T. The counterpart is found all the same, because its
        // workspace id did not change with the rename.
        EXPECT_EQ(h.ok("change_two_way_relation_cmd", change_args(h.S, h.p, "counterpart")),
                  R"({"property":null,"counterpart":)" + def("Q", "Q", one_way("Source", "S"), 0) +
                      R"(,"affectedWorkspaceIds":["<S>","<T>"]})");
        EXPECT_EQ(h.property_rows(moved), "Q|" + one_way("Source", "S"));
    }
    {
        // On a drive that is not mounted: refused, nothing changes, it may come back.
        Pair h;
        const auto away = h.unmount(h.T);
        const std::string s_rows = h.property_rows(h.S);
        // Even "this" is refused, although P would stay: Q would have to be deleted, and its
        // folder cannot be reached.
        for (const char* keep : {"this", "counterpart", "none"})
            EXPECT_EQ(h.fails("change_two_way_relation_cmd", change_args(h.S, h.p, keep)),
                      "Workspace root is unavailable: ~/Target");
        EXPECT_EQ(h.property_rows(h.S), s_rows);
        fs::rename(away, h.T.root_path);
        // T can be read again only once its folder is back in place; Q is still paired with P.
        EXPECT_EQ(h.property_rows(h.T), "Q|" + two_way("Source", "S", "P"));
    }
    {
        // Forgotten: the counterpart counts as deleted. It cannot be kept; this side can, or neither.
        Pair h;
        h.member(h.S, "b");
        // A second pair, because "this" ends the first one and "none" needs one that is still
        // two-way.
        const std::string p2 = h.relation(h.S, h.T, "P2", "Q2");
        h.forget(h.T);
        // While P is two-way even clearing a cell is refused, since the other side could not be
        // updated along with it.
        EXPECT_EQ(h.fails("set_file_relations_cmd", set_args(h.S, "a", h.p, json::array())),
                  "Two-way Relation counterpart Workspace Folder is unavailable");
        EXPECT_EQ(h.fails("change_two_way_relation_cmd", change_args(h.S, h.p, "counterpart")),
                  "Two-way Relation counterpart Property is unavailable");
        EXPECT_EQ(h.ok("change_two_way_relation_cmd", change_args(h.S, h.p, "this")),
                  R"({"property":)" + def("P", "P", one_way("Target", "T"), 0) +
                      R"(,"counterpart":null,"affectedWorkspaceIds":["<S>","<T>"]})");
        // The edge outlives the registration of its target workspace: dissolving the pair does not
        // drop links from the kept side.
        EXPECT_EQ(h.edges(h.S), "<a>><t1>");
        // Now one-way, the relation is written again.
        EXPECT_TRUE(h.raw("set_file_relations_cmd", set_args(h.S, "b", h.p, {target(h, h.S, "a")})).ok);
        EXPECT_EQ(h.ok("change_two_way_relation_cmd", change_args(h.S, p2, "none")),
                  R"({"property":null,"counterpart":null,"affectedWorkspaceIds":["<S>","<T>"]})");
        EXPECT_EQ(h.property_rows(h.S), "P|" + one_way("Target", "T"));
        // The forgotten bundle was not touched.
        EXPECT_EQ(h.q(h.T, "SELECT count(*) FROM properties"), "2");
    }
}

}  // namespace
