/*
 * Turns inotify's event stream into reports for callbacks, with one reader thread per Watcher.
 * Watcher::watch registers a Sub under an id and the kernel's watch descriptor; the reader's loop,
 * run, passes each event to handle, which translates it and calls the callbacks on that same
 * thread. Callers and reader share the two maps under Impl::m, while the half-read move in pending
 * belongs to the reader alone. An eventfd wakes the reader out of poll when it has to stop or
 * pause.
 */
#include "platform/fs_events/fs_events.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "utils/error.hpp"

namespace korvel::platform::fs_events {

namespace {

// IN_ONLYDIR makes adding a watch fail for anything but a folder. IN_EXCL_UNLINK ends the events
// of a child that was deleted but is still held open.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

std::string sys_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// Reads a kernel limit for an error text; "unknown" stands in when it cannot be read, so the
// message is still complete.
std::string proc_value(const char* name) {
    std::ifstream in(std::string("/proc/sys/fs/inotify/") + name);
    std::string v;
    if (!(in >> v)) v = "unknown";
    return v;
}

// Adds a slash only where one is missing: "/" and "a" give "/a", "/x" and "a" give "/x/a".
std::string join(const std::string& dir, const char* name) {
    std::string p = dir;
    if (p.empty() || p.back() != '/') p += '/';
    p += name;
    return p;
}

}  // namespace

// One registration. It is shared because the reader may still hold it while unwatch takes it out
// of the maps; alive then keeps further reports from it. The other fields are set before it enters
// the maps and stay as they are.
struct Sub {
    int wd;
    std::string dir;
    Callback cb;
    std::atomic<bool> alive{true};
};

// Owned jointly by the Watcher and the reader thread. The descriptors close only when both have
// let go, so a detached reader never polls a closed one.
struct Watcher::Impl {
    int fd = -1;
    int wake = -1;
    std::thread reader;
    std::thread::id reader_id;
    std::atomic<bool> stop{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> paused_seen{false};  // the reader is past its last read of a paused period

    std::mutex m;  // guards the maps; never held while a callback runs
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, std::shared_ptr<Sub>> subs;
    // inotify returns the same descriptor when one folder is watched twice, so each descriptor
    // leads to a list of ids.
    std::map<int, std::vector<std::uint64_t>> by_wd;

    // An IN_MOVED_FROM whose IN_MOVED_TO has not been read yet.
    struct PendingFrom {
        uint32_t cookie;
        int wd;
        std::string name;
        std::chrono::steady_clock::time_point deadline;
    };
    // At most one move waits at a time. Only the reader thread touches it, hence no lock.
    std::optional<PendingFrom> pending;

    ~Impl() {
        if (fd >= 0) ::close(fd);
        if (wake >= 0) ::close(wake);
    }

    // Returns a copy made under the lock, so the callbacks run without it and may themselves add
    // or end watches. An unknown descriptor gives an empty list.
    std::vector<std::shared_ptr<Sub>> subs_of(int wd) {
        std::lock_guard lock(m);
        std::vector<std::shared_ptr<Sub>> out;
        auto it = by_wd.find(wd);
        if (it == by_wd.end()) return out;
        for (auto id : it->second)
            if (auto s = subs.find(id); s != subs.end()) out.push_back(s->second);
        return out;
    }
    std::vector<std::shared_ptr<Sub>> all_subs() {
        std::lock_guard lock(m);
        std::vector<std::shared_ptr<Sub>> out;
        for (auto& [_, s] : subs) out.push_back(s);
        return out;
    }

    static void deliver(const std::shared_ptr<Sub>& s, const Report& r) {
        // Checked right before the call, since the watch may have ended after the list was copied.
        if (!s->alive.load()) return;
        try {
            s->cb(r);
        } catch (...) {
            // a callback's failure stays with it
        }
    }

    // Sends an event about one child name (or the folder itself, name empty) to every watch of wd.
    void child_event(int wd, EventKind kind, ModifyKind mk, const std::string& name) {
        for (auto& s : subs_of(wd)) {
            NotifyEvent ev;
            ev.kind = kind;
            ev.modify = mk;
            ev.paths.push_back(name.empty() ? s->dir : join(s->dir, name.c_str()));
            deliver(s, Report{std::move(ev), {}});
        }
    }

    // A move whose second half did not turn up went out of the watched folders, so it is reported
    // as a removal.
    void flush_pending() {
        if (!pending) return;
        auto p = std::move(*pending);
        pending.reset();
        child_event(p.wd, EventKind::Remove, ModifyKind::Any, p.name);
    }

    // Only marks the watches as ended; unwatch still has to take them out of the maps.
    void self_gone(int wd) {
        auto list = subs_of(wd);
        for (auto& s : list) {
            NotifyEvent ev;
            ev.kind = EventKind::Remove;
            ev.paths.push_back(s->dir);
            deliver(s, Report{std::move(ev), {}});
            s->alive = false;  // the folder is gone: what the watch reports afterwards is not about it
        }
    }

    void handle(const inotify_event& e) {
        // The kernel pads the name with zero bytes and counts them in len: "a.txt" can come with
        // len 16, so the length is measured up to the first zero.
        std::string name = e.len ? std::string(e.name, strnlen(e.name, e.len)) : std::string();
        // Events were lost and the kernel names no folder, so every watch is told, with an error
        // in place of an event.
        if (e.mask & IN_Q_OVERFLOW) {
            flush_pending();
            for (auto& s : all_subs()) deliver(s, Report{std::nullopt, "inotify event queue overflowed"});
            return;
        }
        if (e.mask & IN_MOVED_TO) {
            // Equal cookies mark the two halves of one move. Within one folder it becomes a single
            // rename with both paths; between two folders, a removal in the old and a creation in
            // the new.
            if (pending && pending->cookie == e.cookie) {
                auto p = std::move(*pending);
                pending.reset();
                if (p.wd == e.wd) {
                    for (auto& s : subs_of(e.wd)) {
                        NotifyEvent ev;
                        ev.kind = EventKind::Modify;
                        ev.modify = ModifyKind::Name;
                        ev.rename = RenameMode::Both;
                        ev.paths = {join(s->dir, p.name.c_str()), join(s->dir, name.c_str())};
                        deliver(s, Report{std::move(ev), {}});
                    }
                } else {
                    child_event(p.wd, EventKind::Remove, ModifyKind::Any, p.name);
                    child_event(e.wd, EventKind::Create, ModifyKind::Any, name);
                }
                return;
            }
            // Without a matching first half the file came from a place that is not watched, so it
            // counts as created. A different move still waiting is reported first, which keeps the
            // order.
            flush_pending();
            child_event(e.wd, EventKind::Create, ModifyKind::Any, name);
            return;
        }
        // The two halves of a move usually arrive next to each other, so any other event ends the
        // wait, and the removal is reported before what followed it.
        flush_pending();
        if (e.mask & IN_MOVED_FROM) {
            pending = PendingFrom{e.cookie, e.wd, name, std::chrono::steady_clock::now() + kMovePairWait};
            return;
        }
        if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            self_gone(e.wd);
            return;
        }
        if (e.mask & IN_IGNORED) {
            // The kernel dropped the watch (folder deleted, file system unmounted, or our own removal).
            std::lock_guard lock(m);
            auto it = by_wd.find(e.wd);
            if (it != by_wd.end()) {
                for (auto id : it->second)
                    if (auto s = subs.find(id); s != subs.end()) s->second->alive = false;
                // The subs entries stay until their owners call unwatch, which then finds no
                // descriptor entry and leaves the kernel alone.
                by_wd.erase(it);
            }
            return;
        }
        if (e.mask & IN_CREATE)
            child_event(e.wd, EventKind::Create, ModifyKind::Any, name);
        else if (e.mask & IN_DELETE)
            child_event(e.wd, EventKind::Remove, ModifyKind::Any, name);
        else if (e.mask & IN_MODIFY)
            child_event(e.wd, EventKind::Modify, ModifyKind::Data, name);
        else if (e.mask & IN_ATTRIB)
            child_event(e.wd, EventKind::Modify, ModifyKind::Metadata, name);
    }

