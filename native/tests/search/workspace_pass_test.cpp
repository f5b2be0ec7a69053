// The workspace catalog pass of the search run: tags, rating and calendar of Workspace Folder members,
// on real folders in a temporary home, and bundles whose member paths were crafted with sqlite3.
#include <atomic>

#include <gtest/gtest.h>

#include "services/search_run/run.hpp"
#include "services/search_run/workspace_pass.hpp"
#include "services/workspace_access_ops/cross_reads.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "workspace/helpers.hpp"
#include "folder_store/member_catalog_reconciler/member_catalog_reconciler.hpp"
#include "services/workspace/properties.hpp"
#include "services/workspace/global_slots.hpp"

using namespace korvel::services::search;
using namespace korvel::services::search_run;
namespace sf = korvel::services::search_filter;
namespace st = korvel::folder_store::structured;
namespace types = korvel::services::workspace::types;
namespace rc = korvel::folder_store::member_catalog_reconciler;
namespace fs = std::filesystem;
namespace ws = korvel::services::workspace;

namespace {

// Fixture over a temporary home. A test first calls workspace(), which fills the catalog, then
// rate(), which needs the member rows to exist, and last runs the query from rated() through
// paths().
struct Catalog : wstest::Home {
    Catalog() { korvel::folder_store::workspace_access::init_workspace_access(*store); }

    // Builds a folder whose catalog is ready to be rated. The files are written before the
    // reconciler runs, so that each one gets a row in members; the rating property is then created
    // in the same bundle, because rate() and the filters of rated() both depend on it.
    ws::WorkspaceDescriptor workspace(const std::string& name, const std::vector<std::string>& files) {
        const auto d = local(name);
        for (const auto& f : files) testutil::write_file(fs::path(d.root_path) / f, "hello " + f + "\n");
        rc::MemberCatalogReconciler::run_in_runtime(*store, d.root_path);
        store->workspace_access()->with_workspace_write_for_path(
            d.root_path, korvel::folder_store::workspace_access::WorkspaceChangeKind::Properties,
            [](SQLite::Database& db, const auto&) {
                ws::properties::create_property_with_conn(db, "rating", "Rating", types::PropertyType::Rating,
                                                          std::nullopt);
            });
        return d;
    }
    // Reads the id straight from the bundle's metadata.db. A path without a row gives an empty
    // string, which the crafted bundle test uses to tell new paths from catalogued ones.
    std::string member(const ws::WorkspaceDescriptor& d, const std::string& rel) {
        return wstest::sql(db(d), "SELECT member_id FROM members WHERE relative_path = '" + rel + "';");
    }
    // Stores the value in the member's global Rating slot inside a Catalog write. The id is looked
    // up before the write begins, so the file must already have been reconciled. Fractions such as
    // 4.5 are kept, as the value is a double.
    void rate(const ws::WorkspaceDescriptor& d, const std::string& rel, double stars) {
        const std::string id = member(d, rel);
        store->workspace_access()->with_workspace_write_for_path(
            d.root_path, korvel::folder_store::workspace_access::WorkspaceChangeKind::Catalog,
            [&](SQLite::Database& conn, const auto&) {
                types::PropertyValue v;
                v.value_number = stars;
                ws::global_slots::write_global_slot_value(*store, conn, st::Uuid::parse("member", id),
                                                          st::GlobalSlot::Rating, v, false);
            });
    }
    static fs::path db(const ws::WorkspaceDescriptor& d) { return fs::path(d.storage_root) / "metadata.db"; }

