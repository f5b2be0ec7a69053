// The window menu ("plugin:menu|…"). The page makes menus, submenus, items, check items and
// predefined items (resource ids, kept per window), then attaches the menu to its window: a GTK menu
// bar in a row of its own above the web view, which also moves the window (the windows have no system
// title bar). Choosing an item sends "korvel://menu-event" {"id"} to that window's page; the edit
// items run the web view's editing commands, Quit asks every window to close. When a menu closes the
// keyboard goes back to the page.
//
// Key texts are shown beside the labels but not bound: the page's shortcut manager owns the keys, and
// a native accelerator on the same key would run the command twice. Only an item marked
// `bindAccelerator` (one that no page shortcut runs) is run by its key here.
#include "framework/services/menu.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "framework/services.hpp"
#include "framework/services/args.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "utils/gobject.hpp"

namespace korvel::framework::menu {

namespace {

struct Predefined {
    const char* item;
    const char* label;  // "{}" is the product name
    const char* editing;
};

constexpr Predefined kPredefined[] = {
    {"Separator", "", ""},       {"About", "About {}", ""},
    {"Undo", "Undo", "Undo"},    {"Redo", "Redo", "Redo"},
    {"Cut", "Cut", "Cut"},       {"Copy", "Copy", "Copy"},
    {"Paste", "Paste", "Paste"}, {"SelectAll", "Select All", "SelectAll"},
    {"Hide", "Hide {}", ""},     {"HideOthers", "Hide Others", ""},
    {"ShowAll", "Show All", ""}, {"Quit", "Quit", ""},
};

const Predefined* predefined(std::string_view item) {
    for (auto& p : kPredefined)
        if (item == p.item) return &p;
    return nullptr;
}

using utils::text::ascii_lower;

std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

}  // namespace

bool known_predefined(std::string_view item) { return predefined(item) != nullptr; }

std::string predefined_label(std::string_view item, std::string_view product) {
    auto* p = predefined(item);
    if (!p) return {};
    std::string label = p->label;
    if (auto at = label.find("{}"); at != std::string::npos) label.replace(at, 2, product);
    return label;
}

std::string editing_command(std::string_view item) {
    auto* p = predefined(item);
    return p ? p->editing : "";
}

namespace {

struct Accelerator {
    bool ctrl = false, alt = false, shift = false, super = false;
    std::string key;  // as written ("N", "ArrowUp", ",")
};

Accelerator parse_accelerator(std::string_view accelerator) {
    Accelerator a;
    size_t start = 0;
    std::string text(accelerator);
    while (start <= text.size()) {
        size_t end = text.find('+', start);
        if (end == std::string::npos) end = text.size();
        std::string part = trim(std::string_view(text).substr(start, end - start));
        std::string l = ascii_lower(part);
        if (l == "cmdorctrl" || l == "commandorcontrol" || l == "ctrl" || l == "control")
            a.ctrl = true;
        else if (l == "alt" || l == "option" || l == "opt")
            a.alt = true;
        else if (l == "shift")
            a.shift = true;
        else if (l == "cmd" || l == "command" || l == "meta" || l == "super" || l == "win" || l == "windows")
            a.super = true;
        else if (!part.empty())
            a.key = part;
        start = end + 1;
    }
    return a;
}

}  // namespace

std::string accelerator_label(std::string_view accelerator) {
    Accelerator a = parse_accelerator(accelerator);
    std::string key = a.key;
    if (key.empty()) return {};
    static const std::map<std::string, std::string> names = {
        {"arrowup", "↑"},
        {"up", "↑"},
        {"arrowdown", "↓"},
        {"down", "↓"},
        {"arrowleft", "←"},
        {"left", "←"},
        {"arrowright", "→"},
        {"right", "→"},
        {"escape", "Esc"},
        {"esc", "Esc"},
        {"enter", "Enter"},
        {"return", "Enter"},
        {"tab", "Tab"},
        {"backspace", "Backspace"},
        {"delete", "Delete"},
        {"del", "Delete"},
        {"space", "Space"},
        {"pageup", "Page Up"},
        {"pagedown", "Page Down"},
        {"home", "Home"},
        {"end", "End"},
        {"plus", "+"},
        {"minus", "-"},
        {"equals", "="},
    };
    std::string l = ascii_lower(key);
    if (auto it = names.find(l); it != names.end())
        key = it->second;
    else if (key.size() == 1)
        key = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(key[0]))));
    else
        key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    std::string out;
    if (a.ctrl) out += "Ctrl+";
    if (a.alt) out += "Alt+";
    if (a.shift) out += "Shift+";
    if (a.super) out += "Super+";
    return out + key;
}

