// The loopback media endpoint: which requests it answers (a table of refusals, all decided before a
// file is opened), and the real server over a socket: ranges, HEAD, keep-alive, a sparse 1.1 GiB
// file streamed from its end, the listening address, the port closed at stop, and another local
// user's connections that never finish a request.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <tuple>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "framework/media_server.hpp"
#include "support/temp_dir.hpp"

using namespace korvel::framework;
namespace fs = std::filesystem;

namespace {

struct Tree {
    korvel::testing::TempDir dir{"korvel-media"};
    fs::path allowed = dir.path() / "allowed";
    fs::path other = dir.path() / "other";
    LocalFileScope scope;
    Tree() {
        fs::create_directories(allowed);
        fs::create_directories(other);
        std::ofstream(allowed / "clip a.webm", std::ios::binary) << "0123456789abcdefghij";
        std::ofstream(other / "secret.txt") << "not for you";
        fs::create_symlink(other / "secret.txt", allowed / "way-out.webm");
        scope.patterns = {allowed.string() + "/**"};
    }
};

std::string encoded(const fs::path& p) {
    std::string out;
    for (unsigned char c : p.string()) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

MediaRequest request(std::string method, std::string target, std::string host,
                     std::vector<std::pair<std::string, std::string>> extra = {}) {
    MediaRequest r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.version = "HTTP/1.1";
    if (!host.empty()) r.headers.emplace_back("Host", host);
    for (auto& h : extra) r.headers.push_back(h);
    return r;
}

std::optional<std::string> header_of(const MediaAnswer& a, std::string_view name) {
    for (const auto& [k, v] : a.headers)
        if (k == name) return v;
    return std::nullopt;
}

// A plain HTTP/1.1 client on one connection.
struct Client {
    int fd = -1;
    explicit Client(uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Client() {
        if (fd >= 0) ::close(fd);
    }
    void send(const std::string& s) { ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size()); }
    // One answer: its head, and up to `body_limit` bytes of its body (the rest is left unread).
    std::pair<std::string, std::string> answer(size_t body_limit = SIZE_MAX, bool head_only = false) {
        std::string buf;
        char chunk[65536];
        size_t end;
        while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return {buf, ""};
            buf.append(chunk, n);
        }
        std::string head = buf.substr(0, end), body = buf.substr(end + 4);
        size_t length = 0;
        if (auto p = head.find("Content-Length: "); p != std::string::npos) length = std::stoull(head.substr(p + 16));
        if (head_only) length = 0;
        const size_t want = std::min(length, body_limit);
        while (body.size() < want) {
            ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, want - body.size()), 0);
            if (n <= 0) break;
            body.append(chunk, n);
        }
        return {head, body};
    }
};

}  // namespace

