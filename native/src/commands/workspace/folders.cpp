#include "commands/workspace/families.hpp"
#include "lib/command_table.hpp"

namespace korvel::commands::workspace {

void register_folder_commands(lib::CommandTable&) {}

}  // namespace korvel::commands::workspace
