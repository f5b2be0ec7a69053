// Link previews: the page parsing rules, the address checks and the fetch limits against a small
// HTTP server on the loopback interface (which the default address rule refuses, so the fetch tests
// give their own rule that admits exactly that server).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "services/link_preview/link_preview.hpp"

using namespace korvel::services::link_preview;

namespace {

std::string error_of(const std::function<void()>& f) {
    try {
        f();
        return "no error";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// One answer per request path: the raw HTTP response text.
class TestServer {
public:
    explicit TestServer(std::map<std::string, std::string> routes) : routes_(std::move(routes)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 16);
        thread_ = std::thread([this] { run(); });
    }
    ~TestServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void run() {
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string req;
            char buf[4096];
            while (req.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                req.append(buf, static_cast<size_t>(n));
            }
            const auto sp = req.find(' ');
            const auto sp2 = req.find(' ', sp + 1);
            const std::string path = sp == std::string::npos ? "" : req.substr(sp + 1, sp2 - sp - 1);
            auto it = routes_.find(path);
            const std::string resp = it != routes_.end()
                                         ? it->second
                                         : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            for (size_t done = 0; done < resp.size();) {
                const ssize_t n = ::send(c, resp.data() + done, resp.size() - done, MSG_NOSIGNAL);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            ::close(c);
        }
    }
    std::map<std::string, std::string> routes_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string ok(const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extra + "Connection: close\r\n\r\n" + body;
}

// Compressed with the system's gzip.
std::string gzip(const std::string& in) {
    char name[] = "/tmp/korvel-lp-XXXXXX";
    const int fd = ::mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, in.data(), in.size()), static_cast<ssize_t>(in.size()));
    ::close(fd);
    std::string out;
    FILE* p = ::popen(("gzip -c -9 " + std::string(name)).c_str(), "r");
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0);
    ::unlink(name);
    return out;
}

// Admits the loopback server on the given ports only.
FetchOptions admit_ports(std::vector<int> ports) {
    FetchOptions o;
    o.timeout_seconds = 5;
    o.address_allowed = [ports](const sockaddr* a) {
        if (a->sa_family != AF_INET) return false;
        const int port = ntohs(reinterpret_cast<const sockaddr_in*>(a)->sin_port);
        return std::find(ports.begin(), ports.end(), port) != ports.end();
    };
    return o;
}

// The decision for an address text (IPv4 or IPv6).
bool refused(const char* ip) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (inet_pton(AF_INET, ip, &a.sin_addr) == 1) return is_private_target(reinterpret_cast<sockaddr*>(&a));
    sockaddr_in6 b{};
    b.sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, ip, &b.sin6_addr), 1) << ip;
    return is_private_target(reinterpret_cast<sockaddr*>(&b));
}

}  // namespace

