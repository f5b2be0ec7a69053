/*
 * Turns command-line arguments and file URLs into plain paths and queues them until the interface
 * fetches them. Arguments, opened URLs and batches handed over by another process all end in one
 * pending list without duplicates, guarded by a mutex. For the latter two, a window is also
 * brought forward and an "os-open" event is sent. The event carries no paths: they stay in the
 * list until take_pending empties it.
 */
#include "services/locations/os_open/os_open.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <optional>

#include "framework/app_handle.hpp"
#include "services/filesystem/entry.hpp"
#include "utils/percent.hpp"

namespace korvel::services::os_open {

namespace {

// Held for every access to g_pending. push_unique does not lock, so its caller must when it passes
// that list.
std::mutex g_mutex;
std::vector<std::string> g_pending;

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

bool lower_equals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values, which a plain char from a non-ASCII
               // byte can be; hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

void push_unique(std::vector<std::string>& list, std::string path) {
    // The first occurrence keeps its place, so paths stay in the order in which they were given.
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(std::move(path));
}

bool looks_like_url(const std::string& t) {
    if (t.empty() || !std::isalpha(static_cast<unsigned char>(t[0]))) return false;
    for (size_t i = 1; i < t.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (c == ':') return true;
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

std::optional<std::string> file_url_to_path(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos || !lower_equals(std::string_view(url).substr(0, colon), "file"))
        return std::nullopt;
    std::string rest = url.substr(colon + 1);
    if (auto cut = rest.find_first_of("?#"); cut != std::string::npos) rest.resize(cut);
    if (rest.starts_with("//")) {
        rest = rest.substr(2);
        auto slash = rest.find('/');
        std::string host = slash == std::string::npos ? rest : rest.substr(0, slash);
        if (!host.empty() && !lower_equals(host, "localhost")) return std::nullopt;  // another machine's file
        rest = slash == std::string::npos ? "/" : rest.substr(slash);
    }
    // Refuses relative forms such as "file:a.txt", which have no folder to be resolved against.
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    std::string path = utils::percent_decode(rest);
    // Has to follow the decoding, as a %00 only becomes a NUL there.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return filesystem::lossy_text(path);
}

std::vector<std::string> paths_from_args(const std::vector<std::string>& args) {
    std::vector<std::string> batch;
    for (const auto& raw : args) {
        // The dash is tested on the untrimmed argument, so " -x" is not taken for an option and
        // becomes the path "-x".
        if (raw.empty() || raw.front() == '-') continue;
        std::string a = trim(raw);
        if (a.empty()) continue;
        if (looks_like_url(a)) {
            // A URL that yields no local path, such as an https one, is dropped and not kept as a
            // file name.
            if (auto p = file_url_to_path(a)) push_unique(batch, *p);
            continue;
        }
        push_unique(batch, filesystem::lossy_text(a));
    }
    return batch;
}

void enqueue(const std::vector<std::string>& batch) {
    if (batch.empty()) return;
    std::lock_guard lock(g_mutex);
    for (const auto& p : batch) push_unique(g_pending, p);
}

void enqueue_process_argv() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    // The kernel separates the arguments with NUL bytes; the first one is the program's own name.
    if (!args.empty()) args.erase(args.begin());
    enqueue(paths_from_args(args));
}

std::vector<std::string> take_pending() {
    std::lock_guard lock(g_mutex);
    // Taking and emptying happen under one lock, so a path queued meanwhile is neither lost nor
    // handed out twice.
    return std::exchange(g_pending, {});
}

void handle_handed_over_paths(framework::AppHandle& app, const std::vector<std::string>& paths) {
    std::vector<std::string> batch;
    for (const auto& p : paths) push_unique(batch, p);
    if (batch.empty()) return;
    // Queued before any window is looked for, so the paths survive each early return below.
    enqueue(batch);
    std::vector<std::string> labels;
    try {
        labels = app.window_labels();
    } catch (const std::exception&) {
        return;
    }
    // These two windows are never chosen as the target.
    auto other = [](const std::string& l) { return l != "korvel-author" && l != "korvel-settings"; };
    std::optional<std::string> target;
    for (const auto& l : labels) {
        if (!other(l)) continue;
        std::optional<framework::WindowInfo> info;
        try {
            info = app.window_info(l);
        } catch (const std::exception&) {  // a failed focus query counts as not focused
        }
        // A focused window wins, then "main", then the first other label. With "korvel-settings",
        // "main" and "w2", a focused "w2" is taken; if only the settings window has focus, "main"
        // is.
        if (info && info->focused) {
            target = l;
            break;
        }
    }
    if (!target && std::find(labels.begin(), labels.end(), "main") != labels.end()) target = "main";
    if (!target)
        for (const auto& l : labels)
            if (other(l)) {
                target = l;
                break;
            }
    if (!target) return;  // the batch stays queued for the first main window
    // Each step is best effort.
    for (auto step : {+[](framework::AppHandle&a, const std::string&l) { a.show_window(l); },
                      +[](framework::AppHandle&a, const std::string&l) { a.focus_window(l); },
                      +[](framework::AppHandle&a, const std::string&) { a.emit_all("os-open", nullptr); }}) {
        // Each step has its own try, so a failure to show or focus the window does not keep the
        // event from being sent.
        try {
            step(app, *target);
        } catch (const std::exception&) {}
    }
}

void handle_opened_urls(framework::AppHandle& app, const std::vector<std::string>& urls) {
    std::vector<std::string> batch;
    for (const auto& u : urls) {
        auto colon = u.find(':');
        if (colon == std::string::npos || u.compare(0, colon, "file") != 0) continue;
        if (auto p = file_url_to_path(u)) push_unique(batch, *p);
    }
    // If no URL gave a path, the batch is empty and the call returns without raising a window.
    handle_handed_over_paths(app, batch);
}

}  // namespace korvel::services::os_open
