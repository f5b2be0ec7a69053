#include "framework/media_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "framework/app_impl.hpp"
#include "framework/assets.hpp"
#include "framework/secret.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"

namespace korvel::framework {

namespace {

constexpr size_t kMaxHead = 16 * 1024;
constexpr int kIdleMillis = 30000;  // a connection that sends nothing for this long is closed

// What every answer carries: nothing served here is a document that runs, and nothing is sniffed
// into one. Only our own page may read a body (the PDF viewer reads documents from here); a page of
// any other origin gets no Access-Control-* header and reads nothing.
const std::pair<std::string, std::string> kFixedHeaders[] = {
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"Content-Security-Policy", "default-src 'none'; sandbox"},
};

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 416: return "Range Not Satisfiable";
        case 431: return "Request Header Fields Too Large";
        default: return "Error";
    }
}

MediaAnswer text_answer(int status, std::string text) {
    MediaAnswer a;
    a.status = status;
    a.text = std::move(text);
    a.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    return a;
}


bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

std::optional<std::string> MediaRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

std::optional<MediaRequest> parse_media_request(std::string_view head) {
    MediaRequest r;
    size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    size_t a = line.find(' ');
    size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    if (a == std::string_view::npos || b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos)
        return std::nullopt;
    r.method = std::string(line.substr(0, a));
    r.target = std::string(line.substr(a + 1, b - a - 1));
    r.version = std::string(line.substr(b + 1));
    if (r.method.empty() || r.target.empty() || !r.version.starts_with("HTTP/1.")) return std::nullopt;
    while (eol != std::string_view::npos) {
        size_t start = eol + 2;
        eol = head.find("\r\n", start);
        std::string_view h = head.substr(start, eol == std::string_view::npos ? std::string_view::npos : eol - start);
        if (h.empty()) continue;
        size_t colon = h.find(':');
        // No folded lines and no white space before the colon: a request a proxy could read otherwise.
        if (colon == std::string_view::npos || colon == 0 || h.front() == ' ' || h.front() == '\t' ||
            h[colon - 1] == ' ' || h[colon - 1] == '\t')
            return std::nullopt;
        r.headers.emplace_back(std::string(h.substr(0, colon)), std::string(trim(h.substr(colon + 1))));
    }
    return r;
}

MediaAnswer answer_media_request(const MediaRequest& request, std::string_view secret, uint16_t port,
                                 const LocalFileScope& scope) {
    if (request.method != "GET" && request.method != "HEAD") {
        MediaAnswer a = text_answer(405, "only GET and HEAD are answered");
        a.headers.emplace_back("Allow", "GET, HEAD");
        return a;
    }
    // Exactly our own address: a name that resolves here (DNS rebinding) is no way in.
    auto host = request.header("Host");
    if (!host || *host != fmt::format("127.0.0.1:{}", port)) return text_answer(403, "unknown host");
    // Requests carry no body here.
    if (request.header("Transfer-Encoding") || (request.header("Content-Length") && *request.header("Content-Length") != "0"))
        return text_answer(400, "a request body is not accepted");
    std::string_view target = request.target;
    if (auto q = target.find_first_of("?#"); q != std::string_view::npos) target = target.substr(0, q);
    LocalFileTarget t = local_file_target(target, secret);
    if (t.status) return text_answer(t.status, t.refusal);
    LocalFileCheck check = check_local_file(t.path, scope);
    if (check.status) return text_answer(check.status, check.refusal);

    MediaAnswer a;
    a.resolved = check.resolved;
    a.file = true;
    a.headers.emplace_back("Content-Type", mime_for_path(t.path));
    a.headers.emplace_back("Accept-Ranges", "bytes");
    a.headers.emplace_back("Vary", "Origin");
    if (auto origin = request.header("Origin"); origin && *origin == detail::kPageOrigin)
        a.headers.emplace_back("Access-Control-Allow-Origin", detail::kPageOrigin);
    a.offset = 0;
    a.length = check.size;
    if (auto range = request.header("Range")) {
        bool unsatisfiable = false;
        auto r = parse_range(*range, check.size, unsatisfiable);
        if (unsatisfiable) {
            MediaAnswer refused = text_answer(416, "range not satisfiable");
            refused.headers.emplace_back("Content-Range", fmt::format("bytes */{}", check.size));
            return refused;
        }
        if (r) {
            a.status = 206;
            a.offset = r->start;
            a.length = r->end - r->start + 1;
            a.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", r->start, r->end, check.size));
        }
    }
    return a;
}

MediaServer::MediaServer(std::function<LocalFileScope()> scope) : scope_(std::move(scope)) {}

MediaServer::~MediaServer() { stop(); }

std::string MediaServer::base() const { return fmt::format("http://127.0.0.1:{}/{}", port_, secret_); }

void MediaServer::start() {
    if (listen_fd_ >= 0) return;
    secret_ = random_secret_hex("media endpoint");
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw Error(fmt::format("the media endpoint has no socket: {}", std::strerror(errno)));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;  // the system's choice
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        const int e = errno;
        ::close(fd);
        throw Error(fmt::format("the media endpoint cannot listen on 127.0.0.1: {}", std::strerror(e)));
    }
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        const int e = errno;
        ::close(fd);
        throw Error(fmt::format("the media endpoint cannot start: {}", std::strerror(e)));
    }
    listen_fd_ = fd;
    port_ = ntohs(addr.sin_port);
    stopping_ = false;
    acceptor_ = std::thread([this] { accept_loop(); });
}