TEST(LinkPreviewParse, FieldsFollowTheirRulesAndTieBreaks) {
    const std::string page = "https://example.com/blog/post";
    struct Case {
        const char* html;
        const char* title;
        const char* description;
        const char* image;
        const char* favicon;
    } cases[] = {
        // content before key gives X unless a key-first tag with a usable content exists anywhere
        {R"h(<meta content="X" property="og:title">)h", "X", nullptr, nullptr, "https://example.com/favicon.ico"},
        {R"h(<meta content="X" property="og:title"><meta property="og:title" content="Y">)h", "Y", nullptr, nullptr,
         "https://example.com/favicon.ico"},
        // an empty content does not stop the search; list order plays no part
        {R"h(<meta property="og:title" content=""><meta name="twitter:title" content="B">)h", "B", nullptr, nullptr,
         "https://example.com/favicon.ico"},
        {R"h(<META PROPERTY="OG:TITLE" CONTENT="Loud"><meta name="description" content="Bread &amp; Butter &amp;lt; &nbsp;">)h",
         "Loud", "Bread & Butter < &nbsp;", nullptr, "https://example.com/favicon.ico"},
        {"<title>  Home  </title>", "Home", nullptr, nullptr, "https://example.com/favicon.ico"},
        {R"h(<meta property="og:image" content="/img/a.png"><link rel="icon" href="icons/i.png">)h", nullptr, nullptr,
         "https://example.com/img/a.png", "https://example.com/blog/icons/i.png"},
        {R"h(<meta property="og:image" content="img/a.png"><link href="//cdn.example.net/f.ico" rel="shortcut  icon">)h",
         nullptr, nullptr, "https://example.com/blog/img/a.png", "https://cdn.example.net/f.ico"},
        // only web addresses come back as image and icon
        {R"h(<meta property="og:image" content="javascript:alert(1)"><link rel="icon" href="data:image/png;base64,AAAA">)h",
         nullptr, nullptr, nullptr, "https://example.com/favicon.ico"},
        {R"h(<meta property="og:image" content="file:///etc/passwd">)h", nullptr, nullptr, nullptr,
         "https://example.com/favicon.ico"},
    };
    auto opt = [](const std::optional<std::string>& v) { return v ? *v : std::string("(null)h"); };
    auto want = [](const char* v) { return v ? std::string(v) : std::string("(null)h"); };
    for (const auto& c : cases) {
        const auto r = parse_link_preview_html(page, c.html);
        EXPECT_EQ(opt(r.title), want(c.title)) << c.html;
        EXPECT_EQ(opt(r.description), want(c.description)) << c.html;
        EXPECT_EQ(opt(r.image), want(c.image)) << c.html;
        EXPECT_EQ(opt(r.favicon), want(c.favicon)) << c.html;
    }
}

TEST(LinkPreviewParse, AddressesAndTargets) {
    EXPECT_TRUE(is_http_page_url("HTTPS://example.com/a"));
    for (const char* bad :
         {"ftp://example.com/", "mailto:a@example.com", "no url", "file:///etc/passwd", "javascript:alert(1)"})
        EXPECT_EQ(error_of([&] { fetch_link_preview(bad); }), "Only http(s) URLs are supported") << bad;
}

// Every address form a pasted link may resolve to: refused ones never get a connection.
TEST(LinkPreviewParse, PrivateAndLocalAddressesAreRefusedInEveryForm) {
    const struct {
        const char* ip;
        bool refused;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.255.0.9", true},
        {"0.0.0.0", true},
        {"169.254.169.254", true},
        {"10.0.0.1", true},
        {"10.255.255.255", true},
        {"172.16.0.1", true},
        {"172.31.255.254", true},
        {"192.168.1.1", true},
        {"100.64.0.1", true},
        {"100.127.255.255", true},
        {"198.18.0.1", true},
        {"198.19.255.255", true},
        {"224.0.0.251", true},
        {"239.255.255.250", true},
        {"255.255.255.255", true},
        {"240.0.0.1", true},
        {"93.184.216.34", false},
        {"8.8.8.8", false},
        {"172.15.255.255", false},
        {"172.32.0.1", false},
        {"100.63.255.255", false},
        {"100.128.0.1", false},
        {"198.17.255.255", false},
        {"198.20.0.1", false},
        {"192.169.0.1", false},
        {"11.0.0.1", false},
        {"223.255.255.255", false},
        {"::1", true},
        {"::", true},
        {"fe80::1", true},
        {"fec0::1", true},
        {"fc00::1", true},
        {"fd12:3456::1", true},
        {"ff02::1", true},
        {"ff05::1:3", true},
        {"::ffff:127.0.0.1", true},
        {"::ffff:169.254.1.1", true},
        {"::ffff:10.0.0.1", true},
        {"::ffff:192.168.1.1", true},
        {"::10.0.0.1", true},
        {"::192.168.1.1", true},
        {"::127.0.0.1", true},
        {"64:ff9b::10.0.0.1", true},
        {"64:ff9b::192.168.1.1", true},
        {"64:ff9b::127.0.0.1", true},
        {"64:ff9b:1::a00:1", true},
        {"2002:c0a8:101::1", true},
        {"2002:a00:1::1", true},
        {"2002:7f00:1::", true},
        {"::ffff:93.184.216.34", false},
        {"64:ff9b::93.184.216.34", false},
        {"2002:5db8:d822::1", false},
        {"::ffff:0:127.0.0.1", true},
        {"::ffff:0:192.168.1.1", true},
        {"::ffff:0:10.1.2.3", true},
        {"2001::1", true},
        {"2001:0:4136:e378:8000:63bf:3fff:fdd2", true},
        {"::ffff:0:93.184.216.34", false},
        {"2001:4860::8888", false},
        {"2001:db8::1", false},
        {"2606:4700::1111", false},
    };
    for (const auto& c : cases) EXPECT_EQ(refused(c.ip), c.refused) << c.ip;

    // This machine's own addresses, whatever their range (as the interfaces list them).
    struct ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    int own = 0;
    for (const struct ifaddrs* i = list; i; i = i->ifa_next)
        if (i->ifa_addr && (i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6)) {
            ++own;
            EXPECT_TRUE(is_private_target(i->ifa_addr)) << (i->ifa_name ? i->ifa_name : "?");
        }
    ::freeifaddrs(list);
    EXPECT_GE(own, 1);
}

