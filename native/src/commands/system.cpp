/*
 * Answers small questions about the machine and the application, and opens or copies files of the
 * home tree. Most commands are independent of each other; the ones that touch the home tree call
 * ensure_portable_tree before they use its paths. Whatever is opened for the user goes through the
 * replaceable path_opener, and state file names pass through state_file_path before a path is
 * built from them. Failures leave as Error with a readable message, except for the font list,
 * which falls back to an empty one.
 */
#include "commands/system.hpp"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "commands/registry.hpp"
#include "utils/text.hpp"
#include "config/config.hpp"
#include "framework/app_handle.hpp"
#include "framework/opener.hpp"
#include "framework/services/store.hpp"
#include "lib/dispatch/table.hpp"
#include "paths/paths.hpp"
#include "paths/user_folders.hpp"
#include "utils/error.hpp"
#include "utils/exiftool_paths.hpp"
#include "utils/ffmpeg_paths.hpp"

namespace korvel::commands {

namespace system {

namespace fs = std::filesystem;

namespace {

std::string os_error_text(int err) { return std::system_category().message(err); }

// Every family name fontconfig knows, each once, in fontconfig's order; nothing when it cannot load.
std::optional<std::vector<std::string>> font_families() {
    if (!FcInit()) return std::nullopt;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    // The null config means fontconfig's current one. The pattern is empty, so it matches every
    // font, and the object set limits the result to family names.
    FcFontSet* set = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
    // Both inputs are released before the result is checked, so the failure path does not leak
    // them.
    if (objects) FcObjectSetDestroy(objects);
    if (pattern) FcPatternDestroy(pattern);
    if (!set) return std::nullopt;
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (int i = 0; i < set->nfont; ++i) {
        FcChar8* family = nullptr;
        // One font can carry several family names, for example in different languages; n walks
        // them until fontconfig reports no further match. The returned pointer belongs to the font
        // set, so the text is copied before the set is destroyed.
        for (int n = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, n, &family) == FcResultMatch; ++n) {
            std::string name = utils::text::lossy(reinterpret_cast<const char*>(family));
            // The set takes a copy of the name first, and the string is moved to the list only if
            // it was new. The list keeps the order of discovery, which the set alone would lose.
            if (seen.insert(name).second) out.push_back(std::move(name));
        }
    }
    FcFontSetDestroy(set);
    return out;
}

// Expects valid UTF-8, which font_families provides by converting each name with lossy. The result
// is a GLib allocation and has to go back through g_free.
std::string lower(const std::string& s) {
    gchar* l = g_utf8_strdown(s.data(), (gssize)s.size());
    std::string out(l);
    g_free(l);
    return out;
}

}  // namespace

// Computes each key once instead of in every comparison. For "Zed", "arial", "Arial" the keys are
// "zed", "arial", "arial", and the result is "arial", "Arial", "Zed": equal keys keep their input
// order.
void sort_font_families(std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(names.size());
    // std::move is just a cast here; the name is moved when the pair is built, after lower has
    // read it.
    for (auto& n : names) keyed.emplace_back(lower(n), std::move(n));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    names.clear();
    for (auto& [_, n] : keyed) names.push_back(std::move(n));
}

std::vector<std::string> get_system_fonts_cmd() {
    auto families = font_families();
    // A fontconfig that cannot load looks to the caller like a machine without fonts.
    if (!families) return {};
    sort_font_families(*families);
    return *families;
}

std::map<std::string, std::string> get_system_paths_cmd() { return paths::system_paths(); }

bool ffmpeg_available_cmd(framework::AppHandle&) { return utils::ffmpeg_paths::get_ffmpeg_status().available; }
bool exiftool_available_cmd(framework::AppHandle&) { return utils::exiftool_paths::get_exiftool_status().available; }

std::string get_drag_icon_path_cmd(framework::AppHandle& app) {
    fs::path resources;
    try {
        resources = app.resource_dir();
    } catch (...) {
        throw Error(fmt::format("Failed to resolve drag icon resource: {}", message_of(std::current_exception())));
    }
    std::error_code ec;
    fs::path installed = resources / "icons" / "drag-icon.png";
    (void)fs::status(installed, ec);
    // status also sets ec when the file is missing, so an absent installed icon leads on to the
    // candidates below.
    if (!ec) return utils::text::lossy_path(installed);

    // A development build: the application icon of the checkout's native project, or one beside the
    // resources.
    const fs::path icon = fs::path("icons") / "32x32.png";
    // Tried from the farthest parent to the nearest. With resources at /w/native/build/res, the
    // first candidate climbs three levels to /w and gives /w/native/icons/32x32.png.
    const fs::path candidates[] = {resources / ".." / ".." / ".." / "native" / icon,
                                   resources / ".." / ".." / "native" / icon, resources / ".." / "native" / icon,
                                   resources / icon};
    for (auto& c : candidates) {
        // canonical fails for a path that does not exist and removes the ".." parts from one that
        // does. It resets ec on each call, so one failed candidate does not spoil the next.
        fs::path canonical = fs::canonical(c, ec);
        if (!ec && fs::exists(canonical, ec)) return utils::text::lossy_path(canonical);
    }
    throw Error("Could not find drag icon in development mode");
}

// Returns a reference to the one shared function object, so assigning to it changes the opener for
// every command that uses it.
std::function<void(const std::string&)>& path_opener() {
    static std::function<void(const std::string&)> opener = [](const std::string& p) { framework::open_path(p); };
    return opener;
}

namespace {

// Both failure texts are format strings with one {} for the cause. They arrive as parameters,
// which is why fmt::runtime is needed. Finding the resource folder and opening the file are caught
// separately so that each reports its own message.
void open_resource(framework::AppHandle& app, const fs::path& relative, const char* resolve_failure,
                   const char* open_failure) {
    fs::path resolved;
    try {
        resolved = app.resource_dir() / relative;
    } catch (...) {
        throw Error(fmt::format(fmt::runtime(resolve_failure), message_of(std::current_exception())));
    }
    // Whether the file exists is the opener's to say.
    try {
        path_opener()(utils::text::lossy_path(resolved));
    } catch (...) {
        throw Error(fmt::format(fmt::runtime(open_failure), message_of(std::current_exception())));
    }
}

}  // namespace

void reveal_config_file_cmd(framework::AppHandle&) {
    paths::ensure_portable_tree();
    fs::path file = paths::korvel_home() / "config.toml";
    std::error_code ec;
    (void)fs::status(file, ec);
    if (ec) config::save(config::load());  // a new file with the defaults; an existing one is left as it is
    path_opener()(utils::text::lossy_path(file));
}

void reveal_korvel_home_cmd(framework::AppHandle&) {
    paths::ensure_portable_tree();
    fs::path home = paths::korvel_home();
    std::error_code ec;
    // A folder that already exists is not an error here.
    fs::create_directories(home, ec);
    if (ec) throw Error(fmt::format("Failed to create Korvel home: {}", ec.message()));
    path_opener()(utils::text::lossy_path(home));
}

void open_ffmpeg_legal_notices_cmd(framework::AppHandle& app) {
    open_resource(app, fs::path("licenses") / "ffmpeg-LGPL.txt", "Failed to resolve FFmpeg legal notice: {}",
                  "Failed to open FFmpeg legal notice: {}");
}

void open_exiftool_legal_notices_cmd(framework::AppHandle& app) {
    open_resource(app, fs::path("licenses") / "exiftool-Artistic.txt", "Failed to resolve ExifTool legal notice: {}",
                  "Failed to open ExifTool legal notice: {}");
}

std::string get_plugins_db_path_cmd() {
    paths::ensure_portable_tree();
    auto p = paths::plugins_db_path();
    auto s = utils::text::strict_path(p);
    // The caller gets this path to open a file with, and a lossy conversion could name a different
    // file, so a path that is not UTF-8 is refused.
    if (!s) throw Error("plugins.db path is not valid UTF-8");
    return *s;
}

namespace {

// The file of a state file name in the home tree's `state` folder (".json" appended as needed), the
// folder made sure of. A name that is empty or could reach outside the folder is refused.
std::string state_file_path(const std::string& name) {
    std::string trimmed = utils::text::trim(name);
    if (trimmed.empty()) throw Error("Empty state file name");
    // Any ".." is refused, even inside a name such as "a..b". Without separators the name stays a
    // single component, so dir / file cannot leave the state folder.
    if (trimmed.find('/') != std::string::npos || trimmed.find('\\') != std::string::npos ||
        trimmed.find("..") != std::string::npos || trimmed.find('\0') != std::string::npos)
        throw Error("Invalid state file name");
    // "session" and "session.json" both give "session.json", while "notes.txt" gives
    // "notes.txt.json". The test is case-sensitive, so "A.JSON" becomes "A.JSON.json".
    std::string file = trimmed.ends_with(".json") ? trimmed : trimmed + ".json";
    paths::ensure_portable_tree();
    fs::path dir = paths::korvel_home() / "state";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw Error(fmt::format("Failed to create state dir: {}", ec.message()));
    auto s = utils::text::strict_path(dir / file);
    if (!s) throw Error("State file path is not valid UTF-8");
    return *s;
}

}  // namespace

std::string get_state_file_path_cmd(const std::string& name) { return state_file_path(name); }

nlohmann::json open_state_store_cmd(framework::AppHandle& app, const std::string& name,
                                    const std::optional<std::string>& key, std::optional<bool> entries) {
    // Checks the name and creates the folder before the registry is touched, so a refused name
    // opens no store.
    std::string path = state_file_path(name);
    auto stores = app.states().try_get<framework::store::Registry>();
    if (!stores) throw Error("The state stores are not available");
    // The same file `plugin:store|load` opens for this path, so both share one open store.
    uint64_t rid = stores->load(framework::store::resolve_store_file(app.data_dir(), {paths::state_dir()}, path),
                                nlohmann::json::object());
    nlohmann::json out = {{"path", path}, {"rid", rid}};
    auto store = stores->get(rid);
    // A stored null and an absent key give the same answer; "value" is missing from the answer
    // only when no key was asked for.
    if (key) out["value"] = store->get(*key).value_or(nlohmann::json(nullptr));
    if (entries.value_or(false)) {
        nlohmann::json all = nlohmann::json::array();
        for (auto& [k, v] : store->entries()) all.push_back(nlohmann::json::array({k, v}));
        out["entries"] = std::move(all);
    }
    return out;
}

// Copies session.json to a new file beside it and returns the new path. The target is created
// exclusively, filled, synced and closed, and a failure in any of those later steps removes it, so
// a partial copy is not left looking like a backup.
std::string backup_session_state_at(std::chrono::system_clock::time_point now) {
    paths::ensure_portable_tree();
    auto since = now.time_since_epoch();
    if (since.count() < 0) {
        auto before = std::chrono::duration_cast<std::chrono::milliseconds>(-since).count();
        throw Error(fmt::format("System time is before Unix epoch: the clock reads {} ms before it", before));
    }
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    fs::path state = paths::korvel_home() / "state";
    fs::path source = state / "session.json";
    std::error_code ec;
    if (!fs::is_regular_file(source, ec))
        throw Error(fmt::format("Session store does not exist at {}", utils::text::lossy_path(source)));

    fs::path target;
    int out = -1;
    // For a time of 5000 ms the names are session-layout-recovery-5000.json, then
    // session-layout-recovery-5000-1.json, up to -999. A successful open ends the loop through
    // out.
    for (int counter = 0; counter < 1000 && out < 0; ++counter) {
        target = state / (counter == 0 ? fmt::format("session-layout-recovery-{}.json", ms)
                                       : fmt::format("session-layout-recovery-{}-{}.json", ms, counter));
        // O_EXCL makes the existence check and the creation one step, so an earlier backup is not
        // overwritten even when two calls share a millisecond.
        out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a taken name is worth another try; errors such as a missing permission would repeat
        // for every counter.
        if (out < 0 && errno != EEXIST)
            throw Error(fmt::format("Failed to create session-store backup at {}: {}", utils::text::lossy_path(target),
                                    os_error_text(errno)));
    }
    if (out < 0) throw Error("Could not allocate a unique timestamped session backup name");

    // Does not return: it drops the unfinished target and throws. The error number comes in by
    // value because close and unlink may change errno. It closes out, so it may be called only
    // while out is still open.
    auto fail = [&](int err) {
        ::close(out);
        ::unlink(target.c_str());
        throw Error(fmt::format("Failed to back up session store from {} to {}: {}", utils::text::lossy_path(source),
                                utils::text::lossy_path(target), os_error_text(err)));
    };
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) fail(errno);
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved before close(in), which may overwrite errno.
            int err = errno;
            ::close(in);
            fail(err);
        }
        if (n == 0) break;
        // write may accept less than it was given. If 65536 bytes were read and 40000 written, the
        // next pass sends the remaining 25536 from buf + 40000.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                int err = errno;
                ::close(in);
                fail(err);
            }
            done += w;
        }
    }
    ::close(in);
    // Makes write errors that the kernel has deferred show up before the backup is reported as
    // done.
    if (::fsync(out) != 0) fail(errno);
    // Handled without fail, which would close the descriptor a second time; after a failed close
    // on Linux it is already released.
    if (::close(out) != 0) {
        int err = errno;
        ::unlink(target.c_str());
        throw Error(fmt::format("Failed to back up session store from {} to {}: {}", utils::text::lossy_path(source),
                                utils::text::lossy_path(target), os_error_text(err)));
    }
    auto s = utils::text::strict_path(target);
    if (!s) throw Error("Session backup path is not valid UTF-8");
    return *s;
}

