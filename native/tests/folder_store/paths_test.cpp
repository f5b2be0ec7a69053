// Folder paths and identity as tables: canonical paths through links, keys of missing paths, prefix
// rewriting on component boundaries, the trash test (home volume, other volumes, letter case), root
// keys and identifiers.
#include <sys/stat.h>

#include "folder_store/helpers.hpp"
#include "folder_store/paths.hpp"

using namespace korvel::folder_store;
using testutil::error_of;
namespace fs = std::filesystem;

// Resolving needs an existing directory and fails otherwise, while keying accepts missing paths.
// Both follow links, so one directory gets one text whichever way it is reached.
TEST(FolderPaths, ResolvingAndKeying) {
    testutil::TempDir d;
    // The temporary folder may itself be reached through a link. Without canonical() here the
    // expected texts, built from root, would differ from the resolved ones.
    const fs::path root = fs::canonical(d.path());
    fs::create_directories(root / "real/inner");
    fs::create_directory_symlink(root / "real", root / "link");
    testutil::write_file(root / "file.txt", "x");

    auto resolved = resolve_folder_path((root / "link/inner").string());
    EXPECT_EQ(resolved.normalized_path, (root / "real/inner").string());
    // The input went through the link, yet the display path is the resolved one too, not the text
    // that was passed in.
    EXPECT_EQ(resolved.display_path, resolved.normalized_path);
    EXPECT_EQ(resolve_folder_path((root / "real/./inner/../inner/").string()).normalized_path,
              (root / "real/inner").string());
    // The file exists and resolves, so it is the directory check that refuses it, with another
    // message than a path that cannot be resolved.
    EXPECT_EQ(error_of([&] { resolve_folder_path((root / "file.txt").string()); }),
              "invalid profile store: Folder path is not a directory: " + (root / "file.txt").string());
    EXPECT_EQ(error_of([&] { resolve_folder_path((root / "gone").string()); }),
              "failed to resolve Folder path: No such file or directory");
    // The name is not valid UTF-8 but nothing exists under it yet, so the missing path is reported
    // first. The encoding error shows only once the directory has been made.
    EXPECT_EQ(error_of([&] { resolve_folder_path((root / "bad\xff").string()); }),
              "failed to resolve Folder path: No such file or directory");
    fs::create_directory(root / "bad\xff");
    EXPECT_EQ(error_of([&] { resolve_folder_path((root / "bad\xff").string()); }),
              "invalid profile store: Folder path is not valid UTF-8");

    struct Case {
        std::string in, key;
    };
    // The part that exists is resolved and the missing rest is appended: link/gone/deeper becomes
    // real plus gone/deeper. A trailing slash is dropped.
    for (const Case& c : std::vector<Case>{
             {(root / "real").string(), (root / "real").string()},
             {(root / "real/gone/deeper").string(), (root / "real/gone/deeper").string()},
             {(root / "link/gone/deeper").string(), (root / "real/gone/deeper").string()},  // the link's target
             {(root / "link/gone/").string(), (root / "real/gone").string()},
             {"relative-that-does-not-exist/x/", "relative-that-does-not-exist/x"},  // no existing ancestor: the text
             {(root / "real/a\\b").string(), (root / "real/a\\b").string()},         // never real/a/b
         }) {
        EXPECT_EQ(path_key_allow_missing(c.in), c.key) << c.in;
    }
}

TEST(FolderPaths, RewritingUnderAMovedPrefix) {
    struct Case {
        std::string path, from, to;
        std::optional<std::string> out;
    };
    // A prefix matches only up to a slash or the end of the path: /a/b/c under /a/b gives /x/c and
    // /a/b itself gives /x, but in /a/bc the byte after the prefix is c, so there is no result.
    // The underscore rows matter because SQL's LIKE would let it stand for one character.
    for (const Case& c : std::vector<Case>{
             {"/a/b/c", "/a/b", "/x", "/x/c"},
             {"/a/b", "/a/b", "/x", "/x"},
             {"/a/bc", "/a/b", "/x", std::nullopt},
             {"/a/b_c/d", "/a/b_c", "/x", "/x/d"},
             {"/a/bXc/d", "/a/b_c", "/x", std::nullopt},  // no wildcard characters
             {"/a/b/x", "/A/b", "/y", std::nullopt},      // letter case counts
             {"/a", "/a/b", "/x", std::nullopt},
         }) {
        EXPECT_EQ(rewrite_path_prefix(c.path, c.from, c.to), c.out) << c.path << " from " << c.from;
    }
}

