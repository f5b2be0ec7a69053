// Moves, renames and deletes: the file system first, then the folder registry, then the catalogs and
// descriptors; partial results come back with their errors.
#include <gtest/gtest.h>

#include "filesystem/recorder.hpp"
#include "filesystem/support.hpp"
#include "services/filesystem/flatten.hpp"
#include "services/filesystem/moves.hpp"
#include "utils/error.hpp"

using namespace korvel::services::filesystem;
using korvel::testing::lexists;
using korvel::testing::read_file;
using korvel::testing::Recorder;
using korvel::testing::TempDir;
using korvel::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Resolves every link in the path, as the registry keys do for the parent folder; the temporary
// directory may itself lie behind a link. `fs::canonical` throws if the path is missing, so
// callers pass a folder that still exists and append the name of an entry already moved or
// deleted.
std::string canon(const fs::path& p) { return fs::canonical(p).string(); }

}  // namespace

// Results come back in the order of the sources, one for each, including the skipped one.
TEST(MoveFiles, StepsInOrderAndSkippedItemsLeftAlone) {
    TempDir d;
    write_file(d / "a/one.txt", "1");
    write_file(d / "a/two.txt", "2");
    write_file(d / "b/two.txt", "taken");
    Recorder rec;
    const auto src1 = (d / "a/one.txt").string(), src2 = (d / "a/two.txt").string();
    auto ops = move_files(rec.steps(), {src1, src2}, (d / "b").string(), ConflictResolution::Skip);
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_TRUE(ops[0].done());
    EXPECT_EQ(ops[1].error.value_or(""), "Skipped (file exists)");
    const std::string dst1 = (d / "b/one.txt").string();
    // The skipped file leaves no trace in the recorded calls, and the refresh comes once, after
    // the last item. The registry gets the source under its canonical parent, while the catalog
    // gets the path as the caller wrote it.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"relocate " + canon(d / "a") + "/one.txt -> " + dst1,
                                                   "catalog " + src1 + " -> " + dst1, "refresh"}));
}

TEST(MoveFiles, NothingIsTouchedBeforeAccessIsReadyOrWithoutADestination) {
    TempDir d;
    write_file(d / "a.txt", "a");
    Recorder rec;
    rec.access_ready = false;
    // The destination is valid here, so the throw can only come from access not being ready. The
    // second attempt swaps the two conditions.
    EXPECT_THROW(move_files(rec.steps(), {(d / "a.txt").string()}, d.path().string(), ConflictResolution::Rename),
                 korvel::Error);
    rec.access_ready = true;
    try {
        move_files(rec.steps(), {(d / "a.txt").string()}, (d / "missing").string(), ConflictResolution::Rename);
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Destination directory does not exist");
    }
    EXPECT_TRUE(lexists(d / "a.txt"));
    // A refused move must not reach any later layer either, not even with a refresh.
    EXPECT_TRUE(rec.calls.empty());
}

