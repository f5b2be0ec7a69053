/*
 * Works out the user's standard folders as a map from short keys to path text. system_paths
 * collects the inputs, the home folder and the content of the user-dirs file, and system_paths_for
 * computes the map from them alone. Each line's value goes through user_dir_value; a folder
 * without a usable value gets its usual name under home.
 */
#include "paths/user_folders.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "paths/paths.hpp"
#include "utils/text.hpp"

namespace korvel::paths {

namespace fs = std::filesystem;

namespace {

// The XDG user-dirs file: $XDG_CONFIG_HOME/user-dirs.dirs, or ~/.config/user-dirs.dirs.
std::optional<std::string> read_user_dirs_file(const fs::path& home) {
    // A relative or empty XDG_CONFIG_HOME counts as unset.
    const char* cfg = std::getenv("XDG_CONFIG_HOME");
    fs::path file = cfg && cfg[0] == '/' ? fs::path(cfg) / "user-dirs.dirs" : home / ".config" / "user-dirs.dirs";
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One value of the user-dirs file: "$HOME/x", "$HOME" or "/abs", optionally in double quotes with
// backslash escapes. Nothing for any other form.
std::optional<fs::path> user_dir_value(std::string_view v, const fs::path& home) {
    std::string s;
    // In quotes a backslash makes the next character literal, and text after the closing quote is
    // dropped: "$HOME/a\"b" followed by a remark gives $HOME/a"b. Without quotes the value is
    // taken as it stands, backslashes included.
    if (!v.empty() && v.front() == '"') {
        size_t i = 1;
        bool closed = false;
        for (; i < v.size(); ++i) {
            if (v[i] == '\\' && i + 1 < v.size()) {
                s += v[++i];
            } else if (v[i] == '"') {
                closed = true;
                break;
            } else {
                s += v[i];
            }
        }
        if (!closed) return std::nullopt;
    } else {
        s = std::string(v);
    }
    if (s == "$HOME") return home;
    if (s.starts_with("$HOME/")) {
        // Skips the six characters of "$HOME/", slash included: "$HOME/Bilder" leaves "Bilder".
        // With a leading slash the rest would be an absolute path and replace home when joined.
        std::string rest = s.substr(6);
        return rest.empty() ? home : home / rest;
    }
    if (s.starts_with("/")) return fs::path(s);
    return std::nullopt;
}

}  // namespace

std::map<std::string, std::string> system_paths_for(const std::optional<fs::path>& home,
                                                    const std::optional<std::string>& user_dirs_file) {
    std::map<std::string, std::string> out;
    if (!home) return out;
    struct Folder {
        const char* key;
        const char* xdg;
        const char* fallback;
    };
    static const Folder folders[] = {{"desktop", "XDG_DESKTOP_DIR", "Desktop"},
                                     {"documents", "XDG_DOCUMENTS_DIR", "Documents"},
                                     {"downloads", "XDG_DOWNLOAD_DIR", "Downloads"},
                                     {"pictures", "XDG_PICTURES_DIR", "Pictures"},
                                     {"videos", "XDG_VIDEOS_DIR", "Videos"}};
    // Holds every key with a usable value, also ones not asked for below. When a key comes twice,
    // the later usable line wins.
    std::map<std::string, fs::path> configured;
    if (user_dirs_file) {
        std::istringstream lines(*user_dirs_file);
        std::string line;
        while (std::getline(lines, line)) {
            std::string_view l = line;
            while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
            if (l.empty() || l.front() == '#') continue;
            size_t eq = l.find('=');
            if (eq == std::string_view::npos) continue;
            std::string key(l.substr(0, eq));
            // Trailing blanks and the "\r" of a CRLF line are cut off; in an unquoted value they
            // would become part of the path.
            std::string_view value = l.substr(eq + 1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
                value.remove_suffix(1);
            if (auto p = user_dir_value(value, *home)) configured[key] = *p;
        }
    }
    out["home"] = utils::text::lossy_path(*home);
    // The folders are not checked for existence, so a path here may name one that is not there.
    for (auto& f : folders) {
        auto it = configured.find(f.xdg);
        out[f.key] = utils::text::lossy_path(it != configured.end() ? it->second : *home / f.fallback);
    }
    return out;
}

std::map<std::string, std::string> system_paths() {
    auto home = user_home_dir();
    std::optional<std::string> user_dirs;
    // Without a home the file is not read, as system_paths_for returns an empty map then anyway.
    if (home) user_dirs = read_user_dirs_file(*home);
    return system_paths_for(home, user_dirs);
}

}  // namespace korvel::paths
