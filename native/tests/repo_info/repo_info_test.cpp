// Repository information: the .git reads, the working-tree counts (real repositories made with git),
// the language walk with its ignore rules, the package summary and the command table entries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "services/repo_info/repo_info.hpp"
#include "support/temp_dir.hpp"
#include "utils/error.hpp"

namespace fs = std::filesystem;
using namespace korvel::services::repo_info;
using korvel::testing::TempDir;

namespace {

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

void sh(const fs::path& dir, const std::string& cmd) {
    std::string full = "cd '" + dir.string() + "' && " + cmd + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
}

void git_init(const fs::path& dir) {
    sh(dir,
       "git init -q -b main . && git config user.email t@e.st && git config user.name T && "
       "git config commit.gpgsign false");
}

}  // namespace

TEST(GitInfo, FolderWithoutGitIsNoRepository) {
    TempDir d;
    GitInfo g = get_git_info_sync(d.path());
    EXPECT_FALSE(g.is_git_repo);
    EXPECT_FALSE(g.branch || g.remote_url || g.status);
    EXPECT_EQ(nlohmann::json(g).dump(), R"({"branch":null,"is_git_repo":false,"remote_url":null,"status":null})");
}

TEST(GitInfo, BranchFromHead) {
    EXPECT_EQ(branch_from_head("ref: refs/heads/main\n"), "main");
    EXPECT_EQ(branch_from_head("ref: refs/heads/\n"), "");
    EXPECT_EQ(branch_from_head("0123456789abcdef0123456789abcdef01234567\n"), "detached@0123456");
    EXPECT_EQ(branch_from_head("abc"), "detached@abc");
    EXPECT_EQ(branch_from_head("  ref: refs/heads/x"), "detached@ref: re");  // the prefix is matched untrimmed
}

