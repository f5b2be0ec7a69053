#pragma once
// The command table of the program: every command that the command layer's families register, with
// the table's parts (lib/dispatch) under the router's names.
#include "lib/dispatch/table.hpp"

namespace korvel::lib {

using dispatch::app;
using dispatch::arg;
using dispatch::CallContext;
using dispatch::CommandKind;
using dispatch::CommandTable;
using dispatch::opt;
using dispatch::opt_path;
using dispatch::opt_path_text;
using dispatch::path;
using dispatch::path_record;
using dispatch::path_text;
using dispatch::paths;
using dispatch::raw;
using dispatch::state;
using dispatch::window;

// The table of every command of the program, built once.
const CommandTable& command_table();

}  // namespace korvel::lib
