// The pages' command sockets: the frames of a call (binary bodies, headers, malformed frames), and the
// sockets' thread over a real socket pair: calls split across reads or packed into one arrive whole and
// in order, answers come back from any thread, and a page that went away ends nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "framework/page_channel.hpp"

using namespace korvel::framework;
using namespace std::chrono_literals;

namespace {

ChannelCall sample(uint32_t id, std::string command, std::string body) {
    ChannelCall c;
    c.id = id;
    c.command = std::move(command);
    c.headers = {{"Content-Type", "application/octet-stream"}, {"X-Korvel-Path", "/tmp/a b"}};
    c.body = std::move(body);
    return c;
}

uint32_t u32(std::string_view s, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

// Reads one whole frame (length in front) from `fd`; `got` keeps what came after it.
std::string read_frame(int fd, std::string& got) {
    char buf[4096];
    while (got.size() < 4 || got.size() < 4 + u32(got, 0)) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return {};
        got.append(buf, static_cast<size_t>(n));
    }
    std::string frame = got.substr(4, u32(got, 0));
    got.erase(0, 4 + frame.size());
    return frame;
}

struct Received {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<ChannelCall> calls;
    std::vector<std::string> labels;
    bool wait_for(size_t n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 5s, [&] { return calls.size() >= n; });
    }
};

}  // namespace

TEST(PageChannel, CallFramesKeepEveryByteAndRefuseTruncation) {
    std::string body("raw\0bytes\xff", 10);
    ChannelCall call = sample(7, "write_file_bytes_cmd", body);
    std::string frame = encode_channel_call(call);
    ASSERT_EQ(u32(frame, 0), frame.size() - 4);
    auto back = decode_channel_call(std::string_view(frame).substr(4));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, 7u);
    EXPECT_EQ(back->command, "write_file_bytes_cmd");
    EXPECT_EQ(back->headers, call.headers);
    EXPECT_EQ(back->body, body);
    // Every cut inside the head is refused; a cut in the body only shortens the body.
    const size_t head = frame.size() - 4 - body.size();
    for (size_t cut = 0; cut < head; ++cut)
        EXPECT_FALSE(decode_channel_call(std::string_view(frame).substr(4, cut))) << "cut at " << cut;
    // A header count far past what the frame holds.
    std::string huge = frame.substr(4, 4 + 4 + call.command.size());
    huge += std::string("\xff\xff\xff\x7f", 4);
    EXPECT_FALSE(decode_channel_call(huge));
}

TEST(PageChannel, CallsArriveWholeInOrderAndAnswersReturnFromAnyThread) {
    Received got;
    PageChannels channels([&](const std::shared_ptr<PageChannels::Connection>& from, ChannelCall call) {
        std::lock_guard lock(got.mu);
        got.labels.push_back(from->label());
        std::string body = call.body;
        uint32_t id = call.id;
        got.calls.push_back(std::move(call));
        got.cv.notify_all();
        // Answered from another thread, as a command's task does.
        std::thread([from, id, body] { from->answer(id, 200, "application/json", "[" + body + "]"); }).detach();
    });
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    channels.add(pair[0], "main");
    // Two calls in one write, then a third split byte by byte.
    std::string two = encode_channel_call(sample(1, "a", "1")) + encode_channel_call(sample(2, "b", "2"));
    ASSERT_EQ(write(pair[1], two.data(), two.size()), static_cast<ssize_t>(two.size()));
    std::string third = encode_channel_call(sample(3, "c", std::string(200000, 'x')));
    for (size_t i = 0; i < 64; ++i) ASSERT_EQ(write(pair[1], third.data() + i, 1), 1);
    std::thread rest([&] {
        ASSERT_EQ(write(pair[1], third.data() + 64, third.size() - 64), static_cast<ssize_t>(third.size() - 64));
    });
    ASSERT_TRUE(got.wait_for(3));
    rest.join();
    EXPECT_EQ(got.calls[0].command, "a");
    EXPECT_EQ(got.calls[1].command, "b");
    EXPECT_EQ(got.calls[2].body.size(), 200000u);
    EXPECT_EQ(got.labels, (std::vector<std::string>{"main", "main", "main"}));
    std::set<uint32_t> answered;
    std::string buffered;
    for (int i = 0; i < 3; ++i) {
        std::string a = read_frame(pair[1], buffered);
        ASSERT_GE(a.size(), 12u);
        uint32_t id = u32(a, 0);
        EXPECT_EQ(u32(a, 4), 200u);
        EXPECT_EQ(a.substr(12, u32(a, 8)), "application/json");
        std::string body = a.substr(12 + u32(a, 8));
        EXPECT_EQ(body, "[" + got.calls[id - 1].body + "]");
        answered.insert(id);
    }
    EXPECT_EQ(answered, (std::set<uint32_t>{1, 2, 3}));
    close(pair[1]);
}

TEST(PageChannel, APageThatWentAwayEndsNothing) {
    // Without a handler for it, a broken pipe would end the process.
    signal(SIGPIPE, SIG_DFL);
    std::shared_ptr<PageChannels::Connection> kept;
    Received got;
    PageChannels channels([&](const std::shared_ptr<PageChannels::Connection>& from, ChannelCall call) {
        std::lock_guard lock(got.mu);
        kept = from;
        got.calls.push_back(std::move(call));
        got.cv.notify_all();
    });
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    channels.add(pair[0], "main");
    std::string call = encode_channel_call(sample(1, "slow", ""));
    ASSERT_EQ(write(pair[1], call.data(), call.size()), static_cast<ssize_t>(call.size()));
    ASSERT_TRUE(got.wait_for(1));
    close(pair[1]);
    std::this_thread::sleep_for(50ms);
    kept->answer(1, 200, "application/json", std::string(1 << 20, 'x'));
    kept->answer(1, 200, "application/json", "late");
    channels.stop();
    channels.stop();
}
