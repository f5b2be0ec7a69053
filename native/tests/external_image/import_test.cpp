// Dropped images: names, the save, and the download against a local test server (too large, slow,
// redirect loop, not an image, status errors, private addresses refused).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "services/external_image/import.hpp"
#include "support/temp_dir.hpp"
#include "utils/error.hpp"

namespace img = korvel::services::external_image;
using korvel::testing::TempDir;

namespace {

// A small HTTP/1.1 server on 127.0.0.1: one thread per connection, one answer per connection.
class TestServer {
public:
    using Handler = std::function<void(int fd)>;

    // Binds to port 0, so the system picks a free port and getsockname reads it back; test runs
    // side by side cannot collide. The socket already listens when the constructor returns, so a
    // client that connects before the first accept waits in the queue.
    TestServer() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listen_fd_, 16), 0);
        socklen_t len = sizeof a;
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, because the loop uses the listening socket set up above.
        thread_ = std::thread([this] { loop(); });
    }
    ~TestServer() {
        // Set before the shutdown that wakes the blocked accept, so the loop ends whether it sees
        // the failed accept or tests the flag first.
        stop_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        ::close(listen_fd_);
        // The accept thread goes first: it alone appends to workers_, so once it is joined the
        // list is stable and can be walked. Joining a worker waits for its handler, so a handler
        // that never returns would hang the test here.
        thread_.join();
        for (auto& t : workers_) t.join();
    }

    // Workers look paths up without a lock, so add each route before the first request is made. A
    // second handler for the same path replaces the first.
    void route(const std::string& path, Handler h) { routes_[path] = std::move(h); }
    // The path needs its leading slash, as nothing is put between it and the port. An empty path
    // gives just scheme, host and port.
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed connection
    // into an error return instead of a SIGPIPE that would end the test process. The quiet return
    // is wanted: a client that hits its limit hangs up in the middle of an answer.
    static void send_all(int fd, const std::string& s) {
        size_t done = 0;
        while (done < s.size()) {
            ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += size_t(n);
        }
    }

private:
    void loop() {
        while (!stop_) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            // Shutting the listening socket down makes accept fail, which is the normal way out;
            // any other accept error also ends the server.
            if (fd < 0) return;
            // fd is captured by value because the loop's variable is gone by the time the worker
            // uses it.
            workers_.emplace_back([this, fd] {
                std::string req;
                char buf[4096];
                // The request head may arrive in several pieces, so reading goes on to the blank
                // line that ends it, or until the client closes or an error occurs.
                while (req.find("\r\n\r\n") == std::string::npos) {
                    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    req.append(buf, size_t(n));
                }
                // For "GET /img.png HTTP/1.1" the spaces are at 3 and 12, so the path is the 8
                // characters from 4. A query would stay part of the path and miss its route. A
                // request without a space gives an empty path and so the 404.
                size_t sp1 = req.find(' '), sp2 = req.find(' ', sp1 + 1);
                std::string path = sp1 == std::string::npos ? "" : req.substr(sp1 + 1, sp2 - sp1 - 1);
                auto it = routes_.find(path);
                if (it != routes_.end())
                    it->second(fd);
                else
                    send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                ::close(fd);
            });
        }
    }

    int listen_fd_ = -1;
    uint16_t port_ = 0;
    // Atomic because the destructor sets it on the test's thread while the accept thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> workers_;
    std::map<std::string, Handler> routes_;
};

// The head comes without its last line break, which is added here with the closing header. When
// the head gives no Content-Length, the end of the body is the closing of the connection.
std::string answer(const std::string& head, const std::string& body) {
    return head + "\r\nConnection: close\r\n\r\n" + body;
}

