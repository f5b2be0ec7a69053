#include "commands/registry.hpp"
#include "commands/workspace/families.hpp"
#include "lib/dispatch/table.hpp"

namespace korvel::commands {

// The synchronous workspace commands run on a lane of the workspace they name (by its root path as
// the call gives it), declared where each family registers it (`sync_on_workspace_lane`). The locks of
// the access runtime still order what two lanes do to one workspace (a root named in two spellings, a
// two-way relation reaching a second workspace).
void register_workspace_commands(lib::dispatch::CommandTable& t) {
    workspace::register_cell_commands(t);
    workspace::register_folder_commands(t);
    workspace::register_property_commands(t);
    workspace::register_relation_commands(t);
    workspace::register_link_commands(t);
    workspace::register_lifecycle_commands(t);
}

}  // namespace korvel::commands
