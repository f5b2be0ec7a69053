/*
 * Exercises the launch frame store against real files in a temporary directory. A test saves a
 * frame record for a build number, touches the folder the record names, then asks for the block
 * again. The block comes back while the build and the folder's entries still match, and is
 * withheld otherwise. Other tests cover records that saving refuses, damaged files on disk, the
 * entry limit, and where the block is inserted into a page.
 */
#include "services/launch_frame/launch_frame.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include "utils/uuid.hpp"

namespace fs = std::filesystem;
using korvel::services::launch_frame::current_block;
using korvel::services::launch_frame::insert_after_body_start;
using korvel::services::launch_frame::save;
using json = nlohmann::json;

namespace {

// The random name of root keeps tests that run at the same time out of each other's files.
class LaunchFrame : public ::testing::Test {
protected:
    void SetUp() override {
        // The cache directory is not created here, so save() has to make it. It lies beside home,
        // so writing the frame does not alter the listing being signed.
        root = fs::temp_directory_path() / ("korvel-launch-frame-" + korvel::utils::new_uuid_v4());
        folder = root / "home";
        fs::create_directories(folder / "Documents");
        write(folder / "notes.txt", "one");
        write(folder / ".hidden", "x");
        file = root / "cache" / "launch-frame.json";
    }
    void TearDown() override { fs::remove_all(root); }

    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next check reads it.
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

    json frame(std::string markup = "<style>.row{}</style><div class=\"row\">notes.txt</div>",
               bool dot_files = false) const {
        // JSON objects keep their keys sorted, so "check" is written with rows before width
        // whatever the order here. The braces around the one folder make an array.
        return {{"markup", markup},
                {"check", {{"width", 800}, {"rows", true}}},
                {"folders", {folder.string()}},
                {"dotFiles", dot_files}};
    }

