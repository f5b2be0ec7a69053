// The member-file and backlink commands through the dispatcher: the three listings, making a file a
// member, backlinks by workspace id or by stored path, and a restart that reads the members back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "folder_store/workspace_access/write_closures.hpp"
#include "workspace_commands/folders_fixture.hpp"

namespace {

using wscmd::CommandHome;
using wscmd::json;
using wscmd::ordered_json;
namespace fs = std::filesystem;
namespace closures = korvel::folder_store::workspace_access::closures;
namespace types = korvel::services::workspace::types;
using Descriptor = korvel::services::workspace::WorkspaceDescriptor;

// Makes the missing parent folders first, so a nested path such as docs/deeper/leaf.md needs no
// setup. The stream is a temporary that closes at the end of its statement, so the text is written
// out before the next command looks at the disk.
void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}
// Joins one field of the rows with commas in the order they came, so a single comparison checks
// content and order together; no rows give an empty string. The field must be a string, as get
// throws on another type.
std::string names_of(const ordered_json& rows, const char* key = "filename") {
    std::string out;
    for (const auto& r : rows) out += (out.empty() ? "" : ",") + r[key].get<std::string>();
    return out;
}

// The workspace d is made by a member initializer, which runs after the CommandHome constructor,
// so the store is already registered with the application by then.
struct FilesHome : CommandHome {
    Descriptor d = local("Library");
    // Takes a path relative to the root of d and returns the member id. A refusal is recorded as a
    // test failure but does not stop the test: the caller gets an empty string and runs on.
    std::string add(const std::string& relative) {
        const std::string p = path(d, relative);
        auto r = call("add_file_to_workspace_cmd",
                      {{"workspacePath", d.root_path}, {"filePath", p}, {"filename", fs::path(p).filename().string()}});
        EXPECT_TRUE(r.ok) << relative << ": " << r.text;
        return r.ok ? r.value.get<std::string>() : "";
    }
    // Counts the rows straight from the database, past the commands under test. The result is
    // text, and callers compare it with an earlier count instead of assuming that a new workspace
    // starts at zero.
    std::string members() { return q(d, "SELECT count(*) FROM members"); }
};

TEST(WorkspaceFolderFileCommands, AddingAFileMakesOneMemberAndTheListingShowsIt) {
    FilesHome h;
    put(h.path(h.d, "b.txt"), "hello");
    const std::string before = h.members();
    const std::string id = h.add("b.txt");
    // 36 is the length of a UUID in text form, 32 hex digits and 4 dashes. The empty string of a
    // failed add stops the test here.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(h.add("b.txt"), id);
    EXPECT_EQ(std::stoi(h.members()), std::stoi(before) + 1);
    // The repeated add is one of the two counted, although it returned the old id and the member
    // count rose by one.
    EXPECT_EQ(h.access->slot_for_path(h.d.root_path)->revisions().catalog, 3u);  // two additions

    struct stat st {};
    ASSERT_EQ(::stat(h.path(h.d, "b.txt").c_str(), &st), 0);
    auto files = h.call("get_workspace_files_cmd", {{"path", h.d.root_path}});
    ASSERT_TRUE(files.ok) << files.text;
    ASSERT_EQ(files.value.size(), 1u) << files.text;
    // The moment of creation cannot be known beforehand, so it is taken from the answer itself;
    // the text comparison below then fixes its place among the keys.
    const auto created = files.value[0]["createdAt"].get<int64_t>();
    // Whole milliseconds with the rest cut off: 5 s and 1999999 ns give 5001. The seconds are
    // widened to 64 bits before the multiplication so that a narrower time type cannot overflow.
    const int64_t mtime_ms = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    EXPECT_EQ(files.text, R"([{"id":")" + id + R"(","path":")" + h.path(h.d, "b.txt") +
                              R"(","filename":"b.txt","fileSize":5,"modifiedAt":)" + std::to_string(mtime_ms) +
                              R"(,"createdAt":)" + std::to_string(created) +
                              R"(,"status":"active","isDir":false,"isChildWorkspace":false}])");

    // A file that does not exist (yet) is accepted without what the disk would say.
    const std::string later = h.add("later.md");
    auto again = h.call("get_workspace_files_cmd", {{"path", h.d.root_path}});
    ASSERT_EQ(again.value.size(), 2u) << again.text;
    EXPECT_EQ(again.value[1]["id"], later);
    EXPECT_EQ(again.value[1]["fileSize"].dump(), "null");

    // Outside the root: refused, nothing made, nothing raised.
    put(h.root / "outside.txt", "x");
    // Taken just before the refused calls, so that the comparison after them covers all the
    // revisions at once.
    const auto revisions = h.access->slot_for_path(h.d.root_path)->revisions();
    EXPECT_EQ(h.error("add_file_to_workspace_cmd", {{"workspacePath", h.d.root_path},
                                                    {"filePath", (h.root / "outside.txt").string()},
                                                    {"filename", "outside.txt"}}),
              "File is outside the resolved Workspace root");
    // This path begins with the text of the root and leaves it through "..", so a plain prefix
    // comparison would let it in.
    EXPECT_EQ(h.error("add_file_to_workspace_cmd", {{"workspacePath", h.d.root_path},
                                                    {"filePath", h.d.root_path + "/../outside.txt"},
                                                    {"filename", "outside.txt"}}),
              "File is outside the resolved Workspace root");
    // The two new members are b.txt and later.md; the refused calls added none.
    EXPECT_EQ(std::stoi(h.members()), std::stoi(before) + 2);
    EXPECT_EQ(h.access->slot_for_path(h.d.root_path)->revisions(), revisions);
    EXPECT_EQ(h.error("get_workspace_files_cmd", {{"path", (h.root).string()}}),
              "Not a Korvel Workspace Folder (descriptor not found)");
}

