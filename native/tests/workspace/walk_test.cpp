// The folder walk on a real tree (links, a FIFO, unreadable entries, a name that is not UTF-8, a
// portable bundle), containment, the member listings, noted ids and the catalog move, with identities
// compared against stat(1) and catalog rows read with the sqlite3 tool.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "services/workspace/folder_domain.hpp"
#include "workspace/helpers.hpp"
#include "services/workspace/catalog.hpp"

using namespace wstest;
namespace st = korvel::folder_store::structured;
namespace fd = korvel::services::workspace::folder_domain;
namespace cat = korvel::services::workspace::catalog;
using ws::indexing::walk_workspace_files;

namespace {

const std::string kBadName = "caf\xe9.txt";  // Latin-1, not UTF-8

// root/w: a.txt, B.txt, dir/, .hidden, link-dir → dir, dangling → nowhere, fifo, locked (mode 000),
// the non-UTF-8 name; a portable bundle .korvel for the portable case.
void make_tree(const fs::path& w) {
    fs::create_directories(w / "dir/inner");
    testutil::write_file(w / "a.txt", "a");
    testutil::write_file(w / "B.txt", "bb");
    testutil::write_file(w / ".hidden", "");
    testutil::write_file(w / kBadName, "");
    testutil::write_file(w / "locked", "secret");
    fs::permissions(w / "locked", fs::perms::none);
    fs::create_directory_symlink(w / "dir", w / "link-dir");
    fs::create_symlink(w / "nowhere", w / "dangling");
    run("mkfifo " + quote(w / "fifo"));
}

std::map<std::string, ws::WorkspaceWalkEntry> by_name(const std::vector<ws::WorkspaceWalkEntry>& entries) {
    std::map<std::string, ws::WorkspaceWalkEntry> out;
    for (const auto& e : entries) out[e.name] = e;
    return out;
}

std::string names(const std::vector<ws::WorkspaceWalkEntry>& entries) {
    std::vector<std::string> n;
    for (const auto& e : entries) n.push_back(e.name);
    std::sort(n.begin(), n.end());
    std::string out;
    for (const auto& s : n) out += s + " ";
    return out;
}

}  // namespace

TEST(WorkspaceWalk, ListsEveryKindOfEntryWithItsOwnIdentity) {
    Home h;
    const auto d = h.portable("w");
    const fs::path w = d.root_path;
    make_tree(w);
    const auto all = walk_workspace_files(d, w, false);
    const std::string bad_lossy = "caf\xef\xbf\xbd.txt";
    EXPECT_EQ(names(all), ".hidden B.txt a.txt " + bad_lossy + " dangling dir fifo link-dir locked ");
    const auto e = by_name(all);
    struct Expect {
        std::string name;
        fs::path path;
        bool is_dir;
    } expected[] = {
        {"a.txt", w / "a.txt", false},       {"dir", w / "dir", true},    {"link-dir", w / "link-dir", true},
        {"dangling", w / "dangling", false}, {"fifo", w / "fifo", false}, {"locked", w / "locked", false},
        {bad_lossy, w / kBadName, false},
    };
    for (const auto& x : expected) {
        SCOPED_TRACE(x.name);
        ASSERT_TRUE(e.count(x.name));
        EXPECT_EQ(e.at(x.name).is_dir, x.is_dir);
        EXPECT_EQ(e.at(x.name).identity, stat_identity(x.path));  // the link itself, not its target
    }
    EXPECT_EQ(e.at(bad_lossy).path, (w / bad_lossy).string());
    EXPECT_NE(e.at("link-dir").identity, e.at("dir").identity);

    // Hidden names left out on request; the portable bundle never listed.
    EXPECT_EQ(names(walk_workspace_files(d, w, true)),
              "B.txt a.txt " + bad_lossy + " dangling dir fifo link-dir locked ");
    // One level only, from a start directory inside the root.
    EXPECT_EQ(names(walk_workspace_files(d, w / "dir", false)), "inner ");
    EXPECT_EQ(names(walk_workspace_files(d, w / "link-dir", false)), "inner ");

    // A local workspace excludes nothing by path (a ".korvel" inside it is just a folder).
    const auto l = h.local("l");
    fs::create_directories(fs::path(l.root_path) / ".korvel");
    EXPECT_EQ(names(walk_workspace_files(l, l.root_path, false)), ".korvel ");
}

