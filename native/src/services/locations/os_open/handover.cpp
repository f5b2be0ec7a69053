/*
 * Passes the paths of a new launch to a process already running on the same home tree, over the
 * session bus or a Unix socket. On the socket road, try_hand_over encodes the paths and waits for
 * a reply, while the listener thread accepts, checks and decodes them in serve() and calls the
 * deliver callback. Both sides derive the socket name from the home path, so they meet without
 * further agreement. The listener's descriptors, socket path and thread are shared state behind
 * one mutex, created by start_listener and torn down by stop_listener.
 */
#include "services/locations/os_open/handover.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <gio/gio.h>
#include <fmt/format.h>

#include "framework/app_handle.hpp"
#include "paths/paths.hpp"
#include "services/locations/os_open/os_open.hpp"
#include "utils/log.hpp"

namespace korvel::services::os_open::handover {

namespace fs = std::filesystem;

namespace {

// The socket name and the application id are both built from this value. Launcher and running
// process must compute the same number for the same home path, or they no longer find each other.
uint64_t fnv1a(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// $XDG_RUNTIME_DIR when it is ours and closed to others; else /tmp/korvel-<uid>, made 0700.
std::optional<fs::path> private_dir() {
    // lstat looks at the entry itself, so a symbolic link is not accepted as the folder. The mask
    // demands that group and others have no rights: 0700 & 077 is 0 and passes, 0755 & 077 is 055
    // and fails.
    auto ours = [](const fs::path& d) {
        struct stat st {};
        return lstat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
    };
    if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt && ours(rt)) return fs::path(rt);
    fs::path d = fs::path("/tmp") / ("korvel-" + std::to_string(getuid()));
    // The result is ignored on purpose: the folder usually exists from an earlier run, and the
    // check that follows decides in either case whether it can be used.
    mkdir(d.c_str(), 0700);
    if (ours(d)) return d;
    return std::nullopt;
}

bool fill_addr(const fs::path& p, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string s = p.string();
    // The size must stay below the array's, so that at least one zero byte from the memset remains
    // as terminator. With Linux's 108 bytes the longest path is 107.
    if (s.empty() || s.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size());
    return true;
}

bool write_all(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        // send may take only part of the data, hence the offset. MSG_NOSIGNAL turns a peer that
        // has gone away into an error return; without it SIGPIPE would end the process.
        ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// The limits apply to each single recv or send, which then fails with an error instead of blocking
// on.
void set_timeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Guards the listener state below. g_listen_fd at 0 or above means that a listener exists.
std::mutex g_mu;
// The socket's path for the signal handler (written before the handler is installed).
char g_socket_text[sizeof(sockaddr_un::sun_path)] = {};
int g_listen_fd = -1;
// A pipe that ends the listener's poll: stop_listener writes to the second end, the thread watches
// the first.
int g_wake[2] = {-1, -1};
fs::path g_socket;
std::thread g_thread;

void serve(int client, const Deliver& deliver) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel reports the uid of the connecting process, so the sender cannot state it itself.
    // This comes before any byte is read.
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
        log::warn("[os_open] refused a hand-over from uid {}", static_cast<long>(cred.uid));
        return;
    }
    set_timeouts(client, 2);
    std::string data;
    char buf[8192];
    for (;;) {
        ssize_t n = recv(client, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;  // timed out or broken: nothing is taken
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
        // Checked after each chunk, so the buffer never grows beyond the limit plus one 8192-byte
        // read.
        if (data.size() > kMaxBatchBytes) {
            write_all(client, "refused\n");
            return;
        }
    }
    auto batch = decode_batch(data);
    if (!batch) {
        write_all(client, "refused\n");
        return;
    }
    // The answer goes out before the callback runs, so the launcher does not wait for its work.
    // The probing connections of start_listener and sweep_stale_sockets close without sending
    // anything and arrive here as a valid empty batch, so `deliver` must cope with an empty
    // vector.
    write_all(client, "ok\n");
    deliver(std::move(*batch));
}

}  // namespace

fs::path socket_path() {
    auto dir = private_dir();
    // An empty path means that there is no socket road; try_hand_over and start_listener both
    // answer false for it.
    if (!dir) return {};
    char name[64];
    std::snprintf(name, sizeof name, "korvel-%016llx.sock",
                  static_cast<unsigned long long>(fnv1a(paths::korvel_home().string())));
    return *dir / name;
}

std::string encode_batch(const std::vector<std::string>& paths) {
    std::string out;
    for (const auto& p : paths) {
        uint32_t n = static_cast<uint32_t>(p.size());
        // Highest byte first: "ab" becomes 00 00 00 02 61 62.
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
        out += p;
    }
    return out;
}

std::optional<std::vector<std::string>> decode_batch(const std::string& bytes) {
    if (bytes.size() > kMaxBatchBytes) return std::nullopt;
    std::vector<std::string> out;
    size_t i = 0;
    while (i < bytes.size()) {
        // The index never passes the size, so the subtraction cannot wrap. Fewer than four bytes
        // left is a cut-off length, and a record after the last permitted path refuses the whole
        // batch.
        if (bytes.size() - i < 4 || out.size() == kMaxPaths) return std::nullopt;
        uint32_t n = 0;
        // The cast keeps bytes from 0x80 up from being sign-extended and spoiling the higher bits.
        // 00 00 01 04 reads as 260.
        for (int k = 0; k < 4; ++k) n = (n << 8) | static_cast<unsigned char>(bytes[i + k]);
        i += 4;
        // The length is compared with what remains, not added to the index, so a huge value cannot
        // overflow its way past the check.
        if (n == 0 || n > kMaxPathBytes || n > bytes.size() - i) return std::nullopt;
        std::string path = bytes.substr(i, n);
        if (path.find('\0') != std::string::npos) return std::nullopt;
        out.push_back(std::move(path));
        i += n;
    }
    return out;
}

std::vector<std::string> launch_paths(const std::vector<std::string>& argv) {
    if (argv.size() < 2) return {};
    // The first argument is the program itself. paths_from_args removes options and duplicates and
    // turns file URLs into absolute paths, so only plain relative arguments are left to complete.
    std::vector<std::string> args(argv.begin() + 1, argv.end());
    auto paths = paths_from_args(args);
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    // Normalising works on the text alone: "../a.txt" started in "/home/u" becomes "/home/a.txt",
    // whether or not the file exists. If the current folder cannot be read, relative paths stay as
    // they are.
    for (auto& p : paths)
        if (!p.empty() && p.front() != '/' && !ec) p = (cwd / p).lexically_normal().string();
    if (paths.size() > kMaxPaths) paths.resize(kMaxPaths);
    std::erase_if(paths, [](const std::string& p) { return p.size() > kMaxPathBytes; });
    return paths;
}

// The "h" before the digits matters: an element of a bus name must not begin with a digit, and the
// hash often does.
std::string application_id() { return fmt::format("com.korvel.Korvel.h{:016x}", fnv1a(paths::korvel_home().string())); }

bool session_bus_available() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address && *address;
}

