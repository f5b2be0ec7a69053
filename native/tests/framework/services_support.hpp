/*
 * Gives the tests real files and a real HTTP peer instead of mocks. The server handles one
 * connection at a time on its own thread: it reads the request head, records the path, asks the
 * test's handler for a reply, sends it and closes the connection. The test thread and the server
 * thread share the path list under a mutex and a stop flag that ends the loop. The handler runs on
 * the server thread, so whatever it captures must outlive the server.
 */
#pragma once
// Helpers of the framework service tests: temporary folders, files, shell commands and a tiny HTTP
// server on the loopback address.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace korvel::test {

namespace fs = std::filesystem;

// Fixes the name prefix so that tests and fixtures can declare a folder without arguments.
struct TempDir : korvel::testing::TempDir {
    TempDir() : korvel::testing::TempDir("korvel-services") {}
};

// Creates missing parent folders and replaces existing content. Binary mode keeps the bytes exact,
// which signed packages need. The stream closes on return, so the text can be read back at once.
inline void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// A file that cannot be opened reads as an empty string, so this cannot tell a missing file from
// an empty one.
inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs a shell command; its exit status.
inline int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// Handlers build this with braces, such as {204, ""}, so the order of the fields matters and
// omitted ones keep their defaults.
struct HttpReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    bool send_length = true;  // false: the body ends when the connection closes
};

// Answers HTTP/1.1 GET requests on 127.0.0.1 (a port of the system's choosing) until destroyed.
class LoopbackServer {
public:
    explicit LoopbackServer(std::function<HttpReply(const std::string& path)> handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port; getsockname reads the choice back for base().
        addr.sin_port = 0;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("cannot listen on the loopback address");
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, when the socket already listens and every member is constructed, so a
        // client may connect as soon as the constructor returns.
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        // The flag must be set before the join, or serve() would never end. The socket is closed
        // after the join, so the loop never polls a closed descriptor.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> paths() {
        std::lock_guard lock(mutex_);
        return paths_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms timeout bounds how long the destructor waits, because the stop flag is
            // looked at again after each quiet interval.
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string req;
            char buf[4096];
            // The head may arrive in several pieces, so reading goes on to the blank line that
            // ends it. A client silent for 2 seconds is not waited for any longer.
            while (req.find("\r\n\r\n") == std::string::npos) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 2000) <= 0) break;
                ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                req.append(buf, (size_t)n);
            }
            std::string path;
            // Takes the text between the first two spaces: "GET /a HTTP/1.1" has them at 3 and 6,
            // which gives the two characters "/a". A query string stays part of the path.
            if (auto sp = req.find(' '); sp != std::string::npos) {
                auto sp2 = req.find(' ', sp + 1);
                path = req.substr(sp + 1, sp2 - sp - 1);
            }
            {
                // Recorded before the reply is sent, so a client that has its answer will find the
                // request in paths().
                std::lock_guard lock(mutex_);
                paths_.push_back(path);
            }
            HttpReply r = handler_(path);
            std::string head =
                "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Type: " + r.content_type + "\r\n";
            if (r.send_length) head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
            head += "Connection: close\r\n\r\n";
            std::string all = head + r.body;
            size_t off = 0;
            // A single write may take only part of a large body, so the rest is sent from the
            // offset reached.
            while (off < all.size()) {
                ssize_t n = ::write(c, all.data() + off, all.size() - off);
                if (n <= 0) break;
                off += (size_t)n;
            }
            ::shutdown(c, SHUT_WR);
            ::close(c);
        }
    }

    std::function<HttpReply(const std::string&)> handler_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> paths_;
};

}  // namespace korvel::test
