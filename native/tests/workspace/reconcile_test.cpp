// The member catalog reconciler on real folders: one table of changes made to a tree with the shell
// (and one through the explorer's catalog move), each followed by a run whose counts, member ids and
// lifecycles are checked; the batched commit; the scheduler with its hooks faked.
#include <fcntl.h>
#include <sqlite3.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "folder_store/structured/domain.hpp"
#include "services/workspace/folder_domain.hpp"
#include "workspace/helpers.hpp"
#include "services/workspace/notes.hpp"
#include "services/workspace/properties.hpp"
#include "services/workspace/values_read.hpp"
#include "services/workspace/values_write.hpp"
#include "services/bulk_rename/bulk_rename.hpp"
#include "services/filesystem/flatten.hpp"
#include "services/filesystem/moves.hpp"
#include "services/workspace_access_ops/catalog_moves.hpp"
#include "folder_store/member_catalog_reconciler/member_catalog_reconciler.hpp"
#include "folder_store/member_catalog_reconciler/reconcile.hpp"
#include "services/workspace/catalog.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"

using namespace wstest;
namespace st = korvel::folder_store::structured;
namespace rc = korvel::folder_store::member_catalog_reconciler;
using namespace std::chrono_literals;

namespace {

struct Tree {
    Home h;
    ws::WorkspaceDescriptor d = h.portable("w");
    fs::path root = d.root_path;
    fs::path db = fs::path(d.storage_root) / "metadata.db";
    SQLite::Database conn = ws::db::open_workspace_connection(d);

    void sh(const std::string& cmd) { run("cd " + quote(root) + " && " + cmd); }
    // relative path -> "lifecycle" of every member, and its id.
    std::map<std::string, std::pair<std::string, std::string>> members() {
        std::map<std::string, std::pair<std::string, std::string>> out;
        for (const auto& m : st::domain::list_members(conn))
            out[m.relative_path] = {std::string(st::lifecycle_text(m.lifecycle)), m.member_id.str()};
        return out;
    }
    uint64_t revision() { return std::stoull(sql(db, "SELECT commit_revision FROM workspace_state;")); }
};

std::string counts(const rc::ReconcileResult& r) { return rc::to_json(r).dump(); }
// The run's `unwalked` as its counts show it.
std::string unwalked_text(const rc::ReconcileResult& r) {
    const std::string all = rc::to_json(r)["unwalked"].dump();
    return all.substr(1, all.size() - 2);
}

}  // namespace

