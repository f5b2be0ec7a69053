#include "directory_runtime/state.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <thread>

#include "directory_runtime/listing.hpp"
#include "folder_store/state.hpp"
#include "folder_store/member_catalog_reconciler/member_catalog_reconciler.hpp"
#include "framework/app_handle.hpp"
#include "services/filesystem/listing.hpp"
#include "utils/error.hpp"
#include "utils/runtime.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"

namespace korvel::directory_runtime {

namespace fse = platform::fs_events;
namespace fsys = services::filesystem;

namespace {

std::uint64_t saturating_inc(std::uint64_t v) { return v == UINT64_MAX ? v : v + 1; }

std::string evidence_key(const DirectoryEvidence& e) {
    std::string k = kind_text(e.kind);
    for (auto* f : {&e.path, &e.fromPath, &e.toPath}) {
        k += '\0';
        if (*f) k += **f;
    }
    return k;
}

// The paths an item of evidence is about, compared as `paths_equal` compares them (trailing separators
// ignored); one slot of their own ("\0", never a path) for items without paths: lost or ambiguous events.
std::vector<std::string> evidence_paths(const DirectoryEvidence& e) {
    std::vector<std::string> out;
    for (auto* f : {&e.path, &e.fromPath, &e.toPath}) {
        if (!*f) continue;
        std::string_view p = **f;
        while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.remove_suffix(1);
        out.emplace_back(p);
    }
    if (out.empty()) out.emplace_back(1, '\0');
    return out;
}

std::shared_ptr<folder_store::FolderStoreState> folder_store_of(framework::AppHandle& app) {
    return app.states().try_get<folder_store::FolderStoreState>();
}

// Queues a reconcile of the key when it is a Structured Folder root and the reconciler is ready.
void queue_reconcile(framework::AppHandle& app, const std::string& key) {
    auto fs = folder_store_of(app);
    if (!fs || !fs->structured_root_paths_snapshot().count(key)) return;
    if (auto r = app.states().try_get<folder_store::member_catalog_reconciler::MemberCatalogReconciler>())
        r->queue(key);
}

// Records that a registered root has vanished, on the reconciler's one helper thread.
void queue_root_unavailable(framework::AppHandle& app, const std::string& key) {
    auto fs = folder_store_of(app);
    if (!fs || !fs->structured_root_paths_snapshot().count(key)) return;
    if (auto r = app.states().try_get<folder_store::member_catalog_reconciler::MemberCatalogReconciler>())
        r->queue_root_unavailable(key);
}

// The change event's listing as entry rows (services/filesystem/entry.hpp), each slice one row list
// [base, row, row, …]. Both expanders make the entries' own objects, keys in the order `append_json`
// writes them.
constexpr std::string_view kExpandEntryRows =
    "function(x,l){var b=x[0];for(var j=1;j<x.length;j++){var r=x[j],f=r[2];l.push({name:r[0],"
    "path:r[1]===0?b+r[0]:r[1],is_file:(f&1)!==0,is_dir:(f&2)!==0,is_workspace:(f&4)!==0,"
    "is_child_workspace:(f&8)!==0,is_symlink:(f&16)!==0,symlink_target:r.length>6?r[6]:null,"
    "symlink_broken:(f&32)!==0,online_only:(f&64)!==0,size:r[3],created:r[4],modified:r[5],exif_data:null});}}";

}  // namespace

// ---------------------------------------------------------------------------------------------------

namespace {
std::string open_result_text(const std::string& path, const std::vector<FileEntry>& entries, std::uint64_t revision,
                             bool unavailable) {
    std::string out = fsys::entries_json(entries);
    std::string head = "{\"path\":";
    fsys::append_json_string(head, path);
    head += ",\"entries\":";
    out.insert(0, head);
    out += fmt::format(",\"revision\":{{\"filesystemGeneration\":{}}},\"folderUnavailable\":{}}}", revision,
                       unavailable ? "true" : "false");
    return out;
}
}  // namespace

std::string open_result_json(const DirectoryOpenResult& r) {
    return open_result_text(r.path, r.entries, r.revision, r.folderUnavailable);
}

std::string open_result_json(const SharedOpenResult& r) {
    static const std::vector<FileEntry> none;
    return open_result_text(r.path, r.entries ? *r.entries : none, r.revision, r.folderUnavailable);
}

std::string open_result_packed(const SharedOpenResult& r, bool& packed) {
    static const std::vector<FileEntry> none;
    const auto& entries = r.entries ? *r.entries : none;
    std::string head, tail;
    packed = fsys::entry_packed(entries, r.path, head, tail);
    if (!packed) return open_result_json(r);
    std::string out = "{\"path\":";
    fsys::append_json_string(out, r.path);
    out += ",\"entries\":";
    out += head;
    out += fmt::format(",\"revision\":{{\"filesystemGeneration\":{}}},\"folderUnavailable\":{}}}", r.revision,
                       r.folderUnavailable ? "true" : "false");
    out.reserve(out.size() + 1 + tail.size());
    out += '\0';
    out += tail;
    return out;
}

Listing make_listing(std::vector<FileEntry> entries) {
    return std::make_shared<const std::vector<FileEntry>>(std::move(entries));
}

void to_json(nlohmann::json& j, const DirectoryChangePayload& p) {
    j = nlohmann::json::object();
    j["path"] = p.path;
    j["revision"] = {{"filesystemGeneration", p.revision}};
    j["evidence"] = p.evidence;
    j["entries"] = p.entries ? *p.entries : std::vector<FileEntry>{};
    j["folderUnavailable"] = p.folderUnavailable;
}

std::set<std::string> structured_root_set(framework::AppHandle& app) {
    auto fs = folder_store_of(app);
    return fs ? fs->structured_root_paths_snapshot() : std::set<std::string>{};
}

framework::EventText change_event_text(const DirectoryChangePayload& p) {
    framework::EventText out;
    out.json = "{\"path\":";
    fsys::append_json_string(out.json, p.path);
    out.json += fmt::format(",\"revision\":{{\"filesystemGeneration\":{}}},\"evidence\":", p.revision);
    out.json += nlohmann::json(p.evidence).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out.json += ",\"entries\":[],\"folderUnavailable\":";
    out.json += p.folderUnavailable ? "true}" : "false}";
    out.list_key = "entries";
    out.expand_script = kExpandEntryRows;
    out.expand = fsys::expand_entry_rows;
    std::string base = p.path;
    if (base.empty() || base.back() != '/') base += '/';
    static const std::vector<FileEntry> none;
    const auto& entries = p.entries ? *p.entries : none;
    const size_t count = (entries.size() + kChangeSliceEntries - 1) / kChangeSliceEntries;
    out.slices.resize(count);
    auto write = [&](size_t slice_index) {
        std::string& slice = out.slices[slice_index];
        size_t i = slice_index * kChangeSliceEntries;
        size_t end = std::min(entries.size(), i + kChangeSliceEntries);
        slice.reserve(base.size() + 8 + (end - i) * 64);
        slice += '[';
        fsys::append_json_string(slice, base);
        for (size_t k = i; k < end; ++k) {
            slice += ',';
            fsys::append_entry_row(slice, entries[k], base);
        }
        slice += ']';
    };
    // A big listing is written by a few threads at once, each taking the next slice; a thread that
    // cannot start leaves its share to the others.
    std::atomic<size_t> next{0};
    auto run = [&] {
        for (size_t s; (s = next.fetch_add(1)) < count;) write(s);
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < std::min<size_t>(kChangeWriters, count); ++t) {
        try {
            helpers.emplace_back(run);
        } catch (const std::system_error&) {
            break;
        }
    }
    run();
    for (auto& h : helpers) h.join();
    return out;
}

void emit_change(framework::AppHandle& app, const DirectoryChangePayload& payload) {
    try {
        // Written once, here on the worker's thread; a window that has not taken the previous change of
        // this folder yet gets this one in its place (each carries the whole listing).
        app.emit_all_text("directory-change", change_event_text(payload), payload.path);
        framework::EventText fs_change;
        fs_change.json = "{\"path\":";
        fsys::append_json_string(fs_change.json, payload.path);
        fs_change.json += '}';
        // Never replaced: the listing before it may be on its way to the page already, and each listing
        // a page receives is followed by its "fs-change".
        app.emit_all_text("fs-change", std::move(fs_change));
    } catch (...) {
        // a window that cannot be reached misses the event
    }
}

// ---------------------------------------------------------------------------------------------------

std::shared_ptr<DirectoryRuntimeState> DirectoryRuntimeState::create(RuntimeOptions options) {
    return std::make_shared<DirectoryRuntimeState>(std::move(options));
}

DirectoryRuntimeState::DirectoryRuntimeState(RuntimeOptions options) : options_(std::move(options)) {}

DirectoryRuntimeState::Guard::Guard(DirectoryRuntimeState& s)
    : s_(s), lock_(s.mutex_), exceptions_(std::uncaught_exceptions()) {
    if (s_.poisoned_) {
        lock_.unlock();
        throw Error("Directory Runtime lock is poisoned");
    }
}

DirectoryRuntimeState::Guard::~Guard() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) s_.poisoned_ = true;
}

