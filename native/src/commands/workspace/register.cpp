#include "commands/registry.hpp"
#include "commands/workspace/families.hpp"

namespace korvel::commands {

void register_workspace_commands(lib::CommandTable& t) {
    workspace::register_cell_commands(t);
    workspace::register_folder_commands(t);
    workspace::register_property_commands(t);
    workspace::register_relation_commands(t);
    workspace::register_link_commands(t);
    workspace::register_lifecycle_commands(t);
}

}  // namespace korvel::commands