// Names resolved by the test itself into the refused ranges, one address at a time and several for
// one name (a rebinding name answers a public address first): no socket is ever asked for a refused
// address, and the sockets asked for are the test's own, which connect nowhere.
TEST(LinkPreviewFetch, NamesResolvingIntoPrivateNetworksAreNeverConnected) {
    std::vector<std::string> asked;
    FetchOptions o;
    o.timeout_seconds = 5;
    o.resolve = {"router.test:80:192.168.1.1",
                 "intranet.test:80:10.0.0.1",
                 "cgnat.test:80:100.64.1.1",
                 "bench.test:80:198.18.0.9",
                 "ula.test:80:[fd00::1]",
                 "nat64.test:80:[64:ff9b::a00:1]",
                 "sixtofour.test:80:[2002:c0a8:101::1]",
                 "mapped.test:80:[::ffff:192.168.1.1]",
                 "mcast.test:80:239.255.255.250",
                 "public.test:80:93.184.216.34",
                 "rebind.test:80:93.184.216.34,10.0.0.1"};
    o.open_socket = [&](const sockaddr* a) {
        char text[INET6_ADDRSTRLEN] = {0};
        if (a->sa_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
        else
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
        asked.emplace_back(text);
        return -1;  // no socket: nothing leaves this machine
    };
    const struct {
        const char* host;
        const char* address;
    } refusals[] = {
        {"router.test", "192.168.1.1"},
        {"intranet.test", "10.0.0.1"},
        {"cgnat.test", "100.64.1.1"},
        {"bench.test", "198.18.0.9"},
        {"ula.test", "fd00::1"},
        {"nat64.test", "64:ff9b::a00:1"},
        {"sixtofour.test", "2002:c0a8:101::1"},
        {"mapped.test", "::ffff:192.168.1.1"},
        {"mcast.test", "239.255.255.250"},
    };
    for (const auto& r : refusals)
        EXPECT_EQ(
            error_of([&] { fetch_link_preview(std::string("http://") + r.host + "/", o); }),
            std::string("Failed to fetch URL: the address ") + r.address + " is on this machine or a private network")
            << r.host;
    EXPECT_TRUE(asked.empty());

    // An address with a trailing dot is refused before any lookup: here a lookup of the name would
    // find the public address the test planted for it.
    o.resolve.push_back("127.0.0.1.:80:93.184.216.34");
    o.resolve.push_back("93.184.216.34.:80:93.184.216.34");
    for (const char* url : {"http://127.0.0.1%2e/", "http://127.0.0.1./"})
        EXPECT_EQ(error_of([&] { fetch_link_preview(url, o); }),
                  "Failed to fetch URL: the address 127.0.0.1 is on this machine or a private network")
            << url;
    EXPECT_EQ(error_of([&] { fetch_link_preview("http://93.184.216.34./", o); }),
              "Failed to fetch URL: the address 93.184.216.34 is written with a trailing dot");
    EXPECT_TRUE(asked.empty());

    // The control: a public address is allowed, and only the test's socket is asked for.
    EXPECT_NE(error_of([&] { fetch_link_preview("http://public.test/", o); }), "no error");
    EXPECT_EQ(asked, std::vector<std::string>{"93.184.216.34"});
    // A name with a public and a private address: the private one is refused at its own connection.
    asked.clear();
    EXPECT_EQ(error_of([&] { fetch_link_preview("http://rebind.test/", o); }),
              "Failed to fetch URL: the address 10.0.0.1 is on this machine or a private network");
    EXPECT_EQ(asked, std::vector<std::string>{"93.184.216.34"});

    // A redirect from a server the rule admits (here, on loopback) into a private network is refused
    // at the redirect's own connection.
    TestServer s(std::map<std::string, std::string>{
        {"/to-router",
         "HTTP/1.1 302 Found\r\nLocation: http://router.test/admin\r\nContent-Length: 0\r\nConnection: "
         "close\r\n\r\n"}});
    const int port = s.port();
    o.address_allowed = [port](const sockaddr* a) {
        const bool server = a->sa_family == AF_INET &&
                            ntohs(reinterpret_cast<const sockaddr_in*>(a)->sin_port) == port &&
                            ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) == INADDR_LOOPBACK;
        return server || !is_private_target(a);
    };
    auto test_socket = o.open_socket;
    o.open_socket = [&](const sockaddr* a) {
        if (a->sa_family == AF_INET &&
            ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) == INADDR_LOOPBACK)
            return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return test_socket(a);
    };
    asked.clear();
    EXPECT_EQ(error_of([&] { fetch_link_preview(s.url("/to-router"), o); }),
              "Failed to fetch URL: the address 192.168.1.1 is on this machine or a private network");
    EXPECT_TRUE(asked.empty());
}