    fs::path root, folder, file;
};

TEST_F(LaunchFrame, KeptFrameComesBackWhileItsFoldersAreUnchanged) {
    auto result = save(file, frame(), 7);
    ASSERT_TRUE(result.saved) << result.reason;
    // The markup holds names of the user's files, hence exactly 0600 and nothing for group or
    // others.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    auto block = current_block(file, 7);
    ASSERT_TRUE(block);
    EXPECT_NE(block->find("<div class=\"row\">notes.txt</div>"), std::string::npos);
    // The checks travel as an attribute, escaped; the launch script follows the frame.
    EXPECT_NE(block->find("data-check=\"{&quot;rows&quot;:true,&quot;width&quot;:800}\""), std::string::npos);
    EXPECT_NE(block->find("visibility:hidden"), std::string::npos);
    // The HTML parser turns such a template into a shadow root, which keeps the frame's styles
    // from reaching the rest of the page.
    EXPECT_NE(block->find("<template shadowrootmode=\"open\">"), std::string::npos);
    EXPECT_TRUE(block->ends_with("<script src=\"/launch-frame.js\"></script>"));
    // Another build of the interface: its classes and styles are not this copy's.
    EXPECT_FALSE(current_block(file, 8));
}

TEST_F(LaunchFrame, AnyChangeToAShownEntryDropsTheFrame) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
    };
    // Each case alters one thing. "three" has five bytes where "one" had three, and inside.txt
    // shows through the modification time of Documents, itself a shown entry.
    const Case cases[] = {
        {"a new file", [](const fs::path& f) { write(f / "new.txt", ""); }},
        {"a removed file", [](const fs::path& f) { fs::remove(f / "notes.txt"); }},
        {"a renamed file", [](const fs::path& f) { fs::rename(f / "notes.txt", f / "notes2.txt"); }},
        {"a file of another size", [](const fs::path& f) { write(f / "notes.txt", "three"); }},
        {"a file modified at another time",
         [](const fs::path& f) {
             // Name and size stay as they were, so the time alone has to give the change away.
             fs::last_write_time(f / "notes.txt", fs::last_write_time(f / "notes.txt") - std::chrono::seconds(5));
         }},
        {"a folder modified", [](const fs::path& f) { write(f / "Documents" / "inside.txt", ""); }},
        {"the folder gone", [](const fs::path& f) { fs::remove_all(f); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework runs this pair once per test, so each case rebuilds the folder by hand;
        // otherwise earlier changes would pile up.
        TearDown();
        SetUp();
        ASSERT_TRUE(save(file, frame(), 1).saved);
        // Proves the frame was good before the change, so the refusal below can come from nothing
        // else.
        ASSERT_TRUE(current_block(file, 1));
        c.change(folder);
        EXPECT_FALSE(current_block(file, 1));
    }
}

TEST_F(LaunchFrame, DotFilesCountOnlyWhereTheWindowShowsThem) {
    ASSERT_TRUE(save(file, frame(), 1).saved);
    write(folder / ".hidden", "changed by another program");
    write(folder / ".bash_history", "ls");
    EXPECT_TRUE(current_block(file, 1)) << "hidden entries the window does not show";

    // Saving again signs the folder as it is now, with dot files included, so the edits above do
    // not count against it.
    ASSERT_TRUE(save(file, frame("<div>x</div>", true), 1).saved);
    write(folder / ".hidden", "changed again");
    EXPECT_FALSE(current_block(file, 1)) << "hidden entries the window shows";
}

TEST_F(LaunchFrame, RefusedFramesLeaveNoFrameBehind) {
    ASSERT_TRUE(save(file, frame(), 1).saved);
    json no_folders = frame();
    no_folders["folders"] = json::array();
    json relative = frame();
    relative["folders"] = {"home"};
    // The upper-case SCRIPT needs a match that ignores case. A closing template tag would end the
    // shadow root early and let the remainder into the page itself.
    const struct {
        const char* what;
        json frame;
    } cases[] = {
        {"a script", frame("<div>x</div><SCRIPT>alert(1)</SCRIPT>")},
        {"a frame", frame("<iframe src=\"https://example.com\"></iframe>")},
        {"a style fetched from elsewhere", frame("<link rel=\"stylesheet\" href=\"https://example.com/a.css\">")},
        {"a refresh", frame("<meta http-equiv=\"refresh\" content=\"0\">")},
        {"an end of the copy's own template", frame("<div>x</div></template><p>outside</p>")},
        {"no folder", no_folders},
        {"a relative folder", relative},
        {"markup that is not text", json{{"markup", 3}, {"check", json::object()}, {"folders", {folder.string()}}}},
        {"a record that is not one", json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every refusal needs an earlier frame to remove, or the check that the file is gone would
        // pass without proving anything.
        ASSERT_TRUE(save(file, frame(), 1).saved);
        auto result = save(file, c.frame, 1);
        EXPECT_FALSE(result.saved);
        EXPECT_FALSE(result.reason.empty());
        EXPECT_FALSE(fs::exists(file)) << "the earlier frame no longer matches the window";
    }
}

TEST_F(LaunchFrame, LargeFoldersAreNotSigned) {
    fs::create_directories(root / "big");
    // The inclusive bound creates kMaxEntries + 1 files, one more than allowed.
    for (size_t i = 0; i <= korvel::services::launch_frame::kMaxEntries; ++i)
        write(root / "big" / std::to_string(i), "");
    json big = frame();
    big["folders"] = {(root / "big").string()};
    EXPECT_FALSE(save(file, big, 1).saved);
    size_t budget = korvel::services::launch_frame::kMaxEntries;
    EXPECT_FALSE(korvel::services::launch_frame::folder_signature(root / "big", false, budget));
    // The budget is passed by reference and drops by one per entry: 10 less the three entries in
    // home leaves 7.
    budget = 10;
    EXPECT_TRUE(korvel::services::launch_frame::folder_signature(folder, true, budget));
    EXPECT_EQ(budget, 7u) << "notes.txt, Documents and .hidden counted";
}

TEST_F(LaunchFrame, DamagedOrForeignFilesAreIgnored) {
    // The last text has a version and build like a kept frame, but carries a script and names no
    // folder, so reading must check the content too.
    for (const char* text :
         {"", "{", "[]", "{\"version\":2}", "{\"version\":1,\"build\":\"0000000000000001\"}",
          "{\"version\":1,\"build\":\"0000000000000001\",\"markup\":\"<script>x</script>\",\"check\":{},"
          "\"folders\":[]}"}) {
        SCOPED_TRACE(text);
        // Nothing is saved in this test, so the cache directory must be made here for the write to
        // succeed.
        fs::create_directories(file.parent_path());
        write(file, text);
        EXPECT_FALSE(current_block(file, 1));
    }
    fs::remove(file);
    EXPECT_FALSE(current_block(file, 1));
}

// The body tag carries an attribute, so the insertion point is the end of the whole tag. A page
// without one comes back unchanged.
TEST(LaunchFrameDocument, TheBlockGoesRightAfterTheBodyStartTag) {
    EXPECT_EQ(insert_after_body_start("<html><head></head><body data-x=\"1\"><div></div></body></html>", "<p>B</p>"),
              "<html><head></head><body data-x=\"1\"><p>B</p><div></div></body></html>");
    EXPECT_EQ(insert_after_body_start("<html>no body</html>", "<p>B</p>"), "<html>no body</html>");
}

}  // namespace
