#pragma once
// Where Korvel keeps its files: the home tree (`~/.korvel`, or the folder named by KORVEL_HOME) with
// its standard folders, and the application's XDG data and cache directories.
//
// This is the only code that reads KORVEL_HOME. Every function reads the environment again on each
// call and keeps nothing; failures throw korvel::Error with the text callers pass on unchanged.
// Only `ensure_portable_tree`, `web_browser_data_dir` (they create folders) and
// `make_home_tree_private` touch the disk.
// Every function may be called from any thread.
#include <filesystem>
#include <optional>

namespace korvel::paths {

// The home folder: KORVEL_HOME exactly as set (not trimmed, no tilde expansion, may be relative or
// empty) when it is set and valid UTF-8; otherwise ".korvel" under the user's home directory.
// Throws "No home directory" when neither gives one.
std::filesystem::path korvel_home();

// home + "state", home + "themes", home + "workspaces".
std::filesystem::path state_dir();
std::filesystem::path themes_dir();
std::filesystem::path workspaces_dir();

// home + "data" + "app.db", home + "data" + "plugins.db".
std::filesystem::path app_db_path();
std::filesystem::path plugins_db_path();

// home + "data" + "web-browser", created (with its parents) before it is returned. A failure to
// create it throws the system's error text alone.
std::filesystem::path web_browser_data_dir();

// Creates "state", "data", "plugins", "themes" and "workspaces" in the home folder, in that order
// (the home folder itself with the first), stopping at the first failure with
// "Failed to create <name> dir: <system error text>". Existing folders are no failure. The home
// folder and these five are made 0700: the stores in them are nobody else's to read.
void ensure_portable_tree();

// Takes group and other access away from an existing home tree of this user (older starts made it
// 0755 with 0644 stores): the home folder, its standard folders and "bin", config.toml, and the
// files directly in "state", "data" and "plugins". Links are not followed below the home folder;
// what cannot be changed is left as it is. Never throws.
void make_home_tree_private();

// The application's cache directory: $XDG_CACHE_HOME/com.korvel, or ~/.cache/com.korvel when the
// variable is unset, empty or not absolute. Neither created nor checked.
std::filesystem::path cache_root();

// The application's data directory: $XDG_DATA_HOME/com.korvel, or ~/.local/share/com.korvel, by the
// same rule. Neither created nor checked.
std::filesystem::path app_data_dir();

// The application's configuration directory: $XDG_CONFIG_HOME/com.korvel, or ~/.config/com.korvel,
// by the same rule. Neither created nor checked.
std::filesystem::path app_config_dir();

// The user's home directory: $HOME when set and non-empty, else the password database's entry for
// the current user; nothing when neither gives one.
std::optional<std::filesystem::path> user_home_dir();

}  // namespace korvel::paths