void DirectoryRuntimeState::Guard::release() { lock_.unlock(); }

std::shared_ptr<fse::Watcher> DirectoryRuntimeState::watcher() {
    std::lock_guard lock(watcher_mutex_);
    if (!watcher_) watcher_ = fse::Watcher::create();
    return watcher_;
}

std::vector<FileEntry> DirectoryRuntimeState::read_listing(const std::string& key,
                                                           const std::optional<std::string>& active_root,
                                                           const std::set<std::string>& roots) {
    if (options_.reader) return options_.reader(key, active_root, roots);
    return fsys::read_directory_shallow_with_roots(key, active_root, &roots);
}

ListingOutcome DirectoryRuntimeState::read_timed(const std::string& key, const std::optional<std::string>& active_root,
                                                 const std::set<std::string>& roots) {
    auto self = shared_from_this();
    {
        std::lock_guard lock(mutex_);
        ++threads_;
    }
    // A read that passes the limit is left to finish on the blocking pool; its result is dropped. It
    // counts as running until the pool is done with it (or drops it unrun), so that stop() waits for it.
    std::shared_ptr<void> running(nullptr, [self](void*) { self->thread_finished(); });
    auto read = [self, key, active_root, roots, running = std::move(running)] {
        return self->read_listing(key, active_root, roots);
    };
    try {
        return ListingOutcome{false,
                              make_listing(runtime::run_blocking(
                                  "Directory listing task join error: {}", std::move(read),
                                  runtime::WaitLimit{options_.read_limit, "The folder did not answer in time"}))};
    } catch (...) {
        return ListingOutcome{true};
    }
}

