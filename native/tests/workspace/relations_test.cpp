// Relation edges and two-way sync on real Workspace Folders in a temporary home, every call through the
// access runtime's read and write wrappers: cells within one workspace and across two, the full listing
// and backlinks, refusals, display snapshots crafted with sqlite3, and the reciprocal sync between a
// source workspace and its counterpart, including a workspace and its Open-as-Copy twin that share
// member ids.
#include <algorithm>

#include <gtest/gtest.h>

#include "folder_store/helpers.hpp"
#include "formula/formula_text.hpp"
#include "services/workspace_formula/records.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/filesystem/moves.hpp"
#include "services/workspace_access_ops/cross_reads.hpp"
#include "workspace/helpers.hpp"
#include "services/workspace/lifecycle_ops.hpp"
#include "services/workspace/properties.hpp"
#include "services/workspace/relations.hpp"
#include "workspace/runtime_home.hpp"
#include "services/workspace/values_write.hpp"

namespace {

namespace fs = std::filesystem;
namespace wa = korvel::folder_store::workspace_access;
namespace ws = korvel::services::workspace;
namespace types = korvel::services::workspace::types;
namespace rel = ws::relations;
namespace wf = korvel::services::workspace_formula;
using types::PropertyType;
using types::RelationTarget;
using Targets = std::vector<std::pair<RelationTarget, std::optional<std::string>>>;

struct Rel : wstest::RuntimeHome {
    std::string property(const ws::WorkspaceDescriptor& d, const std::string& name,
                         PropertyType type = PropertyType::Relation) {
        std::optional<types::PropertyConfig> config;
        if (type == PropertyType::Rollup) config = types::PropertyConfig::from_text(R"({"rollupOutputType":"number"})");
        if (type == PropertyType::Formula) {
            auto f = formula_text::parse_definition("1");
            f.output_type = wf::read_json_text<wf::FormulaValueType>(R"({"kind":"number"})");
            config = types::PropertyConfig::from_text("{\"formula\":" + wf::to_json_text(f) + "}");
        }
        return write(d, [&](SQLite::Database& db, const auto&) {
            return ws::properties::create_property_with_conn(db, name, name, type, config).id;
        });
    }
    // The file (made on disk) as a member; answers its id.
    std::string member(const ws::WorkspaceDescriptor& d, const std::string& name) {
        testutil::write_file(path(d, name), name);
        return write(d, [&](SQLite::Database& db, const auto& desc) {
            return ws::values::ensure_file_in_workspace_inner(db, desc, path(d, name), name);
        });
    }
    // The file as a target, described as a caller would from the target workspace.
    RelationTarget target(const ws::WorkspaceDescriptor& d, const std::string& name) {
        return read(d, [&](SQLite::Database& db, const auto& desc) {
            return rel::relation_source_target_with_conn(db, desc, path(d, name), name);
        });
    }
    static Targets resolved(const std::vector<RelationTarget>& ts) {
        Targets out;
        for (const auto& t : ts) out.emplace_back(t, t.target_workspace_id);
        return out;
    }
    types::WorkspaceMutationResult set(const ws::WorkspaceDescriptor& d, const std::string& file,
                                       const std::string& prop, const Targets& targets) {
        return write(d, [&](SQLite::Database& db, const auto& desc) {
            return rel::set_file_relations_with_conn(db, desc, path(d, file), file, prop, targets);
        });
    }
    std::vector<RelationTarget> get(const ws::WorkspaceDescriptor& d, const std::string& file,
                                    const std::string& prop) {
        return read(d, [&](SQLite::Database& db, const auto& desc) {
            return rel::get_file_relations_with_conn(db, desc, path(d, file), prop);
        });
    }
    // The command's order for a two-way cell: sync the counterpart from the current to the requested
    // targets, then write the source cell.
    std::vector<types::WorkspaceMutationResult> two_way(const ws::WorkspaceDescriptor& src, const std::string& file,
                                                        const std::string& prop,
                                                        const ws::WorkspaceDescriptor& counterpart,
                                                        const std::string& counterpart_prop,
                                                        const std::vector<RelationTarget>& next) {
        const auto previous = get(src, file, prop);
        const auto source = target(src, file);
        auto results = write(counterpart, [&](SQLite::Database& db, const auto& desc) {
            return rel::sync_reciprocal_relations_with_conn(db, desc, counterpart_prop, source, previous, next);
        });
        set(src, file, prop, resolved(next));
        return results;
    }
};

// "filename@workspace-id-prefix" of each target, in order.
std::string names(const std::vector<RelationTarget>& ts) {
    std::string out;
    for (const auto& t : ts)
        out += (out.empty() ? "" : " ") + t.filename + "@" + t.target_workspace_id.value_or("?").substr(0, 8);
    return out;
}

}  // namespace