TEST(LinkPreviewFetch, LimitsStatusesAndRedirects) {
    const std::string head =
        "<html><head><title>T</title><meta property=\"og:image\" content=\"img/p.png\"></head><body>";
    const std::string exact = head + std::string(kMaxBody - head.size(), 'x');
    const std::string big = std::string(kMaxBody + 1, 'y');
    // a small compressed answer whose decoded body is past the limit
    const std::string bomb = gzip(std::string(8 * kMaxBody, 'z'));
    TestServer other({{"/page", ok("<title>Other</title>")}});
    TestServer s({
        {"/exact", ok(exact)},
        {"/big", ok(big)},
        {"/bomb", ok(bomb, "Content-Encoding: gzip\r\n")},
        {"/hop", "HTTP/1.1 302 Found\r\nLocation: /blog/exact\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"/blog/exact", ok(exact)},
        {"/away", "HTTP/1.1 302 Found\r\nLocation: " + other.url("/page") +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"/loop", "HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
    });
    const auto admit = admit_ports({s.port()});

    const auto r = fetch_link_preview("  " + s.url("/exact") + "\n", admit);
    EXPECT_EQ(r.title.value_or(""), "T");
    EXPECT_EQ(r.image.value_or(""), s.url("/img/p.png"));
    EXPECT_EQ(error_of([&] { fetch_link_preview(s.url("/big"), admit); }), "Response exceeded size limit");
    EXPECT_EQ(error_of([&] { fetch_link_preview(s.url("/bomb"), admit); }), "Response exceeded size limit");
    EXPECT_EQ(error_of([&] { fetch_link_preview(s.url("/missing"), admit); }), "URL returned HTTP 404 Not Found");
    // relative addresses resolve against the address asked for, not where the redirect ended
    EXPECT_EQ(fetch_link_preview(s.url("/hop"), admit).image.value_or(""), s.url("/img/p.png"));
    EXPECT_NE(error_of([&] { fetch_link_preview(s.url("/loop"), admit); }).find("Failed to fetch URL: "),
              std::string::npos);

    // the default rule refuses the loopback server; a redirect to an address the rule refuses is
    // refused before it connects
    EXPECT_EQ(error_of([&] { fetch_link_preview(s.url("/exact")); }),
              "Failed to fetch URL: the address 127.0.0.1 is on this machine or a private network");
    EXPECT_EQ(error_of([&] { fetch_link_preview(s.url("/away"), admit); }),
              "Failed to fetch URL: the address 127.0.0.1 is on this machine or a private network");
    EXPECT_EQ(fetch_link_preview(s.url("/away"), admit_ports({s.port(), other.port()})).title.value_or(""), "Other");
}

// The card's picture and icon: the same rule as the page (a loopback or private address, by literal,
// by name or by a trailing dot, is refused before any connection), the same limit, and only pictures
// come back. A public-looking name is answered by the loopback server (the test reroutes the
// connection the default rule admitted), so the rule decides and nothing leaves this machine.
TEST(LinkImageFetch, RefusesPrivateAddressesAndAnswersPublicOnesWithPictures) {
    static constexpr char kPngHead[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0";
    const std::string png(kPngHead, sizeof kPngHead - 1);  // the signature and IHDR up to its fields, NULs included
    const std::string svg =
        "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1\" height=\"1\"/>";
    auto answer = [](const std::string& type, const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    };
    TestServer s({
        {"/p.png", answer("application/octet-stream", png)},
        {"/i.svg", answer("image/svg+xml; charset=utf-8", svg)},
        {"/page", ok("<html><title>not a picture</title></html>")},
        {"/big.png", answer("image/png", png + std::string(kMaxBody, 'x'))},
    });

    // The default rule refuses the loopback server itself, however the address is written.
    const std::string refusal = "Failed to fetch URL: the address 127.0.0.1 is on this machine or a private network";
    EXPECT_EQ(error_of([&] { fetch_link_image(s.url("/p.png")); }), refusal);
    for (const char* url : {"http://127.0.0.1%2e/p.png", "http://127.0.0.1./p.png"})
        EXPECT_EQ(error_of([&] { fetch_link_image(url); }), refusal) << url;
    EXPECT_EQ(error_of([&] { fetch_link_image("file:///etc/passwd"); }), "Only http(s) URLs are supported");

    std::vector<std::string> asked;
    FetchOptions o;
    o.timeout_seconds = 5;
    o.resolve = {"router.test:80:192.168.1.1", "metadata.test:80:169.254.169.254", "ula.test:80:[fd00::1]",
                 "cdn.public.test:80:93.184.216.34"};
    const int port = s.port();
    // Records each admitted address, then sends its connection to the loopback server.
    o.reroute = [&asked, port](sockaddr* a) {
        char text[INET6_ADDRSTRLEN] = {0};
        if (a->sa_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
        else
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
        asked.emplace_back(text);
        ASSERT_EQ(a->sa_family, AF_INET);
        auto* v4 = reinterpret_cast<sockaddr_in*>(a);
        v4->sin_port = htons(static_cast<uint16_t>(port));
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    };
    for (const auto& [host, address] : std::vector<std::pair<std::string, std::string>>{
             {"router.test", "192.168.1.1"}, {"metadata.test", "169.254.169.254"}, {"ula.test", "fd00::1"}})
        EXPECT_EQ(error_of([&] { fetch_link_image("http://" + host + "/favicon.ico", o); }),
                  "Failed to fetch URL: the address " + address + " is on this machine or a private network")
            << host;
    EXPECT_TRUE(asked.empty());

    // A public address is admitted by the default rule; the kind comes from the bytes.
    const LinkImage image = fetch_link_image("http://cdn.public.test/p.png", o);
    EXPECT_EQ(asked, std::vector<std::string>{"93.184.216.34"});
    EXPECT_EQ(image.mime, "image/png");
    EXPECT_EQ(image.bytes, png);
    EXPECT_EQ(image_data_url(image).substr(0, 30), "data:image/png;base64,iVBORw0K");
    EXPECT_EQ(image_data_url(LinkImage{"image/gif", "ab"}), "data:image/gif;base64,YWI=");
    EXPECT_EQ(fetch_link_image("http://cdn.public.test/i.svg", o).mime, "image/svg+xml");
    EXPECT_EQ(error_of([&] { fetch_link_image("http://cdn.public.test/page", o); }),
              "The address did not answer with a picture");
    EXPECT_EQ(error_of([&] { fetch_link_image("http://cdn.public.test/big.png", o); }), "Response exceeded size limit");
    EXPECT_EQ(error_of([&] { fetch_link_image("http://cdn.public.test/missing.png", o); }),
              "URL returned HTTP 404 Not Found");
}
