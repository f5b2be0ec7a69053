#include "lib/router.hpp"

#include <asio/post.hpp>

#include "utils/runtime.hpp"

namespace korvel::lib {

Executors runtime_executors() {
    return Executors{
        [](std::function<void()> f) { asio::post(runtime::global().commands(), std::move(f)); },
        [](std::function<void()> f) { asio::post(runtime::global().tasks(), std::move(f)); },
    };
}

bool Router::handle(ipc::Call call) const {
    const CommandTable::Entry* entry = table_.find(call.request.command);
    if (!entry) return false;
    auto& app = app_;
    auto job = [entry, &app, call = std::move(call)]() mutable { entry->run(call, app); };
    if (entry->kind == CommandKind::Sync)
        exec_.sync(std::move(job));
    else
        exec_.async(std::move(job));
    return true;
}

std::string Router::not_found(std::string_view name) { return fmt::format("Command {} not found", excerpt(name)); }

}  // namespace korvel::lib
