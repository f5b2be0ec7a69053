#include "framework/media_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "framework/app_impl.hpp"
#include "framework/assets.hpp"
#include "framework/secret.hpp"
#include "utils/error.hpp"

namespace korvel::framework {

namespace {

constexpr guint kIdleSeconds = 30;     // a connection that neither sends nor takes anything for this long is closed
constexpr size_t kChunk = 256 * 1024;  // a body is read from its file this much at a time, as the socket takes it
// Connections evicted or cut at their deadline are still closing; beyond this many, a new one is closed at once.
constexpr size_t kMaxOpen = MediaServer::kMaxConnections + 2 * MediaServer::kMaxPending;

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
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 416:
            return "Range Not Satisfiable";
        default:
            return "Error";
    }
}

MediaAnswer text_answer(int status, std::string text) {
    MediaAnswer a;
    a.status = status;
    a.text = std::move(text);
    a.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    return a;
}

}  // namespace

std::optional<std::string> MediaRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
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
    if (request.header("Transfer-Encoding") ||
        (request.header("Content-Length") && *request.header("Content-Length") != "0"))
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

// The server's side: everything below runs on the server's own thread, in its own main context,
// except `start`, `stop` and `connection_counts`, which reach it through the context and the lock.
struct MediaServer::Loop {
    struct Connection {
        GSocket* socket = nullptr;  // held until the connection is closed
        bool proven = false;        // a request carried the secret
        bool evicted = false;       // shut down to make room; closing
        bool busy = true;           // a request of it is being read or answered
        std::chrono::steady_clock::time_point idle_since;
        GSource* deadline = nullptr;  // the pending connection's head deadline, while it runs
    };

    // A pending connection's head deadline: the connection and the loop it belongs to.
    struct Deadline {
        Loop* loop;
        GSocket* socket;
    };

    MediaServer& owner;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    SoupServer* server = nullptr;
    GSocket* listener = nullptr;
    std::thread thread;
    std::mutex mu;
    std::vector<Connection> open;  // the connections being served, oldest first

    explicit Loop(MediaServer& o) : owner(o) {}
    ~Loop() {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    Connection* find(GSocket* socket) {
        for (Connection& c : open)
            if (c.socket == socket) return &c;
        return nullptr;
    }

    static void end_deadline(Connection& c) {
        if (c.deadline) g_source_destroy(c.deadline);
        c.deadline = nullptr;
    }

    // Listens and serves until stopped; `ready` learns the port, or why there is none.
    void run(std::promise<void>& ready);
    bool listen(GError** error);
    // A new connection (its first request has started) takes its place among the pending ones.
    void admit(GSocket* socket);
    // Marks the connection as one whose request carried the secret; false when the proven ones are at
    // their bound already (the connection then ends after this answer).
    bool promote(GSocket* socket);
    void handle(SoupServerMessage* msg);
    // Forgets the connections the server has closed, and closes those that wait for a next request
    // whose client has gone or that waited longer than the idle limit: the server reads such an end
    // of the stream between two requests without closing its side.
    void sweep();

    static void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer self);
    static void on_request_done(SoupServer*, SoupServerMessage* msg, gpointer self);
    static void on_early(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer);
    static void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self);
};

namespace {

// The rest of a file answer's body, fed to the socket a chunk at a time: the next chunk is read
// once the last one is written, and written chunks are not kept.
struct FileBody {
    int fd = -1;
    uint64_t offset = 0;
    uint64_t left = 0;
    GSocket* socket = nullptr;  // held, to end the connection when the file fails to read
    ~FileBody() {
        if (fd >= 0) ::close(fd);
        if (socket) g_object_unref(socket);
    }
};

void feed(SoupServerMessage* msg, FileBody* b) {
    if (b->left == 0 || b->fd < 0) return;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(b->left, kChunk));
    auto* data = static_cast<guchar*>(g_malloc(want));
    size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(b->fd, data + got, want - got, static_cast<off_t>(b->offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < want) {
        // The file shrank or failed under the answer: its length is announced, so the connection ends.
        g_free(data);
        ::close(b->fd);
        b->fd = -1;
        if (b->socket) g_socket_shutdown(b->socket, TRUE, TRUE, nullptr);
        return;
    }
    b->offset += want;
    b->left -= want;
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    soup_message_body_append_take(body, data, want);
    if (b->left == 0) {
        soup_message_body_complete(body);
        ::close(b->fd);
        b->fd = -1;
    }
}

void on_wrote_chunk(SoupServerMessage* msg, gpointer body) { feed(msg, static_cast<FileBody*>(body)); }

}  // namespace

