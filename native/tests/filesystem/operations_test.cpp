// Copy, move and link with conflict resolution.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/xattr.h>

#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "filesystem/support.hpp"
#include "platform/trash/trash.hpp"
#include "services/filesystem/copy_engine.hpp"
#include "services/filesystem/operations.hpp"
#include "platform/posix/posix.hpp"
#include "services/filesystem/temporaries.hpp"
#include "support/test_hooks.hpp"

using namespace korvel::services::filesystem;
using korvel::platform::posix::temp_sibling_name;
using korvel::testing::lexists;
using korvel::testing::read_file;
using korvel::testing::TempDir;
using korvel::testing::write_file;
namespace fs = std::filesystem;

namespace {

bool in_trash_with_content(const std::string& prefix, const std::string& content) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(korvel::testing::trash_home() / "files", ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0 && read_file(e.path()) == content) return true;
    return false;
}

}  // namespace

TEST(ConflictResolution, TextsAfterLowerCasing) {
    EXPECT_EQ(parse_conflict_resolution("SKIP"), ConflictResolution::Skip);
    EXPECT_EQ(parse_conflict_resolution("Replace"), ConflictResolution::Replace);
    for (const char* t : {"rename", "overwrite", "", "whatever"})
        EXPECT_EQ(parse_conflict_resolution(t), ConflictResolution::Rename) << t;
}

TEST(UniqueDestination, NumberedNamesKeepTheLastExtension) {
    TempDir d;
    struct Case {
        const char* name;
        const char* first_free;
    } cases[] = {{"archive.tar.gz", "archive.tar (1).gz"}, {".env", ".env (1)"}, {"Makefile", "Makefile (1)"}};
    for (const auto& c : cases) {
        write_file(d / c.name, "x");
        EXPECT_EQ(fs::path(unique_destination(d.path().string(), c.name)).filename(), c.first_free);
    }
    EXPECT_EQ(unique_destination(d.path().string(), "free.txt"), (d / "free.txt").string());
    // A dangling link holds its name.
    fs::create_symlink(d / "nowhere", d / "dangling");
    EXPECT_EQ(fs::path(unique_destination(d.path().string(), "dangling")).filename(), "dangling (1)");
}