TEST(GitInfo, OriginUrlFromConfig) {
    struct Case {
        const char* config;
        std::optional<std::string> url;
    } cases[] = {
        {"[remote \"origin\"]\n\turl = git@example.org:o/r.git\n", "git@example.org:o/r.git"},
        {"[remote \"origin\"]\r\n\turl=https://x/y\r\n", std::nullopt},
        {"[remote \"upstream\"]\n\turl = https://up/r\n[core]\n", std::nullopt},
        {"[core]\n\tbare = false\n[remote \"other\"]\n\turl = a\n[remote \"origin\"]\n\n\tfetch = +refs/*\n\turl = "
         "b\n\turl = c\n",
         "b"},
        {"[remote \"origin\"]\n[core]\n\turl = no\n[remote \"origin\"]\n\turl = yes\n", "yes"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(origin_url_from_config(c.config), c.url) << c.config;
}

TEST(GitInfo, CredentialsLeaveRemoteUrls) {
    EXPECT_EQ(strip_remote_credentials("https://user:tok3n@example.org/o/r.git"), "https://example.org/o/r.git");
    EXPECT_EQ(strip_remote_credentials("https://ghp_secret@example.org/o/r"), "https://example.org/o/r");
    EXPECT_EQ(strip_remote_credentials("ssh://git:pw@example.org:22/o/r"), "ssh://git@example.org:22/o/r");
    EXPECT_EQ(strip_remote_credentials("git@example.org:o/r.git"), "git@example.org:o/r.git");
    EXPECT_EQ(strip_remote_credentials("https://example.org/a@b"), "https://example.org/a@b");
}

TEST(GitInfo, RealRepositoryCounts) {
    TempDir d;
    git_init(d.path());
    // The five porcelain shapes: " M", "M ", "MM", "??", "D ".
    write(d / "a", "1");
    write(d / "b", "1");
    write(d / "c", "1");
    write(d / "d", "1");
    sh(d.path(), "git add a b c d && git commit -q -m init");
    write(d / "a", "2");  // " M"
    write(d / "b", "2");
    sh(d.path(), "git add b");  // "M "
    write(d / "c", "2");
    sh(d.path(), "git add c");
    write(d / "c", "3");          // "MM"
    write(d / "new", "x");        // "??"
    sh(d.path(), "git rm -q d");  // "D "
    sh(d.path(), "git remote add origin https://me:secret@example.org/o/r.git");
    GitInfo g = get_git_info_sync(d.path());
    EXPECT_TRUE(g.is_git_repo);
    EXPECT_EQ(g.branch, "main");
    EXPECT_EQ(g.remote_url, "https://example.org/o/r.git");
    ASSERT_TRUE(g.status);
    EXPECT_EQ(g.status->modified, 2u);
    EXPECT_EQ(g.status->staged, 3u);
    EXPECT_EQ(g.status->untracked, 1u);
}

// A repository may name commands in its config; reading its status runs none of them.
TEST(GitInfo, StatusRunsNoRepositoryConfiguredCommand) {
    TempDir d;
    git_init(d.path());
    const fs::path marker = d / "ran";
    const std::string touch = "touch '" + marker.string() + "'";
    write(d / "f.txt", "one\n");
    write(d / ".gitattributes", "*.txt filter=evil\n");
    sh(d.path(), "git add . && git commit -q -m init");
    fs::remove(marker);
    sh(d.path(), "git config core.fsmonitor \"" + touch + "\"");
    sh(d.path(), "git config filter.evil.clean \"" + touch + "; cat\"");
    sh(d.path(), "git config filter.evil.smudge \"" + touch + "; cat\"");
    sh(d.path(), "git config filter.evil.process \"" + touch + "\"");
    sh(d.path(), "git config core.hooksPath hooks");
    write(d / "hooks" / "post-index-change", "#!/bin/sh\n" + touch + "\n");
    fs::permissions(d / "hooks" / "post-index-change", fs::perms::owner_all);
    write(d / "f.txt", "two\n");  // dirty, so the status has to look at the content
    GitInfo g = get_git_info_sync(d.path());
    ASSERT_TRUE(g.status);
    EXPECT_EQ(g.status->modified, 1u);
    EXPECT_FALSE(fs::exists(marker)) << "a repository-configured command ran";
}

TEST(GitInfo, LinkedWorkingTreeAndUnreadablePieces) {
    TempDir d;
    fs::create_directories(d / "repo");
    git_init(d / "repo");
    write(d / "repo" / "x", "1");
    sh(d / "repo", "git add x && git commit -q -m init && git worktree add -q ../wt");
    GitInfo g = get_git_info_sync(d / "wt");
    EXPECT_TRUE(g.is_git_repo);
    EXPECT_FALSE(g.branch);  // .git is a file: no HEAD inside it
    EXPECT_FALSE(g.remote_url);
    ASSERT_TRUE(g.status);
    EXPECT_EQ(g.status->modified + g.status->staged + g.status->untracked, 0u);

    // A .git folder that holds nothing: a repository without branch, remote or status.
    fs::create_directories(d / "empty" / ".git");
    GitInfo e = get_git_info_sync(d / "empty");
    EXPECT_TRUE(e.is_git_repo);
    EXPECT_FALSE(e.branch || e.remote_url || e.status);
}

TEST(RepoLanguages, CountsByExtensionWithIgnoreRules) {
    TempDir d;
    git_init(d.path());
    write(d / "a.ts", std::string(300, 'x'));
    write(d / "b.JS", std::string(100, 'x'));
    write(d / "README.MD", std::string(100, 'x'));
    write(d / "x.dockerfile", std::string(10, 'x'));
    write(d / "Makefile", std::string(50, 'x'));
    write(d / "Dockerfile", std::string(50, 'x'));
    write(d / "empty.py", "");
    write(d / "noext", "xxxx");
    write(d / ".hidden" / "h.rs", std::string(999, 'x'));
    write(d / "build" / "out.rs", std::string(999, 'x'));
    write(d / "src" / "keep.rs", std::string(40, 'x'));
    write(d / ".gitignore", "build/\n*.log\n");
    write(d / "z.log.rs", std::string(0, 'x'));
    write(d / "src" / ".ignore", "gen/\n*.tmp.rs\n");
    write(d / "src" / "gen" / "g.rs", std::string(999, 'x'));
    write(d / "src" / "x.tmp.rs", std::string(999, 'x'));
    fs::create_symlink(d / "src", d / "linkdir");
    RepoLanguages r = get_repo_languages_sync(d.path());
    EXPECT_EQ(r.total_bytes, 550u);
    ASSERT_EQ(r.languages.size(), 5u);
    EXPECT_EQ(r.languages[0].name, "TypeScript");
    EXPECT_EQ(r.languages[0].color, "#3178c6");
    EXPECT_DOUBLE_EQ(r.languages[0].percentage, 300.0 / 550.0 * 100.0);
    std::map<std::string, uint64_t> by;
    for (auto& l : r.languages) by[l.name] = l.bytes;
    EXPECT_EQ(by["JavaScript"], 100u);
    EXPECT_EQ(by["Markdown"], 100u);
    EXPECT_EQ(by["Dockerfile"], 10u);
    EXPECT_EQ(by["Rust"], 40u);

    // Walking a subfolder: the .gitignore and .ignore files above it still apply.
    write(d / "src" / "build" / "deep.rs", std::string(7, 'x'));
    write(d / "src" / "gen" / "h.rs", std::string(5, 'x'));
    RepoLanguages sub = get_repo_languages_sync(d / "src");
    EXPECT_EQ(sub.total_bytes, 40u);
}

TEST(RepoLanguages, FoldsPastTenAndFails) {
    const char* exts[] = {"c", "go", "rs", "py", "rb", "js", "ts", "css", "lua", "sql", "nim", "zig"};
    for (int n : {11, 12}) {
        TempDir d;
        for (int i = 0; i < n; ++i) write(d / ("f." + std::string(exts[i])), std::string(100 - i, 'x'));
        RepoLanguages r = get_repo_languages_sync(d.path());
        ASSERT_EQ(r.languages.size(), 11u) << n;
        EXPECT_EQ(r.languages.back().name, "Other");
        EXPECT_EQ(r.languages.back().color, "#8b8b8b");
        uint64_t folded = 0;
        for (int i = 10; i < n; ++i) folded += 100 - i;
        EXPECT_EQ(r.languages.back().bytes, folded);
    }
    TempDir none;
    write(none / "a.unknown", "xx");
    RepoLanguages r = get_repo_languages_sync(none.path());
    EXPECT_TRUE(r.languages.empty());
    EXPECT_EQ(r.total_bytes, 0u);
    try {
        get_repo_languages_sync(none / "a.unknown");
        FAIL();
    } catch (const korvel::Error& e) {
        EXPECT_STREQ(e.what(), "Path does not exist or is not a directory");
    }
    EXPECT_EQ(language_color("Nope"), "#8b8b8b");
    EXPECT_EQ(language_color("C++"), "#f34b7d");
}

TEST(PackageInfo, SummaryAndFailures) {
    TempDir d;
    EXPECT_FALSE(get_package_info(d.path()));
    write(d / "package.json",
          R"({"name": 5, "version": "1.2.3", "description": "d", "scripts": {"test": "t", "build": "b"},
              "dependencies": {"a": "1", "b": "2"}, "devDependencies": []})");
    auto p = get_package_info(d.path());
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->name);
    EXPECT_EQ(p->version, "1.2.3");
    EXPECT_EQ(p->scripts, (std::vector<std::string>{"build", "test"}));
    EXPECT_EQ(p->dependencies_count, 2u);
    EXPECT_EQ(p->dev_dependencies_count, 0u);

    auto fails_with = [&](const std::string& prefix) {
        try {
            get_package_info(d.path());
            ADD_FAILURE() << "no failure";
        } catch (const korvel::Error& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(prefix)) << e.what();
        }
    };
    write(d / "package.json", "[1, 2]");
    fails_with("Failed to parse package.json: ");
    write(d / "package.json", "{nope");
    fails_with("Failed to parse package.json: ");
    fs::remove(d / "package.json");
    fs::create_directories(d / "package.json");
    fails_with("Failed to read package.json: ");
}