    // Builds a query with no text, so the two rating conditions alone decide. With the default of
    // 4, ratings 5 and 4.5 match and 1 does not. Hidden files and .gitignore are left at the
    // query's defaults, which the tests change where they need to.
    SearchQuery rated(const std::string& dir, bool recursive, double at_least = 4) {
        SearchQuery q;
        q.scope.kind = SearchScope::Kind::Path;
        q.scope.path = dir;
        q.scope.recursive = recursive;
        q.max_results = 1000;
        // A member without a value passes a comparison: only rated members are asked for.
        q.filter_group.children.push_back(
            sf::FilterNode{sf::FilterCondition{"c1", "rating", "is_not_empty", std::nullopt, std::nullopt}});
        q.filter_group.children.push_back(
            sf::FilterNode{sf::FilterCondition{"c2", "rating", "gte", sf::FilterValue{at_least}, std::nullopt}});
        return q;
    }
    // Returns the hits in the order the run gives them, so the expected lists in the tests check
    // order as well as content.
    std::vector<std::string> paths(const SearchQuery& q) {
        std::atomic<bool> cancel{false};
        std::vector<std::string> out;
        for (const auto& h : run(q, cancel, nullptr, store.get()).files) out.push_back(h.entry.path);
        return out;
    }
};

TEST(WorkspacePass, MemberPathsJoinOnlyBelowTheRoot) {
    // nullopt means the path is refused as a whole, not cleaned up: "d/./a" would stay below the
    // root and is still rejected. Backslashes count as separators, so "\\etc" is absolute. The
    // last case gives its length explicitly, as the string would otherwise end at the NUL.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"a.md", "/w/a.md"},
        {"d/b.md", "/w/d/b.md"},
        {"d\\b.md", "/w/d/b.md"},
        {"d/", "/w/d"},
        {"", "/w"},
        {"../x", std::nullopt},
        {"d/../../x", std::nullopt},
        {"./a", std::nullopt},
        {"d/./a", std::nullopt},
        {"..", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"\\etc", std::nullopt},
        {"d//a", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
    };
    // The root is passed with a trailing slash, yet the results hold a single one, and an empty
    // member path gives "/w" without it.
    for (const auto& [rel, want] : cases)
        EXPECT_EQ(korvel::services::workspace_access_ops::cross_reads::join_member_path("/w/", rel), want) << rel;
}

// A rating condition alone: no walk, members at any depth of the folder rooted at the scope (also for
// a non-recursive scope), nothing from a folder that merely contains the scope, missing members
// never, the walk's own hit kept once.
TEST(WorkspacePass, RatingFindsMembersOfFoldersInScope) {
    Catalog h;
    const auto w = h.workspace("w", {"top.md", "deep/er/low.md", "plain.md", "gone.md"});
    h.rate(w, "top.md", 5);
    h.rate(w, "deep/er/low.md", 4.5);
    h.rate(w, "plain.md", 1);
    h.rate(w, "gone.md", 5);
    // The file is removed only after it was rated, and the reconciler then runs again, so the
    // catalog holds a rated member whose file is missing.
    fs::remove(fs::path(w.root_path) / "gone.md");
    rc::MemberCatalogReconciler::run_in_runtime(*h.store, w.root_path);
    // plain.md drops out with 1 star and gone.md because it is missing, although it has 5. "deep"
    // comes before "top" in the result order.
    const std::vector<std::string> want = {w.root_path + "/deep/er/low.md", w.root_path + "/top.md"};
    EXPECT_EQ(h.paths(h.rated(w.root_path, false)), want);
    EXPECT_EQ(h.paths(h.rated(w.root_path, true)), want);
    EXPECT_EQ(h.paths(h.rated(h.root.string(), true)), want);
    // The home only has the folder somewhere below it, so a non-recursive scope does not reach its
    // members, while the recursive one above does.
    EXPECT_TRUE(h.paths(h.rated(h.root.string(), false)).empty());
    EXPECT_TRUE(h.paths(h.rated(w.root_path + "/deep", true)).empty());  // the folder contains the scope
    // The missing member's file back on disk: still not a hit until the catalog says active.
    testutil::write_file(fs::path(w.root_path) / "gone.md", "x");
    EXPECT_EQ(h.paths(h.rated(w.root_path, true)), want);

    // With text, the name test applies after the filter; a content search reads the members' files.
    auto q = h.rated(w.root_path, true);
    q.text = "low";
    EXPECT_EQ(h.paths(q), std::vector<std::string>{w.root_path + "/deep/er/low.md"});
    // Each file holds "hello " and its own relative path, so this text occurs in top.md alone.
    q.text = "hello top";
    q.target = SearchTarget::Content;
    std::atomic<bool> cancel{false};
    const auto r = run(q, cancel, nullptr, h.store.get());
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0].entry.path, w.root_path + "/top.md");
    ASSERT_TRUE(r.files[0].preview.has_value());
    // Without a folder store nothing but the walk answers.
    EXPECT_TRUE(run(h.rated(w.root_path, true), cancel, nullptr, nullptr).files.empty());
}

