#pragma once
// File-system event watching on inotify: one inotify instance and one reader thread serve every
// watch of the process (a separate instance per folder would soon hit the per-user instance limit).
//
// A watch is non-recursive: it reports changes of one folder's direct children and of the folder
// itself. Raw inotify events are turned into `NotifyEvent`s:
//   IN_CREATE                       → Create [child]
//   IN_DELETE                       → Remove [child]
//   IN_MODIFY                       → Modify/Data [child]
//   IN_ATTRIB                       → Modify/Metadata [child or the folder itself]
//   IN_MOVED_FROM + IN_MOVED_TO     → Modify/Name/Both [from, to] when both ends are in the same
//     (one cookie)                    watched folder; across two watched folders a Remove in the one
//                                     and a Create in the other
//   unmatched IN_MOVED_FROM / _TO   → Remove / Create
//   IN_DELETE_SELF, IN_MOVE_SELF    → Remove [the folder itself]; the watch reports nothing after it
//   IN_Q_OVERFLOW                   → an error report to every watch (events were lost)
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::platform::fs_events {

enum class EventKind { Any, Access, Create, Modify, Remove, Other };
enum class ModifyKind { Any, Data, Metadata, Name, Other };
enum class RenameMode { Any, To, From, Both, Other };

struct NotifyEvent {
    EventKind kind = EventKind::Any;
    ModifyKind modify = ModifyKind::Any;  // for Modify
    RenameMode rename = RenameMode::Any;  // for Modify/Name
    std::vector<std::string> paths;       // file-system bytes as they are
};

// One report: an event, or an error text (events were lost or the watcher failed).
struct Report {
    std::optional<NotifyEvent> event;
    std::string error;
};

using Callback = std::function<void(const Report&)>;

class Watcher;

// A live watch; destroying it stops the watch. No call of its callback starts after the destructor; one
// already running on the reader thread may still finish.
class Watch {
public:
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    friend class Watcher;
    Watch(std::shared_ptr<Watcher> w, std::uint64_t id) : watcher_(std::move(w)), id_(id) {}
    std::shared_ptr<Watcher> watcher_;
    std::uint64_t id_;
};

class Watcher : public std::enable_shared_from_this<Watcher> {
public:
    // Opens the inotify instance and starts the reader thread; throws korvel::Error with the system's
    // text (the instance limit, fs.inotify.max_user_instances, is named when it is the cause).
    static std::shared_ptr<Watcher> create();
    ~Watcher();

    // Watches one folder; `cb` runs on the reader thread. Throws korvel::Error: the system's text, and
    // for the watch limit a text naming fs.inotify.max_user_watches and its value.
    std::unique_ptr<Watch> watch(const std::string& dir, Callback cb);

    // How long an IN_MOVED_FROM waits for its IN_MOVED_TO in a later read before it counts as a removal.
    static constexpr std::chrono::milliseconds kMovePairWait{20};

    // Tests: stop reading the inotify queue (events pile up in the kernel until it overflows), then go on.
    // Stops (or resumes) reading the kernel's queue; true once a pause holds.
    bool pause_reading_for_tests(bool paused);

    struct Impl;

private:
    friend class Watch;
    explicit Watcher(std::shared_ptr<Impl> impl);
    void unwatch(std::uint64_t id);
    std::shared_ptr<Impl> impl_;
};

}  // namespace korvel::platform::fs_events