// Small limits keep the failing cases short. The idle limit lies well below the total one so that
// a stalled download shows which of the two ended it.
img::DownloadLimits test_limits() {
    img::DownloadLimits l;
    l.allow_private_addresses = true;  // the test server is on loopback
    l.max_bytes = 1000;
    l.connect_timeout_seconds = 2;
    l.idle_timeout_seconds = 1;
    l.total_timeout_seconds = 4;
    l.max_redirects = 3;
    return l;
}

// Catches korvel::Error only; another exception type escapes and fails the test. A call that does
// not throw gives a text that matches no expected message.
std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const korvel::Error& e) {
        return e.what();
    }
    return "(no failure)";
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(ExternalImage, NamesOfSavedImages) {
    // The rows fix the order of the rules: the part after the last slash or backslash is taken,
    // bad characters become underscores, and dots and spaces at the ends go. Device names get an
    // underscore in either case, but only as the whole name, so lpt1.png stays. The two bytes C2
    // 85 are one control character and give one underscore. The last row keeps its joiners, unlike
    // the other invisible characters.
    const std::pair<std::optional<std::string>, std::string> rows[] = {
        {"../../my:photo?.png", "my_photo_.png"},
        {"   ", "dropped-image"},
        {" . . ", "dropped-image"},
        {std::nullopt, "dropped-image"},
        {"LPT1", "_LPT1"},
        {"lpt1.png", "lpt1.png"},
        {"con", "_con"},
        {"com0", "com0"},
        {"a\\b\\c|d*e.png", "c_d_e.png"},
        {"tab\there\x7f.png", "tab_here_.png"},
        {"caf\xc3\xa9 \xc2\x85.jpg", "caf\xc3\xa9 _.jpg"},
        {"bad\xff.png", "bad_.png"},
        {"..hidden..", "hidden"},
        // directional and invisible characters are dropped, not replaced
        {"\u202Egpj.exe", "gpj.exe"},
        {"a\u200Eb\u2067c\u061Cd\u200Be\uFEFFf\u2028.png", "abcdef.png"},
        {"\u200D\u2060.png", "\u200D\u2060.png"},
    };
    for (const auto& [in, want] : rows) EXPECT_EQ(img::sanitize_image_filename(in), want) << (in ? *in : "(none)");
    // A trailing slash is passed over to reach the last segment that has text. In the next row the
    // query is cut off but %20 stays encoded.
    EXPECT_EQ(img::filename_from_url("https://a.b/x/y/").value_or("-"), "y");
    EXPECT_EQ(img::filename_from_url("https://a.b/x/my%20pic.png?s=1").value_or("-"), "my%20pic.png");
    EXPECT_FALSE(img::filename_from_url("https://a.b").has_value());
    EXPECT_FALSE(img::filename_from_url("not a url").has_value());
    // Despite its name the function returns a whole default file name, not a bare extension.
    EXPECT_EQ(img::extension_for_image_mime("IMAGE/WEBP").value_or("-"), "dropped-image.webp");
    EXPECT_FALSE(img::extension_for_image_mime("image/x-icon").has_value());
}

TEST(ExternalImage, SaveIsExclusiveAndNumbersTakenNames) {
    TempDir dir;
    std::vector<uint8_t> bytes = {1, 2, 3};
    auto first = img::save_external_image_bytes(dir.path().string(), "photo.png", bytes, "src");
    EXPECT_TRUE(first.success);
    EXPECT_FALSE(first.was_renamed.has_value());
    auto second = img::save_external_image_bytes(dir.path().string(), "photo.png", bytes, "src");
    EXPECT_TRUE(second.success);
    // The number goes before the extension, so the file keeps its type.
    EXPECT_EQ(second.was_renamed.value_or("-"), "photo (1).png");
    EXPECT_EQ(read_file(dir / "photo (1).png"), std::string("\x01\x02\x03"));
    // A dangling link under the name is a taken name, never followed.
    std::filesystem::create_symlink(dir / "outside.png", dir / "link.png");
    auto linked = img::save_external_image_bytes(dir.path().string(), "link.png", bytes, "src");
    EXPECT_EQ(linked.was_renamed.value_or("-"), "link (1).png");
    EXPECT_FALSE(std::filesystem::exists(dir / "outside.png"));
    EXPECT_EQ(failure([&] { img::save_external_image_bytes((dir / "missing").string(), "a.png", bytes, "s"); }),
              "Destination directory does not exist");
    // photo.png was saved above, so here an existing file stands in the folder's place.
    EXPECT_EQ(failure([&] { img::save_external_image_bytes((dir / "photo.png").string(), "a.png", bytes, "s"); }),
              "Destination is not a directory");
}

