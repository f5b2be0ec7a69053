// The display-free parts of the window menu: the menus a page builds, sections between separators,
// the key texts shown beside labels and the colours allowed into the style sheet.
#include <gtest/gtest.h>

#include "framework/services/menu.hpp"
#include "utils/error.hpp"

namespace menu = korvel::framework::menu;
using json = nlohmann::json;

namespace {
// Builds menu items in a Registry through the same kind-and-options JSON for each test, and checks
// the texts derived from them. Items are known by the integer that create returns, and submenus
// and bars refer to their children by these integers, so children are made before their parents.
// Accelerators are turned into a label for people and a trigger for GTK, while colours are only
// let through or refused. Refused input either throws korvel::Error or gives an empty text,
// depending on the function.
int make(menu::Registry& r, const std::string& owner, const char* kind, json options = json::object()) {
    return r.create(owner, json{{"kind", kind}, {"options", options}});
}
}  // namespace

TEST(MenuAccelerators, ShowThisPlatformsNamesInAFixedOrder) {
    // The order in the input does not matter: "Shift+Alt+ArrowUp" comes out with Alt before Shift.
    // Modifiers without a key, as in "Ctrl+Shift", give an empty label.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"CmdOrCtrl+Shift+N", "Ctrl+Shift+N"},
        {"CmdOrCtrl+,", "Ctrl+,"},
        {"Alt+Left", "Alt+←"},
        {"Shift+Alt+ArrowUp", "Alt+Shift+↑"},
        {"Cmd+Backspace", "Super+Backspace"},
        {"F5", "F5"},
        {"CmdOrCtrl+=", "Ctrl+="},
        {"ctrl+plus", "Ctrl++"},
        {"Ctrl+Tab", "Ctrl+Tab"},
        {"", ""},
        {"Ctrl+Shift", ""},
    };
    for (auto& c : cases) EXPECT_EQ(menu::accelerator_label(c.in), c.out) << c.in;
}

TEST(MenuAccelerators, BoundKeysBecomeGtkTriggers) {
    // GTK wants key names, so "," becomes comma and "=" becomes equal, and letters turn lower case
    // because Shift is written as its own modifier. A key without a known name gives an empty
    // trigger.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"CmdOrCtrl+Shift+W", "<Control><Shift>w"},
        {"Alt+ArrowLeft", "<Alt>Left"},
        {"Ctrl+,", "<Control>comma"},
        {"Cmd+F12", "<Super>F12"},
        {"Shift+Enter", "<Shift>Return"},
        {"Ctrl+=", "<Control>equal"},
        {"", ""},
        {"Ctrl+Shift", ""},
        {"Ctrl+§", ""},
    };
    for (auto& c : cases) EXPECT_EQ(menu::gtk_accelerator(c.in), c.out) << c.in;
}

TEST(MenuColours, OnlyPlainColourValuesPass) {
    for (const char* ok :
         {"#fff", "#a0b1c2", "#a0b1c2ff", "rgb(10, 20, 30)", "rgba(10,20,30,0.5)", "rgb(10 20 30 / 50%)"})
        EXPECT_TRUE(menu::css_color_ok(ok)) << ok;
    // The value ends up inside a style sheet, so the whole text has to match: "rgb(1,2,3)x" fails
    // on its last letter, and a "}" would close the rule and start another.
    for (const char* bad :
         {"", "red", "#ggg", "#12345", "rgb(1,2,3); } * { color: red", "rgb(1,2,3)x", "url(x)", "rgb()"})
        EXPECT_FALSE(menu::css_color_ok(bad)) << bad;
}

TEST(MenuRegistry, BuildsMenusOfOneWindowAndRefusesWhatCannotBeShown) {
    menu::Registry r;
    int item =
        make(r, "main", "MenuItem",
             {{"id", "core.tab.close"}, {"text", "Close Tab"}, {"accelerator", "CmdOrCtrl+W"}, {"enabled", false}});
    int sep = make(r, "main", "Predefined", {{"item", "Separator"}});
    int sep2 = make(r, "main", "Predefined", {{"item", "Separator"}});
    int quit = make(r, "main", "Predefined", {{"item", "Quit"}});
    // The list starts and ends with a separator and has two in a row between item and quit, so
    // dropping empty sections must leave exactly two, each with one entry.
    int file = make(r, "main", "Submenu",
                    {{"id", "window-menu.file"}, {"text", "File"}, {"items", {sep, item, sep, sep2, quit, sep}}});
    int bar = make(r, "main", "Menu", {{"items", {file}}});
    EXPECT_EQ(r.get(item)->accelerator, "CmdOrCtrl+W");
    EXPECT_FALSE(r.get(item)->enabled);
    EXPECT_EQ(r.get(bar)->children, std::vector<int>{file});
    // Separators never start, end or double a section.
    EXPECT_EQ(menu::sections(r, *r.get(file)), (std::vector<std::vector<int>>{{item}, {quit}}));

    EXPECT_EQ(r.find("korvel-settings", item), nullptr) << "another window's items are out of reach";
    EXPECT_THROW(r.append("korvel-settings", file, {item}), korvel::Error);
    EXPECT_THROW(r.append("main", bar, {item}), korvel::Error) << "a menu bar holds submenus only";
    EXPECT_THROW(r.append("main", file, {file}), korvel::Error);
    // outer already holds file, so putting outer into file would close a loop of two. The check
    // has to look below the new child, not just compare it with the parent.
    int outer = make(r, "main", "Submenu", {{"text", "Outer"}, {"items", {file}}});
    EXPECT_THROW(r.append("main", file, {outer}), korvel::Error) << "a cycle would never end";
    EXPECT_THROW(make(r, "main", "Predefined", {{"item", "Explode"}}), korvel::Error);
    EXPECT_THROW(make(r, "main", "Widget"), korvel::Error);
    EXPECT_THROW(make(r, "main", "MenuItem", {{"text", 3}}), korvel::Error);
    std::size_t before = r.size();
    // No item has the number 999, so the submenu is refused. The unchanged size shows that the
    // refusal came before anything was stored.
    EXPECT_THROW(make(r, "main", "Submenu", {{"items", {999}}}), korvel::Error);
    EXPECT_EQ(r.size(), before) << "a refused submenu leaves nothing behind";

    int other = make(r, "korvel-settings", "MenuItem", {{"text", "Other"}});
    // Attaching a menu forgets the window's older items (a reloaded page builds its menu again).
    r.keep_only("main", bar);
    // file and quit survive because they can be reached from bar. outer points at file, but
    // nothing under bar points at outer, so it goes; other belongs to another window and is left
    // alone.
    EXPECT_NE(r.get(file), nullptr);
    EXPECT_NE(r.get(quit), nullptr);
    EXPECT_EQ(r.get(outer), nullptr);
    EXPECT_NE(r.get(other), nullptr);
    r.drop_owner("main");
    // The one item left is other, of the second window.
    EXPECT_EQ(r.size(), 1u);
}

TEST(MenuPredefined, EditItemsMapToTheWebViewsEditingCommands) {
    EXPECT_EQ(menu::editing_command("SelectAll"), "SelectAll");
    EXPECT_EQ(menu::editing_command("Undo"), "Undo");
    EXPECT_EQ(menu::editing_command("Quit"), "");
    EXPECT_EQ(menu::predefined_label("SelectAll", "Korvel"), "Select All");
    EXPECT_EQ(menu::predefined_label("About", "Korvel"), "About Korvel");
}
