#include "services/locations/drives/drives.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "services/network_mount/address.hpp"
#include "services/filesystem/entry.hpp"
#include "services/locations/volume_monitor/volume_monitor.hpp"

namespace korvel::services::drives {

namespace pv = platform::volumes;

void to_json(nlohmann::ordered_json& j, const DriveInfo& d) {
    j = nlohmann::ordered_json{
        {"path", d.path}, {"label", d.label}, {"ejectable", d.ejectable}, {"drive_type", d.drive_type}};
    if (d.network_target) j["network_target"] = *d.network_target;
}

// Sort rank for the list, lowest first; a type not named here ranks 5 and goes last.
int drive_type_rank(std::string_view t) {
    if (t == "internal") return 1;
    if (t == "network") return 2;
    if (t == "external") return 3;
    if (t == "disk_image") return 4;
    return 5;
}

std::optional<std::string> cifs_source_to_canonical(std::string_view s) {
    if (!s.starts_with("//")) return std::nullopt;
    s.remove_prefix(2);
    auto slash = s.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    std::string host(s.substr(0, slash));
    if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string_view share = s.substr(slash + 1);
    while (!share.empty() && share.front() == '/') share.remove_prefix(1);
    while (!share.empty() && share.back() == '/') share.remove_suffix(1);
    if (share.empty() || host.empty()) return std::nullopt;
    std::string port;
    if (auto colon = host.rfind(':'); colon != std::string::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
        if (port == "445") port.clear();
    }
    return "smb://" + host + (port.empty() ? "" : ":" + port) + "/" + std::string(share);
}

namespace {

std::string leaf(const std::string& p) {
    auto s = p.find_last_of('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

}  // namespace

// Kernel mounts are read first and GIO mounts second, with seen holding the raw paths of both, so
// a path reported twice is listed once and the kernel's entry wins.
std::vector<DriveInfo> enumerate_drives(const DriveSources& src) {
    std::vector<DriveInfo> out;
    std::set<std::string> seen;
    bool root = false;
    for (const auto& m : pv::parse_mountinfo(src.mountinfo)) {
        auto kind = pv::classify_mount(m, src.user);
        if (kind == pv::MountKind::Hidden) continue;
        // The GVfs FUSE root (in the runtime folder, or in the cache folder where there is none): its
        // shares come from GIO.
        if (m.mount_point == src.user.gvfs_dir || m.fs_type == "fuse.gvfsd-fuse") continue;
        if (kind == pv::MountKind::IfRemovable) {
            pv::DeviceFacts f = src.facts ? src.facts(m.source) : pv::DeviceFacts{};
            // Such a mount is listed when its device is removable or on USB. This test and the
            // ones above come before the insert into seen, so a skipped mount does not claim its
            // path.
            if (!f.removable && !f.usb) continue;
        }
        if (!seen.insert(m.mount_point).second) continue;
        DriveInfo d;
        d.path = filesystem::lossy_text(m.mount_point);
        d.label = filesystem::lossy_text(leaf(m.mount_point));
        switch (kind) {
            case pv::MountKind::Root:
                root = true;
                d.path = "/";
                d.label = "Root";
                d.drive_type = "internal";
                break;
            case pv::MountKind::Network:
                d.drive_type = "network";
                d.ejectable = true;
                // Other network file systems get no network_target, so find_share_mount cannot
                // match them.
                if (m.fs_type == "cifs" || m.fs_type == "smb3" || m.fs_type == "smbfs")
                    d.network_target = cifs_source_to_canonical(m.source);
                break;
            case pv::MountKind::DiskImage:
                d.drive_type = "disk_image";
                d.ejectable = true;
                break;
            case pv::MountKind::IfRemovable:
                d.drive_type = "external";
                d.ejectable = true;
                break;
            default: {
                // A fixed disk (neither removable nor on USB) counts as internal and stays mounted; a
                // removable or USB disk, or a volume without a block device, is external and can go.
                bool block = m.source.starts_with("/dev/");
                pv::DeviceFacts f = block && src.facts ? src.facts(m.source) : pv::DeviceFacts{};
                bool fixed = block && !f.removable && !f.usb;
                d.drive_type = fixed ? "internal" : "external";
                d.ejectable = !fixed;
                break;
            }
        }
        out.push_back(std::move(d));
    }
    for (const auto& g : src.gio) {
        if (!seen.insert(g.path).second) continue;
        DriveInfo d;
        d.path = filesystem::lossy_text(g.path);
        d.label = filesystem::lossy_text(g.label.empty() ? leaf(g.path) : g.label);
        d.drive_type = "network";
        d.ejectable = g.can_eject || g.can_unmount;
        d.network_target = services::network_mount::smb_uri_to_canonical(g.uri);  // GVfs root URIs are percent-encoded
        out.push_back(std::move(d));
    }
    // The list has a root entry even when the mount table was empty or did not yield one.
    if (!root) out.insert(out.begin(), DriveInfo{"/", "Root", false, "internal", std::nullopt});
    // Orders by type rank, then "/" ahead of other internal drives (otherwise a disk labelled
    // "Data" would precede "Root"), then label by byte value, so capitals sort before small
    // letters. Entries equal in all of these keep their source order.
    std::stable_sort(out.begin(), out.end(), [](const DriveInfo& a, const DriveInfo& b) {
        int ra = drive_type_rank(a.drive_type), rb = drive_type_rank(b.drive_type);
        if (ra != rb) return ra < rb;
        if ((a.path == "/") != (b.path == "/")) return a.path == "/";
        return a.label < b.label;
    });
    return out;
}

// The account name comes from the password database, with USER as the fallback. gvfs_dir is set
// only when XDG_RUNTIME_DIR is non-empty; otherwise enumerate_drives recognises the GVfs root by
// its file system type.
pv::UserContext current_user() {
    pv::UserContext u;
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_name) u.user = pw->pw_name;
    if (u.user.empty())
        if (const char* n = std::getenv("USER")) u.user = n;
    if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt) u.gvfs_dir = std::string(rt) + "/gvfs";
    u.uid = static_cast<uint32_t>(::getuid());
    return u;
}

// The canonical argument must already be in the form cifs_source_to_canonical produces, as the
// comparison is exact. GIO mounts are tried first, then the full list, which adds shares mounted
// through the kernel. A drive without a network_target never equals a string, so it is passed
// over.
std::optional<std::string> find_share_mount(const DriveSources& sources, const std::string& canonical) {
    for (const auto& g : sources.gio)
        if (services::network_mount::smb_uri_to_canonical(g.uri) == canonical) return g.path;
    for (const auto& d : enumerate_drives(sources))
        if (d.drive_type == "network" && d.network_target == canonical) return d.path;
    return std::nullopt;
}

DriveSources system_sources(framework::AppHandle* app) {
    DriveSources s;
    // If the file cannot be opened, mountinfo simply ends up empty and no error is raised.
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream ss;
    ss << in.rdbuf();
    s.mountinfo = ss.str();
    s.user = current_user();
    // A callback rather than a prepared table, so device facts are looked up just for the mounts
    // whose kind needs them.
    s.facts = [](const std::string& dev) { return pv::block_device_facts(dev); };
    if (app) {
        // GIO's monitor is started (and kept) here, with the first listing that needs it.
        services::volume_monitor::connect_gio_volume_monitor(*app);
        s.gio = pv::gio_mounts(*app);
    }
    return s;
}

}  // namespace korvel::services::drives
