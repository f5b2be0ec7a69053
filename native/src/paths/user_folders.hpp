#pragma once
// The user's standard folders (home, desktop, documents, downloads, pictures, videos) by the XDG
// user-dirs file, with the usual names under the home folder where it names none.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace korvel::paths {

// "home", "desktop", "documents", "downloads", "pictures", "videos" → path (lossy text); a folder that
// is not known is left out, and an unknown home gives an empty map.
std::map<std::string, std::string> system_paths();
// The same from explicit inputs: the user's home and the content of the XDG user-dirs file (if any).
std::map<std::string, std::string> system_paths_for(const std::optional<std::filesystem::path>& home,
                                                    const std::optional<std::string>& user_dirs_file);

}  // namespace korvel::paths