// Each step changes the tree, runs the reconciler and checks the counts, which members are active or
// missing, which ids survive, and how many commits the run made (nothing unchanged is committed).
TEST(Reconciler, TreeChangesTable) {
    Tree t;
    t.sh(
        "mkdir -p docs/sub && printf a > docs/a.md && printf b > docs/sub/b.md && printf h > .hidden && printf t > "
        "top.txt");

    struct Step {
        const char* what;
        std::string shell;                                 // run in the root before the reconcile (empty: none)
        std::pair<std::string, std::string> catalog_move;  // relative old -> new, done with the move service
        const char* counts;
        std::vector<std::string> active, missing;
        std::vector<std::string> same_id;  // "old=new": the member of new is the one old had before the step
        int commits;  // commit revision rise of the run (a directory whose entries changed is refreshed too)
    };
    const std::vector<Step> steps = {
        {"first run catalogues the whole tree, hidden files too, never the bundle",
         "",
         {},
         R"({"active":0,"indexed":6,"missing":0,"recovered":0,"unwalked":[]})",
         {".hidden", "docs", "docs/a.md", "docs/sub", "docs/sub/b.md", "top.txt"},
         {},
         {},
         6},
        {"a run over an unchanged tree keeps nested members and commits nothing",
         "",
         {},
         R"({"active":6,"indexed":0,"missing":0,"recovered":0,"unwalked":[]})",
         {".hidden", "docs", "docs/a.md", "docs/sub", "docs/sub/b.md", "top.txt"},
         {},
         {"docs/sub/b.md=docs/sub/b.md"},
         0},
        {"a changed file is refreshed and counts as active",
         "printf longer > top.txt",
         {},
         R"({"active":6,"indexed":0,"missing":0,"recovered":0,"unwalked":[]})",
         {"top.txt"},
         {},
         {"top.txt=top.txt"},
         1},
        {"a deleted nested file goes missing",
         "rm docs/sub/b.md",
         {},
         R"({"active":5,"indexed":0,"missing":1,"recovered":0,"unwalked":[]})",
         {"docs/sub"},
         {"docs/sub/b.md"},
         {},
         2},
        {"the file coming back keeps its member",
         "printf b > docs/sub/b.md",
         {},
         R"({"active":6,"indexed":0,"missing":0,"recovered":1,"unwalked":[]})",
         {"docs/sub/b.md"},
         {},
         {"docs/sub/b.md=docs/sub/b.md"},
         2},
        {"a rename behind the explorer's back keeps the member",
         "mv top.txt renamed.txt",
         {},
         R"({"active":6,"indexed":0,"missing":0,"recovered":0,"unwalked":[]})",
         {"renamed.txt"},
         {},
         {"top.txt=renamed.txt"},
         1},
        {"a move through the explorer keeps the member, the run after it finds nothing new",
         "mv docs/a.md a.md",
         {"docs/a.md", "a.md"},
         R"({"active":6,"indexed":0,"missing":0,"recovered":0,"unwalked":[]})",
         {"a.md"},
         {},
         {"docs/a.md=a.md"},
         1},
        {"a deleted directory takes its members with it",
         "rm -r docs/sub",
         {},
         R"({"active":4,"indexed":0,"missing":2,"recovered":0,"unwalked":[]})",
         {"docs"},
         {"docs/sub", "docs/sub/b.md"},
         {},
         3},
        {"a link to a directory is a member; what lies behind it is not walked",
         "ln -s docs linkdir",
         {},
         R"({"active":4,"indexed":1,"missing":0,"recovered":0,"unwalked":[]})",
         {"linkdir", "docs"},
         {},
         {},
         1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        const auto before = t.members();
        if (!s.shell.empty()) t.sh(s.shell);
        if (!s.catalog_move.first.empty())
            ws::catalog::apply_catalog_move_with_conn(t.conn, t.d, t.root / s.catalog_move.first,
                                                      t.root / s.catalog_move.second);
        const uint64_t rev = t.revision();
        const auto r = rc::reconcile_on_connection(t.conn, t.d);
        EXPECT_EQ(counts(r), s.counts);
        EXPECT_EQ(t.revision() - rev, static_cast<uint64_t>(s.commits));
        const auto after = t.members();
        for (const auto& p : s.active) EXPECT_EQ(after.at(p).first, "active") << p;
        for (const auto& p : s.missing) EXPECT_EQ(after.at(p).first, "missing") << p;
        for (const auto& pair : s.same_id) {
            const auto eq = pair.find('=');
            EXPECT_EQ(after.at(pair.substr(eq + 1)).second, before.at(pair.substr(0, eq)).second) << pair;
        }
        for (const auto& [path, _] : after) EXPECT_FALSE(path.starts_with(".korvel")) << path;
    }
    // The refreshed file's facts are the file's own.
    EXPECT_EQ(sql(t.db, "SELECT observed_size, platform_identity FROM members WHERE relative_path = 'renamed.txt';"),
              "6|" + stat_identity(t.root / "renamed.txt"));
}

namespace {

// A Number cell and a note on the file at `rel`, written as the window writes them.
void give_data(Tree& t, const std::string& prop, const std::string& rel, double n) {
    korvel::services::workspace::types::PropertyValue v;
    v.value_number = n;
    const std::string path = (t.root / rel).string();
    ws::values::set_file_property_value_with_folder_store(*t.h.store, t.conn, t.d, path,
                                                          fs::path(rel).filename().string(), prop, v);
    ws::notes::set_file_note_with_conn(t.conn, t.d, path, "note of " + rel);
}
std::string data_of(Tree& t, const std::string& prop, const std::string& rel) {
    const std::string path = (t.root / rel).string();
    const auto v = ws::values::get_file_property_value_inner(t.conn, t.d, path, prop);
    const auto note = ws::notes::get_file_note_raw_with_conn(t.conn, t.d, path);
    return (v && v->value_number ? fmt::format("{}", *v->value_number) : "none") + " / " + note.value_or("no note");
}

// Drops the capabilities that let root read any folder, for the calling thread, while it lives.
struct NoReadOverride {
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
    NoReadOverride() {
        ::syscall(SYS_capget, &hdr, saved);
        __user_cap_data_struct dropped[2] = {saved[0], saved[1]};
        dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        EXPECT_EQ(::syscall(SYS_capset, &hdr, dropped), 0);
    }
    ~NoReadOverride() { ::syscall(SYS_capset, &hdr, saved); }
};

}  // namespace

// Files renamed or moved by a shell keep their members, and with them their cells and notes; matching
// by path stays first (an atomic save keeps its member); an inode whose size or time differ, or a
// second name of a file that is still there, gets a member of its own.
TEST(Reconciler, FilesMovedOutsideTheAppKeepTheirMembers) {
    Tree t;
    t.sh(
        "mkdir -p src && for i in 1 2 3; do printf $i > f$i.md; done && mv f3.md src/ && printf idea > idea.md && "
        "printf s > saved.txt"
        " && printf h > hard.txt && printf r > reused.txt");
    rc::reconcile_on_connection(t.conn, t.d);
    const std::string prop = ws::properties::create_property_with_conn(
                                 t.conn, "n", "N", korvel::services::workspace::types::PropertyType::Number, {})
                                 .id;
    const std::vector<std::string> files = {"f1.md",     "f2.md",    "src/f3.md", "idea.md",
                                            "saved.txt", "hard.txt", "reused.txt"};
    for (size_t i = 0; i < files.size(); ++i) give_data(t, prop, files[i], static_cast<double>(i + 1));
    const auto before = t.members();
    // The member of reused.txt saw another size than the file now has: an inode given again.
    sql(t.db, "UPDATE members SET observed_size = 99 WHERE relative_path = 'reused.txt';");

    t.sh(
        "mkdir dst && mv f1.md f2.md dst/ && mv src renamed && mv idea.md idea2.md"
        " && printf 'saved again' > tmp && mv tmp saved.txt && ln hard.txt hard-link.txt && mv reused.txt reused2.txt");
    const auto r = rc::reconcile_on_connection(t.conn, t.d);
    // dst, hard-link.txt and reused2.txt are new; the old path of reused.txt is the one missing.
    EXPECT_EQ(counts(r), R"({"active":7,"indexed":3,"missing":1,"recovered":0,"unwalked":[]})");
    const auto after = t.members();
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{"f1.md", "dst/f1.md"},
                                                                                   {"f2.md", "dst/f2.md"},
                                                                                   {"src/f3.md", "renamed/f3.md"},
                                                                                   {"src", "renamed"},
                                                                                   {"idea.md", "idea2.md"},
                                                                                   {"saved.txt", "saved.txt"},
                                                                                   {"hard.txt", "hard.txt"}}) {
        SCOPED_TRACE(to);
        EXPECT_EQ(after.at(to), (std::pair{std::string("active"), before.at(from).second}));
    }
    EXPECT_EQ(data_of(t, prop, "dst/f1.md"), "1 / note of f1.md");
    EXPECT_EQ(data_of(t, prop, "dst/f2.md"), "2 / note of f2.md");
    EXPECT_EQ(data_of(t, prop, "renamed/f3.md"), "3 / note of src/f3.md");
    EXPECT_EQ(data_of(t, prop, "idea2.md"), "4 / note of idea.md");
    EXPECT_EQ(data_of(t, prop, "saved.txt"), "5 / note of saved.txt");
    EXPECT_EQ(data_of(t, prop, "hard-link.txt"), "none / no note");
    EXPECT_EQ(data_of(t, prop, "reused2.txt"), "none / no note");
    EXPECT_EQ(after.at("reused.txt").first, "missing");
    EXPECT_FALSE(after.contains("f1.md") || after.contains("idea.md") || after.contains("src/f3.md"));

    // Back again, after a run that saw the file gone: the missing member is found by its file too.
    t.sh("mv idea2.md elsewhere.md");
    sql(t.db, "UPDATE members SET lifecycle = 'missing' WHERE relative_path = 'idea2.md';");
    EXPECT_EQ(counts(rc::reconcile_on_connection(t.conn, t.d)),
              R"({"active":10,"indexed":0,"missing":0,"recovered":1,"unwalked":[]})");
    EXPECT_EQ(data_of(t, prop, "elsewhere.md"), "4 / note of idea.md");
    EXPECT_FALSE(rc::reconcile_on_connection(t.conn, t.d).changed());

    // Without the match (as before it), the same kind of move detaches the data.
    t.sh("mv elsewhere.md lost.md");
    EXPECT_EQ(counts(rc::reconcile_on_connection(t.conn, t.d, {.match_moved_files = false})),
              R"({"active":9,"indexed":1,"missing":1,"recovered":0,"unwalked":[]})");
    EXPECT_EQ(data_of(t, prop, "lost.md"), "none / no note");
}

