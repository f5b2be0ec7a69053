// Plugin ids, install file names, reading plugin files (links included) and the installed list.
#include "services/plugins/files.hpp"
#include "startup_updates/fixture.hpp"

using namespace korvel;
using namespace korvel::services::plugins;
using testutil::error_of;
using strings = std::vector<std::string>;

// Checks which plugin ids and file names are accepted, what can be read from a plugin's folder,
// and which folders are listed as installed plugins. The reading and listing functions take no
// root path: each test builds a World and puts its files under that World's home, where the
// functions then look. Refusals are compared by message, which also shows which of several
// possible checks spoke first. Links are set up with targets inside and outside the plugin folder,
// since the name asked for and the place it leads to are judged separately.
TEST(PluginIds, AcceptExactlyThePattern) {
    // "acme.bak" fits the pattern, so this check lets it pass; the listing below leaves it out on
    // its own account.
    for (const char* id : {"acme.viewer", "a1.b-2", "a.bc", "korvel.recents", "acme.bak"})
        EXPECT_TRUE(is_valid_plugin_id(id)) << id;
    // The first part may be a single letter, as "a.bc" shows, but the second needs two characters,
    // so "acme.v" fails. Either part must start with a letter. The id ending in a newline guards
    // against a pattern whose end anchor also matches before a final line break.
    for (const char* id : {"Acme.viewer", "acme", "acme.viewer.x", "acme.v", "acme.viewer-", "acme_x.viewer",
                           "acme.viewer\n", "", ".ab", "1a.bc", "a.1b", "a.b_c"})
        EXPECT_FALSE(is_valid_plugin_id(id)) << id;
    EXPECT_EQ(error_of([] { validate_plugin_id("acme"); }), "Invalid plugin id format: acme");
    std::string long_id(100, 'X');
    // The message quotes at most 64 characters of the id.
    EXPECT_EQ(error_of([&] { validate_plugin_id(long_id); }), "Invalid plugin id format: " + std::string(64, 'X'));
    std::string wide;
    for (int i = 0; i < 70; ++i) wide += "é";
    // The cut counts characters and not bytes: "é" takes two bytes in UTF-8, so 64 of the 70 make
    // 128 bytes. A cut at 64 bytes would keep just 32 of them.
    EXPECT_EQ(error_of([&] { validate_plugin_id(wide); }), "Invalid plugin id format: " + wide.substr(0, 128));
}

TEST(PluginIds, InstallFileNames) {
    const std::string not_allowed =
        "Install filename not allowed (must be one of [\"manifest.json\", \"main.js\", \"styles.css\"] or "
        "themes/<slug>/theme.json|theme.css): ";
    // An empty error means the name is accepted. Names are compared exactly: "Main.js" and
    // "main.js " are refused, neither folded nor trimmed. For "themes/../theme.json" the general
    // name check answers before the slug check, which would object to the dots as well.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"manifest.json", ""},
        {"main.js", ""},
        {"styles.css", ""},
        {"themes/dark/theme.json", ""},
        {"themes/Dark_1/theme.css", ""},
        {"themes/dark/extra.css", "Invalid install filename: themes/dark/extra.css"},
        {"./main.js", "Invalid install filename: ./main.js"},
        {"a\\b", "Invalid install filename: a\\b"},
        {"", "Invalid install filename: "},
        {"Main.js", not_allowed + "Main.js"},
        {"README.md", not_allowed + "README.md"},
        {"main.js ", not_allowed + "main.js "},
        {"themes//theme.json", "Invalid theme slug: "},
        {"themes/dark.mode/theme.css", "Invalid theme slug characters: dark.mode"},
        {"themes/../theme.json", "Invalid install filename: themes/../theme.json"},
    };
    for (const auto& [name, error] : cases)
        EXPECT_EQ(error_of([&] { validate_install_filename(name); }), error.empty() ? "<no error>" : error) << name;
}

