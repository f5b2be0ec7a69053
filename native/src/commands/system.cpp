#include "commands/system.hpp"

#include "commands/registry.hpp"
#include "lib/command_table.hpp"

namespace korvel::commands {

namespace system {

std::string get_app_version_cmd(framework::AppHandle& app) { return app.version(); }

}  // namespace system

void register_system_commands(lib::CommandTable& t) {
    using namespace lib;
    t.sync("get_app_version_cmd", &system::get_app_version_cmd, app());
}

}  // namespace korvel::commands