DirectoryOpenResult DirectoryRuntimeState::open_directory(const std::string& path,
                                                          const std::optional<std::string>& active_workspace_root,
                                                          bool force, framework::AppHandle& app,
                                                          const std::string& demand) {
    auto r = open_directory_shared(path, active_workspace_root, force, app, demand);
    return DirectoryOpenResult{std::move(r.path), *r.entries, r.revision, r.folderUnavailable};
}

SharedOpenResult DirectoryRuntimeState::open_directory_shared(const std::string& path,
                                                              const std::optional<std::string>& active_workspace_root,
                                                              bool force, framework::AppHandle& app,
                                                              const std::string& demand) {
    const std::string key = normalize_session_path(path);
    if (force) {
        auto rt = lock();
        if (auto it = rt->sessions.find(key); it != rt->sessions.end() && !it->second->in_flight) {
            it->second->loaded = false;
            it->second->folder_unavailable = false;
        }
    }
    const auto roots = structured_root_set(app);

    std::optional<ListingOutcome> outcome;
    std::shared_ptr<OutcomeSlot> join, own;
    {
        auto rt = lock();
        auto& s = rt->sessions[key];
        if (!s) s = std::make_shared<DirectorySession>();
        // Counted until the last step below: the session and its watch stay while the open runs.
        s->opens = saturating_inc(s->opens);
        if (s->loaded && !s->folder_unavailable) {
            outcome = ListingOutcome{false, s->entries};
        } else if (s->in_flight) {
            join = s->in_flight;
        } else if (s->loaded) {
            outcome = ListingOutcome{true};
        } else {
            own = std::make_shared<OutcomeSlot>();
            s->in_flight = own;
            // Watch before reading: a change made while the folder is read is reported, kept pending
            // while the read runs, and patched into the listing once it is recorded. A watch that cannot
            // start now (the folder is missing) is tried again after the read, whose outcome decides.
            if (!rt->watchers.count(key)) {
                try {
                    ensure_watch_locked(*rt, key, app);
                } catch (const Error&) {}
            }
        }
    }

    if (own) {
        ListingOutcome result;
        try {
            result = read_timed(key, active_workspace_root, roots);
        } catch (const std::system_error& e) {
            // The listing thread did not start: tell the waiters at once, then fail.
            {
                auto rt = lock();
                if (auto it = rt->sessions.find(key); it != rt->sessions.end()) {
                    if (it->second->opens > 0) --it->second->opens;
                    if (it->second->in_flight == own) {
                        it->second->in_flight.reset();
                        if (it->second->lease_count() == 0) rt->watchers.erase(key);  // the watch started for the read
                    }
                }
                std::lock_guard sl(own->m);
                own->outcome = ListingOutcome{true};
                own->cv.notify_all();
            }
            throw Error::format("Failed to start the directory listing thread: {}", e.what());
        }
        auto rt = lock();
        auto it = rt->sessions.find(key);
        if (it != rt->sessions.end()) {
            auto& s = *it->second;
            if (auto slot = std::exchange(s.in_flight, nullptr)) {
                std::lock_guard sl(slot->m);
                slot->outcome = result;
                slot->cv.notify_all();
            }
            s.entries = result.unavailable ? make_listing() : result.entries;
            s.folder_unavailable = result.unavailable;
            s.loaded = true;
            if (!result.unavailable || s.lease_count() > 0) {
                // The watch started for the read is this open's lease from now on (taking it only in
                // the step below would drop the reports that come in between).
                if (!result.unavailable && rt->watchers.count(key) && !demand_released_locked(*rt, key, demand)) {
                    s.open_lease = true;
                    s.open_demand = demand;
                }
                if (s.revision == 0) s.revision = 1;  // the open's own listing, before any change of it
                // Changes reported while the folder was read: the first patch reconciles them with the
                // listing just recorded (applying a change the read already saw changes nothing).
                if (!s.pending_evidence.empty()) start_worker_locked(it->second, key, app);
            } else {
                // An unavailable folder gets no watch: the one started for the read ends, with what it saw.
                rt->watchers.erase(key);
                s.pending_evidence.clear();
                s.pending_latest.clear();
                s.pending_overflowed = false;
                s.deadline.reset();
                s.batch_started.reset();
            }
        }
        outcome = std::move(result);
    } else if (join) {
        std::unique_lock sl(join->m);
        auto deadline = Clock::now() + options_.read_limit;
        while (!join->outcome) {
            if (join->cv.wait_until(sl, deadline) == std::cv_status::timeout && !join->outcome) break;
        }
        outcome = join->outcome ? *join->outcome : ListingOutcome{true};
    }

    std::optional<Error> watch_error;
    Listing listing;
    std::uint64_t revision = 0;
    bool unavailable = false;
    {
        auto rt = lock();
        if (auto it = rt->sessions.find(key); it != rt->sessions.end() && it->second->opens > 0) --it->second->opens;
        if (demand_released_locked(*rt, key, demand)) {
            // Released while it ran (or before it began): the answer is the folder's listing, and the
            // demand is not taken; the session and its watch end unless another lease holds them.
            auto it = rt->sessions.find(key);
            const bool kept = it != rt->sessions.end() && it->second->loaded;
            listing = kept ? it->second->entries : (outcome->unavailable ? make_listing() : outcome->entries);
            unavailable = kept ? it->second->folder_unavailable : outcome->unavailable;
            revision = kept ? std::max<std::uint64_t>(it->second->revision, 1) : 1;
            end_session_if_unleased(*rt, key);
            return SharedOpenResult{key, listing ? std::move(listing) : make_listing(), revision, unavailable};
        }
        auto& sp = rt->sessions[key];
        bool recreated = !sp;
        if (!sp) sp = std::make_shared<DirectorySession>();
        auto& s = *sp;
        s.active_workspace_root = active_workspace_root;
        // A session that already holds a recorded listing keeps it: it may have been patched since this
        // open's outcome was taken.
        if (recreated || !s.loaded) {
            s.entries = outcome->unavailable ? make_listing() : outcome->entries;
            s.folder_unavailable = outcome->unavailable;
        }
        s.loaded = true;
        if (s.revision == 0) s.revision = 1;
        if (!outcome->unavailable && !s.open_lease) {
            s.open_lease = true;
            s.open_demand = demand;
            try {
                ensure_watch_locked(*rt, key, app);
            } catch (const Error& e) {
                s.open_lease = false;  // no watch, no lease
                s.open_demand.clear();
                watch_error = e;
            }
        } else if (!outcome->unavailable && s.open_lease) {
            // The latest open names the demand: the release of an earlier one, coming late, ends nothing.
            s.open_demand = demand;
            if (!rt->watchers.count(key)) {
                // A leased session whose folder had gone and is back: watch it again.
                try {
                    ensure_watch_locked(*rt, key, app);
                } catch (const Error& e) {
                    watch_error = e;
                }
            }
        }
        // The answer is the recorded listing as this step leaves it (a release right after it may end
        // the session before the answer is written).
        listing = s.entries;
        revision = s.revision;
        unavailable = s.folder_unavailable;
    }
    if (watch_error) throw *watch_error;
    if (!outcome->unavailable) queue_reconcile(app, key);
    return SharedOpenResult{key, listing ? std::move(listing) : make_listing(), revision, unavailable};
}

