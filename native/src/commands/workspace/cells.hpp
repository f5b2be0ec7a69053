#pragma once
// The cell commands' own pieces shared between their files: the read commands' registration
// (cells_read.cpp) and that of the open snapshot and exact cells (cells_open.cpp).
namespace korvel::lib::dispatch {
class CommandTable;
}

namespace korvel::commands::workspace {

void register_cell_read_commands(lib::dispatch::CommandTable& t);
void register_cell_open_commands(lib::dispatch::CommandTable& t);

}  // namespace korvel::commands::workspace
