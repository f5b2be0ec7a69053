#include "lib/router.hpp"

#include <map>
#include <mutex>

#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "utils/runtime.hpp"

namespace korvel::lib {

namespace {

// One strand on the blocking pool per lane, made when the lane is first used.
void post_on_lane(const std::string& lane, std::function<void()> f) {
    using Strand = asio::strand<asio::thread_pool::executor_type>;
    static std::mutex mutex;
    static std::map<std::string, Strand> strands;
    std::unique_lock lock(mutex);
    auto it = strands.find(lane);
    if (it == strands.end())
        it = strands.emplace(lane, asio::make_strand(runtime::global().blocking_pool().get_executor())).first;
    Strand strand = it->second;
    lock.unlock();
    asio::post(strand, std::move(f));
}

}  // namespace

Executors runtime_executors() {
    return Executors{
        [](std::function<void()> f) { asio::post(runtime::global().commands(), std::move(f)); },
        [](std::function<void()> f) { asio::post(runtime::global().tasks(), std::move(f)); },
        &post_on_lane,
    };
}

bool Router::handle(ipc::Call call) const {
    const CommandTable::Entry* entry = table_.find(call.request.command);
    if (!entry) return false;
    auto& app = app_;
    auto job = [entry, &app, call = std::move(call)]() mutable { entry->run(call, app); };
    if (entry->kind == CommandKind::Sync && !entry->lane.empty() && exec_.lane)
        exec_.lane(entry->lane, std::move(job));
    else if (entry->kind == CommandKind::Sync)
        exec_.sync(std::move(job));
    else
        exec_.async(std::move(job));
    return true;
}

std::string Router::not_found(std::string_view name) { return fmt::format("Command {} not found", excerpt(name)); }

}  // namespace korvel::lib