// A file or folder renamed by a shell to a name that is not UTF-8 text is found by its real name's
// device and inode; the catalog cannot hold that name, so no member is made at its lossy reading (a
// path that names no file): the old member stays missing with its cells and note, the run reports the
// name as left out, and the rename back brings the data back. A new file with such a name is
// catalogued with its own facts.
TEST(Reconciler, ARenameToANameThatIsNotTextKeepsTheMemberMissingWithItsData) {
    Tree t;
    t.sh("mkdir d && printf 1 > r1.txt && printf 3 > r3.txt && printf x > d/x.txt");
    rc::reconcile_on_connection(t.conn, t.d);
    const std::string prop = ws::properties::create_property_with_conn(
                                 t.conn, "n", "N", korvel::services::workspace::types::PropertyType::Number, {})
                                 .id;
    give_data(t, prop, "r3.txt", 3);
    give_data(t, prop, "d/x.txt", 7);
    const auto before = t.members();

    t.sh("mv r3.txt \"$(printf 'bad\\377name.txt')\" && mv d \"$(printf 'dir\\376')\"");
    const auto r = rc::reconcile_on_connection(t.conn, t.d);
    EXPECT_EQ(counts(r), R"({"active":1,"indexed":0,"missing":3,"recovered":0,"unwalked":[)" + unwalked_text(r) + "]}");
    std::vector<std::string> unwalked = r.unwalked;
    std::sort(unwalked.begin(), unwalked.end());
    EXPECT_EQ(unwalked, (std::vector<std::string>{"bad\xef\xbf\xbdname.txt", "dir\xef\xbf\xbd"}));
    const auto after = t.members();
    EXPECT_EQ(after.size(), 4u);
    for (const char* rel : {"r3.txt", "d", "d/x.txt"})
        EXPECT_EQ(after.at(rel), (std::pair{std::string("missing"), before.at(rel).second})) << rel;
    EXPECT_EQ(sql(t.db, "SELECT count(*) FROM member_scalar_values;"), "2");

    t.sh(
        "mv \"$(printf 'bad\\377name.txt')\" r3.txt && mv \"$(printf 'dir\\376')\" d && printf n > \"$(printf "
        "'new\\377.txt')\"");
    EXPECT_EQ(counts(rc::reconcile_on_connection(t.conn, t.d)),
              R"({"active":4,"indexed":1,"missing":0,"recovered":3,"unwalked":[]})");
    EXPECT_EQ(data_of(t, prop, "r3.txt"), "3 / note of r3.txt");
    EXPECT_EQ(data_of(t, prop, "d/x.txt"), "7 / note of d/x.txt");
    EXPECT_EQ(
        sql(t.db, "SELECT observed_size, platform_identity FROM members WHERE relative_path = 'new\xef\xbf\xbd.txt';"),
        "1|" + stat_identity(t.root / "new\xff.txt"));
    EXPECT_FALSE(rc::reconcile_on_connection(t.conn, t.d).changed());
}

// A folder whose entries changed (so its size and time did) and that was then renamed, both between two
// runs, keeps its member and with it its own cells and note, as its files keep theirs, nested folders
// too. A folder or link that is given the inode of a folder deleted earlier takes nothing of it.
TEST(Reconciler, AFolderChangedThenRenamedKeepsItsMember) {
    Tree t;
    t.sh("mkdir -p proj/sub && printf a > proj/a.txt && printf s > proj/sub/s.txt");
    rc::reconcile_on_connection(t.conn, t.d);
    const std::string prop = ws::properties::create_property_with_conn(
                                 t.conn, "n", "N", korvel::services::workspace::types::PropertyType::Number, {})
                                 .id;
    give_data(t, prop, "proj", 5);
    give_data(t, prop, "proj/sub", 6);
    const auto before = t.members();
    t.sh(
        "printf b > proj/b.txt && printf t > proj/sub/t.txt && touch -m -d @1000000000 proj proj/sub && mv proj proj2");
    EXPECT_EQ(counts(rc::reconcile_on_connection(t.conn, t.d)),
              R"({"active":4,"indexed":2,"missing":0,"recovered":0,"unwalked":[]})");
    const auto after = t.members();
    for (const auto& [from, to] :
         std::vector<std::pair<std::string, std::string>>{{"proj", "proj2"},
                                                          {"proj/sub", "proj2/sub"},
                                                          {"proj/a.txt", "proj2/a.txt"},
                                                          {"proj/sub/s.txt", "proj2/sub/s.txt"}})
        EXPECT_EQ(after.at(to), (std::pair{std::string("active"), before.at(from).second})) << to;
    EXPECT_EQ(data_of(t, prop, "proj2"), "5 / note of proj");
    EXPECT_EQ(data_of(t, prop, "proj2/sub"), "6 / note of proj/sub");
    EXPECT_FALSE(after.contains("proj"));

    // Deleted, then (after a run that saw it gone) a new folder and a link that may get its inode.
    t.sh("rm -r proj2/sub");
    rc::reconcile_on_connection(t.conn, t.d);
    t.sh("mkdir fresh && ln -s proj2 link");
    EXPECT_EQ(counts(rc::reconcile_on_connection(t.conn, t.d)),
              R"({"active":3,"indexed":2,"missing":0,"recovered":0,"unwalked":[]})");
    EXPECT_EQ(data_of(t, prop, "fresh"), "none / no note");
    EXPECT_EQ(data_of(t, prop, "link"), "none / no note");
}

// The second row a catalogue of a moved file leaves when it runs between a batch move's disk move and
// its catalog move (here: the file catalogued as new at its new path, then the explorer's catalog
// move, which sets that row missing): the next run removes such a missing row that holds nothing and
// whose path an active member holds. A replaced file's missing member with its data on the same path,
// and a missing member of a deleted file, stay.
TEST(Reconciler, AMissingRowWithoutDataBesideTheActiveMemberOfItsPathIsSettled) {
    Tree t;
    t.sh("mkdir dst && printf m > moved.txt && printf k > kept.txt && printf o > other.txt && printf g > gone.txt");
    rc::reconcile_on_connection(t.conn, t.d);
    const std::string prop = ws::properties::create_property_with_conn(
                                 t.conn, "n", "N", korvel::services::workspace::types::PropertyType::Number, {})
                                 .id;
    give_data(t, prop, "moved.txt", 1);
    give_data(t, prop, "kept.txt", 2);
    const auto before = t.members();

    t.sh("mv moved.txt dst/ && mv other.txt kept.txt && rm gone.txt");
    rc::reconcile_on_connection(t.conn, t.d, {.match_moved_files = false});
    ws::catalog::apply_catalog_moves_with_conn(
        t.conn, t.d, {{t.root / "moved.txt", t.root / "dst/moved.txt"}, {t.root / "other.txt", t.root / "kept.txt"}});
    const std::string rows = "SELECT relative_path || ' ' || lifecycle || ' ' || member_id FROM members ORDER BY 1;";
    EXPECT_EQ(
        sql(t.db, "SELECT count(*) FROM members WHERE relative_path = 'dst/moved.txt' AND lifecycle = 'missing';"),
        "1");

    rc::reconcile_on_connection(t.conn, t.d);
    const std::string kept_rows =
        sql(t.db, "SELECT lifecycle || ' ' || member_id FROM members WHERE relative_path = 'kept.txt' ORDER BY 1;");
    EXPECT_EQ(sql(t.db, "SELECT lifecycle || ' ' || member_id FROM members WHERE relative_path = 'dst/moved.txt';"),
              "active " + before.at("moved.txt").second);
    EXPECT_EQ(data_of(t, prop, "dst/moved.txt"), "1 / note of moved.txt");
    EXPECT_NE(kept_rows.find("missing " + before.at("kept.txt").second), std::string::npos) << kept_rows;
    EXPECT_NE(kept_rows.find("active " + before.at("other.txt").second), std::string::npos) << kept_rows;
    EXPECT_EQ(sql(t.db, "SELECT count(*) FROM member_scalar_values;"), "2");
    EXPECT_EQ(sql(t.db, "SELECT lifecycle || ' ' || member_id FROM members WHERE relative_path = 'gone.txt';"),
              "missing " + before.at("gone.txt").second);
    // Settled: the next run writes nothing (the replaced file's row, which holds data, stays beside the
    // active member of its path).
    const std::string settled = sql(t.db, rows);
    const uint64_t rev = t.revision();
    rc::reconcile_on_connection(t.conn, t.d);
    EXPECT_EQ(t.revision(), rev);
    EXPECT_EQ(sql(t.db, rows), settled);
}

