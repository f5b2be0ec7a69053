/*
 * Exposes the bulk rename service as two commands that decode the same plan from "paths": one
 * carries it out, the other just validates it.
 */
#include "commands/filesystem.hpp"
#include "commands/registry.hpp"
#include "folder_store/state.hpp"
#include "lib/dispatch/table.hpp"
#include "paths/paths.hpp"

namespace korvel::commands {

namespace filesystem {

namespace br = services::bulk_rename;

// The service gets its registry steps from the folder store and its journal folder from the
// application's home folder, both worked out anew for each call.
br::BulkRenameOutcome bulk_rename_paths_cmd(folder_store::FolderStoreState& store,
                                            const std::vector<br::BulkRenamePath>& paths) {
    return br::bulk_rename(services::filesystem::RegistrySteps::of(store), br::journal_dir(paths::korvel_home()),
                           paths);
}

// Needs neither store nor journal. Its result is not kept here, so bulk_rename_paths_cmd does not
// depend on an earlier validation.
br::BulkRenameOutcome validate_bulk_rename_paths_cmd(const std::vector<br::BulkRenamePath>& paths) {
    return br::validate(paths);
}

}  // namespace filesystem

void register_bulk_rename_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    using Plan = std::vector<services::bulk_rename::BulkRenamePath>;
    t.sync("bulk_rename_paths_cmd", &filesystem::bulk_rename_paths_cmd,
           state<folder_store::FolderStoreState>("folderStore"), path_record<Plan>("paths"));
    t.sync("validate_bulk_rename_paths_cmd", &filesystem::validate_bulk_rename_paths_cmd, path_record<Plan>("paths"));
}

}  // namespace korvel::commands