TEST(MediaEndpoint, RefusesBeforeOpeningAnything) {
    Tree t;
    const std::string secret(48, 'a');
    const uint16_t port = 4711;
    const std::string host = "127.0.0.1:4711";
    const std::string good = "/" + secret + encoded(t.allowed / "clip a.webm");
    struct Case {
        MediaRequest req;
        int status;
    } cases[] = {
        {request("GET", good, host), 200},
        {request("HEAD", good, host), 200},
        {request("GET", good + "?t=1", host), 200},
        {request("POST", good, host), 405},
        {request("OPTIONS", good, host), 405},
        // Only our own address: no name (DNS rebinding), no other port, no missing Host.
        {request("GET", good, "localhost:4711"), 403},
        {request("GET", good, "127.0.0.1:4712"), 403},
        {request("GET", good, "127.0.0.1"), 403},
        {request("GET", good, "evil.example:4711"), 403},
        {request("GET", good, ""), 403},
        // The secret: missing, wrong, a prefix of the right one.
        {request("GET", encoded(t.allowed / "clip a.webm"), host), 403},
        {request("GET", "/" + std::string(48, 'b') + encoded(t.allowed / "clip a.webm"), host), 403},
        {request("GET", "/" + secret.substr(0, 47) + encoded(t.allowed / "clip a.webm"), host), 403},
        // What the local-file scheme refuses: outside the allow-list, a link out of it, dot segments.
        {request("GET", "/" + secret + encoded(t.other / "secret.txt"), host), 403},
        {request("GET", "/" + secret + encoded(t.allowed / "way-out.webm"), host), 403},
        {request("GET", "/" + secret + encoded(t.allowed) + "/../other/secret.txt", host), 400},
        {request("GET", "/" + secret + encoded(t.allowed / "none.webm"), host), 404},
        {request("GET", good, host, {{"Content-Length", "5"}}), 400},
        {request("GET", good, host, {{"Range", "bytes=5-9"}}), 206},
        {request("GET", good, host, {{"Range", "bytes=20-"}}), 416},
    };
    for (auto& c : cases) {
        MediaAnswer a = answer_media_request(c.req, secret, port, t.scope);
        EXPECT_EQ(a.status, c.status) << c.req.method << " " << c.req.target << " Host "
                                      << c.req.header("Host").value_or("-");
        EXPECT_EQ(a.file, c.status == 200 || c.status == 206) << c.req.target;
        for (const auto& [k, v] : a.headers) EXPECT_FALSE(k.starts_with("Access-Control")) << k;
    }
    // Our own page may read a body; a page of another origin (or one that hides its origin) may not.
    for (const char* origin : {"korvel://localhost", "http://example.com", "null", "korvel://localhost.example.com"}) {
        MediaAnswer a = answer_media_request(request("GET", good, host, {{"Origin", origin}}), secret, port, t.scope);
        EXPECT_EQ(a.status, 200) << origin;
        EXPECT_EQ(header_of(a, "Access-Control-Allow-Origin").value_or(""),
                  std::string(origin) == "korvel://localhost" ? "korvel://localhost" : "")
            << origin;
    }
    MediaAnswer ranged =
        answer_media_request(request("GET", good, host, {{"Range", "bytes=5-9"}}), secret, port, t.scope);
    EXPECT_EQ(ranged.offset, 5u);
    EXPECT_EQ(ranged.length, 5u);
    EXPECT_EQ(header_of(ranged, "Content-Range"), "bytes 5-9/20");
    EXPECT_EQ(header_of(ranged, "Content-Type"), "video/webm");
    EXPECT_EQ(answer_media_request(request("GET", good, host, {{"Range", "bytes=20-"}}), secret, port, t.scope)
                  .headers.back(),
              (std::pair<std::string, std::string>{"Content-Range", "bytes */20"}));
}

