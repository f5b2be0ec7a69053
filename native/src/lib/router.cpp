#include "lib/router.hpp"

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <asio/post.hpp>

#include "utils/runtime.hpp"

namespace korvel::lib {

namespace {

// The lanes with work queued or running: one job of a lane at a time on the blocking pool, in arrival
// order. A lane leaves the map when its queue runs dry, so lanes named by arguments (one per
// workspace root) do not pile up.
struct LaneQueue {
    std::deque<std::function<void()>> jobs;
};
struct Lanes {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<LaneQueue>> queues;
};
// Never destroyed, as the runtime's pools are not: a lane may still be draining on a pool thread while
// the process exits, after the static objects are gone.
Lanes& lanes() {
    static Lanes* all = new Lanes();
    return *all;
}

void drain(const std::string& lane, const std::shared_ptr<LaneQueue>& queue) {
    Lanes& all = lanes();
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(all.mutex);
            if (queue->jobs.empty()) {
                all.queues.erase(lane);
                return;
            }
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
        }
        try {
            job();
        } catch (...) {
            // A dispatcher answers its own failures; nothing may end the lane.
        }
    }
}

void post_on_lane(const std::string& lane, std::function<void()> f) {
    std::shared_ptr<LaneQueue> start;
    {
        Lanes& all = lanes();
        std::lock_guard lock(all.mutex);
        auto& queue = all.queues[lane];
        if (!queue) start = queue = std::make_shared<LaneQueue>();
        queue->jobs.push_back(std::move(f));
    }
    if (start) asio::post(runtime::global().blocking_pool(), [lane, start] { drain(lane, start); });
}

// The folder a lane argument names, however it is spelled: "W", "W/", "W/." and a link to W are one
// lane, so that one caller's writes to one workspace keep their order. A path that cannot be resolved
// (gone, unreadable) keeps its lexical form. Every call to a workspace names its lane on the path that
// orders the calls, and a window names few roots: a spelling once resolved is remembered, so that path
// asks the file system once per spelling rather than once per call (a stale answer after a link moved
// only orders two roots' calls as one lane).
std::string lane_folder(const std::string& text) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::string> resolved_by_text;
    {
        std::lock_guard lock(mutex);
        if (auto it = resolved_by_text.find(text); it != resolved_by_text.end()) return it->second;
    }
    std::filesystem::path p = std::filesystem::path(text).lexically_normal();
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(p, ec);
    if (ec || resolved.empty()) return p.string();
    std::lock_guard lock(mutex);
    if (resolved_by_text.size() >= 256) resolved_by_text.clear();
    return resolved_by_text.try_emplace(text, resolved.string()).first->second;
}

// The lane a call names through its lane argument; empty when the argument is not a string.
std::string argument_lane(const ipc::Request& request, const std::string& key) {
    if (request.raw || !request.args.is_object()) return {};
    const auto it = request.args.find(key);
    if (it == request.args.end() || !it->is_string()) return {};
    return "workspace " + lane_folder(it->get<std::string>());
}

}  // namespace

std::function<void()> CommandTurn::queued(std::function<void()> job) {
    waiting_.fetch_add(1);
    return [this, job = std::move(job)] {
        std::lock_guard turn(running_);
        try {
            job();
        } catch (...) {
            // A dispatcher answers its own failures; the count must still come down.
        }
        waiting_.fetch_sub(1);
    };
}

bool CommandTurn::run_if_idle(const std::function<void()>& job) {
    if (waiting_.load() != 0) return false;
    std::unique_lock turn(running_, std::try_to_lock);
    // Counted again under the turn: a job queued since the first look came first.
    if (!turn.owns_lock() || waiting_.load() != 0) return false;
    try {
        job();
    } catch (...) {}
    return true;
}

Executors runtime_executors() {
    // Never destroyed either: the command thread may still be running a job when the process exits.
    static CommandTurn* turn = new CommandTurn();
    return Executors{
        [](std::function<void()> f) { asio::post(runtime::global().commands(), turn->queued(std::move(f))); },
        [](std::function<void()> f) { asio::post(runtime::global().tasks(), std::move(f)); },
        &post_on_lane,
        [](const std::function<void()>& f) { return turn->run_if_idle(f); },
    };
}

bool Router::handle(ipc::Call call) const {
    const CommandTable::Entry* entry = table_.find(call.request.command);
    if (!entry) return false;
    // A call whose lane its arguments name reads its deferred body here, in arrival order; any other
    // reads it in its own job, on its lane (see ipc::Request::deferred_body).
    if (entry->kind == CommandKind::Sync && !entry->lane_argument.empty())
        if (auto failure = call.request.complete_body()) {
            call.responder->reject(std::move(*failure));
            return true;
        }
    std::string lane = entry->lane;
    if (entry->kind == CommandKind::Sync && !entry->lane_argument.empty())
        lane = argument_lane(call.request, entry->lane_argument);
    const bool here = entry->kind == CommandKind::Sync && entry->quick && lane.empty() && call.request.off_main_loop &&
                      exec_.sync_now && !call.request.deferred_body && (!entry->quick_when || entry->quick_when());
    auto& app = app_;
    std::function<void()> job = [entry, &app, call = std::move(call)]() mutable {
        if (auto failure = call.request.complete_body()) {
            call.responder->reject(std::move(*failure));
            return;
        }
        entry->run(call, app);
    };
    if (entry->kind == CommandKind::Sync && !lane.empty() && exec_.lane)
        exec_.lane(lane, std::move(job));
    else if (here && exec_.sync_now(job))
        return true;
    else if (entry->kind == CommandKind::Sync)
        exec_.sync(std::move(job));
    else
        exec_.async(std::move(job));
    return true;
}

std::string Router::not_found(std::string_view name) { return fmt::format("Command {} not found", excerpt(name)); }

}  // namespace korvel::lib
