// Content revisions and atomic replacement.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#include <grp.h>
#include <sys/wait.h>

#include <functional>

#include "filesystem/support.hpp"
#include "services/atomic_text/atomic_text.hpp"
#include "platform/posix/posix.hpp"
#include "utils/utf8.hpp"
#include "support/test_hooks.hpp"

using namespace korvel::services::atomic_text;
using korvel::testing::lexists;
using korvel::testing::read_file;
using korvel::testing::TempDir;
using korvel::testing::write_file;
namespace fs = std::filesystem;

namespace {

std::string error_of(const std::function<void()>& f) {
    try {
        f();
        return "no error";
    } catch (const std::exception& e) {
        return e.what();
    }
}

size_t hidden_temps(const fs::path& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".korvel-autosave-") != std::string::npos) ++n;
    return n;
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(Revision, Blake3Digests) {
    // The published BLAKE3 digests of the empty input and of "abc".
    EXPECT_EQ(revision(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
    EXPECT_EQ(revision("abc"), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
    EXPECT_NE(revision("a\nb"), revision("a\r\nb"));
    const std::string big(3 << 20, 'x');  // crosses the SIMD chunk paths
    EXPECT_EQ(revision(big).size(), 64u);
    EXPECT_EQ(revision(big), revision(std::string(3 << 20, 'x')));
}

TEST(Revision, CurrentRevisionAndStrictUtf8Reads) {
    TempDir d;
    write_file(d / "empty", "");
    write_file(d / "bom.md", "\xEF\xBB\xBFhi");
    write_file(d / "latin1.txt", "caf\xE9");
    EXPECT_FALSE(current_revision((d / "missing").string()));
    EXPECT_EQ(current_revision((d / "empty").string()).value_or(""), revision(""));
    EXPECT_EQ(error_of([&] { current_revision(d.path().string()); }),
              "Failed to read file '" + d.path().string() + "' for revision check: Is a directory");
    auto s = read_utf8((d / "bom.md").string());
    EXPECT_EQ(s.content, "\xEF\xBB\xBFhi");
    EXPECT_EQ(s.revision, revision("\xEF\xBB\xBFhi"));
    EXPECT_EQ(error_of([&] { read_utf8((d / "latin1.txt").string()); }),
              "File '" + (d / "latin1.txt").string() + "' is not valid UTF-8: invalid utf-8 sequence at byte offset 3");
    EXPECT_EQ(error_of([&] { read_utf8((d / "missing").string()); }),
              "Failed to read file '" + (d / "missing").string() + "': No such file or directory");
}

TEST(AtomicReplace, ModesAreKeptAndNeverWidened) {
    TempDir d;
    const mode_t old_mask = ::umask(022);
    EXPECT_EQ(atomic_replace((d / "new.md").string(), "n"), revision("n"));
    EXPECT_EQ(mode_of(d / "new.md"), 0644u);
    for (mode_t m : {0600u, 0444u, 0640u}) {
        write_file(d / "f", "old", m);
        atomic_replace((d / "f").string(), "new");
        EXPECT_EQ(mode_of(d / "f"), m);
        EXPECT_EQ(read_file(d / "f"), "new");
    }
    ::umask(old_mask);
    EXPECT_EQ(hidden_temps(d.path()), 0u);
}

// The temporary file of a private file is never readable by others, not even for a moment: a child
// stops the write right after the temporary file is created and the parent looks at it.
TEST(AtomicReplace, TemporaryFileIsCreatedWithTheTargetsMode) {
    KORVEL_NEEDS_TEST_HOOKS();
    TempDir d;
    write_file(d / "secret.md", "old", 0600);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("KORVEL_TEST_CRASH_AT", "atomic-replace:created", 1);
        atomic_replace((d / "secret.md").string(), "new secret");
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    fs::path temp;
    for (const auto& e : fs::directory_iterator(d.path()))
        if (e.path().filename().string().rfind(".secret.md.korvel-autosave-", 0) == 0) temp = e.path();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(mode_of(temp) & 077, 0u);
    EXPECT_EQ(read_file(d / "secret.md"), "old");
}

TEST(AtomicReplace, CrashAtEveryStepLeavesOldOrNewContentWhole) {
    KORVEL_NEEDS_TEST_HOOKS();
    struct Case {
        const char* point;
        const char* content;
    } cases[] = {{"atomic-replace:created", "old"},
                 {"atomic-replace:written", "old"},
                 {"atomic-replace:synced", "old"},
                 {"atomic-replace:renamed", "the new content"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        TempDir d;
        write_file(d / "doc.md", "old", 0640);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("KORVEL_TEST_CRASH_AT", c.point, 1);
            atomic_replace((d / "doc.md").string(), "the new content");
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_EQ(read_file(d / "doc.md"), c.content);
        EXPECT_EQ(mode_of(d / "doc.md"), 0640u);
        // A later replacement never reuses a left-over temporary file, and removes it.
        atomic_replace((d / "doc.md").string(), "after");
        EXPECT_EQ(read_file(d / "doc.md"), "after");
        EXPECT_EQ(hidden_temps(d.path()), 0u);
    }
}

// Left-over temporaries of a target go with its next write (the plain write too); one that a writer
// still holds, and those of other files, stay.
TEST(AtomicReplace, StaleTemporariesAreSweptButAHeldOneIsSpared) {
    TempDir d;
    write_file(d / "doc.md", "old", 0644);
    write_file(d / "other.md", "x", 0644);
    const std::string stale = ".doc.md.korvel-autosave-00000000-0000-4000-8000-000000000001.tmp";
    const std::string held = ".doc.md.korvel-autosave-00000000-0000-4000-8000-000000000002.tmp";
    const std::string foreign = ".other.md.korvel-autosave-00000000-0000-4000-8000-000000000003.tmp";
    const std::string lookalike = ".doc.md.korvel-autosave-short.tmp";
    for (const auto& n : {stale, held, foreign, lookalike}) write_file(d / n, "partial", 0644);
    // Another writer (a child process) holds its temporary while this process writes.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open((d / held).c_str(), O_WRONLY);
        ::flock(fd, LOCK_EX);
        (void)!::write(ready[1], "1", 1);
        ::pause();
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    atomic_replace((d / "doc.md").string(), "new");
    EXPECT_EQ(read_file(d / "doc.md"), "new");
    EXPECT_FALSE(lexists(d / stale));
    EXPECT_TRUE(lexists(d / held));
    EXPECT_TRUE(lexists(d / foreign));
    EXPECT_TRUE(lexists(d / lookalike));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Once its writer is gone the temporary is stale too.
    replace_file((d / "doc.md").string(), "plain");
    EXPECT_FALSE(lexists(d / held));
    EXPECT_EQ(read_file(d / "doc.md"), "plain");
    ::close(ready[0]);
    ::close(ready[1]);
}

// A create-only write never touches an existing file, also one that is not readable.
TEST(AtomicCreate, CreatesOnlyWhereNoFileIs) {
    TempDir d;
    const auto fresh = atomic_create((d / "new.md").string(), "hello");
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(*fresh, revision("hello"));
    EXPECT_EQ(read_file(d / "new.md"), "hello");
    EXPECT_FALSE(atomic_create((d / "new.md").string(), "again").has_value());
    EXPECT_EQ(read_file(d / "new.md"), "hello");
    write_file(d / "locked.md", "keep", 0000);
    EXPECT_FALSE(atomic_create((d / "locked.md").string(), "over").has_value());
    fs::permissions(d / "locked.md", fs::perms::owner_read);
    EXPECT_EQ(read_file(d / "locked.md"), "keep");
    EXPECT_EQ(hidden_temps(d.path()), 0u);
}

// A link is followed: the file it points at gets the edit and the link stays a link.
TEST(AtomicReplace, ALinkKeepsPointingAtTheEditedFile) {
    TempDir d;
    write_file(d / "real/notes.md", "old", 0600);
    fs::create_directories(d / "view");
    fs::create_symlink("../real/notes.md", d / "view/notes.md");
    atomic_replace((d / "view/notes.md").string(), "edited");
    EXPECT_TRUE(fs::is_symlink(d / "view/notes.md"));
    EXPECT_EQ(read_file(d / "real/notes.md"), "edited");
    EXPECT_EQ(mode_of(d / "real/notes.md"), 0600u);
    EXPECT_EQ(hidden_temps(d / "view"), 0u);
    // A dangling link: the file is created where it points.
    fs::create_symlink("later.md", d / "view/later-link.md");
    atomic_replace((d / "view/later-link.md").string(), "created");
    EXPECT_EQ(read_file(d / "view/later.md"), "created");
    EXPECT_TRUE(fs::is_symlink(d / "view/later-link.md"));
}

TEST(AtomicReplace, FailuresTouchNothing) {
    TempDir d;
    EXPECT_EQ(error_of([] { atomic_replace("/", "x"); }), "File '/' has no parent directory");
    EXPECT_EQ(error_of([&] { atomic_replace((d / "a/..").string(), "x"); }),
              "File '" + (d / "a/..").string() + "' has an invalid name");
    EXPECT_EQ(error_of([&] { atomic_replace((d / "missing/x.md").string(), "x"); }),
              "Failed to create autosave temp file: No such file or directory");
    fs::create_directories(d / "folder");
    write_file(d / "folder/x", "x");
    EXPECT_EQ(error_of([&] { atomic_replace((d / "folder").string(), "x"); }).rfind("Failed to finalize autosave: ", 0),
              0u);
    EXPECT_EQ(hidden_temps(d.path()), 0u);
    EXPECT_EQ(read_file(d / "folder/x"), "x");
}

TEST(ReplaceFile, PlainWritesGoThroughATemporarySibling) {
    KORVEL_NEEDS_TEST_HOOKS();
    TempDir d;
    write_file(d / "keep.txt", "old", 0604);
    replace_file((d / "keep.txt").string(), "new");
    EXPECT_EQ(read_file(d / "keep.txt"), "new");
    EXPECT_EQ(mode_of(d / "keep.txt"), 0604u);
    EXPECT_EQ(error_of([&] { replace_file((d / "nope/x").string(), "x"); }),
              "Failed to write file '" + (d / "nope/x").string() + "': No such file or directory");
    EXPECT_FALSE(lexists(d / "nope"));
    // A crash part way leaves the old content whole (the in-place write it replaces left a partial file).
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("KORVEL_TEST_CRASH_AT", "atomic-replace:written", 1);
        replace_file((d / "keep.txt").string(), std::string(1 << 20, 'z'));
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(read_file(d / "keep.txt"), "new");
}

// A relative link inside a linked folder: the kernel reads symdir/rel-link as real/deep/target2.txt
// (".." of the folder the link is in, not of "symdir"), so that is the file every write must change;
// the unrelated target2.txt beside symdir stays as it is. A guarded write checks and writes one file.
TEST(AtomicReplace, LinksAreResolvedAsTheKernelDoes) {
    TempDir d;
    write_file(d / "real/deep/target2.txt", "checked");
    write_file(d / "target2.txt", "unrelated");
    fs::create_directories(d / "real/deep/dir");
    fs::create_symlink("real/deep/dir", d / "symdir");
    fs::create_symlink("../target2.txt", d / "real/deep/dir/rel-link");
    const std::string link = (d / "symdir/rel-link").string();
    ASSERT_EQ(read_file(link), "checked");
    const std::function<void(const std::string&)> writers[] = {
        [&](const std::string& text) {
            // The guarded write's steps: check the revision, then replace.
            ASSERT_EQ(current_revision(link), revision(read_file(d / "real/deep/target2.txt")));
            EXPECT_EQ(atomic_replace(link, text), revision(text));
        },
        [&](const std::string& text) { replace_file(link, text); },
    };
    int n = 0;
    for (const auto& write : writers) {
        const std::string text = "written " + std::to_string(n++);
        write(text);
        EXPECT_EQ(read_file(d / "real/deep/target2.txt"), text);
        EXPECT_EQ(current_revision(link), revision(text));
        EXPECT_EQ(read_file(d / "target2.txt"), "unrelated");
        EXPECT_TRUE(fs::is_symlink(d / "real/deep/dir/rel-link"));
        EXPECT_EQ(hidden_temps(d.path()) + hidden_temps(d / "real/deep"), 0u);
    }
}

// Names up to the longest a folder can hold are saved; the temporary name is shortened to fit (never
// inside a multi-byte character).
TEST(AtomicReplace, LongestNamesCanBeSaved) {
    TempDir d;
    std::string accents;
    for (int i = 0; i < 127; ++i) accents += "\xC3\xA9";  // 254 bytes
    for (const std::string& name : {std::string(198, 'a'), std::string(251, 'b') + ".txt", accents}) {
        SCOPED_TRACE(name.size());
        const fs::path p = d / name;
        EXPECT_EQ(atomic_replace(p.string(), "guarded"), revision("guarded"));
        EXPECT_EQ(read_file(p), "guarded");
        replace_file(p.string(), "plain");
        EXPECT_EQ(read_file(p), "plain");
        const std::string temp = korvel::platform::posix::temp_sibling_name(name, "korvel-autosave");
        EXPECT_LE(temp.size(), 255u);
        EXPECT_TRUE(korvel::utils::is_valid_utf8(temp));
    }
    EXPECT_EQ(hidden_temps(d.path()), 0u);
}

namespace {

struct Owner {
    uid_t uid;
    gid_t gid;
};

Owner owner_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return {st.st_uid, st.st_gid};
}

ino_t inode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_ino;
}

// Runs f in a child as the user nobody; its error text, or "" on success.
std::string as_nobody(const std::function<void()>& f) {
    int out[2];
    if (::pipe(out) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        std::string text;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            text = "cannot become nobody";
        else if ((text = error_of(f)) == "no error")
            text.clear();
        (void)!::write(out[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    return text;
}

}  // namespace

// Plain saves a normal user could make before they were made atomic: where no temporary sibling can
// be made, or the file's owner or group could not be kept, the file is written in place (the same
// file, its owner and group unchanged). Root keeps owner and group and still swaps the file whole.
TEST(ReplaceFile, NormalUsersSaveWhereASwapIsNotPossible) {
    ASSERT_EQ(::geteuid(), 0u) << "this test makes files of other users (CI runs as root)";
    TempDir d;
    ::chmod(d.path().c_str(), 0755);
    struct Case {
        const char* name;
        mode_t folder_mode;
        Owner file_owner;
        mode_t file_mode;
    } cases[] = {
        {"read-only folder", 0555, {65534, 65534}, 0644},
        {"sticky folder", 01777, {0, 0}, 0666},
        {"another user's file", 0777, {4321, 4321}, 0666},
        {"a group nobody is not in", 0777, {65534, 0}, 0664},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = d / c.name, file = folder / "notes.txt";
        write_file(file, "old", c.file_mode);
        ASSERT_EQ(::chown(file.c_str(), c.file_owner.uid, c.file_owner.gid), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
        const ino_t before = inode_of(file);
        EXPECT_EQ(as_nobody([&] { replace_file(file.string(), "saved by nobody"); }), "");
        EXPECT_EQ(read_file(file), "saved by nobody");
        EXPECT_EQ(owner_of(file).uid, c.file_owner.uid);
        EXPECT_EQ(owner_of(file).gid, c.file_owner.gid);
        EXPECT_EQ(inode_of(file), before) << "written in place";
        EXPECT_EQ(mode_of(file), c.file_mode);
        EXPECT_EQ(hidden_temps(folder), 0u);
        ::chmod(folder.c_str(), 0755);
    }
    // A new file in a read-only folder still fails with the system's reason.
    ::chmod((d / "read-only folder").c_str(), 0555);
    const std::string missing = (d / "read-only folder/new.txt").string();
    EXPECT_EQ(as_nobody([&] { replace_file(missing, "x"); }),
              "Failed to write file '" + missing + "': Permission denied");
    // Root keeps another user's owner and group on the new file.
    const fs::path theirs = d / "another user's file/notes.txt";
    const ino_t before = inode_of(theirs);
    replace_file(theirs.string(), "saved by root");
    EXPECT_EQ(read_file(theirs), "saved by root");
    EXPECT_EQ(owner_of(theirs).uid, 4321u);
    EXPECT_EQ(owner_of(theirs).gid, 4321u);
    EXPECT_NE(inode_of(theirs), before) << "swapped whole";
}
