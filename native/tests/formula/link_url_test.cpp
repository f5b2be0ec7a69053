// Link targets: our parser and serializer of absolute URLs agree with Node's URL on every case of the
// table, and sanitize_link admits only http, https, mailto and korvel.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "services/workspace_formula/link_url.hpp"

namespace wf = korvel::services::workspace_formula;
using nlohmann::json;

namespace {

// Node's answer for each input: the href, or null when `new URL` throws.
json node_hrefs(const json& inputs) {
    // A writable array, since mkstemp puts the real name over the X characters in place.
    char path[] = "/tmp/korvel-urls-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    // The inputs travel in a file and not on the command line, because they hold quotes, spaces,
    // tabs and backslashes that the shell would otherwise interpret.
    std::string text = inputs.dump();
    EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    // The script stands in single quotes for the shell, so it may itself use only double quotes.
    // With -e there is no script path among the arguments, which makes the file name
    // process.argv[1].
    std::string cmd =
        std::string("node -e '") +
        "const xs = JSON.parse(require(\"fs\").readFileSync(process.argv[1], \"utf8\"));"
        "console.log(JSON.stringify(xs.map((x) => { try { return new URL(x).href; } catch { return null; } })));' " +
        path;
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[65536];
    // Reads to the end of the output before pclose waits for the process; a result larger than the
    // buffer is gathered in pieces.
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << out;
    unlink(path);
    return json::parse(out);
}

}  // namespace

TEST(FormulaLinks, AbsoluteUrlsAgreeWithNode) {
    // No expected values stand here: Node supplies them on each run, so a new case is just one
    // more input. The list goes through scheme case, trimmed whitespace, backslashes, dot segments
    // (also as %2e), credentials, ports, numeric and IPv6 hosts, and international names. Several
    // come in pairs around a limit: 4294967295 is the largest number that fits an IPv4 address,
    // and 4294967296 is one too many.
    const json inputs = {
        "https://example.com",
        "HTTPS://ExAmple.COM",
        "http://a/^b c",
        "http://a/b?c d#e f",
        "http://h/?q='a'",
        "  http://a/\t\n ",
        "http:example.com/a/../b",
        "http:\\\\x\\y",
        "http://a/%2e%2E/b",
        "http://a/b/./c/.",
        "http://a/b/c/..",
        "http://a/./%2e./x",
        "http://user:pa ss@h/",
        "http://u@h:8080/p",
        "http://@h/",
        "http://a:80/",
        "https://a:443",
        "http://a:0081/",
        "http://a:99999/",
        "http://a:8x/",
        "http://a:/",
        "http://0x7f.1/",
        "http://127.1/",
        "http://1.2.3.4.5/",
        "http://999999999999/",
        "http://a.b.c.0x10/",
        "http://0300.168.0.1./",
        "http://4294967295/",
        "http://4294967296/",
        "http://08/",
        "http://[::ffff:1.2.3.4]/",
        "http://[1:0:0:2::3:0]/",
        "http://[::1]:8080/x",
        "http://[0:0:0:0:0:0:0:0]/",
        "http://[1:2:3:4:5:6:7:8:9]/",
        "http://[::1/",
        "http://%41.com/",
        "http://a%20b/",
        "http://a b/",
        "http://a<b/",
        "http://ü.de/",
        "http://faß.de/",
        "http://XN--TDA.de/",
        "http://xn--a.de/",
        "http://münchen.de/p",
        "http://",
        "http:///",
        "http://?x",
        "https:/only-one-slash.com",
        "mailto:Some One <a@b.c>",
        "mailto:x?subject=a b#c",
        "MAILTO:a@b.c",
        "mailto:",
        "korvel://Host/a b?x y#f g",
        "korvel:/x/./y",
        "korvel:",
        "korvel://",
        "korvel:/.//x",
        "korvel://h:12/p/../q",
        "korvel://a b/",
        "korvel://[::1]/",
        "ftp://x",
        "ftp://x:21/",
        "javascript:alert(1)",
        "data:text/plain,hi",
        "ws://h/",
        "wss://h:443/",
        "1http://a",
        "//a/b",
        "/a/b",
        "a/b",
        "",
        "http://a/\xc3\xa9?\xc3\xa9#\xc3\xa9",
        "http://a/\x7f",
        "http://a/{x}`y`",
        "http://a/%zz",
        "http://a#b#c",
        "http://a?b?c",
        // File URLs are compared only for whether they parse.
        "file:///etc/passwd",
        "file://exa mple/x",
        "file://a:80/",
        "file://u@h/",
        "file://[::1/",
        "file://h%zz/",
        "file:\\\\h/x",
        "file://C:/x",
        "file://localhost/x",
        "file:x",
        "file://",
        "file://Host.EXAMPLE/a",
    };
    // A single Node process answers the whole table, in input order, so index i means the same
    // case on both sides.
    const json want = node_hrefs(inputs);
    // An ASSERT, because want[i] is read by index below and a shorter answer would be read past
    // its end.
    ASSERT_EQ(want.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::string in = inputs[i].get<std::string>();
        auto got = wf::parse_absolute_url(in);
        // A prefix test on the raw input, so a file case has to be written in lower case with no
        // leading space. Anything else falls through to the full comparison of the href.
        if (in.rfind("file:", 0) == 0) {
            EXPECT_EQ(got.has_value(), !want[i].is_null()) << "\"" << in << "\"";
            continue;
        }
        if (want[i].is_null()) {
            EXPECT_FALSE(got.has_value()) << "\"" << in << "\" parsed as " << (got ? got->href : "");
        } else {
            // Stops the test here, since the next line reads through the optional.
            ASSERT_TRUE(got.has_value()) << "\"" << in << "\" refused, Node gives " << want[i];
            EXPECT_EQ(got->href, want[i].get<std::string>()) << "\"" << in << "\"";
        }
    }
}

