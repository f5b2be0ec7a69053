#include "platform/trash/trash.hpp"

#include <gio/gio.h>
#include <gio/gunixmounts.h>
#include <sys/stat.h>

#include "utils/error.hpp"
#include "utils/gobject.hpp"

namespace korvel::platform::trash {

namespace {

// Empty when trashed, else GIO's error text.
std::string trash_one(const std::string& path) {
    utils::GObjectRef<GFile> file(g_file_new_for_path(path.c_str()));
    utils::GErrorRef error;
    if (g_file_trash(file.get(), nullptr, error.out())) return {};
    std::string text = error.message("unknown error");
    return text.empty() ? "unknown error" : text;
}

}  // namespace

void trash_path(const std::string& path) {
    if (auto err = trash_one(path); !err.empty()) throw Error(err);
}

bool volume_has_trash(const std::string& path) {
    struct stat item {};
    if (::lstat(path.c_str(), &item) != 0) return true;
    // The home Trash serves the items on the home volume (the home folder's or the data folder's).
    for (const char* dir : {g_get_home_dir(), g_get_user_data_dir()}) {
        struct stat home {};
        if (::stat(dir, &home) == 0 && home.st_dev == item.st_dev) return true;
    }
    GUnixMountEntry* mount = g_unix_mount_for(path.c_str(), nullptr);
    if (!mount) return true;  // not known as a mount: assume a Trash, so nothing is removed for good
    const bool internal = g_unix_mount_is_system_internal(mount);
    g_unix_mount_free(mount);
    return !internal;
}

std::vector<std::string> trash_paths(const std::vector<std::string>& paths, std::string& first_error) {
    std::vector<std::string> done;
    for (const auto& p : paths) {
        auto err = trash_one(p);
        if (err.empty()) {
            done.push_back(p);
        } else if (first_error.empty()) {
            first_error = err;
        }
    }
    return done;
}

}  // namespace korvel::platform::trash
