// The local-file scheme: scope, byte ranges, answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "framework/local_files.hpp"

using namespace korvel::framework;
namespace fs = std::filesystem;

// Checks three steps of serving local files: reading a byte-range header, turning a request path
// into a file path, and answering for a file with a status, headers and a body or stream. The
// table tests call the parsing functions alone; the fixture tests put real files in a temporary
// folder and ask for them under scopes built from patterns and two root folders. Preview documents
// are state kept outside the fixture, so the steps that set, serve and displace one depend on
// their order.
TEST(LocalFiles, ParsesRanges) {
    struct Case {
        const char* header;
        uint64_t size;
        bool ok;
        // Tells a well-formed range that selects no byte from a malformed one: with 1000 bytes,
        // "bytes=1000-" starts just past the last byte, 999, while "bytes=5-3" leaves this false.
        bool unsat;
        // Both ends are inclusive: the last 100 of 1000 bytes are 900 to 999. Rows that yield no
        // range hold unused zeros here.
        uint64_t start, end;
    } cases[] = {
        {"bytes=0-99", 1000, true, false, 0, 99},
        {"bytes=100-", 1000, true, false, 100, 999},
        {"bytes=-100", 1000, true, false, 900, 999},
        {"bytes=-5000", 1000, true, false, 0, 999},
        {"bytes=0-5000", 1000, true, false, 0, 999},
        {"bytes=0-0", 1000, true, false, 0, 0},
        {"bytes=1000-", 1000, false, true, 0, 0},
        {"bytes=-0", 1000, false, true, 0, 0},
        {"bytes=5-3", 1000, false, false, 0, 0},
        {"bytes=a-b", 1000, false, false, 0, 0},
        {"items=0-1", 1000, false, false, 0, 0},
        {"bytes=0-1,5-6", 1000, true, false, 0, 1},
        {"bytes=99999999999999999999999-", 1000, false, false, 0, 0},
    };
    for (auto& c : cases) {
        // Fresh for each row, so a flag raised by one header cannot carry over to the next.
        bool unsat = false;
        auto r = parse_range(c.header, c.size, unsat);
        EXPECT_EQ(r.has_value(), c.ok) << c.header;
        EXPECT_EQ(unsat, c.unsat) << c.header;
        // Both are tested: r guards the dereference, and c.ok keeps the placeholder zeros from
        // being compared when a range turns up unexpectedly.
        if (r && c.ok) {
            EXPECT_EQ(r->start, c.start) << c.header;
            EXPECT_EQ(r->end, c.end) << c.header;
        }
    }
}

class LocalFileServe : public ::testing::Test {
protected:
    // The process id keeps test processes running at the same time apart. Tests within one process
    // reuse the name, so each depends on the removal in TearDown.
    fs::path dir = fs::temp_directory_path() / ("korvel-local-" + std::to_string(::getpid()));
    std::string file;
    void SetUp() override {
        fs::create_directories(dir);
        file = (dir / "clip.mp4").string();
        // The letter changes at offset 1000 of 1024, so a range that starts one byte off shows in
        // its body. The unnamed stream closes at the end of the statement, which puts the bytes on
        // disk before a test reads them.
        std::ofstream(file, std::ios::binary) << std::string(1000, 'a') + std::string(24, 'b');
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(LocalFileServe, WholeFileRangesAndRefusals) {
    LocalFileScope all = local_file_scope({"$APPCACHE/**", "$APPDATA/**", "$HOME/**", "/**", "**"}, "/d", "/c");
    auto whole = serve_local_file(file, std::nullopt, all);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), 1024u);
    EXPECT_EQ(whole.content_type, "video/mp4");

    auto part = serve_local_file(file, "bytes=1000-", all);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, std::string(24, 'b'));
    // Without this flag the loop would pass silently when the header is absent.
    bool has_range = false;
    for (auto& [k, v] : part.headers)
        if (k == "Content-Range") {
            has_range = true;
            EXPECT_EQ(v, "bytes 1000-1023/1024");
        }
    EXPECT_TRUE(has_range);

    // 5000 lies beyond the 1024 bytes, so this is an unsatisfiable range and not an empty 206.
    EXPECT_EQ(serve_local_file(file, "bytes=5000-", all).status, 416);
    EXPECT_EQ(serve_local_file((dir / "missing").string(), std::nullopt, all).status, 404);
    EXPECT_EQ(serve_local_file(dir.string(), std::nullopt, all).status, 404);  // a folder is not a file
    // Refused although the scope holds the pattern "**": a path must be absolute whatever the
    // patterns allow.
    EXPECT_EQ(serve_local_file("relative/path", std::nullopt, all).status, 403);
    // The scope sees the path as written: "." and ".." segments never reach it.
    EXPECT_EQ(serve_local_file(dir.string() + "/../" + dir.filename().string() + "/clip.mp4", std::nullopt, all).status,
              403);
    EXPECT_EQ(serve_local_file(dir.string() + "/./clip.mp4", std::nullopt, all).status, 403);
    // The 404 shows that the name got past the path check and was looked up; a refusal would be
    // 403.
    EXPECT_EQ(serve_local_file(dir.string() + "/..clip.mp4", std::nullopt, all).status, 404);  // a name, not a segment

    // The third argument is the folder $APPCACHE stands for, and the second the one for $APPDATA.
    LocalFileScope narrow = local_file_scope({"$APPCACHE/**"}, "/d", dir.string());
    EXPECT_EQ(serve_local_file(file, std::nullopt, narrow).status, 200);
    LocalFileScope other = local_file_scope({"$APPDATA/**"}, "/elsewhere", "/c");
    EXPECT_EQ(serve_local_file(file, std::nullopt, other).status, 403);
}