TEST(WorkspaceWalk, RefusesStartsOutsideTheRootAndFailsWholeOnAnEntryItCannotStat) {
    Home h;
    const auto d = h.local("w");
    fs::create_directories(h.root / "wx");
    fs::create_directories(h.root / "elsewhere");
    fs::create_directory_symlink(h.root / "elsewhere", h.root / "w/out");
    testutil::write_file(h.root / "w/file", "");
    auto gone = d;
    gone.root_path = (h.root / "gone").string();
    struct Case {
        ws::WorkspaceDescriptor d;
        fs::path start;
        std::string error;
    } cases[] = {
        {gone, h.root / "w", "Workspace root is not a directory"},
        {d, h.root / "w/file", "Start path is not a directory"},
        {d, h.root / "wx", "Start directory is not inside the Workspace Folder root"},
        {d, h.root / "w/../wx", "Start directory is not inside the Workspace Folder root"},
        {d, h.root / "w/out", "Start directory is not inside the Workspace Folder root"},  // a link leading out
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { walk_workspace_files(c.d, c.start, false); }), c.error) << c.start;

    // A directory that can be listed but not searched: its entries cannot be stat'ed by an ordinary
    // user (root reads everything, so the walk runs in a child that drops to "nobody").
    fs::create_directories(h.root / "w/listonly");
    testutil::write_file(h.root / "w/listonly/x", "");
    for (const fs::path& p : {h.root, h.root / "w"})
        fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(h.root / "w/listonly", fs::perms::owner_all | fs::perms::others_read);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string msg = "setresuid failed";
        if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0)
            msg = error_of([&] { walk_workspace_files(d, h.root / "w/listonly", false); });
        (void)!::write(fds[1], msg.data(), msg.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(got, "Failed to stat \"" + (h.root / "w/listonly/x").string() + "\": Permission denied");
}

TEST(WorkspaceWalk, ContainmentCanonicalisesBothPaths) {
    testutil::TempDir t;
    const fs::path b = fs::canonical(t.path());
    fs::create_directories(b / "a/b/c");
    fs::create_directories(b / "a/bc");
    fs::create_directories(b / "x");
    fs::create_directory_symlink(b / "x", b / "a/b/out");
    fs::create_directory_symlink(b / "a/b", b / "lb");
    struct Case {
        fs::path root, candidate;
        bool inside;
    } cases[] = {
        {b / "a/b", b / "a/b", true},
        {b / "a/b", b / "a/b/", true},
        {b / "a/b", b / "a/b/./c", true},
        {b / "a/b", b / "a/bc", false},
        {b / "a/b", b / "a/b/../bc", false},
        {b / "a/b", b / "a/b/out", false},
        {b / "lb", b / "a/b/c", true},
        {b / "a/b", b / "a/b/c/not-yet/file", true},
        {b / "a/b", b / "a/b/out/not-yet", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ws::indexing::path_is_same_or_inside(c.root, c.candidate), c.inside) << c.root << " " << c.candidate;

    EXPECT_TRUE(cat::is_direct_db_child_of_dir((b / "a/b//").string(), (b / "a/b/c").string()));
    EXPECT_TRUE(cat::is_direct_db_child_of_dir((b / "lb").string(), (b / "a/b/c").string()));
    EXPECT_FALSE(cat::is_direct_db_child_of_dir((b / "a").string(), (b / "a/b/c").string()));
    EXPECT_FALSE(cat::is_direct_db_child_of_dir("/", "file"));
}

TEST(WorkspaceCatalog, MemberBriefAndPerDirectoryListings) {
    Home h;
    const auto d = h.local("w");
    const fs::path w = d.root_path;
    for (const char* f : {"a.txt", "B.txt", "sub/c.txt", "gone.txt", ".dot"}) testutil::write_file(w / f, "x");
    auto conn = ws::db::open_workspace_connection(d);
    std::map<std::string, std::string> ids;
    for (const char* f : {"a.txt", "B.txt", "sub/c.txt", "gone.txt"})
        ids[f] = fd::ensure_member_on(conn, d, w / f, fs::path(f).filename().string()).str();
    fd::commit_on_connection(
        conn, st::SetMemberLifecycle{st::Uuid::parse("id", ids["gone.txt"]), st::MemberLifecycle::Missing});

    const auto files = cat::get_workspace_files_with_conn(conn, d);
    ASSERT_EQ(files.size(), 3u);  // the missing member left out; bytes order: B before a
    EXPECT_EQ(files[0].filename, "B.txt");
    EXPECT_EQ(files[1].filename, "a.txt");
    EXPECT_EQ(files[2].filename, "c.txt");
    EXPECT_EQ(files[2].path, (w / "sub/c.txt").string());
    EXPECT_EQ(files[2].id, ids["sub/c.txt"]);
    EXPECT_EQ(files[0].file_size, 1);
    EXPECT_EQ(files[0].status, "active");
    EXPECT_FALSE(files[0].is_child_workspace);

    const auto top = cat::get_workspace_files_for_dir_with_conn(conn, d, w);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(cat::get_workspace_files_for_dir_with_conn(conn, d, w / "sub").at(0).id, ids["sub/c.txt"]);
    EXPECT_EQ(error_of([&] { cat::get_workspace_files_for_dir_with_conn(conn, d, h.root); }),
              "Directory is not inside the Workspace Folder root");

    // The brief listing: what the folder holds at every depth (hidden left out), members by their id, the others by
    // a new id each call; lower-cased order (a before B). Nothing is written.
    testutil::write_file(w / "new.txt", "x");
    const std::string before = sql(fs::path(d.storage_root) / "metadata.db", "SELECT count(*) FROM members;");
    const auto brief = cat::get_workspace_files_brief_with_conn(conn, d);
    std::vector<std::string> order;
    for (const auto& b : brief) order.push_back(b.filename);
    // The whole tree: sub/c.txt is listed with its member id.
    EXPECT_EQ(order, (std::vector<std::string>{"a.txt", "B.txt", "c.txt", "gone.txt", "new.txt", "sub"}));
    EXPECT_EQ(brief[0].id, ids["a.txt"]);
    EXPECT_EQ(brief[2].id, ids["sub/c.txt"]);
    EXPECT_NE(brief[3].id, ids["gone.txt"]);  // a missing member is not a member here
    EXPECT_TRUE(brief[5].is_dir);
    EXPECT_NE(cat::get_workspace_files_brief_with_conn(conn, d)[4].id, brief[4].id);
    EXPECT_EQ(to_json(brief[0]).dump(), R"({"id":")" + ids["a.txt"] + R"(","path":")" + (w / "a.txt").string() +
                                            R"(","filename":"a.txt","isDir":false})");
    EXPECT_EQ(sql(fs::path(d.storage_root) / "metadata.db", "SELECT count(*) FROM members;"), before);
}

