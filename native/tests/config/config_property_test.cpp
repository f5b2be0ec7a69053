// Saving any record over any of a range of hand-edited files: the file then loads as that record, an
// independent reader reads what we read, and what the record does not own is still there.
#include <gtest/gtest.h>

#include <random>

#include "config/config.hpp"
#include "support.hpp"

namespace korvel::config::testing {
namespace {

// Checks that saving and loading are inverse by drawing random inputs from one seeded generator.
// Each round builds a settings file and a record, writes the file, saves the record over it and
// compares what loads back, what an independent reader sees and what a second save writes. Nearly
// every draw goes through pick(), so the sequence of calls decides the data: adding or moving a
// single draw gives other files and records for the same seed.
class Gen {
public:
    explicit Gen(uint32_t seed) : rng_(seed) {}

    // Gives 0 to n - 1, so n must be at least 1; the distribution is undefined for an empty range.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool coin() { return pick(2) == 0; }

    // Joins zero to four parts picked for being awkward in TOML: quotes, backslashes, line breaks,
    // a control character, brackets, non-ASCII text. The result is used for keys as well as
    // values, and it can be empty.
    std::string text() {
        static const std::vector<std::string> parts = {"a", "Ü", "\"", "'", "\\", "\n",   "\t",   " ",   "#", "=",
                                                       ".", "[", "]",  "{", "}",  "日本", "\x01", "x y", "",  "\r\n"};
        std::string s;
        for (int i = pick(5); i > 0; --i) s += parts[pick(static_cast<int>(parts.size()))];
        return s;
    }

    json value(int depth) {
        // Below depth 4 a container may be drawn, objects twice as often as arrays (cases 6 and 7
        // both reach default). From depth 4 on only the five scalar cases remain, which ends the
        // recursion.
        switch (pick(depth > 3 ? 5 : 8)) {
            case 0:
                return nullptr;
            case 1:
                return coin();
            case 2:
                return static_cast<int64_t>(pick(2000)) - 1000;
            case 3:
                // Eighths are exact in binary, so equality after the round trip needs no
                // tolerance: 999 gives 124.875 - 50 = 74.875.
                return pick(1000) / 8.0 - 50;
            case 4:
                return text();
            case 5: {
                json a = json::array();
                for (int i = pick(4); i > 0; --i) a.push_back(value(depth + 1));
                return a;
            }
            default: {
                json o = json::object();
                // A key drawn twice overwrites the earlier value, so the object can hold fewer
                // entries than the count drawn.
                for (int i = pick(4); i > 0; --i) o[text()] = value(depth + 1);
                return o;
            }
        }
    }

    AppConfig config() {
        AppConfig c;
        c.appearance.color_scheme = static_cast<ColorScheme>(pick(3));
        c.appearance.light_theme = text();
        c.appearance.ui_zoom = pick(40) / 8.0;
        c.appearance.window_transparency = coin();
        c.layout.file_list_width = static_cast<uint32_t>(pick(100000));
        c.layout.preview_collapsed = coin();
        c.explorer.view_mode = static_cast<ExplorerViewMode>(pick(8));
        c.explorer.sort_order = static_cast<SortOrder>(pick(2));
        c.explorer.show_hidden_files = coin();
        c.explorer.default_new_tab_dir = text();
        // Drops whatever a default record starts with, so that an empty list is drawn too.
        c.explorer.hidden_file_globs.clear();
        for (int i = pick(3); i > 0; --i) c.explorer.hidden_file_globs.push_back(text());
        for (int i = pick(3); i > 0; --i)
            c.explorer.default_sort_criteria.push_back({text(), static_cast<SortOrder>(pick(2))});
        // value() may return null here, leaving an optional that is set but holds null; the test
        // folds that case into an empty optional before comparing.
        if (coin()) c.explorer.default_filter_group = value(1);
        if (coin()) c.explorer.default_group_by = text();
        c.thumbnails.quality = static_cast<uint8_t>(pick(256));
        c.terminal.font_family = text();
        if (coin()) c.updates.last_dismissed_release_notes_version = text();
        for (int i = pick(3); i > 0; --i) c.metadata.display_as_defaults[text()] = text();
        for (int i = pick(4); i > 0; --i) c.double_click_overrides[text()] = text();
        if (coin()) c.pathbar = value(0);
        return c;
    }

