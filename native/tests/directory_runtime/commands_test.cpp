// The listing, session and scan commands are in the table with their kinds.
#include <gtest/gtest.h>

#include "lib/command_table.hpp"

using korvel::lib::CommandKind;

TEST(DirectoryCommands, EveryCommandWithItsKind) {
    // The two lists fix the kind as well as the presence of a command: a name moved from one kind
    // to the other in the table fails here until it is moved between these arrays too. Table
    // entries named in neither list are not checked.
    const char* sync[] = {"resolve_explorer_directory_cmd", "watch_directory_cmd", "unwatch_directory_cmd",
                          "cancel_folder_scan_cmd"};
    const char* async[] = {"open_directory_cmd",
                           "release_directory_cmd",
                           "get_path_entry_cmd",
                           "get_paths_link_info_cmd",
                           "read_directory",
                           "read_plugin_directory_cmd",
                           "read_directory_recursive_cmd",
                           "list_directories_recursive_cmd",
                           "get_folder_stats_cmd",
                           "get_folder_counts_cmd"};
    const auto& t = korvel::lib::command_table();
    for (const char* name : sync) {
        // Has to be the fatal form, because the next line dereferences what find returns; an
        // absent name ends the test here instead of reading through null.
        ASSERT_NE(t.find(name), nullptr) << name;
        EXPECT_EQ(t.find(name)->kind, CommandKind::Sync) << name;
    }
    for (const char* name : async) {
        ASSERT_NE(t.find(name), nullptr) << name;
        EXPECT_EQ(t.find(name)->kind, CommandKind::Async) << name;
    }
}