TEST(MediaEndpoint, StreamsRangesOverLoopbackAndClosesAtStop) {
    Tree t;
    // A sparse file over 1 GiB: served from its end without reading what comes before.
    const fs::path big = t.allowed / "big.mp4";
    {
        std::ofstream out(big, std::ios::binary);
        out.seekp((std::streamoff{1} << 30) + (100 << 20));
        out << "THE-END";
    }
    const uint64_t big_size = fs::file_size(big);
    MediaServer server([&] { return t.scope; });
    server.start();
    const uint16_t port = server.port();
    ASSERT_NE(port, 0);
    const std::string base = server.base();
    ASSERT_TRUE(base.starts_with(fmt::format("http://127.0.0.1:{}/", port)));
    const std::string secret = base.substr(base.rfind('/') + 1);
    EXPECT_GE(secret.size(), 32u) << "at least 128 bits in hexadecimal";
    MediaServer second([&] { return t.scope; });
    second.start();
    EXPECT_NE(second.base().substr(second.base().rfind('/') + 1), secret) << "a secret of each launch";
    second.stop();

    // Listening on the loopback address only.
    std::ifstream tcp("/proc/net/tcp");
    std::stringstream all;
    all << tcp.rdbuf();
    EXPECT_NE(all.str().find(fmt::format("0100007F:{:04X} 00000000:0000 0A", port)), std::string::npos);
    EXPECT_EQ(all.str().find(fmt::format("00000000:{:04X} 00000000:0000 0A", port)), std::string::npos);

    const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", port);
    const std::string clip = "/" + secret + encoded(t.allowed / "clip a.webm");
    {
        // One connection, three requests: a range, a HEAD, the whole file.
        Client c(port);
        ASSERT_GE(c.fd, 0);
        c.send("GET " + clip + " HTTP/1.1\r\n" + host + "Range: bytes=2-5\r\n\r\n");
        auto [head, body] = c.answer();
        EXPECT_TRUE(head.starts_with("HTTP/1.1 206 Partial Content\r\n")) << head;
        EXPECT_NE(head.find("Content-Range: bytes 2-5/20"), std::string::npos);
        EXPECT_NE(head.find("Content-Length: 4\r\n"), std::string::npos);
        EXPECT_NE(head.find("Accept-Ranges: bytes"), std::string::npos);
        EXPECT_EQ(head.find("Access-Control"), std::string::npos);
        EXPECT_EQ(body, "2345");
        c.send("HEAD " + clip + " HTTP/1.1\r\n" + host + "\r\n");
        auto [head2, body2] = c.answer(SIZE_MAX, true);
        EXPECT_TRUE(head2.starts_with("HTTP/1.1 200 OK\r\n")) << head2;
        EXPECT_NE(head2.find("Content-Length: 20\r\n"), std::string::npos);
        EXPECT_TRUE(body2.empty());
        c.send("GET " + clip + " HTTP/1.1\r\n" + host + "\r\n");
        EXPECT_EQ(c.answer().second, "0123456789abcdefghij");
    }
    {
        Client c(port);
        c.send(
            fmt::format("GET /{}{} HTTP/1.1\r\n{}Range: bytes={}-\r\n\r\n", secret, encoded(big), host, big_size - 7));
        auto [head, body] = c.answer();
        EXPECT_NE(head.find(fmt::format("Content-Range: bytes {}-{}/{}", big_size - 7, big_size - 1, big_size)),
                  std::string::npos)
            << head;
        EXPECT_EQ(body, "THE-END");
        // The whole file is announced by its length and streamed; the first bytes come at once.
        Client w(port);
        w.send(fmt::format("GET /{}{} HTTP/1.1\r\n{}\r\n", secret, encoded(big), host));
        auto [whole, start] = w.answer(1 << 20);
        EXPECT_NE(whole.find(fmt::format("Content-Length: {}\r\n", big_size)), std::string::npos) << whole;
        EXPECT_EQ(start.size(), 1u << 20);
    }
    {
        // Refusals close the connection: a wrong secret, another Host.
        Client c(port);
        c.send("GET /" + std::string(secret.size(), '0') + encoded(t.allowed / "clip a.webm") + " HTTP/1.1\r\n" + host +
               "\r\n");
        auto [head, body] = c.answer();
        EXPECT_TRUE(head.starts_with("HTTP/1.1 403 Forbidden\r\n")) << head;
        EXPECT_EQ(body, "local files are not available to this caller");
        EXPECT_NE(head.find("Connection: close"), std::string::npos);
        Client d(port);
        d.send("GET " + clip + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n");
        EXPECT_TRUE(d.answer().first.starts_with("HTTP/1.1 403 Forbidden\r\n"));
        Client e(port);
        e.send("PUT " + clip + " HTTP/1.1\r\n" + host + "\r\n");
        EXPECT_TRUE(e.answer().first.starts_with("HTTP/1.1 405 Method Not Allowed\r\n"));
    }
    {
        // A head that is not one plain request is refused with the connection, whatever it names.
        const std::string line = "GET " + clip;
        for (const std::string& bad :
             {line + "\r\n" + host + "\r\n", line + " x HTTP/1.1\r\n" + host + "\r\n",
              line + " HTTP/2\r\n" + host + "\r\n", line + " HTTP/1.1\r\n" + host + " folded: x\r\n\r\n",
              line + " HTTP/1.1\r\nHost : 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"}) {
            Client c(port);
            c.send(bad);
            auto [head, body] = c.answer();
            EXPECT_TRUE(head.starts_with("HTTP/1.") && (head[9] == '4' || head[9] == '5')) << bad << "\n" << head;
            EXPECT_EQ(body.find("0123"), std::string::npos) << bad;
            EXPECT_NE(head.find("X-Content-Type-Options: nosniff"), std::string::npos) << head;
        }
    }
    // A client in the middle of a large body does not hold up the stop; the port is closed after it.
    Client busy(port);
    busy.send(fmt::format("GET /{}{} HTTP/1.1\r\n{}\r\n", secret, encoded(big), host));
    busy.answer(1024);
    server.stop();
    Client late(port);
    EXPECT_LT(late.fd, 0) << "nothing listens after stop";
}

namespace {

// Another local user (uid 54321 when the test runs as root, else a second process of this one) that
// opens `count` connections and keeps each alive with one byte of a request head every `gap_ms`,
// never finishing it; it ends when killed. Answers the child's pid once every connection is open.
pid_t hold_connections(uint16_t port, int count, int gap_ms) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid != 0) {
        ::close(ready[1]);
        char c;
        (void)!::read(ready[0], &c, 1);
        ::close(ready[0]);
        return pid;
    }
    ::close(ready[0]);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(54321, 54321, 54321) != 0 ||
                             ::setresuid(54321, 54321, 54321) != 0))
        ::_exit(3);
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) fds.push_back(fd);
        (void)!::send(fd, "G", 1, MSG_NOSIGNAL);
    }
    (void)!::write(ready[1], "r", 1);
    for (;;) {
        ::usleep(static_cast<useconds_t>(gap_ms) * 1000);
        for (int fd : fds) (void)!::send(fd, "E", 1, MSG_NOSIGNAL);
    }
}

}  // namespace