TEST(PluginFiles, ReadingStaysInsideThePluginFolder) {
    testutil::World w;
    const fs::path dir = w.home / "plugins/acme.viewer";
    testutil::write(dir / "manifest.json", "{\"id\":\"acme.viewer\"}");
    testutil::write(dir / "README.md", "readme");
    testutil::write(dir / "real.js", "inside");
    testutil::write(w.dir / "secret.txt", "outside");
    // "real.js" could not be asked for by name, but a link with an allowed name may lead to it, as
    // the target stays in the folder.
    fs::create_symlink("real.js", dir / "main.js");
    fs::create_directories(dir / "themes/dark");
    fs::create_symlink(w.dir / "secret.txt", dir / "themes/dark/theme.css");
    // This link leads outside too, yet the message below is "not found", so being a regular file
    // is tested before the location.
    fs::create_symlink(w.dir.path(), dir / "styles.css");  // a folder

    EXPECT_EQ(read_plugin_manifest("acme.viewer"), "{\"id\":\"acme.viewer\"}");
    EXPECT_EQ(read_plugin_file("acme.viewer", "main.js"), "inside");
    EXPECT_EQ(error_of([] { read_plugin_file("acme.viewer", "themes/dark/theme.css"); }),
              "Plugin file is outside its plugin directory: acme.viewer/themes/dark/theme.css");
    EXPECT_EQ(error_of([] { read_plugin_file("acme.viewer", "styles.css"); }),
              "Plugin file not found: acme.viewer/styles.css");
    EXPECT_EQ(error_of([] { read_plugin_file("acme.viewer", "themes/dark/theme.json"); }),
              "Plugin file not found: acme.viewer/themes/dark/theme.json");
    // The file exists, so the refusal rests on its name alone.
    EXPECT_EQ(error_of([] { read_plugin_file("acme.viewer", "README.md"); }).rfind("Install filename not allowed", 0),
              0u);
    EXPECT_EQ(error_of([] { read_plugin_file("Acme.viewer", "main.js"); }), "Invalid plugin id format: Acme.viewer");
    // The same bad id gets a different answer here: the manifest reader reports it as not found,
    // not as malformed.
    EXPECT_EQ(error_of([] { read_plugin_manifest("Acme.viewer"); }), "Plugin manifest not found: Acme.viewer");
    EXPECT_EQ(error_of([] { read_plugin_file("acme.other", "main.js"); }), "Plugin directory not found: acme.other");

    // A live folder that is a link to a working copy elsewhere is read through it.
    testutil::write(w.dir / "work/manifest.json", "{}");
    testutil::write(w.dir / "work/main.js", "dev");
    // The boundary is therefore the resolved plugin folder. Measured against the unresolved path
    // under plugins, "main.js" would count as outside.
    fs::create_symlink(w.dir / "work", w.home / "plugins/acme.dev");
    EXPECT_EQ(read_plugin_file("acme.dev", "main.js"), "dev");

    // Written under another name first, because writing to styles.css would follow the link to a
    // folder. The bytes 0xff and 0xfe never occur in valid UTF-8.
    testutil::write(dir / "styles2.css", "\xff\xfe");
    fs::remove(dir / "styles.css");
    fs::rename(dir / "styles2.css", dir / "styles.css");
    EXPECT_EQ(error_of([] { read_plugin_file("acme.viewer", "styles.css"); }),
              "Failed to read file: stream did not contain valid UTF-8");
}

TEST(PluginFiles, Listing) {
    testutil::World w;
    EXPECT_TRUE(list_installed_plugins().empty());
    // Listing must not create the folder; ensure_plugins_dir below does.
    EXPECT_FALSE(fs::exists(w.home / "plugins"));
    // These folders have a manifest, so those missing from the result are dropped for their names.
    // "acme.bak" is the one that passes the id pattern and is still left out.
    for (const char* name :
         {"zeta.b2", "acme.viewer", "acme.audio", "acme.bak", "acme.viewer.bak", "acme.viewer.install_staging",
          "acme.viewer.uninstall_staging", "acme.viewer.discard-1a2b3c4d", "Bad.name"})
        testutil::write(w.home / "plugins" / name / "manifest.json", "{}");
    // Two entries with valid names that still do not count: a folder without a manifest and a
    // plain file.
    fs::create_directories(w.home / "plugins/acme.empty");
    testutil::write(w.home / "plugins/acme.file", "not a folder");
    EXPECT_EQ(list_installed_plugins(), (strings{"acme.audio", "acme.viewer", "zeta.b2"}));

    // From here on the functions work in the second World's home, which has no plugins folder yet.
    testutil::World w2;
    EXPECT_EQ(ensure_plugins_dir(), w2.home / "plugins");
    EXPECT_TRUE(fs::is_directory(w2.home / "plugins"));
}
