#pragma once
// One command call as the framework receives it from a page, and the way it is answered.
#include <atomic>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::ipc {

using json = nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// A raw answer: bytes as they are (file content, image data).
struct Bytes {
    std::string data;
    std::string content_type = "application/octet-stream";
};

struct Request {
    std::string command;
    bool raw = false;   // the body is raw bytes, not a JSON object
    json args;          // the JSON payload (an object) when !raw
    std::string body;   // the raw bytes when raw
    Headers headers;    // request headers; names compared case-insensitively
    std::string window; // label of the calling window
    // Received by a thread of its own, off the window's main loop (the page's command socket): a
    // quick command may be answered right there (see lib/router.hpp).
    bool off_main_loop = false;
    // A large JSON body not parsed yet: it is parsed where the call runs, not on the path that hands
    // every call on in arrival order, so that it holds up only the calls that must wait for it (those
    // of its own lane). Empty once parsed, or when the body came parsed.
    std::function<std::optional<std::string>(Request&)> deferred_body;

    // The first header of that name (case-insensitive), or nothing.
    std::optional<std::string> header(std::string_view name) const;
    // Parses a deferred body into `args` (or `body`); nothing, or the failure's text. Runs once.
    std::optional<std::string> complete_body();
};

// Answers a call exactly once; later answers are ignored.
class Responder {
public:
    virtual ~Responder() = default;
    void resolve(json value);
    void resolve_bytes(Bytes bytes);
    void reject(std::string message);
    bool answered() const { return answered_; }

protected:
    virtual void send_json(json value) = 0;
    virtual void send_bytes(Bytes bytes) = 0;
    virtual void send_error(std::string message) = 0;

private:
    std::atomic<bool> answered_{false};
    bool claim() { return !answered_.exchange(true); }
};

struct Call {
    Request request;
    std::shared_ptr<Responder> responder;
};

}  // namespace korvel::ipc