void DirectoryRuntimeState::ensure_watch_locked(DirectoryRuntime& rt, const std::string& key,
                                                framework::AppHandle& app) {
    if (rt.watchers.count(key)) return;
    std::shared_ptr<fse::Watcher> w;
    try {
        w = watcher();
    } catch (const std::exception& e) {
        throw Error::format("Failed to create watcher: {}", e.what());
    }
    std::weak_ptr<DirectoryRuntimeState> weak = shared_from_this();
    framework::AppHandle* appp = &app;
    auto lease = std::make_shared<WatchLease>();
    try {
        lease->watch = w->watch(key, [weak, key, appp](const fse::Report& r) {
            if (auto self = weak.lock()) self->queue_evidence(key, r, *appp);
        });
    } catch (const std::exception& e) {
        throw Error::format("Failed to watch path '{}': {}", key, e.what());
    }
    rt.watchers[key] = std::move(lease);
}

void DirectoryRuntimeState::end_session_if_unleased(DirectoryRuntime& rt, const std::string& key) {
    auto it = rt.sessions.find(key);
    if (it == rt.sessions.end() || it->second->lease_count() > 0 || it->second->opens > 0) return;
    rt.sessions.erase(it);
    rt.watchers.erase(key);  // dropping the lease stops the watch
}