TEST(ExternalImage, DownloadsWithinTheLimits) {
    TestServer server;
    // Exactly max_bytes long: a body that just reaches the limit must still pass.
    const std::string png(1000, 'p');
    server.route("/img.png", [&](int fd) {
        TestServer::send_all(fd, answer("HTTP/1.1 200 OK\r\nContent-Type: IMAGE/PNG\r\nContent-Length: 1000", png));
    });
    server.route("/",
                 [&](int fd) { TestServer::send_all(fd, answer("HTTP/1.1 200 OK\r\nContent-Type: image/webp", "w")); });
    server.route(
        "/odd", [&](int fd) { TestServer::send_all(fd, answer("HTTP/1.1 200 OK\r\nContent-Type: image/x-odd", "o")); });
    server.route("/redirect", [&](int fd) {
        TestServer::send_all(fd, answer("HTTP/1.1 302 Found\r\nLocation: /img.png\r\nContent-Length: 0", ""));
    });
    // No body follows, so the size error can only come from the declared length.
    server.route("/big", [&](int fd) {
        TestServer::send_all(fd, answer("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 200000000", ""));
    });
    // With no declared length only counting what arrives can stop this one: ten pieces make
    // exactly the 1000 bytes allowed, and the eleventh goes over.
    server.route("/stream", [&](int fd) {
        TestServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n");
        for (int i = 0; i < 100; ++i) TestServer::send_all(fd, std::string(100, 's'));  // 10,000 bytes, no length
    });
    server.route("/slow", [&](int fd) {
        TestServer::send_all(
            fd, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 100\r\nConnection: close\r\n\r\n");
        // Then nothing, until the client gives up and closes (or 8 s pass).
        timeval tv{8, 0};
        // Eight seconds is beyond the client's total limit of four, so the client is the one to
        // give up, and the worker still ends for the destructor to join.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char c;
        (void)::recv(fd, &c, 1, 0);
    });
    server.route("/loop", [&](int fd) {
        TestServer::send_all(fd, answer("HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0", ""));
    });
    server.route("/page", [&](int fd) {
        TestServer::send_all(fd, answer("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8", "<p>"));
    });
    // Both the length and the status are bad here; the expected HTTP 410 shows that the status is
    // reported ahead of the size.
    server.route("/gone", [&](int fd) {
        TestServer::send_all(fd,
                             answer("HTTP/1.1 410 Gone\r\nContent-Type: image/png\r\nContent-Length: 200000000", ""));
    });

    auto limits = test_limits();
    auto got = img::download_external_image(server.url("/img.png"), std::nullopt, limits);
    EXPECT_EQ(got.body.size(), 1000u);
    EXPECT_EQ(got.name, "img.png");
    // A name given by the caller wins over the one in the URL.
    EXPECT_EQ(img::download_external_image(server.url("/redirect"), "mine.png", limits).name, "mine.png");
    // The URL has no last segment, so the name is built from the MIME type.
    EXPECT_EQ(img::download_external_image(server.url("/"), std::nullopt, limits).name, "dropped-image.webp");
    // The URL's own name is used, and an image type without a known extension adds none.
    EXPECT_EQ(img::download_external_image(server.url("/odd"), std::nullopt, limits).name, "odd");

    EXPECT_EQ(failure([&] { img::download_external_image(server.url("/big"), std::nullopt, limits); }),
              "Image is too large to import");
    EXPECT_EQ(failure([&] { img::download_external_image(server.url("/stream"), std::nullopt, limits); }),
              "Image is too large to import");
    EXPECT_EQ(failure([&] { img::download_external_image(server.url("/page"), std::nullopt, limits); }),
              "Dropped URL is not an image (text/html)");
    EXPECT_EQ(failure([&] { img::download_external_image(server.url("/gone"), std::nullopt, limits); }),
              "Failed to download image: HTTP 410 Gone");
    EXPECT_EQ(failure([&] { img::download_external_image(server.url("/nothing"), std::nullopt, limits); }),
              "Failed to download image: HTTP 404 Not Found");
    auto started = std::chrono::steady_clock::now();
    std::string slow = failure([&] { img::download_external_image(server.url("/slow"), std::nullopt, limits); });
    EXPECT_EQ(slow.rfind("Failed to read downloaded image: ", 0), 0u) << slow;
    // An end before 3.5 s cannot be the total limit of 4 s, so it shows the idle limit at work.
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::milliseconds(3500));  // idle limit 1 s, total 4 s
    std::string loop = failure([&] { img::download_external_image(server.url("/loop"), std::nullopt, limits); });
    EXPECT_EQ(loop.rfind("Failed to download image: ", 0), 0u) << loop;
    EXPECT_NE(loop.find("redirect"), std::string::npos) << loop;

    EXPECT_EQ(failure([&] { img::download_external_image("ftp://example.com/a.png", std::nullopt, limits); }),
              "Only HTTP and HTTPS image URLs can be imported");
    // The space makes the host invalid. Only the start of the message is compared, leaving the
    // detail after it free.
    EXPECT_EQ(failure([&] {
                  (void)img::download_external_image("http://exa mple.com/a.png", std::nullopt, limits);
              }).rfind("Invalid image URL: ", 0),
              0u);
}

