#include "lib/command_table.hpp"

#include "commands/registry.hpp"

namespace korvel::lib {

const CommandTable& command_table() {
    static const CommandTable table = [] {
        CommandTable t;
        commands::register_all(t);
        return t;
    }();
    return table;
}

}  // namespace korvel::lib
