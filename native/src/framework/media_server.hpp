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
// - A file's answer allows only our own page's origin to read it (Access-Control-Allow-Origin, when
//   that page asks), so no page of another origin (the embedded web browser's included) can read a
//   body; answers forbid scripts and sniffing, so nothing served here runs as a document.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/local_files.hpp"

namespace korvel::framework {

// One request as the HTTP server read it: the method, the path of its target (percent-encoded as
// sent, dot segments resolved: "/<secret>/…"), the version and the header lines in their order.
struct MediaRequest {
    std::string method;
    std::string target;
    std::string version;  // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> header(std::string_view name) const;
};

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

// The server is libsoup's, on a GMainContext and a thread of its own: a long body or a slow disk never
// waits on the window's main loop, and the window's loop never waits on a transfer. Bodies are read
// from the file a chunk at a time as the socket takes them, so a whole 1 GiB file costs one chunk of
// memory per connection, and a client that goes away frees its file at once.
class MediaServer {
public:
    // `scope` is asked for the current allow-list at each request (on the server's thread).
    explicit MediaServer(std::function<LocalFileScope()> scope);
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    // Binds 127.0.0.1 on a port of the system's choice and starts serving. Throws the reason on failure.
    void start();
    // Stops accepting, ends every open connection and waits for the server's thread. Idempotent.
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
    struct Loop;  // the server's thread, its main context and the connections it serves

    std::function<LocalFileScope()> scope_;
    std::string secret_;
    uint16_t port_ = 0;
    std::unique_ptr<Loop> loop_;
};

}  // namespace korvel::framework
