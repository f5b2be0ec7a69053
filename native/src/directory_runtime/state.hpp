#pragma once
// The live directory runtime: one session per folder on screen (its listing, revision, leases and the
// change evidence not applied yet), the watches that feed it, and the change worker that patches or
// re-reads a session and pushes "directory-change" and "fs-change" to every window.
//
// Leases. The explorer's open demand (open_directory / release_directory) and the watch leases of
// other callers (watch_directory / unwatch_directory) are counted apart: a session and its watch end
// when neither is held, so one caller's release never ends another caller's watch.
//
// Demands. The page names each open demand (a token it makes, reused by its re-opens of the folder
// until it releases it), and its release names the demand it ends. Opens and releases run on the task
// pool, in any order: a release ends the demand only when that demand is the one held (a late release
// never ends a newer open's demand), and a named demand once released stays released, so an open that
// its release overtook (the page left the folder before the answer came) answers its listing and takes
// no demand. A release without a name ends the demand held now. While opens run, the session and the
// watch started for the read stay, whatever the releases do.
//
// Debounce. A change worker runs 75 ms after the last report, but never later than `max_delay` after
// the first report of a batch, so a folder written without pause still refreshes. Identical evidence
// is kept once; more than `max_pending` items become one "overflow" (a re-read).
//
// One worker per session: reports that arrive while it runs are taken by the same worker afterwards,
// so a slow re-read never lands after (and over) a later patch.
//
// An open that reads a folder starts its watch first. Reports that arrive during the read wait (no
// worker runs while a read is in flight) and are patched into the listing once it is recorded, so a
// change made while the folder is read is never lost.
//
// Locks: the runtime mutex is held for short steps only; never during a folder read or while emitting.
// Lock order: runtime mutex, then an outcome slot's mutex, then the folder store's locks.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "directory_runtime/evidence.hpp"
#include "framework/event_text.hpp"
#include "platform/fs_events/fs_events.hpp"
#include "services/filesystem/entry.hpp"

namespace korvel::framework {
class AppHandle;
}

namespace korvel::directory_runtime {

using services::filesystem::FileEntry;
using Clock = std::chrono::steady_clock;

// A recorded listing: never changed once made (a patch makes a new one), so the session, an event on its
// way to the windows and a worker patching it share one copy.
using Listing = std::shared_ptr<const std::vector<FileEntry>>;
Listing make_listing(std::vector<FileEntry> entries = {});

struct ListingOutcome {
    bool unavailable = false;
    Listing entries = make_listing();  // shared with the session that records it: never copied
};

struct OutcomeSlot {
    std::mutex m;
    std::condition_variable cv;
    std::optional<ListingOutcome> outcome;
};

struct DirectorySession {
    Listing entries = make_listing();
    std::vector<DirectoryEvidence> pending_evidence;
    // For each path in the pending evidence (and one slot for evidence without paths), the latest pending
    // item that touched it: a new item equal to the latest one for each of its paths adds nothing.
    std::unordered_map<std::string, std::string> pending_latest;
    bool pending_overflowed = false;
    std::optional<std::string> active_workspace_root;
    std::optional<Clock::time_point> deadline;
    std::optional<Clock::time_point> batch_started;
    std::uint64_t revision = 0;
    bool open_lease = false;         // the explorer's open demand
    std::string open_demand;         // its name (empty: a caller that names none)
    std::uint64_t opens = 0;         // opens running on this session
    std::uint64_t watch_leases = 0;  // watch_directory leases
    std::shared_ptr<OutcomeSlot> in_flight;
    bool loaded = false;
    bool folder_unavailable = false;
    bool worker_running = false;

    std::uint64_t lease_count() const { return (open_lease ? 1 : 0) + watch_leases; }
};

struct WatchLease {
    std::unique_ptr<platform::fs_events::Watch> watch;
};

struct DirectoryRuntime {
    std::map<std::string, std::shared_ptr<DirectorySession>> sessions;
    std::map<std::string, std::shared_ptr<WatchLease>> watchers;
    // Named demands released (folder key, '\0', name), the latest `kReleasedDemandsKept` of them, oldest
    // first in `released_order`.
    std::set<std::string> released_demands;
    std::deque<std::string> released_order;
};
constexpr size_t kReleasedDemandsKept = 4096;

struct DirectoryOpenResult {
    std::string path;
    std::vector<FileEntry> entries;
    std::uint64_t revision = 0;
    bool folderUnavailable = false;
};
// The same answer holding the session's recorded listing itself (never null), as the open command
// writes it: a 100,000-entry folder is not copied once more on its way to the page.
struct SharedOpenResult {
    std::string path;
    Listing entries;
    std::uint64_t revision = 0;
    bool folderUnavailable = false;
};
// {"path","entries","revision":{"filesystemGeneration"},"folderUnavailable"} written straight to text,
// the entries as their objects: the answer for callers that do not read packed entries (tools, tests).
std::string open_result_json(const DirectoryOpenResult& r);
std::string open_result_json(const SharedOpenResult& r);
// The answer for a page that reads packed entries: the JSON text with the packed head at "entries",
// a zero byte, and the packed tail; the objects' text (`open_result_json`), with `packed` false, for a
// listing that has no packed form (services/filesystem/entry.hpp).
std::string open_result_packed(const SharedOpenResult& r, bool& packed);

struct DirectoryChangePayload {
    std::string path;
    std::uint64_t revision = 0;
    std::vector<DirectoryEvidence> evidence;
    Listing entries;  // none: no entries
    bool folderUnavailable = false;
};
void to_json(nlohmann::json& j, const DirectoryChangePayload& p);
// The same object written straight to text, its entries in slices of `kChangeSliceEntries` as compact
// rows that the page expands into the entries' objects (the listing of a big folder is sent again
// after each change: as objects it would be tens of megabytes; the page reads it a slice at a time).
constexpr size_t kChangeSliceEntries = 2000;
constexpr size_t kChangeWriters = 4;  // threads that write the slices of a big listing
framework::EventText change_event_text(const DirectoryChangePayload& p);

struct RuntimeOptions {
    std::chrono::milliseconds debounce{75};
    std::chrono::milliseconds max_delay{500};    // a batch waits at most this long after its first report
    size_t max_pending = 10000;                  // pending evidence beyond this becomes one "overflow"
    std::chrono::milliseconds read_limit{8000};  // an open waits this long for a listing
    // The shallow listing (tests replace it to slow it down or make it fail).
    std::function<std::vector<FileEntry>(const std::string& key, const std::optional<std::string>& active_root,
                                         const std::set<std::string>& roots)>
        reader;
};

class DirectoryRuntimeState : public std::enable_shared_from_this<DirectoryRuntimeState> {
public:
    static std::shared_ptr<DirectoryRuntimeState> create(RuntimeOptions options = {});
    explicit DirectoryRuntimeState(RuntimeOptions options);