// A folder that cannot be read, a path past the system's limit and names that collide once made text
// stop nothing: the rest of the tree is catalogued, deleted files go missing, and what was left out
// keeps its members.
TEST(Reconciler, UnreadableFoldersAndCollidingNamesAreLeftOut) {
    Tree t;
    t.sh(
        "mkdir -p locked/inner open && printf x > locked/x && printf y > locked/inner/y && printf o > open/old.txt"
        " && printf a > \"$(printf 'dup\\377')\" && mkdir \"$(printf 'dup\\376')\"");
    // Deeper than PATH_MAX: made one level at a time, by descriptors.
    const std::string level(200, 'd');
    fs::create_directory(t.root / "deep");
    int dir = ::open((t.root / "deep").c_str(), O_DIRECTORY | O_RDONLY);
    for (int i = 0; i < 22; ++i) {
        ASSERT_EQ(::mkdirat(dir, level.c_str(), 0755), 0);
        const int next = ::openat(dir, level.c_str(), O_DIRECTORY | O_RDONLY);
        ::close(dir);
        dir = next;
    }
    ::close(::openat(dir, "z", O_CREAT | O_WRONLY, 0644));
    ::close(dir);
    EXPECT_EQ(sql(t.db, "SELECT count(*) FROM members;"), "0");
    const auto first = rc::reconcile_on_connection(t.conn, t.d);
    ASSERT_EQ(first.unwalked.size(), 1u);
    EXPECT_TRUE(first.unwalked[0].starts_with("deep/" + level + "/")) << first.unwalked[0];
    EXPECT_FALSE(t.members().contains("dup\xef\xbf\xbd"));
    EXPECT_EQ(t.members().at("locked/inner/y").first, "active");

    // No permission to list one folder; another may be listed but its entries not looked at.
    run("chmod 000 " + quote(t.root / "locked") + " && chmod 400 " + quote(t.root / "open"));
    t.sh("printf n > new.txt && rm \"$(printf 'dup\\377')\" && printf b > \"$(printf 'dup\\377')\"");
    {
        NoReadOverride no_override;
        const auto r = rc::reconcile_on_connection(t.conn, t.d);
        std::vector<std::string> unwalked = r.unwalked;
        std::sort(unwalked.begin(), unwalked.end());
        ASSERT_EQ(unwalked.size(), 3u);
        EXPECT_EQ(unwalked[1], "locked");
        EXPECT_EQ(unwalked[2], "open");
        EXPECT_EQ(r.indexed, 1u);
        EXPECT_EQ(r.missing, 0u);
    }
    run("chmod 755 " + quote(t.root / "locked") + " " + quote(t.root / "open"));
    const auto m = t.members();
    EXPECT_EQ(m.at("new.txt").first, "active");
    for (const char* kept : {"locked", "locked/x", "locked/inner/y", "open/old.txt"})
        EXPECT_EQ(m.at(kept).first, "active") << kept;
    // Readable again: a deletion inside is seen.
    t.sh("rm locked/x");
    const auto r = rc::reconcile_on_connection(t.conn, t.d);
    EXPECT_EQ(r.missing, 1u);
    EXPECT_EQ(r.unwalked.size(), 1u);
    EXPECT_EQ(t.members().at("locked/x").first, "missing");
    t.sh("rm -rf deep");  // past PATH_MAX: left to rm, which walks it by descriptors
}

// An unchanged tree over an unchanged catalog is confirmed from the listing alone (the outcome of the
// run before it, nothing committed), and every outside change after such a run is still seen: a
// file rewritten in place at the same size or only touched, a move between folders, a new folder deep
// down, a folder that cannot be listed, and the catalog changed by another program that raised no
// revision.
TEST(Reconciler, AnUnchangedTreeIsConfirmedWithoutMissingAnOutsideChange) {
    Tree t;
    // Enough folders for their listing to be shared out between threads.
    t.sh(
        "for d in a b c d e f; do mkdir -p $d/inner && for i in $(seq 1 40); do printf $i > $d/f$i.txt; done; done"
        " && printf x > a/inner/x");
    EXPECT_EQ(rc::reconcile_on_connection(t.conn, t.d).indexed, 253u);
    const auto json = [](int active, int indexed, int recovered, const char* unwalked) {
        return fmt::format(R"({{"active":{},"indexed":{},"missing":0,"recovered":{},"unwalked":[{}]}})", active,
                           indexed, recovered, unwalked);
    };
    // Statements of the run that read the member catalog.
    int catalog_reads = 0;
    sqlite3_trace_v2(
        t.conn.getHandle(), SQLITE_TRACE_STMT,
        [](unsigned, void* n, void*, void* x) {
            if (std::string_view(static_cast<const char*>(x)).find("FROM members") != std::string_view::npos)
                ++*static_cast<int*>(n);
            return 0;
        },
        &catalog_reads);
    // Two runs over what is there now: the second answers without reading the catalog.
    const auto unchanged_twice = [&](int active, const char* unwalked) {
        for (int i = 0; i < 2; ++i) {
            const uint64_t rev = t.revision();
            catalog_reads = 0;
            EXPECT_EQ(counts(rc::reconcile_on_connection(t.conn, t.d)), json(active, 0, 0, unwalked)) << "run " << i;
            EXPECT_EQ(t.revision(), rev) << "run " << i;
            if (i == 1) EXPECT_EQ(catalog_reads, 0);
        }
    };
    unchanged_twice(253, "");
    const auto column = [&](const char* col, const char* rel) {
        return sql(t.db, fmt::format("SELECT {} FROM members WHERE relative_path = '{}';", col, rel));
    };

    t.sh("printf Z > b/f7.txt");
    EXPECT_EQ(counts(rc::reconcile_on_connection(t.conn, t.d)), json(253, 0, 0, ""));
    EXPECT_EQ(column("observed_mtime_unix_ms / 1000", "b/f7.txt"), run("stat -c %Y " + quote(t.root / "b/f7.txt")));
    unchanged_twice(253, "");

    t.sh("touch -d @981173106.789 c/f1.txt");
    EXPECT_EQ(counts(rc::reconcile_on_connection(t.conn, t.d)), json(253, 0, 0, ""));
    EXPECT_EQ(column("observed_mtime_unix_ms", "c/f1.txt"), "981173106789");
    unchanged_twice(253, "");

    const std::string id = column("member_id", "d/f3.txt");
    t.sh("mv d/f3.txt e/inner/moved.txt");
    EXPECT_EQ(counts(rc::reconcile_on_connection(t.conn, t.d)), json(253, 0, 0, ""));
    EXPECT_EQ(column("member_id", "e/inner/moved.txt"), id);
    EXPECT_EQ(column("lifecycle", "e/inner/moved.txt"), "active");
    unchanged_twice(253, "");

    t.sh("mkdir f/inner/new");
    EXPECT_EQ(counts(rc::reconcile_on_connection(t.conn, t.d)), json(253, 1, 0, ""));
    unchanged_twice(254, "");

    run("chmod 000 " + quote(t.root / "a/inner"));
    {
        NoReadOverride no_override;
        EXPECT_EQ(counts(rc::reconcile_on_connection(t.conn, t.d)), json(253, 0, 0, R"("a/inner")"));
        unchanged_twice(253, R"("a/inner")");
    }
    run("chmod 755 " + quote(t.root / "a/inner"));
    EXPECT_EQ(column("lifecycle", "a/inner/x"), "active");
    unchanged_twice(254, "");

    sql(t.db, "UPDATE members SET lifecycle = 'missing' WHERE relative_path = 'b/f9.txt';");
    EXPECT_EQ(counts(rc::reconcile_on_connection(t.conn, t.d)), json(254, 0, 1, ""));
    EXPECT_EQ(column("lifecycle", "b/f9.txt"), "active");
    unchanged_twice(254, "");
}