BusHandOff hand_over_on_session_bus(const std::vector<std::string>& paths, std::chrono::milliseconds timeout,
                                    const std::string& id) {
    if (!session_bus_available() || !g_application_id_is_valid(id.c_str())) return BusHandOff::NoneRunning;
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        log::debug("[os_open] no session bus: {}", err ? err->message : "unknown error");
        g_clear_error(&err);
        return BusHandOff::NoneRunning;
    }
    // GDBus reads -1 as its own default timeout, so the value is raised to at least 1. The limit
    // applies to each of the two calls below separately.
    const int ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, timeout.count()));
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, ms, nullptr, &err);
    // Stays FALSE when the query itself fails, so a bus that does not answer is treated as nobody
    // running.
    gboolean has_owner = FALSE;
    if (owned) {
        g_variant_get(owned, "(b)", &has_owner);
        g_variant_unref(owned);
    }
    g_clear_error(&err);
    if (!has_owner) {
        g_object_unref(bus);
        return BusHandOff::NoneRunning;
    }
    // The object path GApplication derives from its id.
    std::string object_path = "/" + id;
    // "com.korvel.Korvel.h00ff" becomes "/com/korvel/Korvel/h00ff".
    for (char& c : object_path) {
        if (c == '.')
            c = '/';
        else if (c == '-')
            c = '_';
    }
    // The builder is consumed by whichever g_variant_new below takes it, so it needs no clearing.
    // Tokens are checked as UTF-8 first, because a GVariant string must not hold anything else.
    GVariantBuilder platform;
    g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
    // The launch's activation token lets the window manager give the running window the focus.
    for (const char* var : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
        if (const char* token = std::getenv(var); token && *token && g_utf8_validate(token, -1, nullptr))
            g_variant_builder_add(
                &platform, "{sv}",
                std::string_view(var) == "XDG_ACTIVATION_TOKEN" ? "activation-token" : "desktop-startup-id",
                g_variant_new_string(token));
    GVariant* params = nullptr;
    const char* method = "Activate";
    if (paths.empty()) {
        params = g_variant_new("(a{sv})", &platform);
    } else {
        method = "Open";
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        for (const auto& p : paths) {
            // The conversion needs an absolute path and answers null otherwise; such a path is
            // left out while the rest still goes.
            gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
            if (uri) g_variant_builder_add(&uris, "s", uri);
            g_free(uri);
        }
        params = g_variant_new("(assa{sv})", &uris, "", &platform);
    }
    // The call consumes the floating params. NO_AUTO_START keeps the bus from launching a service
    // if the owner vanished after the query; the call then fails and counts as Failed.
    GVariant* reply = g_dbus_connection_call_sync(bus, id.c_str(), object_path.c_str(), "org.gtk.Application", method,
                                                  params, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, ms, nullptr, &err);
    BusHandOff out = BusHandOff::Delivered;
    if (reply) {
        g_variant_unref(reply);
    } else {
        log::warn("[os_open] the Korvel running on this home tree did not take the launch ({}); starting another",
                  err ? err->message : "unknown error");
        out = BusHandOff::Failed;
    }
    g_clear_error(&err);
    g_object_unref(bus);
    return out;
}

