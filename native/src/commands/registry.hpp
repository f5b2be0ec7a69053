/*
 * Declares the single entry point that fills the command table and the per-family functions behind
 * it. The caller owns the table and passes it by reference; register_all hands that same table to
 * the families in turn. The functions return nothing, so a family has no result by which to report
 * a problem. Adding a family takes a declaration here, a definition in its own file and a call in
 * register_all.
 */
#pragma once
// Every command family registers its commands here, one call per family.
namespace korvel::lib::dispatch {
// A forward declaration is enough for reference parameters and spares includers the dispatch
// templates; a file that adds commands must include lib/dispatch/table.hpp itself.
class CommandTable;
}

namespace korvel::commands {

// Meant to be called with a table that outlives the call; the families add to it directly.
void register_all(lib::dispatch::CommandTable& table);

// One registration function per family file (commands/<family>.cpp).
void register_system_commands(lib::dispatch::CommandTable& table);
// Declared near the top, but register_all calls it last; the order of declarations here does not
// set the order of registration.
void register_launch_frame_commands(lib::dispatch::CommandTable& table);
void register_config_commands(lib::dispatch::CommandTable& table);
void register_window_commands(lib::dispatch::CommandTable& table);
void register_settings_window_commands(lib::dispatch::CommandTable& table);
void register_author_commands(lib::dispatch::CommandTable& table);
void register_work_environment_commands(lib::dispatch::CommandTable& table);
void register_startup_updates_commands(lib::dispatch::CommandTable& table);
// Besides its commands, this family registers the route that serves plugin code.
void register_plugin_commands(lib::dispatch::CommandTable& table);
void register_filesystem_commands(lib::dispatch::CommandTable& table);
void register_bulk_rename_commands(lib::dispatch::CommandTable& table);
void register_file_content_commands(lib::dispatch::CommandTable& table);
void register_database_commands(lib::dispatch::CommandTable& table);
void register_directory_runtime_commands(lib::dispatch::CommandTable& table);
void register_directory_listing_commands(lib::dispatch::CommandTable& table);
void register_folder_scan_commands(lib::dispatch::CommandTable& table);
void register_release_notes_commands(lib::dispatch::CommandTable& table);
void register_tool_status_commands(lib::dispatch::CommandTable& table);
void register_thumbnail_commands(lib::dispatch::CommandTable& table);
void register_image_edit_commands(lib::dispatch::CommandTable& table);
void register_search_commands(lib::dispatch::CommandTable& table);
void register_locations_commands(lib::dispatch::CommandTable& table);
void register_external_image_commands(lib::dispatch::CommandTable& t);
void register_folder_presentation_commands(lib::dispatch::CommandTable& t);
// Finding handlers and opening files run as blocking jobs, so these commands are registered async.
void register_open_with_commands(lib::dispatch::CommandTable& t);
void register_steam_game_commands(lib::dispatch::CommandTable& t);
void register_metadata_commands(lib::dispatch::CommandTable& t);
void register_link_preview_commands(lib::dispatch::CommandTable& t);
void register_sqlite_preview_commands(lib::dispatch::CommandTable& t);
void register_archive_commands(lib::dispatch::CommandTable& t);
void register_git_commands(lib::dispatch::CommandTable& t);
void register_web_browser_commands(lib::dispatch::CommandTable& t);
// Media extras: DDS previews, camera-raw and audio playback proxies, application icons.
void register_raw_proxy_commands(lib::dispatch::CommandTable& t);
void register_audio_commands(lib::dispatch::CommandTable& t);
// Mounting and disconnecting take the application handle, the bookmark commands the folder store.
void register_network_commands(lib::dispatch::CommandTable& t);
// Application bundles and disk images found on disks.
void register_app_bundle_commands(lib::dispatch::CommandTable& t);
// Workspace Folders: data, registry, views, links and lifecycle (commands/workspace/).
void register_workspace_commands(lib::dispatch::CommandTable& t);
// Terminal sessions (commands/terminal.cpp) and the capture host's commands (commands/capture_host.cpp).
void register_terminal_commands(lib::dispatch::CommandTable& t);
void register_capture_host_commands(lib::dispatch::CommandTable& t);
void register_debug_commands(lib::dispatch::CommandTable& t);

}  // namespace korvel::commands
