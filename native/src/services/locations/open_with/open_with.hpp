#pragma once
// Opening a file with another application than its default one. An application is named by the path of
// its desktop entry (a ".desktop" file in one of the system's application folders, as GIO lists them):
// the list offers the entries registered for the file's content type, and only such a registered entry
// is ever launched, so a desktop file lying anywhere else (a downloaded one) cannot be run through here.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::services::open_with {

struct OpenWithHandler {
    std::string app_bundle_path;  // the desktop entry's path as GIO reported it
    std::string display_name;
};
void to_json(nlohmann::ordered_json& j, const OpenWithHandler& h);  // {appBundlePath, displayName}

// Nothing when `path` is an existing regular file (links followed), else the message:
// "Invalid file path: {system error}" or "Path is not a file".
std::optional<std::string> validate_file_path(const std::string& path);

// Nothing when `path` names a desktop entry file, else "Application not found", "Application path is not
// a file" or "Path is not a .desktop entry".
std::optional<std::string> validate_handler_path(const std::string& path);

// The applications registered for the file's content type (recommended and fallback ones), each desktop
// entry once (by its resolved path, the first wins), sorted by lower-cased display name, by bytes.
// Throws utils Error with "Could not build file URL for path" when GIO cannot take the path.
std::vector<OpenWithHandler> get_handlers(const std::string& file_path);

// Launches the application of the desktop entry `app_path` on the file. The entry must be one the
// system registers ("Application is not registered with the system" otherwise); a failed launch throws
// with GIO's message.
void open_with(const std::string& file_path, const std::string& app_path);

// The empty probe file of an extension under `home`/open-with-probes (made on first demand, an existing
// one left untouched), so the applications of a file type can be listed without a file of that type.
// The extension is trimmed, stripped of leading dots and lower-cased; empty, or holding a slash, a
// backslash, NUL or a dot, it fails with "Invalid extension".
std::string ensure_probe(const std::filesystem::path& home, const std::string& extension);

// Sorts by Unicode-lower-cased display name compared by bytes; stable.
void sort_handlers(std::vector<OpenWithHandler>& handlers);

}  // namespace korvel::services::open_with
