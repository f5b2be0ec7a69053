/*
 * Serves the command sockets from one thread that polls them together with an eventfd. Bytes read
 * gather in a connection's in_ until a whole frame is there, which is decoded and handed to
 * on_call_. An answer is sent straight from the answering thread, and what the socket does not
 * take waits in out_ for the loop. add() and drop() only queue a request under mu_ and wake the
 * loop, which applies it. Closing goes through close_connection(), whose closed_ flag under
 * out_mutex_ keeps later answers off a closed descriptor.
 */
#include "framework/page_channel.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "utils/error.hpp"
#include "utils/log.hpp"

namespace korvel::framework {

namespace {

// Lowest byte first, whatever the machine's own order: 0x01020304 goes out as 04 03 02 01.
void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The caller must have checked that four bytes exist at `at`. The cast through unsigned char stops
// a byte such as 0xff from being sign-extended where char is signed, which would set the higher
// bits of the result.
uint32_t get_u32(std::string_view s, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

void put_text(std::string& out, std::string_view text) {
    put_u32(out, static_cast<uint32_t>(text.size()));
    out.append(text);
}

// The text at `at` after its length, moving past it; nothing when the frame is too short.
std::optional<std::string> get_text(std::string_view s, size_t& at) {
    // The checks subtract from the size instead of adding to `at`, so a huge length cannot wrap
    // around; this relies on `at` never being past the end.
    if (s.size() - at < 4) return std::nullopt;
    uint32_t n = get_u32(s, at);
    at += 4;
    if (s.size() - at < n) return std::nullopt;
    std::string out(s.substr(at, n));
    at += n;
    return out;
}

// Fills in the four bytes the encoders reserve at the front, once the size is known. The length
// does not count itself: a 20-byte string gets 16.
void set_length(std::string& frame) {
    uint32_t len = static_cast<uint32_t>(frame.size() - 4);
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((len >> (8 * i)) & 0xff);
}

// A frame longer than this ends the connection: no call of ours is that big.
constexpr uint32_t kFrameLimit = 0xfff00000u;

}  // namespace

std::optional<ChannelCall> decode_channel_call(std::string_view frame) {
    ChannelCall call;
    if (frame.size() < 4) return std::nullopt;
    call.id = get_u32(frame, 0);
    size_t at = 4;
    auto command = get_text(frame, at);
    if (!command || frame.size() - at < 4) return std::nullopt;
    call.command = std::move(*command);
    uint32_t count = get_u32(frame, at);
    at += 4;
    // A header takes at least 8 bytes, its two lengths, so a count the rest of the frame cannot
    // hold is refused before the loop. With 20 bytes left, at most 2 headers pass.
    if (count > (frame.size() - at) / 8) return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
        auto name = get_text(frame, at);
        if (!name) return std::nullopt;
        auto value = get_text(frame, at);
        if (!value) return std::nullopt;
        call.headers.emplace_back(std::move(*name), std::move(*value));
    }
    // The body has no length of its own: it is whatever follows the last header, possibly nothing.
    call.body = std::string(frame.substr(at));
    return call;
}

std::string encode_channel_call(const ChannelCall& call) {
    std::string out(4, '\0');
    put_u32(out, call.id);
    put_text(out, call.command);
    put_u32(out, static_cast<uint32_t>(call.headers.size()));
    for (auto& [k, v] : call.headers) {
        put_text(out, k);
        put_text(out, v);
    }
    out += call.body;
    set_length(out);
    return out;
}

std::string encode_channel_answer(uint32_t id, unsigned status, std::string_view content_type, std::string_view body) {
    std::string out(4, '\0');
    // 16 is the fixed part: frame length, id, status and content-type length, four bytes each.
    out.reserve(16 + content_type.size() + body.size());
    put_u32(out, id);
    put_u32(out, status);
    put_text(out, content_type);
    out.append(body);
    set_length(out);
    return out;
}

void PageChannels::Connection::answer(uint32_t id, unsigned status, std::string_view content_type,
                                      std::string_view body) {
    std::string frame = encode_channel_answer(id, status, content_type, body);
    {
        // Held across the sends too: it keeps frames from two answering threads from mixing, and
        // keeps close_connection() from closing fd_ in the middle of a write.
        std::lock_guard lock(out_mutex_);
        if (closed_) return;
        // Written at once from the answering thread when nothing waits before it: the answer does
        // not wait for the sockets' thread to be woken (several milliseconds on a loaded machine).
        if (out_.empty()) {
            size_t at = 0;
            while (at < frame.size()) {
                ssize_t n = send(fd_, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
                if (n > 0)
                    at += static_cast<size_t>(n);
                else if (n < 0 && errno == EINTR)
                    continue;
                else
                    break;  // full, or broken: the sockets' thread finds out which
            }
            if (at == frame.size()) return;
            // Only the unsent tail is queued: if 60 bytes of a 100-byte frame went out, the other
            // 40 wait in out_, and later answers line up behind them.
            frame.erase(0, at);
        }
        out_ += frame;
        // Under the lock: once stop() has closed this connection, nothing here touches the owner.
        owner_.wake();
    }
}

PageChannels::PageChannels(OnCall on_call) : on_call_(std::move(on_call)) {
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) throw Error("the command sockets cannot start: no event descriptor");
    // Started last, because the loop polls wake_fd_ from its first round.
    thread_ = std::thread([this] { loop(); });
}

PageChannels::~PageChannels() { stop(); }

void PageChannels::wake() {
    uint64_t one = 1;
    ssize_t n = write(wake_fd_, &one, sizeof one);
    (void)n;
}

void PageChannels::add(int fd, std::string label) {
    // The loop reads until the socket reports EAGAIN, and answer() sends from its caller's thread;
    // on a blocking descriptor either could hang.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    {
        std::lock_guard lock(mu_);
        adding_.push_back(std::make_shared<Connection>(*this, fd, std::move(label)));
    }
    wake();
}

