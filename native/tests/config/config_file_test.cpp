// config.toml on disk: loading, and saving by merging into the file that is there.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <atomic>
#include <thread>

#include "config/config.hpp"
#include "support.hpp"

namespace korvel::config::testing {
namespace {

using ConfigLoad = ConfigHome;
using ConfigSave = ConfigHome;
using ConfigMerge = ConfigHome;

// Reading must have no side effects: neither the settings folder nor its parent may appear just
// because the application asked for its settings.
TEST_F(ConfigLoad, MissingFileGivesTheDefaultsAndCreatesNothing) {
    EXPECT_EQ(load(), AppConfig{});
    EXPECT_FALSE(fs::exists(home_));
    EXPECT_FALSE(fs::exists(home_.parent_path()));
    EXPECT_EQ(config_path(), home_ / "config.toml");
}

TEST_F(ConfigSave, NewFileHasTheHeaderThenTheVersionThenEverySectionInFieldOrder) {
    ASSERT_EQ(save_error(), "(saved)");  // creates home/.korvel with its parents
    std::string t = text();
    // The version has to stand before the first section header, because TOML assigns any key after
    // a header to that section.
    EXPECT_EQ(t.rfind(std::string(new_file_header()) + "schema_version = 4\n\n[appearance]\n", 0), 0u) << t;
    EXPECT_EQ(t.substr(0, t.find('\n')), "# ~/.korvel/config.toml");
    std::vector<std::string> headers;
    std::istringstream lines(t);
    // Collects the lines that open a section, in file order. This relies on the saved defaults
    // having no other line that starts with a bracket.
    for (std::string l; std::getline(lines, l);)
        if (!l.empty() && l[0] == '[') headers.push_back(l);
    EXPECT_EQ(headers,
              (std::vector<std::string>{"[appearance]", "[layout]", "[explorer]", "[thumbnails]", "[media]",
                                        "[terminal]", "[privacy]", "[plugins]", "[updates]", "[editor]", "[metadata]",
                                        "[metadata.display_as_defaults]", "[double_click_overrides]"}));
    EXPECT_EQ(load(), AppConfig{});
    expect_tomli_agrees(file());
    // Saving goes through a temporary file beside config.toml, and none may be left behind once it
    // has succeeded.
    EXPECT_EQ(temp_files(), std::vector<std::string>{});
}

TEST_F(ConfigSave, WhatWasSavedLoadsBack) {
    AppConfig c;
    c.schema_version = 99;  // plays no part: the file gets 4
    c.appearance = {ColorScheme::Dark, "my.theme", "kor.default-dark", 1.25, false};
    // The largest u32 must come back unchanged. TOML integers are signed 64-bit, so it fits
    // without wrapping.
    c.layout.file_list_width = 4294967295u;
    c.explorer.view_mode = ExplorerViewMode::Boards;
    // An empty list differs from a missing one. If the key were left out, loading would bring back
    // the default ".DS_Store" entry.
    c.explorer.hidden_file_globs = {};
    c.explorer.default_sort_criteria = {{"size", SortOrder::Desc}, {"name", SortOrder::Asc}};
    // Once the JSON escapes are decoded, the value contains a double quote, a backslash and a line
    // feed. The TOML writer has to escape all three again.
    c.explorer.default_filter_group =
        json::parse(R"({"logic": "or", "children": [{"field": "name", "op": "contains", "value": "a\"b\\c\n"}]})");
    c.explorer.default_group_by = "type";
    c.explorer.default_new_tab_dir = "/home/ü/with 'quotes' and \"double\"";
    c.thumbnails.quality = 0;
    c.terminal.font_family = "tab\there";
    c.updates.last_dismissed_release_notes_version = "";
    c.metadata.display_as_defaults = {{"modified", "relative"}, {"meta:exif:DateTimeOriginal", "date-iso"}};
    // TOML bare keys allow letters, digits, underscores and hyphens. The others must be quoted:
    // unquoted, the dot in "weird key.with dots" would split the key into nested tables.
    c.double_click_overrides = {{"png", "system"}, {"weird key.with dots", "plugin:x"}, {"", "empty key"}};
    // The nesting and mixed kinds test the conversion of free-form values: 1.5, -2 and true must
    // return as a floating-point number, an integer and a boolean.
    c.pathbar = json::parse(R"({"version": 3, "items": [{"type": "command", "commandId": "core.nav.back",
        "config": {"showLabel": true}}, {"type": "separator"}], "customGroups": [{"type": "dropdown", "id": "g",
        "label": "G", "icon": "i", "commands": ["a", "b"]}], "deep": {"a": {"b": {"c": [1.5, -2, true]}}}})");
    ASSERT_EQ(save_error(c), "(saved)");
    // The expected record differs from the saved one in its version alone, because the writer puts
    // in the current version and not the record's.
    AppConfig want = c;
    want.schema_version = 4;
    EXPECT_EQ(load(), want);
    expect_tomli_agrees(file());
    // A second save of the same record changes nothing.
    std::string first = text();
    // Saving what was just loaded must reproduce the file byte for byte. Otherwise formatting
    // would drift a little with each save.
    save(load());
    EXPECT_EQ(text(), first);
}

