// Wiki-link search, resolution and relation-target search over real Workspace Folders in a temporary
// home, their catalogs filled by the member catalog reconciler.
#include <cstdlib>

#include <gtest/gtest.h>

#include "folder_store/workspace_access/workspace_access.hpp"
#include "workspace/helpers.hpp"
#include "folder_store/member_catalog_reconciler/member_catalog_reconciler.hpp"
#include "services/wiki_links/wiki_links.hpp"

using namespace wstest;
namespace wl = korvel::services::wiki_links;
namespace rc = korvel::folder_store::member_catalog_reconciler;

namespace {

// Sets an environment variable for the object's lifetime and puts the earlier state back on
// destruction. The environment belongs to the whole process, so a test that left its value behind
// would change what later tests in the same run see.
struct EnvVar {
    std::string name;
    std::optional<std::string> old;
    EnvVar(const char* n, const std::string& v) : name(n) {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may no longer be valid once the variable is overwritten. An empty optional
        // records that the variable was not set at all, which is different from set to "".
        if (const char* o = std::getenv(n)) old = o;
        ::setenv(n, v.c_str(), 1);
    }
    ~EnvVar() {
        if (old)
            ::setenv(name.c_str(), old->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

// Construction order matters: the Home base comes first, so root and store exist when korvel_home
// is initialised from root and when the constructor body passes the store to
// init_workspace_access. Destruction runs the other way, so KORVEL_HOME is restored before the
// base is torn down.
struct Wiki : Home {
    EnvVar korvel_home{"KORVEL_HOME", (root / "home").string()};
    Wiki() { korvel::folder_store::workspace_access::init_workspace_access(*store); }

    // A registered workspace at root/name holding the files (a trailing "/" makes a directory).
    ws::WorkspaceDescriptor workspace(const std::string& name, const std::vector<std::string>& files) {
        const auto d = local(name);
        for (const auto& f : files) {
            // Names must not be empty, since back() on an empty string is undefined.
            const fs::path p = fs::path(d.root_path) / f;
            if (f.back() == '/')
                fs::create_directories(p);
            else
                testutil::write_file(p, "x");
        }
        // Writing files only changes the disk. The reconciler runs after the last one is written,
        // so that one pass puts them all in the catalog that the searches read.
        rc::MemberCatalogReconciler::run_in_runtime(*store, d.root_path);
        return d;
    }
    // The current argument is the absolute path of the document the link is written in, not a
    // workspace id. With limit left out, the service applies its own default.
    wl::WikiLinkSearchResult search(const std::string& q, std::optional<std::string> current = std::nullopt,
                                    std::optional<uint64_t> limit = std::nullopt) {
        return wl::search_wiki_links(*store, {q, std::move(current), limit});
    }
    wl::WikiLinkResolveResult resolve(const std::string& t, std::optional<std::string> current = std::nullopt) {
        return wl::resolve_wiki_link(*store, {t, std::move(current)});
    }
    // Writes under the directory KORVEL_HOME names, replacing the earlier text. A change is seen
    // by the next search on the same store, so one test can go through several configurations.
    void config(const std::string& text) { testutil::write_file(root / "home" / "config.toml", text); }
};

// Keeps the candidate order, so comparisons against it check ranking as well as content.
std::vector<std::string> targets(const wl::WikiLinkSearchResult& r) {
    std::vector<std::string> out;
    for (const auto& c : r.candidates) out.push_back(c.target);
    return out;
}

// Only the last extension is dropped, so archive.tar.gz gives archive.tar. A name whose only dot
// comes first keeps it, and a name that is not valid UTF-8 is returned whole, extension included.
TEST(WikiLinks, LabelsAndPathsOfRows) {
    const std::vector<std::pair<std::string, std::string>> labels = {
        {"Plan.md", "Plan"},
        {"archive.tar.gz", "archive.tar"},
        {".bashrc", ".bashrc"},
        {"README", "README"},
        {"a.", "a"},
        {std::string("\xff.md"), std::string("\xff.md")},
    };
    for (const auto& [name, label] : labels) EXPECT_EQ(wl::file_label(name), label) << name;
    wl::MemberRow f{"id", "/r", "W", "docs/Plan.md", "Plan.md", "Plan", true, false};
    EXPECT_EQ(f.wiki_relative_path(), "docs/Plan");
    EXPECT_EQ(f.tooltip(), "W/docs/Plan.md");
    wl::MemberRow d{"id", "/r", "W", "docs/sub", "sub", "sub", true, true};
    // The trailing slash marks a directory, so a link to it can be told from one to a file of the
    // same label.
    EXPECT_EQ(d.wiki_relative_path(), "docs/sub/");
    EXPECT_EQ(d.tooltip(), "W/docs/sub/");
    // An empty relative path stands for the workspace root. Its tooltip is the name with a single
    // slash, not "W//".
    wl::MemberRow r{"id", "/r", "W", "", "W", "W", true, true};
    EXPECT_EQ(r.tooltip(), "W/");
    // The directory slash belongs to link text only and is removed when the file system path is
    // built.
    EXPECT_EQ(wl::absolute_path("/r", "docs/sub/"), "/r/docs/sub");
    EXPECT_EQ(wl::absolute_path("/r", ""), "/r");
}

// Two workspaces with Plan.md at top level: both offered with qualified targets; deeper files and
// directories never offered; the current workspace first; one workspace alone gives the bare label.
TEST(WikiLinks, SearchOffersTopLevelFilesWithTargetsToldApart) {
    Wiki h;
    const auto a = h.workspace("alpha", {"Plan.md", "notes.txt", "docs/", "docs/Deep.md"});
    auto r = h.search("plan");
    EXPECT_EQ(r.state, "ready");
    ASSERT_EQ(targets(r), std::vector<std::string>{"Plan"});
    EXPECT_EQ(r.candidates[0].id, a.root_path + "/Plan.md");
    EXPECT_EQ(r.candidates[0].label, "Plan");
    EXPECT_EQ(r.candidates[0].subtitle, "alpha");
    EXPECT_EQ(r.candidates[0].icon, "ostrelan-mono:file-outline");
    EXPECT_EQ(r.candidates[0].tooltip, "alpha/Plan.md");
    EXPECT_EQ(r.candidates[0].availability, "available");
    EXPECT_EQ(h.search("deep").state, "notFound");

    const auto b = h.workspace("beta", {"Plan.md"});
    r = h.search("plan");
    EXPECT_EQ(targets(r), (std::vector<std::string>{"alpha/Plan", "beta/Plan"}));
    // The current document lies in beta, so beta/Plan moves ahead of alpha/Plan, reversing the
    // order of the previous search.
    r = h.search("plan", b.root_path + "/Plan.md");
    EXPECT_EQ(targets(r), (std::vector<std::string>{"beta/Plan", "alpha/Plan"}));
    // Empty query: root rows first (targets "name/"), then members; the workspace name matches too.
    r = h.search("");
    // Members are ordered by label, not by target: "notes" comes before "Plan" although
    // "alpha/Plan" would sort ahead of "notes". It stays unqualified because no other candidate
    // shares its label.
    EXPECT_EQ(targets(r), (std::vector<std::string>{"alpha/", "beta/", "notes", "alpha/Plan", "beta/Plan"}));
    EXPECT_EQ(r.candidates[0].icon, "ostrelan-mono:folder");
    EXPECT_EQ(targets(h.search("BETA")), (std::vector<std::string>{"beta/", "beta/Plan"}));
    // The comparison is on the serialised text, so renaming or reordering a key fails here, as
    // does a change to any value.
    EXPECT_EQ(
        wl::to_json(h.search("notes")).dump(),
        R"({"state":"ready","candidates":[{"id":")" + a.root_path +
            R"(/notes.txt","target":"notes","label":"notes","subtitle":"alpha","icon":"ostrelan-mono:file-outline","tooltip":"alpha/notes.txt","availability":"available"}],"unavailableWorkspaceIds":[]})");
}

