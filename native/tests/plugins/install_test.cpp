// Staged install and uninstall: the life of a plugin id, and a failure injected at every change
// each command makes leaving the live folder, the backup and the set-aside folder as they were.
#include "services/plugins/files.hpp"
#include "services/plugins/install.hpp"
#include "startup_updates/fixture.hpp"

using namespace korvel;
using namespace korvel::services::plugins;
using testutil::error_of;
using strings = std::vector<std::string>;

namespace {

// Drives the staged install and uninstall commands for one plugin id and compares the folders they
// leave behind. An install moves the live folder to the backup, from which it can be rolled back
// until it is finalized; an uninstall moves the live folder aside in the same manner. The tests
// reduce the live, backup and set-aside folders to one string, so a whole state can be compared
// before and after a command. The last test installs a process-wide fault hook that fails one
// chosen disk change at a time, and it has to be cleared before other code touches the disk.
const std::string kId = "acme.viewer";

// The version is written into each file, so a folder mixed from two installs would show. The theme
// file makes the install create nested folders.
std::vector<PluginFile> files(const std::string& version) {
    return {{"manifest.json", "{\"version\":\"" + version + "\"}"},
            {"main.js", "// " + version},
            {"themes/dark/theme.css", "/* " + version + " */"}};
}

fs::path plugins(const testutil::World& w) { return w.home / "plugins"; }

// What a folder holds: every file with its content, and links as links.
std::string describe(const fs::path& p) {
    if (!path_entry_exists(p)) return "-";
    // Must come before the walk, which would enter the folder the link leads to and make a link
    // look like a real folder.
    if (fs::is_symlink(p)) return "link→" + fs::read_symlink(p).string();
    std::string out;
    std::vector<std::string> rels;
    // Empty subfolders leave no trace here, and an empty folder gives an empty string, which stays
    // distinct from the "-" for no entry.
    for (auto& e : fs::recursive_directory_iterator(p))
        if (e.is_regular_file()) rels.push_back(fs::relative(e.path(), p).string());
    std::sort(rels.begin(), rels.end());
    for (auto& r : rels) out += r + "=" + testutil::read(p / r) + ";";
    return out;
}

// The state that counts: live, backup, set aside.
std::string visible(const testutil::World& w) {
    // The staging folder is left out on purpose: a failed install may leave one, and the next
    // install clears it.
    return "L[" + describe(live_dir(plugins(w), kId)) + "] B[" + describe(backup_dir(plugins(w), kId)) + "] U[" +
           describe(set_aside_dir(plugins(w), kId)) + "]";
}

std::string manifest(const testutil::World&, const fs::path& dir) { return testutil::read(dir / "manifest.json"); }

// Clears the hook on any way out of the test, including an exception. The hook refers to locals of
// the loop, so one left in place would be called after they are gone.
struct ClearHook {
    ~ClearHook() { set_fault_hook_for_tests(nullptr); }
};

}  // namespace

