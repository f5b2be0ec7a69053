#pragma once
// Events on their way into one web view.
//
// Payloads travel as JSON text inside string literals and are read with JSON.parse in the page: its
// script parser never sees a large object literal. A payload may keep one list apart in slices (a
// folder's whole listing): the page parses them one after another, yielding to its other work between
// slices, and hands the event on once the list is whole.
//
// The outbox sends everything it holds as one batch (one asynchronous function the page runs) when the
// page has finished the batch before; while the page is still busy, new events wait. An event sent
// with a `replaces` key drops a waiting event of the same name and key (the newer one stands for it and
// takes its place at the end), so a page that falls behind receives the latest listing of a folder,
// not every one before it. Events keep the order in which they were sent; the page receives a
// subsequence of them.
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

namespace korvel::framework {

// One event of a batch: a statement of the batch function (see `batch_script`).
std::string event_statement(std::string_view event, const EventText& payload);
// The body of the asynchronous function that delivers the statements to the page's event bridge.
std::string batch_script(const std::vector<std::shared_ptr<const std::string>>& statements);

class EventOutbox : public std::enable_shared_from_this<EventOutbox> {
public:
    using Done = std::function<void()>;
    // Starts one batch; `done` runs (on the main thread) once the page has finished it.
    using Sender = std::function<void(const std::string& body, Done done)>;

    static constexpr std::chrono::seconds kStuckLimit{10};

    static std::shared_ptr<EventOutbox> create(Sender sender);
    explicit EventOutbox(Sender sender);
    ~EventOutbox();

    void send(const std::string& event, const std::string& replaces, std::shared_ptr<const std::string> statement);
    // The web view is going: nothing more is sent.
    void close();

    size_t waiting() const { return waiting_.size(); }
    bool busy() const { return in_flight_; }
    // What a stuck page gets after `kStuckLimit` (tests call it directly).
    void give_up_waiting();

private:
    struct Item {
        std::string event, key;
        std::shared_ptr<const std::string> statement;
    };
    void pump();
    void taken(std::uint64_t batch);
    void arm_watchdog();
    void disarm_watchdog();

    Sender sender_;
    std::deque<Item> waiting_;
    bool in_flight_ = false;
    std::uint64_t batch_ = 0;
    unsigned watchdog_ = 0;  // GLib source id
    bool closed_ = false;
};

}  // namespace korvel::framework
