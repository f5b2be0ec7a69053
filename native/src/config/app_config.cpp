/*
 * Converts the application's settings between the AppConfig struct, the TOML document they are
 * kept in and a JSON form. Reading starts at from_toml and runs through AppConfig::decode_node,
 * which leaves each section to its own decode_node and the enum words to the Decoder
 * specializations at the end. Writing goes through to_ordered_json or to_toml, which take their
 * enum words from the to_string functions. Key names and enum words are spelled out separately in
 * the reader and in both writers, so a setting that is added or renamed has to be changed in all
 * three to survive a save and a load.
 */
#include "config/app_config.hpp"

#include <fontconfig/fontconfig.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace korvel::config {

// There is no default label, so a compiler can warn about an enumerator without a case. The return
// after the switch answers for a value outside the enum. Each word here must also be known to the
// decoder at the end, or a saved view mode could not be read back.
const char* to_string(ExplorerViewMode v) {
    switch (v) {
        case ExplorerViewMode::Details:
            return "details";
        case ExplorerViewMode::Thumbnails:
            return "thumbnails";
        case ExplorerViewMode::Masonry:
            return "masonry";
        case ExplorerViewMode::Gallery:
            return "gallery";
        case ExplorerViewMode::Column:
            return "column";
        case ExplorerViewMode::Tree:
            return "tree";
        case ExplorerViewMode::Calendar:
            return "calendar";
        case ExplorerViewMode::Boards:
            return "boards";
    }
    return "details";
}
// Whatever is not Desc is written as "asc", so a third enumerator would need a case of its own
// here.
const char* to_string(SortOrder v) { return v == SortOrder::Desc ? "desc" : "asc"; }
const char* to_string(NewTabBehavior v) { return v == NewTabBehavior::Duplicate ? "duplicate" : "default"; }
const char* to_string(ColorScheme v) {
    switch (v) {
        case ColorScheme::Light:
            return "light";
        case ColorScheme::Dark:
            return "dark";
        case ColorScheme::System:
            // System leaves the switch and shares the final return with values outside the enum.
            break;
    }
    return "system";
}

std::string default_sort_mode() { return "name"; }
std::string default_filter_scope_str() { return "current"; }
// `.DS_Store` is the file that the macOS Finder leaves in the folders it shows.
std::vector<std::string> default_hidden_file_globs() { return {".DS_Store"}; }
std::string default_light_theme() { return "kor.default-light"; }
std::string default_dark_theme() { return "kor.default-dark"; }
// The monospace family fontconfig resolves on this machine ("DejaVu Sans Mono"), as a style-sheet
// family list that ends in the generic family; only the generic family when fontconfig finds none.
std::string default_terminal_font_family() {
    // The lambda runs once, on the first call, and C++ makes that initialization thread-safe.
    // Later calls copy the stored text, so a change to the installed fonts shows only after a
    // restart.
    static const std::string value = [] {
        std::string family;
        if (FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("monospace"))) {
            // Both substitutions have to come before the match: the first applies the rules of the
            // current configuration (the null argument), the second fills in what the pattern
            // leaves open. FcFontMatch expects a pattern prepared this way.
            FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
            FcDefaultSubstitute(pattern);
            FcResult result = FcResultNoMatch;
            if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
                // `name` will point into `match`, which keeps ownership of the text, so the family
                // is copied into a std::string before the pattern is destroyed.
                FcChar8* name = nullptr;
                if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name)
                    family = reinterpret_cast<const char*>(name);
                FcPatternDestroy(match);
            }
            FcPatternDestroy(pattern);
        }
        // A family name that is empty or holds a control character is not used at all. The bytes
        // are looked at as unsigned: in UTF-8 names the bytes from 0x80 up would be negative in a
        // signed char, so 0xC3 would read as -61, pass for a control character and rule the name
        // out.
        bool plain = !family.empty();
        for (unsigned char c : family)
            if (c < 0x20 || c == 0x7f) plain = false;
        if (!plain) return std::string("monospace");
        // Quotes and backslashes are escaped so that the name cannot end the quoted part early.
        // DejaVu Sans Mono gives "DejaVu Sans Mono", monospace; a name A"B gives "A\"B",
        // monospace.
        std::string quoted = "\"";
        for (char c : family) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        return quoted + "\", monospace";
    }();
    return value;
}

