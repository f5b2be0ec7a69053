/*
 * Decides whether a page may call a framework operation and which addresses and paths the opener
 * takes. Capability::check tests three things in order: whether the page is local, whether the
 * window label matches a pattern, and whether the operation key is in the granted set. Labels,
 * addresses and paths are matched as globs through match_from, while operation keys must be equal
 * byte for byte. application_capability ties the window patterns to the table in
 * granted_operations and hands out one constant object.
 */
#include "framework/capability.hpp"

#include <functional>
#include <vector>

#include <fmt/format.h>

#include "utils/error.hpp"

namespace korvel::framework {

namespace {

// "*" matches a run without "/", "**" any run, "?" one character other than "/". Memoised, so the
// time is bounded by the pattern length times the text length (times the text length for a star).
bool match_from(std::string_view p, std::string_view t) {
    const size_t np = p.size(), nt = t.size();
    // One extra row and column, because pi may equal np and ti may equal nt (both ends reached).
    // -1 means not yet computed; 0 and 1 are stored answers.
    std::vector<signed char> memo((np + 1) * (nt + 1), -1);
    std::function<bool(size_t, size_t)> go = [&](size_t pi, size_t ti) -> bool {
        // The reference stays valid through the recursive calls below because memo is never
        // resized.
        signed char& m = memo[pi * (nt + 1) + ti];
        if (m >= 0) return m;
        bool r;
        if (pi == np) {
            r = ti == nt;
        } else if (p[pi] == '*') {
            bool deep = pi + 1 < np && p[pi + 1] == '*';
            size_t next = pi + (deep ? 2 : 1);
            r = false;
            // k starts at ti, so a star may match nothing, and runs to nt, so it may take the
            // whole rest. For "window-*" on "window-3" the star is reached at ti = 7: k = 7 fails
            // because the pattern ends with "3" left over, k = 8 succeeds.
            for (size_t k = ti; k <= nt; ++k) {
                if (go(next, k)) {
                    r = true;
                    break;
                }
                if (k < nt && !deep && t[k] == '/') break;
            }
        } else if (ti < nt && (p[pi] == '?' ? t[ti] != '/' : p[pi] == t[ti])) {
            r = go(pi + 1, ti + 1);
        } else {
            r = false;
        }
        m = r ? 1 : 0;
        return r;
    };
    return go(0, 0);
}

// Flattens the table into keys such as "plugin:os|version". The plugin prefix keeps equal names
// apart: "version" stands under both "app" and "os", "get" under both "menu" and "store". An
// operation left out of the table is refused by check.
std::set<std::string> granted_operations() {
    const std::pair<const char*, std::vector<const char*>> table[] = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
          "version", "framework_version"}},
        {"dialog", {"message", "open", "save"}},
        {"drag", {"start_drag"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"liquid-glass", {"is_glass_supported", "set_liquid_glass_effect"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
        {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"process", {"exit", "restart"}},
        {"resources", {"close"}},
        {"store",
         {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
          "set", "values"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "set_webview_zoom", "webview_position", "webview_size"}},
        {"window-state", {"filename", "restore_state", "save_window_state"}},
        {"window",
         {"activity_name",
          "available_monitors",
          "close",
          "current_monitor",
          "cursor_position",
          "destroy",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "minimize",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "scene_identifier",
          "set_fullscreen",
          "set_theme",
          "start_dragging",
          "theme",
          "title",
          "toggle_maximize"}},
    };
    std::set<std::string> out;
    for (auto& [plugin, ops] : table)
        for (auto* op : ops) out.insert(fmt::format("plugin:{}|{}", plugin, op));
    return out;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) { return match_from(pattern, text); }

// The first failed test decides the refusal text, so a remote page is told about its origin even
// when the operation is not granted either. With no window patterns every label is refused.
std::string Capability::check(std::string_view label, std::string_view op, bool page_is_local) const {
    if (local_only && !page_is_local) return fmt::format("{} not allowed: the page is not a local page", excerpt(op));
    bool window_ok = false;
    for (auto& w : windows)
        if (glob_match(w, label)) window_ok = true;
    if (!window_ok) return fmt::format("{} not allowed on window \"{}\"", excerpt(op), excerpt(label));
    // The set is keyed by std::string with the default ordering, so the view is copied for the
    // lookup. No glob applies here: a "*" in a granted key would be an ordinary character.
    if (!granted.count(std::string(op)))
        return fmt::format("{} not allowed: the operation is not granted", excerpt(op));
    return {};
}

const Capability& application_capability() {
    // Built on the first call and shared from then on; C++ makes this initialisation thread-safe.
    // The values follow the field order of Capability, so reordering its fields means reordering
    // them here.
    static const Capability cap{{"main", "korvel-author", "korvel-settings", "window-*"}, granted_operations(), true};
    return cap;
}

// The whole address must match, so the scheme has to stand at its very start, in lower case. The
// patterns need "**" because a single "*" would stop at the first "/" of a path.
bool opener_url_allowed(std::string_view url) {
    static const char* patterns[] = {"mailto:**", "tel:**", "http://**", "https://**", "x-apple.systempreferences:**"};
    for (auto* p : patterns)
        if (glob_match(p, url)) return true;
    return false;
}

// "**" matches any text, the empty one included, so this returns true for every path.
bool opener_path_allowed(std::string_view path) { return glob_match("**", path); }

}  // namespace korvel::framework
