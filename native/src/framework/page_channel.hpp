#pragma once
// The command sockets: each page's commands and their answers, carried between the page's process
// (native/web_process/page_process.cpp) and this one over a stream socket of that page's own, read
// and written on a thread of their own. The window's main loop takes no part: while it draws a frame
// (a whole page copied in software, tens of milliseconds on a loaded machine) calls still arrive and
// answers still leave.
//
// Frames, both ways: a 32-bit length (little-endian) and that many bytes. A call: id, command length,
// command, header count, (name length, name, value length, value) per header, then the body. An
// answer: id, status, content-type length, content type, then the body. Numbers are 32-bit,
// little-endian.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/ipc.hpp"

namespace korvel::framework {

// One call as it came off a socket.
struct ChannelCall {
    uint32_t id = 0;
    std::string command;
    ipc::Headers headers;
    std::string body;
};

// The call in a frame's bytes (without the length in front); nothing for a malformed frame.
std::optional<ChannelCall> decode_channel_call(std::string_view frame);
// A call's frame, length in front (what the page's process sends).
std::string encode_channel_call(const ChannelCall& call);
// An answer's frame, length in front.
std::string encode_channel_answer(uint32_t id, unsigned status, std::string_view content_type, std::string_view body);

class PageChannels {
public:
    class Connection;
    // Called on the channels' thread, in the order of each socket's calls.
    using OnCall = std::function<void(const std::shared_ptr<Connection>& from, ChannelCall call)>;

    // One page's socket, answered from any thread.
    class Connection {
    public:
        Connection(PageChannels& owner, int fd, std::string label) : owner_(owner), fd_(fd), label_(std::move(label)) {}
        const std::string& label() const { return label_; }
        // Queues the answer; dropped once the socket has closed.
        void answer(uint32_t id, unsigned status, std::string_view content_type, std::string_view body);

    private:
        friend class PageChannels;
        PageChannels& owner_;
        int fd_;
        std::string label_;
        std::string in_;
        std::mutex out_mutex_;
        std::string out_;      // answers not yet written whole
        size_t out_at_ = 0;    // how much of out_ is written
        bool closed_ = false;  // under out_mutex_
    };

    explicit PageChannels(OnCall on_call);
    ~PageChannels();
    PageChannels(const PageChannels&) = delete;
    PageChannels& operator=(const PageChannels&) = delete;

    // Serves `fd` (one end of a socket pair; taken over) for the window `label`.
    void add(int fd, std::string label);
    // Closes the sockets of the window `label`.
    void drop(const std::string& label);
    // Closes every socket and ends the thread. Idempotent.
    void stop();

private:
    void loop();
    void wake();
    void close_connection(const std::shared_ptr<Connection>& c);

    OnCall on_call_;
    int wake_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex mu_;
    std::vector<std::shared_ptr<Connection>> connections_;  // under mu_
    std::vector<std::shared_ptr<Connection>> adding_;       // under mu_, taken by the thread
    std::vector<std::string> dropping_;                     // under mu_
    std::thread thread_;
};

}  // namespace korvel::framework