std::string gtk_accelerator(std::string_view accelerator) {
    Accelerator a = parse_accelerator(accelerator);
    if (a.key.empty()) return {};
    static const std::map<std::string, std::string> names = {
        {"arrowup", "Up"},
        {"up", "Up"},
        {"arrowdown", "Down"},
        {"down", "Down"},
        {"arrowleft", "Left"},
        {"left", "Left"},
        {"arrowright", "Right"},
        {"right", "Right"},
        {"escape", "Escape"},
        {"esc", "Escape"},
        {"enter", "Return"},
        {"return", "Return"},
        {"tab", "Tab"},
        {"backspace", "BackSpace"},
        {"delete", "Delete"},
        {"del", "Delete"},
        {"space", "space"},
        {"pageup", "Page_Up"},
        {"pagedown", "Page_Down"},
        {"home", "Home"},
        {"end", "End"},
        {"plus", "plus"},
        {"minus", "minus"},
        {"equals", "equal"},
        {"=", "equal"},
        {",", "comma"},
        {".", "period"},
        {"/", "slash"},
        {"-", "minus"},
        {";", "semicolon"},
        {"'", "apostrophe"},
        {"[", "bracketleft"},
        {"]", "bracketright"},
        {"\\", "backslash"},
        {"`", "grave"},
    };
    std::string l = ascii_lower(a.key);
    std::string key;
    if (auto it = names.find(l); it != names.end())
        key = it->second;
    else if (l.size() == 1 && std::isalnum(static_cast<unsigned char>(l[0])))
        key = l;
    else if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f' && std::all_of(l.begin() + 1, l.end(), ::isdigit))
        key = "F" + l.substr(1);
    else
        return {};
    std::string out;
    if (a.ctrl) out += "<Control>";
    if (a.alt) out += "<Alt>";
    if (a.shift) out += "<Shift>";
    if (a.super) out += "<Super>";
    return out + key;
}

bool css_color_ok(std::string_view c) {
    auto hex = [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; };
    if (!c.empty() && c[0] == '#') {
        if (c.size() != 4 && c.size() != 7 && c.size() != 9) return false;
        for (size_t i = 1; i < c.size(); i++)
            if (!hex(c[i])) return false;
        return true;
    }
    std::string_view body;
    if (c.starts_with("rgb("))
        body = c.substr(4);
    else if (c.starts_with("rgba("))
        body = c.substr(5);
    else
        return false;
    if (body.empty() || body.back() != ')') return false;
    body.remove_suffix(1);
    if (body.empty()) return false;
    for (char ch : body)
        if (!(std::isdigit(static_cast<unsigned char>(ch)) || ch == '.' || ch == ',' || ch == ' ' || ch == '%' ||
              ch == '/'))
            return false;
    return true;
}

int Registry::create(const std::string& owner, const nlohmann::json& args) {
    if (!args.is_object() || !args.contains("kind") || !args["kind"].is_string())
        throw Error("plugin:menu|new missing required key kind");
    const std::string kind = args["kind"].get<std::string>();
    const nlohmann::json options = args.value("options", nlohmann::json::object());
    if (!options.is_object()) throw Error("invalid menu options: expected an object");
    Node n;
    n.owner = owner;
    if (kind == "Menu")
        n.kind = Kind::Menu;
    else if (kind == "Submenu")
        n.kind = Kind::Submenu;
    else if (kind == "MenuItem")
        n.kind = Kind::Item;
    else if (kind == "Check")
        n.kind = Kind::Check;
    else if (kind == "Predefined")
        n.kind = Kind::Predefined;
    else
        throw Error(
            fmt::format("unknown menu kind `{}`, expected one of Menu, Submenu, MenuItem, Check, Predefined", kind));
    auto text = [&](const char* key) -> std::string {
        if (!options.contains(key) || options[key].is_null()) return {};
        if (!options[key].is_string()) throw Error(fmt::format("invalid menu option `{}`: expected a string", key));
        return options[key].get<std::string>();
    };
    auto flag = [&](const char* key, bool fallback) -> bool {
        if (!options.contains(key) || options[key].is_null()) return fallback;
        if (!options[key].is_boolean()) throw Error(fmt::format("invalid menu option `{}`: expected a boolean", key));
        return options[key].get<bool>();
    };
    n.id = text("id");
    n.text = text("text");
    n.accelerator = text("accelerator");
    n.enabled = flag("enabled", true);
    n.checked = flag("checked", false);
    n.bind_accelerator = flag("bindAccelerator", false);
    if (n.kind == Kind::Predefined) {
        n.predefined = text("item");
        if (!known_predefined(n.predefined))
            throw Error(fmt::format("unknown predefined menu item `{}`", n.predefined));
    }
    n.rid = next_++;
    int rid = n.rid;
    nodes_.emplace(rid, std::move(n));
    if (options.contains("items")) {
        if (!options["items"].is_array()) throw Error("invalid menu option `items`: expected a list of menu items");
        std::vector<int> items;
        for (auto& v : options["items"]) {
            if (!v.is_number_integer()) throw Error("invalid menu option `items`: expected a list of menu items");
            items.push_back(v.get<int>());
        }
        try {
            append(owner, rid, items);
        } catch (...) {
            nodes_.erase(rid);
            throw;
        }
    }
    return rid;
}