// Another local user holding many connections open without ever finishing a request head (a byte at
// a time) neither keeps the player out nor keeps its connections: the player's requests, which
// carry the secret, are answered at once, and a head that trickles is cut at its deadline.
TEST(MediaEndpoint, AnotherUserCannotHoldThePlayerOut) {
    Tree t;
    MediaServer server([&] { return t.scope; });
    server.start();
    const uint16_t port = server.port();
    const std::string secret = server.base().substr(server.base().rfind('/') + 1);
    const std::string get = fmt::format("GET /{}{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", secret,
                                        encoded(t.allowed / "clip a.webm"), port);

    const pid_t attacker = hold_connections(port, 40, 200);
    ASSERT_GT(attacker, 0);
    // The player's connections (more than one, as the element opens) each get their answer.
    std::vector<std::unique_ptr<Client>> player;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) {
        player.push_back(std::make_unique<Client>(port));
        ASSERT_GE(player.back()->fd, 0);
        player.back()->send(get);
        EXPECT_EQ(player.back()->answer().second, "0123456789abcdefghij") << "connection " << i;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // They stay: kept alive past the head deadline, a further request is answered on each.
    auto [pending, proven] = server.connection_counts();
    EXPECT_LE(pending, MediaServer::kMaxPending);
    EXPECT_EQ(proven, 4u);

    // A head that trickles in is cut at its deadline, however steadily its bytes come.
    Client slow(port);
    ASSERT_GE(slow.fd, 0);
    const auto opened = std::chrono::steady_clock::now();
    bool closed = false;
    while (std::chrono::steady_clock::now() - opened < std::chrono::milliseconds(MediaServer::kHeadMillis + 3000)) {
        if (::send(slow.fd, "x", 1, MSG_NOSIGNAL) != 1) {
            closed = true;
            break;
        }
        pollfd p{slow.fd, POLLIN, 0};
        if (::poll(&p, 1, 250) > 0) {
            char c;
            if (::recv(slow.fd, &c, 1, 0) <= 0) {
                closed = true;
                break;
            }
        }
    }
    EXPECT_TRUE(closed) << "a trickling head is still open after the deadline";
    for (auto& c : player) {
        c->send(get);
        EXPECT_EQ(c->answer().second, "0123456789abcdefghij");
    }
    ::kill(attacker, SIGKILL);
    int status = 0;
    ::waitpid(attacker, &status, 0);
    server.stop();
}

namespace {

size_t open_descriptors() {
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

// The memory the process holds, in KiB: its resident set, or under AddressSanitizer the bytes still
// allocated (that build keeps freed blocks aside for a while, so its resident set grows with every
// chunk the server has ever sent).
#ifdef __SANITIZE_ADDRESS__
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

size_t resident_kib() {
#ifdef __SANITIZE_ADDRESS__
    return __sanitizer_get_current_allocated_bytes() / 1024;
#else
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
    return 0;
#endif
}

// Waits up to 5 s for `done`.
template <typename F>
bool eventually(F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        ::usleep(10000);
    }
    return true;
}

}  // namespace