void PageChannels::drop(const std::string& label) {
    {
        std::lock_guard lock(mu_);
        dropping_.push_back(label);
    }
    wake();
}

void PageChannels::stop() {
    // Only the first call does the work. It joins the loop's thread, so it must not come from
    // on_call_, which runs on that thread.
    if (stopping_.exchange(true)) return;
    wake();
    if (thread_.joinable()) thread_.join();
    for (auto& c : connections_) close_connection(c);
    for (auto& c : adding_) close_connection(c);
    connections_.clear();
    adding_.clear();
    // Closed after the connections: answer() wakes the loop only while its connection is open, so
    // none of them can write to this descriptor any more.
    close(wake_fd_);
}

// May be called twice for one connection, as closed_ lets the descriptor be closed only once. The
// caller must not hold out_mutex_, which is not recursive.
void PageChannels::close_connection(const std::shared_ptr<Connection>& c) {
    std::lock_guard lock(c->out_mutex_);
    if (c->closed_) return;
    c->closed_ = true;
    c->out_.clear();
    c->out_at_ = 0;
    close(c->fd_);
}

void PageChannels::loop() {
    std::vector<std::shared_ptr<Connection>> live;
    std::vector<pollfd> fds;
    char buf[1 << 16];
    while (!stopping_) {
        {
            std::lock_guard lock(mu_);
            // Additions come before drops, so a socket added and dropped between two rounds is
            // found and closed.
            for (auto& c : adding_) live.push_back(c);
            adding_.clear();
            for (auto& label : dropping_)
                for (auto& c : live)
                    if (c->label_ == label) close_connection(c);
            dropping_.clear();
            connections_ = live;
        }
        // Closed connections leave before the poll set is built, since the system may already have
        // given their descriptor numbers to something else.
        std::erase_if(live, [](const std::shared_ptr<Connection>& c) {
            std::lock_guard lock(c->out_mutex_);
            return c->closed_;
        });
        // Entry 0 is the wake descriptor, so fds[i] belongs to live[i - 1]; live must not change
        // until the round ends.
        fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
        for (auto& c : live) {
            short events = POLLIN;
            {
                std::lock_guard lock(c->out_mutex_);
                // Asked for only while something is queued: an idle socket is nearly always
                // writable, and poll would return at once, round after round.
                if (!c->out_.empty()) events |= POLLOUT;
            }
            fds.push_back(pollfd{c->fd_, events, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            log::warn("the command sockets stopped: poll failed ({})", errno);
            return;
        }
        if (fds[0].revents) {
            uint64_t n = 0;
            // Reading resets the eventfd's counter, so several wakes become one round; left
            // unread, it would keep poll from waiting.
            ssize_t r = read(wake_fd_, &n, sizeof n);
            (void)r;
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            auto& c = live[i - 1];
            // POLLHUP is not counted here, because calls sent before the page's end closed may
            // still be waiting to be read.
            bool broken = (fds[i].revents & (POLLERR | POLLNVAL)) != 0;
            if (!broken && (fds[i].revents & POLLOUT)) {
                std::lock_guard lock(c->out_mutex_);
                while (c->out_at_ < c->out_.size()) {
                    ssize_t n = send(c->fd_, c->out_.data() + c->out_at_, c->out_.size() - c->out_at_, MSG_NOSIGNAL);
                    if (n > 0) {
                        c->out_at_ += static_cast<size_t>(n);
                        // out_ must become empty again once all is sent, as that is what lets
                        // answer() write directly.
                        if (c->out_at_ == c->out_.size()) {
                            c->out_.clear();
                            c->out_at_ = 0;
                        }
                        continue;
                    }
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                    broken = true;
                    break;
                }
            }
            if (!broken && (fds[i].revents & (POLLIN | POLLHUP))) {
                for (;;) {
                    ssize_t n = read(c->fd_, buf, sizeof buf);
                    if (n > 0) {
                        c->in_.append(buf, static_cast<size_t>(n));
                        continue;
                    }
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                    broken = true;  // the page's end closed
                    break;
                }
                size_t at = 0;
                // Takes each whole frame and leaves a partial one for the next read. With 24 bytes
                // holding two frames of length 10, the first ends at 14; the second has only 6 of
                // its 10 bytes, so its 10 bytes with the length stay in in_.
                while (c->in_.size() - at >= 4) {
                    uint32_t len = get_u32(c->in_, at);
                    if (len > kFrameLimit) {
                        broken = true;
                        break;
                    }
                    if (c->in_.size() - at - 4 < len) break;
                    auto call = decode_channel_call(std::string_view(c->in_).substr(at + 4, len));
                    at += 4 + len;
                    if (!call) {
                        broken = true;
                        break;
                    }
                    // No lock is held here, so the callback may answer, add or drop. An exception
                    // leaving the thread would end the process; caught, it costs only this call.
                    try {
                        on_call_(c, std::move(*call));
                    } catch (const std::exception& e) {
                        log::warn("a command from the page's socket failed: {}", e.what());
                    }
                }
                c->in_.erase(0, at);
            }
            if (broken) close_connection(c);
        }
    }
}

}  // namespace korvel::framework
