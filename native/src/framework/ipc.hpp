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

// An answer whose body is JSON text already written.
inline Bytes json_bytes(std::string text) { return Bytes{std::move(text), "application/json"}; }
// An answer with `j` as its JSON body. The writer refuses text that is not valid UTF-8 (an error).
inline Bytes json_bytes(const nlohmann::json& j) { return json_bytes(j.dump()); }
inline Bytes json_bytes(const nlohmann::ordered_json& j) { return json_bytes(j.dump()); }
// The same for a record that carries text from outside (names, tags, file content): every invalid
// UTF-8 sequence is written as U+FFFD instead of failing the answer.
inline Bytes lossy_json_bytes(const nlohmann::json& j) {
    return json_bytes(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
inline Bytes lossy_json_bytes(const nlohmann::ordered_json& j) {
    return json_bytes(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

struct Request {
    std::string command;
    bool raw = false;    // the body is raw bytes, not a JSON object
    json args;           // the JSON payload (an object) when !raw
    std::string body;    // the raw bytes when raw
    Headers headers;     // request headers; names compared case-insensitively
    std::string window;  // label of the calling window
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