TEST(WorkspaceRelations, CellsWithinAndAcrossWorkspaces) {
    Rel h;
    const auto s = h.local("src"), t = h.local("dst");
    const std::string prop = h.property(s, "rel");
    h.member(s, "a.txt");
    h.member(s, "b.txt");
    for (const char* f : {"x.txt", "y.txt", "z.txt"}) h.member(t, f);
    const auto x = h.target(t, "x.txt"), y = h.target(t, "y.txt"), z = h.target(t, "z.txt"), b = h.target(s, "b.txt");

    // Written in any order (and with a repeat), read back once each, by workspace id then member id.
    auto r = h.set(s, "a.txt", prop, Rel::resolved({z, b, y, x, z}));
    EXPECT_EQ(r.cell.operation, "set");
    ASSERT_TRUE(r.cell.value);
    EXPECT_EQ(r.cell.value->relations.size(), 4u);
    const auto got = h.get(s, "a.txt", prop);
    EXPECT_EQ(Rel::q(s, "SELECT count(*) || '/' || min(entity_revision) || '/' || max(entity_revision) FROM relations"),
              "4/1/1");
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& e : {x, y, z, b}) expected.emplace_back(*e.target_workspace_id, e.file_id);
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(std::make_pair(*got[i].target_workspace_id, got[i].file_id), expected[i]);
        const auto& want = got[i].filename == "b.txt"   ? b
                           : got[i].filename == "x.txt" ? x
                           : got[i].filename == "y.txt" ? y
                                                        : z;
        EXPECT_EQ(got[i], want);
    }
    // The snapshot is the target as compact JSON in its fixed key order, with the resolved id.
    EXPECT_EQ(Rel::q(s, "SELECT display_snapshot_json FROM relations WHERE target_member_id = '" + b.file_id + "'"),
              R"({"workspacePath":")" + s.root_path + R"(","targetWorkspaceId":")" + s.workspace_id +
                  R"(","fileId":")" + b.file_id + R"(","filePath":")" + Rel::path(s, "b.txt") +
                  R"(","filename":"b.txt","isDir":false})");

    // The caller's resolved id wins over the one the target carries.
    RelationTarget stale = x;
    stale.target_workspace_id = s.workspace_id;
    h.set(s, "b.txt", prop, {{stale, t.workspace_id}});
    EXPECT_EQ(names(h.get(s, "b.txt", prop)), "x.txt@" + t.workspace_id.substr(0, 8));

    // The full listing: only cells with edges, keyed by path, members of every lifecycle; the slot
    // properties are not scanned.
    Rel::q(s, "UPDATE members SET lifecycle = 'missing' WHERE basename = 'b.txt'");
    const auto all =
        h.read(s, [&](SQLite::Database& db, const auto& d) { return rel::get_all_file_relations_with_conn(db, d); });
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all.at(Rel::path(s, "a.txt")).at(prop).size(), 4u);
    EXPECT_EQ(all.at(Rel::path(s, "b.txt")).at(prop).size(), 1u);

    // An empty list clears the cell and is still a "set" result (with no value left).
    r = h.set(s, "b.txt", prop, {});
    EXPECT_EQ(r.cell.operation, "clear");
    EXPECT_TRUE(h.get(s, "b.txt", prop).empty());
    EXPECT_EQ(Rel::q(s, "SELECT count(*) FROM relations"), "4");
    // The next write of a cell raises its revision.
    h.set(s, "a.txt", prop, Rel::resolved({x}));
    EXPECT_EQ(Rel::q(s, "SELECT entity_revision FROM relations"), "2");

    // Files that are no member, or outside the root: no targets, and no source record.
    EXPECT_TRUE(h.get(s, "nobody.txt", prop).empty());
    EXPECT_TRUE(h.read(s, [&](SQLite::Database& db, const auto& d) {
                     return rel::get_file_relations_with_conn(db, d, Rel::path(t, "x.txt"), prop);
                 }).empty());
    EXPECT_EQ(wstest::error_or_empty([&] { h.target(s, "nobody.txt"); }), "Relation source Member was not found");
    // A directory member says so; one that is gone from disk leaves isDir out.
    fs::create_directories(Rel::path(s, "folder"));
    h.write(s, [&](SQLite::Database& db, const auto& d) {
        return ws::values::ensure_file_in_workspace_inner(db, d, Rel::path(s, "folder"), "folder");
    });
    EXPECT_EQ(h.target(s, "folder").is_dir, std::optional<bool>(true));
    fs::remove(Rel::path(s, "b.txt"));
    EXPECT_EQ(h.target(s, "b.txt").is_dir, std::nullopt);
}