// --- reading -------------------------------------------------------------------------------------

ExplorerDefaultSortCriterion ExplorerDefaultSortCriterion::decode_node(const decode::Node& v) {
    // The property is the one member a criterion must have, since a sort without it would have
    // nothing to sort by; the order may be left out.
    ExplorerDefaultSortCriterion c;
    decode::RecordReader(v, "struct ExplorerDefaultSortCriterion")
        .required("property", c.property)
        .field("order", c.order)
        .read();
    return c;
}

ExplorerConfig ExplorerConfig::decode_node(const decode::Node& v) {
    // Like the other decode_node functions, this starts from a default-constructed struct and
    // binds each key to a member. The keys must be spelled as in to_ordered_json and to_toml
    // below. The filter group is kept as raw JSON, so its inner shape is not checked here.
    ExplorerConfig c;
    decode::RecordReader(v, "struct ExplorerConfig")
        .field("view_mode", c.view_mode)
        .field("sort_mode", c.sort_mode)
        .field("sort_order", c.sort_order)
        .field("show_hidden_files", c.show_hidden_files)
        .field("show_parent_dir", c.show_parent_dir)
        .field("show_file_extensions", c.show_file_extensions)
        .field("folders_first", c.folders_first)
        .field("new_tab_behavior", c.new_tab_behavior)
        .field("default_new_tab_dir", c.default_new_tab_dir)
        .field("hidden_file_globs", c.hidden_file_globs)
        .field("default_view_item_size", c.default_view_item_size)
        .field("default_sort_criteria", c.default_sort_criteria)
        .field("default_filter_group", c.default_filter_group)
        .field("default_group_by", c.default_group_by)
        .field("default_filter_scope", c.default_filter_scope)
        .field("default_show_files", c.default_show_files)
        .read();
    return c;
}

AppearanceConfig AppearanceConfig::decode_node(const decode::Node& v) {
    AppearanceConfig c;
    decode::RecordReader(v, "struct AppearanceConfig")
        .field("color_scheme", c.color_scheme)
        .field("light_theme", c.light_theme)
        .field("dark_theme", c.dark_theme)
        .field("ui_zoom", c.ui_zoom)
        .field("window_transparency", c.window_transparency)
        .read();
    // inf and nan are legal TOML but no zoom: they read as the default, so that the JSON form
    // (which has no such numbers) always carries a number the interface can send back.
    if (!std::isfinite(c.ui_zoom)) c.ui_zoom = 1.0;
    return c;
}

LayoutConfig LayoutConfig::decode_node(const decode::Node& v) {
    LayoutConfig c;
    decode::RecordReader(v, "struct LayoutConfig")
        .field("file_list_width", c.file_list_width)
        .field("preview_pane_width", c.preview_pane_width)
        .field("navigator_collapsed", c.navigator_collapsed)
        .field("preview_collapsed", c.preview_collapsed)
        .read();
    return c;
}

ThumbnailsConfig ThumbnailsConfig::decode_node(const decode::Node& v) {
    ThumbnailsConfig c;
    decode::RecordReader(v, "struct ThumbnailsConfig")
        .field("enabled", c.enabled)
        .field("size", c.size)
        .field("quality", c.quality)
        .read();
    return c;
}

MediaConfig MediaConfig::decode_node(const decode::Node& v) {
    MediaConfig c;
    decode::RecordReader(v, "struct MediaConfig")
        .field("video_autoplay", c.video_autoplay)
        .field("video_loop", c.video_loop)
        .read();
    return c;
}

TerminalConfig TerminalConfig::decode_node(const decode::Node& v) {
    TerminalConfig c;
    decode::RecordReader(v, "struct TerminalConfig").field("font_family", c.font_family).read();
    return c;
}

PrivacyConfig PrivacyConfig::decode_node(const decode::Node& v) {
    PrivacyConfig c;
    decode::RecordReader(v, "struct PrivacyConfig")
        .field("show_full_disk_access_reminder", c.show_full_disk_access_reminder)
        .read();
    return c;
}

PluginsConfig PluginsConfig::decode_node(const decode::Node& v) {
    // The index URL is optional, and its absence is kept as such: both writers leave the key out
    // when it is not set.
    PluginsConfig c;
    decode::RecordReader(v, "struct PluginsConfig")
        .field("community_plugins_safe_mode", c.community_plugins_safe_mode)
        .field("community_index_url", c.community_index_url)
        .read();
    return c;
}

