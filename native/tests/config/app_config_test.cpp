// The preferences document: defaults, the reading rules of both forms (one reader for JSON and
// TOML), and the two written forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

#include "config/app_config.hpp"
#include "config/toml.hpp"
#include "utils/decode.hpp"

namespace korvel::config {
namespace {

using nlohmann::json;

// Both helpers end in the same record type, which lets a test run one check over the two forms.
// Errors from parsing and from reading the values both leave as exceptions.
AppConfig from_toml_text(std::string_view text) { return from_toml(toml::parse(text)); }
AppConfig from_json_text(std::string_view text) { return decode::from_json<AppConfig>(json::parse(text)); }

// Returns the message of the exception, or "(read)" when the text was accepted. A value that
// should have been refused then shows up as a plain string mismatch.
std::string toml_error(std::string_view text) {
    try {
        from_toml_text(text);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(read)";
}
// The JSON counterpart of toml_error. Its messages carry no position, because the reader works on
// an already parsed value.
std::string json_error(std::string_view text) {
    try {
        from_json_text(text);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(read)";
}

// Comparing with a default-constructed record shows that an empty document adds nothing. It would
// still pass if a default changed on both sides, so the literal checks after it pin the values
// themselves.
TEST(AppConfigDefaults, EmptyDocumentsReadAsTheDefaultDocument) {
    AppConfig d;
    EXPECT_EQ(from_toml_text(""), d);
    EXPECT_EQ(from_json_text("{}"), d);
    EXPECT_EQ(d.schema_version, 4u);
    EXPECT_EQ(d.appearance.color_scheme, ColorScheme::System);
    EXPECT_EQ(d.appearance.light_theme, "kor.default-light");
    EXPECT_EQ(d.appearance.dark_theme, "kor.default-dark");
    EXPECT_EQ(d.appearance.ui_zoom, 1.0);
    EXPECT_TRUE(d.appearance.window_transparency);
    const auto& e = d.explorer;
    EXPECT_EQ(e.view_mode, ExplorerViewMode::Details);
    EXPECT_EQ(e.sort_mode, "name");
    EXPECT_EQ(e.sort_order, SortOrder::Asc);
    EXPECT_FALSE(e.show_hidden_files);
    EXPECT_FALSE(e.show_parent_dir);
    EXPECT_TRUE(e.show_file_extensions);
    EXPECT_TRUE(e.folders_first);
    EXPECT_EQ(e.new_tab_behavior, NewTabBehavior::Default);
    EXPECT_EQ(e.default_new_tab_dir, "");
    EXPECT_EQ(e.hidden_file_globs, std::vector<std::string>{".DS_Store"});
    EXPECT_EQ(e.default_view_item_size, 256u);
    EXPECT_TRUE(e.default_sort_criteria.empty());
    EXPECT_FALSE(e.default_filter_group);
    EXPECT_FALSE(e.default_group_by);
    EXPECT_EQ(e.default_filter_scope, "current");
    EXPECT_TRUE(e.default_show_files);
    EXPECT_EQ(d.layout, (LayoutConfig{360, 360, false, false}));
    EXPECT_EQ(d.thumbnails, (ThumbnailsConfig{true, 256, 80}));
    // The terminal font is a family this machine has: the one fontconfig's own tool names for
    // "monospace", then the generic family.
    std::unique_ptr<FILE, int (*)(FILE*)> fc(popen("fc-match -f '%{family[0]}' monospace", "r"), pclose);
    // This fails when the pipe cannot be set up. A missing fc-match still yields a stream, but one
    // without output, and the check for an empty family catches that.
    ASSERT_TRUE(fc);
    std::string family;
    // The character is held in an int so that EOF stays distinct from every byte value. Reading
    // stops at the end of the tool's output, which has no line feed because the format string has
    // none.
    for (int c; (c = std::fgetc(fc.get())) != EOF;) family += static_cast<char>(c);
    ASSERT_FALSE(family.empty()) << "fc-match names no monospace family";
    // The family is quoted and the generic name is not. If the tool prints DejaVu Sans Mono, the
    // expected text is "DejaVu Sans Mono", monospace, with the quotes included.
    EXPECT_EQ(d.terminal.font_family, "\"" + family + "\", monospace");
    EXPECT_TRUE(d.media.video_autoplay && d.media.video_loop && d.privacy.show_full_disk_access_reminder &&
                d.plugins.community_plugins_safe_mode && !d.editor.spellcheck);
    EXPECT_FALSE(d.updates.last_dismissed_release_notes_version);
    EXPECT_FALSE(d.pathbar);
}

// The same reading rules in both forms: each case is given as TOML and as JSON.
TEST(AppConfigReading, AcceptedValues) {
    struct Case {
        const char* toml;
        const char* json;
        // One check serves both readings, so a difference between the TOML and JSON forms fails
        // the case even if each form looks plausible alone.
        std::function<bool(const AppConfig&)> check;
    };
    // The table marks the edges of what is accepted. Unknown keys are skipped whatever they hold,
    // and key names are case-sensitive, so "Appearance" is just another unknown key. "grid" is a
    // second spelling of thumbnails. Integers are limited by their type and not by usefulness, so
    // 0, 1000 and a quality of 255 all pass. A whole number is taken where a floating-point one is
    // expected. A JSON null leaves an optional unset.
    const std::vector<Case> cases = {
        {"[explorer]\nshow_hidden_files = true", R"({"explorer": {"show_hidden_files": true}})",
         [](const AppConfig& c) {
             // Comparing against a whole record shows that setting one key leaves every other
             // field at its default.
             AppConfig d;
             d.explorer.show_hidden_files = true;
             return c == d;
         }},
        {"foo = 1\nAppearance = { color_scheme = 'dark' }", R"({"foo": 1, "Appearance": {"color_scheme": "dark"}})",
         [](const AppConfig& c) { return c == AppConfig{}; }},
        {"schema_version = 2", R"({"schema_version": 2})", [](const AppConfig& c) { return c.schema_version == 2; }},
        {"[explorer]\nview_mode = 'grid'", R"({"explorer": {"view_mode": "grid"}})",
         [](const AppConfig& c) { return c.explorer.view_mode == ExplorerViewMode::Thumbnails; }},
        {"explorer.view_mode = 'gallery'", R"({"explorer": {"view_mode": "gallery"}})",
         [](const AppConfig& c) { return c.explorer.view_mode == ExplorerViewMode::Gallery; }},
        {"explorer = { view_mode = 'calendar' }", R"({"explorer": {"view_mode": "calendar"}})",
         [](const AppConfig& c) { return c.explorer.view_mode == ExplorerViewMode::Calendar; }},
        {"[explorer]\nhidden_file_globs = []", R"({"explorer": {"hidden_file_globs": []}})",
         [](const AppConfig& c) { return c.explorer.hidden_file_globs.empty(); }},
        {"[[explorer.default_sort_criteria]]\nproperty = 'size'",
         R"({"explorer": {"default_sort_criteria": [{"property": "size"}]}})",
         [](const AppConfig& c) {
             // The order may be left out and then reads as ascending. The property may not, as the
             // missing-field case in RefusedValues shows.
             return c.explorer.default_sort_criteria ==
                    std::vector<ExplorerDefaultSortCriterion>{{"size", SortOrder::Asc}};
         }},
        {"[explorer]\ndefault_view_item_size = 1000", R"({"explorer": {"default_view_item_size": 1000}})",
         [](const AppConfig& c) { return c.explorer.default_view_item_size == 1000; }},
        {"[explorer]\ndefault_view_item_size = 0", R"({"explorer": {"default_view_item_size": 0}})",
         [](const AppConfig& c) { return c.explorer.default_view_item_size == 0; }},
        {"[explorer]\ndefault_filter_scope = 'workspaceFlat'",
         R"({"explorer": {"default_filter_scope": "workspaceFlat"}})",
         [](const AppConfig& c) { return c.explorer.default_filter_scope == "workspaceFlat"; }},
        {"[explorer]\nunknown = [[1], {a = 2}]\nfolders_first = false",
         R"({"explorer": {"unknown": [[1], {"a": 2}], "folders_first": false}})",
         [](const AppConfig& c) { return !c.explorer.folders_first; }},
        {"[explorer.default_filter_group]\nlogic = 'and'\nchildren = []",
         R"({"explorer": {"default_filter_group": {"logic": "and", "children": []}}})",
         [](const AppConfig& c) {
             // This value is kept as free-form JSON and not as a typed record. Comparison ignores
             // the order in which the members were written.
             return c.explorer.default_filter_group == json{{"children", json::array()}, {"logic", "and"}};
         }},
        {"[appearance]\nui_zoom = 2", R"({"appearance": {"ui_zoom": 2}})",
         [](const AppConfig& c) { return c.appearance.ui_zoom == 2.0; }},
        {"[appearance]\nui_zoom = 0.1", R"({"appearance": {"ui_zoom": 0.1}})",
         [](const AppConfig& c) { return c.appearance.ui_zoom == 0.1; }},
        {"[thumbnails]\nquality = 0\nsize = 64", R"({"thumbnails": {"quality": 0, "size": 64}})",
         [](const AppConfig& c) { return c.thumbnails.quality == 0 && c.thumbnails.size == 64; }},
        {"[thumbnails]\nquality = 255", R"({"thumbnails": {"quality": 255}})",
         [](const AppConfig& c) { return c.thumbnails.quality == 255; }},
        {"[layout]\nfile_list_width = 4294967295", R"({"layout": {"file_list_width": 4294967295}})",
         [](const AppConfig& c) { return c.layout.file_list_width == 4294967295u; }},
        {"[appearance]\naccent = ['a', 'b']\ncolor_scheme = 'light'",
         R"({"appearance": {"accent": ["a"], "color_scheme": "light"}})",
         [](const AppConfig& c) { return c.appearance.color_scheme == ColorScheme::Light; }},
        {"[updates]\nlast_dismissed_release_notes_version = ''",
         R"({"updates": {"last_dismissed_release_notes_version": ""}})",
         [](const AppConfig& c) { return c.updates.last_dismissed_release_notes_version == ""; }},
        {"[metadata.display_as_defaults]\nmodified = 'relative'\ncreated = 'date-iso'",
         R"({"metadata": {"display_as_defaults": {"modified": "relative", "created": "date-iso"}}})",
         [](const AppConfig& c) { return c.metadata.display_as_defaults.begin()->first == "created"; }},
        {"pathbar = { version = 3, items = [], customGroups = [] }",
         R"({"pathbar": {"version": 3, "items": [], "customGroups": []}})",
         [](const AppConfig& c) {
             // The members must keep their kinds when they come from TOML: the version has to
             // arrive as the integer 3, and empty arrays must stay arrays.
             return c.pathbar == json{{"customGroups", json::array()}, {"items", json::array()}, {"version", 3}};
         }},
        {"", R"({"pathbar": null, "explorer": {"default_group_by": null, "default_filter_group": null}})",
         [](const AppConfig& c) { return c == AppConfig{}; }},
        {"[terminal]\nfont_family = 'Fira Code'", R"({"terminal": {"font_family": "Fira Code"}})",
         [](const AppConfig& c) { return c.terminal.font_family == "Fira Code" && c.media == MediaConfig{}; }},
    };
    for (const auto& c : cases) {
        // Names the case by its TOML text in any failure message, since the cases carry no name of
        // their own.
        SCOPED_TRACE(c.toml);
        // The try block sits inside the loop, so a case that throws is reported and the ones after
        // it still run. If the TOML form throws, the JSON form of that case is not reached.
        try {
            EXPECT_TRUE(c.check(from_toml_text(c.toml))) << "TOML";
            EXPECT_TRUE(c.check(from_json_text(c.json))) << "JSON";
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

// Refusal is strict about kinds and ranges: one bad value fails the whole document and is not
// replaced by its default.
TEST(AppConfigReading, RefusedValues) {
    struct Case {
        const char* toml;
        const char* json;
        const char* text;  // the JSON form's whole message; the TOML form's begins with it
    };
    // Two wordings are kept apart. "invalid type" means the wrong kind of value, such as 80.5 for
    // an integer. "invalid value" means the right kind outside its range, such as 256 for a u8 or
    // 4294967296 for a u32, one above the largest width accepted earlier. Enum names must match
    // exactly, so "Details" and "Dark" are refused. An enum with two variants lists them with
    // "or", a longer one with "one of".
    const std::vector<Case> cases = {
        {"double_click_overrides = { png = 3 }", R"({"double_click_overrides": {"png": 3}})",
         "invalid type: integer `3`, expected a string"},
        {"appearance = 2", R"({"appearance": 2})", "invalid type: integer `2`, expected struct AppearanceConfig"},
        {"explorer = 'x'", R"({"explorer": "x"})", "invalid type: string \"x\", expected struct ExplorerConfig"},
        {"media = true", R"({"media": true})", "invalid type: boolean `true`, expected struct MediaConfig"},
        {"[explorer]\nview_mode = 'Details'", R"({"explorer": {"view_mode": "Details"}})",
         "unknown variant `Details`, expected one of `details`, `thumbnails`, `grid`, `masonry`, `gallery`, `column`, "
         "`tree`, `calendar`, `boards`"},
        {"[explorer]\nsort_order = 'up'", R"({"explorer": {"sort_order": "up"}})",
         "unknown variant `up`, expected `asc` or `desc`"},
        {"[explorer]\nnew_tab_behavior = 'x'", R"({"explorer": {"new_tab_behavior": "x"}})",
         "unknown variant `x`, expected `duplicate` or `default`"},
        {"[appearance]\ncolor_scheme = 'Dark'", R"({"appearance": {"color_scheme": "Dark"}})",
         "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
        {"[explorer]\nsort_order = 1", R"({"explorer": {"sort_order": 1}})",
         "invalid type: integer `1`, expected `asc` or `desc`"},
        {"[[explorer.default_sort_criteria]]\norder = 'desc'",
         R"({"explorer": {"default_sort_criteria": [{"order": "desc"}]}})", "missing field `property`"},
        {"[explorer]\ndefault_sort_criteria = ['size']", R"({"explorer": {"default_sort_criteria": ["size"]}})",
         "invalid type: string \"size\", expected struct ExplorerDefaultSortCriterion"},
        {"[explorer]\ndefault_view_item_size = -1", R"({"explorer": {"default_view_item_size": -1}})",
         "invalid value: integer `-1`, expected u32"},
        {"[explorer]\ndefault_view_item_size = 256.5", R"({"explorer": {"default_view_item_size": 256.5}})",
         "invalid type: floating point `256.5`, expected u32"},
        {"[explorer]\nhidden_file_globs = ['a', 1]", R"({"explorer": {"hidden_file_globs": ["a", 1]}})",
         "invalid type: integer `1`, expected a string"},
        {"[thumbnails]\nquality = 256", R"({"thumbnails": {"quality": 256}})",
         "invalid value: integer `256`, expected u8"},
        {"[thumbnails]\nquality = -1", R"({"thumbnails": {"quality": -1}})",
         "invalid value: integer `-1`, expected u8"},
        {"[thumbnails]\nquality = 80.5", R"({"thumbnails": {"quality": 80.5}})",
         "invalid type: floating point `80.5`, expected u8"},
        {"[layout]\nfile_list_width = 4294967296", R"({"layout": {"file_list_width": 4294967296}})",
         "invalid value: integer `4294967296`, expected u32"},
        {"[layout]\nfile_list_width = -5", R"({"layout": {"file_list_width": -5}})",
         "invalid value: integer `-5`, expected u32"},
        {"[appearance]\nui_zoom = 'big'", R"({"appearance": {"ui_zoom": "big"}})",
         "invalid type: string \"big\", expected f64"},
        {"schema_version = -1", R"({"schema_version": -1})", "invalid value: integer `-1`, expected u32"},
        {"[metadata.display_as_defaults]\ncreated = 1", R"({"metadata": {"display_as_defaults": {"created": 1}}})",
         "invalid type: integer `1`, expected a string"},
        {"updates = []", R"({"updates": null})", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toml);
        std::string t = toml_error(c.toml), j = json_error(c.json);
        // A null text marks the case whose two forms cannot hold the same value. TOML has no null,
        // so an empty array takes its place there and the messages differ.
        if (!c.text) {
            // The position points at the value and not at the key: "updates = " takes ten
            // characters, so the bracket is in column 11.
            EXPECT_EQ(t, "invalid type: sequence, expected struct UpdatesConfig at line 1 column 11");
            EXPECT_EQ(j, "invalid type: null, expected struct UpdatesConfig");
            continue;
        }
        EXPECT_EQ(j, c.text);
        // Searching backwards from position 0 can match nowhere but at the start, which makes this
        // a prefix test.
        EXPECT_EQ(t.rfind(c.text, 0), 0u) << t;
        // The remainder after the shared message has to give the position, which the TOML form
        // knows and the JSON form does not.
        EXPECT_NE(t.find(" at line "), std::string::npos) << t;
    }
    // A document that is not an object can be tested in JSON alone, since a TOML document is a
    // table by definition.
    EXPECT_EQ(json_error(R"("prefs")"), "invalid type: string \"prefs\", expected struct AppConfig");
    EXPECT_EQ(toml_error("[appearance]\nlight_theme = 'a'\n\nui_zoom = 1979-05-27"),
              "invalid type: date-time `1979-05-27`, expected f64 at line 4 column 11");
}

TEST(AppConfigReading, NonFiniteZoomReadsAsItsDefault) {
    // TOML can spell these values and JSON cannot, so the rule applies to files and not to what
    // the interface sends.
    for (const char* z : {"inf", "-inf", "nan", "+nan"}) {
        AppConfig c = from_toml_text(std::string("[appearance]\nui_zoom = ") + z);
        // Unlike the string "big", which is refused, a non-finite number is replaced by the
        // default, and the rest of the file stays usable.
        EXPECT_EQ(c.appearance.ui_zoom, 1.0) << z;
        // The interface receives a number it can send back.
        EXPECT_EQ(to_ordered_json(c)["appearance"]["ui_zoom"], 1.0);
        // The ordered object is converted to the plain json type the reader takes. What matters is
        // that the written form of such a record is accepted again.
        EXPECT_NO_THROW(decode::from_json<AppConfig>(json(to_ordered_json(c))));
    }
}

TEST(AppConfigWriting, JsonFormHasEveryKeyInFieldOrder) {
    AppConfig c;
    // The entries are given out of alphabetical order on purpose of the check below: the map sorts
    // them, so "jpg" must come out before "png".
    c.double_click_overrides = {{"png", "system"}, {"jpg", "app:/usr/share/applications/x.desktop"}};
    c.pathbar = json::parse(R"({"version": 3, "items": [], "customGroups": []})");
    ordered_json j = to_ordered_json(c);
    std::vector<std::string> keys;
    // The keys are gathered in iteration order. An ordered_json keeps insertion order, so this
    // list shows the order in which the writer added the sections.
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "appearance", "layout", "explorer", "thumbnails",
                                              "media", "terminal", "privacy", "plugins", "updates", "editor",
                                              "metadata", "double_click_overrides", "pathbar"}));
    EXPECT_EQ(j["double_click_overrides"].begin().key(), "jpg");
    // Free-form values do not follow field order. They are held as plain json, which sorts its
    // members, so the version given first in the input comes out last.
    EXPECT_EQ(j["pathbar"].dump(), R"({"customGroups":[],"items":[],"version":3})");
    // Comparing the dumped text checks names, order and values at once. Unset optionals appear as
    // null here, while the TOML form leaves them out.
    EXPECT_EQ(
        j["explorer"].dump(),
        R"({"view_mode":"details","sort_mode":"name","sort_order":"asc","show_hidden_files":false,)"
        R"("show_parent_dir":false,"show_file_extensions":true,"folders_first":true,"new_tab_behavior":"default",)"
        R"("default_new_tab_dir":"","hidden_file_globs":[".DS_Store"],"default_view_item_size":256,)"
        R"("default_sort_criteria":[],"default_filter_group":null,"default_group_by":null,)"
        R"("default_filter_scope":"current","default_show_files":true})");
    EXPECT_TRUE(j["updates"]["last_dismissed_release_notes_version"].is_null());

    AppConfig none;
    EXPECT_TRUE(to_ordered_json(none)["pathbar"].is_null());
    // The JSON form reads back as the same record.
    EXPECT_EQ(decode::from_json<AppConfig>(json::parse(j.dump())), c);
}

// The sections and their order match the JSON form except for pathbar, which is unset here. TOML
// has no null to write in its place.
TEST(AppConfigWriting, TomlFormLeavesUnsetOptionalsOut) {
    AppConfig c;
    c.explorer.view_mode = ExplorerViewMode::Thumbnails;
    c.explorer.default_sort_criteria = {{"size", SortOrder::Asc}};
    toml::Table t = to_toml(c);
    std::vector<std::string> keys;
    for (const auto& e : t.entries) keys.push_back(e.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "appearance", "layout", "explorer", "thumbnails",
                                              "media", "terminal", "privacy", "plugins", "updates", "editor",
                                              "metadata", "double_click_overrides"}));
    // This refers into t and does not copy, so t has to outlive the checks that use it.
    const toml::Table& ex = t.find("explorer")->item.value().table();
    EXPECT_FALSE(ex.find("default_filter_group"));
    EXPECT_FALSE(ex.find("default_group_by"));
    // "grid" is accepted when reading, but the writer has one name per mode, so a file that used
    // it gets "thumbnails" on its next save.
    EXPECT_EQ(ex.find("view_mode")->item.value().as_string(), "thumbnails");
    // The list is held as an array value whose elements are inline tables, and not as [[...]]
    // sections. The order is written out even though it is the default.
    EXPECT_EQ(toml::value_repr(ex.find("default_sort_criteria")->item.value()),
              R"([{ property = "size", order = "asc" }])");
    // A section is written even when nothing in it is set, so [updates] exists as an empty table.
    EXPECT_TRUE(t.find("updates")->item.value().table().entries.empty());

    c.updates.last_dismissed_release_notes_version = "";
    // Once the optional holds a value its key is written, whatever the value is. The table is a
    // temporary, and the result of find() is tested before it goes away.
    EXPECT_TRUE(to_toml(c).find("updates")->item.value().table().find("last_dismissed_release_notes_version"));
}

}  // namespace
}  // namespace korvel::config