size_t sweep_stale_sockets(const fs::path& dir) {
    size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with("korvel-") || !name.ends_with(".sock")) continue;
        struct stat st {};
        if (lstat(it->path().c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != getuid()) continue;
        sockaddr_un addr;
        if (!fill_addr(it->path(), addr)) continue;
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0) continue;
        // Only ECONNREFUSED shows that nobody listens. After any other failure the socket stays,
        // since its owner may be alive. errno is read before close() can change it.
        const bool refused =
            connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == ECONNREFUSED;
        close(probe);
        if (refused && unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

bool try_hand_over(const std::vector<std::string>& argv, const fs::path& socket) {
    if (socket.empty()) return false;
    auto paths = launch_paths(argv);
    // A launch without paths is not handed over on this road.
    if (paths.empty()) return false;

    sockaddr_un addr;
    if (!fill_addr(socket, addr)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    set_timeouts(fd, 3);
    bool handed = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        if (write_all(fd, encode_batch(paths))) {
            // Closing the sending side marks the end of the batch. Without it serve() would keep
            // reading until its timeout and take nothing.
            shutdown(fd, SHUT_WR);
            char reply[16] = {};
            ssize_t n = recv(fd, reply, sizeof reply - 1, 0);
            // Anything but a reply starting with "ok", including "refused", a timeout or a closed
            // connection, counts as not handed over, and the launch goes on by itself.
            handed = n > 0 && std::strncmp(reply, "ok", 2) == 0;
        }
    }
    close(fd);
    return handed;
}

bool start_listener(Deliver deliver, const fs::path& socket) {
    std::lock_guard lock(g_mu);
    if (g_listen_fd >= 0 || socket.empty()) return false;
    sockaddr_un addr;
    if (!fill_addr(socket, addr)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // bind creates the socket file and fails with EADDRINUSE if the name exists, even when no
    // process is behind it any more.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EADDRINUSE) {
            close(fd);
            return false;
        }
        // Taken: a live Korvel answers, a stale socket of a killed one does not and is replaced.
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0) close(probe);
        struct stat st {};
        if (live || lstat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != getuid() ||
            unlink(socket.c_str()) != 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            return false;
        }
    }
    // Done before listen(), as connections are refused until then, so none gets in under the wider
    // mode.
    chmod(socket.c_str(), 0600);
    if (listen(fd, 8) != 0 || pipe2(g_wake, O_CLOEXEC) != 0) {
        close(fd);
        unlink(socket.c_str());
        return false;
    }
    g_listen_fd = fd;
    g_socket = socket;
    // A process ended by SIGTERM (a session logout, `kill`) removes its socket too; the default action
    // then ends it as before.
    std::snprintf(g_socket_text, sizeof g_socket_text, "%s", socket.c_str());
    struct sigaction term {};
    term.sa_handler = [](int sig) {
        // The handler limits itself to unlink and raise, which are allowed in a signal handler; it
        // reads a plain char array because the path object and the mutex are not usable there.
        if (g_socket_text[0]) ::unlink(g_socket_text);
        ::raise(sig);
    };
    // The default action is restored on entry to the handler. The raised signal stays blocked
    // until the handler returns, and then ends the process.
    term.sa_flags = SA_RESETHAND;
    sigemptyset(&term.sa_mask);
    ::sigaction(SIGTERM, &term, nullptr);
    int wake = g_wake[0];
    // The descriptors are copied into the thread, so it never touches the globals or the mutex.
    // Clients are served one after another on this thread, and `deliver` runs here too.
    g_thread = std::thread([fd, wake, deliver = std::move(deliver)] {
        pthread_setname_np(pthread_self(), "korvel-handover");
        for (;;) {
            pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            int r = poll(p, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            // The wake pipe is looked at before the socket, so a stop request wins over a waiting
            // client.
            if (r < 0 || (p[1].revents & POLLIN)) return;
            int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            serve(client, deliver);
            close(client);
        }
    });
    return true;
}