TEST(WikiLinks, SameStemInOneWorkspaceAndLimits) {
    Wiki h;
    std::vector<std::string> files = {"Plan.md", "Plan.txt"};
    // Starting at 1000 keeps every number four digits long, so all 120 names, f1000 to f1119,
    // match the query "f1".
    for (int i = 0; i < 120; ++i) files.push_back("f" + std::to_string(1000 + i) + ".md");
    const auto a = h.workspace("Notes", files);
    // The workspace name alone cannot separate these two, as both would become Notes/Plan, so the
    // extension is kept as well.
    EXPECT_EQ(targets(h.search("plan")), (std::vector<std::string>{"Notes/Plan.md", "Notes/Plan.txt"}));
    // Feeds the offered targets back through resolve: whatever search proposes must lead to
    // exactly that one file.
    for (const std::string ext : {"md", "txt"}) {
        const auto r = h.resolve("Notes/Plan." + ext);
        EXPECT_EQ(r.state, "exact");
        EXPECT_EQ(r.absolute_path, a.root_path + "/Plan." + ext);
        EXPECT_EQ(r.workspace_id, a.workspace_id);
    }
    EXPECT_EQ(h.resolve("Plan").state, "ambiguous");
    // 120 files match: a request for 500 is capped at 100, leaving the limit out gives 20, and a
    // limit of 0 gives no candidates, which is reported as notFound.
    EXPECT_EQ(h.search("f1", std::nullopt, 500).candidates.size(), 100u);
    EXPECT_EQ(h.search("f1").candidates.size(), 20u);
    EXPECT_EQ(h.search("f1", std::nullopt, 0).state, "notFound");
}