TEST(FolderPaths, TrashFolders) {
    testutil::EnvGuard env;
    // Fixes the data directory, so the /srv/me/data rows don't depend on the environment the tests
    // run in.
    env.set("XDG_DATA_HOME", "/srv/me/data");
    struct Case {
        std::string path;
        bool in_trash;
    };
    // Names are compared as whole components, so Trashcan, .Trashy and x.Trash-1000 don't count.
    // The .local/share/Trash rows hold although XDG_DATA_HOME points elsewhere, so both home
    // locations are accepted at once.
    for (const Case& c : std::vector<Case>{
             // the home volume: ~/.local/share/Trash and $XDG_DATA_HOME/Trash
             {"/home/me/.local/share/Trash/files/project", true},
             {"/home/me/.local/share/Trash", true},
             {"/srv/me/data/Trash/files/x", true},
             {"/srv/me/data/Trashcan/x", false},
             {"/home/me/share/Trash/x", false},
             {"/home/me/Trash", false},  // a folder merely named Trash
             {"/home/me/Documents/Trash/x", false},
             // another volume: $topdir/.Trash-$uid and $topdir/.Trash/$uid
             {"/media/me/usb/.Trash-1000/files/x", true},
             {"/media/me/usb/.Trash/1000/files/x", true},
             {"/media/me/usb/.TRASH-1000", true},  // ASCII case folded
             {"/media/me/usb/.trash", true},
             {"/media/me/usb/.Trashes/501", true},
             {"/mnt/win/$RECYCLE.BIN/S-1", true},
             {"/mnt/win/Recycler", true},
             {"/mnt/win/recycled/x", true},
             {"/media/me/usb/.Trashy", false},
             {"/media/me/usb/x.Trash-1000", false},
             {"/a/./../.Trash-0", true},
             {"/", false},
         }) {
        EXPECT_EQ(path_is_in_trash(c.path), c.in_trash) << c.path;
    }
}

TEST(FolderPaths, IdentityRootKeysAndIdentifiers) {
    testutil::TempDir d;
    fs::create_directories(d / "dir");
    fs::create_directory_symlink(d / "dir", d / "link");
    struct stat st {
    }, lst{};
    ::stat((d / "dir").c_str(), &st);
    ::lstat((d / "link").c_str(), &lst);
    // The volume id is the device number behind "unix:" and the file id is the inode: device 2049
    // and inode 12 would give "unix:2049" and "12".
    auto id = folder_platform_identity((d / "dir").string());
    EXPECT_EQ(id.volume_id, "unix:" + std::to_string(st.st_dev));
    EXPECT_EQ(id.platform_file_id, std::to_string(st.st_ino));
    EXPECT_EQ(folder_platform_identity((d / "link").string()).platform_file_id,
              std::to_string(lst.st_ino));  // the link itself
    // A missing path is no error; both parts simply stay empty.
    auto missing = folder_platform_identity((d / "gone").string());
    EXPECT_FALSE(missing.volume_id);
    EXPECT_FALSE(missing.platform_file_id);

    // Only trailing slashes go, and the text is not looked up on disk. A lone "/" is kept, while
    // "///" loses all its slashes and gives the empty key.
    for (const auto& [in, key] : std::vector<std::pair<std::string, std::string>>{
             // A backslash is a byte of a name: the folder "a\\b" is not "a/b".
             {"/home/a\\b", "/home/a\\b"},
             {"/home/a\\b\\", "/home/a\\b\\"},
             {"/", "/"},
             {"/a/b/", "/a/b"},
             {"///", ""},
             {"\\", "\\"},
             {"", ""}}) {
        EXPECT_EQ(normalize_root_key(in), key) << in;
    }

    const std::string canonical = "0b7f3c1e-2d4a-4c5b-8e6f-1a2b3c4d5e6f";
    for (const std::string& in :
         {canonical, std::string("0B7F3C1E-2D4A-4C5B-8E6F-1A2B3C4D5E6F"),
          std::string("0b7f3c1e2d4a4c5b8e6f1a2b3c4d5e6f"), "{" + canonical + "}", "urn:uuid:" + canonical}) {
        EXPECT_EQ(parse_uuid("Folder ID", in), canonical) << in;
    }
    // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
    // parser's own wording after it open. The first argument of parse_uuid is the label in the
    // message.
    EXPECT_EQ(error_of([] {
                  parse_uuid("profile ID", "0b7f3c1e-2d4a-4c5b-8e6f-1a2b3c4d5e6g");
              }).rfind("invalid profile store: malformed profile ID: ", 0),
              0u);
    EXPECT_EQ(error_of([] {
                  parse_uuid("bundle generation", "short");
              }).rfind("invalid profile store: malformed bundle generation: ", 0),
              0u);
}
