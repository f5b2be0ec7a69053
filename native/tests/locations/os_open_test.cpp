// Files handed over by the system: the command-line rules, the queue, the window that comes forward,
// and the per-user hand-over socket with its bounds.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "services/locations/os_open/handover.hpp"
#include "services/locations/os_open/os_open.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

namespace oo = korvel::services::os_open;
namespace ho = korvel::services::os_open::handover;
using korvel::testing::FakeApp;
using Paths = std::vector<std::string>;

namespace {

// Follows paths from the command line or from another process into a pending queue, and checks the
// window requests and the event that tell the application to fetch them. The queue belongs to the
// process and outlives a single test, so tests that use it empty it first. The socket tests work
// in a temporary folder and stop their listener before they end.
TEST(OsOpen, CommandLineRules) {
    struct Case {
        Paths args;
        Paths want;
    } cases[] = {
        {{"-x", "--automation", "", "   "}, {}},
        {{"  /tmp/a b  "}, {"/tmp/a b"}},
        {{"file:///tmp/with%20space"}, {"/tmp/with space"}},
        {{"file://localhost/etc"}, {"/etc"}},
        {{"file://otherhost/etc", "https://example.com/x", "mailto:a@b"}, {}},
        {{"relative/dir", "relative/dir", "/abs", "/abs"}, {"relative/dir", "/abs"}},
        {{"file:///q?x=1#frag"}, {"/q"}},
        {{"file:///nul%00byte"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(oo::paths_from_args(c.args), c.want);
    }
}

TEST(OsOpen, QueueKeepsOrderDropsRepeatsAndEmptiesOnTake) {
    oo::take_pending();
    oo::enqueue({"/b", "/a"});
    // "/a" is still pending from the first call, so it keeps its earlier place and only "/c" is
    // added.
    oo::enqueue({"/a", "/c"});
    EXPECT_EQ(oo::take_pending(), (Paths{"/b", "/a", "/c"}));
    EXPECT_EQ(oo::take_pending(), Paths{});
}

TEST(OsOpen, HandOverRaisesAMainWindowAndAnnounces) {
    oo::take_pending();
    FakeApp app;
    // The focused window is the settings window, so the requests checked below show that a main
    // window is chosen over the one with the focus.
    app.open_window("korvel-settings").info.focused = true;
    app.open_window("main");
    // Neither address yields a path, so no window may be raised and no event sent.
    oo::handle_opened_urls(app, {"https://x.test/", "mailto:x"});
    EXPECT_TRUE(app.events().empty());
    EXPECT_TRUE(app.requests().empty());

    oo::handle_opened_urls(app, {"file:///srv/a", "file:///srv/a"});
    auto req = app.requests();
    EXPECT_NE(std::find(req.begin(), req.end(), "show main"), req.end());
    EXPECT_NE(std::find(req.begin(), req.end(), "focus main"), req.end());
    auto ev = app.events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].target, "*");
    EXPECT_EQ(ev[0].event, "os-open");
    // The event carries no paths; the receiver has to take them from the queue.
    EXPECT_TRUE(ev[0].payload.is_null());
    EXPECT_EQ(oo::take_pending(), Paths{"/srv/a"});

    // With no window open nothing is announced, but the path stays queued until someone takes it.
    FakeApp none;
    oo::handle_handed_over_paths(none, {"/kept"});
    EXPECT_TRUE(none.events().empty());
    EXPECT_EQ(oo::take_pending(), Paths{"/kept"});
}

TEST(Handover, BatchBounds) {
    Paths ok{"/a", "/b c"};
    EXPECT_EQ(ho::decode_batch(ho::encode_batch(ok)), ok);
    // An empty batch is valid and decodes to an empty list, which is different from the missing
    // result of a refused one.
    EXPECT_EQ(ho::decode_batch(""), Paths{});
    EXPECT_FALSE(ho::decode_batch(ho::encode_batch({std::string("/a\0b", 4)})));  // NUL inside
    EXPECT_FALSE(ho::decode_batch(ho::encode_batch({""})));                       // empty path
    EXPECT_FALSE(ho::decode_batch(ho::encode_batch({std::string(ho::kMaxPathBytes + 1, 'x')})));
    // The limit itself is allowed: kMaxPaths paths pass on the next line, one more is refused.
    EXPECT_FALSE(ho::decode_batch(ho::encode_batch(Paths(ho::kMaxPaths + 1, "/p"))));
    EXPECT_TRUE(ho::decode_batch(ho::encode_batch(Paths(ho::kMaxPaths, "/p"))));
    std::string cut = ho::encode_batch({"/abc"});
    cut.pop_back();
    EXPECT_FALSE(ho::decode_batch(cut));  // truncated record
}

TEST(Handover, SecondProcessHandsPathsToTheListener) {
    korvel::testing::TempDir dir("korvel-handover");
    auto sock = dir.path() / "h.sock";
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Paths> got;
    ASSERT_TRUE(ho::start_listener(
        [&](Paths p) {
            // The listener may deliver while the test is waiting, so the list is changed only
            // under the lock that the wait uses.
            std::lock_guard l(mu);
            got.push_back(std::move(p));
            cv.notify_all();
        },
        sock));
    struct stat st {};
    ASSERT_EQ(lstat(sock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second listener on the same socket is refused while the first lives.
    EXPECT_FALSE(ho::start_listener([](Paths) {}, sock));

    // The first argument is the program name and is skipped; read as a path, "korvel" would count
    // as a relative one.
    EXPECT_FALSE(ho::try_hand_over({"korvel"}, sock));  // no paths: start normally
    EXPECT_FALSE(ho::try_hand_over({"korvel", "--x"}, sock));
    // The web address is dropped and the relative path is made absolute before delivery, against
    // the working folder of the sender.
    ASSERT_TRUE(ho::try_hand_over({"korvel", "/srv/one", "rel/two", "https://x"}, sock));
    {
        std::unique_lock l(mu);
        // The condition also covers a batch that arrived before the wait began, when the
        // notification is already gone.
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return !got.empty(); }));
        char cwd[4096];
        ASSERT_TRUE(getcwd(cwd, sizeof cwd));
        EXPECT_EQ(got[0], (Paths{"/srv/one", std::string(cwd) + "/rel/two"}));
    }
    // A malformed batch is refused whole and delivers nothing.
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, sock.c_str());
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // The explicit length keeps the NUL inside the string; without it the text would end at
        // "/x" and the batch would be valid.
        std::string bad = ho::encode_batch({std::string("/x\0y", 4)});
        ASSERT_EQ(write(fd, bad.data(), bad.size()), static_cast<ssize_t>(bad.size()));
        // Closes only the sending side: the listener sees the end of the batch, and the reply can
        // still be read.
        shutdown(fd, SHUT_WR);
        // Zero-filled and read one byte short, so the reply always ends in a NUL for the
        // comparison.
        char reply[16] = {};
        ASSERT_GT(read(fd, reply, sizeof reply - 1), 0);
        EXPECT_STREQ(reply, "refused\n");
        close(fd);
    }
    ho::stop_listener();
    // Stopping the listener also removes the socket file.
    EXPECT_NE(lstat(sock.c_str(), &st), 0);
    EXPECT_FALSE(ho::try_hand_over({"korvel", "/srv/one"}, sock));  // nobody listens
    std::lock_guard l(mu);
    // Still the one batch from before: neither the refused one nor the attempt after the stop was
    // delivered.
    EXPECT_EQ(got.size(), 1u);
}

TEST(Handover, AStaleSocketIsReplaced) {
    korvel::testing::TempDir dir("korvel-handover");
    auto sock = dir.path() / "h.sock";
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    // Binding creates the socket file and closing does not remove it, so the listener below finds
    // its path already taken.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);  // bound, never listening: what a killed process leaves
    EXPECT_TRUE(ho::start_listener([](Paths) {}, sock));
    ho::stop_listener();
}

}  // namespace
