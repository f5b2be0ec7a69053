// The shell's commands are in the table with their kinds.
#include <gtest/gtest.h>

#include "lib/command_table.hpp"

using korvel::lib::CommandKind;

// Looks up each listed command name in the shared command table and compares the kind stored
// there, first for the Sync list, then for the Async one. The check runs from the lists to the
// table, so a command added to the table is covered once its name is in the list of its kind.
TEST(ShellCommandTable, EveryCommandWithItsKind) {
    const char* sync[] = {"apply_window_transparency_cmd",
                          "backup_session_state_cmd",
                          "exiftool_available_cmd",
                          "ffmpeg_available_cmd",
                          "get_app_version_cmd",
                          "get_exiftool_status_cmd",
                          "get_ffmpeg_status_cmd",
                          "get_author_project_root_cmd",
                          "get_drag_icon_path_cmd",
                          "get_plugins_db_path_cmd",
                          "get_state_file_path_cmd",
                          "get_system_fonts_cmd",
                          "get_system_paths_cmd",
                          "has_main_window_cmd",
                          "is_linux_cmd",
                          "is_macos_cmd",
                          "open_exiftool_legal_notices_cmd",
                          "open_state_store_cmd",
                          "open_ffmpeg_legal_notices_cmd",
                          "resolve_author_path_cmd",
                          "reveal_config_file_cmd",
                          "reveal_korvel_home_cmd",
                          "debug_emit_drives_changed_cmd",
                          "debug_socket_reply_cmd"};
    const char* async[] = {"create_new_window_cmd",  "fetch_release_notes_cmd",  "get_debug_info_cmd",
                           "open_author_window_cmd", "open_settings_window_cmd", "reload_main_window_cmd"};
    const auto& t = korvel::lib::command_table();
    for (const char* name : sync) {
        const auto* e = t.find(name);
        // Stops the test on an unknown name, because e is dereferenced on the next line. The
        // streamed name tells which entry of the list failed.
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->kind, CommandKind::Sync) << name;
    }
    for (const char* name : async) {
        const auto* e = t.find(name);
        ASSERT_NE(e, nullptr) << name;
        // A command that changes its kind has to move to the other list as well, or this
        // comparison fails for it.
        EXPECT_EQ(e->kind, CommandKind::Async) << name;
    }
}
