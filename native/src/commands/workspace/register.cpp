#include "commands/registry.hpp"
#include "commands/workspace/families.hpp"
#include "lib/dispatch/table.hpp"

namespace korvel::commands {

namespace {

// The synchronous workspace commands run on a lane of the workspace they name (by its root path as
// the call gives it), not on the command thread: one workspace's writes queue only behind its own
// commands, in arrival order, and never hold up another workspace or another subsystem's commands.
// The locks of the access runtime still order what two lanes do to one workspace (a root named in
// two spellings, a two-way relation reaching a second workspace).
constexpr const char* kByWorkspacePath[] = {
    // cells
    "set_file_property_value_cmd", "clear_file_property_value_cmd", "set_file_property_values_atomic_cmd",
    "get_file_property_value_cmd", "get_all_file_property_values_cmd", "get_all_property_values_cmd",
    "get_workspace_property_values_batch_cmd", "invalidate_derived_for_property_cmd", "invalidate_rollups_for_property_cmd",
    // member files and backlinks
    "get_workspace_files_for_dir_cmd", "add_file_to_workspace_cmd", "get_backlinks_cmd",
    // notes
    "get_file_note_cmd", "set_file_note_cmd", "get_noted_file_ids_cmd",
    // properties and options
    "get_properties_cmd", "create_property_cmd", "update_property_cmd", "delete_property_cmd", "reorder_properties_cmd",
    "add_property_option_cmd", "update_property_option_cmd", "delete_property_option_cmd", "reorder_property_options_cmd",
    "update_formula_property_cmd", "set_workspace_folder_tags_cmd",
    // relations
    "set_file_relations_cmd", "get_file_relations_cmd", "get_all_file_relations_cmd", "create_relation_property_cmd",
    "convert_relation_to_two_way_cmd", "change_two_way_relation_cmd",
};
constexpr const char* kByPath[] = {
    "init_workspace_cmd", "get_workspace_id_cmd", "get_workspace_storage_mode_cmd", "resolve_workspace_nav_context_cmd",
    "get_workspace_schema_cmd", "get_saved_views_cmd", "save_workspace_schema_cmd", "save_workspace_view_cmd",
    "delete_workspace_view_cmd", "reorder_saved_views_cmd", "update_workspace_page_config_cmd", "get_workspace_files_cmd",
    "get_workspace_files_brief_cmd", "queue_workspace_reconcile_cmd",
};

}  // namespace

void register_workspace_commands(lib::dispatch::CommandTable& t) {
    workspace::register_cell_commands(t);
    workspace::register_folder_commands(t);
    workspace::register_property_commands(t);
    workspace::register_relation_commands(t);
    workspace::register_link_commands(t);
    workspace::register_lifecycle_commands(t);
    for (const char* name : kByWorkspacePath) t.lane_by_argument(name, "workspacePath");
    for (const char* name : kByPath) t.lane_by_argument(name, "path");
}

}  // namespace korvel::commands