namespace {
std::string released_demand_key(const std::string& key, const std::string& demand) {
    std::string k = key;
    k += '\0';
    k += demand;
    return k;
}
}  // namespace

bool DirectoryRuntimeState::demand_released_locked(const DirectoryRuntime& rt, const std::string& key,
                                                   const std::string& demand) {
    return !demand.empty() && rt.released_demands.count(released_demand_key(key, demand)) > 0;
}

void DirectoryRuntimeState::release_directory(const std::string& path, const std::string& demand) {
    const std::string key = normalize_session_path(path);
    auto rt = lock();
    if (!demand.empty()) {
        // Remembered for the opens of this demand still to come or to end.
        if (rt->released_demands.insert(released_demand_key(key, demand)).second) {
            rt->released_order.push_back(released_demand_key(key, demand));
            if (rt->released_order.size() > kReleasedDemandsKept) {
                rt->released_demands.erase(rt->released_order.front());
                rt->released_order.pop_front();
            }
        }
    }
    auto it = rt->sessions.find(key);
    if (it == rt->sessions.end()) return;
    auto& s = *it->second;
    if (demand.empty() || s.open_demand == demand) {
        s.open_lease = false;
        s.open_demand.clear();
    }
    end_session_if_unleased(*rt, key);
}

void DirectoryRuntimeState::retain_watch(const std::string& path, framework::AppHandle& app) {
    const std::string key = normalize_session_path(path);
    auto rt = lock();
    auto& sp = rt->sessions[key];
    bool created = !sp;
    if (!sp) sp = std::make_shared<DirectorySession>();
    sp->watch_leases = saturating_inc(sp->watch_leases);
    std::optional<Error> failure;
    try {
        ensure_watch_locked(*rt, key, app);
    } catch (const Error& e) {
        // The lease is taken back, and a session made only for it goes with it.
        failure = e;
        auto it = rt->sessions.find(key);
        if (it != rt->sessions.end()) {
            if (it->second->watch_leases > 0) --it->second->watch_leases;
            if (created && it->second->lease_count() == 0 && it->second->opens == 0) rt->sessions.erase(it);
        }
    }
    rt.release();
    if (failure) throw *failure;
}

