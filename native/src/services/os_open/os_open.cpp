/*
 * Collects the paths the system asks the application to open, from the command line or from file
 * URLs, in one pending list guarded by a mutex. Both routes turn a file URL into a plain path and
 * skip one that is already waiting. A later batch of URLs is also sent as an event to one window,
 * while its paths stay queued until the list is taken and emptied in one step.
 */
#include "services/os_open/os_open.hpp"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>

#include "framework/app_handle.hpp"
#include "utils/percent.hpp"

namespace korvel::services::os_open {

namespace {
std::mutex g_mutex;
std::vector<std::string> g_pending;

// The caller holds g_mutex. A path already waiting keeps its first position.
void push_unique(std::string path) {
    if (std::find(g_pending.begin(), g_pending.end(), path) == g_pending.end()) g_pending.push_back(std::move(path));
}

bool blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

}  // namespace

std::optional<std::string> file_url_to_path(const std::string& url) {
    if (url.size() < 7 || url.compare(0, 7, "file://") != 0) return std::nullopt;
    std::string rest = url.substr(7);
    // Nine characters are cut, not ten, so the slash stays: "localhost/tmp/a" becomes "/tmp/a".
    // Another host leaves no leading slash and is refused below.
    if (rest.starts_with("localhost/")) rest = rest.substr(9);
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    return utils::percent_decode(rest);
}

void enqueue_args(const std::vector<std::string>& args) {
    std::lock_guard lock(g_mutex);
    for (const auto& a : args) {
        if (a.empty() || a.front() == '-' || blank(a)) continue;
        if (a.find("://") != std::string::npos) {
            if (auto p = file_url_to_path(a)) push_unique(*p);
            continue;
        }
        push_unique(a);
    }
}

void enqueue_process_argv() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    if (!args.empty()) args.erase(args.begin());
    enqueue_args(args);
}

void handle_opened_urls(framework::AppHandle& app, const std::vector<std::string>& urls) {
    std::vector<std::string> paths;
    {
        std::lock_guard lock(g_mutex);
        for (const auto& u : urls)
            if (auto p = file_url_to_path(u)) {
                push_unique(*p);
                // Added even when the queue already held it, so the event carries the path of each
                // file URL in this call.
                paths.push_back(*p);
            }
    }
    std::string target = "main";
    for (const auto& label : app.window_labels()) {
        if (label == "korvel-author" || label == "korvel-settings") continue;
        auto info = app.window_info(label);
        if (info && info->focused) {
            target = label;
            break;
        }
    }
    app.emit_to(target, "os-open", paths);
}

std::vector<std::string> take_pending() {
    std::lock_guard lock(g_mutex);
    return std::exchange(g_pending, {});
}

}  // namespace korvel::services::os_open
