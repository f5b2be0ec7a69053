#pragma once
// The window menu's framework operations ("plugin:menu|…"): menus, submenus, items, check items and
// predefined items made by the page, then attached to its window as a menu bar in a row of its own
// above the page. The parts here need no display, so tests can check them alone.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::framework::menu {

enum class Kind { Menu, Submenu, Item, Check, Predefined };

struct Node {
    int rid = 0;
    std::string owner;  // the label of the window that made it
    Kind kind = Kind::Item;
    std::string id;
    std::string text;
    std::string accelerator;  // shown beside the label
    // The accelerator also runs the item from the keyboard: only for an item that no page shortcut
    // runs (a native binding beside a page shortcut on the same key would run the command twice).
    bool bind_accelerator = false;
    std::string predefined;  // Kind::Predefined: "Separator", "Copy", "Quit", …
    bool enabled = true;
    bool checked = false;
    std::vector<int> children;
};

// The predefined items this framework knows.
bool known_predefined(std::string_view item);
// The label of a predefined item ("SelectAll" → "Select All"); empty for a separator.
std::string predefined_label(std::string_view item, std::string_view product);
// The web view editing command of an edit item ("Copy" → "Copy", "SelectAll" → "SelectAll"), or empty.
std::string editing_command(std::string_view item);

// The display form of an accelerator text on this platform: "CmdOrCtrl+Shift+N" → "Ctrl+Shift+N",
// "Alt+ArrowLeft" → "Alt+←". Empty for an empty text.
std::string accelerator_label(std::string_view accelerator);
// The same accelerator as a GTK trigger text: "CmdOrCtrl+Shift+W" → "<Control><Shift>w". Empty when
// the key has no GTK name.
std::string gtk_accelerator(std::string_view accelerator);

// A colour the page may hand over for the bar's text: "#rgb", "#rrggbb", "#rrggbbaa" or an rgb()/rgba()
// of numbers. Nothing else reaches the style sheet.
bool css_color_ok(std::string_view color);

// The menus made by the pages, by resource id. Main loop only.
class Registry {
public:
    // Reads {kind, options} of "plugin:menu|new"; throws korvel::Error with the reason.
    int create(const std::string& owner, const nlohmann::json& args);
    Node* find(const std::string& owner, int rid);  // null when absent or another window's
    const Node* get(int rid) const;
    // Appends items (their resource ids) to a menu or submenu of the same window.
    void append(const std::string& owner, int rid, const std::vector<int>& items);
    void drop_owner(const std::string& owner);
    // Forgets the window's items that `root` does not hold (those of a page the window showed before).
    void keep_only(const std::string& owner, int root);
    std::size_t size() const { return nodes_.size(); }

private:
    int next_ = 1;
    std::map<int, Node> nodes_;
};

// A submenu's children split at separators (a separator never starts, ends or doubles a section).
std::vector<std::vector<int>> sections(const Registry& registry, const Node& menu);

}  // namespace korvel::framework::menu
