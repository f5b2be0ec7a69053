#pragma once
// Events on their way into one web view.
//
// A batch of events is one asynchronous function that the page runs. Its body names the events; their
// payloads travel beside it as the function's arguments (strings of JSON text, read in the page with
// JSON.parse), so the page's script parser never lexes a payload: a folder's whole listing (tens of
// megabytes) costs the page a string copy before the function starts, not a compilation. A payload may
// keep one list apart in slices (that listing): the page parses them one after another, yielding to
// its other work between slices, and hands the event on once the list is whole.
//
// The outbox sends everything it holds as one batch when the page has finished the batch before; while
// the page is still busy, new events wait. An event sent with a `replaces` key drops a waiting event of
// the same name and key (the newer one stands for it and takes its place at the end), so a page that
// falls behind receives the latest listing of a folder, not every one before it. Events keep the order
// in which they were sent; the page receives a subsequence of them.
//
// Main thread only. A page that never reports a batch as finished holds its events at most
// `kStuckLimit`; they are sent then.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/event_text.hpp"

typedef struct _GVariant GVariant;

namespace korvel::framework {

// One batch for the page: the body of an asynchronous function and the payloads of its events, in the
// order the body names them. Each text of a payload (its JSON text, then its slices) is one string
// argument of the function, numbered across the batch (`arg_name(0)`, `arg_name(1)`, …); the body
// hands each event the array of its texts.
struct EventBatch {
    std::string body;
    std::vector<std::shared_ptr<const EventText>> args;
};
std::string arg_name(size_t i);
// The batch that delivers `events` (name, payload) to the page's event bridge, in order.
EventBatch make_batch(const std::vector<std::pair<std::string, std::shared_ptr<const EventText>>>& events);
// The batch's arguments as the web view takes them: a new floating `a{sv}` of strings. The strings are
// the payloads' own bytes (no copy); the variant holds the payloads while it lives.
GVariant* batch_arguments(const EventBatch& batch);
// `text` itself when it is valid UTF-8 (what the web view takes), else with each bad byte replaced.
void make_valid_utf8(std::string& text);

class EventOutbox : public std::enable_shared_from_this<EventOutbox> {
public:
    using Done = std::function<void()>;
    // Starts one batch; `done` runs (on the main thread) once the page has finished it.
    using Sender = std::function<void(const EventBatch& batch, Done done)>;

    static constexpr std::chrono::seconds kStuckLimit{10};

    static std::shared_ptr<EventOutbox> create(Sender sender);
    explicit EventOutbox(Sender sender);
    ~EventOutbox();

    void send(const std::string& event, const std::string& replaces, std::shared_ptr<const EventText> payload);
    // The web view is going: nothing more is sent.
    void close();
    // Runs `then` once the page has finished the batches holding every event sent so far (at once when
    // none waits or is on its way; also when such a batch is given up on, or the outbox closes).
    void when_delivered(std::function<void()> then);

    size_t waiting() const { return waiting_.size(); }
    bool busy() const { return in_flight_; }
    // What a stuck page gets after `kStuckLimit` (tests call it directly).
    void give_up_waiting();

private:
    struct Item {
        std::string event, key;
        std::shared_ptr<const EventText> payload;
    };
    void pump();
    void taken(std::uint64_t batch);
    void arm_watchdog();
    void disarm_watchdog();
    // Runs the waiters whose batch is done: every batch numbered up to `batch`.
    void delivered_up_to(std::uint64_t batch);

    Sender sender_;
    std::deque<Item> waiting_;
    bool in_flight_ = false;
    std::uint64_t batch_ = 0;
    unsigned watchdog_ = 0;  // GLib source id
    bool closed_ = false;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> waiters_;  // (last batch, then)
};

}  // namespace korvel::framework