void stop_listener() {
    std::thread t;
    {
        std::lock_guard lock(g_mu);
        if (g_listen_fd < 0) return;
        (void)!write(g_wake[1], "x", 1);
        // The thread is moved out under the lock but joined without it. Calling this from
        // `deliver` would make the thread join itself, which fails.
        t = std::move(g_thread);
    }
    if (t.joinable()) t.join();
    std::lock_guard lock(g_mu);
    // The descriptors are closed only after the join, so the thread cannot poll a number that has
    // been closed or reused.
    close(g_listen_fd);
    close(g_wake[0]);
    close(g_wake[1]);
    g_listen_fd = g_wake[0] = g_wake[1] = -1;
    // The SIGTERM handler stays installed; with the text emptied it no longer removes anything.
    g_socket_text[0] = '\0';
    unlink(g_socket.c_str());
    g_socket.clear();
}

void start_listener_for(framework::AppHandle& app) {
    if (const fs::path socket = socket_path(); !socket.empty()) {
        if (const size_t swept = sweep_stale_sockets(socket.parent_path()))
            log::info("[os_open] removed {} socket(s) left by Korvel processes that ended", swept);
    }
    // The callback holds a bare pointer, so `app` must outlive the listener. Batches arrive on the
    // listener's thread and are moved to the main one before windows are touched.
    framework::AppHandle* handle = &app;
    start_listener([handle](std::vector<std::string> paths) {
        handle->run_on_main([handle, paths = std::move(paths)] { handle_handed_over_paths(*handle, paths); });
    });
}

}  // namespace korvel::services::os_open::handover