Node* Registry::find(const std::string& owner, int rid) {
    auto it = nodes_.find(rid);
    if (it == nodes_.end() || it->second.owner != owner) return nullptr;
    return &it->second;
}

const Node* Registry::get(int rid) const {
    auto it = nodes_.find(rid);
    return it == nodes_.end() ? nullptr : &it->second;
}

void Registry::append(const std::string& owner, int rid, const std::vector<int>& items) {
    Node* menu = find(owner, rid);
    if (!menu) throw Error(fmt::format("no menu with the resource id {}", rid));
    if (menu->kind != Kind::Menu && menu->kind != Kind::Submenu)
        throw Error(fmt::format("menu item {} cannot hold items", rid));
    for (int child : items) {
        Node* c = find(owner, child);
        if (!c) throw Error(fmt::format("no menu item with the resource id {}", child));
        if (c->kind == Kind::Menu || child == rid)
            throw Error(fmt::format("menu {} cannot be placed inside a menu", child));
        if (menu->kind == Kind::Menu && c->kind != Kind::Submenu) throw Error("a menu bar holds only submenus");
    }
    // A submenu placed inside itself (directly or deeper) would never end.
    std::function<bool(int)> contains = [&](int node) {
        if (node == rid) return true;
        const Node* n = get(node);
        if (!n) return false;
        for (int c : n->children)
            if (contains(c)) return true;
        return false;
    };
    for (int child : items)
        if (contains(child)) throw Error(fmt::format("menu {} cannot be placed inside itself", child));
    menu->children.insert(menu->children.end(), items.begin(), items.end());
}

void Registry::drop_owner(const std::string& owner) {
    for (auto it = nodes_.begin(); it != nodes_.end();)
        it = it->second.owner == owner ? nodes_.erase(it) : std::next(it);
}

void Registry::keep_only(const std::string& owner, int root) {
    std::set<int> keep;
    std::function<void(int)> mark = [&](int rid) {
        if (!keep.insert(rid).second) return;
        if (const Node* n = get(rid))
            for (int c : n->children) mark(c);
    };
    mark(root);
    for (auto it = nodes_.begin(); it != nodes_.end();)
        it = it->second.owner == owner && !keep.count(it->first) ? nodes_.erase(it) : std::next(it);
}

std::vector<std::vector<int>> sections(const Registry& registry, const Node& menu) {
    std::vector<std::vector<int>> out(1);
    for (int rid : menu.children) {
        const Node* n = registry.get(rid);
        if (!n) continue;
        if (n->kind == Kind::Predefined && n->predefined == "Separator") {
            if (!out.back().empty()) out.emplace_back();
            continue;
        }
        out.back().push_back(rid);
    }
    if (out.back().empty()) out.pop_back();
    return out;
}

}  // namespace korvel::framework::menu

namespace korvel::framework::services {

namespace {

using menu::Kind;
using menu::Node;

constexpr const char* kMenuEvent = "korvel://menu-event";
constexpr const char* kActionPrefix = "korvelmenu";

struct Installed {
    GtkWidget* row = nullptr;  // the bar's own row above the page; it moves the window like a title bar
    GtkWidget* bar = nullptr;
    GtkBox* column = nullptr;
    GSimpleActionGroup* group = nullptr;
    GtkCssProvider* css = nullptr;
    GtkEventController* keys = nullptr;     // the accelerators that run their items
    std::map<int, GSimpleAction*> actions;  // owned by the group
    // A nested submenu's row takes its sensitivity from an action of its own (GTK ignores the enabled
    // flag of the submenu's open-state action), which nothing activates.
    std::map<int, GSimpleAction*> row_actions;
    // A menu closed and the keyboard is on its way back to the page: GTK may still move the focus onto
    // the bar's title after that (late, under load, when the menu's window is gone), which must not keep
    // it. Ends with the next key press or the next menu that opens.
    bool returning = false;
};

struct MenuState {
    menu::Registry registry;
    std::map<std::string, Installed> installed;
    int bars = 0;
};

MenuState& state() {
    static MenuState s;  // main loop only
    return s;
}

struct ActionData {
    App* app;
    std::string label;
    int rid;
};

void forget(const std::string& label) {
    auto& st = state();
    auto it = st.installed.find(label);
    if (it == st.installed.end()) return;
    Installed& in = it->second;
    if (in.css) {
        if (GdkDisplay* d = gdk_display_get_default())
            gtk_style_context_remove_provider_for_display(d, GTK_STYLE_PROVIDER(in.css));
        g_object_unref(in.css);
    }
    if (in.group) g_object_unref(in.group);
    st.installed.erase(it);
}

bool popover_open(GtkWidget* w) {
    if (GTK_IS_POPOVER(w) && gtk_widget_get_visible(w)) return true;
    for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c))
        if (popover_open(c)) return true;
    return false;
}

