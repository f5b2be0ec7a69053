#include "commands/workspace/relations.hpp"

#include "commands/workspace/families.hpp"
#include "lib/command_table.hpp"
#include "utils/error.hpp"

namespace korvel::commands::workspace {

services::workspace::types::WorkspaceMutationResult set_file_relations(
    folder_store::FolderStoreState&, const std::string&, const std::string&, const std::string&, const std::string&,
    const std::vector<services::workspace::types::RelationTarget>&) {
    throw Error("Relation writes are not available yet");
}

void register_relation_commands(lib::CommandTable&) {}

}  // namespace korvel::commands::workspace