TEST(WorkspaceRelations, WriteRefusalsLeaveTheCell) {
    Rel h;
    const auto s = h.local("src");
    const std::string prop = h.property(s, "rel");
    const std::string rollup = h.property(s, "roll", PropertyType::Rollup);
    const std::string formula = h.property(s, "calc", PropertyType::Formula);
    h.member(s, "a.txt");
    const auto b_id = h.member(s, "b.txt");
    const auto b = h.target(s, "b.txt");
    h.set(s, "a.txt", prop, Rel::resolved({b}));
    RelationTarget bad_member = b;
    bad_member.file_id = "not-a-uuid";
    struct Case {
        std::string property;
        Targets targets;
        std::string error;
    };
    const std::vector<Case> cases = {
        {rollup, {}, "Rollup properties are read-only"},
        {formula, {}, "Formula properties are read-only"},
        {"00000000-0000-4000-8000-000000000001", {}, "Property was not found: 00000000-0000-4000-8000-000000000001"},
        {prop, {{b, std::nullopt}}, "Relation target has no target Workspace ID"},
        {prop, {{b, "nope"}}, "Invalid target Workspace ID nope: "},
        // The first target is fine: nothing of the write is stored all the same.
        {prop, {{b, s.workspace_id}, {bad_member, s.workspace_id}}, "Invalid relation target member ID not-a-uuid: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const std::string e = wstest::error_or_empty([&] { h.set(s, "a.txt", c.property, c.targets); });
        EXPECT_EQ(e.substr(0, c.error.size()), c.error);
        EXPECT_FALSE(e.empty());
        EXPECT_EQ(Rel::q(s, "SELECT target_member_id || '/' || entity_revision FROM relations"), b_id + "/1");
    }
}

TEST(WorkspaceRelations, DisplaySnapshotsAreHints) {
    Rel h;
    const auto s = h.local("src"), t = h.local("dst");
    const std::string prop = h.property(s, "rel");
    h.member(s, "a.txt");
    h.member(s, "b.txt");
    const auto b = h.target(s, "b.txt");
    h.member(t, "x.txt");
    const auto x = h.target(t, "x.txt");
    h.set(s, "a.txt", prop, Rel::resolved({b, x}));
    const std::string other = "00000000-0000-4000-8000-0000000000ff";
    const auto craft = [&](const std::string& member, const std::string& workspace_path, const std::string& file_path) {
        Rel::q(s, "UPDATE relations SET display_snapshot_json = json_object('workspacePath', '" + workspace_path +
                      "', 'targetWorkspaceId', '" + other + "', 'fileId', '" + other + "', 'filePath', '" + file_path +
                      "', 'filename', 'shown') WHERE target_member_id = '" + member + "'");
    };
    // Crafted paths outside their workspace: a target of this workspace gets its catalog path back, one
    // of another workspace loses the path. Ids always come from the columns; the name of a target the
    // catalog at hand holds comes from it, any other from the snapshot.
    craft(b.file_id, s.root_path, "/etc/passwd");
    craft(x.file_id, t.root_path, t.root_path + "/../../etc/passwd");
    auto got = h.get(s, "a.txt", prop);
    ASSERT_EQ(got.size(), 2u);
    for (const auto& g : got) {
        const bool here = g.file_id == b.file_id;
        EXPECT_EQ(g.filename, here ? "b.txt" : "shown");
        EXPECT_NE(g.file_path, "/etc/passwd");
        EXPECT_EQ(g.file_path.find(".."), std::string::npos);
        EXPECT_EQ(g.file_path, here ? Rel::path(s, "b.txt") : "");
        EXPECT_EQ(g.target_workspace_id, here ? s.workspace_id : t.workspace_id);
        EXPECT_TRUE(here || g.file_id == x.file_id);
    }
    // Inside means below the workspace path component by component: a sibling sharing its prefix is
    // outside; a path inside is kept as written (the target's own catalog is not at hand here).
    craft(x.file_id, t.root_path, t.root_path + "-evil/x.txt");
    for (const auto& g : h.get(s, "a.txt", prop))
        if (g.file_id == x.file_id) {
            EXPECT_EQ(g.file_path, "");
        }
    // The cell reads check the same way.
    const auto cell = h.read(s, [&](SQLite::Database& db, const auto& d) {
        return ws::values::get_file_property_value_inner(db, d, Rel::path(s, "a.txt"), prop);
    });
    ASSERT_TRUE(cell.has_value());
    ASSERT_EQ(cell->relations.size(), 2u);
    for (const auto& g : cell->relations) {
        EXPECT_NE(g.file_path, "/etc/passwd");
        if (g.file_id == x.file_id) {
            EXPECT_EQ(g.file_path, "");
        }
    }
    // The target's own workspace gives the path back from its catalog.
    for (auto g : h.get(s, "a.txt", prop)) {
        if (g.file_id != x.file_id) continue;
        EXPECT_TRUE(h.read(
            t, [&](SQLite::Database& db, const auto& d) { return rel::rebuild_target_path_with_conn(db, d, g); }));
        EXPECT_EQ(g.file_path, Rel::path(t, "x.txt"));
        EXPECT_FALSE(h.read(
            s, [&](SQLite::Database& db, const auto& d) { return rel::rebuild_target_path_with_conn(db, d, g); }));
    }
    craft(x.file_id, t.root_path, t.root_path + "/moved.txt");
    for (const auto& g : h.get(s, "a.txt", prop))
        if (g.file_id == x.file_id) {
            EXPECT_EQ(g.file_path, t.root_path + "/moved.txt");
        }
    // A workspace path written with a trailing separator still holds its files.
    craft(x.file_id, t.root_path + "/", t.root_path + "/moved.txt");
    for (const auto& g : h.get(s, "a.txt", prop))
        if (g.file_id == x.file_id) {
            EXPECT_EQ(g.file_path, t.root_path + "/moved.txt");
        }

    // The snapshot's own workspacePath bounds nothing: a target of another workspace is checked
    // against that workspace's registered root (found by its id), and answers that root.
    craft(x.file_id, "/", "/etc/secret.txt");
    for (const auto& g : h.get(s, "a.txt", prop))
        if (g.file_id == x.file_id) {
            EXPECT_EQ(g.file_path, "");
            EXPECT_EQ(g.workspace_path, t.root_path);
        }
    const auto cell_read = h.read(s, [&](SQLite::Database& db, const auto& d) {
        return ws::values::get_file_property_value_inner(db, d, Rel::path(s, "a.txt"), prop);
    });
    for (const auto& g : cell_read->relations)
        if (g.file_id == x.file_id) {
            EXPECT_EQ(g.file_path, "");
        }
    // A target of a workspace that is not registered answers no path at all.
    craft(x.file_id, t.root_path, t.root_path + "/moved.txt");
    Rel::q(s, "UPDATE relations SET target_folder_id = '" + other + "' WHERE target_member_id = '" + x.file_id + "'");
    for (const auto& g : h.get(s, "a.txt", prop))
        if (g.file_id == x.file_id) {
            EXPECT_EQ(g.target_workspace_id, other);
            EXPECT_EQ(g.file_path, "");
        }
    Rel::q(s, "UPDATE relations SET target_folder_id = '" + t.workspace_id + "' WHERE target_member_id = '" +
                  x.file_id + "'");

    // A snapshot that does not decode fails the cell reads and is skipped by backlinks.
    Rel::q(s, "UPDATE relations SET display_snapshot_json = '{\"fileId\":1}' WHERE target_member_id = '" + x.file_id +
                  "'");
    EXPECT_EQ(wstest::error_or_empty([&] { h.get(s, "a.txt", prop); }).substr(0, 35),
              "Invalid relation display snapshot: ");
    EXPECT_EQ(wstest::error_or_empty([&] {
                  h.read(s, [&](SQLite::Database& db, const auto& d) {
                      return rel::get_all_file_relations_with_conn(db, d);
                  });
              }).substr(0, 35),
              "Invalid relation display snapshot: ");
    const auto links = h.read(s, [&](SQLite::Database& db, const auto& d) {
        return rel::get_backlinks_with_conn(db, d, t.root_path, t.workspace_id, x.file_id);
    });
    EXPECT_TRUE(links.empty());

    // A member row whose path climbs out of the root is never joined into a path.
    Rel::q(s, "UPDATE relations SET display_snapshot_json = json_object('workspacePath','" + t.root_path +
                  "','fileId','" + x.file_id + "','filePath','" + x.file_path +
                  "','filename','x.txt') WHERE target_member_id = '" + x.file_id + "'");
    Rel::q(s,
           "PRAGMA ignore_check_constraints = ON; UPDATE members SET relative_path = '../outside.txt' WHERE basename = "
           "'a.txt'");
    const auto all =
        h.read(s, [&](SQLite::Database& db, const auto& d) { return rel::get_all_file_relations_with_conn(db, d); });
    for (const auto& [key, cells] : all) EXPECT_EQ(key.find(".."), std::string::npos) << key;
    EXPECT_TRUE(all.empty());
}

TEST(WorkspaceRelations, Backlinks) {
    Rel h;
    const auto s = h.local("src"), t = h.local("dst");
    const std::string one = h.property(s, "one"), two = h.property(s, "two");
    for (const char* f : {"m.txt", "b.txt", "a.txt"}) h.member(s, f);
    h.member(t, "x.txt");
    h.member(t, "y.txt");
    const auto x = h.target(t, "x.txt"), y = h.target(t, "y.txt");
    h.set(s, "m.txt", one, Rel::resolved({x}));
    h.set(s, "m.txt", two, Rel::resolved({x, y}));
    h.set(s, "b.txt", one, Rel::resolved({y}));
    h.set(s, "a.txt", two, Rel::resolved({x}));
    const auto links = [&](const std::string& collection, std::optional<std::string> workspace,
                           const std::string& file) {
        const auto out = h.read(s, [&](SQLite::Database& db, const auto& d) {
            return rel::get_backlinks_with_conn(db, d, collection, workspace, file);
        });
        std::string text;
        for (const auto& l : out) text += (text.empty() ? "" : " ") + l.source_filename + ":" + l.property_name;
        return std::make_pair(text, out);
    };
    // Sorted by filename; one per property of a member.
    auto [text, out] = links("", t.workspace_id, x.file_id);
    EXPECT_EQ(text, "a.txt:two m.txt:one m.txt:two");
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(types::to_ordered(out[1]).dump(),
              R"({"sourceCollection":")" + s.root_path + R"(","sourceFileId":")" +
                  Rel::q(s, "SELECT member_id FROM members WHERE basename = 'm.txt'") + R"(","sourceFilePath":")" +
                  Rel::path(s, "m.txt") + R"(","sourceFilename":"m.txt","propertyId":")" + one +
                  R"(","propertyName":"one"})");
    // Without a workspace id the snapshot's workspace path must match exactly; with one, the path is
    // not looked at.
    EXPECT_EQ(links(t.root_path, std::nullopt, y.file_id).first, "b.txt:one m.txt:two");
    EXPECT_EQ(links(t.root_path + "/", std::nullopt, y.file_id).first, "");
    EXPECT_EQ(links(t.root_path, s.workspace_id, y.file_id).first, "");
    EXPECT_EQ(links("/elsewhere", t.workspace_id, y.file_id).first, "b.txt:one m.txt:two");
}

