// The updater: versions, the endpoint's placeholders, the server's answer, and the check and the
// signed download against a small HTTP server on the loopback address.
#include <gtest/gtest.h>

#include "framework/services/updater.hpp"
#include "services_support.hpp"
#include "utils/error.hpp"

namespace fs = std::filesystem;
namespace up = korvel::framework::updater;
using json = nlohmann::json;
using korvel::test::HttpReply;
using korvel::test::LoopbackServer;
using korvel::test::read_text;
using korvel::test::sh;
using korvel::test::TempDir;
using korvel::test::write_text;

namespace {
// Returns an empty string when nothing was thrown, so a test expecting a message also fails if the
// call unexpectedly succeeds. Exceptions of other types pass through and fail the test.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const korvel::Error& e) {
        return e.what();
    }
    return "";
}
}  // namespace

TEST(UpdaterVersion, OrdersBySemanticVersionPrecedence) {
    // Each version is lower than the next.
    const char* ordered[] = {
        "0.1.0",        "0.1.1",         "0.9.0",      "0.10.0", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",  "v1.0.1",      "2.0.0+build.7"};
    for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto a = up::parse_version(ordered[i]), b = up::parse_version(ordered[i + 1]);
        ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
        EXPECT_LT(up::compare(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
        // The reverse order is checked as well, so a compare that always answered "less" would not
        // pass.
        EXPECT_GT(up::compare(*b, *a), 0);
    }
    // Neither build metadata nor a leading "v" takes part in the comparison.
    EXPECT_EQ(up::compare(*up::parse_version("1.2.3+a"), *up::parse_version("v1.2.3")), 0);
    // Exactly three numbers are required, without leading zeros, which also holds for a numeric
    // pre-release part such as "-01". A "-" or "+" must be followed by something.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+"})
        EXPECT_FALSE(up::parse_version(bad).has_value()) << bad;
}

TEST(UpdaterEndpoint, FillsTheThreePlaceholders) {
    EXPECT_EQ(up::fill_endpoint("https://u.example/api/updates/{{target}}/{{arch}}?current_version={{current_version}}",
                                "linux", "x86_64", "0.1.0"),
              "https://u.example/api/updates/linux/x86_64?current_version=0.1.0");
    // Values are encoded; other braces stay as they are.
    EXPECT_EQ(up::fill_endpoint("/{{arch}}/{{x}}/{{current_version}}", "linux", "a b", "1.0.0+b/1"),
              "/a%20b/{{x}}/1.0.0%2Bb%2F1");
    EXPECT_FALSE(up::arch_name().empty());
    EXPECT_EQ(up::target_name(), "linux");
}

TEST(UpdaterAnswer, ReadsWhatTheServerOffers) {
    const std::string sig = "untrusted comment: x\nRUS...\n";
    auto read = [](long status, const std::string& body) {
        return up::read_answer(status, body, "0.1.0", "linux", "x86_64");
    };
    // "No update" is an empty result and not an error. It covers status 204 as well as an offer
    // that is equal to or older than the running 0.1.0, so a server cannot bring about a downgrade
    // this way.
    EXPECT_FALSE(read(204, "").has_value());
    EXPECT_FALSE(read(200, R"({"version": "0.1.0", "url": "https://x/p", "signature": "s"})").has_value());
    EXPECT_FALSE(read(200, R"({"version": "0.0.9", "url": "https://x/p", "signature": "s"})").has_value());

    auto flat = read(200, R"({"version": "v0.2.0", "notes": "Fixes", "pub_date": "2025-02-01T00:00:00Z",
                             "url": "https://x/korvel.tar.gz", "signature": "sig-text"})");
    ASSERT_TRUE(flat);
    // The "v" of the offered "v0.2.0" is gone, so later messages and comparisons see the bare
    // version.
    EXPECT_EQ(flat->version, "0.2.0");
    EXPECT_EQ(flat->notes, "Fixes");
    EXPECT_EQ(flat->date, "2025-02-01T00:00:00Z");
    EXPECT_EQ(flat->url, "https://x/korvel.tar.gz");
    EXPECT_EQ(flat->signature, "sig-text");
    EXPECT_EQ(flat->current_version, "0.1.0");

    // The entry is picked by target and architecture joined with "-", here "linux-x86_64". Missing
    // notes are allowed and come back empty.
    auto per_platform = read(200, R"({"version": "0.2.0", "platforms": {
        "darwin-x86_64": {"url": "https://x/mac", "signature": "m"},
        "linux-x86_64": {"url": "https://x/linux", "signature": "l"}}})");
    ASSERT_TRUE(per_platform);
    EXPECT_EQ(per_platform->url, "https://x/linux");
    EXPECT_EQ(per_platform->signature, "l");
    EXPECT_TRUE(per_platform->notes.empty());

    struct Bad {
        long status;
        const char* body;
        const char* error;
    } bad[] = {
        {500, "", "the update server answered with status 500"},
        {200, "<html>", "the update server's answer is not JSON"},
        {200, "[1]", "the update server's answer is not a JSON object"},
        {200, R"({"url": "https://x/p"})", "the update server's answer has no version"},
        {200, R"({"version": "latest"})", "the update server offers an invalid version: latest"},
        {200, R"({"version": "0.2.0", "platforms": {"darwin-x86_64": {"url": "u", "signature": "s"}}})",
         "the update 0.2.0 has no package for linux-x86_64"},
        {200, R"({"version": "0.2.0", "signature": "s"})", "the update 0.2.0 has no download address"},
        {200, R"({"version": "0.2.0", "url": "file:///etc/passwd", "signature": "s"})",
         "the update 0.2.0 has an unsupported download address: file:///etc/passwd"},
        {200, R"({"version": "0.2.0", "url": "https://x/p"})", "the update 0.2.0 is not signed"},
        {200, R"({"version": "0.2.0", "url": "https://x/p", "signature": "  "})", "the update 0.2.0 is not signed"},
    };
    for (auto& b : bad) {
        std::string err = error_of([&] { read(b.status, b.body); });
        // Only the beginning is compared, which leaves room for further detail after it, and the
        // body is printed to identify the failing case.
        EXPECT_TRUE(err.starts_with(b.error)) << b.body << " → " << err;
    }
}

// The name is the last path segment without the query. It becomes a file name in the download
// folder, so it must not be able to point elsewhere.
TEST(UpdaterPackageName, KeepsOnlySafeCharacters) {
    EXPECT_EQ(up::package_file_name("https://x/releases/korvel-0.2.0.tar.gz?token=1"), "korvel-0.2.0.tar.gz");
    // The escapes are not decoded: each "%" turns into "_", so "%2F" becomes "_2F" and never a
    // path separator.
    EXPECT_EQ(up::package_file_name("https://x/a/..%2F..%2Fevil"), ".._2F.._2Fevil");
    // With no usable last segment, or with "..", which would name the parent folder, a fixed name
    // is used instead.
    EXPECT_EQ(up::package_file_name("https://x/dir/"), "update-package");
    EXPECT_EQ(up::package_file_name("https://x"), "update-package");
    EXPECT_EQ(up::package_file_name("https://x/.."), "update-package");
}

namespace {

// A signed package served by a loopback server, with the key pair made by minisign.
class UpdateServer : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also skips the test body, so these tests neither run nor fail on a
        // machine without the tool.
        if (sh("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
        ::setenv("no_proxy", "127.0.0.1", 1);  // the test server is always reached directly
        auto d = dir.path().string();
        // -W makes a key without a password, which lets the commands run unattended. The second
        // pair, b, provides a valid key that did not sign the offered package.
        ASSERT_EQ(sh("cd " + d + " && minisign -G -W -p a.pub -s a.key >/dev/null 2>&1"), 0);
        ASSERT_EQ(sh("cd " + d + " && minisign -G -W -p b.pub -s b.key >/dev/null 2>&1"), 0);
        package.assign(200000, 'k');
        // Scatters other byte values through the filler, among them zero at index 0, so the
        // content is truly binary and a transfer that stops at a zero byte would be noticed.
        for (size_t i = 0; i < package.size(); i += 97) package[i] = static_cast<char>(i);
        write_text(dir / "korvel-0.2.0.tar.gz", package);
        ASSERT_EQ(sh("cd " + d + " && minisign -S -s a.key -m korvel-0.2.0.tar.gz >/dev/null 2>&1"), 0);
        signature = read_text(dir / "korvel-0.2.0.tar.gz.minisig");
        // A genuine signature over the same package but by key b, written to its own file so that
        // it does not replace the one made with key a.
        ASSERT_EQ(sh("cd " + d + " && minisign -S -s b.key -m korvel-0.2.0.tar.gz -x other.minisig >/dev/null 2>&1"),
                  0);
        pubkey = read_text(dir / "a.pub");
        // The handler reads the fixture's members when a request arrives, so a test can change
        // `served` or `send_length` after SetUp and before its download. When `served` is empty,
        // the genuine package is sent.
        server = std::make_unique<LoopbackServer>([this](const std::string& path) -> HttpReply {
            if (path.starts_with("/api/updates/")) return {200, manifest};
            if (path == "/none/linux") return {204, ""};
            if (path.starts_with("/broken")) return {500, "oops", "text/plain"};
            if (path == "/dl/korvel-0.2.0.tar.gz")
                return {200, served.empty() ? package : served, "application/gzip", send_length};
            return {404, "", "text/plain"};
        });
        // Built after the server starts because the download address contains the port chosen by
        // the system. The platform key uses the names of the machine running the test, so the
        // offer fits wherever it runs.
        manifest = json{{"version", "0.2.0"},
                        {"notes", "New things"},
                        {"platforms",
                         {{up::target_name() + "-" + up::arch_name(),
                           {{"url", server->base() + "/dl/korvel-0.2.0.tar.gz"}, {"signature", signature}}}}}}
                       .dump();
    }
    up::Update offered() {
        auto u = up::check({server->base() + "/api/updates/{{target}}/{{arch}}?current_version={{current_version}}"},
                           "0.1.0");
        // A fatal gtest assertion needs a function returning void, so this helper throws instead
        // of dereferencing an empty result.
        if (!u) throw std::runtime_error("no update offered");
        return *u;
    }

    TempDir dir;
    std::string package, served, signature, pubkey, manifest;
    bool send_length = true;
    // Declared last and so destroyed first: its thread has ended before the strings and the folder
    // used by the handler go away.
    std::unique_ptr<LoopbackServer> server;
};

// Notes the order of the start and finish calls but only sums the chunks, since how a transfer is
// split up is not fixed.
struct Recorded {
    std::vector<std::string> events;
    std::optional<uint64_t> length;
    uint64_t bytes = 0;
    // The callbacks hold a pointer to this object, so it must outlive the download that uses them.
    up::Progress progress() {
        up::Progress p;
        p.started = [this](std::optional<uint64_t> l) {
            events.push_back("Started");
            length = l;
        };
        p.chunk = [this](uint64_t n) { bytes += n; };
        p.finished = [this] { events.push_back("Finished"); };
        return p;
    }
};

std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> out;
    // With the error code, a folder that does not exist gives an empty list instead of an
    // exception. The refusal tests rely on this, as a refused download may leave no cache folder
    // at all.
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST_F(UpdateServer, CheckAsksTheEndpointWithItsPlaceholdersFilled) {
    auto u = offered();
    EXPECT_EQ(u.version, "0.2.0");
    EXPECT_EQ(u.notes, "New things");
    EXPECT_EQ(u.signature, signature);
    // The server records the path with its query, so this one comparison covers all three filled
    // placeholders.
    EXPECT_EQ(server->paths().back(), "/api/updates/linux/" + up::arch_name() + "?current_version=0.1.0");
    // This address becomes "/none/linux", which answers 204: a successful check without an update.
    EXPECT_FALSE(up::check({server->base() + "/none/{{target}}"}, "0.1.0").has_value());
    // The first endpoint that answers decides.
    EXPECT_TRUE(up::check({server->base() + "/broken", server->base() + "/api/updates/x"}, "0.1.0").has_value());
    // With no endpoint left to try, the last failure is reported behind a common prefix. An empty
    // list has its own message, since nothing was even tried.
    std::string err = error_of([&] { up::check({server->base() + "/broken"}, "0.1.0"); });
    EXPECT_EQ(err, "the update check failed: the update server answered with status 500");
    EXPECT_EQ(error_of([&] { up::check({}, "0.1.0"); }), "no update server is configured");
}

TEST_F(UpdateServer, DownloadKeepsAVerifiedPackageAndReportsProgress) {
    Recorded rec;
    auto file = up::download_verified(offered(), pubkey, dir / "cache", rec.progress());
    EXPECT_EQ(file, dir / "cache" / "korvel-0.2.0.tar.gz");
    EXPECT_EQ(read_text(file), package);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"Started", "Finished"}));
    EXPECT_EQ(rec.length, package.size());
    EXPECT_EQ(rec.bytes, package.size());
    // The folder holds the final name and nothing else, so no partial download or signature file
    // remains.
    EXPECT_EQ(files_in(dir / "cache"), std::vector<std::string>{"korvel-0.2.0.tar.gz"});
}

TEST_F(UpdateServer, AnUnknownLengthIsReportedAsSuch) {
    // The reply then has no Content-Length and ends when the connection closes. The start callback
    // must pass on an absent length, not 0, while the byte count still adds up to the whole
    // package.
    send_length = false;
    Recorded rec;
    up::download_verified(offered(), pubkey, dir / "cache", rec.progress());
    EXPECT_FALSE(rec.length.has_value());
    EXPECT_EQ(rec.bytes, package.size());
}

TEST_F(UpdateServer, RefusesATamperedPackageAndKeepsNothing) {
    served = package;
    // Flips one bit: index 1000 is not a multiple of 97, so it holds "k", which becomes "K". The
    // length stays the same, so only the signature can reveal the change.
    served[1000] ^= 0x20;
    Recorded rec;
    std::string err = error_of([&] { up::download_verified(offered(), pubkey, dir / "cache", rec.progress()); });
    EXPECT_EQ(err, "the update 0.2.0 was refused: the signature does not match the package");
    EXPECT_TRUE(files_in(dir / "cache").empty());
    // Finished must mean verified, not merely received: all bytes arrived here, yet the event may
    // not be sent.
    EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "Finished"), 0);
}

// A signature by another key gets a different message from a changed package, which tells a wrong
// key in the settings apart from damaged content.
TEST_F(UpdateServer, RefusesAPackageSignedWithAnotherKey) {
    auto u = offered();
    u.signature = read_text(dir / "other.minisig");
    Recorded rec;
    EXPECT_EQ(error_of([&] { up::download_verified(u, pubkey, dir / "cache", rec.progress()); }),
              "the update 0.2.0 was refused: the package was signed with a different key");
    EXPECT_TRUE(files_in(dir / "cache").empty());
    // The other way round: a good signature, but the settings hold another key.
    EXPECT_EQ(
        error_of([&] { up::download_verified(offered(), read_text(dir / "b.pub"), dir / "cache", rec.progress()); }),
        "the update 0.2.0 was refused: the package was signed with a different key");
}

// Key and signature are checked for form before any transfer, so a setup that could never succeed
// costs no download and sends no progress events.
TEST_F(UpdateServer, RefusesBeforeDownloadingWithoutAUsableKeyOrSignature) {
    auto before = server->paths().size();
    auto u = offered();
    Recorded rec;
    EXPECT_EQ(error_of([&] { up::download_verified(u, "", dir / "cache", rec.progress()); }),
              "no public key is configured to verify updates; the update cannot be installed");
    EXPECT_TRUE(error_of([&] {
                    up::download_verified(u, "not a key", dir / "cache", rec.progress());
                }).starts_with("the updater's public key is unusable"));
    u.signature = "untrusted comment: x\ngarbage\n";
    EXPECT_TRUE(error_of([&] {
                    up::download_verified(u, pubkey, dir / "cache", rec.progress());
                }).starts_with("the update 0.2.0 cannot be verified: the signature is malformed"));
    // Only the check itself reached the server.
    EXPECT_EQ(server->paths().size(), before + 1);
    EXPECT_TRUE(rec.events.empty());
}
