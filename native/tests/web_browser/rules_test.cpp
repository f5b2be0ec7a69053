// The rules of the embedded browser views: accepted addresses, navigation decisions, download names
// and the gesture gate.
#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"
#include "utils/error.hpp"
#include "services/web_browser/rules.hpp"

namespace fs = std::filesystem;
using namespace korvel::services::web_browser;

TEST(WebBrowserRules, AcceptsOnlyWebAddresses) {
    // Scheme and host come back in lower case, and an address without a path gains "/", so later
    // code sees one spelling.
    EXPECT_EQ(parse_http_url("HTTPS://Example.org/a"), "https://example.org/a");
    EXPECT_EQ(parse_http_url("http://127.0.0.1:8080"), "http://127.0.0.1:8080/");
    // Caught by hand because the message matters here: it quotes the refused address. FAIL() ends
    // the test if nothing was thrown.
    try {
        parse_http_url("ftp://example.org/x");
        FAIL();
    } catch (const korvel::Error& e) {
        EXPECT_STREQ(e.what(), "Unsupported Web Browser URL: ftp://example.org/x");
    }
    for (const char* bad : {"not a url", "korvel://localhost/", "file:///etc/passwd", "javascript:alert(1)"})
        EXPECT_THROW(parse_http_url(bad), korvel::Error) << bad;
}

// Web addresses in either case and about:blank stay in the view, mailto and tel get OsUrl, and the
// rest is refused, the empty string included. The about:config row shows that about: is not
// accepted as a whole scheme.
TEST(WebBrowserRules, NavigationDecisions) {
    struct Case {
        const char* uri;
        Navigation want;
    } cases[] = {{"https://a/", Navigation::Allow},
                 {"HTTP://a/", Navigation::Allow},
                 {"about:blank", Navigation::Allow},
                 {"about:config", Navigation::Refuse},
                 {"mailto:x@y.z", Navigation::OsUrl},
                 {"tel:+123", Navigation::OsUrl},
                 {"file:///etc", Navigation::Refuse},
                 {"korvel://localhost/", Navigation::Refuse},
                 {"korvel-ipc://localhost/x", Navigation::Refuse},
                 {"javascript:1", Navigation::Refuse},
                 {"", Navigation::Refuse}};
    for (const auto& c : cases) EXPECT_EQ(decide_navigation(c.uri), c.want) << c.uri;
    EXPECT_TRUE(is_web_url("https://x/"));
    EXPECT_FALSE(is_web_url("file:///x"));
}

TEST(WebBrowserRules, DownloadNames) {
    // The name is the last path segment without query or fragment. In a:b%3F.txt the colon becomes
    // a dash, but %3F is not decoded, so no question mark appears. The row with \x7f splits its
    // literal because a following b would be read as part of the hex escape.
    struct Case {
        const char* url;
        const char* name;
    } cases[] = {
        {"https://h/dir/report.pdf?x=1#f", "report.pdf"},
        {"https://h/dir/", "download"},
        {"https://h", "download"},
        {"https://h/...", "download"},
        {"https://h/.env", "env"},
        {"https://h/a:b%3F.txt", "a-b%3F.txt"},
        {"https://h/  x y  ", "x y"},
        {"https://h/a\x01\x7f"
         "b",
         "a--b"},
        {"https://h/a|b<c>d\\e\"f*g", "a-b-c-d-e-f-g"},
    };
    for (const auto& c : cases) EXPECT_EQ(download_file_name(c.url), c.name) << c.url;
    // At most 200 characters, and never more bytes than a file name holds with a number added.
    EXPECT_EQ(download_file_name("https://h/" + std::string(300, 'a')).size(), 200u);
    // 150 characters stay under the limit of 200, but their 300 bytes do not fit, so the byte
    // limit alone shortens this name. An odd size would mean that a two-byte character was cut in
    // half.
    std::string wide;
    for (int i = 0; i < 150; ++i) wide += "\xc3\xa9";  // é, two bytes each
    std::string n = download_file_name("https://h/" + wide);
    EXPECT_LE(n.size(), kMaxNameBytes);
    EXPECT_EQ(n.size() % 2, 0u);  // whole characters only
}

TEST(WebBrowserRules, DownloadsNeverTakeAnExistingName) {
    korvel::testing::TempDir d;
    // Creates each proposed file, so the next call finds that name taken; the expectations below
    // therefore depend on their order.
    auto take = [&](const std::string& url) {
        auto p = download_destination(d.path(), url);
        EXPECT_TRUE(p);
        if (p) std::ofstream(*p) << "x";
        return p ? p->filename().string() : std::string();
    };
    // The number goes before the extension, or at the end when there is none. Both addresses that
    // reduce to "download" share one count, and in "archive.tar." the final dot alone counts as
    // the extension.
    EXPECT_EQ(take("https://h/report.pdf"), "report.pdf");
    EXPECT_EQ(take("https://h/report.pdf"), "report (1).pdf");
    EXPECT_EQ(take("https://h/report.pdf"), "report (2).pdf");
    EXPECT_EQ(take("https://h/"), "download");
    EXPECT_EQ(take("https://h/..."), "download (1)");
    EXPECT_EQ(take("https://h/archive.tar."), "archive.tar.");
    EXPECT_EQ(take("https://h/archive.tar."), "archive.tar (1).");
    // Every name taken: nothing is proposed.
    std::ofstream(d / "full.bin") << "x";
    // With the plain name and the numbers 1 to 9999 taken, the search has to give up and return
    // nothing.
    for (int i = 1; i <= 9999; ++i) std::ofstream(d / ("full (" + std::to_string(i) + ").bin")) << "";
    EXPECT_FALSE(download_destination(d.path(), "https://h/full.bin"));
}

TEST(WebBrowserRules, GestureGate) {
    // Times are passed in, so nothing sleeps. The call without a gesture does not start the
    // interval, as the next one at t0 is allowed. The refused try at 500 ms does not restart it
    // either: 1001 ms is counted from t0, and from 500 ms it would be only 501.
    GestureGate gate(std::chrono::milliseconds(1000));
    auto t0 = GestureGate::Clock::time_point{} + std::chrono::hours(1);
    EXPECT_FALSE(gate.allow(false, t0));
    EXPECT_TRUE(gate.allow(true, t0));
    EXPECT_FALSE(gate.allow(true, t0 + std::chrono::milliseconds(500)));
    EXPECT_TRUE(gate.allow(true, t0 + std::chrono::milliseconds(1001)));
    EXPECT_FALSE(is_browser_label("main"));
    // The bare prefix is not a label; something has to follow it.
    EXPECT_FALSE(is_browser_label("wb-"));
    EXPECT_TRUE(is_browser_label("wb-center-1"));
}