std::string backup_session_state_cmd() { return backup_session_state_at(std::chrono::system_clock::now()); }

// Fixed answers, not checks at run time.
bool is_macos_cmd() { return false; }
bool is_linux_cmd() { return true; }

std::string get_app_version_cmd(framework::AppHandle& app) { return app.version(); }

}  // namespace system

// After the name and the function, the descriptors supply the function's parameters in order, so a
// changed signature needs the same change here. The quoted argument names are the keys the caller
// sends.
void register_system_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    t.sync("get_system_fonts_cmd", &system::get_system_fonts_cmd);
    t.sync("get_system_paths_cmd", &system::get_system_paths_cmd);
    t.sync("ffmpeg_available_cmd", &system::ffmpeg_available_cmd, app());
    t.sync("exiftool_available_cmd", &system::exiftool_available_cmd, app());
    t.sync("get_drag_icon_path_cmd", &system::get_drag_icon_path_cmd, app());
    t.sync("reveal_config_file_cmd", &system::reveal_config_file_cmd, app());
    t.sync("reveal_korvel_home_cmd", &system::reveal_korvel_home_cmd, app());
    t.sync("open_ffmpeg_legal_notices_cmd", &system::open_ffmpeg_legal_notices_cmd, app());
    t.sync("open_exiftool_legal_notices_cmd", &system::open_exiftool_legal_notices_cmd, app());
    t.sync("get_plugins_db_path_cmd", &system::get_plugins_db_path_cmd);
    t.sync("get_state_file_path_cmd", &system::get_state_file_path_cmd, arg<std::string>("name"));
    // Its own lane: the page's start waits on these reads, and the shared command thread may be busy.
    t.sync_on_lane("state-stores", "open_state_store_cmd", &system::open_state_store_cmd, app(),
                   arg<std::string>("name"), opt<std::string>("key"), opt<bool>("entries"));
    t.sync("backup_session_state_cmd", &system::backup_session_state_cmd);
    t.sync("is_macos_cmd", &system::is_macos_cmd);
    t.sync("is_linux_cmd", &system::is_linux_cmd);
    t.sync("get_app_version_cmd", &system::get_app_version_cmd, app());
}

}  // namespace korvel::commands
