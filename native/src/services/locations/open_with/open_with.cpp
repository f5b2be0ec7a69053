/*
 * Finds the desktop entries that can open a file, checks the paths a caller passes in, and
 * launches one chosen entry on one file. The listing goes from the file's content type through
 * GIO's registrations to a filtered, deduplicated and sorted vector. Launching starts afresh from
 * GIO's list and matches the given path against it, so a path that merely passed validation is not
 * enough to start anything. Validators report problems as returned text, while the other
 * operations throw Error. No state is kept between calls.
 */
#include "services/locations/open_with/open_with.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "framework/opener.hpp"
#include "utils/text.hpp"
#include "utils/error.hpp"
#include "utils/unicode_case.hpp"
#include "utils/gobject.hpp"

namespace korvel::services::open_with {

namespace fs = std::filesystem;

namespace {

// Two spellings of one file, such as a link and its target, give the same key. When the path
// cannot be resolved the text itself is the key, so it then matches only an identical spelling.
std::string resolved_key(const std::string& path) {
    std::error_code ec;
    auto p = fs::canonical(path, ec);
    return ec ? path : p.string();
}

using utils::text::ascii_iequals;

// The file name without its extension, or "App" when that is not text.
std::string fallback_name(const std::string& path) {
    // stem() drops only the last extension: "/x/org.example.Viewer.desktop" gives
    // "org.example.Viewer". If the lossy conversion changes the stem, it held bytes that are not
    // valid text, and the fixed name is used instead.
    std::string stem = fs::path(path).stem().string();
    std::string text = utils::text::lossy(stem);
    return stem.empty() || text != stem ? "App" : stem;
}

// The content type GIO gives the file (links followed), or its guess from the name.
std::string content_type_of(GFile* file, const std::string& path) {
    utils::GErrorRef err;
    utils::GObjectRef<GFileInfo> info(
        g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, err.out()));
    std::string type;
    if (info)
        if (const char* t = g_file_info_get_content_type(info.get())) type = t;
    // An empty file (a probe, a new note) has the type of its name, not "zero size".
    if (type.empty() || type == "application/x-zerosize") {
        // Cleared first, so that a failed guess leaves the type empty, which get_handlers answers
        // with an empty list, and not the zero-size type. The guess gets no data, only the name.
        type.clear();
        gchar* guess = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
        if (guess) type = guess;
        g_free(guess);
    }
    return type;
}

// The desktop entry GIO has registered with exactly this file, or null.
GDesktopAppInfo* registered_entry(const std::string& app_path) {
    // Resolved once outside the loop, since each candidate that differs in spelling is resolved as
    // well.
    const std::string wanted = resolved_key(app_path);
    GList* all = g_app_info_get_all();
    GDesktopAppInfo* found = nullptr;
    for (GList* l = all; l; l = l->next) {
        // The loop runs on after a match without looking further; the first match wins. The extra
        // reference taken on it keeps it alive when the list and its elements are released below,
        // and the caller owns that reference.
        if (!found && G_IS_DESKTOP_APP_INFO(l->data)) {
            const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(l->data));
            if (file && (app_path == file || resolved_key(file) == wanted))
                found = G_DESKTOP_APP_INFO(g_object_ref(l->data));
        }
    }
    g_list_free_full(all, g_object_unref);
    return found;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const OpenWithHandler& h) {
    j = nlohmann::ordered_json{{"appBundlePath", h.app_bundle_path}, {"displayName", h.display_name}};
}

std::optional<std::string> validate_file_path(const std::string& path) {
    struct stat st {};
    // stat() takes a C string and would stop at an embedded NUL, checking a shorter path than the
    // one given, so this is refused before the call.
    if (path.find('\0') != std::string::npos) return "Invalid file path: " + std::system_category().message(EINVAL);
    if (::stat(path.c_str(), &st) != 0) return "Invalid file path: " + std::system_category().message(errno);
    if (!S_ISREG(st.st_mode)) return std::string("Path is not a file");
    return std::nullopt;
}

std::optional<std::string> validate_handler_path(const std::string& path) {
    struct stat st {};
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0)
        return std::string("Application not found");
    if (!S_ISREG(st.st_mode)) return std::string("Application path is not a file");
    const std::string ext = fs::path(path).extension().string();
    // The extension includes its dot, so a size below 2 means none or a lone dot. "viewer.DESKTOP"
    // gives ".DESKTOP", and the part after the dot matches whatever its case.
    if (ext.size() < 2 || !ascii_iequals(ext.substr(1), "desktop") || utils::text::lossy(ext) != ext)
        return std::string("Path is not a .desktop entry");
    return std::nullopt;
}

