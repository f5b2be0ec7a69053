// File entries and link facts on real files.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "directory_runtime/helpers.hpp"
#include "lib/command_table.hpp"
#include "services/filesystem/entry.hpp"
#include "services/filesystem/listing.hpp"
#include "support/fake_app.hpp"

using namespace korvel;
using namespace korvel::testing;
using namespace korvel::services::filesystem;

TEST(FileEntry, LinksFilesFoldersAndPackages) {
    Tree t;
    write_file(t / "file.txt", "hello");
    fs::create_directory(t / "dir");
    fs::create_symlink(t / "file.txt", t / "to-file");
    fs::create_symlink(t / "dir", t / "Docs");
    // The package rule looks at the link's own name, not at its target: this link and Docs point
    // at the same plain folder, yet this one is reported as a file and Docs as a folder.
    fs::create_symlink(t / "dir", t / "Tool.app");
    fs::create_symlink(t / "nowhere", t / "broken");
    // A link to itself can never be resolved, so it has to come out the same as a link whose
    // target is absent.
    fs::create_symlink(t / "self", t / "self");

    auto f = get_path_entry(t.str("to-file"));
    EXPECT_TRUE(f.is_symlink && f.is_file && !f.is_dir && !f.symlink_broken);
    EXPECT_EQ(f.symlink_target, t.str("file.txt"));
    // Size follows the link: 5 is the length of "hello" in the target, not the length of the
    // stored target path.
    EXPECT_EQ(f.size, 5u);

    auto d = get_path_entry(t.str("Docs"));
    EXPECT_TRUE(d.is_dir && !d.is_file && d.is_symlink);
    auto app = get_path_entry(t.str("Tool.app"));
    EXPECT_TRUE(app.is_file && !app.is_dir);

    for (auto name : {"broken", "self"}) {
        auto b = get_path_entry(t.str(name));
        EXPECT_TRUE(b.is_symlink && b.symlink_broken && b.is_file && !b.is_dir) << name;
        // With no target to measure, the size falls back to that of the link itself, which is the
        // length of the path text stored in it.
        EXPECT_EQ(b.size, fs::read_symlink(t / name).string().size()) << name;
        EXPECT_EQ(b.symlink_target, fs::read_symlink(t / name).string()) << name;
        EXPECT_FALSE(b.online_only);
    }
    auto plain = get_path_entry(t.str("file.txt"));
    EXPECT_FALSE(plain.is_symlink);
    EXPECT_EQ(plain.symlink_target, std::nullopt);
    EXPECT_EQ(plain.name, "file.txt");
    EXPECT_TRUE(plain.modified.has_value());
}

TEST(FileEntry, PackageExtensions) {
    Tree t;
    // The extension is compared whole and without regard to case: "X.Bundle" and "Y.FRAMEWORK"
    // match, while "Thing.apps" does not match although it begins like ".app". All of these are
    // real directories on disk, so only the name can make the difference.
    struct Case {
        const char* name;
        bool package;
    } cases[] = {{"Photos.photoslibrary", false}, {"Thing.apps", false}, {"Mail.app", true},      {"X.Bundle", true},
                 {"Y.FRAMEWORK", true},           {"Driver.kext", true}, {"Pane.prefPane", true}, {"Z.plugin", true}};
    for (auto& c : cases) {
        fs::create_directory(t / c.name);
        auto e = get_path_entry(t.str(c.name));
        EXPECT_EQ(e.is_file, c.package) << c.name;
        EXPECT_EQ(e.is_dir, !c.package) << c.name;
    }
}

TEST(FileEntry, TimesAndFailures) {
    Tree t;
    write_file(t / "old");
    // Both times are set 100000 seconds before the epoch. Such a time must come back as absent,
    // since turning it into an unsigned millisecond count would wrap to a huge value.
    struct timespec ts[2] = {{-100000, 0}, {-100000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, t.str("old").c_str(), ts, 0), 0);
    EXPECT_EQ(get_path_entry(t.str("old")).modified, std::nullopt);
    // Seconds and nanoseconds are combined and cut off, not rounded: 1 s gives 1000, 999999999 ns
    // gives 999, together 1999. Rounding up would give 2000.
    EXPECT_EQ(system_time_to_millis(std::make_pair<std::int64_t, std::uint32_t>(1, 999999999)), 1999u);
    EXPECT_EQ(system_time_to_millis(std::nullopt), std::nullopt);

    try {
        get_path_entry("/");
        // FAIL returns from the test function and throws nothing, so the catch below cannot
        // swallow it when the call wrongly succeeds.
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Path has no file name");
    }
    try {
        get_path_entry(t.str("missing"));
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "No such file or directory (os error 2)");
    }
}