TEST(WikiLinks, ResolutionByKindPlaceAndPath) {
    Wiki h;
    // Projects exists as both a directory and a file, and Idea.md occurs twice here and once more
    // in beta, so each lookup below has a competing entry to choose against.
    const auto a =
        h.workspace("alpha", {"Projects/", "Projects.md", "docs/", "docs/Plan.md", "docs/Idea.md", "Idea.md"});
    const auto b = h.workspace("beta", {"Idea.md"});
    struct Case {
        std::string target;
        std::optional<std::string> current;
        std::string state;
        std::optional<std::string> path;
    };
    // With the slash "Projects/" picks the directory, without it the file. Surrounding spaces are
    // ignored, but "./" and "../" prefixes are not followed even though an Idea.md exists. A path
    // is expected only with the state "exact".
    const std::vector<Case> cases = {
        {"Projects/", std::nullopt, "exact", a.root_path + "/Projects"},
        {"Projects", std::nullopt, "exact", a.root_path + "/Projects.md"},
        {"alpha/", std::nullopt, "exact", a.root_path},
        {"docs/Plan", std::nullopt, "exact", a.root_path + "/docs/Plan.md"},
        {"  docs/Plan ", std::nullopt, "exact", a.root_path + "/docs/Plan.md"},
        {"./Idea", std::nullopt, "notFound", std::nullopt},
        {"../Idea", std::nullopt, "notFound", std::nullopt},
        {"..", std::nullopt, "notFound", std::nullopt},
        {"", std::nullopt, "notFound", std::nullopt},
        {"Idea", std::nullopt, "ambiguous", std::nullopt},
        // The neighbour of the current document wins over the file elsewhere in the workspace.
        {"Idea", a.root_path + "/docs/Plan.md", "exact", a.root_path + "/docs/Idea.md"},
        {"Idea", a.root_path + "/Projects.md", "exact", a.root_path + "/Idea.md"},
        {"Idea", b.root_path + "/other/x.md", "exact", b.root_path + "/Idea.md"},
        {"beta/Idea", std::nullopt, "exact", b.root_path + "/Idea.md"},
        {"beta/Idea.md", std::nullopt, "exact", b.root_path + "/Idea.md"},
        {"Nothing", std::nullopt, "notFound", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = h.resolve(c.target, c.current);
        EXPECT_EQ(r.state, c.state) << c.target;
        EXPECT_EQ(r.absolute_path, c.path) << c.target;
    }
    const auto dir = h.resolve("Projects/");
    EXPECT_EQ(dir.icon, "ostrelan-mono:folder");
    EXPECT_EQ(dir.tooltip, "alpha/Projects/");
    // A result that is not exact still carries every key, with null values, instead of leaving
    // them out.
    EXPECT_EQ(wl::to_json(h.resolve("Idea")).dump(),
              R"({"state":"ambiguous","absolutePath":null,"tooltip":null,"icon":null,"workspaceId":null})");
}

TEST(WikiLinks, AlwaysHidePatternsFromTheSettings) {
    Wiki h;
    const auto a = h.workspace("alpha", {".DS_Store", "x.tmp", "keep.md", "skip.md"});
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& c : h.search("").candidates) out.push_back(c.label);
        return out;
    };
    // No settings file: the default pattern.
    EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "keep", "skip", "x"}));
    // Mixes usable patterns with a padded one, a repeat, an unclosed bracket and an empty string.
    // The odd ones neither disable the rest nor hide anything extra: x.tmp goes by name and
    // skip.md by its absolute path. The list replaces the default, so .DS_Store becomes visible.
    h.config("[explorer]\nhidden_file_globs = [\" *.tmp \", \"*.tmp\", \"[\", \"\", \"" + a.root_path + "/sk*\"]\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"alpha", ".DS_Store", "keep"}));
    // A settings file that does not parse still hides .DS_Store.
    h.config("[explorer\nbroken");
    EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "keep", "skip", "x"}));
}

