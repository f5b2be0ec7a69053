#include "paths/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "utils/error.hpp"

namespace korvel::paths {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAppIdentifier = "com.korvel";

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        unsigned min;
        unsigned cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2, min = 0x80, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3, min = 0x800, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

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
        struct stat st{};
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
        struct passwd pw{};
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
    if (const char* v = std::getenv("KORVEL_HOME"); v && valid_utf8(v)) return fs::path(v);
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

void ensure_portable_tree() {
    auto make = [](const fs::path& dir, const char* name) {
        if (auto ec = create_dir_all(dir)) throw Error::format("Failed to create {} dir: {}", name, os_text(ec));
    };
    make(korvel_home() / "state", "state");
    make(korvel_home() / "data", "data");
    make(korvel_home() / "plugins", "plugins");
    make(themes_dir(), "themes");
    make(workspaces_dir(), "workspaces");
}

fs::path cache_root() { return xdg_dir("XDG_CACHE_HOME", ".cache", "cache"); }

fs::path app_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share", "data"); }

}  // namespace korvel::paths
