#pragma once
// A temporary world for the start-up tests: a home tree, the XDG data and cache directories, and
// small file helpers.
#include <fstream>
#include <sstream>

#include "app_store/helpers.hpp"

namespace testutil {

inline void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every entry under `root` (relative paths, "/" after folders), sorted.
inline std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    if (!fs::exists(root)) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().lexically_relative(root).string();
        if (it->is_directory() && !it->is_symlink()) rel += "/";
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// `tree` without the WAL companions of open databases and the lock files of whole-file writes.
inline std::vector<std::string> files(const fs::path& root) {
    auto all = tree(root);
    std::erase_if(all, [](const std::string& s) {
        std::string name = fs::path(s).filename().string();
        return s.ends_with("-wal") || s.ends_with("-shm") || (name.rfind(".korvel", 0) == 0 && name.ends_with(".lock"));
    });
    return all;
}

struct World {
    TempDir dir;
    EnvGuard env;
    fs::path home, data, cache;

    World() : home(dir / "home"), data(dir / "xdg-data/com.korvel"), cache(dir / "xdg-cache/com.korvel") {
        env.set("KORVEL_HOME", home.string());
        env.set("XDG_DATA_HOME", (dir / "xdg-data").string());
        env.set("XDG_CACHE_HOME", (dir / "xdg-cache").string());
    }
    fs::path log() const { return data / "startup-log.json"; }
};

}  // namespace testutil

namespace fs = std::filesystem;