    void run() {
        // Large enough for several hundred events per read (an event is 16 bytes plus its name). On
        // this thread's own stack: as a thread_local it would be part of the executable's static
        // thread storage, which every thread of the process (each pool worker, each of GTK's and
        // WebKit's) gets and clears when it starts.
        alignas(inotify_event) char buf[64 * 1024];
        while (!stop.load()) {
            int timeout = -1;
            // Without a waiting move poll sleeps until something happens. Otherwise the time left
            // is cut to whole milliseconds and one is added: 4.6 ms gives 5, where 4 would wake
            // the loop before the deadline.
            if (pending) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pending->deadline -
                                                                                  std::chrono::steady_clock::now());
                timeout = left.count() < 0 ? 0 : (int)left.count() + 1;
            }
            // The wake descriptor comes first so that a pause can leave out inotify by passing a
            // count of 1. Events then stay in the kernel's queue.
            pollfd fds[2] = {{wake, POLLIN, 0}, {fd, POLLIN, 0}};
            int nfds = paused.load() ? 1 : 2;
            paused_seen = nfds == 1;
            int r = ::poll(fds, nfds, timeout);
            if (r < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // Reading sets the eventfd's counter back to zero; otherwise poll would return at once
            // from then on.
            if (fds[0].revents & POLLIN) {
                uint64_t v;
                (void)!::read(wake, &v, sizeof v);
            }
            if (stop.load()) break;
            // When the deadline has passed but events are waiting, they are read first, as the
            // missing half of the move may be among them.
            if (pending && std::chrono::steady_clock::now() >= pending->deadline &&
                !(nfds == 2 && (fds[1].revents & POLLIN)))
                flush_pending();
            if (nfds == 2 && (fds[1].revents & POLLIN)) {
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) continue;
                // Events vary in length: with len 16 the next one starts 32 bytes on, 16 for the
                // header and 16 for the name.
                for (char* p = buf; p < buf + n;) {
                    auto* e = reinterpret_cast<inotify_event*>(p);
                    handle(*e);
                    p += sizeof(inotify_event) + e->len;
                }
            }
        }
    }

    // Several pokes before the reader wakes add up in the counter and are taken by one read.
    void poke() {
        uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
    }
};