void each_popover(GtkWidget* w, const std::function<void(GtkWidget*)>& f) {
    if (GTK_IS_POPOVER(w)) f(w);
    for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) each_popover(c, f);
}

// Once no menu of the bar is open, the keyboard belongs to the page again: GTK leaves the focus on the
// bar when a menu closes (by Escape, a click elsewhere or a chosen item), where the page never hears a key.
void return_focus(App& app, const std::string& label) {
    auto& st = state();
    auto it = st.installed.find(label);
    if (it == st.installed.end() || !it->second.bar) return;
    GtkWidget* bar = it->second.bar;
    if (popover_open(bar)) return;
    auto* win = static_cast<GtkWindow*>(app.native_window(label));
    auto* view = static_cast<GtkWidget*>(app.native_webview(label));
    if (!win || !view) return;
    GtkWidget* focus = gtk_window_get_focus(win);
    if (focus && focus != bar && !gtk_widget_is_ancestor(focus, bar)) return;
    gtk_widget_grab_focus(view);
}

// After the current event: a menu that closes because the next one opens (arrow keys along the bar)
// leaves the focus where it is.
void return_focus_later(App& app, const std::string& label) {
    if (auto it = state().installed.find(label); it != state().installed.end()) it->second.returning = true;
    auto* d = new ActionData{&app, label, 0};
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            auto* d = static_cast<ActionData*>(data);
            return_focus(*d->app, d->label);
            return G_SOURCE_REMOVE;
        },
        d, [](gpointer data) { delete static_cast<ActionData*>(data); });
}

struct SelectAllData {
    App* app;
    std::string label;
    std::string id;
};

// Select All of an item that the page gave an id: the web view's text command while a text field has
// the focus; elsewhere the page's own selection (the item's event), since selecting every label of the
// window as text is never what is meant.
void select_all_where_focused(App& app, const std::string& label, WebKitWebView* view, const std::string& id) {
    static constexpr const char* kTextFieldFocused =
        "(() => { const a = document.activeElement; if (!a) return false;"
        " if (a.isContentEditable || a.tagName === 'TEXTAREA') return true; if (a.tagName !== 'INPUT') return false;"
        " return "
        "!['button','checkbox','color','file','hidden','image','radio','range','reset','submit'].includes(a.type); "
        "})()";
    webkit_web_view_evaluate_javascript(
        view, kTextFieldFocused, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<SelectAllData> d(static_cast<SelectAllData*>(data));
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            bool text = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
            if (value) g_object_unref(value);
            if (text)
                webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(source), "SelectAll");
            else
                d->app->emit_to(d->label, kMenuEvent, json{{"id", d->id}});
        },
        new SelectAllData{&app, label, id});
}

void run_predefined(App& app, const std::string& label, const Node& n) {
    auto* view = static_cast<WebKitWebView*>(app.native_webview(label));
    auto* win = static_cast<GtkWindow*>(app.native_window(label));
    std::string editing = menu::editing_command(n.predefined);
    if (n.predefined == "SelectAll" && !n.id.empty() && view) {
        select_all_where_focused(app, label, view, n.id);
    } else if (!editing.empty()) {
        if (view) webkit_web_view_execute_editing_command(view, editing.c_str());
    } else if (n.predefined == "Quit") {
        // Every window is asked, so each page can finish its work (saving, unsaved documents) first.
        for (auto& l : app.window_labels()) app.request_close(l);
    } else if (n.predefined == "About") {
        gtk_show_about_dialog(win, "program-name", app.context().config.product_name.c_str(), "version",
                              app.version().c_str(), nullptr);
    } else if (n.predefined == "Hide") {
        if (win) gtk_window_minimize(win);
    } else if (n.predefined == "HideOthers") {
        for (auto& l : app.window_labels())
            if (l != label)
                if (auto* w = static_cast<GtkWindow*>(app.native_window(l))) gtk_window_minimize(w);
    } else if (n.predefined == "ShowAll") {
        for (auto& l : app.window_labels()) app.show_window(l);
    }
}

void on_activate(GSimpleAction*, GVariant*, gpointer data) {
    auto* d = static_cast<ActionData*>(data);
    const Node* n = state().registry.get(d->rid);
    if (!n) return;
    return_focus_later(*d->app, d->label);
    if (n->kind == Kind::Predefined) {
        run_predefined(*d->app, d->label, *n);
        return;
    }
    if (n->kind == Kind::Item || n->kind == Kind::Check) d->app->emit_to(d->label, kMenuEvent, json{{"id", n->id}});
}

std::string action_name(int rid) { return fmt::format("a{}", rid); }
std::string detailed(int rid) { return fmt::format("{}.a{}", kActionPrefix, rid); }
std::string row_action_name(int rid) { return fmt::format("s{}", rid); }
std::string row_detailed(int rid) { return fmt::format("{}.s{}", kActionPrefix, rid); }