TEST(WorkspaceFolderFileCommands, BriefAndPerDirectoryListings) {
    FilesHome h;
    put(h.path(h.d, "Zeta.txt"), "z");
    put(h.path(h.d, "alpha.txt"), "a");
    put(h.path(h.d, ".hidden"), "h");
    put(h.path(h.d, "docs/inner.md"), "i");
    put(h.path(h.d, "docs/deeper/leaf.md"), "l");
    // Five paths become members: alpha.txt, docs, inner.md, deeper and leaf.md. Zeta.txt and
    // .hidden exist on disk without being added, which is what separates the brief listing from
    // the member listings below.
    const std::string alpha = h.add("alpha.txt");
    const std::string docs = h.add("docs");
    const std::string inner = h.add("docs/inner.md");
    h.add("docs/deeper");
    h.add("docs/deeper/leaf.md");
    // A link to a folder is listed but not entered.
    std::filesystem::create_directory_symlink(h.path(h.d, "docs"), h.path(h.d, "loop"));

    // Entering the link would list deeper, inner.md and leaf.md a second time, so the seven names
    // expected below also show that the walk stops at it. In plain byte order Zeta.txt would come
    // before alpha.txt.
    auto brief = h.call("get_workspace_files_brief_cmd", {{"path", h.d.root_path}});
    ASSERT_TRUE(brief.ok) << brief.text;
    // By lower-cased name; the dot-file left out; folders included.
    EXPECT_EQ(names_of(brief.value), "alpha.txt,deeper,docs,inner.md,leaf.md,loop,Zeta.txt");
    ordered_json zeta;
    for (const auto& row : brief.value) {
        if (row["filename"] == "alpha.txt")
            EXPECT_EQ(row.dump(), R"({"id":")" + alpha + R"(","path":")" + h.path(h.d, "alpha.txt") +
                                      R"(","filename":"alpha.txt","isDir":false})");
        if (row["filename"] == "docs") EXPECT_EQ(row["id"], docs);
        if (row["filename"] == "Zeta.txt") zeta = row;
    }
    // The file that is no member gets a new id on every call, and stays no member.
    auto second = h.call("get_workspace_files_brief_cmd", {{"path", h.d.root_path}});
    // The indexes follow the sorted names above: 0 is alpha.txt, 5 is loop and 6 is Zeta.txt.
    EXPECT_NE(second.value[6]["id"], zeta["id"]);
    EXPECT_EQ(second.value[5]["isDir"], true);  // the link, by what it leads to
    EXPECT_EQ(second.value[0]["id"], alpha);
    EXPECT_EQ(h.call("get_workspace_files_cmd", {{"path", h.d.root_path}}).value.size(), 5u);

    struct Case {
        std::string dir;
        std::string answer;  // file names, or the failure text
        bool ok;
    };
    // The rows are members lying directly in the asked folder: Zeta.txt is missing from the root's
    // answer as no member, and leaf.md from that of docs as it lies one level deeper. A trailing
    // slash changes nothing. The "-other" folder shares the root's text as a prefix and must still
    // be refused.
    const std::vector<Case> cases = {
        {h.d.root_path, "alpha.txt,docs", true},
        {h.d.root_path + "/", "alpha.txt,docs", true},
        {h.path(h.d, "docs"), "deeper,inner.md", true},
        {h.path(h.d, "docs/deeper/"), "leaf.md", true},
        {h.path(h.d, "empty"), "", true},
        {h.root.string(), "Directory is not inside the Workspace Folder root", false},
        {h.d.root_path + "-other", "Directory is not inside the Workspace Folder root", false},
    };
    // Both folders have to exist before the loop runs, so that the sibling is refused for its
    // place and not for being absent.
    fs::create_directories(h.path(h.d, "empty"));
    fs::create_directories(h.d.root_path + "-other");
    for (const auto& c : cases) {
        auto r = h.call("get_workspace_files_for_dir_cmd", {{"workspacePath", h.d.root_path}, {"dirPath", c.dir}});
        EXPECT_EQ(r.ok, c.ok) << c.dir << ": " << r.text;
        EXPECT_EQ(r.ok ? names_of(r.value) : r.text, c.answer) << c.dir;
    }
    auto docs_rows =
        h.call("get_workspace_files_for_dir_cmd", {{"workspacePath", h.d.root_path}, {"dirPath", h.path(h.d, "docs")}});
    EXPECT_EQ(docs_rows.value[1]["id"], inner);
    EXPECT_EQ(docs_rows.value[0]["isDir"], true);

    // The root gone: the brief listing says so.
    fs::remove_all(h.d.root_path);
    // A plain file now stands at the root's path, so the path exists but cannot be listed.
    put(h.d.root_path, "now a file");
    EXPECT_EQ(h.error("get_workspace_files_brief_cmd", {{"path", h.d.root_path}}), "Path is not a directory");
}