TEST(PluginInstall, LifeOfAPluginId) {
    testutil::World w;
    const fs::path L = live_dir(plugins(w), kId), B = backup_dir(plugins(w), kId), U = set_aside_dir(plugins(w), kId),
                   S = staging_dir(plugins(w), kId);
    install_plugin_files(kId, files("1"));
    EXPECT_EQ(visible(w), "L[main.js=// 1;manifest.json={\"version\":\"1\"};themes/dark/theme.css=/* 1 */;] B[-] U[-]");
    // Without a backup a rollback is an error, while finalizing is accepted and does nothing.
    EXPECT_EQ(error_of([] { rollback_plugin_install(kId); }),
              "No install backup for plugin acme.viewer - cannot rollback");
    EXPECT_NO_THROW(finalize_plugin_install(kId));

    install_plugin_files(kId, files("2"));
    // After the second install live is 2 and the backup 1; after the third live is 3 and the
    // backup 2, and version 1 is gone.
    install_plugin_files(kId, files("3"));  // the older backup goes first
    EXPECT_EQ(manifest(w, L), "{\"version\":\"3\"}");
    EXPECT_EQ(manifest(w, B), "{\"version\":\"2\"}");
    rollback_plugin_install(kId);
    EXPECT_EQ(manifest(w, L), "{\"version\":\"2\"}");
    EXPECT_FALSE(path_entry_exists(B));
    // There is one level of backup: the first rollback used it up, so a second has nothing to
    // return to.
    EXPECT_EQ(error_of([] { rollback_plugin_install(kId); }),
              "No install backup for plugin acme.viewer - cannot rollback");

    // An earlier failed install left a staging folder: the next install starts it afresh.
    testutil::write(S / "styles.css", "stale");
    install_plugin_files(kId, {{"manifest.json", "{}"}, {"main.js", "4"}});
    // No "styles.css" from the stale staging folder and no theme file from the version before: an
    // install replaces the folder as a whole and does not merge.
    EXPECT_EQ(describe(L), "main.js=4;manifest.json={};");
    EXPECT_FALSE(path_entry_exists(S));
    finalize_plugin_install(kId);
    EXPECT_EQ(visible(w), "L[main.js=4;manifest.json={};] B[-] U[-]");

    prepare_plugin_uninstall(kId);
    // Preparing twice is accepted as long as no live folder has come back in between.
    EXPECT_NO_THROW(prepare_plugin_uninstall(kId));
    EXPECT_EQ(visible(w), "L[-] B[-] U[main.js=4;manifest.json={};]");
    rollback_plugin_uninstall(kId);
    prepare_plugin_uninstall(kId);
    // An install beside a staged uninstall: the rollback of the uninstall is refused, its finalize
    // deletes only the set-aside folder (and staging and backup).
    install_plugin_files(kId, files("5"));
    // Restoring would have to overwrite version 5, so it is refused and the set-aside copy stays.
    EXPECT_EQ(error_of([] { rollback_plugin_uninstall(kId); }),
              "Cannot restore staged uninstall because the live plugin exists: acme.viewer");
    EXPECT_EQ(error_of([] { prepare_plugin_uninstall(kId); }),
              "Plugin uninstall is already staged while the live plugin still exists: acme.viewer");
    finalize_plugin_uninstall(kId);
    EXPECT_EQ(manifest(w, L), "{\"version\":\"5\"}");
    // Unlike finalizing an install, finalizing an uninstall needs something staged.
    EXPECT_EQ(error_of([] { finalize_plugin_uninstall(kId); }), "No staged uninstall for plugin acme.viewer");
    prepare_plugin_uninstall(kId);
    uninstall_plugin(kId);  // finishes an uninstall that was already prepared
    EXPECT_EQ(visible(w), "L[-] B[-] U[-]");
    EXPECT_EQ(error_of([] { prepare_plugin_uninstall(kId); }), "Plugin not found: acme.viewer");

    // Only a style sheet: promoted, but not listed without a manifest.
    install_plugin_files(kId, {{"styles.css", "x"}});
    EXPECT_TRUE(list_installed_plugins().empty());
    // Nothing but the plugin's folder is left in the plugins folder.
    EXPECT_EQ(testutil::tree(plugins(w)), (strings{"acme.viewer/", "acme.viewer/styles.css"}));
}

TEST(PluginInstall, RefusalsBeforeAnythingIsTouched) {
    testutil::World w;
    EXPECT_EQ(error_of([] { install_plugin_files("acme", files("1")); }), "Invalid plugin id format: acme");
    EXPECT_EQ(error_of([] { install_plugin_files("acme.bak", files("1")); }),
              "Invalid plugin id: the name \"bak\" is reserved for install backups: acme.bak");
    EXPECT_EQ(error_of([] { install_plugin_files(kId, {}); }), "No plugin files to install");
    // The bad name comes second, after a good one, so the names are checked as a whole before a
    // file is written.
    EXPECT_EQ(error_of([] {
                  install_plugin_files(kId, {{"main.js", ""}, {"../x", ""}});
              }),
              "Invalid install filename: ../x");
    // The same name 513 times over, and the answer is still the count.
    std::vector<PluginFile> many(kMaxInstallFiles + 1, PluginFile{"main.js", "x"});
    EXPECT_EQ(error_of([&] { install_plugin_files(kId, many); }),
              "Too many plugin files to install: 513 (at most 512)");
    // The limit applies to the sum: the first file fills it exactly and the single byte of the
    // second goes over.
    std::vector<PluginFile> big = {{"main.js", std::string(kMaxInstallBytes, 'x')}, {"styles.css", "y"}};
    EXPECT_EQ(error_of([&] { install_plugin_files(kId, big); }),
              fmt::format("Plugin files are too large to install: {} bytes (at most {})", kMaxInstallBytes + 1,
                          kMaxInstallBytes));
    // Not even the plugins folder was created, so the checks come before the first change to the
    // disk.
    EXPECT_FALSE(fs::exists(plugins(w)));
}

