#include "commands/startup_updates.hpp"

#include "commands/registry.hpp"
#include "lib/command_table.hpp"
#include "startup_updates/notices.hpp"
#include "startup_updates/startup.hpp"

namespace korvel::commands {

namespace startup_updates {

nlohmann::json run_startup_updates_cmd(framework::AppHandle& app) {
    nlohmann::json answer{{"completedJobIds", korvel::startup_updates::run_startup_updates(app)}};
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

void register_startup_updates_commands(lib::CommandTable& t) {
    using namespace lib;
    namespace su = startup_updates;
    t.sync("run_startup_updates_cmd", &su::run_startup_updates_cmd, app());
    t.sync("record_completed_startup_updates_cmd", &su::record_completed_startup_updates_cmd, app(),
           arg<std::vector<std::string>>("jobIds"));
    t.sync("reset_user_data_cmd", &su::reset_user_data_cmd, app());
}

}  // namespace korvel::commands
