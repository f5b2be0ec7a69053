// Whole-file rewrites: the names of our temporary files, the cleanup at start, the lock across
// processes, and a failed write that leaves no temporary file.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>

#include "support/temp_dir.hpp"
#include "utils/error.hpp"
#include "utils/safe_file.hpp"

namespace fs = std::filesystem;
using namespace korvel::utils::files;

// temp_target maps the name of a temporary file back to the file it stands for, or gives nothing
// for a foreign name. Near misses matter here: uuid.substr(1) is one character short, "12-a" has a
// letter where "4242-17" has digits, and ".tmp.bak" goes on after the ending.
TEST(SafeFile, TheNamesOfOurTemporaryFiles) {
    const std::string uuid = "0b3c2a8e-1f4d-4e0a-9a51-6c7d8e9f0a1b";
    struct Case {
        std::string name;
        std::optional<std::string> target;
    } cases[] = {
        {".session.json." + uuid + ".tmp", "session.json"},
        {".session.json.4242-17.tmp", "session.json"},
        {".session-" + uuid + ".tmp", "session"},
        {".startup-log-" + uuid + ".tmp", "startup-log"},
        {".app.db." + uuid + ".tmp-journal", "app.db"},
        {"config.toml.tmp", "config.toml"},
        {"session.json." + uuid + ".tmp", std::nullopt},  // no leading dot
        {".session.json.tmp", std::nullopt},
        {".notes.tmp", std::nullopt},
        {".x." + uuid.substr(1) + ".tmp", std::nullopt},
        {".x.12-a.tmp", std::nullopt},
        {".x." + uuid + ".tmp.bak", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(temp_target(c.name), c.target) << c.name;
}

TEST(SafeFile, AFailedWriteRemovesItsTemporaryFileAtOnce) {
    korvel::testing::TempDir dir("korvel-safe-file");
    const fs::path target = dir / "config.toml";
    std::ofstream(target) << "old";
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with EFBIG instead, the "File too large" below.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved {
    }, limit{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    limit = saved;
    // Only the soft limit is lowered, since an unprivileged process could not raise the hard one
    // again. It applies to each file this process writes, so it is restored before the checks.
    limit.rlim_cur = 10;  // a full disk, as far as this process can tell
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto failure = replace_file(target, std::string(100, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, "write");
    EXPECT_EQ(failure->message(), "File too large");
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"config.toml"});
    EXPECT_FALSE(replace_file(target, "new"));
    std::ifstream in(target);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "new");
}

TEST(SafeFile, TheFolderLockHoldsAcrossProcesses) {
    korvel::testing::TempDir dir("korvel-safe-file");
    // The child sends its byte after taking the lock, so the parent's read returns once the lock
    // is held. Without this the parent could get there first.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        FolderLock lock(dir.path());
        (void)!::write(ready[1], "x", 1);
        ::usleep(400 * 1000);
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const auto start = std::chrono::steady_clock::now();
    // The child holds the lock for about 400 ms, so a wait of 50 ms has to end in an Error.
    EXPECT_THROW(FolderLock(dir.path(), std::chrono::milliseconds(50)), korvel::Error);
    { FolderLock lock(dir.path()); }  // waits for the other process
    // 300 ms rather than 400 leaves room for the time between the child's byte and the start of
    // the clock.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}