// Unlike the wiki-link search, this one is bound to a single workspace id and also returns
// directories and files below the top level. The a.md in beta would show up if that bound were
// lost.
TEST(WikiLinks, RelationTargetsOfOneWorkspace) {
    Wiki h;
    const auto a = h.workspace("alpha", {"b.md", "A.md", "docs/", "docs/c.md"});
    h.workspace("beta", {"a.md"});
    EXPECT_EQ(
        wl::to_json(wl::search_relation_targets(*h.store, {"", "00000000-0000-4000-8000-000000000000", std::nullopt}))
            .dump(),
        R"({"state":"notFound","files":[]})");
    const auto r = wl::search_relation_targets(*h.store, {"", a.workspace_id, std::nullopt});
    EXPECT_EQ(r.state, "ready");
    std::vector<std::string> names;
    for (const auto& f : r.files) names.push_back(f.filename);
    // Sorted by filename, not by path: c.md precedes docs although it lies inside it.
    EXPECT_EQ(names, (std::vector<std::string>{"A.md", "b.md", "c.md", "docs"}));
    const auto db = fs::path(a.storage_root) / "metadata.db";
    // The id here is the catalog's member id, whereas a wiki-link candidate carries the absolute
    // path as its id.
    EXPECT_EQ(r.files[2].id, sql(db, "SELECT member_id FROM members WHERE relative_path = 'docs/c.md';"));
    EXPECT_EQ(r.files[2].path, a.root_path + "/docs/c.md");
    EXPECT_TRUE(r.files[3].is_dir);
    // The query is trimmed and matched without regard to case, against the path too: docs/c.md and
    // docs both match, c.md sorts first, and the limit of 1 cuts off the directory.
    const auto q = wl::search_relation_targets(*h.store, {" DOCS ", a.workspace_id, 1});
    ASSERT_EQ(q.files.size(), 1u);
    EXPECT_EQ(q.files[0].filename, "c.md");
}

// One vanished workspace leaves the others working: its rows are marked unavailable, never an error.
// The bundle connections stay open in the access runtime between calls.
TEST(WikiLinks, AVanishedWorkspaceIsUnavailableAndConnectionsStayOpen) {
    Wiki h;
    const auto a = h.workspace("alpha", {"Plan.md"});
    const auto b = h.workspace("beta", {"Idea.md"});
    const auto p = h.portable("gamma");
    testutil::write_file(fs::path(p.root_path) / "Gone.md", "x");
    // The portable workspace was not made through workspace(), so its catalog has to be filled by
    // hand.
    rc::MemberCatalogReconciler::run_in_runtime(*h.store, p.root_path);
    auto access = h.store->workspace_access();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h.search("").state, "ready");
    // A count of 1 after three searches shows that each bundle's connection is reused, not
    // reopened per call.
    for (const auto& d : {a, b})
        EXPECT_EQ(access->registered_slot(d.workspace_id)->database().opened_count(), 1u) << d.root_path;

    fs::remove_all(b.root_path);
    fs::remove_all(p.root_path);
    auto r = h.search("");
    EXPECT_EQ(r.state, "ready");
    std::set<std::string> unavailable(r.unavailable_workspace_ids.begin(), r.unavailable_workspace_ids.end());
    EXPECT_EQ(unavailable, (std::set<std::string>{b.workspace_id, p.workspace_id}));
    std::map<std::string, std::string> availability;
    // Labels are unique across these three workspaces, so no entry overwrites another. A missing
    // label reads as an empty string and fails its check below.
    for (const auto& c : r.candidates) availability[c.label] = c.availability;
    EXPECT_EQ(availability["Plan"], "available");
    EXPECT_EQ(availability["beta"], "unavailable");
    EXPECT_EQ(availability["gamma"], "unavailable");
    EXPECT_EQ(h.resolve("Plan").state, "exact");
    const auto idea = h.resolve("Idea");
    // The link is still recognised after the folder is gone, so the answer is unavailable with its
    // workspace id, not notFound.
    EXPECT_EQ(idea.state, "unavailable");
    EXPECT_EQ(idea.workspace_id, b.workspace_id);
    EXPECT_EQ(wl::search_relation_targets(*h.store, {"", b.workspace_id, std::nullopt}).state, "unavailable");
    EXPECT_EQ(wl::search_relation_targets(*h.store, {"", a.workspace_id, std::nullopt}).state, "ready");
    // Nothing in alpha matches "idea", so only the vanished workspace could answer and the whole
    // search is unavailable. The empty query above stayed ready because alpha still had
    // candidates.
    EXPECT_EQ(h.search("idea", b.root_path + "/Idea.md").state, "unavailable");
}

}  // namespace
