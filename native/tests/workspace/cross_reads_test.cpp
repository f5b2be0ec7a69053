// The reads of one workspace that other features make across Workspace Folders (property browser,
// search, relation values of the two-way conversion), on real bundles of two workspaces in a temporary
// home, each checked against the bundle itself through sqlite3: content, order, what is left out, and a
// workspace that cannot be reached failing only its own read.
#include <gtest/gtest.h>

#include "folder_store/helpers.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace_access_ops/cross_reads.hpp"
#include "workspace/helpers.hpp"
#include "services/workspace/properties.hpp"
#include "services/workspace/relations.hpp"
#include "workspace/runtime_home.hpp"
#include "services/workspace/global_slots.hpp"
#include "services/workspace/values_write.hpp"

namespace {

namespace fs = std::filesystem;
namespace wa = korvel::folder_store::workspace_access;
namespace ws = korvel::services::workspace;
namespace cr = korvel::services::workspace_access_ops::cross_reads;
namespace st = korvel::folder_store::structured;
namespace types = korvel::services::workspace::types;
using types::PropertyType;
using types::PropertyValue;
using types::RelationTarget;

// The helpers that change a bundle all go through `write`, while `target` goes through `access`,
// the same object the tests hand to the reads they check.
struct Cross : wstest::RuntimeHome {
    template <typename F>
    auto write(const ws::WorkspaceDescriptor& d, F&& f) {
        // The change kind is fixed to `All` here, so no helper has to say which part of the
        // workspace it touched.
        return RuntimeHome::write(d, std::forward<F>(f), wa::WorkspaceChangeKind::All);
    }
    // The name is passed for both text arguments. The id comes back through both lambdas, and the
    // relation tests use it to name the property.
    std::string property(const ws::WorkspaceDescriptor& d, const std::string& name, PropertyType type) {
        return write(d, [&](SQLite::Database& db, const auto&) {
            return ws::properties::create_property_with_conn(db, name, name, type, {}).id;
        });
    }
    // The file is put on disk before its row is made, with its own relative name as content.
    // Parent directories come first, as for "sub/mid.txt"; the call then gets the full path and
    // just "mid.txt" as the filename.
    std::string member(const ws::WorkspaceDescriptor& d, const std::string& name) {
        fs::create_directories(fs::path(path(d, name)).parent_path());
        testutil::write_file(path(d, name), name);
        return write(d, [&](SQLite::Database& db, const auto& desc) {
            return ws::values::ensure_file_in_workspace_inner(db, desc, path(d, name),
                                                              fs::path(name).filename().string());
        });
    }
    // Here `prop` is a slot name such as "tags", "rating" or "calendar", not an id returned by
    // `property`. The store goes in beside the open connection.
    void set(const ws::WorkspaceDescriptor& d, const std::string& file, const std::string& prop,
             const PropertyValue& v) {
        write(d, [&](SQLite::Database& db, const auto& desc) {
            return ws::values::set_file_property_value_with_folder_store(*store, db, desc, path(d, file),
                                                                         fs::path(file).filename().string(), prop, v);
        });
    }
    // The target is read on a connection to the workspace that owns the file, so one taken from b
    // carries b's id and root even when a relation in a later uses it. `name` serves as path and
    // filename alike, so it has to be a file directly under the root.
    RelationTarget target(const ws::WorkspaceDescriptor& d, const std::string& name) {
        return access->with_workspace_read_for_path(d.root_path, [&](SQLite::Database& db, const auto& desc) {
            return ws::relations::relation_source_target_with_conn(db, desc, path(d, name), name);
        });
    }
    void relate(const ws::WorkspaceDescriptor& d, const std::string& file, const std::string& prop,
                const std::vector<RelationTarget>& ts) {
        // Each target is paired with the workspace id it already carries: x and y taken from b go
        // in with b's id although the row is written in a. Without that pairing a cross-workspace
        // edge would lose the workspace it points to.
        std::vector<std::pair<RelationTarget, std::optional<std::string>>> resolved;
        for (const auto& t : ts) resolved.emplace_back(t, t.target_workspace_id);
        write(d, [&](SQLite::Database& db, const auto& desc) {
            return ws::relations::set_file_relations_with_conn(db, desc, path(d, file), file, prop, resolved);
        });
    }
};

// One line per record, in the read's order, in the form the sqlite3 queries below print.
std::string lines_of(const std::vector<st::MemberRecord>& ms) {
    // The separator goes before every record but the first, so an empty list gives an empty string
    // and nothing trails the last line. The comparison with the query output is a plain text one
    // and needs both.
    std::string out;
    for (const auto& m : ms)
        out += (out.empty() ? "" : "\n") + m.member_id.str() + "|" + m.relative_path + "|" +
               std::string(st::lifecycle_text(m.lifecycle));
    return out;
}
std::string lines_of(const std::vector<st::GlobalTagAssignmentRecord>& ts) {
    std::string out;
    for (const auto& t : ts) out += (out.empty() ? "" : "\n") + t.member_id.str() + "|" + t.tag_id.str();
    return out;
}
std::string lines_of(const std::vector<st::GlobalScalarValueRecord>& ss) {
    std::string out;
    // The integer is tried first and then the time, in the order of the `coalesce` in the query
    // this is compared with. A record with neither ends in an empty field, as a NULL prints.
    for (const auto& s : ss)
        out += (out.empty() ? "" : "\n") + s.member_id.str() + "|" + s.value_kind + "|" +
               (s.integer_value   ? std::to_string(*s.integer_value)
                : s.unix_ms_value ? std::to_string(*s.unix_ms_value)
                                  : "");
    return out;
}
std::string lines_of(const std::vector<st::PropertyRecord>& ps) {
    std::string out;
    for (const auto& p : ps) out += (out.empty() ? "" : "\n") + p.property_id.str() + "|" + p.name;
    return out;
}
// Joined by one space, the separator given to `group_concat` below. This stays unambiguous because
// no file name in these tests has a space.
std::string names(const std::vector<RelationTarget>& ts) {
    std::string out;
    for (const auto& t : ts) out += (out.empty() ? "" : " ") + t.filename;
    return out;
}

PropertyValue number(double n) {
    PropertyValue v;
    v.value_number = n;
    return v;
}

}  // namespace