// What each member records is what a single upsert of its path observes (for a name that is not plain
// UTF-8, the catalog path is the lossy text and the facts are those of the real name), for every kind
// of entry a tree holds.
TEST(Reconciler, RecordsWhatASingleUpsertObserves) {
    for (const bool portable : {false, true}) {
        SCOPED_TRACE(portable ? "portable" : "local");
        Home h;
        const ws::WorkspaceDescriptor d = portable ? h.portable("w") : h.local("w");
        const fs::path root = d.root_path;
        run("cd " + quote(root) +
            " && mkdir -p dir/deeper && printf abc > plain.txt && printf 12345 > dir/inner.txt && printf x > "
            "dir/deeper/z"
            " && ln -s plain.txt tofile && ln -s nowhere dangling && ln -s dir todir"
            " && printf odd > \"$(printf 'odd\\377.txt')\" && touch -d @946684798.5 plain.txt"
            // Names the catalog cannot hold (a backslash) stay out, with what is below them.
            " && printf b > 'back\\slash.txt' && mkdir 'dir\\sub' && printf y > 'dir\\sub/in.txt'");
        SQLite::Database conn = ws::db::open_workspace_connection(d);
        const auto r = rc::reconcile_on_connection(conn, d);
        // On disk (raw names) -> catalog path; what lies behind the link to a directory is no member.
        const std::vector<std::pair<std::string, std::string>> entries = {
            {"plain.txt", "plain.txt"},
            {"dir", "dir"},
            {"dir/inner.txt", "dir/inner.txt"},
            {"dir/deeper", "dir/deeper"},
            {"dir/deeper/z", "dir/deeper/z"},
            {"tofile", "tofile"},
            {"dangling", "dangling"},
            {"todir", "todir"},
            {"odd\xff.txt", "odd\xef\xbf\xbd.txt"},
        };
        EXPECT_EQ(r.indexed, entries.size());
        const auto members = st::domain::list_members(conn);
        ASSERT_EQ(members.size(), entries.size());
        std::map<std::string, st::MemberRecord> by_rel;
        for (const auto& m : members) by_rel.emplace(m.relative_path, m);
        for (const auto& [raw, rel] : entries) {
            SCOPED_TRACE(rel);
            ASSERT_TRUE(by_rel.contains(rel));
            const auto& m = by_rel.at(rel);
            const auto up = ws::folder_domain::member_upsert_for(d, root / raw, m.basename);
            EXPECT_EQ(m.relative_path, korvel::services::workspace::types::lossy_utf8(up.relative_path));
            EXPECT_EQ(m.basename, korvel::services::workspace::types::lossy_utf8(fs::path(raw).filename().native()));
            EXPECT_EQ(m.member_kind, up.member_kind);
            EXPECT_EQ(m.observed_size, up.observed_size);
            EXPECT_EQ(m.observed_mtime_unix_ms, up.observed_mtime_unix_ms);
            EXPECT_EQ(m.platform_identity, up.platform_identity);
            EXPECT_EQ(m.lifecycle, st::MemberLifecycle::Active);
        }
        EXPECT_EQ(by_rel.at("todir").member_kind, st::MemberKind::Directory);
        EXPECT_EQ(by_rel.at("plain.txt").observed_mtime_unix_ms, std::optional<uint64_t>(946684798500));
        EXPECT_FALSE(by_rel.at("dangling").observed_size.has_value());
        // Nothing changed on disk: the next run commits nothing.
        EXPECT_FALSE(rc::reconcile_on_connection(conn, d).changed());
    }
}

TEST(Reconciler, RefusesARootThatIsGoneAndAReadOnlyBundle) {
    Tree t;
    t.sh("printf x > f");
    auto gone = t.d;
    gone.root_path = (t.h.root / "nowhere").string();
    EXPECT_EQ(error_of([&] { rc::reconcile_on_connection(t.conn, gone); }), "Workspace root is not a directory");

    auto read_only = t.d;
    read_only.writable = false;
    EXPECT_EQ(error_of([&] { rc::reconcile_on_connection(t.conn, read_only); }),
              "Workspace Folder is read-only until it is added as a workspace");
    EXPECT_EQ(sql(t.db, "SELECT count(*) FROM members;"), "0");

    const auto out = rc::reconcile_outcome_on_connection(t.conn, t.d);
    EXPECT_EQ(out.workspace_id, t.d.workspace_id);
    EXPECT_EQ(out.catalog_revision, t.revision());
}

// Several intents in one transaction raise the revision as many single commits would; one bad intent
// rolls the whole batch back.
TEST(Reconciler, BatchCommitIsAllOrNothingWithPerIntentRevisions) {
    Tree t;
    const uint64_t rev = t.revision();
    std::vector<st::StructuredDomainIntent> ok;
    for (const char* name : {"a", "b", "c"}) {
        st::UpsertMember up;
        up.relative_path = up.basename = name;
        ok.emplace_back(up);
    }
    const auto commits = ws::folder_domain::commit_batch_on(t.conn, t.d, std::move(ok));
    ASSERT_EQ(commits.size(), 3u);
    EXPECT_EQ(commits[0].commit_revision, rev + 1);
    EXPECT_EQ(commits[2].commit_revision, rev + 3);
    EXPECT_EQ(t.revision(), rev + 3);

    std::vector<st::StructuredDomainIntent> bad;
    st::UpsertMember up;
    up.relative_path = up.basename = "d";
    bad.emplace_back(up);
    st::UpsertMember nul;
    nul.relative_path = std::string("e\0f", 3);
    nul.basename = "e";
    bad.emplace_back(nul);
    EXPECT_FALSE(error_of([&] { ws::folder_domain::commit_batch_on(t.conn, t.d, std::move(bad)); }).empty());
    EXPECT_EQ(t.revision(), rev + 3);
    EXPECT_EQ(sql(t.db, "SELECT count(*) FROM members WHERE relative_path = 'd';"), "0");

    std::vector<st::StructuredDomainIntent> note;
    note.emplace_back(st::WriteMemberNote{commits[0].member_id.value(), "x"});
    EXPECT_NE(error_of([&] { ws::folder_domain::commit_batch_on(t.conn, t.d, std::move(note)); }).find("batch"),
              std::string::npos);
}

// --- the scheduler -------------------------------------------------------------------------------

namespace {

// Hooks whose runs block until released, counting what happened.
struct Fake {
    std::mutex mu;
    std::condition_variable cv;
    std::set<std::string> registered{"/r/a", "/r/b", "/r/c", "/r/bad"};
    std::map<std::string, int> runs;
    std::vector<std::string> order;  // run starts
    std::set<std::string> held;      // roots whose runs wait until released
    std::vector<std::string> events;
    std::vector<std::pair<std::string, bool>> availability;
    std::set<std::thread::id> availability_threads;
    int running = 0, max_running = 0;
    bool changed = false;