// Every item that moved is reported as moved even when a later layer fails: the registry and catalog
// failures land on their item, a failed descriptor refresh on every moved item, and the list is
// always returned.
TEST(MoveFiles, LaterLayerFailuresComeBackWithTheResults) {
    struct Case {
        const char* failing;
        const char* error_prefix;
    } cases[] = {
        {"relocate", "Moved on disk, but failed to update Workspace registry: relocate failed"},
        {"catalog", "Moved on disk, but failed to update Workspace catalog: catalog failed"},
        {"refresh", "Moved on disk, but failed to refresh Workspace descriptors: refresh failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        TempDir d;
        write_file(d / "a/x.txt", "x");
        write_file(d / "a/y.txt", "y");
        fs::create_directories(d / "b");
        Recorder rec;
        // Only one layer fails in each round, and each round starts with new folders and a new
        // recorder, so no result leaks into the next.
        rec.failing = {c.failing};
        auto ops = move_files(rec.steps(), {(d / "a/x.txt").string(), (d / "a/y.txt").string()}, (d / "b").string(),
                              ConflictResolution::Rename);
        ASSERT_EQ(ops.size(), 2u);
        for (const auto& op : ops) {
            // `success` is false although the file has moved. The caller learns where it now is
            // from `destination`, and the checks after the loop confirm that the contents are
            // there.
            EXPECT_FALSE(op.success);
            // The whole message is compared, although the field is called a prefix.
            EXPECT_EQ(op.error.value_or(""), c.error_prefix);
            EXPECT_EQ(op.destination, (d / "b" / fs::path(op.source).filename()).string());
        }
        EXPECT_EQ(read_file(d / "b/x.txt"), "x");
        EXPECT_EQ(read_file(d / "b/y.txt"), "y");
    }
}

// A link to a Workspace Folder is known to the registry as itself (canonical parent + own name),
// never as the folder it points at.
TEST(RegistryKey, ALinkIsKnownByItsOwnName) {
    TempDir d;
    fs::create_directories(d / "real/Workspace");
    fs::create_symlink(d / "real", d / "alias");
    fs::create_symlink(d / "real/Workspace", d / "ws-link");
    // The last component isn't resolved, so the key ends in `ws-link` and not in the folder it
    // points to. In the next check the link is in the parent part, and there it is resolved:
    // `alias` becomes `real`.
    EXPECT_EQ(registry_key((d / "ws-link").string()).value_or(""), canon(d.path()) + "/ws-link");
    EXPECT_EQ(registry_key((d / "alias/Workspace").string()).value_or(""), canon(d / "real") + "/Workspace");

    Recorder rec;
    fs::create_directories(d / "dest");
    move_files(rec.steps(), {(d / "ws-link").string()}, (d / "dest").string(), ConflictResolution::Rename);
    EXPECT_EQ(rec.calls.at(0), "relocate " + canon(d.path()) + "/ws-link -> " + (d / "dest/ws-link").string());
    rec.calls.clear();
    // Deleting the link forgets the link's own key and leaves its target in place, so the real
    // folder's registration isn't touched.
    delete_path(rec.steps(), (d / "dest/ws-link").string());
    EXPECT_EQ(rec.calls.at(0), "forget " + canon(d / "dest") + "/ws-link");
    EXPECT_TRUE(fs::is_directory(d / "real/Workspace"));
}

TEST(RenamePath, ChecksStepsAndUndo) {
    TempDir d;
    write_file(d / "f.txt", "f");
    fs::create_directories(d / "Folder");
    fs::create_symlink("nowhere", d / "dangling");
    Recorder rec;
    // Turns the outcome into text so that each refusal fits on one line; "no error" can't be
    // mistaken for one of the expected messages.
    auto err = [&](const std::string& path, const std::string& name) {
        try {
            rename_path(rec.steps(), path, name);
            return std::string("no error");
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    };
    EXPECT_EQ(err((d / "f.txt").string(), "  "), "Invalid name");
    // A backslash is a legal character in a Linux file name but is refused all the same, like the
    // slash.
    EXPECT_EQ(err((d / "f.txt").string(), "a\\b"), "Invalid name");
    EXPECT_EQ(err((d / "f.txt").string(), "a/b"), "Invalid name");
    EXPECT_EQ(err((d / "missing").string(), "x"), "Path does not exist");
    EXPECT_EQ(err("/", "x"), "Path has no parent directory");
    EXPECT_EQ(err((d / "f.txt").string(), "Folder"), "A file or folder with that name already exists");
    // The link points nowhere, so a check that follows links would call the name free. The entry
    // itself must be tested.
    EXPECT_EQ(err((d / "f.txt").string(), "dangling"), "A file or folder with that name already exists");
    // `..` isn't caught as an invalid name; it is refused because it names the parent folder,
    // which exists.
    EXPECT_EQ(err((d / "f.txt").string(), ".."), "A file or folder with that name already exists");
    EXPECT_TRUE(rec.calls.empty());

    // A file: no registry call, a catalog move. Spaces around the name are kept.
    EXPECT_EQ(rename_path(rec.steps(), (d / "f.txt").string(), " g.txt "), (d / " g.txt ").string());
    EXPECT_EQ(rec.calls, (std::vector<std::string>{
                             "catalog " + (d / "f.txt").string() + " -> " + (d / " g.txt ").string(), "refresh"}));
    // A folder: the registry follows; when it fails the rename is undone.
    rec.calls.clear();
    rec.failing = {"relocate"};
    EXPECT_EQ(err((d / "Folder").string(), "Renamed"),
              "Failed to update Workspace registry after rename: relocate failed");
    // The disk rename comes before the registry call, so a registry failure has to be reversed on
    // disk, unlike in a move, where the item stays moved and carries an error.
    EXPECT_TRUE(fs::is_directory(d / "Folder"));
    EXPECT_FALSE(lexists(d / "Renamed"));
    rec.failing.clear();
    rec.calls.clear();
    rename_path(rec.steps(), (d / "Folder").string(), "Renamed");
    EXPECT_EQ(rec.calls.at(0), "relocate " + canon(d.path()) + "/Folder -> " + canon(d.path()) + "/Renamed");
    // Access not ready after the rename: the rename stays.
    rec.access_ready = false;
    EXPECT_EQ(err((d / "Renamed").string(), "Again"), "Workspace access is unavailable until Ready");
    // Access is checked after the rename on disk, the reverse of `move_files`, so a caller that
    // gets this error must expect the new name.
    EXPECT_TRUE(fs::is_directory(d / "Again"));
}

TEST(DeletePaths, TrashThenForgetThenRefresh) {
    TempDir d;
    write_file(d / "work/deep/ws/x", "x");
    write_file(d / "workshop/y", "y");
    Recorder rec;
    // Both paths go into a single forget call, with one refresh after it. Their names share the
    // prefix `work`, yet each is listed as its own key.
    delete_paths(rec.steps(), {(d / "work").string(), (d / "workshop").string()});
    EXPECT_FALSE(lexists(d / "work"));
    EXPECT_EQ(rec.calls, (std::vector<std::string>{
                             "forget " + canon(d.path()) + "/work " + canon(d.path()) + "/workshop", "refresh"}));
    // A failed Trash request: only the items that did reach the Trash are forgotten.
    write_file(d / "a", "a");
    rec.calls.clear();
    try {
        delete_paths(rec.steps(), {(d / "a").string(), (d / "missing").string()});
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Failed to move multiple items to trash: ", 0), 0u) << e.what();
    }
    // The exception comes after the forget but before any refresh, so no refresh is recorded for a
    // batch that failed in part.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"forget " + canon(d.path()) + "/a"}));
    rec.calls.clear();
    try {
        delete_path(rec.steps(), (d / "missing").string());
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Failed to move to trash: ", 0), 0u) << e.what();
    }
    // Nothing reached the Trash, so there is nothing to forget and the registry isn't called at
    // all.
    EXPECT_TRUE(rec.calls.empty());
}

TEST(Flatten, MovesEverythingUpAndReportsPartialResults) {
    TempDir d;
    // The file has the name of the folder it sits in. When it moves up, `P/box` is still taken by
    // that folder, so it becomes `box (1)`.
    write_file(d / "P/box/box", "same name");
    write_file(d / "P/box/a.txt", "a");
    fs::create_directories(d / "P/box/sub");
    fs::create_symlink("a.txt", d / "P/box/link");
    write_file(d / "P/a.txt", "taken");
    Recorder rec;
    auto moves = flatten_directory(rec.steps(), (d / "P/box").string());
    ASSERT_EQ(moves.size(), 4u);
    std::map<std::string, MoveResult> by_from;
    // Indexed by name because the order in which a directory lists its entries isn't fixed.
    for (const auto& m : moves) by_from[fs::path(m.from).filename().string()] = m;
    EXPECT_EQ(by_from["box"].to, (d / "P/box (1)").string());
    EXPECT_EQ(by_from["a.txt"].to, (d / "P/a (1).txt").string());
    EXPECT_TRUE(by_from["sub"].is_dir);
    // A link is neither file nor folder in the result, even though this one points to a regular
    // file.
    EXPECT_FALSE(by_from["link"].is_file || by_from["link"].is_dir);
    EXPECT_FALSE(lexists(d / "P/box"));  // in the Trash
    EXPECT_EQ(read_file(d / "P/box (1)"), "same name");
    // Registry and catalogs follow every move, the descriptors are refreshed at the end.
    EXPECT_EQ(std::count_if(rec.calls.begin(), rec.calls.end(), [](auto& c) { return c.rfind("relocate", 0) == 0; }),
              4);
    EXPECT_EQ(rec.calls.back(), "refresh");

    // A registry failure lands on its entry; the flatten goes on as a move does.
    write_file(d / "Q/box/first", "1");
    write_file(d / "Q/box/second", "2");
    rec.calls.clear();
    rec.failing = {"relocate"};
    moves = flatten_directory(rec.steps(), (d / "Q/box").string());
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0].error.value_or(""), "Moved on disk, but failed to update Workspace registry: relocate failed");
    EXPECT_EQ(read_file(d / "Q/first"), "1");
    EXPECT_EQ(read_file(d / "Q/second"), "2");
    // Converted now because `moves` is assigned again below; the check that a failed entry has an
    // `error` key comes later.
    nlohmann::json j = moves[0];
    // An entry that cannot be moved stops the flatten: the moves made come back, then the failing
    // entry with its error, and the folder stays.
    rec.failing.clear();
    write_file(d / "R/box/a", "a");
    write_file(d / "R/box/b", "b");
    write_file(d / "R/box/stuck", "s");
    // The immutable flag makes the rename fail with "Operation not permitted". Setting it takes
    // privileges and a file system that supports it, so the test stops here if `chattr` fails.
    ASSERT_EQ(korvel::testing::run({"chattr", "+i", (d / "R/box/stuck").string()}), 0);  // not even root renames it
    moves = flatten_directory(rec.steps(), (d / "R/box").string());
    // Cleared right after the call, before any ASSERT can leave the test, because the temporary
    // directory couldn't be removed while the flag is set.
    korvel::testing::run({"chattr", "-i", (d / "R/box/stuck").string()});
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves.back().from, (d / "R/box/stuck").string());
    EXPECT_EQ(moves.back().error.value_or(""),
              "Failed to move " + (d / "R/box/stuck").string() + ": Operation not permitted");
    // The number of moves isn't checked, since `stuck` may be listed before `a` or `b`. Writing
    // the bound as `i + 1` also avoids an unsigned wrap if the list were empty.
    for (size_t i = 0; i + 1 < moves.size(); ++i) EXPECT_FALSE(moves[i].error);
    EXPECT_TRUE(fs::is_directory(d / "R/box"));
    EXPECT_TRUE(j.contains("error"));
    // An entry that moved cleanly has no `error` key at all, not one set to null.
    nlohmann::json ok = by_from["sub"];
    EXPECT_FALSE(ok.contains("error"));

    auto err = [&](const std::string& p) {
        try {
            flatten_directory(rec.steps(), p);
            return std::string("no error");
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    };
    EXPECT_EQ(err("/"), "Directory has no parent");
    EXPECT_EQ(err((d / "P/a.txt").string()), "Path is not a directory");
    EXPECT_EQ(err((d / "nope").string()), "Directory does not exist");
}

TEST(CreateDirectory, OneFolderNeverThroughALink) {
    TempDir d;
    create_directory((d / "new").string());
    EXPECT_TRUE(fs::is_directory(d / "new"));
    // The name is taken by the link itself, though its target doesn't exist. Creating a folder
    // must neither follow the link and make `target` nor replace the link.
    fs::create_symlink(d / "target", d / "dangling");
    try {
        create_directory((d / "dangling").string());
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Path already exists: " + (d / "dangling").string());
    }
    EXPECT_FALSE(lexists(d / "target"));
    try {
        // Only the last component may be created: with `no` missing the call fails and leaves no
        // partial path behind.
        create_directory((d / "no/parent").string());
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Failed to create directory '" + (d / "no/parent").string() + "': No such file or directory");
    }
    EXPECT_FALSE(lexists(d / "no"));
}