TEST(ExternalImage, PrivateAddressesAreRefused) {
    TestServer server;
    bool reached = false;
    server.route("/img.png", [&](int fd) {
        reached = true;
        TestServer::send_all(fd, answer("HTTP/1.1 200 OK\r\nContent-Type: image/png", "x"));
    });
    auto limits = test_limits();
    limits.allow_private_addresses = false;
    // Cutting the fixed start off the bare URL leaves the port digits, to be joined to other host
    // spellings.
    std::string port = server.url("").substr(std::string("http://127.0.0.1:").size());
    for (const std::string& host : {"127.0.0.1", "localhost", "[::ffff:127.0.0.1]", "0.0.0.0"}) {
        std::string why = failure(
            [&] { img::download_external_image("http://" + host + ":" + port + "/img.png", std::nullopt, limits); });
        EXPECT_NE(why.find("is an address of this computer or a private network"), std::string::npos)
            << host << ": " << why;
    }
    // The message alone would not show that the refusal came before the request; the handler never
    // having run does.
    EXPECT_FALSE(reached);
    const std::pair<const char*, bool> rows[] = {
        {"127.0.0.1", true},
        {"10.1.2.3", true},
        {"172.16.0.1", true},
        {"172.32.0.1", false},
        {"192.168.1.1", true},
        {"169.254.1.1", true},
        {"100.64.0.1", true},
        {"0.0.0.0", true},
        {"224.0.0.1", true},
        {"8.8.8.8", false},
        {"::1", true},
        {"::", true},
        {"fe80::1", true},
        {"fd00::1", true},
        {"ff02::1", true},
        {"::ffff:10.0.0.1", true},
        {"::ffff:8.8.8.8", false},
        {"2001:4860:4860::8888", false},
        {"64:ff9b::a00:1", true},
    };
    for (auto [address, want] : rows) EXPECT_EQ(img::is_private_address(address), want) << address;
}