TEST(WorkspaceCrossReads, PropertyBrowserAndSearchReadsListTheWholeCatalogInOrder) {
    Cross h;
    const auto a = h.local("a"), b = h.portable("b");
    // Created out of order on purpose: by bytes they sort as alpha.txt, gone.txt, sub/mid.txt,
    // zeta.txt, so a read that kept insertion order would fail. That sorting also puts gone.txt at
    // index 1, which the lifecycle check relies on.
    for (const char* f : {"zeta.txt", "sub/mid.txt", "alpha.txt", "gone.txt"}) h.member(a, f);
    // Tags belong to the profile, so their ids come from the store and not from a bundle. The
    // option lists below hold these ids, not the words "Work" and "Home".
    const std::string work = ws::global_slots::ensure_profile_tag_id(*h.store, "Work");
    const std::string home = ws::global_slots::ensure_profile_tag_id(*h.store, "Home");
    PropertyValue both;
    both.selected_options = {work, home};
    h.set(a, "zeta.txt", "tags", both);
    PropertyValue one;
    one.selected_options = {home};
    h.set(a, "alpha.txt", "tags", one);
    h.set(a, "alpha.txt", "rating", number(4));
    PropertyValue day;
    // The `LL` is needed: 19000 days of 86400000 ms make 1641600000000, midnight UTC on
    // 2022-01-08, which does not fit a 32-bit int.
    day.value_date = 19000 * 86400000LL;
    h.set(a, "sub/mid.txt", "calendar", day);
    h.property(a, "Notes", PropertyType::Text);
    h.property(a, "Links", PropertyType::Relation);
    // Only the catalog row changes; the file stays on disk. The read must still list this member,
    // with its lifecycle, instead of dropping it.
    h.q(a, "UPDATE members SET lifecycle = 'missing' WHERE basename = 'gone.txt'");

    const auto pb = cr::property_browser_read(*h.access, a.root_path);
    EXPECT_EQ(pb.descriptor, a);
    // Members of every lifecycle by relative path (bytes), then id; tags by member, then tag.
    EXPECT_EQ(lines_of(pb.members),
              h.q(a, "SELECT member_id, relative_path, lifecycle FROM members ORDER BY relative_path, member_id"));
    // An ASSERT, since the next lines index into the list and must not run on a shorter one.
    ASSERT_EQ(pb.members.size(), 4u);
    EXPECT_EQ(pb.members[0].relative_path, "alpha.txt");
    EXPECT_EQ(pb.members[1].lifecycle, st::MemberLifecycle::Missing);
    // Two for zeta.txt and one for alpha.txt: one record per member and tag, not one per member.
    EXPECT_EQ(pb.tags.size(), 3u);
    EXPECT_EQ(lines_of(pb.tags), h.q(a,
                                     "SELECT member_id, tag_id FROM member_option_values WHERE global_slot = 'tags' "
                                     "ORDER BY member_id, tag_id"));
    EXPECT_EQ(lines_of(pb.scalars),
              h.q(a,
                  "SELECT member_id, value_kind, coalesce(integer_value, unix_ms_value) FROM member_scalar_values "
                  "WHERE global_slot IS NOT NULL ORDER BY member_id, global_slot"));
    // The rating of alpha.txt and the calendar day of sub/mid.txt. Tags are not counted here, as
    // they come in their own list.
    ASSERT_EQ(pb.scalars.size(), 2u);

    // The search read lists the same, plus the folder's own properties in display order.
    const auto sr = cr::search_read(*h.access, a.root_path);
    EXPECT_EQ(sr.members, pb.members);
    EXPECT_EQ(sr.tags, pb.tags);
    EXPECT_EQ(sr.scalars, pb.scalars);
    EXPECT_EQ(lines_of(sr.properties),
              h.q(a, "SELECT property_id, name FROM properties ORDER BY display_order, property_id"));
    // The leading bar ties the match to the start of the name field. It also shows that the list
    // just compared was not empty on both sides.
    EXPECT_NE(lines_of(sr.properties).find("|Links"), std::string::npos);

    // A workspace without members: empty lists, and still its own descriptor.
    const auto empty = cr::property_browser_read(*h.access, b.root_path);
    EXPECT_EQ(empty.descriptor, b);
    EXPECT_EQ(empty.descriptor.storage_mode, ws::WorkspaceStorageMode::Portable);
    EXPECT_TRUE(empty.members.empty() && empty.tags.empty() && empty.scalars.empty());
    const auto empty_search = cr::search_read(*h.access, b.root_path);
    EXPECT_TRUE(empty_search.members.empty() && empty_search.tags.empty() && empty_search.scalars.empty());

    // A listing that fails on the open connection ends the read with the store's error; the other
    // workspace still reads.
    h.q(b, "DROP TABLE member_option_values");
    const std::string e = wstest::error_of([&] { cr::property_browser_read(*h.access, b.root_path); });
    EXPECT_NE(e.find("member_option_values"), std::string::npos) << e;
    // Both reads have to give the same text for the same failure.
    EXPECT_EQ(wstest::error_of([&] { cr::search_read(*h.access, b.root_path); }), e);
    EXPECT_EQ(cr::search_read(*h.access, a.root_path).members.size(), 4u);
}