void add_action(App& app, const std::string& label, Installed& in, const Node& n) {
    // A submenu's action carries whether the submenu is open (GTK changes its state when it opens it)
    // and whether it can be opened at all (its enabled flag).
    GSimpleAction* a =
        n.kind == Kind::Check
            ? g_simple_action_new_stateful(action_name(n.rid).c_str(), nullptr, g_variant_new_boolean(n.checked))
        : n.kind == Kind::Submenu
            ? g_simple_action_new_stateful(action_name(n.rid).c_str(), nullptr, g_variant_new_boolean(FALSE))
            : g_simple_action_new(action_name(n.rid).c_str(), nullptr);
    g_simple_action_set_enabled(a, n.enabled);
    if (n.kind != Kind::Submenu)
        g_signal_connect_data(
            a, "activate", G_CALLBACK(on_activate), new ActionData{&app, label, n.rid},
            [](gpointer d, GClosure*) { delete static_cast<ActionData*>(d); }, GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(in.group), G_ACTION(a));
    in.actions[n.rid] = a;
    g_object_unref(a);  // the group holds it
}

GMenuModel* build_submenu(App& app, const std::string& label, Installed& in, const Node& sub) {
    const auto& reg = state().registry;
    GMenu* model = g_menu_new();
    for (auto& section : menu::sections(reg, sub)) {
        GMenu* sec = g_menu_new();
        for (int rid : section) {
            const Node* n = reg.get(rid);
            if (!n) continue;
            add_action(app, label, in, *n);
            if (n->kind == Kind::Submenu) {
                GSimpleAction* row = g_simple_action_new(row_action_name(rid).c_str(), nullptr);
                g_simple_action_set_enabled(row, n->enabled);
                g_action_map_add_action(G_ACTION_MAP(in.group), G_ACTION(row));
                in.row_actions[rid] = row;
                g_object_unref(row);
                GMenuModel* child = build_submenu(app, label, in, *n);
                GMenuItem* item = g_menu_item_new_submenu(n->text.c_str(), child);
                g_menu_item_set_attribute(item, "submenu-action", "s", detailed(rid).c_str());
                g_menu_item_set_attribute(item, "action", "s", row_detailed(rid).c_str());
                g_menu_append_item(sec, item);
                g_object_unref(item);
                g_object_unref(child);
                continue;
            }
            std::string text = n->kind == Kind::Predefined && n->text.empty()
                                   ? menu::predefined_label(n->predefined, app.context().config.product_name)
                                   : n->text;
            std::string keys = menu::accelerator_label(n->accelerator);
            if (!keys.empty()) text += "\t" + keys;
            GMenuItem* item = g_menu_item_new(nullptr, detailed(rid).c_str());
            // Plain text: an underscore in a label is a character, not a mnemonic.
            g_menu_item_set_attribute(item, "label", "s", text.c_str());
            g_menu_item_set_attribute(item, "use-markup", "b", FALSE);
            g_menu_append_item(sec, item);
            g_object_unref(item);
        }
        g_menu_append_section(model, nullptr, G_MENU_MODEL(sec));
        g_object_unref(sec);
    }
    return G_MENU_MODEL(model);
}

GtkBox* column_of(App& app, const std::string& label) {
    auto* win = static_cast<GtkWindow*>(app.native_window(label));
    if (!win) return nullptr;
    GtkWidget* child = gtk_window_get_child(win);
    return child && GTK_IS_BOX(child) ? GTK_BOX(child) : nullptr;
}

// Control+Shift+Tab arrives from GTK as ISO_Left_Tab, whose key press the web view never hands to the
// page (only its release arrives), so the page's shortcut for it could not work. The window hears it
// first and gives the page the key press it would have had.
gboolean forward_control_shift_tab(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer view) {
    if (keyval != GDK_KEY_ISO_Left_Tab || !(state & GDK_CONTROL_MASK)) return FALSE;
    std::string script = fmt::format(
        "(document.activeElement||document.body||document).dispatchEvent(new KeyboardEvent('keydown',"
        "{{key:'Tab',code:'Tab',ctrlKey:true,shiftKey:true,altKey:{},metaKey:{},bubbles:true,cancelable:true}}))",
        (state & GDK_ALT_MASK) ? "true" : "false", (state & (GDK_META_MASK | GDK_SUPER_MASK)) ? "true" : "false");
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    return TRUE;
}

constexpr const char* kReservedRow = "korvel-window-menu-reserved";