UpdatesConfig UpdatesConfig::decode_node(const decode::Node& v) {
    UpdatesConfig c;
    decode::RecordReader(v, "struct UpdatesConfig")
        .field("last_dismissed_release_notes_version", c.last_dismissed_release_notes_version)
        .read();
    return c;
}

EditorConfig EditorConfig::decode_node(const decode::Node& v) {
    EditorConfig c;
    decode::RecordReader(v, "struct EditorConfig").field("spellcheck", c.spellcheck).read();
    return c;
}

MetadataConfig MetadataConfig::decode_node(const decode::Node& v) {
    MetadataConfig c;
    decode::RecordReader(v, "struct MetadataConfig").field("display_as_defaults", c.display_as_defaults).read();
    return c;
}

AppConfig AppConfig::decode_node(const decode::Node& v) {
    // The top level of the settings: each section key leads to the decode_node of that section's
    // type. `pathbar` is kept as raw JSON, and `schema_version` is read like an ordinary number,
    // with no conversion of older layouts at this point.
    AppConfig c;
    decode::RecordReader(v, "struct AppConfig")
        .field("schema_version", c.schema_version)
        .field("appearance", c.appearance)
        .field("layout", c.layout)
        .field("explorer", c.explorer)
        .field("thumbnails", c.thumbnails)
        .field("media", c.media)
        .field("terminal", c.terminal)
        .field("privacy", c.privacy)
        .field("plugins", c.plugins)
        .field("updates", c.updates)
        .field("editor", c.editor)
        .field("metadata", c.metadata)
        .field("double_click_overrides", c.double_click_overrides)
        .field("pathbar", c.pathbar)
        .read();
    return c;
}

// TomlNode presents the parsed document as a decode::Node, so the decode functions above do not
// depend on TOML. An error raised while decoding goes on to the caller.
AppConfig from_toml(const toml::Document& doc) { return decode::from_node<AppConfig>(toml::TomlNode(doc.root)); }

// --- the JSON form -------------------------------------------------------------------------------