TEST_F(LocalFileServe, OpenEndedRangeIsAnsweredInChunks) {
    std::string big = (dir / "big.bin").string();
    {
        // The enclosing block closes the stream, so all 10 MiB are written before the file is
        // served.
        std::ofstream out(big, std::ios::binary);
        std::string block(1 << 20, 'z');
        for (int i = 0; i < 10; ++i) out << block;
    }
    auto r = serve_local_file(big, "bytes=0-", local_file_scope({"/**"}, "/d", "/c"));
    EXPECT_EQ(r.status, 206);
    // The range asks for all 10485760 bytes, but the body stops at the chunk limit; a client has
    // to ask again for what follows.
    EXPECT_EQ(r.body.size(), kMaxRangeChunk);
    // Without a range a large file is streamed, not read into memory.
    auto whole = serve_local_file(big, std::nullopt, local_file_scope({"/**"}, "/d", "/c"));
    EXPECT_EQ(whole.status, 200);
    // For a streamed answer the length is in size and body stays empty, so callers must not take
    // the length from body.
    EXPECT_TRUE(whole.stream);
    EXPECT_TRUE(whole.body.empty());
    EXPECT_EQ(whole.size, 10u << 20);
    // The 1024-byte file still comes back in the body.
    EXPECT_FALSE(serve_local_file(file, std::nullopt, local_file_scope({"/**"}, "/d", "/c")).stream);
}

TEST(LocalFiles, TargetsNeedTheProofAndAWellFormedPath) {
    const std::string proof = "0123abcd";
    struct Case {
        std::string url_path;
        int status;  // 0: served as `path`
        std::string path;
    } cases[] = {
        {"/0123abcd/home/a%20b/%C3%BC.png", 0, "/home/a b/\xC3\xBC.png"},
        {"/0123abcd/", 0, "/"},
        {"/home/a.png", 403, ""},                  // no proof
        {"/0123abcE/home/a.png", 403, ""},         // a wrong one
        {"/0123abc/home/a.png", 403, ""},          // a prefix of it
        {"/0123abcd", 403, ""},                    // nothing after it
        {"/0123abcd/etc/passwd%00.png", 400, ""},  // a NUL byte would cut the path at the open
        {"/0123abcd/a%zz", 400, ""},               // a bad escape
        {"/0123abcd/a%4", 400, ""},
        {"/0123abcd/a%FF", 400, ""},             // not UTF-8
        {"/0123abcd/a/../etc/shadow", 400, ""},  // "." and ".." segments
        {"/0123abcd/a/%2E%2E/etc/shadow", 400, ""},
        {"/0123abcd/a/./b", 400, ""},
        {"/0123abcd/a/..b", 0, "/a/..b"},  // a name, not a segment
    };
    for (const auto& c : cases) {
        auto t = local_file_target(c.url_path, proof);
        EXPECT_EQ(t.status, c.status) << c.url_path << ": " << t.refusal;
        // A refused target must leave the path empty, so no partly decoded path reaches a caller.
        EXPECT_EQ(t.path, c.path) << c.url_path;
    }
    // An empty proof must not count as a prefix that every path matches.
    EXPECT_EQ(local_file_target("/x/a", "").status, 403);  // no proof at all serves nothing
}