TEST(FileEntry, InvalidUtf8NamesAndJsonText) {
    Tree t;
    // The byte 0xff never occurs in valid UTF-8. The literal is split after it because a hex
    // escape takes in every hex digit that follows, and "b" is one; the expected strings below are
    // split for the same reason.
    std::string bad = std::string("a\xff") + "b\"q";
    write_file(t.root / bad);
    auto list = read_directory_shallow_with_roots(t.str(), std::nullopt, nullptr);
    ASSERT_EQ(list.size(), 1u);
    // The single bad byte becomes one U+FFFD, encoded as EF BF BD, and the characters around it
    // are kept. The path gets the same replacement, so it no longer spells the bytes of the name
    // on disk.
    EXPECT_EQ(list[0].name,
              "a\xEF\xBF\xBD"
              "b\"q");
    EXPECT_EQ(list[0].path, t.str() +
                                "/a\xEF\xBF\xBD"
                                "b\"q");
    // The direct writer and the generic JSON form say the same.
    std::string text;
    append_json(text, list[0]);
    // Comparing parsed values checks content and the escaping of the quote in the name, but not
    // the order of keys; the next check pins "name" as the first key in the text.
    EXPECT_EQ(json::parse(text), json(list[0]));
    EXPECT_EQ(text.find("{\"name\":"), 0u);
}

TEST(FileEntry, WorkspaceFlags) {
    Tree t;
    fs::create_directories(t / "Projects/Sub");
    std::set<std::string> roots = {t.str("Projects"), t.str("Projects/Sub")};
    // The second argument is the current workspace, given with a trailing slash that must not
    // matter. Projects is a known root but equals that workspace, so it is a workspace and not a
    // child; Sub lies beneath it and is both.
    auto top = read_directory_shallow_with_roots(t.str(), t.str("Projects") + "/", &roots);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_TRUE(top[0].is_workspace);
    EXPECT_FALSE(top[0].is_child_workspace);
    auto sub = read_directory_shallow_with_roots(t.str("Projects"), t.str("Projects") + "/", &roots);
    EXPECT_TRUE(sub[0].is_workspace && sub[0].is_child_workspace);
    // With no current workspace there is nothing to be a child of, so only the first flag stays
    // set. With a null root set, as in the last call, that flag is off too.
    sub = read_directory_shallow_with_roots(t.str("Projects"), std::nullopt, &roots);
    EXPECT_TRUE(sub[0].is_workspace && !sub[0].is_child_workspace);
    sub = read_directory_shallow_with_roots(t.str("Projects"), std::nullopt, nullptr);
    EXPECT_FALSE(sub[0].is_workspace);
}

TEST(FileEntry, LinkInfoCommandListsEachPathOnce) {
    Tree t;
    write_file(t / "a");
    FakeApp app;
    auto a =
        invoke(lib::command_table(), app, "get_paths_link_info_cmd", {{"paths", {t.str("a"), t.str("a"), "/nope"}}});
    ASSERT_TRUE(a.ok()) << a.text;
    auto j = json::parse(a.text);
    // Three paths go in and two keys come out, since the reply is an object keyed by path and the
    // repeated one collapses. The path that does not exist gets a plain record and does not fail
    // the whole command.
    EXPECT_EQ(j.size(), 2u);
    EXPECT_EQ(j["/nope"], (json{{"is_symlink", false}, {"symlink_target", nullptr}, {"symlink_broken", false}}));

    auto e = invoke(lib::command_table(), app, "get_path_entry_cmd", {{"path", "/"}});
    EXPECT_EQ(e.text, "Path has no file name");
}