TEST(WorkspacePass, HiddenFoldersAndGitignore) {
    Catalog h;
    const auto w = h.workspace(".hidden/w", {"a.md"});
    h.rate(w, "a.md", 5);
    // Neither the file nor its own folder has a hidden name; the ".hidden" parent above the
    // workspace root is enough to leave it out, even though the scope starts below that parent.
    EXPECT_TRUE(h.paths(h.rated(w.root_path, true)).empty());
    auto q = h.rated(w.root_path, true);
    q.include_hidden = true;
    EXPECT_EQ(h.paths(q), std::vector<std::string>{w.root_path + "/a.md"});

    const auto g = h.workspace("g", {"build/out.md", "src/in.md"});
    h.rate(g, "build/out.md", 5);
    h.rate(g, "src/in.md", 5);
    testutil::write_file(fs::path(g.root_path) / ".gitignore", "build/\n");
    EXPECT_EQ(h.paths(h.rated(g.root_path, true)), std::vector<std::string>{g.root_path + "/src/in.md"});
    q = h.rated(g.root_path, true);
    // Both members have 5 stars, so the ignore rule alone made the difference in the search
    // before.
    q.respect_gitignore = false;
    EXPECT_EQ(h.paths(q), (std::vector<std::string>{g.root_path + "/build/out.md", g.root_path + "/src/in.md"}));
}

// Rows crafted into the bundle with sqlite3: member paths that climb out of the root, absolute ones,
// and a link inside the root that leads out, all rated 5 — none of them is found, nor read.
TEST(WorkspacePass, ACraftedBundleFindsNothingOutsideTheRoot) {
    Catalog h;
    const auto w = h.workspace("w", {"ok.md", "link-target-is-outside"});
    h.rate(w, "ok.md", 5);
    testutil::write_file(h.root / "secret.txt", "top secret\n");
    testutil::write_file(h.root / "outside" / "secret.txt", "top secret\n");
    // The name was created as a plain file so that the reconciler would give it a member row. It
    // is now swapped for a link, and no later reconcile runs that could change the row.
    fs::remove(fs::path(w.root_path) / "link-target-is-outside");
    fs::create_symlink(h.root / "secret.txt", fs::path(w.root_path) / "link-target-is-outside");
    const std::string source = h.member(w, "ok.md");
    int n = 0;
    for (const std::string& rel :
         std::vector<std::string>{"../secret.txt", "../outside/secret.txt", "sub/../../secret.txt", "./../secret.txt",
                                  (h.root / "secret.txt").string(), "link-target-is-outside"}) {
        // The prefix lacks one digit of a full UUID, so n has to stay below 10; six paths use 1 to
        // 6.
        const std::string id = "00000000-0000-4000-8000-00000000000" + std::to_string(++n);
        // Only the link already has a row. Its rating goes to that existing id, while the other
        // five paths get a new row under the crafted id.
        const std::string existing = h.member(w, rel);
        const std::string target = existing.empty() ? id : existing;
        // Copies the row and values of ok.md and changes just the identity and path, so the
        // crafted members differ from a real hit in nothing else and carry its 5 stars. CHECK
        // constraints are switched off for this connection so that none can refuse the rows.
        wstest::sql(
            Catalog::db(w),
            "PRAGMA ignore_check_constraints = ON; CREATE TEMP TABLE m AS SELECT * FROM members WHERE member_id = '" +
                source +
                "';"
                "UPDATE m SET member_id = '" +
                id + "', relative_path = '" + rel + "', basename = 'secret.txt';" +
                (existing.empty() ? "INSERT INTO members SELECT * FROM m;" : "") +
                "CREATE TEMP TABLE v AS SELECT * FROM member_scalar_values WHERE member_id = '" + source +
                "';"
                "UPDATE v SET member_id = '" +
                target +
                "';"
                "INSERT OR REPLACE INTO member_scalar_values SELECT * FROM v;");
    }
    // Proves the setup: five crafted paths plus the link. Without these rows, the searches below
    // would pass without testing anything.
    ASSERT_EQ(wstest::sql(Catalog::db(w),
                          "SELECT count(*) FROM members WHERE relative_path LIKE '%secret.txt' "
                          "OR relative_path = 'link-target-is-outside';"),
              "6");
    EXPECT_EQ(h.paths(h.rated(w.root_path, true)), std::vector<std::string>{w.root_path + "/ok.md"});
    // Here the real secret.txt files lie inside the scope, and still the crafted rows lend them no
    // rating.
    EXPECT_EQ(h.paths(h.rated(h.root.string(), true)), std::vector<std::string>{w.root_path + "/ok.md"});
    auto q = h.rated(w.root_path, true);
    // The word stands in the outside files but not in ok.md, so a hit would mean that one of them
    // had been read through a member path or the link.
    q.text = "secret";
    q.target = SearchTarget::Content;
    EXPECT_TRUE(h.paths(q).empty());
}

}  // namespace
