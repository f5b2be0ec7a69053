// Which framework operations a page may call, and the opener's scopes.
#include <gtest/gtest.h>

#include "framework/capability.hpp"

using namespace korvel::framework;

// Asks the capability, the opener scopes and the glob matcher about tables of inputs and compares
// each answer with the expected one. An operation passes only if the window label matches, the
// operation is granted and the page is local; the cases break one of these at a time. The check
// answers with a refusal text, and an empty text means allowed.
TEST(Capability, WindowsOperationsAndLocality) {
    const auto& cap = application_capability();
    // The label main matches as a whole, so mainx is refused. Grants go by operation, not by
    // plugin: set_theme passes while set_size of the same plugin does not.
    struct Case {
        const char* label;
        const char* op;
        bool local;
        bool allowed;
    } cases[] = {
        {"main", "plugin:window|minimize", true, true},
        {"window-4b8f0c1e-0f6a-4a8e-9d38-2f1c9a1b7e55", "plugin:window|minimize", true, true},
        {"korvel-settings", "plugin:event|emit", true, true},
        {"korvel-author", "plugin:store|get", true, true},
        {"browser-1", "plugin:window|minimize", true, false},  // no pattern matches
        {"mainx", "plugin:window|minimize", true, false},
        {"main", "plugin:window|minimize", false, false},  // remote page
        {"main", "plugin:window|set_size", true, false},   // not granted
        {"main", "plugin:webview|create_webview_window", true, false},
        {"main", "plugin:window|create", true, false},
        {"main", "plugin:window|start_dragging", true, true},
        {"korvel-settings", "plugin:window|set_theme", true, true},  // the frame and menu bar follow the page's theme
        {"main", "plugin:updater|check", true, true},
        {"main", "plugin:opener|open_url", true, true},
    };
    for (auto& c : cases) {
        std::string refusal = cap.check(c.label, c.op, c.local);
        EXPECT_EQ(refusal.empty(), c.allowed) << c.label << " " << c.op << ": " << refusal;
    }
}

TEST(Capability, OpenerScopes) {
    // The scheme decides, and its case counts: https passes, HTTPS does not. The rest may contain
    // slashes, as in the mailto subject a/b.
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://example.org/a/b?c=d", true},
        {"http://localhost:8080/", true},
        {"mailto:someone@example.org?subject=a/b", true},
        {"tel:+3312345678", true},
        {"x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles", true},
        {"x-apple.systempreferences:anything", true},
        {"file:///etc/passwd", false},
        {"ftp://example.org/", false},
        {"javascript:alert(1)", false},
        {"HTTPS://example.org", false},
    };
    for (auto& c : cases) EXPECT_EQ(opener_url_allowed(c.url), c.allowed) << c.url;
    // Paths have no such limit by prefix; absolute and relative ones both pass.
    EXPECT_TRUE(opener_path_allowed("/any/path/at/all"));
    EXPECT_TRUE(opener_path_allowed("relative/too"));
}

// A pattern must cover the whole text. One star takes any run without a slash, even an empty one,
// and two stars also cross slashes.
TEST(Glob, StarsAndSeparators) {
    EXPECT_TRUE(glob_match("window-*", "window-abc"));
    EXPECT_TRUE(glob_match("window-*", "window-"));
    EXPECT_FALSE(glob_match("window-*", "xwindow-a"));
    EXPECT_TRUE(glob_match("/home/u/**", "/home/u/a/b/c"));
    EXPECT_FALSE(glob_match("/home/u/*", "/home/u/a/b"));
    EXPECT_TRUE(glob_match("/home/u/*", "/home/u/a"));
    EXPECT_TRUE(glob_match("**", ""));
    EXPECT_TRUE(glob_match("a?c", "abc"));
    EXPECT_TRUE(glob_match("**/*.txt", "a/b/c.txt"));
    // Here the double star takes a/b and the last star takes y. In the next case the last star
    // would need y/z, which holds a slash.
    EXPECT_TRUE(glob_match("/home/**/x/*", "/home/a/b/x/y"));
    EXPECT_FALSE(glob_match("/home/**/x/*", "/home/a/b/x/y/z"));
    EXPECT_FALSE(glob_match("*.txt", "a/b.txt"));
    EXPECT_TRUE(glob_match("a*b*c", "axxbyyc"));
}
