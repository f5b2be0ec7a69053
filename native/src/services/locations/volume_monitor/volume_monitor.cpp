/*
 * Feeds the mount-table watcher, GIO's mount signals and direct requests into one Debouncer, whose
 * callback emits the event from the debouncer's own thread. start_volume_monitor builds the shared
 * state; the other entry points look it up in app.states() and return without effect while it is
 * not there. The watcher thread and the GIO handlers take a strong reference just while they
 * report. platform_mu guards the two flags that let each source start once.
 */
#include "services/locations/volume_monitor/volume_monitor.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "framework/app_handle.hpp"
#include "platform/volumes/mountinfo.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"

namespace korvel::services::volume_monitor {

namespace {

constexpr int kPollMs = 45'000;

std::string read_fd_all(int fd) {
    std::string out;
    char buf[8192];
    // The same descriptor is read on each pass; without the rewind a later read would begin where
    // the last one ended and find nothing.
    if (lseek(fd, 0, SEEK_SET) < 0) return out;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Joins mount point and type with a line break, so that either one changing makes a different
// entry. The set sorts the entries and folds duplicates, so a reordered table or changed mount
// options compare as equal.
std::set<std::string> mount_points(const std::string& text) {
    std::set<std::string> s;
    for (auto& m : platform::volumes::parse_mountinfo(text)) s.insert(m.mount_point + '\n' + m.fs_type);
    return s;
}

// The thread holds the state weakly: once the application (and its state) is gone, it ends.
void watcher_loop(std::weak_ptr<VolumeMonitorState> weak) {
    pthread_setname_np(pthread_self(), "korvel-volumes");
    int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    std::string last;
    // Sees fd by reference: an open descriptor is reread, and once fd is -1 each call opens the
    // file afresh.
    auto read_table = [&]() -> std::string {
        if (fd >= 0) return read_fd_all(fd);
        int f = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (f < 0) return {};
        std::string t = read_fd_all(f);
        close(f);
        return t;
    };
    // The baseline is taken before the first wait, so volumes already mounted at the start cause
    // no report.
    std::string text = read_table();
    last = mount_table_fingerprint(text);
    auto before = mount_points(text);
    if (fd < 0) log::warn("[volume_monitor] linux: cannot watch /proc/self/mountinfo; using the 45 s poll only");
    for (;;) {
        // Tested once per pass, so an idle thread can outlast the state by up to 45 s.
        if (weak.expired()) break;
        bool notified = false;
        if (fd >= 0) {
            pollfd p{fd, POLLPRI | POLLERR, 0};
            int r = poll(&p, 1, kPollMs);
            // An interrupting signal is neither a change nor a failure; the wait starts over with
            // the full timeout.
            if (r < 0 && errno == EINTR) continue;
            notified = r > 0;
            if (r < 0) {  // the notification broke: poll only from here on
                close(fd);
                fd = -1;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
        text = read_table();
        std::string fp = mount_table_fingerprint(text);
        // A wake-up that leaves mount points and types as they were ends here, without a report.
        if (fp == last) continue;
        last = fp;
        auto after = mount_points(text);
        std::string reason = "poll";
        if (notified) {
            // A new entry alone is "mounted", a lost one alone "unmounted". "/mnt/usb" going from
            // vfat to ext4 is one of each, hence "changed". A difference found without a
            // notification keeps the reason "poll".
            bool added = std::any_of(after.begin(), after.end(), [&](auto& m) { return !before.count(m); });
            bool removed = std::any_of(before.begin(), before.end(), [&](auto& m) { return !after.count(m); });
            reason = added && !removed ? "mounted" : removed && !added ? "unmounted" : "changed";
        }
        before = std::move(after);
        auto state = weak.lock();
        if (!state) break;
        if (state->debouncer) state->debouncer->request({reason, "linux"});
    }
    if (fd >= 0) close(fd);
}

void report(gpointer data, const char* reason) {
    auto* weak = static_cast<std::weak_ptr<VolumeMonitorState>*>(data);
    // lock() keeps the state alive for this call; once the state is gone the signal is ignored.
    if (auto state = weak->lock(); state && state->debouncer) state->debouncer->request({reason, "linux"});
}

void on_mount_signal(GVolumeMonitor*, GMount*, gpointer data) { report(data, "changed"); }
void on_mount_added(GVolumeMonitor*, GMount*, gpointer data) { report(data, "mounted"); }
void on_mount_removed(GVolumeMonitor*, GMount*, gpointer data) { report(data, "unmounted"); }

gboolean connect_gio_monitor(gpointer data) {
    GVolumeMonitor* monitor = g_volume_monitor_get();
    g_signal_connect(monitor, "mount-added", G_CALLBACK(on_mount_added), data);
    g_signal_connect(monitor, "mount-removed", G_CALLBACK(on_mount_removed), data);
    g_signal_connect(monitor, "mount-changed", G_CALLBACK(on_mount_signal), data);
    // Ends the idle source after one run; a second run would connect the handlers again and report
    // each signal twice.
    return G_SOURCE_REMOVE;
}

}  // namespace

std::string mount_table_fingerprint(const std::string& text) {
    std::string out;
    for (const auto& m : mount_points(text)) out += m + '\n';
    return out;
}

std::shared_ptr<VolumeMonitorState> start_volume_monitor(framework::AppHandle& app) {
    auto state = std::make_shared<VolumeMonitorState>();
    // The callback keeps this bare pointer and uses it on the debouncer's thread, so the AppHandle
    // must outlive the Debouncer.
    framework::AppHandle* handle = &app;
    state->debouncer = std::make_unique<Debouncer>(
        [handle](const DrivesChangedPayload& p) {
            nlohmann::ordered_json payload{{"reason", p.reason}, {"platform", p.platform}};
            handle->emit_all("drives-changed", nlohmann::json(payload));
        },
        kQuiet, kMaxWait);
    return state;
}

void attach_platform_volume_monitor(framework::AppHandle& app) {
    auto state = app.states().try_get<VolumeMonitorState>();
    if (!state) return;
    std::lock_guard lock(state->platform_mu);
    if (state->platform_attached) return;
    // Set while the lock is held, so of two concurrent callers just one starts a watcher.
    state->platform_attached = true;
    std::weak_ptr<VolumeMonitorState> weak = state;
    std::thread(watcher_loop, weak).detach();
}

void connect_gio_volume_monitor(framework::AppHandle& app) {
    auto state = app.states().try_get<VolumeMonitorState>();
    if (!state) return;
    std::lock_guard lock(state->platform_mu);
    if (state->gio_connected) return;
    state->gio_connected = true;
    // GIO's monitor lives on the main loop for the life of the process (the handlers' reference keeps
    // the one instance GIO hands out); its handlers hold the state weakly (one small block, kept for
    // the process). Queued like the main loop's other work, so that it runs before work posted after it.
    g_idle_add_full(G_PRIORITY_DEFAULT, connect_gio_monitor, new std::weak_ptr<VolumeMonitorState>(state), nullptr);
}

void request_drives_changed(framework::AppHandle& app, const std::string& reason, const std::string& platform) {
    auto state = app.states().try_get<VolumeMonitorState>();
    if (!state || !state->debouncer) return;
    state->debouncer->request({reason, platform});
}

}  // namespace korvel::services::volume_monitor
