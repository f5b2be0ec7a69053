// Load and save of a typical config.toml: a hand-edited file with comments, every section and a
// path-bar layout. Both run against a real file in a temporary home tree.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/config.hpp"
#include "config/toml.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvel::config;

// Times three things on one typical config text: loading it from a file, saving a changed record
// back, and the parse, merge and print work of a save without any file. The file cases construct a
// Home first, which writes the text to a fresh folder and points KORVEL_HOME at it; load() and
// save() take no path, so a Home has to be alive around them. The save case runs once on /tmp and
// once on /dev/shm, and the gap between the two shows what the disk adds.
const char* kTypical = R"(# ~/.korvel/config.toml
# User-editable preferences for Korvel. Hand-edit freely; comments and unknown
# keys are preserved across app writes. See https://korvel.app/docs/config-file.
schema_version = 4

# Looks
[appearance]
color_scheme = "dark"          # system | light | dark
light_theme = "kor.default-light"
dark_theme = "kor.default-dark"
ui_zoom = 1.25
window_transparency = false
accent = "#ff8800"

[layout]
file_list_width = 420
preview_pane_width = 360
navigator_collapsed = false
preview_collapsed = true

[explorer]
view_mode = "details"
sort_mode = "modified"
sort_order = "desc"
show_hidden_files = false
show_parent_dir = false
show_file_extensions = true
folders_first = true
new_tab_behavior = "default"
default_new_tab_dir = "/home/user/Documents"
hidden_file_globs = [
    ".DS_Store",
    "*.pyc",   # compiled python
    "node_modules",
]
default_view_item_size = 256
default_sort_criteria = [{ property = "modified", order = "desc" }, { property = "name", order = "asc" }]
default_group_by = "type"
default_filter_scope = "current"
default_show_files = true

[explorer.default_filter_group]
logic = "and"
children = [{ property = "name", operator = "contains", value = "report" }]

[thumbnails]
enabled = true
size = 256
quality = 80

[media]
video_autoplay = false
video_loop = true

[terminal]
font_family = 'Menlo, Monaco, "Courier New", monospace'

[privacy]
show_full_disk_access_reminder = true

[plugins]
community_plugins_safe_mode = true

[updates]
last_dismissed_release_notes_version = "0.1.0"

[editor]
spellcheck = true

[metadata]

[metadata.display_as_defaults]
created = "relative"
modified = "date-medium"

[double_click_overrides]
md = "plugin:kor.markdown"
png = "system"

[pathbar]
customGroups = [{ commands = ["core.view.mode", "core.nav.refresh"], icon = "folder", id = "g1", label = "View", type = "dropdown" }]
items = [{ commandId = "core.nav.refresh", type = "command" }, { type = "separator" }, { groupId = "g1", type = "customDropdown" }, { type = "spacer" }, { preset = "viewMode", type = "builtinButtonGroup" }]
version = 3
)";

// A home tree in `base`: /tmp (the disk) or /dev/shm (memory, which leaves out the disk's own cost).
class Home {
public:
    // KORVEL_HOME belongs to the whole process, so only one Home should be alive at a time: a
    // second one would redirect the load() and save() calls of the first. The stream is a
    // temporary, so the file is complete on disk when the constructor returns.
    explicit Home(const char* base = "/tmp") {
        std::string tmpl = std::string(base) + "/korvel-config-bench-XXXXXX";
        dir_ = ::mkdtemp(tmpl.data());
        ::setenv("KORVEL_HOME", dir_.c_str(), 1);
        std::ofstream(dir_ / "config.toml") << kTypical;
    }
    ~Home() { fs::remove_all(dir_); }

private:
    fs::path dir_;
};

void BM_ConfigLoad(benchmark::State& state) {
    // Built outside the loop, so making and filling the folder is not timed.
    Home home;
    for (auto _ : state) benchmark::DoNotOptimize(load());
}
BENCHMARK(BM_ConfigLoad)->Unit(benchmark::kMicrosecond);

void save_loop(benchmark::State& state, const char* base) {
    Home home(base);
    AppConfig cfg = load();
    for (auto _ : state) {
        // Flipping the lowest bit makes the width alternate between 420 and 421, so each save
        // differs from the one before it while the value stays realistic and the file does not
        // grow.
        cfg.layout.file_list_width ^= 1;  // a change, as every save from the interface carries one
        save(cfg);
    }
}

void BM_ConfigSave(benchmark::State& state) { save_loop(state, "/tmp"); }
BENCHMARK(BM_ConfigSave)->Unit(benchmark::kMicrosecond);

void BM_ConfigSaveInMemoryFileSystem(benchmark::State& state) {
    // Tested before save_loop() builds a Home, because mkdtemp cannot make a folder under a base
    // that does not exist.
    if (!fs::is_directory("/dev/shm")) {
        state.SkipWithError("no /dev/shm");
        return;
    }
    save_loop(state, "/dev/shm");
}
BENCHMARK(BM_ConfigSaveInMemoryFileSystem)->Unit(benchmark::kMicrosecond);

// The in-memory part of a save: parse, record to document, merge, print.
void BM_ConfigMergeInMemory(benchmark::State& state) {
    AppConfig cfg = from_toml(toml::parse(kTypical));
    for (auto _ : state) {
        // Parsed anew in each iteration because the merge works on doc.root itself; a document
        // kept from the previous round would already hold the merged values. The parse is thus
        // part of the measured time.
        toml::Document doc = toml::parse(kTypical);
        merge_table(doc.root, to_toml(cfg), app_config_schema());
        benchmark::DoNotOptimize(toml::print(doc));
    }
}
BENCHMARK(BM_ConfigMergeInMemory)->Unit(benchmark::kMicrosecond);

}  // namespace