std::string ensure_probe(const fs::path& home, const std::string& extension) {
    // The steps build on each other: " ..PDF " is trimmed to "..PDF", loses its leading dots to
    // become "PDF", and is lowered to "pdf", giving "probe.pdf". Input of only blanks or only dots
    // ends up empty and is refused.
    size_t b = extension.find_first_not_of(" \t\r\n\f\v");
    std::string ext =
        b == std::string::npos ? "" : extension.substr(b, extension.find_last_not_of(" \t\r\n\f\v") - b + 1);
    ext.erase(0, ext.find_first_not_of('.') == std::string::npos ? ext.size() : ext.find_first_not_of('.'));
    ext = utils::to_lower(ext);
    // The explicit length 4 keeps the NUL in the set, where a plain literal would end before it.
    // Leading dots are gone by now, so a dot found here is an inner one: "tar.gz" is refused.
    // Without a slash the probe cannot land outside its folder.
    if (ext.empty() || ext.find_first_of(std::string("/\\.\0", 4)) != std::string::npos)
        throw Error("Invalid extension");
    const fs::path dir = home / "open-with-probes";
    std::error_code ec;
    // An already existing folder is no error here, so repeated calls pass.
    fs::create_directories(dir, ec);
    if (ec) throw Error::format("Failed to create open-with probes dir: {}", ec.message());
    const fs::path probe = dir / ("probe." + ext);
    if (!fs::exists(probe, ec)) {
        std::FILE* f = std::fopen(probe.c_str(), "wb");
        if (!f) throw Error::format("Failed to create probe file: {}", std::system_category().message(errno));
        std::fclose(f);
    }
    std::string text = probe.string();
    // The returned string must name the file exactly. If the lossy conversion would alter it, the
    // text could not travel as valid UTF-8 and still point at the probe.
    if (utils::text::lossy(text) != text) throw Error("Invalid probe path");
    return text;
}

void sort_handlers(std::vector<OpenWithHandler>& handlers) {
    std::vector<std::pair<std::string, OpenWithHandler>> keyed;
    keyed.reserve(handlers.size());
    // The key is computed before the pair is built, and std::move is only a cast until then, so
    // display_name is still intact when it is lowered. Keys are made once per handler instead of
    // at each comparison.
    for (auto& h : handlers) keyed.emplace_back(utils::to_lower(h.display_name), std::move(h));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The elements were moved from and hold no useful values, so they are dropped before the
    // sorted ones are moved back. Handlers with equal keys keep the order in which they came in.
    handlers.clear();
    for (auto& [_, h] : keyed) handlers.push_back(std::move(h));
}

std::vector<OpenWithHandler> get_handlers(const std::string& file_path) {
    const std::string type = [&] {
        utils::GObjectRef<GFile> file(g_file_new_for_path(file_path.c_str()));
        if (!file) throw Error("Could not build file URL for path");
        return content_type_of(file.get(), file_path);
    }();
    std::vector<OpenWithHandler> out;
    // With no type there is nothing to ask GIO for, and the caller gets an empty list, not an
    // error.
    if (type.empty()) return out;
    GList* apps = g_app_info_get_all_for_type(type.c_str());
    std::set<std::string> seen;
    for (GList* l = apps; l; l = l->next) {
        if (!G_IS_DESKTOP_APP_INFO(l->data)) continue;
        // A handler that cannot start here (its program is missing, or it needs a terminal and there is none).
        if (!framework::desktop_app_can_start(G_DESKTOP_APP_INFO(l->data))) continue;
        // The string belongs to the app info, so it has to be used or copied before the list is
        // freed below.
        const char* filename = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(l->data));
        if (!filename || !*filename) continue;
        struct stat st {};
        if (::stat(filename, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Recorded only after the checks above, so an entry that was skipped does not block a
        // later usable one that resolves to the same file.
        if (!seen.insert(resolved_key(filename)).second) continue;
        OpenWithHandler h;
        h.app_bundle_path = utils::text::lossy(filename);
        const char* name = g_app_info_get_display_name(G_APP_INFO(l->data));
        h.display_name = name && *name ? utils::text::lossy(name) : fallback_name(filename);
        out.push_back(std::move(h));
    }
    g_list_free_full(apps, g_object_unref);
    sort_handlers(out);
    return out;
}

void open_with(const std::string& file_path, const std::string& app_path) {
    // The wrapper takes over the reference that registered_entry added.
    utils::GObjectRef<GDesktopAppInfo> app(registered_entry(app_path));
    if (!app) throw Error("Application is not registered with the system");
    utils::GObjectRef<GFile> file(g_file_new_for_path(file_path.c_str()));
    // The list only borrows the file from its wrapper, which is why g_list_free releases the nodes
    // and leaves the element alone.
    GList* files = g_list_append(nullptr, file.get());
    utils::GErrorRef err;
    const bool ok = g_app_info_launch(G_APP_INFO(app.get()), files, nullptr, err.out());
    g_list_free(files);
    if (!ok)
        throw Error(err && err.get()->message && *err.get()->message ? utils::text::lossy(err.get()->message)
                                                                     : "The application could not be started");
}

}  // namespace korvel::services::open_with
