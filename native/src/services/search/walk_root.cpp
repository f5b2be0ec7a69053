/*
 * Turns a search scope into the directory to walk, and throws when there is none. The home scope
 * takes the user's home from the environment or else the password database; the other kinds take
 * the path they were given.
 */
#include "services/search/walk_root.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "services/filesystem/entry.hpp"
#include "utils/error.hpp"

namespace korvel::services::search {

namespace {

std::string user_home() {
    const char* h = std::getenv("HOME");
    // An empty HOME counts as unset. The result is returned as a string of its own because
    // getpwuid hands out storage that a later call may overwrite.
    if (h && *h) return h;
    if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

}  // namespace

bool is_macos_bundle(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // For /a/b.x/ the slash at the end is already gone, so the name tested is b.x. The disk is not
    // consulted: a caller must find out for itself whether the path is a folder.
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return filesystem::has_package_extension(name);
}

WalkRoot resolve_walk_root(const SearchScope& scope) {
    WalkRoot r;
    if (scope.kind == SearchScope::Kind::Home) {
        std::string h = user_home();
        if (h.empty()) throw Error("Could not resolve user home");
        struct stat st;
        if (::stat(h.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw Error("User home is not a directory");
        r.path = h;
        r.recursive = true;
        r.home = h;
        return r;
    }
    struct stat st;
    // stat follows links, so a link to a folder is accepted as a scope.
    if (::stat(scope.path.c_str(), &st) != 0) throw Error("Directory does not exist");
    if (!S_ISDIR(st.st_mode)) throw Error("Path is not a directory");
    r.path = scope.path;
    r.recursive = scope.recursive;
    return r;
}

}  // namespace korvel::services::search