TEST(WorkspaceRelations, TwoWaySync) {
    Rel h;
    const auto s = h.local("src"), t = h.local("dst");
    const std::string forward = h.property(s, "forward"), back = h.property(t, "back");
    const std::string calc = h.property(t, "calc", PropertyType::Formula);
    h.member(s, "a.txt");
    h.member(s, "b.txt");
    for (const char* f : {"x.txt", "y.txt"}) h.member(t, f);
    const auto x = h.target(t, "x.txt"), y = h.target(t, "y.txt");
    const auto b_src = h.target(s, "b.txt");

    // Adding: each added target's counterpart cell gains the edge back.
    auto results = h.two_way(s, "a.txt", forward, t, back, {x, y});
    EXPECT_EQ(results.size(), 2u);
    EXPECT_EQ(names(h.get(t, "x.txt", back)), "a.txt@" + s.workspace_id.substr(0, 8));
    EXPECT_EQ(names(h.get(t, "y.txt", back)), "a.txt@" + s.workspace_id.substr(0, 8));
    for (const auto& r : results) {
        EXPECT_EQ(r.cell.operation, "set");
        EXPECT_EQ(r.cell.workspace_id, t.workspace_id);
    }
    // b also points at x: x's cell holds both, and removing a from x leaves b's edge.
    h.two_way(s, "b.txt", forward, t, back, {x});
    EXPECT_EQ(h.get(t, "x.txt", back).size(), 2u);
    results = h.two_way(s, "a.txt", forward, t, back, {y});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].cell.file_path, Rel::path(t, "x.txt"));
    EXPECT_EQ(names(h.get(t, "x.txt", back)), "b.txt@" + s.workspace_id.substr(0, 8));

    // The same set again (even with other snapshots): nothing read or written.
    const std::string revisions = Rel::q(t, "SELECT group_concat(entity_revision) FROM relations");
    RelationTarget renamed = y;
    renamed.filename = "renamed";
    EXPECT_TRUE(h.two_way(s, "a.txt", forward, t, back, {renamed}).empty());
    EXPECT_EQ(Rel::q(t, "SELECT group_concat(entity_revision) FROM relations"), revisions);
    // Adding a target whose cell already points back rewrites it unchanged, with a result.
    const auto source_a = h.target(s, "a.txt");
    results = h.write(t, [&](SQLite::Database& db, const auto& d) {
        return rel::sync_reciprocal_relations_with_conn(db, d, back, source_a, {}, {y});
    });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(names(h.get(t, "y.txt", back)), "a.txt@" + s.workspace_id.substr(0, 8));

    // A call and the call with its lists swapped restore the counterpart cells.
    const auto before = std::make_pair(names(h.get(t, "x.txt", back)), names(h.get(t, "y.txt", back)));
    const auto sync = [&](const std::vector<RelationTarget>& previous, const std::vector<RelationTarget>& next) {
        return h.write(t, [&](SQLite::Database& db, const auto& d) {
            return rel::sync_reciprocal_relations_with_conn(db, d, back, source_a, previous, next);
        });
    };
    sync({y}, {x});
    EXPECT_NE(std::make_pair(names(h.get(t, "x.txt", back)), names(h.get(t, "y.txt", back))), before);
    sync({x}, {y});
    EXPECT_EQ(std::make_pair(names(h.get(t, "x.txt", back)), names(h.get(t, "y.txt", back))), before);

    // A target that vanished from the counterpart bundle stops the call; cells processed before stay.
    RelationTarget gone = x;
    gone.file_id = "00000000-0000-4000-8000-0000000000aa";
    EXPECT_EQ(
        wstest::error_or_empty([&] { sync({y}, {gone}); }),
        "Two-way Relation target is not an active Workspace Folder member (00000000-0000-4000-8000-0000000000aa)");
    EXPECT_TRUE(h.get(t, "y.txt", back).empty());
    sync({}, {y});
    RelationTarget junk = x;
    junk.file_id = "junk";
    EXPECT_EQ(wstest::error_or_empty([&] { sync({}, {junk}); }).substr(0, 23), "Invalid member ID junk:");
    // Refusals before any write.
    const std::string all = Rel::q(t, "SELECT group_concat(entity_revision) FROM relations");
    EXPECT_EQ(wstest::error_or_empty([&] {
                  h.write(t, [&](SQLite::Database& db, const auto& d) {
                      return rel::sync_reciprocal_relations_with_conn(db, d, calc, source_a, {}, {x});
                  });
              }),
              "Formula properties are read-only");
    EXPECT_EQ(wstest::error_or_empty([&] {
                  h.write(t, [&](SQLite::Database& db, const auto& d) {
                      return rel::sync_reciprocal_relations_with_conn(db, d, "00000000-0000-4000-8000-000000000001",
                                                                      source_a, {}, {x});
                  });
              }),
              "Property was not found: 00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(Rel::q(t, "SELECT group_concat(entity_revision) FROM relations"), all);
    (void)b_src;
}

