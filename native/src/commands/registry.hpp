#pragma once
// Every command family registers its commands here, one call per family.
namespace korvel::lib {
class CommandTable;
}

namespace korvel::commands {

void register_all(lib::CommandTable& table);

// One registration function per family file (commands/<family>.cpp).
void register_system_commands(lib::CommandTable& table);

}  // namespace korvel::commands
