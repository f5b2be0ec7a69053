#include "framework/opener.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "utils/error.hpp"
#include "utils/log.hpp"
#include "utils/gobject.hpp"

namespace korvel::framework {

namespace {

std::string file_uri(const std::string& path) {
    utils::GObjectRef<GFile> f(g_file_new_for_path(path.c_str()));
    char* uri = g_file_get_uri(f.get());
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

void launch(const std::string& uri, const std::string& what) {
    utils::GErrorRef err;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, err.out()))
        throw Error(fmt::format("failed to open {}: {}", what, err.message("unknown failure")));
}

void require_existing(const std::string& path, const char* verb) {
    if (path.empty()) throw Error(fmt::format("failed to {} the item: the path is empty", verb));
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
        throw Error(fmt::format("failed to {} {}: No such file or directory", verb, path));
}

// Asks the desktop's file manager to show the items selected; false when none answers.
bool show_items(const std::vector<std::string>& paths, std::string& why) {
    utils::GErrorRef err;
    utils::GObjectRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
    if (!bus) {
        why = err.message("unknown failure");
        return false;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (auto& p : paths) g_variant_builder_add(&uris, "s", file_uri(p).c_str());
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, err.out());
    if (!reply) {
        why = err.message("unknown failure");
        return false;
    }
    g_variant_unref(reply);
    return true;
}

// The terminal emulators GIO looks for on PATH when it launches an entry marked Terminal=true.
bool terminal_emulator_present() {
    static constexpr const char* kTerminals[] = {"gnome-terminal", "mate-terminal", "xfce4-terminal", "tilix",
                                                 "konsole",        "nxterm",        "color-xterm",    "rxvt",
                                                 "dtterm",         "xterm"};
    for (const char* name : kTerminals) {
        if (gchar* found = g_find_program_in_path(name)) {
            g_free(found);
            return true;
        }
    }
    return false;
}

// The application that opens files of `type`: the default one when it can start, else the first
// recommended or registered one that can. Null when there is none; `skipped` tells whether some were
// passed over because they cannot start.
GAppInfo* startable_app_for_type(const std::string& type, bool& skipped) {
    skipped = false;
    GAppInfo* chosen = g_app_info_get_default_for_type(type.c_str(), FALSE);
    if (chosen && G_IS_DESKTOP_APP_INFO(chosen) && desktop_app_can_start(G_DESKTOP_APP_INFO(chosen))) return chosen;
    if (chosen) {
        skipped = true;
        g_object_unref(chosen);
        chosen = nullptr;
    }
    for (GList* list : {g_app_info_get_recommended_for_type(type.c_str()), g_app_info_get_all_for_type(type.c_str())}) {
        for (GList* l = list; l && !chosen; l = l->next) {
            if (!G_IS_DESKTOP_APP_INFO(l->data)) continue;
            if (desktop_app_can_start(G_DESKTOP_APP_INFO(l->data)))
                chosen = G_APP_INFO(g_object_ref(l->data));
            else
                skipped = true;
        }
        g_list_free_full(list, g_object_unref);
        if (chosen) break;
    }
    return chosen;
}

// How long a just-started application may take to fail before it counts as started.
constexpr auto kStartWindow = std::chrono::milliseconds(1200);

// Starts the file's default application and watches it briefly: GIO starts desktop applications
// through a helper that replaces itself with the program, so a program that cannot be executed (or
// that fails at once) is reported by its exit, not by GIO. False when there is no desktop application
// to start this way (the caller then hands the file to GIO as it is).
bool launch_watched(const std::string& path, const std::string& uri) {
    utils::GObjectRef<GFile> file(g_file_new_for_path(path.c_str()));
    utils::GObjectRef<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                        G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    if (!info) return false;
    const char* content_type = g_file_info_get_content_type(info.get());
    std::string type = content_type ? content_type : "";
    if (type.empty()) return false;
    bool skipped = false;
    utils::GObjectRef<GAppInfo> app(startable_app_for_type(type, skipped));
    if (!app && skipped)
        throw Error(fmt::format("failed to open {}: none of the applications that open it can start here", path));
    if (!app) return false;
    std::string name = g_app_info_get_name(app.get()) ? g_app_info_get_name(app.get()) : "the application";
    GList* uris = g_list_append(nullptr, const_cast<char*>(uri.c_str()));
    GPid pid = 0;
    utils::GErrorRef err;
    gboolean ok = g_desktop_app_info_launch_uris_as_manager(
        G_DESKTOP_APP_INFO(app.get()), uris, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
        nullptr, nullptr, [](GDesktopAppInfo*, GPid p, gpointer data) { *static_cast<GPid*>(data) = p; }, &pid,
        err.out());
    g_list_free(uris);
    if (!ok) throw Error(fmt::format("failed to open {}: {}", path, err.message("unknown failure")));
    if (pid <= 0) return true;  // started over D-Bus: nothing to watch
    auto until = std::chrono::steady_clock::now() + kStartWindow;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) return true;
        if (std::chrono::steady_clock::now() >= until) {
            // Still running: it started. Its exit is reaped whenever it comes.
            g_child_watch_add(
                pid, [](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;  // handed over to a running instance
    std::string how = WIFEXITED(status) ? fmt::format("exit status {}", WEXITSTATUS(status))
                                        : fmt::format("signal {}", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    throw Error(fmt::format("failed to open {}: {} could not start ({})", path, name, how));
}

}  // namespace

bool desktop_app_can_start(GDesktopAppInfo* app) {
    if (!app) return false;
    const char* exe = g_app_info_get_executable(G_APP_INFO(app));
    if (!exe || !*exe) return false;
    gchar* found = g_find_program_in_path(exe);
    if (!found) return false;
    g_free(found);
    return !g_desktop_app_info_get_boolean(app, "Terminal") || terminal_emulator_present();
}

void open_path(const std::string& path) {
    require_existing(path, "open");
    std::string uri = file_uri(path);
    if (launch_watched(path, uri)) return;
    launch(uri, path);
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