// The titles' vertical padding, the same for every bar (each bar's own style adds the horizontal one
// and its colour), so that the height measured below is the height of every bar.
void install_bar_style() {
    static bool done = false;
    GdkDisplay* display = gdk_display_get_default();
    if (done || !display) return;
    done = true;
    utils::GObjectRef<GtkCssProvider> css(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(),
                                    "menubar.korvel-window-menu > item { padding-top: 0; padding-bottom: 0; }", -1);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(css.get()),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The height of a menu bar row: a bar with one title, measured once (the titles' font and padding
// give it).
int menu_row_height() {
    install_bar_style();
    static int height = [] {
        utils::GObjectRef<GMenu> model(g_menu_new());
        utils::GObjectRef<GMenu> empty(g_menu_new());
        g_menu_append_submenu(model.get(), "File", G_MENU_MODEL(empty.get()));
        utils::GObjectRef<GtkWidget> bar(
            GTK_WIDGET(g_object_ref_sink(gtk_popover_menu_bar_new_from_model(G_MENU_MODEL(model.get())))));
        gtk_widget_add_css_class(bar.get(), "korvel-window-menu");
        utils::GObjectRef<GtkWidget> row(GTK_WIDGET(g_object_ref_sink(gtk_window_handle_new())));
        gtk_widget_add_css_class(row.get(), "korvel-window-menu-row");
        gtk_window_handle_set_child(GTK_WINDOW_HANDLE(row.get()), bar.get());
        int min = 0, nat = 0;
        gtk_widget_measure(row.get(), GTK_ORIENTATION_VERTICAL, -1, &min, &nat, nullptr, nullptr);
        return std::max(min, nat);
    }();
    return height;
}

// While the keyboard is on its way back from a closed menu, a focus that lands on the bar (no menu open)
// goes back to the page; a key pressed meanwhile (F10 into the bar, say) ends that.
void watch_focus(App& app, const std::string& label, GtkWindow* win) {
    struct Ref {
        App* app;
        std::string label;
    };
    auto* ref = new Ref{&app, label};
    g_signal_connect_data(
        win, "notify::focus-widget", G_CALLBACK(+[](GObject* o, GParamSpec*, gpointer data) {
            auto* ref = static_cast<Ref*>(data);
            auto it = state().installed.find(ref->label);
            if (it == state().installed.end() || !it->second.returning || !it->second.bar) return;
            GtkWidget* bar = it->second.bar;
            GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(o));
            if (!focus || (focus != bar && !gtk_widget_is_ancestor(focus, bar))) return;
            return_focus_later(*ref->app, ref->label);
        }),
        ref, [](gpointer d, GClosure*) { delete static_cast<Ref*>(d); }, GConnectFlags(0));
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect_data(
        keys, "key-pressed",
        G_CALLBACK(+[](GtkEventControllerKey*, guint, guint, GdkModifierType, gpointer data) -> gboolean {
            auto it = state().installed.find(*static_cast<std::string*>(data));
            if (it != state().installed.end()) it->second.returning = false;
            return FALSE;
        }),
        new std::string(label), [](gpointer d, GClosure*) { delete static_cast<std::string*>(d); }, GConnectFlags(0));
    gtk_widget_add_controller(GTK_WIDGET(win), keys);
}

// The page's web view goes into a column before the window first shows, so that a menu bar can take a
// row of its own above the page, and into an overlay there, for the child web views. Every page of the
// window builds its menu once it has loaded; until then an empty row of a bar's height holds its place,
// so that the page has its final size from its first frame and nothing moves when the bar comes.
void wrap_in_column(App& app, const std::string& label) {
    auto* win = static_cast<GtkWindow*>(app.native_window(label));
    auto* view = static_cast<GtkWidget*>(app.native_webview(label));
    if (!win || !view || gtk_window_get_child(win) != view) return;
    g_object_ref(view);
    gtk_window_set_child(win, nullptr);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The page lies in an overlay, over which child web views (the embedded browser) are placed.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_widget_set_hexpand(overlay, TRUE);
    gtk_widget_set_vexpand(overlay, TRUE);
    gtk_overlay_set_child(GTK_OVERLAY(overlay), view);
    gtk_box_append(GTK_BOX(column), overlay);
    g_object_unref(view);
    GtkWidget* reserved = gtk_window_handle_new();
    gtk_widget_add_css_class(reserved, "korvel-window-menu-row");
    gtk_widget_set_size_request(reserved, -1, menu_row_height());
    gtk_box_prepend(GTK_BOX(column), reserved);
    g_object_set_data(G_OBJECT(column), kReservedRow, reserved);
    gtk_window_set_child(win, column);
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(forward_control_shift_tab), view);
    gtk_widget_add_controller(GTK_WIDGET(win), keys);
    watch_focus(app, label, win);
}

// Items whose accelerator runs them: the window hears the key before the page does, as a menu's key
// equivalent would.
GtkEventController* bind_accelerators(Installed& in) {
    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    for (auto& [rid, action] : in.actions) {
        const Node* n = state().registry.get(rid);
        if (!n || !n->bind_accelerator || n->kind != Kind::Item) continue;
        std::string trigger_text = menu::gtk_accelerator(n->accelerator);
        GtkShortcutTrigger* trigger =
            trigger_text.empty() ? nullptr : gtk_shortcut_trigger_parse_string(trigger_text.c_str());
        if (!trigger) {
            log::warn("the menu item \"{}\" has a key GTK cannot bind: {}", n->id, n->accelerator);
            continue;
        }
        GtkShortcutAction* run = gtk_callback_action_new(
            [](GtkWidget*, GVariant*, gpointer data) -> gboolean {
                auto* a = G_ACTION(data);
                if (!g_action_get_enabled(a)) return FALSE;  // the key goes on to the page
                g_action_activate(a, nullptr);
                return TRUE;
            },
            g_object_ref(action), g_object_unref);
        gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(keys), gtk_shortcut_new(trigger, run));
    }
    return keys;
}