TEST_F(ConfigLoad, SchemaVersions) {
    struct Case {
        const char* text;
        std::string load;  // the error, or "" when it loads
        uint32_t version;
    };
    // Versions above 4 are refused with their number, older ones load and keep their own number,
    // and a file without one reads as 4. A negative version fails earlier, as a value that does
    // not fit a u32.
    const std::vector<Case> cases = {
        {"schema_version = 7\n", "Config schema version 7 is newer than this build supports (4)", 0},
        {"schema_version = 5\n", "Config schema version 5 is newer than this build supports (4)", 0},
        {"schema_version = 1\n", "", 1},
        {"schema_version = 3\n", "", 3},
        {"# no version\n", "", 4},
        {"schema_version = -1\n",
         "Failed to parse config.toml: invalid value: integer `-1`, expected u32 at line 1 column 18", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write(c.text);
        if (c.load.empty())
            EXPECT_EQ(load().schema_version, c.version);
        else
            EXPECT_EQ(load_error(), c.load);
    }
}

TEST_F(ConfigSave, OlderVersionsAreWrittenAsTheCurrentOne) {
    // The negative version does not load but can be saved over. A save refuses files from newer
    // versions, and -3 is not newer than 4.
    for (const char* t : {"schema_version = 1 # old\n[explorer]\n", "[explorer]\n", "schema_version = -3\n"}) {
        write(t);
        ASSERT_EQ(save_error(), "(saved)") << t;
        EXPECT_EQ(load().schema_version, 4u);
        expect_tomli_agrees(file());
    }
    write("schema_version = 1 # old\n");
    save({});
    // The number alone is replaced, so the comment after it stays on the line.
    EXPECT_EQ(text().rfind("schema_version = 4 # old\n", 0), 0u);
}

// A file from a newer build is not downgraded by a save from this one.
TEST_F(ConfigSave, RefusesToRewriteANewerFile) {
    const std::string t = "schema_version = 7 # newer\n[explorer]\nnew_thing = 1\n";
    write(t);
    EXPECT_EQ(save_error(), "Config schema version 7 is newer than this build supports (4)");
    // The refusal must come before anything is written: the newer file stays byte for byte the
    // same, and there is no temporary file to clean up.
    EXPECT_EQ(text(), t);
    EXPECT_EQ(temp_files(), std::vector<std::string>{});
    // This number does not fit the record's 32-bit field. For the message to show it in full, the
    // check must look at the number in the file and not at a converted copy.
    write("schema_version = 99999999999\n");
    EXPECT_EQ(save_error(), "Config schema version 99999999999 is newer than this build supports (4)");
}

// A rename onto the link's own path would put a regular file in place of the link and leave the
// target stale. The save therefore has to work on the file the link leads to.
TEST_F(ConfigSave, ALinkedFileStaysALinkAndItsTargetIsRewritten) {
    fs::path target = file().parent_path().parent_path() / "dotfiles" / "korvel.toml";
    fs::create_directories(target.parent_path());
    write_file(target, "# mine\n[appearance]\nui_zoom = 1.5\n");
    fs::create_directories(file().parent_path());
    fs::create_symlink(target, file());
    AppConfig cfg = load();
    cfg.appearance.ui_zoom = 2.0;
    save(cfg);
    EXPECT_TRUE(fs::is_symlink(file()));
    // Reads the target directly. Going through config.toml would not tell whether the linked file
    // itself was rewritten.
    std::string t = read_file(target);
    EXPECT_NE(t.find("# mine\n"), std::string::npos) << t;
    EXPECT_NE(t.find("ui_zoom = 2.0"), std::string::npos) << t;
    EXPECT_EQ(load().appearance.ui_zoom, 2.0);
}

// Each case: the file before, a change to what it loads as, and the text the file must then start
// with (new sections are appended after it).
TEST_F(ConfigMerge, KeepsWhatTheRecordDoesNotOwn) {
    struct Case {
        const char* name;
        std::string before;
        std::function<void(AppConfig&)> change;
        std::string head;
        // Texts that may not occur anywhere in the saved file. The head covers only the beginning,
        // so leftovers further down need this second check.
        std::vector<std::string> absent = {};
    };
    // The expected texts follow a few placement rules. A changed value is replaced where it
    // stands, with its spacing and comment kept. A missing version goes after the existing
    // top-level keys and before the first header. Missing keys are added at the end of their
    // section, or as dotted lines if the section was written that way. Only unknown keys inside a
    // section that must change its shape, such as an inline table, are lost.
    const std::vector<Case> cases = {
        {"a comment after a value and a comment line above it stay",
         "[explorer]\n# dotfiles\nshow_hidden_files   =  false   # keep me\n",
         [](AppConfig& c) { c.explorer.show_hidden_files = true; },
         "schema_version = 4\n\n[explorer]\n# dotfiles\nshow_hidden_files   =  true   # keep me\nview_mode = "
         "\"details\"\n"},
        {"unknown keys at the top, in a standard table and in a dotted section survive",
         "# mine\nmy_note = \"hi\" # note\nlayout.my_width = 7 # width\nlayout.file_list_width = 300\n\n"
         "[appearance]\n# accent\naccent = [1, 2]  # unknown\nui_zoom = 1.5\n",
         [](AppConfig& c) { c.layout.file_list_width = 310; },
         "# mine\nmy_note = \"hi\" # note\nlayout.my_width = 7 # width\nlayout.file_list_width = 310\n"
         "schema_version = 4\nlayout.preview_pane_width = 360\n"},
        {"an inline section becomes a standard table; its unknown key is gone",
         "appearance = { ui_zoom = 2.0, accent = \"red\" }\n[explorer]\n",
         [](AppConfig&) {},
         "schema_version = 4\n\n[appearance]\ncolor_scheme = \"system\"\nlight_theme = \"kor.default-light\"\n"
         "dark_theme = \"kor.default-dark\"\nui_zoom = 2.0\nwindow_transparency = true\n\n[explorer]\n",
         {"accent", "appearance = {"}},
        {"unset optional values are removed, unknown keys beside them stay",
         "pathbar = { version = 3 } # layout\n[updates]\nlast_dismissed_release_notes_version = \"1.2.0\"\nmine = 1\n",
         [](AppConfig& c) {
             // An unset optional must remove its line from the file. If the old line stayed, the
             // next load would bring the value back.
             c.pathbar.reset();
             c.updates.last_dismissed_release_notes_version.reset();
         },
         "schema_version = 4\n\n[updates]\nmine = 1\n",
         {"pathbar", "1.2.0"}},
        {"an entry removed from a map is removed; the others keep their lines",
         "[double_click_overrides]\n# images\npng = \"system\" # png\n# photos\njpg = \"app:/x\" # jpg\n\n"
         "[metadata.display_as_defaults]\nmodified = \"relative\" # m\ncreated = \"date-iso\"\n",
         [](AppConfig& c) {
             // The record owns the whole map, so a key it lacks is deleted from the file. The
             // comment line directly above goes with it: "# images" disappears together with png,
             // while "# photos" stays with jpg.
             c.double_click_overrides.erase("png");
             c.metadata.display_as_defaults.erase("created");
         },
         "schema_version = 4\n\n[double_click_overrides]\n# photos\njpg = \"app:/x\" # jpg\n\n"
         "[metadata.display_as_defaults]\nmodified = \"relative\" # m\n",
         {"png", "created"}},
        {"the default group is removed when unset",
         "[explorer]\ndefault_group_by = \"type\"\nmine = true\n",
         [](AppConfig& c) { c.explorer.default_group_by.reset(); },
         "schema_version = 4\n\n[explorer]\nmine = true\nview_mode = \"details\"\n",
         {"default_group_by"}},
        {"a dotted section takes new keys as dotted lines", "explorer.view_mode = \"grid\" # g\n", [](AppConfig&) {},
         "explorer.view_mode = \"thumbnails\" # g\nschema_version = 4\nexplorer.sort_mode = \"name\"\n"},
        {"a section implied by a sub-table gets its own header", "[appearance.extra]\nx = 1\n",
         [](AppConfig& c) { c.appearance.ui_zoom = 3; },
         "schema_version = 4\n\n[appearance.extra]\nx = 1\n\n[appearance]\ncolor_scheme = \"system\"\n"},
        {"a section given as a value (which fails to load) becomes a table",
         "explorer = \"oops\" # was\nplugins = [1]\n",
         [](AppConfig&) {},
         "schema_version = 4\n\n",
         {"oops"}},
        {"a section written as an array of tables becomes a table",
         "[[media]]\nvideo_loop = false\n[[media]]\n",
         [](AppConfig&) {},
         "schema_version = 4\n\n[media]\n",
         {"[[media]]"}},
        {"a table replaced by a value moves into the body above the tables",
         "# bar\n[pathbar]\nversion = 3\n[pathbar.sub]\nx = 1\n",
         [](AppConfig& c) {
             // A plain value has to move above the first header, or it would become part of the
             // section before it. Its comment moves along, and the [pathbar.sub] table is dropped
             // with the old value.
             c.pathbar = json::array({1, 2});
         },
         "schema_version = 4\n# bar\npathbar = [1, 2]\n",
         {"[pathbar", "sub"}},
        {"line endings stay CRLF", "[explorer]\r\nshow_hidden_files = false\r\n",
         [](AppConfig& c) { c.explorer.show_hidden_files = true; },
         "schema_version = 4\r\n\r\n[explorer]\r\nshow_hidden_files = true\r\nview_mode = \"details\"\r\n"},
        {"a last line without a line ending", "[explorer]\nshow_hidden_files = false # end", [](AppConfig&) {},
         "schema_version = 4\n\n[explorer]\nshow_hidden_files = false # end\nview_mode = \"details\"\n"},
        {"a byte-order mark stays first", "\xEF\xBB\xBFmy = 1\n", [](AppConfig&) {},
         "\xEF\xBB\xBFmy = 1\nschema_version = 4\n"},
        {"dates, odd spellings and quoted keys the record does not own are kept",
         "\"my key\" = 1979-05-27T07:32:00Z\n[explorer]\n'folders_first' = false\nsort_mode = 'size'  # s\n",
         [](AppConfig&) {},
         "\"my key\" = 1979-05-27T07:32:00Z\nschema_version = 4\n\n[explorer]\n'folders_first' = false\n"
         "sort_mode = \"size\"  # s\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.before);
        AppConfig cfg;
        try {
            // If this throws, cfg keeps its defaults, and the change is then made to those.
            cfg = load();
        } catch (const std::exception&) {
            // files that fail to load are saved over with the defaults
        }
        c.change(cfg);
        ASSERT_EQ(save_error(cfg), "(saved)");
        std::string t = text();
        EXPECT_EQ(t.substr(0, c.head.size()), c.head) << t;
        for (const auto& a : c.absent) EXPECT_EQ(t.find(a), std::string::npos) << a << " in\n" << t;
        AppConfig want = cfg;
        want.schema_version = 4;
        // The text checks cover the start of the file; loading it again shows that the rest holds
        // the complete record too.
        EXPECT_EQ(load(), want) << t;
        expect_tomli_agrees(file());
        // A further save keeps the file as it is.
        save(want);
        // The merge has to settle after one save. Rewriting lines that already hold the right
        // value would make the file change on every save.
        EXPECT_EQ(text(), t);
    }
}

TEST_F(ConfigMerge, CrlfFilesGetOnlyCrlfLines) {
    write("[explorer]\r\nshow_hidden_files = false\r\n");
    // The default record adds many lines and sections that the file did not have, and the new ones
    // must follow the line endings already in use.
    save({});
    std::string t = text();
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i] == '\n') {
            // Looking one character back needs i to be above 0. That holds because the saved text
            // begins with the version line and not with a line feed.
            ASSERT_EQ(t[i - 1], '\r') << "bare line feed at " << i;
        }
}