// The conflict table: each resolution against each kind of existing destination, for copy and move.
TEST(CopyAndMove, ConflictTable) {
    struct Case {
        const char* what;
        bool move;
        const char* resolution;
        bool existing_is_dir;
        bool success;
        const char* error;        // exact, or a prefix ending in ": "
        const char* final_name;   // where the new content is, or null
        const char* was_renamed;  // or null
    } cases[] = {
        {"copy skip", false, "skip", false, true, "Skipped (file exists)", nullptr, nullptr},
        {"copy rename", false, "rename", false, true, nullptr, "photo (2).jpg", "photo (2).jpg"},
        {"copy replace file", false, "replace", false, true, nullptr, "photo.jpg", nullptr},
        {"copy replace folder", false, "REPLACE", true, false, "Copy failed: ", nullptr, nullptr},
        {"move skip", true, "Skip", false, true, "Skipped (file exists)", nullptr, nullptr},
        {"move rename", true, "anything", false, true, nullptr, "photo (2).jpg", "photo (2).jpg"},
        {"move replace file", true, "replace", false, true, nullptr, "photo.jpg", nullptr},
        {"move replace folder", true, "replace", true, false, "Move failed: ", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        write_file(d / "src/photo.jpg", "new");
        if (c.existing_is_dir) {
            fs::create_directories(d / "dst/photo.jpg");
        } else {
            write_file(d / "dst/photo.jpg", "old");
        }
        write_file(d / "dst/photo (1).jpg", "taken");
        const auto src = (d / "src/photo.jpg").string();
        const auto res = parse_conflict_resolution(c.resolution);
        const FileOperation op = c.move ? move_single_file(src, (d / "dst").string(), res)
                                        : copy_single_file(src, (d / "dst").string(), res);
        EXPECT_EQ(op.source, src);
        EXPECT_EQ(op.success, c.success);
        if (!c.error) {
            EXPECT_FALSE(op.error) << *op.error;
        } else if (std::string(c.error).back() == ' ') {
            ASSERT_TRUE(op.error);
            EXPECT_EQ(op.error->rfind(c.error, 0), 0u) << *op.error;
        } else {
            EXPECT_EQ(op.error.value_or(""), c.error);
        }
        EXPECT_EQ(op.was_renamed.value_or(""), c.was_renamed ? c.was_renamed : "");
        if (c.final_name) {
            EXPECT_EQ(op.destination, (d / "dst" / c.final_name).string());
            EXPECT_EQ(read_file(d / "dst" / c.final_name), "new");
            EXPECT_EQ(lexists(d / "src/photo.jpg"), !c.move);
        } else {
            // Nothing written, nothing lost.
            EXPECT_TRUE(lexists(d / "src/photo.jpg"));
            if (c.existing_is_dir) {
                EXPECT_TRUE(fs::is_directory(d / "dst/photo.jpg"));
            } else {
                EXPECT_EQ(read_file(d / "dst/photo.jpg"), "old");
            }
        }
        if (std::string(c.resolution) == "replace" && !c.existing_is_dir) {
            EXPECT_TRUE(in_trash_with_content("photo", "old")) << "replaced file not in the Trash";
        }
    }
}

TEST(CopyAndMove, JsonFormOfAnOutcome) {
    nlohmann::json j = FileOperation{"/a/x", "/b/x (1)", true, std::nullopt, "x (1)"};
    EXPECT_EQ(j.dump(),
              R"j({"destination":"/b/x (1)","error":null,"source":"/a/x","success":true,"was_renamed":"x (1)"})j");
}

TEST(CopyFiles, DestinationChecksAndPerItemFailures) {
    TempDir d;
    write_file(d / "a.txt", "a");
    write_file(d / "file", "f");
    EXPECT_THROW(
        {
            try {
                copy_files({(d / "a.txt").string()}, (d / "missing").string(), ConflictResolution::Rename);
            } catch (const std::exception& e) {
                EXPECT_STREQ(e.what(), "Destination directory does not exist");
                throw;
            }
        },
        std::exception);
    try {
        copy_files({}, (d / "file").string(), ConflictResolution::Rename);
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Destination is not a directory");
    }
    fs::create_directories(d / "out");
    auto ops = copy_files({(d / "a.txt").string(), (d / "gone").string(), "/"}, (d / "out").string(),
                          ConflictResolution::Rename);
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_TRUE(ops[0].done());
    EXPECT_EQ(ops[1].error.value_or(""), "Source does not exist");
    EXPECT_EQ(ops[1].destination, "");
    EXPECT_EQ(ops[2].error.value_or(""), "Invalid source path");
}

TEST(CopyFile, KeepsModeTimesAndExtendedAttributes) {
    TempDir d;
    write_file(d / "secret", std::string(100000, 's'), 0640);
    ::setxattr((d / "secret").c_str(), "user.korvel.tag", "red", 3, 0);
    struct timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
    ::utimensat(AT_FDCWD, (d / "secret").c_str(), times, 0);
    fs::create_directories(d / "out");
    auto op = copy_single_file((d / "secret").string(), (d / "out").string(), ConflictResolution::Rename);
    ASSERT_TRUE(op.done()) << op.error.value_or("");
    struct stat st {};
    ASSERT_EQ(::stat((d / "out/secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
    char v[8] = {};
    EXPECT_EQ(::getxattr((d / "out/secret").c_str(), "user.korvel.tag", v, sizeof v), 3);
    EXPECT_STREQ(v, "red");
    EXPECT_EQ(read_file(d / "out/secret"), std::string(100000, 's'));
    // Modes that the process's umask would narrow, read-only files and set-id bits come over whole.
    const mode_t old_mask = ::umask(022);
    for (mode_t mode : {0666u, 0444u, 04755u, 0600u}) {
        const std::string name = "m" + std::to_string(mode);
        write_file(d / name, "m");
        ::chmod((d / name).c_str(), mode);
        auto m = copy_single_file((d / name).string(), (d / "out").string(), ConflictResolution::Rename);
        ASSERT_TRUE(m.done()) << m.error.value_or("");
        ASSERT_EQ(::stat((d / "out" / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << name;
    }
    ::umask(old_mask);
}

// Links inside a copied tree stay links (no cycles, nothing outside the tree is read), FIFOs are
// recreated, sockets are skipped with an error and never read.
TEST(CopyTree, LinksFifosAndSpecialFiles) {
    TempDir d;
    write_file(d / "outside/private.txt", "outside");
    write_file(d / "tree/a.txt", "a");
    write_file(d / "tree/sub/b.txt", "b");
    fs::create_symlink(d / "outside", d / "tree/to-outside");
    fs::create_symlink("..", d / "tree/sub/cycle");
    fs::create_symlink("nowhere", d / "tree/dangling");
    ASSERT_EQ(::mkfifo((d / "tree/pipe").c_str(), 0600), 0);
    auto err = copy_directory_recursive((d / "tree").string(), (d / "copy").string());
    EXPECT_FALSE(err) << *err;
    EXPECT_EQ(read_file(d / "copy/sub/b.txt"), "b");
    EXPECT_TRUE(fs::is_symlink(d / "copy/to-outside"));
    EXPECT_EQ(fs::read_symlink(d / "copy/to-outside"), d / "outside");
    EXPECT_EQ(fs::read_symlink(d / "copy/sub/cycle"), "..");
    EXPECT_EQ(fs::read_symlink(d / "copy/dangling"), "nowhere");
    EXPECT_TRUE(fs::is_fifo(d / "copy/pipe"));

    // A socket: the rest is copied, the socket is reported.
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock = (d / "tree/sock").string();
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    err = copy_directory_recursive((d / "tree").string(), (d / "copy2").string());
    ::close(s);
    ASSERT_TRUE(err);
    EXPECT_EQ(*err, "Failed to copy " + sock + ": Sockets and device files cannot be copied");
    EXPECT_EQ(read_file(d / "copy2/a.txt"), "a");
    EXPECT_FALSE(lexists(d / "copy2/sock"));

    // A top-level FIFO is recreated, not read (a read would block forever).
    fs::create_directories(d / "out");
    auto op = copy_single_file((d / "tree/pipe").string(), (d / "out").string(), ConflictResolution::Rename);
    EXPECT_TRUE(op.done());
    EXPECT_TRUE(fs::is_fifo(d / "out/pipe"));
    op = copy_single_file("/dev/null", (d / "out").string(), ConflictResolution::Rename);
    EXPECT_EQ(op.error.value_or(""), "Copy failed: Sockets and device files cannot be copied");
}

TEST(CopyTree, AFolderIsNeverCopiedIntoItself) {
    TempDir d;
    write_file(d / "A/x.txt", "x");
    fs::create_directories(d / "A/inner");
    auto op = copy_single_file((d / "A").string(), (d / "A/inner").string(), ConflictResolution::Rename);
    EXPECT_FALSE(op.success);
    EXPECT_EQ(op.error.value_or(""), "Cannot copy a folder into itself");
    EXPECT_FALSE(lexists(d / "A/inner/A"));
    // Also reached through a link to the folder.
    fs::create_symlink(d / "A/inner", d / "inner-link");
    op = copy_single_file((d / "A").string(), (d / "inner-link").string(), ConflictResolution::Rename);
    EXPECT_EQ(op.error.value_or(""), "Cannot copy a folder into itself");
    op = move_single_file((d / "A").string(), (d / "A/inner").string(), ConflictResolution::Rename);
    EXPECT_EQ(op.error.value_or(""), "Cannot move a folder into itself");
    EXPECT_EQ(read_file(d / "A/x.txt"), "x");
    // Into its own parent: a numbered copy beside it.
    op = copy_single_file((d / "A").string(), d.path().string(), ConflictResolution::Rename);
    EXPECT_TRUE(op.done());
    EXPECT_EQ(read_file(d / "A (1)/x.txt"), "x");
}

TEST(CopyAndMove, ReplacingAnItemByItselfLosesNothing) {
    TempDir d;
    write_file(d / "A/x.txt", "x");
    write_file(d / "f.txt", "f");
    for (bool move : {false, true}) {
        for (const char* item : {"A", "f.txt"}) {
            const auto src = (d / item).string();
            auto op = move ? move_single_file(src, d.path().string(), ConflictResolution::Replace)
                           : copy_single_file(src, d.path().string(), ConflictResolution::Replace);
            EXPECT_EQ(op.success, move) << item;
        }
    }
    EXPECT_EQ(read_file(d / "A/x.txt"), "x");
    EXPECT_EQ(read_file(d / "f.txt"), "f");
}

TEST(Merge, FoldersAreMergedUnderReplace) {
    TempDir d;
    write_file(d / "src/A/both.txt", "new");
    write_file(d / "src/A/sub/deep.txt", "deep-new");
    write_file(d / "dst/A/only-old.txt", "keep");
    write_file(d / "dst/A/both.txt", "old-both");
    write_file(d / "dst/A/sub/other.txt", "other");
    auto op = copy_single_file((d / "src/A").string(), (d / "dst").string(), ConflictResolution::Replace);
    EXPECT_TRUE(op.done()) << op.error.value_or("");
    EXPECT_EQ(op.source, (d / "src/A").string());
    EXPECT_EQ(op.destination, (d / "dst/A").string());
    EXPECT_EQ(read_file(d / "dst/A/both.txt"), "new");
    EXPECT_EQ(read_file(d / "dst/A/only-old.txt"), "keep");
    EXPECT_EQ(read_file(d / "dst/A/sub/deep.txt"), "deep-new");
    EXPECT_EQ(read_file(d / "dst/A/sub/other.txt"), "other");
    EXPECT_TRUE(in_trash_with_content("both", "old-both"));

    // A move merge: the emptied source goes to the Trash.
    write_file(d / "m/A/both.txt", "moved");
    op = move_single_file((d / "m/A").string(), (d / "dst").string(), ConflictResolution::Replace);
    EXPECT_TRUE(op.done()) << op.error.value_or("");
    EXPECT_EQ(read_file(d / "dst/A/both.txt"), "moved");
    EXPECT_FALSE(lexists(d / "m/A"));
}

TEST(Merge, EntryFailuresAreJoined) {
    TempDir d;
    write_file(d / "src/A/x.txt", "x");
    write_file(d / "src/A/y.txt", "y");
    fs::create_directories(d / "dst/A/x.txt");
    fs::create_directories(d / "dst/A/y.txt");
    auto op = merge_directory_copy((d / "src/A").string(), (d / "dst/A").string());
    EXPECT_FALSE(op.success);
    ASSERT_TRUE(op.error);
    EXPECT_EQ(*op.error, "x.txt: Copy failed: File exists; y.txt: Copy failed: File exists") << *op.error;

    // A link to a folder inside a merged tree is an entry like any other, never a folder to merge.
    write_file(d / "outside/secret", "s");
    write_file(d / "src/B/keep", "k");
    fs::create_symlink(d / "outside", d / "src/B/lnk");
    fs::create_directories(d / "dst/B/lnk");
    op = merge_directory_copy((d / "src/B").string(), (d / "dst/B").string());
    EXPECT_EQ(op.error.value_or(""), "lnk: Copy failed: File exists");
    EXPECT_FALSE(lexists(d / "dst/B/lnk/secret"));
    EXPECT_EQ(read_file(d / "dst/B/keep"), "k");
}

TEST(CopyAndMove, LinksAsSources) {
    TempDir d;
    write_file(d / "real.txt", "content");
    fs::create_symlink(d / "real.txt", d / "link.txt");
    fs::create_directories(d / "out");
    // A copy of a link to a file copies the file's content.
    auto op = copy_single_file((d / "link.txt").string(), (d / "out").string(), ConflictResolution::Rename);
    EXPECT_TRUE(op.done());
    EXPECT_FALSE(fs::is_symlink(d / "out/link.txt"));
    EXPECT_EQ(read_file(d / "out/link.txt"), "content");
    // A move on one volume moves the link itself.
    fs::create_directories(d / "out2");
    op = move_single_file((d / "link.txt").string(), (d / "out2").string(), ConflictResolution::Rename);
    EXPECT_TRUE(op.done());
    EXPECT_TRUE(fs::is_symlink(d / "out2/link.txt"));
    // A dangling link is an item: it moves as itself.
    fs::create_symlink(d / "nowhere", d / "dangling");
    op = move_single_file((d / "dangling").string(), (d / "out2").string(), ConflictResolution::Rename);
    EXPECT_TRUE(op.done()) << op.error.value_or("");
    EXPECT_TRUE(fs::is_symlink(d / "out2/dangling"));
}

// A dangling link at the destination is a taken name: "replace" trashes the link itself and never
// writes through it; "rename" picks another name.
TEST(CopyAndMove, DanglingLinkAtTheDestinationIsNeverFollowed) {
    TempDir d;
    write_file(d / "src/report.txt", "mine");
    fs::create_directories(d / "dst");
    fs::create_symlink(d / "victim.txt", d / "dst/report.txt");
    auto op = copy_single_file((d / "src/report.txt").string(), (d / "dst").string(), ConflictResolution::Rename);
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.was_renamed.value_or(""), "report (1).txt");
    EXPECT_FALSE(lexists(d / "victim.txt"));
    op = copy_single_file((d / "src/report.txt").string(), (d / "dst").string(), ConflictResolution::Replace);
    EXPECT_TRUE(op.done()) << op.error.value_or("");
    EXPECT_FALSE(fs::is_symlink(d / "dst/report.txt"));
    EXPECT_EQ(read_file(d / "dst/report.txt"), "mine");
    EXPECT_FALSE(lexists(d / "victim.txt"));
    // A link to a folder at the destination of a folder copy is not merged through.
    write_file(d / "src/F/f.txt", "f");
    fs::create_directories(d / "elsewhere");
    fs::create_symlink(d / "elsewhere", d / "dst/F");
    op = copy_single_file((d / "src/F").string(), (d / "dst").string(), ConflictResolution::Replace);
    EXPECT_TRUE(op.done()) << op.error.value_or("");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(d / "dst/F")));
    EXPECT_TRUE(fs::is_empty(d / "elsewhere"));
}

TEST(SymlinkFiles, AbsoluteCanonicalLinksAndReplace) {
    TempDir d;
    write_file(d / "data/notes.txt", "n");
    fs::create_directories(d / "data/docs");
    fs::create_directories(d / "links/notes.txt");  // a folder holds the name
    auto ops =
        symlink_files({(d / "data/docs/../notes.txt").string()}, (d / "links").string(), ConflictResolution::Replace);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_TRUE(ops[0].done()) << ops[0].error.value_or("");
    EXPECT_EQ(fs::read_symlink(d / "links/notes.txt"), fs::canonical(d / "data/notes.txt"));
    // A link to a link points at the final target.
    ops = symlink_files({(d / "links/notes.txt").string()}, (d / "data/docs").string(), ConflictResolution::Rename);
    EXPECT_EQ(fs::read_symlink(d / "data/docs/notes.txt"), fs::canonical(d / "data/notes.txt"));
    ops = symlink_files({(d / "data/notes.txt").string()}, (d / "links").string(), ConflictResolution::Skip);
    EXPECT_EQ(ops[0].error.value_or(""), "Skipped (file exists)");
    EXPECT_TRUE(ops[0].success);
}

TEST(CheckConflicts, NamesTakenInTheDestination) {
    TempDir d;
    fs::create_directories(d / "dest/y");
    fs::create_symlink("nowhere", d / "dest/z");
    EXPECT_EQ(check_conflicts({"/a/x.txt", "/b/y", "/c/z", "/"}, (d / "dest").string()),
              (std::vector<std::string>{"y", "z"}));
}

// Another volume: a move copies, then the source goes to that volume's Trash.
TEST(MoveAcrossVolumes, CopiesThenTrashesTheSource) {
    korvel::testing::LoopVolume vol;
    TempDir d;
    write_file(d / "tree/a.txt", "a", 0600);
    fs::create_symlink("a.txt", d / "tree/link");
    write_file(d / "single.txt", "single");
    for (const char* item : {"tree", "single.txt"}) {
        auto op = move_single_file((d / item).string(), vol.path().string(), ConflictResolution::Rename);
        EXPECT_TRUE(op.done()) << item << ": " << op.error.value_or("");
        EXPECT_FALSE(lexists(d / item));
    }
    EXPECT_EQ(read_file(vol.path() / "tree/a.txt"), "a");
    EXPECT_EQ(fs::read_symlink(vol.path() / "tree/link"), "a.txt");
    EXPECT_EQ(fs::status(vol.path() / "tree/a.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(in_trash_with_content("single", "single"));

    // A source that cannot be trashed (the volume's Trash folder is taken by a file): the copy stays
    // and the item says so.
    write_file(vol.path() / ".Trash-0", "not a folder");
    write_file(vol.path() / "keep.txt", "k");
    auto op = move_single_file((vol.path() / "keep.txt").string(), d.path().string(), ConflictResolution::Rename);
    EXPECT_FALSE(op.success);
    EXPECT_EQ(op.error.value_or("").rfind("Failed to move source to trash after copy: ", 0), 0u)
        << op.error.value_or("");
    EXPECT_EQ(read_file(d / "keep.txt"), "k");
    EXPECT_EQ(read_file(vol.path() / "keep.txt"), "k");
}

// Where the volume can clone, a copy shares the source's data instead of duplicating it.
TEST(CopyFile, ClonesWhereTheVolumeCan) {
    korvel::testing::LoopVolume vol("xfs");
    write_file(vol.path() / "big.bin", std::string(8 << 20, 'b'), 0600);
    fs::create_directories(vol.path() / "out");
    auto op =
        copy_single_file((vol.path() / "big.bin").string(), (vol.path() / "out").string(), ConflictResolution::Rename);
    ASSERT_TRUE(op.done()) << op.error.value_or("");
    EXPECT_EQ(read_file(vol.path() / "out/big.bin"), std::string(8 << 20, 'b'));
    // filefrag marks extents that are shared with another file.
    const std::string report = (vol.path() / "frag.txt").string();
    ASSERT_EQ(korvel::testing::run(
                  {"sh", "-c", "filefrag -v '" + (vol.path() / "out/big.bin").string() + "' > '" + report + "'"}),
              0);
    EXPECT_NE(read_file(report).find("shared"), std::string::npos) << read_file(report);
}

// A folder copy onto a volume that fills up stops with the failing file's error; no half-written file
// is left under its name.
TEST(CopyTree, AFullVolumeStopsTheCopy) {
    korvel::testing::LoopVolume vol;
    TempDir d;
    for (int i = 0; i < 100; ++i) write_file(d / "tree" / ("f" + std::to_string(i)), std::string(1 << 20, 'z'));
    auto err = copy_directory_recursive((d / "tree").string(), (vol.path() / "copy").string());
    ASSERT_TRUE(err);
    EXPECT_EQ(err->rfind("Failed to copy " + (d / "tree").string() + "/f", 0), 0u) << *err;
    EXPECT_NE(err->find("No space left on device"), std::string::npos) << *err;
    for (const auto& e : fs::directory_iterator(vol.path() / "copy"))
        EXPECT_EQ(fs::file_size(e.path()), size_t{1} << 20) << e.path();
}

namespace {

std::string bytes_at(const fs::path& p, off_t offset, size_t n) {
    std::string out(n, '\0');
    const int fd = ::open(p.c_str(), O_RDONLY);
    const ssize_t got = ::pread(fd, out.data(), n, offset);
    ::close(fd);
    out.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return out;
}

off_t allocated(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_blocks * 512;
}

std::vector<std::string> hidden_names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().front() == '.') out.push_back(e.path().filename().string());
    return out;
}

}  // namespace

// A 2 GiB sparse file with two small blocks of data keeps its holes: it fits on a 64 MiB volume when
// copied within that volume, onto it from another one, and moved onto it.
TEST(CopyFile, SparseFilesKeepTheirHoles) {
    korvel::testing::LoopVolume vol;
    TempDir d;
    const off_t gib = off_t{1} << 30;
    auto make_sparse = [](const fs::path& p) {
        ASSERT_EQ(korvel::testing::run({"truncate", "-s", "2G", p.string()}), 0);
        ASSERT_EQ(korvel::testing::run({"sh", "-c",
                                        "printf head | dd of='" + p.string() +
                                            "' conv=notrunc status=none && "
                                            "printf middle | dd of='" +
                                            p.string() + "' bs=1M seek=1024 conv=notrunc status=none"}),
                  0);
    };
    make_sparse(vol.path() / "on-volume.bin");
    make_sparse(d / "elsewhere.bin");
    make_sparse(d / "moved.bin");
    fs::create_directories(vol.path() / "out");
    const FileOperation ops[] = {
        copy_single_file((vol.path() / "on-volume.bin").string(), (vol.path() / "out").string(),
                         ConflictResolution::Rename),
        copy_single_file((d / "elsewhere.bin").string(), (vol.path() / "out").string(), ConflictResolution::Rename),
        move_single_file((d / "moved.bin").string(), (vol.path() / "out").string(), ConflictResolution::Rename),
    };
    for (const auto& op : ops) {
        SCOPED_TRACE(op.source);
        ASSERT_TRUE(op.done()) << op.error.value_or("");
        EXPECT_EQ(fs::file_size(op.destination), static_cast<uintmax_t>(2 * gib));
        EXPECT_LT(allocated(op.destination), off_t{4} << 20) << "holes were written";
        EXPECT_EQ(bytes_at(op.destination, 0, 4), "head");
        EXPECT_EQ(bytes_at(op.destination, gib, 6), "middle");
        EXPECT_EQ(bytes_at(op.destination, gib / 2, 4), std::string(4, '\0'));
        EXPECT_EQ(bytes_at(op.destination, 2 * gib - 4, 8), std::string(4, '\0'));
    }
    EXPECT_FALSE(lexists(d / "moved.bin"));
}

namespace {

// Runs f in a child process in which every open with O_TMPFILE fails with EOPNOTSUPP, as on a file
// system without unnamed files; true when the child ended normally and no expectation in it failed.
bool without_unnamed_files(const std::function<void()>& f, bool* killed = nullptr) {
    constexpr unsigned kTmpFileBit = 020000000;  // O_TMPFILE without the O_DIRECTORY it also holds
    const pid_t pid = ::fork();
    if (pid == 0) {
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
            BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpFileBit, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog prog = {static_cast<unsigned short>(std::size(filter)), filter};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
            ::_exit(3);
        if (::open(".", O_TMPFILE | O_WRONLY, 0600) >= 0 || errno != EOPNOTSUPP) ::_exit(4);
        f();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (killed) *killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        std::fprintf(stderr, "the child ended with status %d\n", status);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every entry below dir whose name starts with ".".
std::vector<std::string> hidden_below(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().front() == '.') out.push_back(e.path().string());
    return out;
}

}  // namespace

// A copy killed part way leaves nothing behind: each file is written unnamed and gets its name only
// when whole, so neither a half-written file nor a temporary stays, and the ledger has nothing to
// sweep. What is in place after a killed tree copy is whole. The link into place never replaces what
// took the name meanwhile.
TEST(CopyFile, AKilledCopyLeavesNothingBehind) {
    KORVEL_NEEDS_TEST_HOOKS();
    namespace tmp = korvel::services::filesystem::temporaries;
    TempDir d;
    write_file(d / "big.bin", std::string(4 << 20, 'b'));
    for (int i = 0; i < 40; ++i)
        write_file(d / "tree" / ("sub" + std::to_string(i % 4)) / ("f" + std::to_string(i)),
                   std::string(3000 + i, 'f'));
    const fs::path dest = d / "dest", ledger = d / "ledger";
    fs::create_directories(dest);
    {
        const int probe = ::open(dest.c_str(), O_TMPFILE | O_WRONLY, 0600);
        ASSERT_GE(probe, 0) << "the test folder's volume has no unnamed files";
        ::close(probe);
    }
    for (const char* item : {"big.bin", "tree"}) {
        SCOPED_TRACE(item);
        const pid_t killed = ::fork();
        if (killed == 0) {
            ::setenv("KORVEL_TEST_CRASH_AT", "copy:written", 1);
            tmp::open_ledger(ledger);
            (void)copy_single_file((d / item).string(), dest.string(), ConflictResolution::Rename);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(killed, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the crash point was not reached";
        EXPECT_TRUE(hidden_below(dest).empty()) << hidden_below(dest)[0];
        EXPECT_EQ(tmp::sweep(ledger), 0u);
    }
    EXPECT_FALSE(lexists(dest / "big.bin"));
    for (const auto& e : fs::recursive_directory_iterator(dest))
        if (e.is_regular_file())
            EXPECT_EQ(read_file(e.path()), read_file(d / fs::relative(e.path(), dest))) << e.path();
    EXPECT_TRUE(!fs::exists(ledger) || fs::is_empty(ledger));

    write_file(dest / "taken", "keep");
    const int in = ::open((d / "big.bin").c_str(), O_RDONLY);
    const int dfd = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY);
    struct stat st {};
    ::fstat(in, &st);
    EXPECT_EQ(copy_engine::copy_regular(in, st, dfd, "taken").value_or("copied"), "File exists");
    ::close(in);
    ::close(dfd);
    EXPECT_EQ(read_file(dest / "taken"), "keep");
    EXPECT_TRUE(hidden_below(dest).empty());
}

// Where the volume has no unnamed files, a copy writes a hidden temporary sibling noted in the
// process's ledger: a copy killed part way leaves only that, and the next start removes it. The
// ledger of a process that still runs is left alone. Copies there keep what they keep elsewhere:
// data, mode and times, and the rename into place never replaces what took the name meanwhile.
TEST(CopyFile, WithoutUnnamedFilesAKilledCopyLeavesOnlyATemporaryThatTheNextStartRemoves) {
    KORVEL_NEEDS_TEST_HOOKS();
    namespace tmp = korvel::services::filesystem::temporaries;
    TempDir d;
    write_file(d / "big.bin", std::string(4 << 20, 'b'));
    write_file(d / "tree/a.txt", "a", 0640);
    write_file(d / "tree/sub/b.txt", std::string(5000, 'b'));
    struct timespec times[2] = {{1000000000, 0}, {1200000000, 987654321}};
    ::utimensat(AT_FDCWD, (d / "tree/a.txt").c_str(), times, 0);
    const fs::path dest = d / "dest", ledger = d / "ledger";
    fs::create_directories(dest);
    // A live process in the middle of a copy of its own.
    int go[2], ready[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(go[1]);
        ::close(ready[0]);
        tmp::open_ledger(ledger);
        const int dfd = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY);
        const std::string name = temp_sibling_name("other.bin", tmp::kCopyTag);
        tmp::Pending noted(dfd, name);
        ::close(::openat(dfd, name.c_str(), O_CREAT | O_WRONLY, 0600));
        (void)!::write(ready[1], "r", 1);
        char c;
        (void)!::read(go[0], &c, 1);
        ::_exit(0);  // ends with its copy unfinished
    }
    ::close(go[0]);
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    bool killed = false;
    without_unnamed_files(
        [&] {
            ::setenv("KORVEL_TEST_CRASH_AT", "copy:written", 1);
            tmp::open_ledger(ledger);
            (void)copy_single_file((d / "big.bin").string(), dest.string(), ConflictResolution::Rename);
        },
        &killed);
    ASSERT_TRUE(killed) << "the crash point was not reached";
    EXPECT_FALSE(lexists(dest / "big.bin"));
    EXPECT_EQ(hidden_names(dest).size(), 2u);
    EXPECT_EQ(tmp::sweep(ledger), 1u);
    const auto left = hidden_names(dest);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".other.bin.korvel-copy-", 0), 0u) << "a running copy's temporary was removed";
    ::close(go[1]);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(tmp::sweep(ledger), 1u);
    EXPECT_TRUE(fs::is_empty(dest));
    EXPECT_TRUE(fs::is_empty(ledger));

    write_file(dest / "taken", "keep");
    EXPECT_TRUE(without_unnamed_files([&] {
        tmp::open_ledger(ledger);
        auto op = copy_single_file((d / "tree").string(), dest.string(), ConflictResolution::Rename);
        EXPECT_TRUE(op.done()) << op.error.value_or("");
        const int in = ::open((d / "big.bin").c_str(), O_RDONLY);
        const int dfd = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY);
        struct stat st {};
        ::fstat(in, &st);
        EXPECT_EQ(copy_engine::copy_regular(in, st, dfd, "taken").value_or("copied"), "File exists");
    }));
    EXPECT_EQ(read_file(dest / "taken"), "keep");
    EXPECT_EQ(read_file(dest / "tree/a.txt"), "a");
    EXPECT_EQ(read_file(dest / "tree/sub/b.txt"), std::string(5000, 'b'));
    struct stat st {};
    ASSERT_EQ(::stat((dest / "tree/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
    EXPECT_TRUE(hidden_below(dest).empty());
    EXPECT_EQ(tmp::sweep(ledger), 0u);
}

// Copies side by side note their temporaries without waiting for each other; a note that is on its
// way while another copy ends (and the ledger is emptied as no note is alive) is never lost. Killed
// with some copies unfinished, the process leaves exactly their temporaries, and the sweep removes
// them all.
TEST(CopyFile, NotesOfCopiesSideBySideSurviveTheLedgerBeingEmptied) {
    namespace tmp = korvel::services::filesystem::temporaries;
    TempDir d;
    const fs::path dest = d / "dest", ledger = d / "ledger";
    fs::create_directories(dest);
    constexpr int kThreads = 8, kEach = 300, kKeepEvery = 37;
    const pid_t child = ::fork();
    if (child == 0) {
        tmp::open_ledger(ledger);
        const int dfd = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY);
        std::mutex m;
        std::vector<std::unique_ptr<tmp::Pending>> unfinished;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    const std::string name =
                        temp_sibling_name("f" + std::to_string(t) + "-" + std::to_string(i), tmp::kCopyTag);
                    auto note = std::make_unique<tmp::Pending>(dfd, name);
                    ::close(::openat(dfd, name.c_str(), O_CREAT | O_WRONLY, 0600));
                    if (i % kKeepEvery == kKeepEvery - 1) {
                        std::lock_guard lock(m);
                        unfinished.push_back(std::move(note));  // still being copied when the process dies
                    } else {
                        ::unlinkat(dfd, name.c_str(), 0);  // finished (renamed away, as far as the ledger knows)
                    }
                }
            });
        for (auto& th : threads) th.join();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const size_t kept = kThreads * (kEach / kKeepEvery);
    ASSERT_EQ(hidden_names(dest).size(), kept);
    EXPECT_EQ(tmp::sweep(ledger), kept);
    EXPECT_TRUE(fs::is_empty(dest));
}

// A tmpfs has no Trash: a move from it copies, checks the copy and removes the source, so the item
// ends in one place (files, folders with links, and a merge into an existing folder).
TEST(MoveAcrossVolumes, FromAVolumeWithoutATrashTheSourceIsRemoved) {
    TempDir shm("/dev/shm", "korvel-move");
    TempDir d;
    write_file(shm / "single.txt", "single");
    write_file(shm / "tree/a.txt", "a", 0600);
    write_file(shm / "tree/sub/b.txt", "b");
    fs::create_directories(shm / "tree/empty");
    fs::create_symlink("a.txt", shm / "tree/link");
    write_file(shm / "merge/x.txt", "x");
    write_file(d / "merge/kept.txt", "kept");
    ASSERT_FALSE(korvel::platform::trash::volume_has_trash((shm / "single.txt").string()));
    ASSERT_TRUE(korvel::platform::trash::volume_has_trash((d / "merge").string()));
    for (const char* item : {"single.txt", "tree", "merge"}) {
        SCOPED_TRACE(item);
        auto op = move_single_file((shm / item).string(), d.path().string(), ConflictResolution::Replace);
        EXPECT_TRUE(op.done()) << op.error.value_or("");
        EXPECT_FALSE(lexists(shm / item)) << "the source stayed";
    }
    EXPECT_EQ(read_file(d / "single.txt"), "single");
    EXPECT_EQ(read_file(d / "tree/a.txt"), "a");
    EXPECT_EQ(read_file(d / "tree/sub/b.txt"), "b");
    EXPECT_TRUE(fs::is_directory(d / "tree/empty"));
    EXPECT_EQ(fs::read_symlink(d / "tree/link"), "a.txt");
    EXPECT_EQ(read_file(d / "merge/x.txt"), "x");
    EXPECT_EQ(read_file(d / "merge/kept.txt"), "kept");
    EXPECT_TRUE(fs::is_empty(shm.path()));
}

// What counts as a whole copy before a source is removed for good.
TEST(MoveAcrossVolumes, VerifiedCopies) {
    TempDir d;
    write_file(d / "a", "x");
    write_file(d / "b", "x");
    write_file(d / "c", "xy");
    write_file(d / "t1/f", "f");
    fs::create_symlink("f", d / "t1/l");
    write_file(d / "t2/f", "f");
    fs::create_symlink("g", d / "t2/l");
    fs::create_directories(d / "t3");
    const auto s = [&](const char* p) { return (d / p).string(); };
    struct Case {
        const char *source, *dest, *want;
    } cases[] = {
        {"a", "b", ""},
        {"a", "c", " differs in size"},
        {"t1", "t2", " points elsewhere"},
        {"t3", "t1", ""},  // the copy may hold more
        {"t1", "t3", "No such file or directory"},
        {"a", "t1", " is not the same kind of item"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.dest);
        const std::string got = copy_engine::verify_copy(s(c.source), s(c.dest)).value_or("");
        if (std::string(c.want).empty())
            EXPECT_EQ(got, "");
        else
            EXPECT_NE(got.find(c.want), std::string::npos) << got;
    }
}