TEST(PluginInstall, LinksAreMovedAndRemovedAsLinks) {
    testutil::World w;
    testutil::write(w.dir / "work/manifest.json", "{}");
    testutil::write(w.dir / "old/manifest.json", "{}");
    fs::create_directories(plugins(w));
    fs::create_symlink(w.dir / "old", backup_dir(plugins(w), kId));
    fs::create_symlink(w.dir / "work", live_dir(plugins(w), kId));
    // The old backup link is removed and the live link takes its place, still as a link; the new
    // live folder is a real one.
    install_plugin_files(kId, files("1"));
    EXPECT_TRUE(fs::is_symlink(backup_dir(plugins(w), kId)));
    finalize_plugin_install(kId);
    EXPECT_FALSE(path_entry_exists(backup_dir(plugins(w), kId)));
    fs::remove_all(live_dir(plugins(w), kId));
    fs::create_symlink(w.dir / "work", live_dir(plugins(w), kId));
    uninstall_plugin(kId);
    // The targets keep their files. A removal that followed the links would have deleted the
    // working copy.
    EXPECT_EQ(testutil::read(w.dir / "work/manifest.json"), "{}");
    EXPECT_EQ(testutil::read(w.dir / "old/manifest.json"), "{}");
    EXPECT_EQ(visible(w), "L[-] B[-] U[-]");
}

// Each command, from a given start, with the n-th change it makes to the disk failing, for every
// n until it gets through: every failure leaves live, backup and set-aside exactly as they were.
TEST(PluginInstall, AFailureAtEveryStepLeavesThePreviousState) {
    struct Scenario {
        const char* name;
        std::function<void()> setup;
        std::function<void()> command;
    };
    // Each setup runs without the hook, so only the command's own changes are counted. In "install
    // over a stale backup" version 1 has been set aside, so the install finds no live folder to
    // move.
    const std::vector<Scenario> scenarios = {
        {"first install", [] {}, [] { install_plugin_files(kId, files("2")); }},
        {"install over live and backup",
         [] {
             install_plugin_files(kId, files("0"));
             install_plugin_files(kId, files("1"));
         },
         [] { install_plugin_files(kId, files("2")); }},
        {"install over a stale backup",
         [] {
             install_plugin_files(kId, files("0"));
             install_plugin_files(kId, files("1"));
             prepare_plugin_uninstall(kId);
         },
         [] { install_plugin_files(kId, files("2")); }},
        {"finalize install",
         [] {
             install_plugin_files(kId, files("0"));
             install_plugin_files(kId, files("1"));
         },
         [] { finalize_plugin_install(kId); }},
        {"rollback install",
         [] {
             install_plugin_files(kId, files("0"));
             install_plugin_files(kId, files("1"));
         },
         [] { rollback_plugin_install(kId); }},
        {"prepare uninstall", [] { install_plugin_files(kId, files("0")); }, [] { prepare_plugin_uninstall(kId); }},
        {"finalize uninstall",
         [] {
             install_plugin_files(kId, files("0"));
             prepare_plugin_uninstall(kId);
         },
         [] { finalize_plugin_uninstall(kId); }},
        {"rollback uninstall",
         [] {
             install_plugin_files(kId, files("0"));
             prepare_plugin_uninstall(kId);
         },
         [] { rollback_plugin_uninstall(kId); }},
        {"uninstall", [] { install_plugin_files(kId, files("0")); }, [] { uninstall_plugin(kId); }},
    };
    ClearHook clear;
    for (const auto& sc : scenarios) {
        int failures = 0;
        // Has no end condition: it stops at the first n greater than the number of changes. A
        // command with five changes runs with n from 1 to 5 failing and leaves at n = 6, with
        // count at 5.
        for (int n = 1;; ++n) {
            // Each n starts in a new World, since the run before may have changed or left
            // something.
            testutil::World w;
            sc.setup();
            const std::string before = visible(w);
            int count = 0;
            fs::path failed;
            set_fault_hook_for_tests([&](FsChange, const fs::path& p) {
                // Just the n-th change fails. Later ones are let through and still counted, so the
                // command's own cleanup after the failure can work.
                if (++count != n) return 0;
                failed = p;
                return EIO;
            });
            std::string error = error_of(sc.command);
            set_fault_hook_for_tests(nullptr);
            if (error == "<no error>") {
                // Only the removal of a folder already moved out of the way may fail unnoticed.
                if (n <= count) {
                    EXPECT_NE(failed.string().find(".discard-"), std::string::npos) << sc.name << ", change " << n;
                    continue;
                }
                break;
            }
            ++failures;
            EXPECT_EQ(visible(w), before) << sc.name << ", change " << n << " failing: " << error;
            // Ends the test if a command keeps failing, which would otherwise loop for ever.
            ASSERT_LT(n, 50) << sc.name;
        }
        // A command that never reached the hook would pass at n = 1 without having been tested;
        // this catches it.
        EXPECT_GT(failures, 0) << sc.name;
    }
}