void MediaServer::stop() {
    if (listen_fd_ < 0) return;
    stopping_ = true;
    uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::unique_lock lock(mu_);
        // Ends every connection's wait or transfer; each thread then closes its own descriptor.
        for (const Connection& c : open_) ::shutdown(c.fd, SHUT_RDWR);
        idle_.wait(lock, [&] { return open_.empty(); });
    }
    ::close(listen_fd_);
    ::close(wake_fd_);
    listen_fd_ = wake_fd_ = -1;
}

void MediaServer::accept_loop() {
    while (!stopping_) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            log::error("media endpoint: poll failed: {}", std::strerror(errno));
            return;
        }
        if (stopping_ || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        {
            std::lock_guard lock(mu_);
            size_t pending = 0;
            for (const Connection& c : open_) pending += !c.proven && !c.evicted;
            if (pending >= kMaxPending) {
                // The oldest connection that has not shown the secret makes room: one that holds its
                // place without a request cannot keep the player out.
                for (Connection& c : open_)
                    if (!c.proven && !c.evicted) {
                        c.evicted = true;
                        ::shutdown(c.fd, SHUT_RDWR);
                        break;
                    }
            }
            if (open_.size() >= kMaxConnections + 2 * kMaxPending) {
                ::close(fd);  // evicted threads not yet gone: the bound on threads holds
                continue;
            }
            open_.push_back(Connection{fd});
        }
        std::thread([this, fd] {
            // A client that goes away in the middle of a body makes sendfile fail with EPIPE, not end
            // the process (sendfile has no MSG_NOSIGNAL; the signal is this thread's own).
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            serve(fd);
            std::lock_guard lock(mu_);
            open_.erase(std::find_if(open_.begin(), open_.end(), [fd](const Connection& c) { return c.fd == fd; }));
            ::close(fd);
            idle_.notify_all();
        }).detach();
    }
}

std::pair<size_t, size_t> MediaServer::connection_counts() {
    std::lock_guard lock(mu_);
    size_t pending = 0, proven = 0;
    for (const Connection& c : open_) {
        if (c.evicted) continue;
        (c.proven ? proven : pending) += 1;
    }
    return {pending, proven};
}

bool MediaServer::promote(int fd) {
    std::lock_guard lock(mu_);
    size_t proven = 0;
    Connection* self = nullptr;
    for (Connection& c : open_) {
        if (c.fd == fd) self = &c;
        else proven += c.proven;
    }
    if (!self || self->evicted || proven >= kMaxConnections) return false;
    self->proven = true;
    return true;
}

void MediaServer::serve(int fd) {
    const int on = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    timeval send_limit{kIdleMillis / 1000, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    std::string buffer;
    char chunk[4096];
    bool proven = false;
    // A pending connection's whole head must arrive by this time, however its bytes trickle in.
    const auto head_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHeadMillis);
    while (!stopping_) {
        size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (buffer.size() > kMaxHead) {
                MediaAnswer a = text_answer(431, "the request head is too large");
                send_all(fd, fmt::format("HTTP/1.1 431 {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                                         reason(431), a.text.size(), a.text));
                return;
            }
            int wait = kIdleMillis;
            if (!proven) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(head_deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) return;
                wait = static_cast<int>(std::min<int64_t>(left.count(), kIdleMillis));
            }
            pollfd p{fd, POLLIN, 0};
            int ready = ::poll(&p, 1, wait);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || stopping_) return;
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            buffer.append(chunk, static_cast<size_t>(n));
        }
        const std::string head = buffer.substr(0, end);
        buffer.erase(0, end + 4);
        auto request = parse_media_request(head);
        MediaAnswer a = request ? answer_media_request(*request, secret_, port_, scope_())
                                : text_answer(400, "malformed request");
        bool keep = request && request->version == "HTTP/1.1";
        if (request) {
            auto connection = request->header("Connection");
            if (connection && iequals(*connection, "close")) keep = false;
        }
        if (a.status >= 400) keep = false;
        // Only an answered request proves the secret (a refusal comes before any file is named).
        if (!proven && (a.status == 200 || a.status == 206)) {
            proven = promote(fd);
            if (!proven) keep = false;
        }
        int file = -1;
        if (a.file) {
            // Opened only now that every check passed; a path that became a link meanwhile is not followed.
            file = ::open(a.resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            struct stat st;
            if (file < 0 || ::fstat(file, &st) != 0 || !S_ISREG(st.st_mode) ||
                static_cast<uint64_t>(st.st_size) < a.offset + a.length) {
                if (file >= 0) ::close(file);
                file = -1;
                a = text_answer(404, "the file cannot be read");
                keep = false;
            }
        }
        const bool head_only = request && request->method == "HEAD";
        std::string out = fmt::format("HTTP/1.1 {} {}\r\n", a.status, reason(a.status));
        for (const auto& [k, v] : a.headers) out += fmt::format("{}: {}\r\n", k, v);
        for (const auto& [k, v] : kFixedHeaders) out += fmt::format("{}: {}\r\n", k, v);
        out += fmt::format("Content-Length: {}\r\nConnection: {}\r\n\r\n", a.file ? a.length : a.text.size(),
                           keep ? "keep-alive" : "close");
        if (!head_only && !a.file) out += a.text;
        bool ok = send_all(fd, out);
        if (ok && file >= 0 && !head_only) {
            off_t offset = static_cast<off_t>(a.offset);
            uint64_t left = a.length;
            while (left > 0 && !stopping_) {
                ssize_t n = ::sendfile(fd, file, &offset, static_cast<size_t>(std::min<uint64_t>(left, 1u << 20)));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    ok = false;
                    break;
                }
                left -= static_cast<uint64_t>(n);
            }
            if (left > 0) ok = false;
        }
        if (file >= 0) ::close(file);
        if (!ok || !keep) return;
    }
}

}  // namespace korvel::framework