// TOML cannot hold a null: a null member or element is left out and reads back as absent.
TEST_F(ConfigSave, NullsInsideJsonValuesAreLeftOut) {
    AppConfig c;
    c.pathbar = json::parse(
        R"({"version": 3, "n": null, "items": [null, {"type": "separator", "x": null}], "a": {"b": null}})");
    c.explorer.default_filter_group = json::parse(R"({"logic": "and", "children": [null, {"field": null}]})");
    ASSERT_EQ(save_error(c), "(saved)");
    AppConfig got = load();
    // Dropping a null element shortens the array: two items go in and one comes out. An object
    // whose members were all null stays as an empty object.
    EXPECT_EQ(got.pathbar, json::parse(R"({"version": 3, "items": [{"type": "separator"}], "a": {}})"));
    EXPECT_EQ(got.explorer.default_filter_group, json::parse(R"({"logic": "and", "children": [{}]})"));
    expect_tomli_agrees(file());
    // and every later save keeps working
    EXPECT_EQ(save_error(got), "(saved)");
}

TEST_F(ConfigSave, NonFiniteZoomInTheFileNoLongerBlocksSaves) {
    // The comment is there to show that the repair replaces the value and not the line.
    write("[appearance]\nui_zoom = nan # oops\n");
    AppConfig c = load();
    EXPECT_EQ(c.appearance.ui_zoom, 1.0);
    // What the interface sends back after reading the document.
    AppConfig back = decode::from_json<AppConfig>(json::parse(to_ordered_json(c).dump()));
    ASSERT_EQ(save_error(back), "(saved)");
    EXPECT_EQ(text().rfind("schema_version = 4\n\n[appearance]\nui_zoom = 1.0 # oops\n", 0), 0u) << text();
}