    // The runtime mutex; fails with "Directory Runtime lock is poisoned" after a holder failed inside it.
    class Guard {
    public:
        explicit Guard(DirectoryRuntimeState& s);
        ~Guard();
        DirectoryRuntime& operator*() { return s_.runtime_; }
        DirectoryRuntime* operator->() { return &s_.runtime_; }
        void release();

    private:
        DirectoryRuntimeState& s_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };
    Guard lock() { return Guard(*this); }

    // `demand` names the open demand this open takes (empty: none named).
    DirectoryOpenResult open_directory(const std::string& path, const std::optional<std::string>& active_workspace_root,
                                       bool force, framework::AppHandle& app, const std::string& demand = {});
    // `open_directory` answering the recorded listing without copying it.
    SharedOpenResult open_directory_shared(const std::string& path,
                                           const std::optional<std::string>& active_workspace_root, bool force,
                                           framework::AppHandle& app, const std::string& demand = {});
    // The explorer's open demand `demand` ends (release_directory_cmd); with no name, the one held now.
    void release_directory(const std::string& path, const std::string& demand = {});
    // One watch lease more / less (watch_directory_cmd / unwatch_directory_cmd).
    void retain_watch(const std::string& path, framework::AppHandle& app);
    void release_watch(const std::string& path);

    // The watcher callback: one report about the folder of `key`.
    void queue_evidence(const std::string& key, const platform::fs_events::Report& report, framework::AppHandle& app);

    // The one inotify watcher of the runtime (created on first use).
    std::shared_ptr<platform::fs_events::Watcher> watcher();
    const RuntimeOptions& options() const { return options_; }
    // Ends the runtime's work with the application it was given: the watches end, no worker starts any
    // more, sleeping workers wake, and the call returns once every worker and listing thread has
    // finished (workers hold the application by reference, listing threads run the reader). Opens and watch requests
    // made afterwards start no worker. The desktop application ends its process without it; an application that goes
    // before the process (a test's) calls it first.
    void stop();

    // Tests: a session's state, copied under the lock (nothing when there is none).
    std::optional<DirectorySession> session_snapshot(const std::string& key);
    bool is_watched(const std::string& key);

private:
    friend class Guard;
    std::vector<FileEntry> read_listing(const std::string& key, const std::optional<std::string>& active_root,
                                        const std::set<std::string>& roots);
    ListingOutcome read_timed(const std::string& key, const std::optional<std::string>& active_root,
                              const std::set<std::string>& roots);
    void ensure_watch_locked(DirectoryRuntime& rt, const std::string& key, framework::AppHandle& app);
    void append_evidence_locked(DirectorySession& s, std::vector<DirectoryEvidence> ev);
    void start_worker_locked(const std::shared_ptr<DirectorySession>& s, const std::string& key,
                             framework::AppHandle& app);
    void run_worker(const std::string& key, const std::weak_ptr<DirectorySession>& mine, framework::AppHandle& app);
    void end_session_if_unleased(DirectoryRuntime& rt, const std::string& key);
    static bool demand_released_locked(const DirectoryRuntime& rt, const std::string& key, const std::string& demand);

    void thread_finished();

    RuntimeOptions options_;
    std::mutex mutex_;
    bool poisoned_ = false;
    // Under `mutex_`: workers and listing threads started and not finished; `stop` was called. `wake_`
    // ends a worker's wait for its batch early, `idle_` tells `stop` that the last thread has finished.
    size_t threads_ = 0;
    bool stopping_ = false;
    std::condition_variable wake_, idle_;
    DirectoryRuntime runtime_;
    std::mutex watcher_mutex_;
    std::shared_ptr<platform::fs_events::Watcher> watcher_;
};

// The Structured Folder roots known to the folder store (empty before it is registered).
std::set<std::string> structured_root_set(framework::AppHandle& app);
// Posts "directory-change" then "fs-change" {path} to every window; a window that has not taken the
// previous listing of this folder yet gets this one in its place. Failures are ignored.
void emit_change(framework::AppHandle& app, const DirectoryChangePayload& payload);

}  // namespace korvel::directory_runtime