TEST(WorkspaceCrossReads, RelationValueReadGroupsActiveSourcesAcrossTwoWorkspaces) {
    Cross h;
    const auto a = h.local("a"), b = h.local("b");
    const std::string rel = h.property(a, "rel", PropertyType::Relation),
                      other = h.property(a, "other", PropertyType::Relation);
    const std::string unused = h.property(a, "unused", PropertyType::Relation);
    for (const char* f : {"one.txt", "two.txt", "three.txt", "four.txt", "five.txt"}) h.member(a, f);
    for (const char* f : {"x.txt", "y.txt"}) h.member(b, f);
    const auto x = h.target(b, "x.txt"), y = h.target(b, "y.txt"), two = h.target(a, "two.txt");
    h.relate(a, "one.txt", rel, {y, two, x});
    h.relate(a, "two.txt", rel, {x});
    h.relate(a, "two.txt", other, {y});
    h.relate(a, "three.txt", rel, {y});  // made missing below
    h.relate(a, "five.txt", rel, {x});   // its stored path made "./five.txt" below
    // The edge itself stays; only its source row changes. A group that vanishes below is therefore
    // due to the source's state and not to a lost relation.
    h.q(a, "UPDATE members SET lifecycle = 'missing' WHERE basename = 'three.txt'");
    h.q(a, "UPDATE members SET relative_path = './five.txt' WHERE basename = 'five.txt'");
    // Snapshots are hints: a path planted in one is rebuilt from the catalog of the target's own
    // workspace, this one or another.
    h.q(a, "UPDATE relations SET display_snapshot_json = json_set(display_snapshot_json, '$.filePath', '/etc/passwd')");

    const auto groups = cr::relation_value_read(*h.access, a.root_path, rel);
    // Only one.txt and two.txt are left: four.txt never had an edge, three.txt is missing, and
    // five.txt has a stored path with a "./" in it.
    ASSERT_EQ(groups.size(), 2u);
    const std::string one_id = h.q(a, "SELECT member_id FROM members WHERE basename = 'one.txt'");
    const std::string two_id = h.q(a, "SELECT member_id FROM members WHERE basename = 'two.txt'");
    // Groups by member id; within one, targets by target workspace id, then member id.
    EXPECT_EQ(groups[0].member_id, std::min(one_id, two_id));
    EXPECT_EQ(groups[1].member_id, std::max(one_id, two_id));
    // Picks the groups by file, so the checks below do not depend on which id sorted first.
    const auto& g1 = groups[0].member_id == one_id ? groups[0] : groups[1];
    const auto& g2 = groups[0].member_id == one_id ? groups[1] : groups[0];
    EXPECT_EQ(g1.path, Cross::path(a, "one.txt"));
    EXPECT_EQ(g1.filename, "one.txt");
    EXPECT_EQ(g2.path, Cross::path(a, "two.txt"));
    // The expected order is asked of the bundle, as it too depends on the ids. The inner query
    // sorts and the outer one joins, while the edges were given as y, two, x.
    const std::string expected =
        h.q(a,
            "SELECT group_concat(json_extract(display_snapshot_json, '$.filename'), ' ') FROM "
            "(SELECT display_snapshot_json FROM relations WHERE source_member_id = '" +
                one_id + "' AND source_property_id = '" + rel + "' ORDER BY target_folder_id, target_member_id)");
    EXPECT_EQ(names(g1.targets), expected);
    ASSERT_EQ(g1.targets.size(), 3u);
    for (const auto& t : g1.targets) {
        if (t.filename == "two.txt") {
            // `two` was read before the snapshots were altered, so full equality shows that no
            // field kept the planted path.
            EXPECT_EQ(t, two);  // rebuilt from this workspace's catalog
        } else {
            EXPECT_EQ(t.target_workspace_id, b.workspace_id);
            EXPECT_EQ(t.workspace_path, b.root_path);
            EXPECT_EQ(t.file_path, Cross::path(b, t.filename));  // rebuilt from its own workspace's catalog
        }
    }
    // two.txt also points to y.txt, but through `other`; the read must keep to the property it was
    // asked for.
    EXPECT_EQ(names(g2.targets), "x.txt");

    // `at(0)` throws on an empty list, so a missing group fails the test instead of reading past
    // the end.
    EXPECT_EQ(names(cr::relation_value_read(*h.access, a.root_path, other).at(0).targets), "y.txt");
    // A property without edges, or an id that names none, is an empty list.
    EXPECT_TRUE(cr::relation_value_read(*h.access, a.root_path, unused).empty());
    EXPECT_TRUE(cr::relation_value_read(*h.access, a.root_path, "no-such-property").empty());
    // The edges are stored with their source in a. Being pointed at gives b no rows for this
    // property.
    EXPECT_TRUE(cr::relation_value_read(*h.access, b.root_path, rel).empty());
}

