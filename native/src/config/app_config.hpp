#pragma once
// The preferences document `AppConfig` and its sections, with their defaults and their two forms:
// the JSON object the commands exchange and the TOML table that `config::save` merges into
// config.toml. Both forms use the same snake_case keys in the same order and are read by the same
// record readers (utils/decode.hpp): a missing key takes its default, an unknown key is skipped, a
// value of the wrong kind fails the whole document.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/toml.hpp"
#include "utils/decode.hpp"

namespace korvel::config {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// The layout version this build reads (at most) and writes.
inline constexpr uint32_t kSchemaVersion = 4;

enum class ExplorerViewMode { Details, Thumbnails, Masonry, Gallery, Column, Tree, Calendar, Boards };
enum class SortOrder { Asc, Desc };
enum class NewTabBehavior { Duplicate, Default };
enum class ColorScheme { System, Light, Dark };

const char* to_string(ExplorerViewMode v);
const char* to_string(SortOrder v);
const char* to_string(NewTabBehavior v);
const char* to_string(ColorScheme v);

std::string default_sort_mode();                       // "name"
std::string default_filter_scope_str();                // "current"
std::vector<std::string> default_hidden_file_globs();  // [".DS_Store"]
std::string default_light_theme();                     // "kor.default-light"
std::string default_dark_theme();                      // "kor.default-dark"
std::string default_terminal_font_family();            // "<fontconfig's monospace family>", monospace

struct ExplorerDefaultSortCriterion {
    std::string property;
    SortOrder order = SortOrder::Asc;

    static ExplorerDefaultSortCriterion decode_node(const decode::Node& v);
    bool operator==(const ExplorerDefaultSortCriterion&) const = default;
};

struct ExplorerConfig {
    ExplorerViewMode view_mode = ExplorerViewMode::Details;
    std::string sort_mode = default_sort_mode();
    SortOrder sort_order = SortOrder::Asc;
    bool show_hidden_files = false;
    bool show_parent_dir = false;
    bool show_file_extensions = true;
    bool folders_first = true;
    NewTabBehavior new_tab_behavior = NewTabBehavior::Default;
    std::string default_new_tab_dir;
    std::vector<std::string> hidden_file_globs = default_hidden_file_globs();
    uint32_t default_view_item_size = 256;
    std::vector<ExplorerDefaultSortCriterion> default_sort_criteria;
    std::optional<json> default_filter_group;
    std::optional<std::string> default_group_by;
    std::string default_filter_scope = default_filter_scope_str();
    bool default_show_files = true;

    static ExplorerConfig decode_node(const decode::Node& v);
    bool operator==(const ExplorerConfig&) const = default;
};

struct AppearanceConfig {
    ColorScheme color_scheme = ColorScheme::System;
    std::string light_theme = default_light_theme();
    std::string dark_theme = default_dark_theme();
    double ui_zoom = 1.0;
    bool window_transparency = true;

    static AppearanceConfig decode_node(const decode::Node& v);
    bool operator==(const AppearanceConfig&) const = default;
};

struct LayoutConfig {
    uint32_t file_list_width = 360;
    uint32_t preview_pane_width = 360;
    bool navigator_collapsed = false;
    bool preview_collapsed = false;

    static LayoutConfig decode_node(const decode::Node& v);
    bool operator==(const LayoutConfig&) const = default;
};

struct ThumbnailsConfig {
    bool enabled = true;
    uint32_t size = 256;
    uint8_t quality = 80;

    static ThumbnailsConfig decode_node(const decode::Node& v);
    bool operator==(const ThumbnailsConfig&) const = default;
};

struct MediaConfig {
    bool video_autoplay = true;
    bool video_loop = true;

    static MediaConfig decode_node(const decode::Node& v);
    bool operator==(const MediaConfig&) const = default;
};

struct TerminalConfig {
    std::string font_family = default_terminal_font_family();

    static TerminalConfig decode_node(const decode::Node& v);
    bool operator==(const TerminalConfig&) const = default;
};

struct PrivacyConfig {
    bool show_full_disk_access_reminder = true;

    static PrivacyConfig decode_node(const decode::Node& v);
    bool operator==(const PrivacyConfig&) const = default;
};

struct PluginsConfig {
    bool community_plugins_safe_mode = true;
    // Where the community plugin registry's index is read (none: the default registry).
    std::optional<std::string> community_index_url;

    static PluginsConfig decode_node(const decode::Node& v);
    bool operator==(const PluginsConfig&) const = default;
};

struct UpdatesConfig {
    std::optional<std::string> last_dismissed_release_notes_version;

    static UpdatesConfig decode_node(const decode::Node& v);
    bool operator==(const UpdatesConfig&) const = default;
};

struct EditorConfig {
    bool spellcheck = false;

    static EditorConfig decode_node(const decode::Node& v);
    bool operator==(const EditorConfig&) const = default;
};

struct MetadataConfig {
    std::map<std::string, std::string> display_as_defaults;

    static MetadataConfig decode_node(const decode::Node& v);
    bool operator==(const MetadataConfig&) const = default;
};

struct AppConfig {
    uint32_t schema_version = kSchemaVersion;
    AppearanceConfig appearance;
    LayoutConfig layout;
    ExplorerConfig explorer;
    ThumbnailsConfig thumbnails;
    MediaConfig media;
    TerminalConfig terminal;
    PrivacyConfig privacy;
    PluginsConfig plugins;
    UpdatesConfig updates;
    EditorConfig editor;
    MetadataConfig metadata;
    std::map<std::string, std::string> double_click_overrides;
    std::optional<json> pathbar;

    static AppConfig decode_node(const decode::Node& v);
    bool operator==(const AppConfig&) const = default;
};

// The JSON form, keys in field order (as get_config_cmd answers it).
ordered_json to_ordered_json(const AppConfig& c);
// The same content as a plain JSON value (keys then sort).
void to_json(json& j, const AppConfig& c);

// The TOML form: a table of values in field order, every section and map an inline table, unset
// optional values left out. A JSON value TOML cannot hold fails with the writer's text.
toml::Table to_toml(const AppConfig& c);

// Reads the record from a parsed document (the same readers as the JSON form).
AppConfig from_toml(const toml::Document& doc);

}  // namespace korvel::config

namespace korvel::decode {
template <>
struct Decoder<config::ExplorerViewMode> {
    static config::ExplorerViewMode decode(const Node& v);
};
template <>
struct Decoder<config::SortOrder> {
    static config::SortOrder decode(const Node& v);
};
template <>
struct Decoder<config::NewTabBehavior> {
    static config::NewTabBehavior decode(const Node& v);
};
template <>
struct Decoder<config::ColorScheme> {
    static config::ColorScheme decode(const Node& v);
};
}  // namespace korvel::decode
