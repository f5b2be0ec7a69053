#include "platform/trash/trash.hpp"

#include <gio/gio.h>

#include "utils/error.hpp"

namespace korvel::platform::trash {

namespace {

// Empty when trashed, else GIO's error text.
std::string trash_one(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const bool ok = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (ok) return {};
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text.empty() ? "unknown error" : text;
}

}  // namespace

void trash_path(const std::string& path) {
    if (auto err = trash_one(path); !err.empty()) throw Error(err);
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