namespace {

// An optional without a value becomes an explicit null, so the member is there either way; the
// TOML writer leaves such a key out instead.
ordered_json opt_json(const std::optional<json>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }
ordered_json opt_text(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

ordered_json map_json(const std::map<std::string, std::string>& m) {
    // Started as an object so that an empty map gives {}; a default-constructed value would stay
    // null. The keys come out sorted, as std::map holds them.
    ordered_json o = ordered_json::object();
    for (const auto& [k, v] : m) o[k] = v;
    return o;
}

}  // namespace

// ordered_json keeps members in the order they are inserted, so the order of the statements and
// initializers here is the order in the result. The sections follow the same order as in to_toml.
ordered_json to_ordered_json(const AppConfig& c) {
    // Created as an array so that having no criteria gives [] and not null. The order of the list
    // is kept.
    ordered_json criteria = ordered_json::array();
    for (const auto& k : c.explorer.default_sort_criteria)
        criteria.push_back(ordered_json{{"property", k.property}, {"order", to_string(k.order)}});
    const auto& e = c.explorer;
    ordered_json explorer = {
        {"view_mode", to_string(e.view_mode)},
        {"sort_mode", e.sort_mode},
        {"sort_order", to_string(e.sort_order)},
        {"show_hidden_files", e.show_hidden_files},
        {"show_parent_dir", e.show_parent_dir},
        {"show_file_extensions", e.show_file_extensions},
        {"folders_first", e.folders_first},
        {"new_tab_behavior", to_string(e.new_tab_behavior)},
        {"default_new_tab_dir", e.default_new_tab_dir},
        {"hidden_file_globs", e.hidden_file_globs},
        {"default_view_item_size", e.default_view_item_size},
        {"default_sort_criteria", std::move(criteria)},
        {"default_filter_group", opt_json(e.default_filter_group)},
        {"default_group_by", opt_text(e.default_group_by)},
        {"default_filter_scope", e.default_filter_scope},
        {"default_show_files", e.default_show_files},
    };
    const auto& a = c.appearance;
    // JSON has no infinity or NaN. decode_node has already replaced such a zoom, so the null here
    // only covers a config whose zoom was set in some other way.
    ordered_json appearance = {
        {"color_scheme", to_string(a.color_scheme)},
        {"light_theme", a.light_theme},
        {"dark_theme", a.dark_theme},
        {"ui_zoom", std::isfinite(a.ui_zoom) ? ordered_json(a.ui_zoom) : ordered_json(nullptr)},
        {"window_transparency", a.window_transparency},
    };
    ordered_json out = ordered_json::object();
    out["schema_version"] = c.schema_version;
    out["appearance"] = std::move(appearance);
    out["layout"] = {{"file_list_width", c.layout.file_list_width},
                     {"preview_pane_width", c.layout.preview_pane_width},
                     {"navigator_collapsed", c.layout.navigator_collapsed},
                     {"preview_collapsed", c.layout.preview_collapsed}};
    out["explorer"] = std::move(explorer);
    out["thumbnails"] = {
        {"enabled", c.thumbnails.enabled}, {"size", c.thumbnails.size}, {"quality", c.thumbnails.quality}};
    out["media"] = {{"video_autoplay", c.media.video_autoplay}, {"video_loop", c.media.video_loop}};
    // The double braces matter for a section with one member: a list holding one key and value
    // pair becomes an object, while single braces would make an array of two strings.
    out["terminal"] = {{"font_family", c.terminal.font_family}};
    out["privacy"] = {{"show_full_disk_access_reminder", c.privacy.show_full_disk_access_reminder}};
    out["plugins"] = {{"community_plugins_safe_mode", c.plugins.community_plugins_safe_mode}};
    // Unlike the other optional settings this one is left out when unset, not written as null, so
    // whoever reads the JSON has to expect the member to be missing.
    if (c.plugins.community_index_url) out["plugins"]["community_index_url"] = *c.plugins.community_index_url;
    out["updates"] = {
        {"last_dismissed_release_notes_version", opt_text(c.updates.last_dismissed_release_notes_version)}};
    out["editor"] = {{"spellcheck", c.editor.spellcheck}};
    out["metadata"] = {{"display_as_defaults", map_json(c.metadata.display_as_defaults)}};
    out["double_click_overrides"] = map_json(c.double_click_overrides);
    out["pathbar"] = opt_json(c.pathbar);
    return out;
}

// The function nlohmann::json looks up by name when an AppConfig is converted to json. Going
// through the ordered form keeps the two from differing in their members, but plain json sorts its
// keys, so the chosen order is lost here.
void to_json(json& j, const AppConfig& c) { j = json(to_ordered_json(c)); }

// --- the TOML form -------------------------------------------------------------------------------

namespace {

using toml::Value;

// A JSON value in TOML. TOML has no null: a null member or element is left out, so it reads back
// as absent (the interface treats an absent member as it treats null).
std::optional<Value> json_to_toml(const json& j, int depth) {
    // Callers start at depth 0 and each array or object adds one, so a value at kMaxDepth is still
    // accepted and one below it is refused. This bounds the recursion for the free-form settings,
    // whose shape nothing else here limits.
    if (depth > decode::kMaxDepth) throw Error("values nested too deeply");
    switch (j.type()) {
        case json::value_t::null:
            // An empty result tells the caller to skip the value: [1, null, 2] becomes [1, 2], and
            // {"a": null} becomes an empty table.
            return std::nullopt;
        case json::value_t::boolean:
            return Value::boolean(j.get<bool>());
        case json::value_t::number_integer:
            return Value::integer(j.get<int64_t>());
        // nlohmann::json stores a parsed integer without a minus sign as unsigned, so ordinary
        // positive numbers come this way. The TOML value takes a signed 64-bit integer:
        // 9223372036854775807 passes, 9223372036854775808 is refused, where a bare cast would turn
        // it negative.
        case json::value_t::number_unsigned: {
            auto u = j.get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                throw Error(fmt::format("integer `{}` is out of range for TOML", u));
            return Value::integer(static_cast<int64_t>(u));
        }
        case json::value_t::number_float:
            return Value::floating(j.get<double>());
        case json::value_t::string:
            return Value::string(j.get<std::string>());
        case json::value_t::array: {
            Value arr = Value::array();
            for (const auto& e : j)
                if (auto v = json_to_toml(e, depth + 1)) arr.items().push_back(std::move(*v));
            return arr;
        }
        case json::value_t::object: {
            // An inline table is a value like any other, so objects can sit inside arrays and
            // other objects at whatever depth is allowed.
            Value t = Value::inline_table();
            for (auto it = j.begin(); it != j.end(); ++it)
                if (auto v = json_to_toml(it.value(), depth + 1)) t.table().append_value(it.key(), std::move(*v));
            return t;
        }
        case json::value_t::binary:
        case json::value_t::discarded:
            break;
    }
    // Only the binary and discarded kinds get here; each of the other cases returns.
    throw Error("a binary value has no TOML form");
}

// An empty list is still written, as an empty array, so a list the user has cleared stays distinct
// from a key that is absent.
Value strings(const std::vector<std::string>& list) {
    Value arr = Value::array();
    for (const auto& s : list) arr.items().push_back(Value::string(s));
    return arr;
}

// The entries follow the sorted order of the std::map, so the same settings give the same order
// each time.
Value string_map(const std::map<std::string, std::string>& m) {
    Value t = Value::inline_table();
    for (const auto& [k, v] : m) t.table().append_value(k, Value::string(v));
    return t;
}

// Builds one inline table, field by field.
class Section {
public:
    // The explorer section is the largest: with both of its optional members set it has 16 entries
    // and just fits the reserved room.
    Section() : v_(Value::inline_table()) { v_.table().entries.reserve(16); }
    // Returns the section itself so that calls can be chained; the keys are appended in the order
    // of the calls.
    Section& add(const char* key, Value v) {
        v_.table().append_value(key, std::move(v));
        return *this;
    }
    Section& text(const char* key, const std::string& s) { return add(key, Value::string(s)); }
    Section& flag(const char* key, bool b) { return add(key, Value::boolean(b)); }
    Section& number(const char* key, int64_t i) { return add(key, Value::integer(i)); }
    // Moves the finished table out, so it has to be the last call on a section.
    Value take() { return std::move(v_); }

private:
    Value v_;
};

}  // namespace

// Builds a fresh table from the struct alone. Comments, layout or unknown keys of a document read
// earlier are not part of AppConfig and so do not appear in the result.
toml::Table to_toml(const AppConfig& c) {
    toml::Table root(toml::TableKind::Root);
    root.append_value("schema_version", Value::integer(c.schema_version));

    const auto& a = c.appearance;
    // The zoom is written as it stands, even when it is not finite, since TOML can express that;
    // the next read puts the default in its place.
    root.append_value("appearance", Section()
                                        .text("color_scheme", to_string(a.color_scheme))
                                        .text("light_theme", a.light_theme)
                                        .text("dark_theme", a.dark_theme)
                                        .add("ui_zoom", Value::floating(a.ui_zoom))
                                        .flag("window_transparency", a.window_transparency)
                                        .take());
    root.append_value("layout", Section()
                                    .number("file_list_width", c.layout.file_list_width)
                                    .number("preview_pane_width", c.layout.preview_pane_width)
                                    .flag("navigator_collapsed", c.layout.navigator_collapsed)
                                    .flag("preview_collapsed", c.layout.preview_collapsed)
                                    .take());

    const auto& e = c.explorer;
    // Each criterion becomes a small inline table with its property and order, so the list stays
    // inside the explorer section and keeps its sequence.
    Value criteria = Value::array();
    for (const auto& k : e.default_sort_criteria)
        criteria.items().push_back(Section().text("property", k.property).text("order", to_string(k.order)).take());
    // A named section instead of one chain, because the two optional members have to be added
    // conditionally in the middle.
    Section explorer;
    explorer.text("view_mode", to_string(e.view_mode))
        .text("sort_mode", e.sort_mode)
        .text("sort_order", to_string(e.sort_order))
        .flag("show_hidden_files", e.show_hidden_files)
        .flag("show_parent_dir", e.show_parent_dir)
        .flag("show_file_extensions", e.show_file_extensions)
        .flag("folders_first", e.folders_first)
        .text("new_tab_behavior", to_string(e.new_tab_behavior))
        .text("default_new_tab_dir", e.default_new_tab_dir)
        .add("hidden_file_globs", strings(e.hidden_file_globs))
        .number("default_view_item_size", e.default_view_item_size)
        .add("default_sort_criteria", std::move(criteria));
    // Two checks, because there are two ways to have no filter group: the optional is unset, or it
    // holds a JSON null, for which json_to_toml returns nothing. Either way the key is left out
    // and reads back as absent.
    if (e.default_filter_group)
        if (auto v = json_to_toml(*e.default_filter_group, 0)) explorer.add("default_filter_group", std::move(*v));
    if (e.default_group_by) explorer.text("default_group_by", *e.default_group_by);
    // Added after the optional members so that the keys keep the same order as in the JSON form.
    explorer.text("default_filter_scope", e.default_filter_scope).flag("default_show_files", e.default_show_files);
    root.append_value("explorer", explorer.take());

    root.append_value("thumbnails", Section()
                                        .flag("enabled", c.thumbnails.enabled)
                                        .number("size", c.thumbnails.size)
                                        .number("quality", c.thumbnails.quality)
                                        .take());
    root.append_value(
        "media",
        Section().flag("video_autoplay", c.media.video_autoplay).flag("video_loop", c.media.video_loop).take());
    root.append_value("terminal", Section().text("font_family", c.terminal.font_family).take());
    root.append_value(
        "privacy", Section().flag("show_full_disk_access_reminder", c.privacy.show_full_disk_access_reminder).take());
    {
        Section plugins;
        plugins.flag("community_plugins_safe_mode", c.plugins.community_plugins_safe_mode);
        if (c.plugins.community_index_url) plugins.text("community_index_url", *c.plugins.community_index_url);
        root.append_value("plugins", plugins.take());
    }
    // Written even when no version has been dismissed; the section is then an empty table.
    Section updates;
    if (c.updates.last_dismissed_release_notes_version)
        updates.text("last_dismissed_release_notes_version", *c.updates.last_dismissed_release_notes_version);
    root.append_value("updates", updates.take());
    root.append_value("editor", Section().flag("spellcheck", c.editor.spellcheck).take());
    root.append_value("metadata",
                      Section().add("display_as_defaults", string_map(c.metadata.display_as_defaults)).take());
    root.append_value("double_click_overrides", string_map(c.double_click_overrides));
    // Handled like the filter group: unset and JSON null both leave the key out. An error from the
    // conversion, such as nesting that is too deep, fails the whole of to_toml, so no partial
    // table is returned.
    if (c.pathbar)
        if (auto v = json_to_toml(*c.pathbar, 0)) root.append_value("pathbar", std::move(*v));
    return root;
}

}  // namespace korvel::config

