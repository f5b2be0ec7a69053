#pragma once
// Makes the executable known to the installed browsers as the native-messaging host
// "com.korvel.capture": a wrapper script under the home tree, the Chrome-family and Firefox-family
// host manifests in the home tree's `state` folder, and a copy of each in every installed browser's
// folder for such manifests (Linux: under ~/.config for the Chrome family, ~/.mozilla for Firefox).
// A browser that runs sandboxed (Flatpak, Snap) does not look there and cannot start the host.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::capture_host {

inline constexpr const char* kHostName = "com.korvel.capture";
inline constexpr const char* kHostDescription = "Korvel Capture host";

// The extensions allowed to start the host (Chrome-family extension ids, Firefox add-on ids): the
// lists `capture.chrome_extension_ids` (32 letters a to p each) and `capture.firefox_addon_ids` of
// config.toml, read afresh at each call. Both are empty unless the user names extensions there, and
// then no caller is accepted; ids of the wrong form, and an unreadable file, count as none.
struct AllowedExtensions {
    std::vector<std::string> chrome_ids;
    std::vector<std::string> firefox_ids;
};
AllowedExtensions allowed_extensions();
AllowedExtensions allowed_extensions_from(std::string_view config_text);

// The browsers' manifest folders, relative to the user's home directory, with the family served.
struct BrowserFolder {
    const char* relative;
    bool chrome_family;
};
const std::vector<BrowserFolder>& browser_folders();

// "#!/bin/sh\nexec '<exe>' --capture-host \"$@\"\n", the path in POSIX single quotes.
std::string wrapper_script(const std::string& executable);
nlohmann::json chrome_manifest(const std::string& wrapper_path, const AllowedExtensions& allowed);
nlohmann::json firefox_manifest(const std::string& wrapper_path, const AllowedExtensions& allowed);

// Nothing, or the error text.
std::optional<std::string> register_native_host();
// Copies `manifest` into `browser_folder` as com.korvel.capture.json when the browser's own folder (the
// parent) exists; every failure is ignored.
void copy_host_manifest(const std::filesystem::path& browser_folder, const std::filesystem::path& manifest);

// Whether the caller the browser names on the host's command line (Chrome family: the origin
// "chrome-extension://{id}/"; Firefox: the manifest path, then the add-on id) is allowed. The text of
// the refusal, or nothing.
std::optional<std::string> check_caller(const std::vector<std::string>& host_args, const AllowedExtensions& allowed);

}  // namespace korvel::capture_host