json install(App& app, const ipc::Request& r) {
    auto rid = args::req<int>(r, "rid");
    auto height = args::opt<double>(r, "height");
    auto color = args::opt<std::string>(r, "color").value_or("");
    if (!color.empty() && !menu::css_color_ok(color)) throw Error(fmt::format("invalid menu colour `{}`", color));
    auto& st = state();
    Node* root = st.registry.find(r.window, rid);
    if (!root || root->kind != Kind::Menu) throw Error(fmt::format("no menu with the resource id {}", rid));
    GtkBox* column = column_of(app, r.window);
    if (!column) throw Error("the window cannot show a menu bar");
    auto* win = static_cast<GtkWindow*>(app.native_window(r.window));

    if (auto old = st.installed.find(r.window); old != st.installed.end()) {
        if (old->second.row) gtk_box_remove(old->second.column, old->second.row);
        if (old->second.keys) gtk_widget_remove_controller(GTK_WIDGET(win), old->second.keys);
        gtk_widget_insert_action_group(GTK_WIDGET(win), kActionPrefix, nullptr);
        forget(r.window);
    }
    // The row that held the bar's place until now.
    if (auto* reserved = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(column), kReservedRow))) {
        g_object_set_data(G_OBJECT(column), kReservedRow, nullptr);
        gtk_box_remove(column, reserved);
    }
    Installed in;
    in.column = column;
    in.group = g_simple_action_group_new();
    utils::GObjectRef<GMenu> bar_model(g_menu_new());
    for (int sub_rid : root->children) {
        const Node* sub = st.registry.get(sub_rid);
        if (!sub) continue;
        add_action(app, r.window, in, *sub);
        utils::GObjectRef<GMenuModel> model(build_submenu(app, r.window, in, *sub));
        utils::GObjectRef<GMenuItem> item(g_menu_item_new_submenu(sub->text.c_str(), model.get()));
        g_menu_item_set_attribute(item.get(), "submenu-action", "s", detailed(sub_rid).c_str());
        g_menu_append_item(bar_model.get(), item.get());
    }
    in.bar = gtk_popover_menu_bar_new_from_model(G_MENU_MODEL(bar_model.get()));
    bar_model.reset();
    std::string name = fmt::format("korvel-window-menu-{}", ++st.bars);
    gtk_widget_set_name(in.bar, name.c_str());
    gtk_widget_add_css_class(in.bar, "korvel-window-menu");
    gtk_widget_set_halign(in.bar, GTK_ALIGN_START);
    gtk_widget_set_margin_start(in.bar, 4);
    if (height && *height > 0 && *height < 200) gtk_widget_set_size_request(in.bar, -1, static_cast<int>(*height));
    // The row takes the window's own background, which follows the page's theme.
    std::string css =
        fmt::format("#{} {{ background: transparent; box-shadow: none; }} #{} > item {{ padding: 0 8px; {} }}", name,
                    name, color.empty() ? "" : fmt::format("color: {};", color));
    in.css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(in.css, css.c_str(), -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(in.css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    in.row = gtk_window_handle_new();
    gtk_widget_add_css_class(in.row, "korvel-window-menu-row");
    // At least as tall as the row that held its place: the page below does not move.
    gtk_widget_set_size_request(in.row, -1, menu_row_height());
    gtk_window_handle_set_child(GTK_WINDOW_HANDLE(in.row), in.bar);
    gtk_widget_insert_action_group(GTK_WIDGET(win), kActionPrefix, G_ACTION_GROUP(in.group));
    gtk_box_prepend(column, in.row);

    struct Ref {
        App* app;
        std::string label;
    };
    each_popover(in.bar, [&](GtkWidget* popover) {
        // A menu that opens is where the keyboard goes now.
        g_signal_connect_data(
            popover, "show", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                auto it = state().installed.find(*static_cast<std::string*>(data));
                if (it != state().installed.end()) it->second.returning = false;
            }),
            new std::string(r.window), [](gpointer d, GClosure*) { delete static_cast<std::string*>(d); },
            GConnectFlags(0));
        g_signal_connect_data(
            popover, "closed", G_CALLBACK(+[](GtkPopover*, gpointer data) {
                auto* ref = static_cast<Ref*>(data);
                return_focus_later(*ref->app, ref->label);
            }),
            new Ref{&app, r.window}, [](gpointer d, GClosure*) { delete static_cast<Ref*>(d); }, GConnectFlags(0));
    });
    // Escape on the bar itself (a title chosen, no menu open: F10 does that) gives the keyboard back
    // too. Heard before the bar's titles, which keep Escape to themselves.
    GtkEventController* escape = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(escape, GTK_PHASE_CAPTURE);
    g_signal_connect_data(
        escape, "key-pressed",
        G_CALLBACK(+[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer data) -> gboolean {
            if (keyval != GDK_KEY_Escape) return FALSE;
            auto* ref = static_cast<Ref*>(data);
            auto it = state().installed.find(ref->label);
            if (it == state().installed.end() || popover_open(it->second.bar)) return FALSE;
            return_focus(*ref->app, ref->label);
            return TRUE;
        }),
        new Ref{&app, r.window}, [](gpointer d, GClosure*) { delete static_cast<Ref*>(d); }, GConnectFlags(0));
    gtk_widget_add_controller(in.bar, escape);

    in.keys = bind_accelerators(in);
    gtk_widget_add_controller(GTK_WIDGET(win), in.keys);

    int min = 0, nat = 0, hmin = 0, hnat = 0;
    gtk_widget_measure(in.row, GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
    gtk_widget_measure(in.row, GTK_ORIENTATION_VERTICAL, -1, &hmin, &hnat, nullptr, nullptr);
    st.installed[r.window] = in;
    st.registry.keep_only(r.window, rid);
    return json{{"width", nat}, {"height", hnat}};
}