    rc::ReconcileScheduler::Hooks hooks() {
        rc::ReconcileScheduler::Hooks h;
        h.normalize = [this](const std::string& root) {
            std::string key = root;
            while (key.size() > 1 && key.back() == '/') key.pop_back();
            std::lock_guard lk(mu);
            if (!registered.contains(key)) throw korvel::Error("Folder is not a Workspace Folder: " + root);
            return key;
        };
        h.run = [this](const std::string& key) {
            std::unique_lock lk(mu);
            const int n = ++runs[key];
            order.push_back(key);
            max_running = std::max(max_running, ++running);
            cv.notify_all();
            cv.wait(lk, [&] { return !held.contains(key); });
            --running;
            if (key.starts_with("/r/bad")) throw korvel::Error("run failed");
            rc::ReconcileOutcome o;
            o.workspace_id = "id-" + key;
            o.catalog_revision = static_cast<uint64_t>(n);
            o.result.active = static_cast<uint32_t>(n);
            o.result.indexed = changed ? 1 : 0;
            return o;
        };
        h.set_availability = [this](const std::string& root, bool available) {
            std::lock_guard lk(mu);
            availability.emplace_back(root, available);
            availability_threads.insert(std::this_thread::get_id());
        };
        h.emit = [this](const rc::CatalogReconciledPayload& p) {
            std::lock_guard lk(mu);
            events.push_back(rc::to_json(p).dump());
        };
        return h;
    }
    void hold(const std::string& k) {
        std::lock_guard lk(mu);
        held.insert(k);
    }
    void release(const std::string& k) {
        std::lock_guard lk(mu);
        held.erase(k);
        cv.notify_all();
    }
    void wait_runs(const std::string& k, int n) {
        std::unique_lock lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return runs[k] >= n; })) << k;
    }
    int runs_of(const std::string& k) {
        std::lock_guard lk(mu);
        return runs[k];
    }
};

}  // namespace

TEST(ReconcileScheduler, QueueingCoalescesAndARunningRootRunsOnceMore) {
    Fake f;
    rc::ReconcileScheduler s(f.hooks(), 1);
    f.hold("/r/a");
    s.queue("/r/a");
    f.wait_runs("/r/a", 1);
    // b waits in the queue behind the running a: five requests leave it queued once.
    for (int i = 0; i < 5; ++i) s.queue("/r/b/");
    // a asked for while it runs: exactly one more run, taken before b.
    s.queue("/r/a");
    s.queue("/r/a");
    f.release("/r/a");
    s.wait_idle();
    EXPECT_EQ(f.runs_of("/r/a"), 2);
    EXPECT_EQ(f.runs_of("/r/b"), 1);
    EXPECT_EQ(s.job_count(), 0u);  // idle jobs are dropped
    // Nothing changed: no event; every success marks its root available.
    EXPECT_TRUE(f.events.empty());
    EXPECT_EQ(f.availability.size(), 3u);
}

TEST(ReconcileScheduler, WaitersGetTheNextRunAndUnregisteredRootsAreRefused) {
    Fake f;
    f.changed = true;
    rc::ReconcileScheduler s(f.hooks(), 2);
    f.hold("/r/a");
    s.queue("/r/a");
    f.wait_runs("/r/a", 1);
    std::vector<std::thread> callers;
    std::atomic<int> answered{0};
    std::vector<uint32_t> got(2);
    for (int i = 0; i < 2; ++i)
        callers.emplace_back([&, i] {
            got[i] = s.reconcile("/r/a").active;
            ++answered;
        });
    // Both wait behind the run in progress and are answered by the one after it.
    while (s.waiter_count() < 2) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(answered.load(), 0);
    f.release("/r/a");
    for (auto& c : callers) c.join();
    EXPECT_EQ(got, (std::vector<uint32_t>{2, 2}));

    EXPECT_EQ(error_of([&] { s.reconcile("/r/elsewhere"); }), "Folder is not a Workspace Folder: /r/elsewhere");
    s.queue("/r/elsewhere");  // dropped without a word
    s.wait_idle();
    EXPECT_EQ(f.runs_of("/r/elsewhere"), 0);
    // The event names the root as the caller gave it.
    ASSERT_FALSE(f.events.empty());
    EXPECT_EQ(
        f.events.back(),
        R"({"workspaceId":"id-/r/a","rootPath":"/r/a","catalogRevision":2,"result":{"active":2,"indexed":1,"missing":0,"recovered":0,"unwalked":[]}})");
}

TEST(ReconcileScheduler, AReconcileJumpsTheQueueAndTwoWorkersRunTwoRoots) {
    Fake f;
    rc::ReconcileScheduler s(f.hooks(), 2);
    f.hold("/r/a");
    f.hold("/r/b");
    s.queue("/r/a");
    s.queue("/r/b");
    f.wait_runs("/r/a", 1);
    f.wait_runs("/r/b", 1);
    s.queue("/r/c");
    s.queue("/r/bad");
    std::thread caller([&] { EXPECT_EQ(error_of([&] { s.reconcile("/r/bad"); }), "run failed"); });
    while (s.waiter_count() < 1) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(f.runs_of("/r/c"), 0);  // the third root waits for a free worker
    f.release("/r/a");
    f.wait_runs("/r/c", 1);
    {
        // The waited-for root went first although it was queued after c.
        std::lock_guard lk(f.mu);
        ASSERT_EQ(f.order.size(), 4u);
        EXPECT_EQ(f.order[2], "/r/bad");
        EXPECT_EQ(f.order[3], "/r/c");
    }
    f.release("/r/b");
    caller.join();
    s.wait_idle();
    EXPECT_EQ(f.max_running, 2);
}

TEST(ReconcileScheduler, FailuresWithoutWaitersRetryThreeTimesThenStop) {
    Fake f;
    rc::ReconcileScheduler s(f.hooks(), 2, {10ms, 20ms, 30ms});
    s.queue("/r/bad");
    s.wait_idle();
    EXPECT_EQ(f.runs_of("/r/bad"), 4);  // the run and three retries
    EXPECT_EQ(s.job_count(), 0u);
    EXPECT_TRUE(f.availability.empty());  // a failed run changes no availability
    s.queue("/r/bad");                    // a new request starts the count again
    s.wait_idle();
    EXPECT_EQ(f.runs_of("/r/bad"), 8);
}

// Retries of several failing roots arrive while the timer thread waits for the earliest one: the list
// of timed entries grows under it (its elements move), and the wait must not read the moved time point.
TEST(ReconcileScheduler, RetriesAddedWhileTheTimerWaitsAreAllRun) {
    Fake f;
    for (int i = 0; i < 24; ++i) f.registered.insert("/r/bad" + std::to_string(i));
    rc::ReconcileScheduler s(f.hooks(), 2, {150ms, 40ms, 10ms});
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 24; ++i) {
            s.queue("/r/bad" + std::to_string(i));
            s.queue_root_unavailable("/r/gone" + std::to_string(i));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * round));
    }
    s.wait_idle();
    for (int i = 0; i < 24; ++i) EXPECT_GE(f.runs_of("/r/bad" + std::to_string(i)), 4) << i;
    EXPECT_EQ(s.job_count(), 0u);
}