TEST(WorkspaceCrossReads, FailuresStayWithTheirWorkspace) {
    Cross h;
    // The modes matter: the local bundle lies outside its folder, so the root of `broken` stays
    // intact while its database is spoiled. The portable bundle lies inside, so renaming `gone`
    // takes root and bundle away together.
    const auto a = h.local("a"), broken = h.local("broken"), gone = h.portable("gone");
    h.member(a, "one.txt");
    const std::string rel = h.property(a, "rel", PropertyType::Relation);
    h.relate(a, "one.txt", rel, {h.target(a, "one.txt")});
    // Never opened by the runtime: its bundle is no database, or its root (and bundle) has vanished.
    testutil::write_file(fs::path(broken.storage_root) / "metadata.db", std::string(4096, 'x'));
    fs::rename(gone.root_path, h.root / "moved-away");

    // The third root is the test's own top directory, which exists but was never made a workspace.
    for (const auto* root : {&broken.root_path, &gone.root_path, &h.root.native()}) {
        SCOPED_TRACE(*root);
        const std::string e1 = wstest::error_of([&] { cr::property_browser_read(*h.access, *root); });
        const std::string e2 = wstest::error_of([&] { cr::search_read(*h.access, *root); });
        // `rel` is a property of a. The text must still equal that of the other two reads, so the
        // failure has to come from reaching the workspace, before the id matters.
        const std::string e3 = wstest::error_of([&] { cr::relation_value_read(*h.access, *root, rel); });
        // Needed beside the two comparisons, which would also hold if none of the three reads had
        // failed.
        EXPECT_NE(e1, "<no error>");
        EXPECT_EQ(e2, e1);
        EXPECT_EQ(e3, e1);
        if (*root == h.root.native()) EXPECT_EQ(e1, "Not a Korvel Workspace Folder (descriptor not found)");
        // The readable workspace is untouched by its neighbours' failures.
        EXPECT_EQ(cr::property_browser_read(*h.access, a.root_path).members.size(), 1u);
        EXPECT_EQ(cr::relation_value_read(*h.access, a.root_path, rel).size(), 1u);
    }

    // Rows or snapshots that cannot be decoded fail the relation-value read with its own text.
    for (const char* craft :
         {"UPDATE relations SET display_snapshot_json = '{\"filename\":7}'",
          "PRAGMA ignore_check_constraints = 1; UPDATE relations SET target_member_id = 'not-a-uuid'"}) {
        SCOPED_TRACE(craft);
        // The check constraints are switched off in the same script as the update because that
        // setting belongs to the connection and is not kept in the file.
        h.q(a, craft);
        // `rfind` with position 0 can match only at the very start, so a result of 0 means the
        // text begins with this prefix. On a mismatch the read is run again to print the whole
        // message.
        EXPECT_EQ(wstest::error_of([&] {
                      cr::relation_value_read(*h.access, a.root_path, rel);
                  }).rfind("Failed to decode Relation values: ", 0),
                  0u)
            << wstest::error_of([&] { cr::relation_value_read(*h.access, a.root_path, rel); });
    }
}
