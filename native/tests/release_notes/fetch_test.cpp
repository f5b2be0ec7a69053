// The release-notes fetch against a local HTTPS server on the loopback interface (a self-signed
// certificate made with openssl at test time, served by Python's http.server): https only, the size
// cap, the time limit, status handling and the path segment of the version.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "services/release_notes/fetch.hpp"
#include "utils/error.hpp"

namespace fs = std::filesystem;
namespace rn = korvel::services::release_notes;

namespace {

// Python script run as a child process, with the certificate and key paths as its two arguments.
// It binds port 0, so the system picks a free port, and prints that port as its only output line.
// The first path segment selects the answer; whatever the client appends after it matters only to
// `echo`, which sends the whole path back. `big` announces its 307200 bytes in Content-Length,
// while `bigchunked` announces no length, so there the cap can only be noticed while the body
// arrives.
const char* kServer = R"PY(
import http.server, ssl, sys, time
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def send(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers: self.send_header(k, v)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        kind, _, rest = self.path[1:].partition('/')
        if kind == 'ok':
            self.send(200, b'{"version":"1.2.0","release_notes":"## New\\n- a","release_date":"2026-01-31"}')
        elif kind == 'echo':
            self.send(200, self.path.encode())
        elif kind == 'big':
            self.send(200, b'x' * (300 * 1024))
        elif kind == 'bigchunked':
            self.send_response(200)
            self.end_headers()
            for _ in range(300): self.wfile.write(b'y' * 1024)
            self.close_connection = True
        elif kind == 'slow':
            time.sleep(4)
            self.send(200, b'{}')
        elif kind == 'missing':
            self.send(404, b'not found')
        elif kind == 'tohttp':
            self.send(302, b'', [('Location', 'http://127.0.0.1:9/ok/')])
        else:
            self.send(500, b'')
srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1], sys.argv[2])
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";

// One server process serves the whole suite, so its state is static: SetUpTestSuite starts it and
// learns the port, the tests only read that state, and TearDownTestSuite stops it.
class ReleaseNotesFetch : public ::testing::Test {
protected:
    static inline fs::path dir;
    // Stays -1 until the fork; teardown signals only a positive pid, because kill with -1 would
    // address every process the user may signal.
    static inline pid_t server = -1;
    static inline int port = 0;

    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("korvel-release-notes-" + std::to_string(getpid()));
        fs::create_directories(dir);
        // The address has to be in subjectAltName because the tests connect by IP. -nodes leaves
        // the key without a passphrase, so the server starts unattended.
        std::string cmd =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
            (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() + "' 2>/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << "openssl (installed by scripts/install-deps) made no certificate";
        // The temporary stream is closed at the end of this statement, so the script is completely
        // on disk before the child opens it.
        std::ofstream(dir / "server.py") << kServer;
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        server = fork();
        if (server == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execl("/usr/bin/python3", "python3", (dir / "server.py").c_str(), (dir / "cert.pem").c_str(),
                  (dir / "key.pem").c_str(), (char*)nullptr);
            // Reached only when execl fails; _exit keeps the forked copy from running the test
            // program's exit handlers.
            _exit(127);
        }
        // With the parent's write end closed, a child that dies early gives end of file below
        // instead of a read that blocks forever.
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        // Waits for the port line. The script prints it after its socket is listening, so the
        // first test can connect without retrying.
        ASSERT_EQ(fscanf(f, "%d", &port), 1) << "the test server did not start";
        fclose(f);
    }

    static void TearDownTestSuite() {
        if (server > 0) {
            kill(server, SIGTERM);
            // Reaps the child, so it has ended before its directory is removed.
            waitpid(server, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    static std::string base(const std::string& kind) {
        return "https://127.0.0.1:" + std::to_string(port) + "/" + kind;
    }
    // The self-signed certificate doubles as its own CA file. The 2 s limit must stay below the 4
    // s that `slow` sleeps.
    static rn::Limits limits() {
        rn::Limits l;
        l.ca_file = (dir / "cert.pem").string();
        l.timeout_seconds = 2;
        return l;
    }
    // Returns the error text, or a marker that matches no expected message when the fetch
    // succeeds. Other exception types pass through and fail the test.
    static std::string failure(const std::string& kind, const std::string& version = "1.2.0", rn::Limits l = limits()) {
        try {
            rn::fetch(base(kind), version, l);
        } catch (const korvel::Error& e) {
            return e.what();
        }
        return "(no failure)";
    }
};

TEST_F(ReleaseNotesFetch, AnswersTheBodyOfASuccessfulAnswer) {
    EXPECT_EQ(rn::fetch(base("ok"), "v1.2.0", limits()),
              R"({"version":"1.2.0","release_notes":"## New\n- a","release_date":"2026-01-31"})");
}

TEST_F(ReleaseNotesFetch, TheVersionIsOnePercentEncodedPathSegment) {
    EXPECT_EQ(rn::fetch(base("echo"), "v1.2.0-beta+x ", limits()), "/echo/api/releases/korvel/1.2.0-beta%2Bx");
    EXPECT_EQ(rn::fetch(base("echo"), "a/../b", limits()), "/echo/api/releases/korvel/a%2F..%2Fb");
    // Dots stay as they are in 1.2.0-beta, but a segment that is just `..` would be resolved as a
    // parent directory, so here they are encoded.
    EXPECT_EQ(rn::fetch(base("echo"), "..", limits()), "/echo/api/releases/korvel/%2E%2E");
}

TEST_F(ReleaseNotesFetch, RefusesWhatIsNotHttpsTooLargeTooSlowOrNotFound) {
    EXPECT_EQ(failure("missing"), "the release-notes service answered with status 404");
    EXPECT_EQ(failure("big"), "the release notes are larger than 262144 bytes");
    EXPECT_EQ(failure("bigchunked"), "the release notes are larger than 262144 bytes");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure("slow"), "the release notes did not arrive within 2 s");
    // The bound equals the server's sleep: the client must give up by itself, not wait for the
    // late answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    // A redirect to plain http is not followed.
    EXPECT_NE(failure("tohttp").find("the release notes could not be fetched"), std::string::npos);
    // A certificate that is not trusted is refused (the system store does not know ours).
    rn::Limits system_store = limits();
    system_store.ca_file.clear();
    EXPECT_NE(failure("ok", "1.2.0", system_store).find("the release notes could not be fetched"), std::string::npos);
}

TEST(ReleaseNotesUrl, OnlyHttpsBaseAddressesAndAVersion) {
    EXPECT_EQ(rn::release_notes_url("https://notes.example/", "v2.0.1"),
              "https://notes.example/api/releases/korvel/2.0.1");
    for (const char* bad : {"http://notes.example", "file:///etc", "ftp://x", "https://", "notes.example"}) {
        EXPECT_THROW(rn::release_notes_url(bad, "1.0.0"), korvel::Error) << bad;
    }
    // Removing the v and then trimming leaves an empty version, which is refused.
    EXPECT_THROW(rn::release_notes_url("https://notes.example", "v "), korvel::Error);
    EXPECT_EQ(rn::normalize_version(" v1.0.0"), "v1.0.0") << "only a leading v is removed, then the text is trimmed";
    EXPECT_EQ(rn::normalize_version("v1.0.0 "), "1.0.0");
}

}  // namespace
