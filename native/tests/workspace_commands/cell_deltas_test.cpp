// The pending notices after a cell write and the merge of notice lists, on hand-made property lists.
#include <gtest/gtest.h>

#include "commands/workspace/cell_deltas.hpp"

namespace {

namespace types = korvel::services::workspace::types;
using korvel::commands::workspace::extend_unique_cell_deltas;
using korvel::commands::workspace::post_commit_formula_invalidations;
using types::PropertyDef;
using types::PropertyType;
using types::WorkspaceCellDelta;

PropertyDef prop(const std::string& id, PropertyType type,
                 std::optional<std::vector<std::string>> deps = std::nullopt) {
    PropertyDef p;
    p.id = id;
    p.type = type;
    if (deps) {
        types::PropertyConfig c;
        c.formula = types::FormulaDefinition{};
        c.formula->dependencies = *deps;
        p.config = c;
    }
    return p;
}

WorkspaceCellDelta notice(const std::string& ws, const std::string& file, const std::string& property, uint64_t version,
                          const std::string& op = "set") {
    WorkspaceCellDelta d;
    d.workspace_id = ws;
    d.workspace_path = "/" + ws;
    d.file_id = file;
    d.file_path = "/" + ws + "/" + file;
    d.property_id = property;
    d.operation = op;
    d.mutation_version = version;
    return d;
}

// "file property operation version" per notice.
std::vector<std::string> show(const std::vector<WorkspaceCellDelta>& ds) {
    std::vector<std::string> out;
    for (const auto& d : ds)
        out.push_back(d.workspace_id + " " + d.file_id + " " + d.property_id + " " + d.operation + " " +
                      std::to_string(d.mutation_version));
    return out;
}

TEST(CellDeltas, PendingNoticesInPropertyListOrder) {
    korvel::services::workspace::WorkspaceDescriptor d;
    d.workspace_id = "w";
    d.root_path = "/w";
    const std::vector<PropertyDef> props = {
        prop("f1", PropertyType::Formula, std::vector<std::string>{"t", "n"}),
        prop("t", PropertyType::Text),
        prop("f2", PropertyType::Formula, std::vector<std::string>{"f1"}),  // over a formula only
        prop("r", PropertyType::Rollup),
        prop("f3", PropertyType::Formula, std::vector<std::string>{"t"}),
        prop("f4", PropertyType::Formula),                              // no definition
        prop("f5", PropertyType::Formula, std::vector<std::string>{}),  // no dependencies
        prop("x", PropertyType::Text, std::vector<std::string>{"t"}),   // not a formula, whatever it holds
    };
    auto got = post_commit_formula_invalidations(d, props, "m", "/w/a", "t", 9);
    EXPECT_EQ(show(got), (std::vector<std::string>{"w m f1 pending 9", "w m f3 pending 9"}));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(types::to_text(got[0]),
              R"({"workspaceId":"w","workspacePath":"/w","fileId":"m","filePath":"/w/a","propertyId":"f1",)"
              R"("operation":"pending","value":{"formulaResult":{"status":"pending"}},"mutationVersion":9})");
    // The written property itself when it is a formula (even one without inputs).
    EXPECT_EQ(show(post_commit_formula_invalidations(d, props, "m", "/w/a", "f4", 3)),
              (std::vector<std::string>{"w m f4 pending 3"}));
    EXPECT_TRUE(post_commit_formula_invalidations(d, props, "m", "/w/a", "r", 3).empty());
    // Further cells: formulas reading them, with their own workspace, file and version, no equal-id test.
    got = post_commit_formula_invalidations(
        d, props, "m", "/w/a", "n", 4,
        {notice("v", "o", "f1", 7), notice("v", "p", "t", 8), notice("v", "q", "f4", 9)});
    EXPECT_EQ(show(got), (std::vector<std::string>{"w m f1 pending 4", "v o f2 pending 7", "v p f1 pending 8",
                                                   "v p f3 pending 8"}));
    EXPECT_EQ(got[1].file_path, "/v/o");
    EXPECT_EQ(got[1].workspace_path, "/v");
}

TEST(CellDeltas, MergeKeepsPositionsAndTheHighestVersion) {
    std::vector<WorkspaceCellDelta> target = {notice("w", "a", "p", 5), notice("w", "b", "p", 5),
                                              notice("w", "a", "p", 2)};
    extend_unique_cell_deltas(
        target, {
                    notice("w", "a", "p", 3, "pending"),  // indexed at its later place (version 2): replaces it
                    notice("w", "b", "p", 5, "pending"),  // not newer: dropped
                    notice("v", "b", "p", 1),             // another workspace: a new cell
                    notice("w", "c", "p", 1),
                    notice("w", "c", "p", 4, "pending"),  // new cell met twice: the newer wins in place
                    notice("w", "c", "p", 2),
                });
    EXPECT_EQ(show(target), (std::vector<std::string>{"w a p set 5", "w b p set 5", "w a p pending 3", "v b p set 1",
                                                      "w c p pending 4"}));
}

}  // namespace