void DirectoryRuntimeState::release_watch(const std::string& path) {
    const std::string key = normalize_session_path(path);
    auto rt = lock();
    auto it = rt->sessions.find(key);
    if (it == rt->sessions.end()) return;
    if (it->second->watch_leases > 0) --it->second->watch_leases;
    end_session_if_unleased(*rt, key);
}

void DirectoryRuntimeState::append_evidence_locked(DirectorySession& s, std::vector<DirectoryEvidence> ev) {
    auto now = Clock::now();
    if (s.pending_evidence.empty()) s.batch_started = now;
    if (!s.pending_overflowed) {
        for (auto& e : ev) {
            // A repeat adds nothing only when it is the latest item for every path it names: then
            // applying it again changes nothing. Anything in between (a removal between two creates)
            // keeps both, in order.
            std::string key = evidence_key(e);
            auto paths = evidence_paths(e);
            bool repeat = std::all_of(paths.begin(), paths.end(), [&](const std::string& p) {
                auto it = s.pending_latest.find(p);
                return it != s.pending_latest.end() && it->second == key;
            });
            if (repeat) continue;
            for (auto& p : paths) s.pending_latest[p] = key;
            s.pending_evidence.push_back(std::move(e));
        }
        if (s.pending_evidence.size() > options_.max_pending) {
            s.pending_evidence.assign(1, DirectoryEvidence::overflow());
            s.pending_latest.clear();
            s.pending_overflowed = true;
        }
    }
    auto d = now + options_.debounce;
    auto cap = *s.batch_started + options_.max_delay;
    s.deadline = d < cap ? d : cap;
}

