/*
 * Checks where the application's folders resolve to and how they are created, by setting
 * environment variables and then looking at the returned paths and the real file system.
 * Environment and working directory belong to the whole process, so guard objects save them first
 * and put them back when a test ends. Tables of cases drive the path rules, while the creation
 * tests work in temporary folders. Two checks need a second user: they fork and run a program
 * through setpriv as uid 54321, read the result from its exit status, and skip without root.
 */
#include "support/temp_dir.hpp"
#include "paths/paths.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "utils/error.hpp"

namespace fs = std::filesystem;
namespace paths = korvel::paths;

namespace {

// Sets and unsets environment variables for one test and restores them afterwards.
class EnvGuard {
public:
    // The values are copied, because the pointer from getenv may not survive a later setenv. Only
    // the names listed here are restored, so a test that sets another variable has to add it to
    // this list.
    EnvGuard() {
        for (const char* name : {"KORVEL_HOME", "HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
            const char* v = std::getenv(name);
            // Unset and empty are kept apart, since the code under test treats them differently.
            saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
        }
    }
    ~EnvGuard() {
        for (auto& [name, v] : saved_) {
            if (v)
                ::setenv(name.c_str(), v->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    // nullopt removes the variable and "" sets it to an empty value. For KORVEL_HOME the first
    // falls back to HOME, the second gives relative paths such as "state".
    void set(const char* name, const std::optional<std::string>& v) {
        if (v)
            ::setenv(name, v->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    // Holds nullopt for a variable that was not set, which the destructor unsets again.
    std::map<std::string, std::optional<std::string>> saved_;
};

struct TempDir : korvel::testing::TempDir {
    TempDir() : korvel::testing::TempDir("korvel-paths") {}
};

// Runs the test with the working directory set to `dir`.
class CwdGuard {
public:
    // The old directory is read in the initializer, before the change. The guard must be declared
    // after the temporary folder it enters, so that it leaves the folder before that is removed.
    explicit CwdGuard(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
    ~CwdGuard() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

// Takes a plain function pointer, so only lambdas without captures fit. Only korvel::Error is
// caught: an exception of another type escapes and fails the test, which makes this a check of the
// type too.
std::string error_of(void (*f)()) {
    try {
        f();
    } catch (const korvel::Error& e) {
        return e.what();
    }
    return "(no error)";
}

// This is the order in which the folders are created, not the alphabetical one; the test with a
// blocked folder depends on it.
const std::vector<std::string> kTree = {"state", "data", "plugins", "themes", "workspaces"};

// Lists files as well as folders, so an unexpected extra entry shows up. Sorted because directory
// iteration has no fixed order.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// --- the home folder and the derived paths ----------------------------------------------------------

struct HomeCase {
    // Becomes part of the test's name, so it must be unique and free of spaces and punctuation.
    const char* name;
    // nullopt leaves KORVEL_HOME unset, which is a different case from an empty string.
    std::optional<std::string> korvel_home;
    std::optional<std::string> home;
    // The expected values are exact text, including a trailing separator or spaces.
    std::string expect_home;
    std::string expect_state;
    std::string expect_app_db;
};

class HomeTreePaths : public ::testing::TestWithParam<HomeCase> {};

TEST_P(HomeTreePaths, DerivesEveryPathFromTheHomeFolder) {
    const HomeCase& c = GetParam();
    EnvGuard env;
    env.set("KORVEL_HOME", c.korvel_home);
    env.set("HOME", c.home);

    // Comparing the native text is stricter than comparing paths, which would treat a doubled
    // separator as equal.
    EXPECT_EQ(paths::korvel_home().native(), c.expect_home);
    EXPECT_EQ(paths::state_dir().native(), c.expect_state);
    EXPECT_EQ(paths::app_db_path().native(), c.expect_app_db);

    // The other paths follow the same joining rule as "state".
    std::string base = c.expect_state.substr(0, c.expect_state.size() - std::string("state").size());
    // `base` is the expected state path without its last five letters: "/tmp/kh/state" gives
    // "/tmp/kh/", and the "state" of an empty home gives "". It brings its own separator where one
    // is needed.
    EXPECT_EQ(paths::themes_dir().native(), base + "themes");
    EXPECT_EQ(paths::workspaces_dir().native(), base + "workspaces");
    EXPECT_EQ(paths::plugins_db_path().native(), base + "data/plugins.db");
}

// KORVEL_HOME is taken as it stands: no trimming, no tilde expansion, and an empty value still
// counts as set. A trailing separator is not doubled, so "/tmp/kh/" gives "/tmp/kh/state". The one
// exception is text that is not valid UTF-8, which is treated like an unset variable and leads to
// .korvel under HOME.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, HomeTreePaths,
    ::testing::Values(
        HomeCase{"absolute", "/tmp/kh", "/home/u", "/tmp/kh", "/tmp/kh/state", "/tmp/kh/data/app.db"},
        HomeCase{"trailing_separator", "/tmp/kh/", "/home/u", "/tmp/kh/", "/tmp/kh/state", "/tmp/kh/data/app.db"},
        HomeCase{"relative", "kh", "/home/u", "kh", "kh/state", "kh/data/app.db"},
        HomeCase{"empty", "", "/home/u", "", "state", "data/app.db"},
        HomeCase{"tilde_not_expanded", "~/kh", "/home/u", "~/kh", "~/kh/state", "~/kh/data/app.db"},
        HomeCase{"not_trimmed", " /tmp/kh ", "/home/u", " /tmp/kh ", " /tmp/kh /state", " /tmp/kh /data/app.db"},
        HomeCase{"root", "/", "/home/u", "/", "/state", "/data/app.db"},
        HomeCase{"unicode", "/tmp/h\xc3\xa9me", "/home/u", "/tmp/h\xc3\xa9me", "/tmp/h\xc3\xa9me/state",
                 "/tmp/h\xc3\xa9me/data/app.db"},
        HomeCase{"unset", std::nullopt, "/home/u", "/home/u/.korvel", "/home/u/.korvel/state",
                 "/home/u/.korvel/data/app.db"},
        HomeCase{"invalid_utf8_ignored", "/tmp/\xff\xfekh", "/home/u", "/home/u/.korvel", "/home/u/.korvel/state",
                 "/home/u/.korvel/data/app.db"},
        HomeCase{"surrogate_is_invalid", "/tmp/\xed\xa0\x80", "/home/u", "/home/u/.korvel", "/home/u/.korvel/state",
                 "/home/u/.korvel/data/app.db"},
        HomeCase{"overlong_is_invalid", "/tmp/\xc0\xaf", "/home/u", "/home/u/.korvel", "/home/u/.korvel/state",
                 "/home/u/.korvel/data/app.db"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HomeTreePaths, ComputingPathsCreatesNothing) {
    EnvGuard env;
    TempDir tmp;
    fs::path home = tmp.path() / "absent";
    env.set("KORVEL_HOME", home.string());
    EXPECT_EQ(paths::state_dir(), home / "state");
    EXPECT_EQ(paths::plugins_db_path(), home / "data" / "plugins.db");
    // Asking for a path must have no side effect; folders are made only by the functions meant for
    // it.
    EXPECT_FALSE(fs::exists(home));
}

// A value cached on the first call would break this test, and with it the others that change the
// variable within one process.
TEST(HomeTreePaths, ReadsTheEnvironmentOnEveryCall) {
    EnvGuard env;
    env.set("KORVEL_HOME", "/tmp/first");
    EXPECT_EQ(paths::state_dir(), "/tmp/first/state");
    env.set("KORVEL_HOME", "/tmp/second");
    EXPECT_EQ(paths::state_dir(), "/tmp/second/state");
}

// With no usable KORVEL_HOME and no home directory at all, every function fails with the same text.
// The check runs in a copy of this test binary started as a user that has no password entry.
TEST(HomeTreePaths, NoHomeDirectoryChild) {
    // The flag is set only in the process started by NoHomeDirectory. In an ordinary run a home
    // folder can be found, so the checks would not hold.
    if (!std::getenv("KORVEL_PATHS_NO_HOME_CHILD")) GTEST_SKIP() << "runs inside NoHomeDirectory";
    ASSERT_EQ(std::getenv("HOME"), nullptr);
    EXPECT_EQ(error_of([] { paths::korvel_home(); }), "No home directory");
    EXPECT_EQ(error_of([] { paths::state_dir(); }), "No home directory");
    EXPECT_EQ(error_of([] { paths::app_db_path(); }), "No home directory");
    EXPECT_EQ(error_of([] { paths::web_browser_data_dir(); }), "No home directory");
    EXPECT_EQ(error_of([] { paths::ensure_portable_tree(); }), "No home directory");
    EXPECT_FALSE(paths::user_home_dir().has_value());
    // Only the failure and its type are checked here, not the text.
    EXPECT_NE(error_of([] { paths::cache_root(); }), "(no error)");
}

TEST(HomeTreePaths, NoHomeDirectory) {
    // Keeps the copy from starting further copies of itself.
    if (std::getenv("KORVEL_PATHS_NO_HOME_CHILD")) GTEST_SKIP();
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    const uid_t uid = 54321;
    // An existing password entry could supply a home folder and defeat the test.
    if (::getpwuid(uid)) GTEST_SKIP() << "uid 54321 has a password entry";
    // Resolved before the fork and passed on as a real path, because /proc/self/exe would name
    // setpriv once that program is running.
    std::string exe = fs::read_symlink("/proc/self/exe").string();

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The environment changes happen in the child alone, so the guard of the parent is not needed
    // here. If exec fails, _exit ends the child at once without running the exit handlers it
    // inherited from the test process.
    if (pid == 0) {
        ::unsetenv("HOME");
        ::unsetenv("KORVEL_HOME");
        ::setenv("KORVEL_PATHS_NO_HOME_CHILD", "1", 1);
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        ::execl("/usr/bin/setpriv", "setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", "--", exe.c_str(),
                "--gtest_filter=HomeTreePaths.NoHomeDirectoryChild", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    // 127 means that setpriv could not be started. A skipped test also exits with 0, so the flag
    // variable has to reach the copy for this result to mean anything.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks in the unprivileged copy failed (see its output)";
}

// --- the application's XDG directories --------------------------------------------------------------

struct XdgCase {
    const char* name;
    // One value is used for both variables, which follow the same rules and differ only in their
    // fallback under HOME.
    std::optional<std::string> xdg;
    std::string expect_cache;  // with XDG_CACHE_HOME = xdg
    std::string expect_data;   // with XDG_DATA_HOME = xdg
};

class AppDirs : public ::testing::TestWithParam<XdgCase> {};

TEST_P(AppDirs, FollowTheXdgRules) {
    const XdgCase& c = GetParam();
    EnvGuard env;
    // A fixed HOME makes the fallback paths predictable.
    env.set("HOME", "/home/u");
    env.set("KORVEL_HOME", "/tmp/kh");  // has no say over these
    env.set("XDG_CACHE_HOME", c.xdg);
    env.set("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(paths::cache_root().native(), c.expect_cache);
    EXPECT_EQ(paths::app_data_dir().native(), c.expect_data);
}

// Empty and relative values count as unset here, unlike with KORVEL_HOME, where both are used as
// given.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppDirs,
    ::testing::Values(XdgCase{"set", "/x/dir", "/x/dir/com.korvel", "/x/dir/com.korvel"},
                      XdgCase{"trailing_separator", "/x/dir/", "/x/dir/com.korvel", "/x/dir/com.korvel"},
                      XdgCase{"unset", std::nullopt, "/home/u/.cache/com.korvel", "/home/u/.local/share/com.korvel"},
                      XdgCase{"empty", "", "/home/u/.cache/com.korvel", "/home/u/.local/share/com.korvel"},
                      XdgCase{"relative_ignored", "rel/dir", "/home/u/.cache/com.korvel",
                              "/home/u/.local/share/com.korvel"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- creating the tree ------------------------------------------------------------------------------

TEST(EnsurePortableTree, CreatesAMissingHomeFolderAndTheFiveFolders) {
    EnvGuard env;
    TempDir tmp;
    // Two levels are missing, so the test can tell the parent "a" from the home folder "b".
    fs::path home = tmp.path() / "a" / "b";
    env.set("KORVEL_HOME", home.string());

    // The umask decides the mode of an ordinary new folder: 0777 without 022 is 0755. It applies
    // to the whole process and is put back right after the call.
    mode_t old = ::umask(022);
    paths::ensure_portable_tree();
    ::umask(old);

    EXPECT_EQ(entries(home), (std::vector<std::string>{"data", "plugins", "state", "themes", "workspaces"}));
    // The home folder and its folders are private; a parent made on the way is an ordinary folder.
    for (const auto& [dir, mode] :
         {std::pair{home.parent_path(), 0755u}, {home, 0700u}, {home / "state", 0700u}, {home / "workspaces", 0700u}}) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        // The mask drops the file type from st_mode and keeps the permission and special bits.
        EXPECT_EQ(st.st_mode & 07777, mode) << dir;
    }
}

namespace {
// Whether another local user (uid 54321, no groups) can read the file: `cat` run under setpriv.
bool other_user_reads(const fs::path& file) {
    // False covers every failure, including a setpriv that cannot be started. A false result
    // therefore proves something only after the same call has returned true, as the test below
    // arranges first.
    pid_t pid = ::fork();
    if (pid == 0) {
        // Both outputs are discarded; the exit status is all that counts.
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl("/usr/bin/setpriv", "setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", "--", "/bin/cat",
                file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
// Uses lstat, so a link reports itself and not its target. A missing entry gives 0, which matches
// none of the modes the tests expect.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
}  // namespace

// A tree left by older starts (folders 0755, stores 0644, under a home folder that every user can
// enter) closes to every other local user; the capture host's wrapper keeps its mode, and a link
// in the tree is not followed to a file elsewhere.
TEST(HomeTreePrivacy, AnOlderTreeClosesToOtherUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "a second local user needs root";
    EnvGuard env;
    TempDir tmp;
    ::chmod(tmp.path().c_str(), 0755);  // as `useradd` makes a home folder
    const fs::path home = tmp.path() / ".korvel";
    env.set("KORVEL_HOME", home.string());
    // With this umask new folders get 0755 and new files 0644, the modes of an older tree.
    const mode_t old = ::umask(022);
    // The empty name stands for the home folder itself, since joining it adds only a separator.
    for (const char* d : {"", "state", "data", "plugins", "themes", "workspaces", "bin"})
        fs::create_directories(home / d);
    for (const char* f : {"data/profile.db", "data/app.db", "data/plugins.db", "config.toml", "state/plugin-data.json"})
        std::ofstream(home / f) << "private";
    std::ofstream(home / "bin" / "korvel-capture-host") << "#!/bin/sh\n";
    ::chmod((home / "bin" / "korvel-capture-host").c_str(), 0755);
    std::ofstream(tmp.path() / "elsewhere.txt") << "not ours to change";
    // chmod follows links, so a pass over the tree that did not leave links out would change the
    // file outside it.
    fs::create_symlink(tmp.path() / "elsewhere.txt", home / "state" / "link.json");
    ::umask(old);
    // Shows that the other user could get in before the change; without it the checks below could
    // pass for an unrelated reason.
    ASSERT_TRUE(other_user_reads(home / "data" / "profile.db")) << "the fixture must be readable before";

    paths::make_home_tree_private();

    // Files lose all access for group and others: 0644 becomes 0600.
    for (const char* f :
         {"data/profile.db", "data/app.db", "data/plugins.db", "config.toml", "state/plugin-data.json"}) {
        EXPECT_FALSE(other_user_reads(home / f)) << f;
        EXPECT_EQ(mode_of(home / f), 0600u) << f;
    }
    for (const char* d : {"", "state", "data", "plugins", "themes", "workspaces", "bin"})
        EXPECT_EQ(mode_of(home / d), 0700u) << d;
    // The wrapper needs its execute bits, which 0600 would remove. Its folder is 0700, so other
    // users still cannot reach it.
    EXPECT_EQ(mode_of(home / "bin" / "korvel-capture-host"), 0755u);
    EXPECT_EQ(mode_of(tmp.path() / "elsewhere.txt"), 0644u);
    // Reading this file also needs the folder above the home tree to be open, so that folder was
    // left alone too.
    EXPECT_TRUE(other_user_reads(tmp.path() / "elsewhere.txt"));
}

TEST(EnsurePortableTree, LeavesACompleteTreeAlone) {
    EnvGuard env;
    TempDir tmp;
    env.set("KORVEL_HOME", tmp.path().string());
    paths::ensure_portable_tree();
    std::ofstream(tmp.path() / "state" / "keep.json") << "{}";
    // A folder's write time changes when an entry is added or removed, so an equal time afterwards
    // means that nothing in it was replaced.
    auto before = fs::last_write_time(tmp.path() / "state");

    paths::ensure_portable_tree();
    EXPECT_TRUE(fs::exists(tmp.path() / "state" / "keep.json"));
    EXPECT_EQ(fs::last_write_time(tmp.path() / "state"), before);
    EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"data", "plugins", "state", "themes", "workspaces"}));
}

// A regular file where one folder should be: that step fails with its own text and the system's
// text for an existing entry; the folders before it exist, the ones after it are not made.
class EnsurePortableTreeBlocked : public ::testing::TestWithParam<size_t> {};

TEST_P(EnsurePortableTreeBlocked, StopsAtTheFirstFailure) {
    const size_t blocked = GetParam();
    EnvGuard env;
    TempDir tmp;
    env.set("KORVEL_HOME", tmp.path().string());
    // The parameter is an index into kTree. With 2, "plugins" is a file: state and data get
    // created, themes and workspaces do not.
    std::ofstream(tmp.path() / kTree[blocked]) << "not a folder";

    EXPECT_EQ(error_of([] { paths::ensure_portable_tree(); }),
              "Failed to create " + kTree[blocked] + " dir: File exists");
    for (size_t i = 0; i < kTree.size(); ++i) {
        fs::path p = tmp.path() / kTree[i];
        if (i < blocked)
            EXPECT_TRUE(fs::is_directory(p)) << kTree[i];
        else if (i > blocked)
            EXPECT_FALSE(fs::exists(p)) << kTree[i];
        else
            EXPECT_TRUE(fs::is_regular_file(p));
    }
}

// The upper end of the range is exclusive, giving the indexes 0 to 4. It has to grow with kTree.
INSTANTIATE_TEST_SUITE_P(EachFolder, EnsurePortableTreeBlocked, ::testing::Range<size_t>(0, 5),
                         [](const auto& info) { return kTree[info.param]; });

TEST(EnsurePortableTree, HomeFolderUnderAFileFailsAtState) {
    EnvGuard env;
    TempDir tmp;
    std::ofstream(tmp.path() / "file") << "x";
    // Here a file lies above the home folder, so the system answers "Not a directory" and not
    // "File exists". The message names the state folder because that is the first one to be made.
    env.set("KORVEL_HOME", (tmp.path() / "file" / "kh").string());
    EXPECT_EQ(error_of([] { paths::ensure_portable_tree(); }), "Failed to create state dir: Not a directory");
}

TEST(EnsurePortableTree, EmptyAndRelativeHomesResolveAgainstTheWorkingDirectory) {
    EnvGuard env;
    for (std::string home : {"", "kh", "~/kh"}) {
        TempDir tmp;
        // Relative homes now land inside the temporary folder. On each pass the guard is destroyed
        // first, so the process has left the folder by the time it is removed.
        CwdGuard cwd(tmp.path());
        env.set("KORVEL_HOME", home);
        paths::ensure_portable_tree();
        fs::path root = home.empty() ? tmp.path() : tmp.path() / home;
        EXPECT_EQ(entries(root), (std::vector<std::string>{"data", "plugins", "state", "themes", "workspaces"}))
            << "KORVEL_HOME=\"" << home << "\"";
        // The tilde is an ordinary folder name here, not the user's home.
        if (home == "~/kh") {
            EXPECT_TRUE(fs::is_directory(tmp.path() / "~"));
        }
    }
}

TEST(EnsurePortableTree, ConcurrentCallsAllSucceed) {
    EnvGuard env;
    TempDir tmp;
    // Set before any thread starts, because changing the environment while other threads read it
    // is not safe.
    env.set("KORVEL_HOME", (tmp.path() / "h").string());
    // Sized up front with one slot per thread, so the threads need no lock and no slot moves while
    // they write.
    std::vector<std::string> errors(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < errors.size(); ++i) {
        threads.emplace_back([&errors, i] {
            // An exception leaving a thread's function would end the whole process, so it is kept
            // as text for the main thread.
            try {
                paths::ensure_portable_tree();
                paths::web_browser_data_dir();
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        });
    }
    // All threads must have finished before their slots are read.
    for (auto& t : threads) t.join();
    for (auto& e : errors) EXPECT_EQ(e, "");
    EXPECT_TRUE(fs::is_directory(tmp.path() / "h" / "data" / "web-browser"));
}

// --- the embedded browser's data folder ----------------------------------------------------------------

TEST(WebBrowserDataDir, IsCreatedWithItsParents) {
    EnvGuard env;
    TempDir tmp;
    // "kh" does not exist yet, so the call has to make it and "data" before the last folder.
    env.set("KORVEL_HOME", (tmp.path() / "kh").string());
    fs::path dir = paths::web_browser_data_dir();
    EXPECT_EQ(dir, tmp.path() / "kh" / "data" / "web-browser");
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(paths::web_browser_data_dir(), dir);  // existing: no failure
}

TEST(WebBrowserDataDir, FailureIsTheSystemTextAlone) {
    EnvGuard env;
    TempDir tmp;
    env.set("KORVEL_HOME", tmp.path().string());
    std::ofstream(tmp.path() / "data") << "x";
    // The file stands where the parent folder belongs. Unlike ensure_portable_tree, this function
    // puts no "Failed to create" in front of the system's text.
    EXPECT_EQ(error_of([] { paths::web_browser_data_dir(); }), "Not a directory");
}
