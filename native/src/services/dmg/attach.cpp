/*
 * Presents a disk image as a folder: the image is unpacked with 7zz into a fresh directory under
 * `root`, and that directory's path plays the part of the mount point. Mounting parses the image,
 * lists it, unpacks it and records the folder in a process-wide set; unmounting accepts only
 * folders in that set and deletes them. The preview path shares the parse and list steps but finds
 * the bundle in the listing, extracts a few files from it and removes its folder before returning.
 */
#include "services/dmg/attach.hpp"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "services/archive/extract.hpp"
#include "services/dmg/udif.hpp"
#include "services/filesystem/entry.hpp"
#include "services/macos_app/plist.hpp"
#include "utils/error.hpp"

namespace korvel::services::dmg {

namespace fs = std::filesystem;
using services::filesystem::lossy_text;

namespace {

// Guards the set returned by `attached()`; callers take it before touching the set. The set lives
// in memory only, so a folder left by an earlier process is not recognised by `unmount_dmg`.
std::mutex g_mu;
std::set<std::string>& attached() {
    static std::set<std::string> s;
    return s;
}

// Follows links, and counts any stat failure as absent, so a dangling link or an unreadable parent
// directory also gives false.
bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

std::string os_error(int e) {
    return fmt::format("{} (os error {})", std::error_code(e, std::system_category()).message(), e);
}

// A directory that can't be opened gives an empty list. Names come in readdir order, which is
// unsorted, so the first match a caller takes among several is not predictable.
std::vector<std::string> list(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (auto* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    return names;
}

// Case-sensitive, and needs a name before the dot: "Foo.app" passes, while ".app" (dot at 0),
// "Foo.APP" and "Foo.app.zip" do not.
bool app_extension(const std::string& name) {
    auto dot = name.rfind('.');
    return dot != std::string::npos && dot > 0 && name.compare(dot + 1, std::string::npos, "app") == 0;
}

}  // namespace

nlohmann::ordered_json to_json(const MountResult& r) { return {{"mountPoint", r.mount_point}, {"device", r.device}}; }

// Absent optionals become null rather than being left out, so all four keys are present in every
// result.
nlohmann::ordered_json to_json(const DmgAppInfo& i) {
    auto opt = [](const std::optional<std::string>& v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json j;
    j["appName"] = opt(i.app_name);
    j["appPath"] = opt(i.app_path);
    j["dmgSize"] = i.dmg_size;
    j["appMetadata"] = i.app_metadata ? services::macos_app::to_json(*i.app_metadata) : nlohmann::ordered_json(nullptr);
    return j;
}

namespace {

// Puts the mount prefix on parse errors, so they read like the ones from the 7zz steps.
Udif checked_udif(const std::string& dmg_path) {
    try {
        return read_udif(dmg_path);
    } catch (const Error& e) {
        throw Error::format("Failed to mount DMG: {}", e.what());
    }
}

// A new private folder standing for the volume.
std::string new_volume_folder(const std::string& root) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec || ::chmod(root.c_str(), 0700) != 0)
        throw Error::format("Failed to create the attach folder: {}", ec ? ec.message() : os_error(errno));
    // mkdtemp replaces the six X characters in place, so `templ` holds the real, unique path
    // afterwards.
    std::string templ = (fs::path(root) / "volume-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw Error::format("Failed to create the attach folder: {}", os_error(errno));
    return templ;
}

// What the volume says it holds: the larger of the image's sectors and its files' sizes.
uint64_t declared_bytes(const Udif& u, const std::vector<services::archive::SevenZipEntry>& listed) {
    uint64_t files = 0;
    // Saturates instead of wrapping: a forged size near UINT64_MAX must not turn the total into a
    // small number.
    for (auto& e : listed) files = e.size > UINT64_MAX - files ? UINT64_MAX : files + e.size;
    return std::max(u.expanded_bytes(), files);
}

bool app_name(std::string_view name) { return app_extension(std::string(name)); }

// The bundle among the listed entries, by the rules of `find_app_in_mount`: a top-level ".app" entry,
// else one inside a top-level folder (not a link) whose own extension is not "app".
std::optional<std::string> find_app_in_listing(const std::vector<services::archive::SevenZipEntry>& listed) {
    std::set<std::string> tops;
    std::vector<const services::archive::SevenZipEntry*> ordered;
    for (auto& e : listed) ordered.push_back(&e);
    auto top_of = [](const std::string& p) { return p.substr(0, p.find('/')); };
    // Looks at the first component of each path, so "Foo.app/Contents/Info.plist" yields "Foo.app"
    // even when the bundle folder has no entry of its own.
    for (auto* e : ordered)
        if (app_name(top_of(e->path))) return top_of(e->path);
    std::map<std::string, bool> folder_tops;  // top name -> a folder that is not a link
    for (auto* e : ordered)
        if (e->path.find('/') == std::string::npos) folder_tops[e->path] = e->folder && !e->link;
    for (auto* e : ordered) {
        auto slash = e->path.find('/');
        if (slash == std::string::npos) continue;
        std::string top = e->path.substr(0, slash);
        auto it = folder_tops.find(top);
        // A top name without its own entry is taken as a folder, since something lies beneath it;
        // one listed as a file or link is skipped. "Tools/Foo.app/Contents" then gives
        // "Tools/Foo.app".
        if (it != folder_tops.end() && !it->second) continue;
        std::string rest = e->path.substr(slash + 1);
        std::string second = rest.substr(0, rest.find('/'));
        if (!second.empty() && app_name(second)) return top + "/" + second;
    }
    return std::nullopt;
}

}  // namespace

MountResult mount_dmg(const std::string& dmg_path, const std::string& root) {
    if (!exists(dmg_path)) throw Error("DMG file does not exist");
    const Udif u = checked_udif(dmg_path);
    const auto listed = services::archive::list_with_7zz(dmg_path, "Failed to mount DMG: ");
    // Created only after parsing and listing succeed, so a refused image leaves no folder behind.
    std::string templ = new_volume_folder(root);
    try {
        services::archive::extract_with_7zz(dmg_path, templ, "Failed to mount DMG: ", declared_bytes(u, listed));
    } catch (...) {
        std::error_code ec;
        fs::remove_all(templ, ec);
        throw;
    }
    // Registered only once unpacking has succeeded; the catch above has already deleted a partial
    // folder.
    std::lock_guard lock(g_mu);
    attached().insert(templ);
    return {templ, "unknown"};
}

void unmount_dmg(const std::string& mount_point) {
    {
        std::lock_guard lock(g_mu);
        // Exact string match against what `mount_dmg` returned. This check keeps the recursive
        // delete below from running on an arbitrary path.
        if (!attached().count(mount_point))
            throw Error::format("Failed to unmount DMG: {} is not an attached disk image", mount_point);
    }
    std::error_code ec;
    fs::remove_all(mount_point, ec);
    if (ec) throw Error::format("Failed to unmount DMG: {}", ec.message());
    // Forgotten only after the delete succeeded, so a failed unmount can be tried again.
    std::lock_guard lock(g_mu);
    attached().erase(mount_point);
}

std::optional<std::string> find_app_in_mount(const std::string& mount_point) {
    if (!exists(mount_point)) return std::nullopt;
    const auto top = list(mount_point);
    for (auto& n : top)
        if (app_extension(n)) return lossy_text(mount_point + "/" + n);
    for (auto& n : top) {
        const std::string p = mount_point + "/" + n;
        struct stat st {};
        // lstat, not stat: an "Applications" link pointing to /Applications would otherwise make
        // an installed app look like the image's own.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || app_extension(n)) continue;
        for (auto& inner : list(p))
            if (app_extension(inner)) return lossy_text(p + "/" + inner);
    }
    return std::nullopt;
}

DmgAppInfo get_dmg_app_info(const std::string& dmg_path, const std::string& root) {
    if (!exists(dmg_path)) throw Error("DMG file does not exist");
    DmgAppInfo info;
    struct stat st {};
    if (::stat(dmg_path.c_str(), &st) == 0) info.dmg_size = static_cast<uint64_t>(st.st_size);
    // Only what the preview reads comes out of the image: the bundle's Info.plist, its App Store
    // receipt and its executable (architectures, signature). A whole volume is never written for it.
    checked_udif(dmg_path);
    const auto listed = services::archive::list_with_7zz(dmg_path, "Failed to mount DMG: ");
    const auto app = find_app_in_listing(listed);
    const std::string templ = new_volume_folder(root);
    // Deletes the folder on every way out, including the early return without an app and
    // exceptions from extraction.
    struct Remove {
        std::string path;
        ~Remove() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } remove{templ};
    if (!app) return info;
    const std::string bundle = templ + "/" + *app;
    info.app_path = lossy_text(bundle);
    info.app_name = services::macos_app::bundle_stem(bundle);
    auto extract = [&](std::vector<std::string> only) {
        uint64_t declared = 0;
        // Sums only the entries whose paths are requested, so the limit handed to the extractor
        // fits these few files, not the volume.
        for (auto& e : listed)
            if (std::find(only.begin(), only.end(), e.path) != only.end())
                declared = e.size > UINT64_MAX - declared ? UINT64_MAX : declared + e.size;
        services::archive::extract_with_7zz(dmg_path, templ, "Failed to mount DMG: ", declared, {}, only);
    };
    // The plist must be on disk first, because it names the executable that the second extraction
    // asks for.
    extract({*app + "/Contents/Info.plist", *app + "/Contents/_MASReceipt/receipt"});
    std::string exe = services::macos_app::bundle_stem(bundle);
    if (auto pl = services::macos_app::read_plist_file(bundle + "/Contents/Info.plist"))
        if (auto e = services::macos_app::dict_string(*pl, "CFBundleExecutable");
            e && !e->empty() && e->find('/') == std::string::npos && *e != "." && *e != "..")
            exe = *e;
    extract({*app + "/Contents/MacOS/" + exe});
    // Metadata is optional: if reading it throws, the name, path and size are still returned.
    try {
        info.app_metadata = services::macos_app::get_macos_app_metadata(bundle);
    } catch (const std::exception&) {}
    return info;
}

// Ends in an exception in every case; a missing file gets its own message before the general
// refusal.
void install_dmg_app(const std::string& dmg_path) {
    if (!exists(dmg_path)) throw Error("DMG file does not exist");
    throw Error(kInstallRefusal);
}

}  // namespace korvel::services::dmg