    // A hand-edited file: some of these pieces, in this order (the order keeps it valid TOML).
    std::string file() {
        static const std::vector<std::string> top = {
            "# my settings\n\n",
            "mine = 1 # unknown\n",
            "layout.file_list_width = 1\nlayout.mine = 'x'\n",
            "explorer.view_mode = \"grid\"\nexplorer.default_filter_group.logic = \"and\"\n",
            "appearance = { ui_zoom = 2.0, accent = 1 }\n",
            "pathbar = [1, 2]\n",
            "double_click_overrides = { png = \"system\" }\n",
            "\"updates\" . last_dismissed_release_notes_version = \"1\"\n",
            "when = 1979-05-27T07:32:00Z\n",
        };
        static const std::vector<std::string> tables = {
            "\n[metadata.display_as_defaults]\ncreated = 'relative' # c\n",
            "\n[thumbnails]\n# size\nsize = 0x100\nunknown.deep = [ { a = 1 } ]\n",
            "\n[[media]]\nvideo_loop = false\n",
            "\n[editor.sub]\nx = 1\n",
            "\n[pathbar2]\nitems = []\n",
            "\n[plugins]\ncommunity_plugins_safe_mode = false\n[plugins.extra]\nk = 'v'\n",
            "\n[terminal]\nfont_family = '''\nmulti\nline'''\n",
        };
        std::string s;
        // Top-level keys must come before the first table header, since a key after a header
        // belongs to that table. Each piece is added at most once, so no key is defined twice.
        for (const auto& t : top)
            if (coin()) s += t;
        // "pathbar" cannot be both a value and a table
        bool pathbar_value = s.find("pathbar = ") != std::string::npos;
        for (const auto& t : tables)
            if (coin()) s += t;
        if (!pathbar_value && coin()) s += "\n[pathbar]\nversion = 3\n[pathbar.extra]\nz = 0\n";
        // Half the files get CRLF endings throughout, including inside the multi-line string.
        if (coin()) {
            std::string crlf;
            for (char c : s) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
            s = crlf;
        }
        return s;
    }

private:
    std::mt19937 rng_;
};

// What a JSON value reads back as after TOML: without its nulls.
json without_nulls(const json& v) {
    // Null members and elements are dropped at every depth, but containers they leave empty stay:
    // [1, null, {"a": null}] becomes [1, {}]. A null passed in directly is returned as null, which
    // the caller must handle.
    if (v.is_object()) {
        json o = json::object();
        for (auto it = v.begin(); it != v.end(); ++it)
            if (!it.value().is_null()) o[it.key()] = without_nulls(it.value());
        return o;
    }
    if (v.is_array()) {
        json a = json::array();
        for (const auto& e : v)
            if (!e.is_null()) a.push_back(without_nulls(e));
        return a;
    }
    return v;
}

using ConfigProperty = ConfigHome;

TEST_F(ConfigProperty, AnyRecordOverAnyFileLoadsBackAsThatRecord) {
    // KORVEL_PROPERTY_SEED / KORVEL_PROPERTY_ROUNDS run it longer by hand.
    const char* seed = std::getenv("KORVEL_PROPERTY_SEED");
    const char* rounds = std::getenv("KORVEL_PROPERTY_ROUNDS");
    // The default seed is fixed, so ordinary runs repeat the same cases. The generator carries on
    // from round to round, so replaying round 40 takes the same seed and at least 41 rounds.
    Gen g(seed ? static_cast<uint32_t>(std::stoul(seed)) : 20240607u);
    const int n = rounds ? std::stoi(rounds) : 60;
    for (int round = 0; round < n; ++round) {
        std::string before = g.file();
        AppConfig cfg = g.config();
        SCOPED_TRACE("round " + std::to_string(round) + "\n" + before);
        write(before);
        ASSERT_EQ(save_error(cfg), "(saved)");
        AppConfig want = cfg;
        // The generator leaves this field at its default, while the loaded record is expected to
        // carry 4.
        want.schema_version = 4;
        if (want.pathbar) {
            want.pathbar = without_nulls(*want.pathbar);
            if (want.pathbar->is_null()) want.pathbar.reset();
        }
        if (want.explorer.default_filter_group) {
            want.explorer.default_filter_group = without_nulls(*want.explorer.default_filter_group);
            if (want.explorer.default_filter_group->is_null()) want.explorer.default_filter_group.reset();
        }
        std::string after = text();
        ASSERT_EQ(load(), want) << after;
        // Keys the record does not own are still there.
        for (const char* kept : {"mine = 1 # unknown", "layout.mine = 'x'", "unknown.deep = [ { a = 1 } ]",
                                 "[editor.sub]", "[plugins.extra]", "when = 1979-05-27T07:32:00Z", "[pathbar2]"}) {
            // Only pieces that were drawn are required. Each marker lies within one line, so it
            // matches in CRLF files too.
            if (before.find(kept) != std::string::npos) {
                EXPECT_NE(after.find(kept), std::string::npos) << kept;
            }
        }
        // Starts an interpreter, so it is limited to rounds 0, 3, ... 57, at most 20 checks
        // however long the run.
        if (round % 3 == 0 && round < 60) expect_tomli_agrees(file());
        // Saving the loaded record again changes nothing.
        save(load());
        EXPECT_EQ(text(), after);
    }
}

}  // namespace
}  // namespace korvel::config::testing