TEST(WorkspaceRelations, TwoWaySyncKeepsAnOpenAsCopyTwinApart) {
    Rel h;
    const auto s = h.portable("src"), t = h.portable("dst");
    const std::string forward = h.property(s, "forward"), back = h.property(t, "back");
    h.member(s, "a.txt");
    h.member(t, "x.txt");
    // Twins with the same member ids under new workspace ids.
    const auto twin = [&](const ws::WorkspaceDescriptor& d, const std::string& name) {
        wstest::run("cp -a " + wstest::quote(d.root_path) + " " + wstest::quote(h.root / name));
        const auto copy = ws::lifecycle::open_workspace_as_copy(*h.store, (h.root / name).string());
        return ws::lifecycle::resolve_workspace_descriptor_exact(*h.store, copy.root_path).value();
    };
    const auto t2 = twin(t, "dst-copy");
    const auto s2 = twin(s, "src-copy");
    const auto x = h.target(t, "x.txt"), x2 = h.target(t2, "x.txt");
    const auto a = h.target(s, "a.txt"), a2 = h.target(s2, "a.txt");
    ASSERT_EQ(x.file_id, x2.file_id);
    ASSERT_EQ(a.file_id, a2.file_id);
    ASSERT_NE(x.target_workspace_id, x2.target_workspace_id);

    // a points at x in both twins; each twin's x gains its own edge back.
    for (const auto& counterpart : {t, t2}) {
        const auto previous = h.get(s, "a.txt", forward);
        h.write(counterpart, [&](SQLite::Database& db, const auto& d) {
            return rel::sync_reciprocal_relations_with_conn(db, d, back, a, previous, {x, x2});
        });
    }
    h.set(s, "a.txt", forward, Rel::resolved({x, x2}));
    // The copy of the source points at x too: x holds edges to a and to its twin.
    h.write(t, [&](SQLite::Database& db, const auto& d) {
        return rel::sync_reciprocal_relations_with_conn(db, d, back, a2, {}, {x});
    });
    EXPECT_EQ(h.get(t, "x.txt", back).size(), 2u);
    EXPECT_EQ(h.get(t2, "x.txt", back).size(), 1u);

    // Dropping x of the copy from a: only the copy's cell changes, and only the edge back to a.
    const auto previous = h.get(s, "a.txt", forward);
    ASSERT_EQ(previous.size(), 2u);
    for (const auto& counterpart : {t, t2}) {
        const auto results = h.write(counterpart, [&](SQLite::Database& db, const auto& d) {
            return rel::sync_reciprocal_relations_with_conn(db, d, back, a, previous, {x});
        });
        EXPECT_EQ(results.size(), counterpart == t2 ? 1u : 0u);
    }
    EXPECT_TRUE(h.get(t2, "x.txt", back).empty());
    auto kept = h.get(t, "x.txt", back);
    ASSERT_EQ(kept.size(), 2u);
    // Removing a from x in the original: the edge to a's twin stays.
    h.write(t, [&](SQLite::Database& db, const auto& d) {
        return rel::sync_reciprocal_relations_with_conn(db, d, back, a, {x}, {});
    });
    kept = h.get(t, "x.txt", back);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].target_workspace_id, s2.workspace_id);
    EXPECT_EQ(kept[0].file_id, a.file_id);
}