std::shared_ptr<Watcher> Watcher::create() {
    auto impl = std::make_shared<Impl>();
    impl->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (impl->fd < 0) {
        // Saved first, because proc_value opens a file and may change errno.
        int err = errno;
        if (err == EMFILE)
            throw Error::format(
                "the system's limit of inotify instances is reached (fs.inotify.max_user_instances = {}): {}",
                proc_value("max_user_instances"), sys_text(err));
        throw Error(sys_text(err));
    }
    impl->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl->wake < 0) throw Error(sys_text(errno));
    // The reader holds the instance too, so the last Watch may even end on the reader thread.
    impl->reader = std::thread([impl] { impl->run(); });
    impl->reader_id = impl->reader.get_id();
    return std::shared_ptr<Watcher>(new Watcher(std::move(impl)));
}

Watcher::Watcher(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// stop is set before the poke, so the woken reader sees it. A thread cannot join itself, so when
// the Watcher ends inside a callback the reader is detached and finishes on its own share of Impl.
Watcher::~Watcher() {
    impl_->stop = true;
    impl_->poke();
    if (std::this_thread::get_id() == impl_->reader_id)
        impl_->reader.detach();
    else if (impl_->reader.joinable())
        impl_->reader.join();
}

std::unique_ptr<Watch> Watcher::watch(const std::string& dir, Callback cb) {
    int wd = ::inotify_add_watch(impl_->fd, dir.c_str(), kMask);
    if (wd < 0) {
        int err = errno;
        if (err == ENOSPC)
            throw Error::format(
                "the system's limit of inotify watches is reached (fs.inotify.max_user_watches = {}); raise it "
                "with sysctl: {}",
                proc_value("max_user_watches"), sys_text(err));
        throw Error(sys_text(err));
    }
    auto sub = std::make_shared<Sub>();
    sub->wd = wd;
    sub->dir = dir;
    sub->cb = std::move(cb);
    std::lock_guard lock(impl_->m);
    std::uint64_t id = impl_->next_id++;
    impl_->subs.emplace(id, std::move(sub));
    impl_->by_wd[wd].push_back(id);
    return std::unique_ptr<Watch>(new Watch(shared_from_this(), id));
}

// An unknown id does nothing. The kernel's watch goes only with the last id on its descriptor, so
// other watches of the same folder carry on. This does not wait for a callback that is already
// running.
void Watcher::unwatch(std::uint64_t id) {
    std::lock_guard lock(impl_->m);
    auto it = impl_->subs.find(id);
    if (it == impl_->subs.end()) return;
    it->second->alive = false;
    int wd = it->second->wd;
    impl_->subs.erase(it);
    auto w = impl_->by_wd.find(wd);
    if (w == impl_->by_wd.end()) return;
    std::erase(w->second, id);
    if (w->second.empty()) {
        impl_->by_wd.erase(w);
        ::inotify_rm_watch(impl_->fd, wd);  // fails harmlessly when the kernel already dropped it
    }
}

// Waits for about a minute at the least before it gives up and returns false. Lifting the pause
// does not wait and returns true.
bool Watcher::pause_reading_for_tests(bool paused) {
    impl_->paused = paused;
    impl_->poke();
    // A pause holds only once the reader has seen it: until then it may still read what comes. On a
    // loaded machine the reader can take a while to come round; the caller learns whether it did.
    for (int i = 0; paused && !impl_->paused_seen.load() && i < 60000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !paused || impl_->paused_seen.load();
}

Watch::~Watch() { watcher_->unwatch(id_); }

}  // namespace korvel::platform::fs_events
