#include "commands/startup_updates.hpp"

#include <exception>
#include <future>
#include <memory>
#include <mutex>

#include "commands/registry.hpp"
#include "framework/app_handle.hpp"
#include "lib/dispatch/table.hpp"
#include "paths/paths.hpp"
#include "startup_updates/notices.hpp"
#include "startup_updates/startup.hpp"
#include "utils/runtime.hpp"

namespace korvel::commands {

namespace startup_updates {

namespace {

// The start-up begun by the process itself while the main window's page still loads. Its outcome
// (the ids, or the error) goes to the first run of the command, which then does not do the work
// again; later runs work as usual.
struct EarlyStartup {
    std::mutex mu;
    std::shared_future<std::vector<std::string>> outcome;
    bool taken = false;
};

std::vector<std::string> completed_job_ids(framework::AppHandle& app) {
    std::shared_future<std::vector<std::string>> early;
    if (auto state = app.states().try_get<EarlyStartup>()) {
        std::lock_guard lock(state->mu);
        if (!state->taken && state->outcome.valid()) {
            state->taken = true;
            early = state->outcome;
        }
    }
    if (early.valid()) return early.get();  // rethrows the early start-up's error
    return korvel::startup_updates::run_startup_updates(app);
}

}  // namespace

void begin_startup_updates(framework::AppHandle& app) {
    auto state = std::make_shared<EarlyStartup>();
    auto done = std::make_shared<std::promise<std::vector<std::string>>>();
    state->outcome = done->get_future().share();
    if (!app.states().manage(state)) return;  // begun already
    framework::AppHandle* handle = &app;
    runtime::spawn_blocking([handle, done] {
        // An older home tree readable by every local user closes before the stores are opened, and
        // the stores the start-up has just made close with it.
        paths::make_home_tree_private();
        try {
            done->set_value(korvel::startup_updates::run_startup_updates(*handle));
        } catch (...) {
            paths::make_home_tree_private();
            done->set_exception(std::current_exception());
            return;
        }
        paths::make_home_tree_private();
    });
}

nlohmann::json run_startup_updates_cmd(framework::AppHandle& app) {
    nlohmann::json answer{{"completedJobIds", completed_job_ids(app)}};
    // What the start-up did to the user's data (an older tree set aside, an unreadable app.db
    // replaced), for the window to show.
    if (auto notices = korvel::startup_updates::take_startup_notices(); !notices.empty()) answer["notices"] = notices;
    return answer;
}

void record_completed_startup_updates_cmd(framework::AppHandle& app, const std::vector<std::string>& job_ids) {
    korvel::startup_updates::record_completed_startup_updates(app, job_ids);
}

void reset_user_data_cmd(framework::AppHandle& app) { korvel::startup_updates::reset_user_data(app); }

}  // namespace startup_updates

void register_startup_updates_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    namespace su = startup_updates;
    t.sync("run_startup_updates_cmd", &su::run_startup_updates_cmd, app());
    t.sync("record_completed_startup_updates_cmd", &su::record_completed_startup_updates_cmd, app(),
           arg<std::vector<std::string>>("jobIds"));
    t.sync("reset_user_data_cmd", &su::reset_user_data_cmd, app());
}

}  // namespace korvel::commands
