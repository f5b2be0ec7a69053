// The walk's ignore rules, checked path by path against git's own answer (git check-ignore).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "platform/ignore_rules/ignore_rules.hpp"
#include "support/temp_dir.hpp"

using namespace korvel::platform::ignore_rules;
using korvel::testing::TempDir;
using search_test::write;

namespace {

bool exists(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}
bool is_dir(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What the walk does: each folder on the way is entered (its ignore files loaded) and tested first.
bool walk_ignored(const std::string& root, const std::string& rel, bool respect_git = true) {
    IgnoreStack st(root, respect_git);
    auto enter = [&](const std::string& d) {
        st.enter(d, exists(d + "/.gitignore"), exists(d + "/.ignore"), exists(d + "/.git"));
    };
    enter(root);
    std::string dir = root;
    size_t pos = 0;
    while (pos <= rel.size()) {
        size_t slash = rel.find('/', pos);
        std::string part = rel.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        std::string full = dir + "/" + part;
        bool d = is_dir(full);
        if (st.ignored(full, d)) return true;
        if (slash == std::string::npos) break;
        enter(full);
        dir = full;
        pos = slash + 1;
    }
    return false;
}

}  // namespace

TEST(IgnoreRules, AgreeWithGit) {
    TempDir t;
    std::string home = (t / "home").string(), repo = (t / "repo").string();
    std::filesystem::create_directories(home);
    search_test::Env h("HOME", home), x("XDG_CONFIG_HOME", home + "/.config"), ns("GIT_CONFIG_NOSYSTEM", "1");
    search_test::Env g("GIT_CONFIG_GLOBAL", home + "/.gitconfig");
    write(home + "/.gitconfig", "[core]\n\texcludesFile = ~/global-excludes\n");
    write(home + "/global-excludes", "*.swp\n");
    ASSERT_EQ(search_test::run({"git", "init", "-q", repo}), 0);
    write(repo + "/.git/info/exclude", "secret*\n");
    write(repo + "/.gitignore",
          "# comment\n*.log\n!keep.log\nbuild/\n/root-only.txt\ndocs/**/*.tmp\n**/cache\n\\#hash.txt\n"
          "trailing\\ \na?c.txt\n[bc]at.txt\n[!x]y.txt\nspaced.txt   \nout/**\n!out/keep\n*.o\n!important.o\n"
          "lib/*/gen\n");
    write(repo + "/sub/.gitignore", "*.md\n!README.md\nlocal/\n/anchored\n");
    const char* paths[] = {"keep.log",
                           "other.log",
                           "sub/other.log",
                           "build/x.txt",
                           "sub/build/y.txt",
                           "root-only.txt",
                           "sub/root-only.txt",
                           "docs/a/b/c.tmp",
                           "docs/c.tmp",
                           "other/docs/c.tmp",
                           "x/cache/z",
                           "cache/z2",
                           "#hash.txt",
                           "trailing ",
                           "abc.txt",
                           "axc.txt",
                           "abbc.txt",
                           "bat.txt",
                           "cat.txt",
                           "dat.txt",
                           "ay.txt",
                           "xy.txt",
                           "spaced.txt",
                           "out/a",
                           "out/keep",
                           "important.o",
                           "junk.o",
                           "lib/a/gen",
                           "lib/a/b/gen",
                           "sub/notes.md",
                           "sub/README.md",
                           "sub/local/f",
                           "local/f",
                           "sub/anchored",
                           "sub/deeper/anchored",
                           "secret.txt",
                           "sub/secretive",
                           "a.swp",
                           "sub/deep/b.swp",
                           "plain.txt",
                           "sub/plain.txt",
                           "sub/x/notes.md"};
    for (const char* p : paths) write(repo + "/" + p, "x");
    for (const char* p : paths) {
        bool git = search_test::run({"git", "check-ignore", "-q", p}, repo) == 0;
        EXPECT_EQ(walk_ignored(repo, p), git) << p;
    }
    // Outside a working tree .gitignore files mean nothing; with respectGitignore off neither.
    TempDir plain;
    write((plain / ".gitignore").string(), "*.log\n");
    write((plain / "a.log").string(), "x");
    EXPECT_FALSE(walk_ignored(plain.path().string(), "a.log"));
    EXPECT_FALSE(walk_ignored(repo, "other.log", false));
}

TEST(IgnoreRules, DotIgnoreAlwaysAndFromParents) {
    TempDir t;
    write((t / ".ignore").string(), "*.bak\n");
    write((t / "inner/.ignore").string(), "!keep.bak\nskip/\n");
    write((t / "inner/a.bak").string(), "x");
    write((t / "inner/keep.bak").string(), "x");
    write((t / "inner/skip/f").string(), "x");
    std::string inner = (t / "inner").string();
    // Searching "inner" still honours the parent's .ignore; the deeper file wins.
    EXPECT_TRUE(walk_ignored(inner, "a.bak", false));
    EXPECT_FALSE(walk_ignored(inner, "keep.bak", false));
    EXPECT_TRUE(walk_ignored(inner, "skip/f", false));
}

TEST(IgnoreRules, AnIgnoreFileThatIsNotARegularFileIsSkippedWithoutWaiting) {
    TempDir t;
    // A pipe with no writer named .gitignore and a folder named .ignore: neither holds the walk, and
    // the real rules beside them still apply.
    write((t / ".git/HEAD").string(), "ref: refs/heads/main\n");
    ASSERT_EQ(::mkfifo((t / ".gitignore").c_str(), 0600), 0);
    write((t / ".ignore/x").string(), "x");
    write((t / "inner/.ignore").string(), "*.tmp\n");
    write((t / "inner/a.tmp").string(), "x");
    write((t / "inner/a.txt").string(), "x");
    const std::string root = t.path().string();
    EXPECT_TRUE(walk_ignored(root, "inner/a.tmp"));
    EXPECT_FALSE(walk_ignored(root, "inner/a.txt"));
    EXPECT_EQ(IgnoreFile::from_file(root, root + "/.gitignore"), nullptr);
}
