#include "paths/paths.hpp"
#include "utils/utf8.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "utils/error.hpp"

namespace korvel::paths {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAppIdentifier = "com.korvel";

// Creates `p` and every missing parent with mode 0777 (less the umask). A directory that exists
// already, also one created a moment ago by someone else, is no failure.
std::error_code create_dir_all(const fs::path& p) {
    if (p.empty()) return {};
    if (::mkdir(p.c_str(), 0777) == 0) return {};
    int err = errno;
    if (err == ENOENT) {
        fs::path parent = p.parent_path();
        if (!parent.empty() && parent != p) {
            if (auto ec = create_dir_all(parent)) return ec;
            if (::mkdir(p.c_str(), 0777) == 0) return {};
            err = errno;
        }
    }
    if (err == EEXIST) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    }
    return {err, std::system_category()};
}

std::string os_text(const std::error_code& ec) { return ec.message(); }

// $XDG_<kind>_HOME when it is an absolute path, else the fallback under the user's home.
fs::path xdg_dir(const char* var, const char* fallback, const char* what) {
    if (const char* v = std::getenv(var); v && *v) {
        fs::path p(v);
        if (p.is_absolute()) return p / kAppIdentifier;
    }
    auto home = user_home_dir();
    if (!home) throw Error(std::string("Could not find the application ") + what + " directory: No home directory");
    return *home / fallback / kAppIdentifier;
}

}  // namespace

std::optional<fs::path> user_home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    for (;;) {
        struct passwd pw {};
        struct passwd* result = nullptr;
        int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || !result || !result->pw_dir || !*result->pw_dir) return std::nullopt;
        return fs::path(result->pw_dir);
    }
}

fs::path korvel_home() {
    if (const char* v = std::getenv("KORVEL_HOME"); v && utils::is_valid_utf8(v)) return fs::path(v);
    auto home = user_home_dir();
    if (!home) throw Error("No home directory");
    return *home / ".korvel";
}

fs::path state_dir() { return korvel_home() / "state"; }
fs::path themes_dir() { return korvel_home() / "themes"; }
fs::path workspaces_dir() { return korvel_home() / "workspaces"; }
fs::path app_db_path() { return korvel_home() / "data" / "app.db"; }
fs::path plugins_db_path() { return korvel_home() / "data" / "plugins.db"; }

fs::path web_browser_data_dir() {
    fs::path dir = korvel_home() / "data" / "web-browser";
    if (auto ec = create_dir_all(dir)) throw Error(os_text(ec));
    return dir;
}

namespace {

// Takes group and other access away from a folder or regular file of ours, links not followed.
// Whatever cannot be changed (another owner, a read-only volume) is left as it is.
void make_private(int dir_fd, const char* name, bool descend_files) {
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) return;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return;
    if (st.st_mode & 077) (void)::fchmodat(dir_fd, name, st.st_mode & 07700, 0);
    if (!descend_files || !S_ISDIR(st.st_mode)) return;
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    while (const dirent* e = ::readdir(d))
        if (e->d_type == DT_REG || e->d_type == DT_UNKNOWN) make_private(fd, e->d_name, false);
    ::closedir(d);
}

}  // namespace

void ensure_portable_tree() {
    const fs::path home = korvel_home();
    // The home folder itself is the user's alone: its parents are made as any folder, it is 0700.
    if (!home.empty() && ::mkdir(home.c_str(), 0700) != 0 && errno == ENOENT) {
        if (auto ec = create_dir_all(home.parent_path()); !ec) (void)::mkdir(home.c_str(), 0700);
    }
    auto make = [](const fs::path& dir, const char* name) {
        if (::mkdir(dir.c_str(), 0700) == 0) return;
        if (auto ec = create_dir_all(dir)) throw Error::format("Failed to create {} dir: {}", name, os_text(ec));
    };
    make(home / "state", "state");
    make(home / "data", "data");
    make(home / "plugins", "plugins");
    make(themes_dir(), "themes");
    make(workspaces_dir(), "workspaces");
}

void make_home_tree_private() {
    const fs::path home = korvel_home();
    if (home.empty()) return;
    // The home folder as named (a link to it is followed, as every other use of the name does).
    struct stat st {};
    if (::stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
    if (st.st_mode & 077) (void)::chmod(home.c_str(), st.st_mode & 07700);
    const int fd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // The stores at the top (config.toml) and in the standard folders; the folders themselves. The
    // capture host's wrapper in bin/ keeps its mode: only its folder closes.
    for (const char* name : {"config.toml", "bin", "themes", "workspaces"}) make_private(fd, name, false);
    for (const char* name : {"state", "data", "plugins"}) make_private(fd, name, true);
    ::close(fd);
}

fs::path cache_root() { return xdg_dir("XDG_CACHE_HOME", ".cache", "cache"); }

fs::path app_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share", "data"); }

fs::path app_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config", "config"); }

}  // namespace korvel::paths
