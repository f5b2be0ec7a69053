#include "framework/opener.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "utils/error.hpp"
#include "utils/log.hpp"

namespace korvel::framework {

namespace {

struct GErrorHolder {
    GError* e = nullptr;
    ~GErrorHolder() {
        if (e) g_error_free(e);
    }
    std::string message() const { return e && e->message ? e->message : "unknown failure"; }
};

std::string file_uri(const std::string& path) {
    GFile* f = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(f);
    std::string out = uri ? uri : "";
    g_free(uri);
    g_object_unref(f);
    return out;
}

void launch(const std::string& uri, const std::string& what) {
    GErrorHolder err;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err.e))
        throw Error(fmt::format("failed to open {}: {}", what, err.message()));
}

void require_existing(const std::string& path, const char* verb) {
    if (path.empty()) throw Error(fmt::format("failed to {} the item: the path is empty", verb));
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
        throw Error(fmt::format("failed to {} {}: No such file or directory", verb, path));
}

// Asks the desktop's file manager to show the items selected; false when none answers.
bool show_items(const std::vector<std::string>& paths, std::string& why) {
    GErrorHolder err;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err.e);
    if (!bus) {
        why = err.message();
        return false;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (auto& p : paths) g_variant_builder_add(&uris, "s", file_uri(p).c_str());
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err.e);
    g_object_unref(bus);
    if (!reply) {
        why = err.message();
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace

void open_path(const std::string& path) {
    require_existing(path, "open");
    launch(file_uri(path), path);
}

void open_url(const std::string& url) {
    if (url.empty()) throw Error("failed to open the address: it is empty");
    launch(url, url);
}

void reveal_path(const std::string& path) { reveal_paths({path}); }

void reveal_paths(const std::vector<std::string>& input) {
    if (input.empty()) throw Error("failed to reveal the items: no path was given");
    std::vector<std::string> paths;
    for (auto& p : input) {
        require_existing(p, "reveal");
        std::string n = std::filesystem::path(p).lexically_normal().string();
        while (n.size() > 1 && n.back() == '/') n.pop_back();
        paths.push_back(n);
    }
    std::string why;
    if (show_items(paths, why)) return;
    log::debug("the file manager cannot show items ({}); opening the folders instead", why);
    std::vector<std::string> folders;
    for (auto& p : paths) {
        auto parent = std::filesystem::path(p).parent_path().string();
        if (parent.empty()) parent = "/";
        if (std::find(folders.begin(), folders.end(), parent) == folders.end()) folders.push_back(parent);
    }
    for (auto& f : folders) {
        try {
            launch(file_uri(f), f);
        } catch (const Error& e) {
            throw Error(fmt::format("failed to reveal {}: {}", paths.front(), e.what()));
        }
    }
}

}  // namespace korvel::framework