TEST_F(LocalFileServe, LinksAreFollowedOnlyToAllowedFiles) {
    fs::path allowed = dir / "allowed", outside = dir / "outside";
    fs::create_directories(allowed);
    fs::create_directories(outside);
    std::ofstream(outside / "secret.txt") << "secret";
    std::ofstream(allowed / "own.txt") << "own";
    fs::create_symlink(outside / "secret.txt", allowed / "link-out.txt");
    fs::create_symlink(allowed / "own.txt", allowed / "link-in.txt");
    // Here the link is a folder in the middle of the path and the last segment is a regular file,
    // so looking at the last segment alone would miss it.
    fs::create_symlink(outside, allowed / "dir-out");
    LocalFileScope scope = local_file_scope({"$APPDATA/**"}, allowed, "/c");
    EXPECT_EQ(serve_local_file((allowed / "own.txt").string(), std::nullopt, scope).body, "own");
    EXPECT_EQ(serve_local_file((allowed / "link-in.txt").string(), std::nullopt, scope).body, "own");
    EXPECT_EQ(serve_local_file((allowed / "link-out.txt").string(), std::nullopt, scope).status, 403);
    EXPECT_EQ(serve_local_file((allowed / "dir-out" / "secret.txt").string(), std::nullopt, scope).status, 403);
    EXPECT_EQ(serve_local_file((outside / "secret.txt").string(), std::nullopt, scope).status, 403);
    // A root that is itself a link still serves what lies under it.
    fs::create_symlink(allowed, dir / "root-link");
    // The file resolves to a path under "allowed", while the pattern is written with "root-link";
    // comparing the resolved file with the unresolved root would refuse it.
    LocalFileScope via_link = local_file_scope({"$APPDATA/**"}, dir / "root-link", "/c");
    EXPECT_EQ(serve_local_file((dir / "root-link" / "own.txt").string(), std::nullopt, via_link).body, "own");
    EXPECT_EQ(serve_local_file((dir / "root-link" / "link-out.txt").string(), std::nullopt, via_link).status, 403);
    // The explicit length, 11 + 1 + 4 = 16, keeps the NUL and what follows; without it the string
    // would end at "passwd". The path is also outside the scope, so 400 shows that the malformed
    // path is reported first.
    EXPECT_EQ(serve_local_file(std::string("/etc/passwd\0.png", 16), std::nullopt, scope).status, 400);
}

namespace {
// Names are compared exactly, case included, and the first match wins. An absent header gives "",
// the same as an empty value.
std::string header_of(const LocalFileResponse& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    return "";
}
}  // namespace

// HTML and SVG documents carry the content policy as a header (no remote script); the HTML
// preview's document is served at the file's own address with the preview query.
TEST_F(LocalFileServe, DocumentsCarryThePolicyHeaderAndPreviewDocumentsAreServed) {
    const auto all = local_file_scope({"/**"}, "/d", "/c");
    const std::string page = (dir / "page.html").string();
    // The page declares a looser policy of its own, which must not alter the header.
    std::ofstream(page) << "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src *\"><p>on disk</p>";
    const auto served = serve_local_file(page, std::nullopt, all);
    EXPECT_EQ(served.status, 200);
    const std::string policy = header_of(served, "Content-Security-Policy");
    EXPECT_EQ(policy, kDocumentPolicy);
    // Proves the directive is spelled this way; otherwise the next check, that no http source
    // follows it, could pass merely because the text differs.
    EXPECT_NE(policy.find("script-src 'unsafe-inline' korvel-file:"), std::string::npos);
    EXPECT_EQ(policy.find("script-src 'unsafe-inline' korvel-file: http"), std::string::npos);
    EXPECT_EQ(header_of(serve_local_file(file, std::nullopt, all), "Content-Security-Policy"), "");  // not a document

    // The key may stand anywhere in the query, with or without a value, but must match whole; text
    // after "#" is not part of the query.
    EXPECT_TRUE(wants_preview_document("korvel-file://localhost/p/d/page.html?korvel-preview=3"));
    EXPECT_TRUE(wants_preview_document("korvel-file://localhost/p/d/page.html?a=1&korvel-preview"));
    EXPECT_FALSE(wants_preview_document("korvel-file://localhost/p/d/page.html?korvel-previewx=1"));
    EXPECT_FALSE(wants_preview_document("korvel-file://localhost/p/d/page.html#korvel-preview"));

    // The page exists on disk, yet nothing has been set for it: the preview does not fall back to
    // the file.
    EXPECT_EQ(serve_preview_document(page, all).status, 404);
    set_preview_document(page, "<p>unsaved</p>");
    const auto doc = serve_preview_document(page, all);
    EXPECT_EQ(doc.status, 200);
    EXPECT_EQ(doc.body, "<p>unsaved</p>");
    EXPECT_EQ(doc.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(header_of(doc, "Content-Security-Policy"), kDocumentPolicy);
    // the scope still decides
    EXPECT_EQ(serve_preview_document(page, local_file_scope({"$APPDATA/**"}, "/elsewhere", "/c")).status, 403);
    // only the newest documents are kept
    for (size_t i = 0; i < kMaxPreviewDocuments; ++i)
        set_preview_document("/other/" + std::to_string(i) + ".html", "x");
    // The loop stored as many newer documents as are kept, which pushes this one out.
    EXPECT_EQ(serve_preview_document(page, all).status, 404);
}
