#pragma once
// The media endpoint: local files streamed to the web view's audio and video elements over HTTP on the
// loopback interface. WebKitGTK's media player reads no custom scheme (the element fails with
// "source not supported"), while it plays http addresses with byte ranges from the first second,
// however large the file.
//
// What keeps it ours:
// - It listens on 127.0.0.1 only, on a port the system picks at start, and closes at exit.
// - Every address is "http://127.0.0.1:<port>/<secret>/<percent-encoded absolute path>": the secret is
//   192 random bits of this launch, held by our pages' bridge, compared in constant time and written
//   to no log.
// - A request is answered only with a Host of exactly "127.0.0.1:<port>" (no name that a rebinding
//   DNS answer could point here), only for GET and HEAD, and only for what the local-file scheme
//   would serve (the same path rules, allow-list and resolved-file check). Every refusal comes before
//   any file is opened.
// - Answers carry no CORS headers, so no page of another origin (the embedded web browser's included)
//   can read a body; they forbid scripts and sniffing, so nothing served here runs as a document.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "framework/local_files.hpp"

namespace korvel::framework {

// One request's head, as read from the connection.
struct MediaRequest {
    std::string method;
    std::string target;   // the request target as sent ("/<secret>/…")
    std::string version;  // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> header(std::string_view name) const;
};

// Parses a request head (up to and without the blank line). Nothing for a malformed head.
std::optional<MediaRequest> parse_media_request(std::string_view head);

// What to answer: a status with its headers, then either a short text or `length` bytes of the file
// at `resolved` from `offset` on (a GET; a HEAD sends the headers only).
struct MediaAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string text;
    std::string resolved;
    uint64_t offset = 0;
    uint64_t length = 0;
    bool file = false;
};

// Decides the answer to a request of a server on `port` whose secret is `secret`. Opens no file.
MediaAnswer answer_media_request(const MediaRequest& request, std::string_view secret, uint16_t port,
                                 const LocalFileScope& scope);

class MediaServer {
public:
    // `scope` is asked for the current allow-list at each request.
    explicit MediaServer(std::function<LocalFileScope()> scope);
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    // Binds 127.0.0.1 on a port of the system's choice and starts serving. Throws the reason on failure.
    void start();
    // Stops accepting, ends every open connection and waits for their threads. Idempotent.
    void stop();

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>/<secret>": the base of every media address (a path follows).
    std::string base() const;

    // Every local user can reach the port, so a connection earns its place: until a request has
    // carried the secret it is "pending", must send its whole request head within kHeadMillis, and
    // at most kMaxPending are kept (a new one makes the oldest go). Connections whose request carried
    // the secret are served apart from those, at most kMaxConnections at once, with the usual idle
    // wait between requests.
    static constexpr size_t kMaxConnections = 32;
    static constexpr size_t kMaxPending = 16;
    static constexpr int kHeadMillis = 5000;

    // The connections open now, pending and proven (tests).
    std::pair<size_t, size_t> connection_counts();

private:
    struct Connection {
        int fd = -1;
        bool proven = false;   // a request carried the secret
        bool evicted = false;  // shut down to make room; its thread is ending
    };

    void accept_loop();
    void serve(int fd);
    // Marks the connection as one whose request carried the secret; false when the proven ones are
    // at their bound already (the connection then ends after this answer).
    bool promote(int fd);

    std::function<LocalFileScope()> scope_;
    std::string secret_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;  // an eventfd that ends the acceptor's wait
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mu_;
    std::condition_variable idle_;
    std::vector<Connection> open_;  // the connections being served, oldest first (their threads are detached)
};

}  // namespace korvel::framework