// Loading and saving are checked on the same file because their messages differ. A save has to
// read the existing file in order to merge into it, so it fails wherever that file cannot be read
// or parsed. A value of the wrong kind is different: the file is still valid TOML, so the load
// fails but the save can replace the value.
TEST_F(ConfigLoad, Failures) {
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string load;
        std::string save;
    };
    const std::string invalid = "[explorer]\nshow_hidden_files = tru\n";
    const std::vector<Case> cases = {
        {"not valid TOML", [&] { write(invalid); },
         "Failed to parse config.toml: invalid value `tru` at line 2 column 21",
         "Existing config.toml is not valid TOML: invalid value `tru` at line 2 column 21"},
        {"a duplicate key", [&] { write("a = 1\na = 2\n"); },
         "Failed to parse config.toml: duplicate key `a` at line 2 column 1",
         "Existing config.toml is not valid TOML: duplicate key `a` at line 2 column 1"},
        {"not valid UTF-8", [&] { write("a = \"\xff\"\n"); },
         "Failed to read config: stream did not contain valid UTF-8",
         "Failed to read existing config: stream did not contain valid UTF-8"},
        {"config.toml is a folder", [&] { fs::create_directories(file()); }, "Failed to read config: Is a directory",
         "Failed to read existing config: Is a directory"},
        // A FIFO would hold the command thread until some writer opened it: refused without waiting.
        {"config.toml is a FIFO",
         [&] {
             fs::create_directories(home_);
             // A failed assertion returns from this lambda and not from the test, which then goes
             // on to the checks.
             ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
         },
         "Failed to read config: not a regular file", "Failed to read existing config: not a regular file"},
        {"a value of the wrong kind", [&] { write("[appearance]\nui_zoom = \"big\"\n"); },
         "Failed to parse config.toml: invalid type: string \"big\", expected f64 at line 2 column 11", "(saved)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have left a folder or a FIFO under this name, and the next one
        // could not write its file there.
        fs::remove_all(home_);
        c.make();
        // The text is read for regular files alone. Opening a FIFO here would wait for a writer,
        // and a folder has no text.
        std::string before = fs::is_regular_file(file()) ? text() : "";
        // The load has to come first, because a successful save repairs the file and the load
        // error would be gone.
        EXPECT_EQ(load_error(), c.load);
        EXPECT_EQ(save_error(), c.save);
        if (c.save == "(saved)") {
            EXPECT_EQ(load_error(), "(loaded)");  // the save wrote every key the record owns
            continue;
        }
        if (fs::is_regular_file(file())) {
            EXPECT_EQ(text(), before);
        }
        EXPECT_EQ(temp_files(), std::vector<std::string>{});
    }
}

