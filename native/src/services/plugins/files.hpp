#pragma once
// Plugin files and folders under the home tree: which plugin ids and install file names are
// acceptable, where a plugin's files lie, and how they are read and listed.
//
//   plugins/{id}                      the live install (the only folder the interface loads from)
//   plugins/{id}.install_staging      a new install being assembled
//   plugins/{id}.bak                  the previous install, kept until finalized or rolled back
//   plugins/{id}.uninstall_staging    a plugin set aside by a staged uninstall
//
// Failures throw korvel::Error with the texts the commands answer.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::services::plugins {

// The fixed install file names, in this order.
inline constexpr std::string_view kAllowedInstallFiles[] = {"manifest.json", "main.js", "styles.css"};

// The whole id matches ^[a-z][a-z0-9]*\.[a-z][a-z0-9-]*[a-z0-9]$.
bool is_valid_plugin_id(std::string_view id);
// "Invalid plugin id format: {}" (the id cut to its first 64 characters).
void validate_plugin_id(std::string_view id);
// One of kAllowedInstallFiles, or themes/{slug}/theme.json|theme.css.
void validate_install_filename(std::string_view name);
// Non-empty ASCII letters, digits, "-" and "_".
void validate_theme_slug(std::string_view slug);

// home/plugins, not created.
std::filesystem::path plugins_dir();
// home/plugins, created (with its parents) when nothing is there.
std::filesystem::path ensure_plugins_dir();

// The sibling folders of a plugin id inside the plugins folder.
std::filesystem::path live_dir(const std::filesystem::path& plugins, std::string_view id);
std::filesystem::path staging_dir(const std::filesystem::path& plugins, std::string_view id);
std::filesystem::path backup_dir(const std::filesystem::path& plugins, std::string_view id);
std::filesystem::path set_aside_dir(const std::filesystem::path& plugins, std::string_view id);

// The resolved path of an existing regular file of an installed plugin: the id and the name are
// checked, the plugin folder must exist, and the file, with every symbolic link resolved, must be
// a regular file inside the plugin folder (itself resolved). This is the one way to turn an
// outside (id, file name) pair into a path that may be read.
//   "Plugin directory not found: {id}", "Plugin file not found: {id}/{name}",
//   "Plugin file is outside its plugin directory: {id}/{name}"
std::filesystem::path resolve_plugin_file_for_read(const std::filesystem::path& plugins, std::string_view id,
                                                   std::string_view filename);

// The whole file as UTF-8 text ("Failed to read file: {}").
std::string read_plugin_file(std::string_view id, std::string_view filename);
// The manifest ("Plugin manifest not found: {}", "Failed to read manifest: {}").
std::string read_plugin_manifest(std::string_view id);
// The ids of the installed plugins (a folder with an acceptable id name holding manifest.json),
// sorted by byte order; empty when there is no plugins folder.
std::vector<std::string> list_installed_plugins();

}  // namespace korvel::services::plugins