void DirectoryRuntimeState::start_worker_locked(const std::shared_ptr<DirectorySession>& sp, const std::string& key,
                                                framework::AppHandle& app) {
    auto& s = *sp;
    if (s.worker_running || stopping_) return;
    s.worker_running = true;
    ++threads_;
    std::weak_ptr<DirectorySession> mine = sp;
    auto run = [self = shared_from_this(), key, appp = &app, mine] {
        self->run_worker(key, mine, *appp);
        self->thread_finished();
    };
    try {
        std::thread(run).detach();
    } catch (...) {
        // No thread to be had (the process or user limit): the blocking pool runs it, or the change
        // would wait for a next report that may never come.
        try {
            runtime::spawn_blocking(run);
        } catch (...) {
            s.worker_running = false;  // the evidence stays pending; the next report tries again
            --threads_;
        }
    }
}

void DirectoryRuntimeState::thread_finished() {
    std::lock_guard lock(mutex_);
    if (--threads_ == 0) idle_.notify_all();
}

void DirectoryRuntimeState::stop() {
    std::map<std::string, std::shared_ptr<WatchLease>> watchers;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        watchers.swap(runtime_.watchers);
        wake_.notify_all();
    }
    watchers.clear();  // the watches end; a report already on its way starts nothing
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return threads_ == 0; });
}

void DirectoryRuntimeState::queue_evidence(const std::string& key, const fse::Report& report,
                                           framework::AppHandle& app) {
    std::vector<DirectoryEvidence> ev = report.event ? map_notify_event(key, *report.event)
                                                     : std::vector<DirectoryEvidence>{DirectoryEvidence::overflow()};
    if (ev.empty()) return;
    try {
        auto rt = lock();
        auto it = rt->sessions.find(key);
        if (it == rt->sessions.end()) return;
        // A session without a lease hears changes only while opens run on it (its watch started first).
        if (it->second->lease_count() == 0 && it->second->opens == 0) return;
        append_evidence_locked(*it->second, std::move(ev));
        // While a read runs the evidence waits: the open starts the worker once the listing is recorded.
        if (!it->second->in_flight) start_worker_locked(it->second, key, app);
    } catch (...) {
        // a poisoned runtime drops the evidence
    }
}