TEST_F(ConfigSave, Failures) {
    // The home folder cannot be made.
    write_file(root_ / "home", "a file");
    EXPECT_EQ(save_error(), "Failed to create config parent: Not a directory");
    // The obstacle has to go before the next step, which writes a config.toml below the same path.
    fs::remove(root_ / "home");

    // The disk is full (here: a file-size limit): config.toml is left as it was, and the
    // temporary file is gone at once.
    write("[explorer]\nshow_hidden_files = true\n");
    {
        // Writing past the limit raises SIGXFSZ, which by default ends the process. With the
        // signal ignored, the write fails with an error that the save can report.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit saved {
        }, limit{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // Starting from the current values keeps the hard limit as it was. Only the soft limit is
        // lowered, so it can be raised again without special rights.
        limit = saved;
        // 100 bytes are far fewer than the full document needs, so the write of the temporary file
        // fails partway.
        limit.rlim_cur = 100;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The limit applies to the whole process. Keeping the result in a string lets it be lifted
        // before any expectation runs.
        std::string error = save_error();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(error, "Failed to write temp config: File too large");
    }
    EXPECT_EQ(text(), "[explorer]\nshow_hidden_files = true\n");
    EXPECT_EQ(temp_files(), std::vector<std::string>{});

    // A value TOML cannot hold.
    AppConfig c;
    // This is the largest unsigned 64-bit integer. TOML integers are signed and end at
    // 9223372036854775807, so it is refused instead of being written as a negative number.
    c.pathbar = json::array({18446744073709551615ull});
    EXPECT_EQ(save_error(c), "Serialize: integer `18446744073709551615` is out of range for TOML");
    EXPECT_EQ(text(), "[explorer]\nshow_hidden_files = true\n");

    // A broken file is reported before a record that cannot be written.
    write("= 1\n");
    EXPECT_EQ(save_error(c).rfind("Existing config.toml is not valid TOML: ", 0), 0u);
}