GSimpleAction* installed_action(const std::string& label, int rid) {
    auto& st = state();
    auto it = st.installed.find(label);
    if (it == st.installed.end()) return nullptr;
    auto a = it->second.actions.find(rid);
    return a == it->second.actions.end() ? nullptr : a->second;
}

GSimpleAction* installed_row_action(const std::string& label, int rid) {
    auto& st = state();
    auto it = st.installed.find(label);
    if (it == st.installed.end()) return nullptr;
    auto a = it->second.row_actions.find(rid);
    return a == it->second.row_actions.end() ? nullptr : a->second;
}

Node& need(const ipc::Request& r) {
    auto rid = args::req<int>(r, "rid");
    Node* n = state().registry.find(r.window, rid);
    if (!n) throw Error(fmt::format("no menu item with the resource id {}", rid));
    return *n;
}

}  // namespace

Service menu() {
    Service s;
    s.name = "menu";
    s.ops["plugin:menu|new"] = [](App&, const ipc::Request& r) -> json {
        int rid = state().registry.create(r.window, r.args);
        return json{{"rid", rid}, {"id", state().registry.get(rid)->id}};
    };
    s.ops["plugin:menu|append"] = [](App&, const ipc::Request& r) -> json {
        auto rid = args::req<int>(r, "rid");
        auto items = args::req<std::vector<int>>(r, "items");
        state().registry.append(r.window, rid, items);
        return nullptr;
    };
    s.ops["plugin:menu|set_as_window_menu"] = [](App& app, const ipc::Request& r) -> json { return install(app, r); };
    s.ops["plugin:menu|set_enabled"] = [](App&, const ipc::Request& r) -> json {
        Node& n = need(r);
        n.enabled = args::req<bool>(r, "enabled");
        if (auto* a = installed_action(r.window, n.rid)) g_simple_action_set_enabled(a, n.enabled);
        if (auto* a = installed_row_action(r.window, n.rid)) g_simple_action_set_enabled(a, n.enabled);
        return nullptr;
    };
    s.ops["plugin:menu|set_checked"] = [](App&, const ipc::Request& r) -> json {
        Node& n = need(r);
        if (n.kind != Kind::Check) throw Error(fmt::format("menu item {} is not a check item", n.rid));
        n.checked = args::req<bool>(r, "checked");
        if (auto* a = installed_action(r.window, n.rid)) g_simple_action_set_state(a, g_variant_new_boolean(n.checked));
        return nullptr;
    };
    s.ops["plugin:menu|is_enabled"] = [](App&, const ipc::Request& r) -> json { return need(r).enabled; };
    s.ops["plugin:menu|is_checked"] = [](App&, const ipc::Request& r) -> json { return need(r).checked; };
    s.ops["plugin:menu|text"] = [](App&, const ipc::Request& r) -> json { return need(r).text; };
    s.ops["plugin:menu|items"] = [](App&, const ipc::Request& r) -> json {
        json out = json::array();
        for (int c : need(r).children)
            if (auto* n = state().registry.get(c)) out.push_back(json{{"rid", c}, {"id", n->id}, {"text", n->text}});
        return out;
    };
    s.on_window_created = [](App& app, const std::string& label) { wrap_in_column(app, label); };
    s.on_window_event = [](App&, const WindowEvent& ev) {
        if (ev.kind != WindowEventKind::Destroyed) return;
        forget(ev.label);
        state().registry.drop_owner(ev.label);
    };
    return s;
}

}  // namespace korvel::framework::services
