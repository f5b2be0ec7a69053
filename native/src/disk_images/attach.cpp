/*
 * Unpacks a disk image into a private temporary directory and hands that directory out as the
 * mount point; the image is not mounted by the system. mount_dmg checks the image, extracts it and
 * records the directory in an in-memory set, and unmount_dmg deletes a directory only if the set
 * holds it. A mount point left by an earlier process is therefore refused. get_dmg_app_info runs
 * the whole cycle: mount, look for an app, read its metadata, unmount.
 */
#include "disk_images/attach.hpp"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "containers/archive/extract.hpp"
#include "disk_images/udif.hpp"
#include "services/filesystem/entry.hpp"
#include "utils/error.hpp"

namespace korvel::disk_images {

namespace fs = std::filesystem;
using services::filesystem::lossy_text;

namespace {

// Guards the set behind attached(). It is held for lookups and changes of the set, not during
// extraction or deletion, which can take long.
std::mutex g_mu;
std::set<std::string>& attached() {
    static std::set<std::string> s;
    return s;
}

bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

std::string os_error(int e) { return fmt::format("{} (os error {})", std::error_code(e, std::system_category()).message(), e); }

// A directory that cannot be opened gives the same empty result as an empty one. Names come in
// readdir order, unsorted.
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

// The match is case-sensitive and needs a stem: "Foo.app" passes (dot at 3), ".app" fails (dot at
// 0), "Foo.APP" fails.
bool app_extension(const std::string& name) {
    auto dot = name.rfind('.');
    return dot != std::string::npos && dot > 0 && name.compare(dot + 1, std::string::npos, "app") == 0;
}

}  // namespace

nlohmann::ordered_json to_json(const MountResult& r) { return {{"mountPoint", r.mount_point}, {"device", r.device}}; }

nlohmann::ordered_json to_json(const DmgAppInfo& i) {
    auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr); };
    nlohmann::ordered_json j;
    j["appName"] = opt(i.app_name);
    j["appPath"] = opt(i.app_path);
    j["dmgSize"] = i.dmg_size;
    j["appMetadata"] = i.app_metadata ? app_bundles::to_json(*i.app_metadata) : nlohmann::ordered_json(nullptr);
    return j;
}

MountResult mount_dmg(const std::string& dmg_path, const std::string& root) {
    if (!exists(dmg_path)) throw Error("DMG file does not exist");
    Udif u;
    // The image is parsed before anything is created, so an unreadable one leaves no directory
    // behind.
    try {
        u = read_udif(dmg_path);
    } catch (const Error& e) {
        throw Error::format("Failed to mount DMG: {}", e.what());
    }
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec || ::chmod(root.c_str(), 0700) != 0) throw Error::format("Failed to create the attach folder: {}", ec ? ec.message() : os_error(errno));
    // mkdtemp overwrites the six X in place, so the string has to be writable.
    std::string templ = (fs::path(root) / "volume-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw Error::format("Failed to create the attach folder: {}", os_error(errno));
    try {
        containers::archive::extract_with_7zz(dmg_path, templ, "Failed to mount DMG: ", u.expanded_bytes());
    } catch (...) {
        // The error_code overload keeps a failed clean-up from replacing the extraction error that
        // is rethrown.
        fs::remove_all(templ, ec);
        throw;
    }
    std::lock_guard lock(g_mu);
    attached().insert(templ);
    return {templ, "unknown"};
}

void unmount_dmg(const std::string& mount_point) {
    {
        // The lock is dropped while files are deleted. The entry is erased after the deletion has
        // succeeded, so a failed unmount can be tried again.
        std::lock_guard lock(g_mu);
        if (!attached().count(mount_point)) throw Error::format("Failed to unmount DMG: {} is not an attached disk image", mount_point);
    }
    std::error_code ec;
    fs::remove_all(mount_point, ec);
    if (ec) throw Error::format("Failed to unmount DMG: {}", ec.message());
    std::lock_guard lock(g_mu);
    attached().erase(mount_point);
}

std::optional<std::string> find_app_in_mount(const std::string& mount_point) {
    if (!exists(mount_point)) return std::nullopt;
    const auto top = list(mount_point);
    // Top-level apps win over nested ones; the second pass looks one directory deep and no
    // further.
    for (auto& n : top)
        if (app_extension(n)) return lossy_text(mount_point + "/" + n);
    for (auto& n : top) {
        const std::string p = mount_point + "/" + n;
        struct stat st {};
        // lstat does not follow links, so a link to a directory outside the image is not searched.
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
    const MountResult m = mount_dmg(dmg_path, root);
    try {
        if (auto app = find_app_in_mount(m.mount_point)) {
            info.app_path = *app;
            info.app_name = app_bundles::bundle_stem(*app);
            // Unreadable metadata leaves that field empty; the name and path are still reported.
            try {
                info.app_metadata = app_bundles::get_macos_app_metadata(*app);
            } catch (const std::exception&) {
            }
        }
    } catch (...) {
        try {
            unmount_dmg(m.mount_point);
        } catch (...) {
        }
        throw;
    }
    try {
        unmount_dmg(m.mount_point);
    } catch (...) {
    }
    return info;
}

void install_dmg_app(const std::string& dmg_path) {
    if (!exists(dmg_path)) throw Error("DMG file does not exist");
    throw Error(kInstallRefusal);
}

}  // namespace korvel::disk_images