namespace korvel::decode {

// "grid" is accepted as a second word for Thumbnails but never written: to_string gives
// "thumbnails", so a setting that says "grid" changes its wording the next time it is saved. These
// specializations are defined after the decode functions that need them, so their declarations
// have to stay in the header.
config::ExplorerViewMode Decoder<config::ExplorerViewMode>::decode(const Node& v) {
    using M = config::ExplorerViewMode;
    return decode_enum<M>(v, {{"details", M::Details},
                              {"thumbnails", M::Thumbnails},
                              {"grid", M::Thumbnails},
                              {"masonry", M::Masonry},
                              {"gallery", M::Gallery},
                              {"column", M::Column},
                              {"tree", M::Tree},
                              {"calendar", M::Calendar},
                              {"boards", M::Boards}});
}

// The reverse of to_string for SortOrder, used for the explorer's own order as well as for that of
// each default sort criterion.
config::SortOrder Decoder<config::SortOrder>::decode(const Node& v) {
    return decode_enum<config::SortOrder>(v, {{"asc", config::SortOrder::Asc}, {"desc", config::SortOrder::Desc}});
}

config::NewTabBehavior Decoder<config::NewTabBehavior>::decode(const Node& v) {
    return decode_enum<config::NewTabBehavior>(
        v, {{"duplicate", config::NewTabBehavior::Duplicate}, {"default", config::NewTabBehavior::Default}});
}

// "system" has to be listed here like the other two, although to_string produces it only through
// its final return.
config::ColorScheme Decoder<config::ColorScheme>::decode(const Node& v) {
    using S = config::ColorScheme;
    return decode_enum<S>(v, {{"system", S::System}, {"light", S::Light}, {"dark", S::Dark}});
}

}  // namespace korvel::decode