TEST(FormulaLinks, OnlyFourSchemesAreLinks) {
    // One expected string serves both outcomes, and the result of sanitize_link decides which it
    // is compared with. A row that lists an href still fails if the link is refused, because the
    // message differs from it.
    struct Row {
        std::string_view text;
        std::string want;  // the href, or the error message
    };
    const Row rows[] = {
        {"https://Example.com", "https://example.com/"},
        {"HTTP://a.b/c d", "http://a.b/c%20d"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"korvel://open/a?b", "korvel://open/a?b"},
        {"example.com", "Formula links require an absolute http(s), mailto, or korvel URL"},
        {"/relative/path", "Formula links require an absolute http(s), mailto, or korvel URL"},
        {"http://", "Formula links require an absolute http(s), mailto, or korvel URL"},
        {"file:///etc/passwd", "Formula link scheme is not allowed"},
        {"file://localhost/etc/passwd", "Formula link scheme is not allowed"},
        {"file://exa mple.com/x", "Formula links require an absolute http(s), mailto, or korvel URL"},
        {"file://host:80/x", "Formula links require an absolute http(s), mailto, or korvel URL"},
        {"ftp://x", "Formula link scheme is not allowed"},
        {"data:text/html,<b>x</b>", "Formula link scheme is not allowed"},
        {"javascript:alert(1)", "Formula link scheme is not allowed"},
        {" JavaScript:alert(1)", "Formula link scheme is not allowed"},
    };
    for (const auto& r : rows) {
        std::string out;
        auto err = wf::sanitize_link(r.text, out);
        // An error means the link was refused; only without one is `out` compared, as the
        // normalized href.
        if (err) {
            // Both refusals share one code, so only the message tells a text that is no absolute
            // URL from a scheme that is not admitted.
            EXPECT_EQ(err->code, "formula-link-scheme") << r.text;
            EXPECT_EQ(err->message, r.want) << r.text;
        } else {
            EXPECT_EQ(out, r.want) << r.text;
        }
    }
}