TEST(WorkspaceCatalog, NotedFileIds) {
    Home h;
    const auto d = h.local("w");
    EXPECT_TRUE(cat::get_noted_file_ids_descriptor(d).empty());
    const fs::path notes = fs::path(d.storage_root) / "notes";
    fs::create_directories(notes);
    for (const char* f : {"x.md", "y.MD", "z.txt", ".md"}) testutil::write_file(notes / f, " ");
    testutil::write_file(notes / "empty.md", "");  // a cleared note
    EXPECT_EQ(cat::get_noted_file_ids_descriptor(d), std::vector<std::string>{"x"});
}

// Catalog rows before → after a move (relative path, lifecycle, id).
TEST(WorkspaceCatalog, MovesKeepMemberIdsAndMarkWhatLeaves) {
    Home h;
    const auto d = h.local("w");
    const fs::path w = d.root_path;
    auto conn = ws::db::open_workspace_connection(d);
    const fs::path db = fs::path(d.storage_root) / "metadata.db";
    for (const char* f : {"docs/a.md", "docs/sub/b.md", "docs2/c.md"}) testutil::write_file(w / f, "x");
    std::map<std::string, std::string> id;
    for (const char* f : {"docs", "docs/a.md", "docs/sub/b.md", "docs2/c.md"})
        id[f] = fd::ensure_member_on(conn, d, w / f, fs::path(f).filename().string()).str();
    const auto rows = [&] {
        return sql(db, "SELECT relative_path, basename, lifecycle, member_id FROM members ORDER BY relative_path;");
    };
    const auto row = [&](const std::string& rel, const std::string& base, const std::string& life,
                         const std::string& of) { return rel + "|" + base + "|" + life + "|" + id[of]; };

    fs::rename(w / "docs", w / "papers");
    cat::apply_catalog_move_with_conn(conn, d, w / "docs", w / "papers");
    EXPECT_EQ(rows(), row("docs2/c.md", "c.md", "active", "docs2/c.md") + "\n" +
                          row("papers", "papers", "active", "docs") + "\n" +
                          row("papers/a.md", "a.md", "active", "docs/a.md") + "\n" +
                          row("papers/sub/b.md", "b.md", "active", "docs/sub/b.md"));
    EXPECT_EQ(sql(db, "SELECT platform_identity FROM members WHERE relative_path = 'papers/a.md';"),
              stat_identity(w / "papers/a.md"));

    // Out of the workspace: the folder and what it holds become missing.
    fs::rename(w / "papers", h.root / "papers");
    cat::apply_catalog_move_with_conn(conn, d, w / "papers", h.root / "papers");
    EXPECT_EQ(sql(db, "SELECT lifecycle, count(*) FROM members GROUP BY lifecycle ORDER BY lifecycle;"),
              "active|1\nmissing|3");

    // In from outside: exactly one new member, for the entry itself.
    cat::apply_catalog_move_with_conn(conn, d, h.root / "papers", w / "back");  // not there: nothing
    fs::rename(h.root / "papers", w / "back");
    cat::apply_catalog_move_with_conn(conn, d, h.root / "papers", w / "back");
    EXPECT_EQ(
        sql(db, "SELECT relative_path, member_kind FROM members WHERE lifecycle = 'active' ORDER BY relative_path;"),
        "back|directory\ndocs2/c.md|file");
    // Both outside, and a rename of an entry that has no member: nothing.
    cat::apply_catalog_move_with_conn(conn, d, h.root / "x", h.root / "y");
    cat::apply_catalog_move_with_conn(conn, d, w / "back/a.md", w / "back/a2.md");
    EXPECT_EQ(sql(db, "SELECT count(*) FROM members;"), "5");
}
