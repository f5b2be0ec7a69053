// The freedesktop Trash through GIO, on the home volume and on a second volume.
#include <gtest/gtest.h>

#include "filesystem/support.hpp"
#include "platform/trash/trash.hpp"

using korvel::testing::lexists;
using korvel::testing::read_file;
using korvel::testing::TempDir;
using korvel::testing::write_file;
namespace fs = std::filesystem;
namespace trash = korvel::platform::trash;

namespace {

// The .trashinfo record whose Path= names `original` (absolute, or relative to the volume's top).
std::optional<fs::path> info_for(const fs::path& trash_dir, const std::string& path_line) {
    std::error_code ec;
    // With ec, a missing info folder yields an empty range, so the caller gets nullopt instead of
    // an exception.
    for (const auto& e : fs::directory_iterator(trash_dir / "info", ec)) {
        const std::string text = read_file(e.path());
        // The newlines on both sides force a whole-line match: "docs/plan.md" does not match
        // "Path=old/docs/plan.md". The text is compared as stored, and Path= values are
        // percent-encoded, so test paths must need no escaping.
        if (text.find("[Trash Info]\n") == 0 && text.find("\nPath=" + path_line + "\n") != std::string::npos &&
            text.find("\nDeletionDate=") != std::string::npos)
            return e.path();
    }
    return std::nullopt;
}

}  // namespace

TEST(Trash, HomeVolumeKeepsWhatARestoreNeeds) {
    TempDir d;
    write_file(d / "report.txt", "r");
    fs::create_symlink(d / "report.txt", d / "link");
    trash::trash_path((d / "report.txt").string());
    EXPECT_FALSE(lexists(d / "report.txt"));
    const auto info = info_for(korvel::testing::trash_home(), (d / "report.txt").string());
    ASSERT_TRUE(info) << "no .trashinfo with the original path";
    // The record and the stored file share a name: stem() strips only the last extension, turning
    // "report.txt.trashinfo" into "report.txt". Going through the record also works when the Trash
    // had to pick another name.
    const fs::path stored = korvel::testing::trash_home() / "files" / info->stem();
    EXPECT_EQ(read_file(stored), "r");

    // A link goes to the Trash as the link.
    trash::trash_path((d / "link").string());
    const auto link_info = info_for(korvel::testing::trash_home(), (d / "link").string());
    ASSERT_TRUE(link_info);
    // The link's target was trashed above, so it dangles by now; is_symlink looks at the link
    // itself and still succeeds.
    EXPECT_TRUE(fs::is_symlink(korvel::testing::trash_home() / "files" / link_info->stem()));

    try {
        trash::trash_path((d / "missing").string());
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()), "");
    }
}

TEST(Trash, SecondVolumeUsesItsOwnTrashFolder) {
    korvel::testing::LoopVolume vol;
    write_file(vol.path() / "docs/plan.md", "p");
    trash::trash_path((vol.path() / "docs/plan.md").string());
    EXPECT_FALSE(lexists(vol.path() / "docs/plan.md"));
    // The per-user folder at the volume's top carries the numeric user ID, for example
    // ".Trash-1000" for user 1000.
    const fs::path vtrash = vol.path() / (".Trash-" + std::to_string(::getuid()));
    ASSERT_TRUE(fs::is_directory(vtrash / "files"));
    // On a volume's own Trash the original path is recorded relative to the volume's top.
    const auto info = info_for(vtrash, "docs/plan.md");
    ASSERT_TRUE(info);
    EXPECT_EQ(read_file(vtrash / "files" / info->stem()), "p");
}

TEST(Trash, SeveralPathsGoOnPastAFailure) {
    TempDir d;
    write_file(d / "a", "a");
    write_file(d / "b", "b");
    std::string err;
    // The missing path sits between two good ones, so finding b in the result proves that the loop
    // went on after the failure, while err still reports it.
    auto done = trash::trash_paths({(d / "a").string(), (d / "missing").string(), (d / "b").string()}, err);
    EXPECT_EQ(done, (std::vector<std::string>{(d / "a").string(), (d / "b").string()}));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(lexists(d / "a"));
    EXPECT_FALSE(lexists(d / "b"));
}