void DirectoryRuntimeState::run_worker(const std::string& key, const std::weak_ptr<DirectorySession>& mine,
                                       framework::AppHandle& app) {
    using K = DirectoryEvidenceKind;
    // The session this worker was started for; a session released and opened again is another one.
    auto find = [&](DirectoryRuntime& rt) -> DirectorySession* {
        auto it = rt.sessions.find(key);
        auto m = mine.lock();
        return it != rt.sessions.end() && m && it->second == m ? it->second.get() : nullptr;
    };
    try {
        for (;;) {
            // 1. Wait until the batch is quiet (or has waited its longest).
            for (;;) {
                std::optional<Clock::time_point> until;
                {
                    auto rt = lock();
                    DirectorySession* s = find(*rt);
                    if (!s) return;
                    if (s->deadline && Clock::now() < *s->deadline) until = s->deadline;
                }
                if (!until) break;
                std::unique_lock wait(mutex_);
                if (wake_.wait_until(wait, *until, [&] { return stopping_; })) return;
            }
            // 2. Take the evidence.
            std::vector<DirectoryEvidence> taken;
            std::optional<std::string> active_root;
            bool patchable = false;
            {
                auto rt = lock();
                DirectorySession* sp = find(*rt);
                if (!sp) return;
                auto& s = *sp;
                if (s.in_flight) {
                    // An open reads the folder now: it starts a worker for this evidence once it has
                    // recorded the listing the evidence is to be applied to.
                    s.worker_running = false;
                    return;
                }
                s.deadline.reset();
                s.batch_started.reset();
                taken = std::move(s.pending_evidence);
                s.pending_evidence.clear();
                s.pending_latest.clear();
                s.pending_overflowed = false;
                active_root = s.active_workspace_root;
                // Only a listing that was read whole can be patched; a session made by a watch request
                // alone is read in full first.
                patchable = s.loaded && !s.folder_unavailable;
                if (taken.empty()) {
                    s.worker_running = false;
                    return;
                }
            }
            auto has = [&](K k) {
                return std::any_of(taken.begin(), taken.end(), [&](auto& e) { return e.kind == k; });
            };

            // 3. The folder itself is gone.
            if (has(K::RootGone)) {
                std::uint64_t rev;
                std::shared_ptr<WatchLease> dead_watch;
                {
                    auto rt = lock();
                    DirectorySession* sp = find(*rt);
                    if (!sp) return;
                    auto& s = *sp;
                    s.entries = make_listing();
                    s.loaded = true;
                    s.folder_unavailable = true;
                    s.revision = saturating_inc(s.revision);
                    rev = s.revision;
                    // The watch followed the folder's inode, which is gone or elsewhere now; an open that
                    // finds the folder again starts a new one.
                    dead_watch = std::move(rt->watchers[key]);
                    rt->watchers.erase(key);
                }
                dead_watch.reset();
                emit_change(app, {key, rev, taken, {}, true});
                queue_root_unavailable(app, key);
            } else {
                // 4. Patch a copy of the recorded listing, outside the lock (it examines the changed
                // paths); 6. record it, unless a read recorded another listing meanwhile: then that one
                // is patched. 5. Re-read when it cannot be patched.
                bool failed = false;
                for (;;) {
                    std::optional<std::vector<FileEntry>> listing;
                    Listing base;
                    if (patchable) {
                        auto rt = lock();
                        DirectorySession* s = find(*rt);
                        if (!s) return;
                        if (s->loaded && !s->folder_unavailable) base = s->entries;
                    }
                    if (base) listing = listing::apply_evidence_to_listing(key, *base, taken);
                    if (!listing) {
                        if (!has(K::Overflow) && !has(K::Ambiguous)) taken.push_back(DirectoryEvidence::overflow());
                        try {
                            listing = read_listing(key, active_root, structured_root_set(app));
                        } catch (...) {
                            failed = true;
                            break;
                        }
                        base.reset();  // a fresh read is recorded whatever came before it
                    }
                    Listing fresh = make_listing(std::move(*listing));
                    std::uint64_t rev;
                    {
                        auto rt = lock();
                        DirectorySession* sp = find(*rt);
                        if (!sp) return;
                        auto& s = *sp;
                        if (base && s.entries != base) continue;
                        s.entries = fresh;
                        s.loaded = true;
                        s.folder_unavailable = false;
                        s.revision = saturating_inc(s.revision);
                        rev = s.revision;
                    }
                    // 7. Tell the windows (the event shares the recorded listing), 8. reconcile.
                    emit_change(app, {key, rev, std::move(taken), std::move(fresh), false});
                    queue_reconcile(app, key);
                    break;
                }
                if (failed) {
                    std::uint64_t rev;
                    {
                        auto rt = lock();
                        DirectorySession* sp = find(*rt);
                        if (!sp) return;
                        auto& s = *sp;
                        s.entries = make_listing();
                        s.loaded = true;
                        s.folder_unavailable = true;
                        s.revision = saturating_inc(s.revision);
                        rev = s.revision;
                    }
                    emit_change(app, {key, rev, {DirectoryEvidence::root_gone(key)}, {}, true});
                    queue_root_unavailable(app, key);
                }
            }
            // Reports that came during this run are this worker's next batch.
            {
                auto rt = lock();
                DirectorySession* s = find(*rt);
                if (!s) return;
                if (s->pending_evidence.empty()) {
                    s->worker_running = false;
                    return;
                }
            }
        }
    } catch (...) {
        // a poisoned runtime ends the worker silently
    }
}

std::optional<DirectorySession> DirectoryRuntimeState::session_snapshot(const std::string& key) {
    auto rt = lock();
    auto it = rt->sessions.find(key);
    if (it == rt->sessions.end()) return std::nullopt;
    return *it->second;
}

bool DirectoryRuntimeState::is_watched(const std::string& key) {
    auto rt = lock();
    return rt->watchers.count(key) > 0;
}

}  // namespace korvel::directory_runtime