void MediaServer::Loop::on_request_started(SoupServer*, SoupServerMessage* msg, gpointer self) {
    // Every answer, libsoup's own refusals of a malformed request included, is no document that runs.
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    for (const auto& [k, v] : kFixedHeaders) soup_message_headers_replace(out, k.c_str(), v.c_str());
    if (GSocket* socket = soup_server_message_get_socket(msg)) static_cast<Loop*>(self)->admit(socket);
}

void MediaServer::Loop::on_request_done(SoupServer*, SoupServerMessage* msg, gpointer self) {
    auto* loop = static_cast<Loop*>(self);
    {
        std::lock_guard lock(loop->mu);
        if (Connection* c = loop->find(soup_server_message_get_socket(msg))) {
            c->busy = false;
            c->idle_since = std::chrono::steady_clock::now();
        }
    }
    // Once the server has decided whether the connection stays, see whether it is gone.
    GSource* next = g_idle_source_new();
    g_source_set_callback(
        next,
        [](gpointer self) -> gboolean {
            static_cast<Loop*>(self)->sweep();
            return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_source_attach(next, loop->context);
    g_source_unref(next);
}

void MediaServer::Loop::on_early(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
    // Requests carry no body here; one that comes anyway is read past, never kept, and then refused.
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
}

void MediaServer::Loop::on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
    static_cast<Loop*>(self)->handle(msg);
}

void MediaServer::Loop::admit(GSocket* socket) {
    std::lock_guard lock(mu);
    if (Connection* kept = find(socket)) {
        kept->busy = true;  // a further request on a kept connection
        return;
    }
    size_t pending = 0;
    for (const Connection& c : open) pending += !c.proven && !c.evicted;
    if (pending >= kMaxPending) {
        // The oldest connection that has not shown the secret makes room: one that holds its place
        // without a request cannot keep the player out.
        for (Connection& c : open)
            if (!c.proven && !c.evicted) {
                c.evicted = true;
                end_deadline(c);
                g_socket_shutdown(c.socket, TRUE, TRUE, nullptr);
                break;
            }
    }
    if (open.size() >= kMaxOpen) {
        g_socket_shutdown(socket, TRUE, TRUE, nullptr);  // the evicted ones are not gone yet: the bound holds
        return;
    }
    g_socket_set_timeout(socket, kIdleSeconds);
    (void)g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
    Connection c{G_SOCKET(g_object_ref(socket))};
    // A pending connection's whole head must arrive by this time, however its bytes trickle in.
    c.deadline = g_timeout_source_new(kHeadMillis);
    g_source_set_callback(
        c.deadline,
        [](gpointer data) -> gboolean {
            auto* d = static_cast<Deadline*>(data);
            std::lock_guard lock(d->loop->mu);
            if (Connection* c = d->loop->find(d->socket)) {
                c->deadline = nullptr;
                if (!c->proven && !c->evicted) g_socket_shutdown(c->socket, TRUE, TRUE, nullptr);
            }
            return G_SOURCE_REMOVE;
        },
        new Deadline{this, socket}, [](gpointer data) { delete static_cast<Deadline*>(data); });
    g_source_attach(c.deadline, context);
    g_source_unref(c.deadline);
    open.push_back(c);
}

void MediaServer::Loop::sweep() {
    std::lock_guard lock(mu);
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(open, [&](Connection& c) {
        bool gone = g_socket_is_closed(c.socket);
        if (!gone && !c.busy) {
            char byte;
            const ssize_t n = ::recv(g_socket_get_fd(c.socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            const bool left = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
            if (left || (n < 0 && now - c.idle_since > std::chrono::seconds(kIdleSeconds))) {
                g_socket_close(c.socket, nullptr);
                gone = true;
            }
        }
        if (!gone) return false;
        end_deadline(c);
        g_object_unref(c.socket);
        return true;
    });
}

bool MediaServer::Loop::promote(GSocket* socket) {
    std::lock_guard lock(mu);
    size_t proven = 0;
    Connection* self = nullptr;
    for (Connection& c : open) {
        if (c.socket == socket)
            self = &c;
        else
            proven += c.proven;
    }
    if (!self || self->evicted || proven >= kMaxConnections) return false;
    self->proven = true;
    end_deadline(*self);
    return true;
}

void MediaServer::Loop::handle(SoupServerMessage* msg) {
    MediaRequest request;
    request.method = soup_server_message_get_method(msg);
    // The server keeps a path's escapes as sent (raw paths), the local-file rules decode them; it has
    // resolved the path's dot segments already.
    request.target = g_uri_get_path(soup_server_message_get_uri(msg));
    request.version = soup_server_message_get_http_version(msg) == SOUP_HTTP_1_0 ? "HTTP/1.0" : "HTTP/1.1";
    soup_message_headers_foreach(
        soup_server_message_get_request_headers(msg),
        [](const char* name, const char* value, gpointer headers) {
            static_cast<decltype(request.headers)*>(headers)->emplace_back(name, value);
        },
        &request.headers);
    GSocket* socket = soup_server_message_get_socket(msg);
    MediaAnswer a = answer_media_request(request, owner.secret_, owner.port_, owner.scope_());
    bool keep = request.version == "HTTP/1.1";
    if (auto connection = request.header("Connection"); connection && iequals(*connection, "close")) keep = false;
    if (a.status >= 400) keep = false;
    // Only an answered request proves the secret (a refusal comes before any file is named).
    if (a.status == 200 || a.status == 206) {
        bool proven;
        {
            std::lock_guard lock(mu);
            Connection* c = find(socket);
            proven = c && c->proven;
        }
        if (!proven && !promote(socket)) keep = false;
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
    const bool head_only = request.method == "HEAD";

    // Answered as HTTP/1.1 whatever the request's version; the headers are ours alone (no date).
    soup_server_message_set_http_version(msg, SOUP_HTTP_1_1);
    soup_server_message_set_status(msg, static_cast<guint>(a.status), reason(a.status));
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    soup_message_headers_remove(out, "Date");
    for (const auto& [k, v] : a.headers) soup_message_headers_append(out, k.c_str(), v.c_str());
    soup_message_headers_set_content_length(out, static_cast<goffset>(a.file ? a.length : a.text.size()));
    soup_message_headers_replace(out, "Connection", keep ? "keep-alive" : "close");
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    if (file < 0 || head_only || a.length == 0) {
        if (file >= 0) ::close(file);
        if (!head_only && !a.text.empty())
            soup_message_body_append(body, SOUP_MEMORY_COPY, a.text.data(), a.text.size());
        soup_message_body_complete(body);
        return;
    }
    soup_message_body_set_accumulate(body, FALSE);
    auto* rest = new FileBody{file, a.offset, a.length, socket ? G_SOCKET(g_object_ref(socket)) : nullptr};
    // The body lives as long as the answer: freed (and its file closed) when the answer is, however it ends.
    g_signal_connect_data(
        msg, "wrote-chunk", G_CALLBACK(on_wrote_chunk), rest,
        [](gpointer data, GClosure*) { delete static_cast<FileBody*>(data); }, GConnectFlags(0));
    feed(msg, rest);
}

bool MediaServer::Loop::listen(GError** error) {
    listener = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, error);
    if (!listener) return false;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* any_port = g_inet_socket_address_new(loopback, 0);  // the system's choice
    g_object_unref(loopback);
    const bool bound = g_socket_bind(listener, any_port, FALSE, error);
    g_object_unref(any_port);
    if (!bound) return false;
    g_socket_set_listen_backlog(listener, 64);
    if (!g_socket_listen(listener, error)) return false;
    GSocketAddress* local = g_socket_get_local_address(listener, error);
    if (!local) return false;
    owner.port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
    g_object_unref(local);
    return soup_server_listen_socket(server, listener, SoupServerListenOptions(0), error);
}

void MediaServer::Loop::run(std::promise<void>& ready) {
    g_main_context_push_thread_default(context);
    server = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "raw-paths", TRUE, nullptr));
    g_signal_connect(server, "request-started", G_CALLBACK(on_request_started), this);
    g_signal_connect(server, "request-finished", G_CALLBACK(on_request_done), this);
    g_signal_connect(server, "request-aborted", G_CALLBACK(on_request_done), this);
    soup_server_add_early_handler(server, nullptr, on_early, nullptr, nullptr);
    soup_server_add_handler(server, nullptr, on_request, this, nullptr);
    GError* error = nullptr;
    const bool listening = listen(&error);
    if (listening) {
        GSource* sweeper = g_timeout_source_new(250);
        g_source_set_callback(
            sweeper,
            [](gpointer self) -> gboolean {
                static_cast<Loop*>(self)->sweep();
                return G_SOURCE_CONTINUE;
            },
            this, nullptr);
        g_source_attach(sweeper, context);
        ready.set_value();
        g_main_loop_run(loop);
        g_source_destroy(sweeper);
        g_source_unref(sweeper);
    }
    // Ends every connection, a body in the middle of its transfer included, then lets them close.
    {
        std::lock_guard lock(mu);
        for (Connection& c : open) g_socket_shutdown(c.socket, TRUE, TRUE, nullptr);
    }
    soup_server_disconnect(server);
    g_object_unref(server);
    server = nullptr;
    for (int i = 0; i < 1000 && g_main_context_iteration(context, FALSE); ++i) {}
    {
        std::lock_guard lock(mu);
        for (Connection& c : open) {
            end_deadline(c);
            g_socket_close(c.socket, nullptr);
            g_object_unref(c.socket);
        }
        open.clear();
    }
    if (listener) {
        g_socket_close(listener, nullptr);
        g_object_unref(listener);
        listener = nullptr;
    }
    g_main_context_pop_thread_default(context);
    if (!listening) {
        ready.set_exception(std::make_exception_ptr(Error(fmt::format(
            "the media endpoint cannot listen on 127.0.0.1: {}", error ? error->message : "unknown error"))));
        g_clear_error(&error);
    }
}

MediaServer::MediaServer(std::function<LocalFileScope()> scope) : scope_(std::move(scope)) {}

MediaServer::~MediaServer() { stop(); }

std::string MediaServer::base() const { return fmt::format("http://127.0.0.1:{}/{}", port_, secret_); }

void MediaServer::start() {
    if (loop_) return;
    secret_ = random_secret_hex("media endpoint");
    auto loop = std::make_unique<Loop>(*this);
    std::promise<void> ready;
    auto started = ready.get_future();
    loop->thread = std::thread([&l = *loop, &ready] { l.run(ready); });
    try {
        started.get();
    } catch (...) {
        loop->thread.join();
        port_ = 0;
        throw;
    }
    loop_ = std::move(loop);
}

void MediaServer::stop() {
    if (!loop_) return;
    // Quit from inside the loop (a source of its context): a quit that came before the loop ran would be lost.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_->loop, nullptr);
    g_source_attach(quit, loop_->context);
    g_source_unref(quit);
    loop_->thread.join();
    loop_.reset();
}

std::pair<size_t, size_t> MediaServer::connection_counts() {
    if (!loop_) return {0, 0};
    std::lock_guard lock(loop_->mu);
    size_t pending = 0, proven = 0;
    for (const Loop::Connection& c : loop_->open) {
        if (c.evicted) continue;
        (c.proven ? proven : pending) += 1;
    }
    return {pending, proven};
}

}  // namespace korvel::framework