TEST(ReconcileScheduler, VanishedRootsAreRecordedOnOneThreadAndStoppingAnswersWaiters) {
    Fake f;
    std::optional<rc::ReconcileScheduler> s;
    s.emplace(f.hooks(), 1);
    for (int i = 0; i < 50; ++i) s->queue_root_unavailable(i % 2 ? "/r/a" : "/r/b");
    s->wait_idle();
    EXPECT_EQ(f.availability_threads.size(), 1u);
    EXPECT_LE(f.availability.size(), 50u);
    EXPECT_GE(f.availability.size(), 2u);
    for (const auto& [root, available] : f.availability) EXPECT_FALSE(available) << root;

    f.hold("/r/a");
    s->queue("/r/a");
    f.wait_runs("/r/a", 1);
    std::thread caller(
        [&] { EXPECT_EQ(error_of([&] { s->reconcile("/r/b"); }), "Member catalog reconciliation worker stopped"); });
    while (s->waiter_count() < 1) std::this_thread::sleep_for(1ms);
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        f.release("/r/a");
    });
    // Stopping the scheduler answers the caller waiting on b instead of leaving it hanging.
    s.reset();
    caller.join();
    releaser.join();
    EXPECT_EQ(f.runs_of("/r/b"), 0);
}

// The process's reconciler over the real access runtime: a run under the slot's maintenance write,
// the event with the root as given, the availability recorded in the profile, refusals of other folders.
TEST(MemberCatalogReconciler, RunsUnderTheAccessRuntimeAndTellsTheWindows) {
    Home h;
    korvel::folder_store::workspace_access::init_workspace_access(*h.store);
    const auto d = h.local("w");
    run("cd " + quote(d.root_path) + " && mkdir sub && printf a > a && printf b > sub/b && ln -s w " +
        quote(h.root / "link"));
    std::mutex mu;
    std::vector<std::string> events;
    rc::MemberCatalogReconciler r(h.store, [&](const rc::CatalogReconciledPayload& p) {
        std::lock_guard lk(mu);
        events.push_back(rc::to_json(p).dump());
    });
    const fs::path profile = h.root / "home" / "data" / "profile.db";
    const std::string availability = "SELECT availability FROM folder_locations WHERE location_state = 'current';";

    EXPECT_EQ(counts(r.reconcile(d.root_path + "/")),
              R"({"active":0,"indexed":3,"missing":0,"recovered":0,"unwalked":[]})");
    const std::string revision =
        sql(fs::path(d.storage_root) / "metadata.db", "SELECT commit_revision FROM workspace_state;");
    {
        std::lock_guard lk(mu);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], R"({"workspaceId":")" + d.workspace_id + R"(","rootPath":")" + d.root_path +
                                 R"(/","catalogRevision":)" + revision +
                                 R"(,"result":{"active":0,"indexed":3,"missing":0,"recovered":0,"unwalked":[]}})");
    }
    // Through a link to the root: the same job, nothing new, no event.
    EXPECT_EQ(counts(r.reconcile((h.root / "link").string())),
              R"({"active":3,"indexed":0,"missing":0,"recovered":0,"unwalked":[]})");
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(sql(profile, availability), "available");
    // A file renamed behind the app's back keeps its member at its new path; the windows hear of it,
    // for their member lists still name the old path.
    run("mv " + quote(d.root_path + "/a") + " " + quote(d.root_path + "/renamed"));
    EXPECT_EQ(counts(r.reconcile(d.root_path)), R"({"active":3,"indexed":0,"missing":0,"recovered":0,"unwalked":[]})");
    {
        std::lock_guard lk(mu);
        ASSERT_EQ(events.size(), 2u) << "a run that only moved a member tells the windows";
        EXPECT_NE(events[1].find(R"("result":{"active":3,"indexed":0,"missing":0,"recovered":0,"unwalked":[]})"),
                  std::string::npos)
            << events[1];
    }

    fs::create_directories(h.root / "plain");
    EXPECT_EQ(error_of([&] { r.reconcile((h.root / "plain").string()); }),
              "Not a Korvel Workspace Folder (descriptor not found)");

    r.queue_root_unavailable(d.root_path);
    for (int i = 0; i < 500 && sql(profile, availability) != "unavailable"; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(sql(profile, availability), "unavailable");
}

// A rename in the explorer keeps the member in a registered workspace; containment is by components.
TEST(CatalogMoves, ARenameInTheExplorerKeepsTheMember) {
    Home h;
    korvel::folder_store::workspace_access::init_workspace_access(*h.store);
    const auto d = h.local("w");
    testutil::write_file(fs::path(d.root_path) / "a.md", "a");
    rc::MemberCatalogReconciler::run_in_runtime(*h.store, d.root_path);
    const fs::path db = fs::path(d.storage_root) / "metadata.db";
    const std::string id = sql(db, "SELECT member_id FROM members WHERE relative_path = 'a.md';");
    korvel::services::filesystem::rename_path_with_folder_store(*h.store, (fs::path(d.root_path) / "a.md").string(),
                                                                "b.md");
    EXPECT_EQ(sql(db, "SELECT member_id, lifecycle FROM members WHERE relative_path = 'b.md';"), id + "|active");
    EXPECT_EQ(counts(rc::MemberCatalogReconciler::run_in_runtime(*h.store, d.root_path).result),
              R"({"active":1,"indexed":0,"missing":0,"recovered":0,"unwalked":[]})");
    EXPECT_EQ(sql(db, "SELECT count(*) FROM members;"), "1");

    namespace cat = korvel::services::workspace_access_ops::catalog;
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"/a/b", "/a/b", true},   {"/a/b", "/a/b/c", true}, {"/a/b/", "/a/b/c", true},
        {"/a/b", "/a/bc", false}, {"/a/b", "/a", false},    {"/", "/x", true},
    };
    for (const auto& [root, path, in] : cases) EXPECT_EQ(cat::at_or_below(root, path), in) << root << " " << path;
}