TEST(WorkspaceFolderFileCommands, BacklinksByWorkspaceIdOrByStoredPath) {
    FilesHome h;
    const Descriptor target = h.local("Target");
    put(h.path(target, "t.md"), "t");
    auto t = h.call("add_file_to_workspace_cmd",
                    {{"workspacePath", target.root_path}, {"filePath", h.path(target, "t.md")}, {"filename", "t.md"}});
    ASSERT_TRUE(t.ok) << t.text;
    const std::string tid = t.value.get<std::string>();

    types::PropertyConfig config;
    config.target_collection = target.root_path;
    config.target_workspace_id = target.workspace_id;
    // The relation properties and their cells are written through the closures directly, since the
    // subject here is reading them back through the command.
    const auto links = closures::create_one_way_relation_property(*h.access, h.d.root_path, "Links", config);
    const auto refs = closures::create_one_way_relation_property(*h.access, h.d.root_path, "Refs", config);
    // Builds one stored edge, with the workspace id both inside the target and beside it in the
    // pair. Path and id are passed separately so that a test can let them disagree.
    auto edge = [&](const std::string& workspace_path, const std::optional<std::string>& workspace_id,
                    const std::string& file_id) {
        types::RelationTarget r;
        r.workspace_path = workspace_path;
        r.target_workspace_id = workspace_id;
        r.file_id = file_id;
        r.file_path = workspace_path + "/t.md";
        r.filename = "t.md";
        return std::make_pair(r, workspace_id);
    };
    // Writes the source file and sets one relation cell of it. Calling it again for the same file
    // with another property fills a second cell, as m.md does below.
    auto relate = [&](const std::string& name, const types::PropertyDef& p, const closures::ResolvedTargets& targets) {
        put(h.path(h.d, name), name);
        closures::set_file_relations_cell(*h.access, h.d.root_path, h.path(h.d, name), name, p.id, targets);
    };
    // Two relation properties of one file: two rows.
    relate("m.md", links, {edge(target.root_path, target.workspace_id, tid)});
    relate("m.md", refs, {edge(target.root_path, target.workspace_id, tid)});
    // An edge recorded when the target workspace lived elsewhere still matches by its id.
    relate("a.md", links, {edge("/old/place/Target", target.workspace_id, tid)});
    // Another file of the target: no row.
    relate("z.md", links, {edge(target.root_path, target.workspace_id, closures::fresh_uuid())});
    // A collection that is not registered: matched by the stored path; two edges of one cell, one row.
    const std::string gone_file = closures::fresh_uuid();
    relate(
        "g.md", links,
        {edge("/gone/Coll", closures::fresh_uuid(), gone_file), edge("/gone/Coll", closures::fresh_uuid(), gone_file)});

    // Builds the expected row. Adding a file that is already a member answers the id it has, so
    // the add command serves here as a lookup.
    auto row = [&](const std::string& name, const types::PropertyDef& p) {
        const std::string id =
            h.call("add_file_to_workspace_cmd",
                   {{"workspacePath", h.d.root_path}, {"filePath", h.path(h.d, name)}, {"filename", name}})
                .value.get<std::string>();
        return R"({"sourceCollection":")" + h.d.root_path + R"(","sourceFileId":")" + id + R"(","sourceFilePath":")" +
               h.path(h.d, name) + R"(","sourceFilename":")" + name + R"(","propertyId":")" + p.id +
               R"(","propertyName":")" + p.display_name + R"("})";
    };
    auto backlinks = [&](const std::string& collection, const std::string& file_id) {
        return h.call("get_backlinks_cmd",
                      {{"workspacePath", h.d.root_path}, {"targetCollection", collection}, {"targetFileId", file_id}});
    };
    auto by_id = backlinks(target.root_path, tid);
    ASSERT_TRUE(by_id.ok) << by_id.text;
    // The expected order is by source file and then by property: a.md comes first although m.md
    // was related before it.
    EXPECT_EQ(by_id.text, "[" + row("a.md", links) + "," + row("m.md", links) + "," + row("m.md", refs) + "]");
    EXPECT_EQ(backlinks("/gone/Coll", gone_file).text, "[" + row("g.md", links) + "]");
    // The collection matches but the file does not, so there is no row: both have to agree.
    EXPECT_EQ(backlinks("/gone/Coll", tid).text, "[]");
    // The old path belongs to no registered workspace, so the stored path decides. The edges of
    // m.md hold the current path and stay out.
    EXPECT_EQ(backlinks("/old/place/Target", tid).text, "[" + row("a.md", links) + "]");
    EXPECT_EQ(
        h.error("get_backlinks_cmd",
                {{"workspacePath", h.root.string()}, {"targetCollection", target.root_path}, {"targetFileId", tid}}),
        "Not a Korvel Workspace Folder (descriptor not found)");
}

TEST(WorkspaceFolderFileCommands, ARestartReadsTheMembersBack) {
    FilesHome h;
    put(h.path(h.d, "kept.txt"), "k");
    const std::string id = h.add("kept.txt");
    // The whole text is kept, so the sizes and both timestamps have to survive the restart as well
    // as the id.
    const std::string before = h.call("get_workspace_files_cmd", {{"path", h.d.root_path}}).text;
    wscmd::Restarted again(h);
    auto files = again.call("get_workspace_files_cmd", {{"path", h.d.root_path}});
    EXPECT_EQ(files.text, before);
    EXPECT_EQ(files.value[0]["id"], id);
}

}  // namespace