// Players at once and players that leave: ranges asked on many connections at the same time each
// come back exact, clients that close in the middle of a large body leave no connection and no open
// file behind and do not keep the next request waiting, and a long body is streamed in a flat amount
// of memory.
TEST(MediaEndpoint, ManyRangesAtOnceAndClientsThatLeaveMidBody) {
    Tree t;
    const fs::path film = t.allowed / "film.mp4";
    std::string content(8 << 20, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
    std::ofstream(film, std::ios::binary) << content;
    const fs::path big = t.allowed / "big.webm";
    {
        std::ofstream out(big, std::ios::binary);
        out.seekp((std::streamoff{1} << 30) + (100 << 20));
        out << "THE-END";
    }
    MediaServer server([&] { return t.scope; });
    server.start();
    const uint16_t port = server.port();
    const std::string secret = server.base().substr(server.base().rfind('/') + 1);
    const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", port);
    const size_t descriptors = open_descriptors();

    // 24 connections, each with its own range, all streaming at once.
    constexpr int kPlayers = 24;
    std::vector<std::string> heads(kPlayers), bodies(kPlayers);
    std::vector<std::pair<size_t, size_t>> ranges;
    for (int i = 0; i < kPlayers; ++i) {
        const size_t start = (static_cast<size_t>(i) * 337'001) % content.size();
        ranges.emplace_back(start, std::min(content.size() - 1, start + 600'000 + static_cast<size_t>(i) * 10'007));
    }
    std::vector<std::thread> players;
    for (int i = 0; i < kPlayers; ++i)
        players.emplace_back([&, i] {
            Client c(port);
            c.send(fmt::format("GET /{}{} HTTP/1.1\r\n{}Range: bytes={}-{}\r\n\r\n", secret, encoded(film), host,
                               ranges[i].first, ranges[i].second));
            std::tie(heads[i], bodies[i]) = c.answer();
        });
    for (auto& p : players) p.join();
    for (int i = 0; i < kPlayers; ++i) {
        const auto [start, end] = ranges[i];
        EXPECT_TRUE(heads[i].starts_with("HTTP/1.1 206 Partial Content\r\n")) << heads[i];
        EXPECT_NE(heads[i].find(fmt::format("Content-Range: bytes {}-{}/{}", start, end, content.size())),
                  std::string::npos);
        EXPECT_TRUE(bodies[i] == content.substr(start, end - start + 1)) << "range " << i << " differs";
    }

    // More clients than the server keeps connections, one after another, each leaving a whole 1.1 GiB
    // body after its first bytes.
    for (size_t i = 0; i < MediaServer::kMaxConnections + 8; ++i) {
        Client c(port);
        c.send(fmt::format("GET /{}{} HTTP/1.1\r\n{}\r\n", secret, encoded(big), host));
        EXPECT_EQ(c.answer(64 * 1024).second.size(), 64u * 1024) << "client " << i;
    }
    const auto asked = std::chrono::steady_clock::now();
    {
        Client c(port);
        c.send(fmt::format("GET /{}{} HTTP/1.1\r\n{}Range: bytes=0-9\r\n\r\n", secret, encoded(film), host));
        EXPECT_EQ(c.answer().second, content.substr(0, 10));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    EXPECT_TRUE(eventually([&] {
        return server.connection_counts() == std::pair<size_t, size_t>{0, 0};
    })) << server.connection_counts().first
        << " pending, " << server.connection_counts().second << " proven";
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= descriptors; }))
        << open_descriptors() << " descriptors open, " << descriptors << " before";

    // 256 MiB from the middle of the large file, read to its end: the server holds a chunk, not the range.
    const size_t before = resident_kib();
    {
        Client c(port);
        const uint64_t from = uint64_t{3} << 28;
        c.send(fmt::format("GET /{}{} HTTP/1.1\r\n{}Range: bytes={}-{}\r\n\r\n", secret, encoded(big), host, from,
                           from + (256u << 20) - 1));
        std::string buf;
        char chunk[65536];
        size_t end;
        while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
            ASSERT_GT(n, 0);
            buf.append(chunk, n);
        }
        EXPECT_TRUE(buf.starts_with("HTTP/1.1 206 Partial Content\r\n")) << buf;
        size_t got = buf.size() - end - 4;
        size_t most = resident_kib();
        while (got < (256u << 20)) {
            const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
            ASSERT_GT(n, 0) << "after " << got << " bytes";
            if ((got >> 24) != ((got + static_cast<size_t>(n)) >> 24)) most = std::max(most, resident_kib());
            got += static_cast<size_t>(n);
        }
        EXPECT_EQ(got, 256u << 20);
        EXPECT_LT(most, before + 64 * 1024) << "memory grew with the body while it was sent";
    }
    EXPECT_LT(resident_kib(), before + 64 * 1024) << "memory grew with the body";
    server.stop();
}
