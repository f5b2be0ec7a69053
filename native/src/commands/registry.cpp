/*
 * Fills the application's command table by passing it to one registration function after another,
 * each defined with its family's commands.
 */
#include "commands/registry.hpp"

#include "lib/dispatch/table.hpp"

namespace korvel::commands {

// A new family needs its call here as well as its declaration in the header: without the call the
// program still builds, but the family's commands are missing from the table.
void register_all(lib::dispatch::CommandTable& table) {
    register_system_commands(table);
    register_config_commands(table);
    register_window_commands(table);
    register_settings_window_commands(table);
    register_author_commands(table);
    register_work_environment_commands(table);
    register_startup_updates_commands(table);
    // Also adds the "/plugin-code/" asset route, so running register_all has an effect outside
    // `table`.
    register_plugin_commands(table);
    register_filesystem_commands(table);
    register_bulk_rename_commands(table);
    register_file_content_commands(table);
    register_database_commands(table);
    register_directory_runtime_commands(table);
    register_directory_listing_commands(table);
    register_folder_scan_commands(table);
    register_release_notes_commands(table);
    register_tool_status_commands(table);
    register_thumbnail_commands(table);
    register_image_edit_commands(table);
    register_search_commands(table);
    register_locations_commands(table);
    register_external_image_commands(table);
    register_folder_presentation_commands(table);
    register_open_with_commands(table);
    register_steam_game_commands(table);
    register_metadata_commands(table);
    register_link_preview_commands(table);
    register_sqlite_preview_commands(table);
    register_archive_commands(table);
    register_git_commands(table);
    register_web_browser_commands(table);
    register_raw_proxy_commands(table);
    register_audio_commands(table);
    // Four of these commands ask for the "folderStore" state, which the table resolves by that
    // name.
    register_network_commands(table);
    register_app_bundle_commands(table);
    register_workspace_commands(table);
    register_terminal_commands(table);
    register_capture_host_commands(table);
    register_debug_commands(table);
    register_launch_frame_commands(table);
}

}  // namespace korvel::commands