TEST_F(ConfigSave, FailedRenameLeavesTheFileAndNoTemporaryFile) {
    write("# mine\n[explorer]\nshow_hidden_files = false\n");
    // The immutable flag lets the file be read but not replaced, even by root. The save therefore
    // gets through reading, merging and writing its temporary file, and fails at the final rename.
    if (std::system(("chattr +i '" + file().string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +i is not available here (needs root on a file system with the immutable flag)";
    // The member is true for just as long as the flag is set on the file, so it has to change
    // together with the chattr calls.
    immutable_ = true;
    AppConfig c;
    c.explorer.show_hidden_files = true;
    EXPECT_EQ(save_error(c), "Failed to finalize config: Operation not permitted");
    EXPECT_EQ(text(), "# mine\n[explorer]\nshow_hidden_files = false\n");
    EXPECT_EQ(temp_files(), std::vector<std::string>{});

    std::system(("chattr -i '" + file().string() + "'").c_str());
    immutable_ = false;
    ASSERT_EQ(save_error(c), "(saved)");
    EXPECT_EQ(temp_files(), std::vector<std::string>{});
    // The version is placed above "# mine" because that comment belongs to the [explorer] header
    // below it. The file has no top-level key for the version to follow.
    EXPECT_EQ(text().rfind("schema_version = 4\n\n# mine\n[explorer]\nshow_hidden_files = true\n", 0), 0u) << text();
}

TEST_F(ConfigSave, KeepsTheFilePermissions) {
    write("[explorer]\n");
    // Replacing the file by a rename gives it the mode of the temporary file, so the save must
    // carry the old mode over. Otherwise a private file could become readable by others.
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
    save({});
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ConfigSave, AConditionalSaveWritesOnlyOverTheReadingItWasComposedOn) {
    // Produces the document as a client of the JSON form would hold it, by writing it to text and
    // parsing it again. That is the form save_if_unchanged compares with.
    const auto reading = [] { return json::parse(to_ordered_json(load()).dump()); };
    AppConfig first;
    first.appearance.dark_theme = "kor.nord-dark";
    // Without a file the reading is the default document, so a first conditional save can succeed
    // too.
    const json before = reading();  // the defaults: no file yet
    ASSERT_TRUE(save_if_unchanged(first, before));
    EXPECT_EQ(load().appearance.dark_theme, "kor.nord-dark");

    // Another writer saved after this reading: the change composed on it is refused and the other
    // writer's value stays.
    const json stale = reading();
    AppConfig other = load();
    other.layout.file_list_width = 480;
    save(other);
    // This record still has the default width of 360. Writing it would undo the other writer's
    // 480, although the change it carries concerns a different section.
    AppConfig late = first;
    late.updates.last_dismissed_release_notes_version = "1.2.3";
    EXPECT_FALSE(save_if_unchanged(late, stale));
    EXPECT_EQ(load().layout.file_list_width, 480u);
    EXPECT_FALSE(load().updates.last_dismissed_release_notes_version.has_value());

    // Composed again on the current reading, it is saved, and both changes stand.
    AppConfig again = load();
    again.updates.last_dismissed_release_notes_version = "1.2.3";
    // The reading is taken again right before the save. The earlier one no longer matches the file
    // and would be refused as before.
    EXPECT_TRUE(save_if_unchanged(again, reading()));
    EXPECT_EQ(load().layout.file_list_width, 480u);
    EXPECT_EQ(load().updates.last_dismissed_release_notes_version, "1.2.3");
}

// Eight threads make 25 saves each, 200 in all, on one file. A save reads, merges and replaces, so
// these steps must not interleave with those of another save.
TEST_F(ConfigSave, ConcurrentSavesAreSerialised) {
    write("# shared\nmine = 1\n");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 25; ++i) {
                AppConfig c;
                // The width differs for each save: thread 3 in round 7 writes 3007.
                c.layout.file_list_width = static_cast<uint32_t>(t * 1000 + i);
                c.double_click_overrides["t" + std::to_string(t)] = std::to_string(i);
                // An exception that left the thread function would end the whole process, so it is
                // caught here and counted.
                try {
                    save(c);
                    (void)load();
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    // All threads must have finished before the counter and the file are looked at.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    AppConfig last = load();
    // Each record holds one entry under its own thread's key, and a save removes the entries its
    // record lacks. Just the last writer's entry can remain; more than one would mean that two
    // saves had mixed.
    EXPECT_EQ(last.double_click_overrides.size(), 1u);
    // The unknown key and its comment must survive all the rewrites. They come first because the
    // version is added after existing top-level keys.
    EXPECT_EQ(text().rfind("# shared\nmine = 1\n", 0), 0u);
    expect_tomli_agrees(file());
}

}  // namespace
}  // namespace korvel::config::testing
