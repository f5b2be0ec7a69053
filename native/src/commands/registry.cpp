#include "commands/registry.hpp"

#include "lib/command_table.hpp"

namespace korvel::commands {

void register_all(lib::CommandTable& table) {
    register_system_commands(table);
}

}  // namespace korvel::commands