// A target of another workspace renamed in the explorer: the relation answers the path the target
// workspace's catalog has now, not the one stored with the edge.
TEST(WorkspaceRelations, TargetsOfAnotherWorkspaceFollowAnExplorerRename) {
    Rel h;
    const auto s = h.local("src"), t = h.local("dst");
    const std::string prop = h.property(s, "rel");
    h.member(s, "a.txt");
    h.member(t, "x.txt");
    const auto x = h.target(t, "x.txt");
    h.set(s, "a.txt", prop, Rel::resolved({x}));
    korvel::services::filesystem::rename_path_with_folder_store(*h.store, Rel::path(t, "x.txt"), "renamed.txt");
    auto got = h.get(s, "a.txt", prop);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].file_path, Rel::path(t, "x.txt"));  // the stored hint, inside the registered root
    std::vector<RelationTarget*> refs{&got[0]};
    korvel::services::workspace_access_ops::cross_reads::refresh_foreign_targets(*h.access, s.workspace_id, refs);
    EXPECT_EQ(got[0].file_path, Rel::path(t, "renamed.txt"));
    EXPECT_EQ(got[0].workspace_path, t.root_path);
    // The grouped read of a relation property answers the same.
    const auto groups =
        korvel::services::workspace_access_ops::cross_reads::relation_value_read(*h.access, s.root_path, prop);
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].targets.size(), 1u);
    EXPECT_EQ(groups[0].targets[0].file_path, Rel::path(t, "renamed.txt"));
}