// The explorer's move of many files into a subfolder, with the reconciler asked to run all the while
// (as the folder watch asks for it at every change): every file keeps its member, and so its data;
// an item moved over another file takes the path, the replaced file's member goes missing.
TEST(CatalogMoves, AMoveOfManyFilesKeepsEveryMemberWithTheReconcilerRunning) {
    Home h;
    korvel::folder_store::workspace_access::init_workspace_access(*h.store);
    const auto d = h.local("w");
    const fs::path root = d.root_path, db = fs::path(d.storage_root) / "metadata.db";
    constexpr int kFiles = 2000;
    run("cd " + quote(root) + " && mkdir dst && for i in $(seq " + std::to_string(kFiles) +
        "); do printf $i > f$i.txt; done && printf old > dst/f1.txt");
    rc::MemberCatalogReconciler::run_in_runtime(*h.store, d.root_path);
    const std::string ids_of =
        "SELECT relative_path || '=' || member_id FROM members WHERE lifecycle = 'active' ORDER BY 1;";
    const std::string replaced = sql(db, "SELECT member_id FROM members WHERE relative_path = 'dst/f1.txt';");
    std::map<std::string, std::string> before;
    for (int i = 1; i <= kFiles; ++i)
        before["f" + std::to_string(i) + ".txt"] =
            sql(db, "SELECT member_id FROM members WHERE relative_path = 'f" + std::to_string(i) + ".txt';");

    rc::MemberCatalogReconciler r(h.store, [](const rc::CatalogReconciledPayload&) {});
    std::atomic<bool> stop{false};
    std::thread watch([&] {
        while (!stop) {
            r.queue(d.root_path);
            r.queue((root / "dst").string());
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::string> sources;
    for (int i = 1; i <= kFiles; ++i) sources.push_back((root / ("f" + std::to_string(i) + ".txt")).string());
    const auto ops = korvel::services::filesystem::move_files_with_folder_store(
        *h.store, sources, (root / "dst").string(), korvel::services::filesystem::ConflictResolution::Replace);
    // A rename racing the same runs.
    const std::string renamed = korvel::services::filesystem::rename_path_with_folder_store(
        *h.store, (root / "dst" / "f2.txt").string(), "two.txt");
    stop = true;
    watch.join();
    const auto last = r.reconcile(d.root_path);
    // The runs queued last may still be writing; the checks below read the bundle with the sqlite3
    // tool, which does not wait for a lock.
    r.wait_idle();

    int failed = 0;
    for (const auto& op : ops) failed += op.done() ? 0 : 1;
    EXPECT_EQ(failed, 0) << (ops.empty() || !ops[0].error ? "" : *ops[0].error);
    EXPECT_EQ(last.indexed, 0u);
    EXPECT_EQ(last.missing, 0u);
    int kept = 0;
    std::map<std::string, std::string> after;
    for (const auto& line : [&] {
             std::vector<std::string> lines;
             std::string all = sql(db, ids_of), cur;
             for (char c : all) {
                 if (c == '\n')
                     lines.push_back(std::exchange(cur, {}));
                 else
                     cur += c;
             }
             if (!cur.empty()) lines.push_back(cur);
             return lines;
         }()) {
        const auto eq = line.find('=');
        after[line.substr(0, eq)] = line.substr(eq + 1);
    }
    for (int i = 1; i <= kFiles; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        const std::string now = i == 2 ? "dst/two.txt" : "dst/" + name;
        kept += after.contains(now) && after.at(now) == before.at(name) ? 1 : 0;
    }
    EXPECT_EQ(kept, kFiles);
    EXPECT_EQ(after.size(), static_cast<size_t>(kFiles) + 1);  // the files and dst
    // The replaced file's member, which holds nothing, is missing; or, when a run refreshed it with the
    // incoming file's facts before the catalog move, it was a second row for that file and is settled.
    const std::string replaced_state = sql(db, "SELECT lifecycle FROM members WHERE member_id = '" + replaced + "';");
    EXPECT_TRUE(replaced_state == "missing" || replaced_state.empty()) << replaced_state;
    EXPECT_EQ(sql(db, "SELECT count(*) FROM members WHERE lifecycle = 'missing' AND relative_path <> 'dst/f1.txt';"),
              "0");
    EXPECT_EQ(renamed, (root / "dst" / "two.txt").string());
}

// Flatten and Bulk Rename in an open workspace, with the reconciler asked to run all the while: each
// is one batch under the writer locks, so every file keeps its member (and so its data) through the
// flatten, through names swapped in pairs and through plain renames. A reconcile between the renames
// on disk and their catalog moves would see the swapped files at each other's paths.
TEST(CatalogMoves, FlattenAndBulkRenameKeepEveryMemberWithTheReconcilerRunning) {
    namespace fsx = korvel::services::filesystem;
    namespace br = korvel::services::bulk_rename;
    Home h;
    korvel::folder_store::workspace_access::init_workspace_access(*h.store);
    const auto d = h.local("w");
    const fs::path root = d.root_path, db = fs::path(d.storage_root) / "metadata.db";
    constexpr int kFiles = 400;
    run("cd " + quote(root) + " && mkdir sub && for i in $(seq " + std::to_string(kFiles) +
        "); do printf f$i > sub/f$i.txt; printf g$i > g$i.txt; done");
    rc::MemberCatalogReconciler::run_in_runtime(*h.store, d.root_path);
    // inode -> member id of every active file member
    const auto by_inode = [&] {
        std::map<ino_t, std::string> out;
        std::string all = sql(db, "SELECT relative_path || '=' || member_id FROM members WHERE lifecycle = 'active';") +
                          "\n",
                    line;
        for (char c : all) {
            if (c != '\n') {
                line += c;
                continue;
            }
            const auto eq = line.find('=');
            struct stat sb {};
            if (eq != std::string::npos && ::lstat((root / line.substr(0, eq)).c_str(), &sb) == 0 &&
                S_ISREG(sb.st_mode))
                out[sb.st_ino] = line.substr(eq + 1);
            line.clear();
        }
        return out;
    };
    const auto before = by_inode();
    ASSERT_EQ(before.size(), 2u * kFiles);

    // Each run first looks, under the same writer lock, for a file member whose path no longer holds
    // the file it records: a move on disk whose catalog move has not happened yet.
    std::atomic<int> runs{0}, half_moves{0};
    rc::MemberCatalogReconciler r(
        h.store, [](const rc::CatalogReconciledPayload&) {},
        [&](korvel::folder_store::FolderStoreState& store, const std::string& key) {
            return store.workspace_access()->with_maintenance_workspace_write_for_path(
                key, [&](SQLite::Database& db, const ws::WorkspaceDescriptor& wd) {
                    ++runs;
                    for (const auto& m : st::domain::list_members(db))
                        if (m.lifecycle == st::MemberLifecycle::Active && m.member_kind == st::MemberKind::File &&
                            ws::folder_domain::platform_identity(root / m.relative_path) != m.platform_identity) {
                            ++half_moves;
                            break;
                        }
                    return rc::reconcile_outcome_on_connection(db, wd);
                });
        });
    std::atomic<bool> stop{false};
    std::thread watch([&] {
        while (!stop) {
            r.queue(d.root_path);
            std::this_thread::sleep_for(1ms);
        }
    });
    const auto registry = fsx::RegistrySteps::of(*h.store);
    const auto flattened = fsx::flatten_directory(registry, (root / "sub").string());
    std::vector<br::BulkRenamePath> swaps, renames;
    for (int i = 1; i + 1 <= kFiles; i += 2) {
        const auto g = [&](int n) { return (root / ("g" + std::to_string(n) + ".txt")).string(); };
        swaps.push_back({g(i), g(i + 1)});
        swaps.push_back({g(i + 1), g(i)});
    }
    for (int i = 1; i <= kFiles; ++i)
        renames.push_back({(root / ("f" + std::to_string(i) + ".txt")).string(),
                           (root / ("e" + std::to_string(i) + ".txt")).string()});
    const auto swapped = br::bulk_rename(registry, h.root / "journals", swaps);
    const auto renamed = br::bulk_rename(registry, h.root / "journals", renames);
    stop = true;
    watch.join();
    const auto last = r.reconcile(d.root_path);
    r.wait_idle();

    int failed = 0;
    for (const auto& m : flattened) failed += m.error ? 1 : 0;
    EXPECT_EQ(failed, 0) << (flattened.empty() || !flattened[0].error ? "" : *flattened[0].error);
    EXPECT_TRUE(swapped.committed) << swapped.message;
    EXPECT_TRUE(renamed.committed) << renamed.message;
    EXPECT_EQ(last.indexed, 0u);
    EXPECT_EQ(half_moves, 0) << "of " << runs << " runs";
    EXPECT_GT(runs, 1);
    const auto after = by_inode();
    int kept = 0;
    for (const auto& [ino, id] : before) kept += after.contains(ino) && after.at(ino) == id ? 1 : 0;
    EXPECT_EQ(kept, 2 * kFiles);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(sql(db, "SELECT count(*) FROM members WHERE lifecycle = 'active' AND relative_path LIKE 'sub/%';"), "0");
}
