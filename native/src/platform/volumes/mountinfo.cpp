#include "platform/volumes/mountinfo.hpp"

#include <array>

namespace korvel::platform::volumes {

namespace {

std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        size_t j = line.find(' ', i);
        if (j == std::string_view::npos) j = line.size();
        out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

bool under(std::string_view path, std::string_view dir) {
    if (dir.empty()) return false;
    if (dir.back() == '/') dir.remove_suffix(1);
    return path.size() > dir.size() + 1 && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

// Exactly one level below dir (a mount point named by the volume).
bool child_of(std::string_view path, std::string_view dir) {
    return under(path, dir) && path.find('/', dir.size() + 1) == std::string_view::npos;
}

}  // namespace

std::string decode_mount_escapes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        auto oct = [](char c) { return c >= '0' && c <= '7'; };
        if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
            out.push_back(static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

std::optional<MountEntry> parse_mountinfo_line(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    auto f = split_fields(line);
    // id parent major:minor root mount-point options [optional…] - fstype source super-options
    if (f.size() < 10) return std::nullopt;
    size_t sep = 6;
    while (sep < f.size() && f[sep] != "-") ++sep;
    if (sep + 2 >= f.size()) return std::nullopt;
    MountEntry m;
    auto dev = f[2];
    auto colon = dev.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    try {
        m.major = static_cast<unsigned>(std::stoul(std::string(dev.substr(0, colon))));
        m.minor = static_cast<unsigned>(std::stoul(std::string(dev.substr(colon + 1))));
    } catch (...) {
        return std::nullopt;
    }
    m.root = decode_mount_escapes(f[3]);
    m.mount_point = decode_mount_escapes(f[4]);
    if (m.mount_point.empty() || m.mount_point.front() != '/') return std::nullopt;
    m.fs_type = std::string(f[sep + 1]);
    m.source = decode_mount_escapes(f[sep + 2]);
    if (sep + 3 < f.size()) {
        std::string_view opts = f[sep + 3];
        for (size_t i = 0; i <= opts.size();) {
            size_t j = opts.find(',', i);
            if (j == std::string_view::npos) j = opts.size();
            std::string_view o = opts.substr(i, j - i);
            if (o.rfind("user_id=", 0) == 0 && o.size() > 8 && o.size() <= 18 &&
                o.find_first_not_of("0123456789", 8) == std::string_view::npos) {
                uint64_t v = std::stoull(std::string(o.substr(8)));
                if (v <= UINT32_MAX) m.owner = static_cast<uint32_t>(v);
            }
            i = j + 1;
        }
    }
    return m;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find('\n', i);
        if (j == std::string_view::npos) j = text.size();
        if (auto m = parse_mountinfo_line(text.substr(i, j - i))) out.push_back(std::move(*m));
        i = j + 1;
    }
    return out;
}

bool is_network_fs(std::string_view t) {
    static constexpr std::array<std::string_view, 14> kinds = {
        "nfs",   "nfs4",  "cifs",       "smb3",        "smbfs",           "afs",         "9p",
        "ncpfs", "davfs", "fuse.sshfs", "fuse.davfs2", "fuse.gvfsd-fuse", "fuse.rclone", "ceph"};
    for (auto k : kinds)
        if (t == k) return true;
    return false;
}

MountKind classify_mount(const MountEntry& m, const UserContext& ctx) {
    const std::string& p = m.mount_point;
    if (p == "/") return MountKind::Root;
    // Bind mounts of a sub-folder (containers, snap) are never volumes of their own.
    if (m.root != "/" && !is_network_fs(m.fs_type)) return MountKind::Hidden;
    bool gvfs = !ctx.gvfs_dir.empty() && p == ctx.gvfs_dir;
    if (gvfs) return MountKind::Network;
    // Another GVfs FUSE mount (root's ~/.cache/gvfs, another login's): only one the user mounted.
    if (m.fs_type == "fuse.gvfsd-fuse" && !(m.owner && ctx.uid && *m.owner == *ctx.uid)) return MountKind::Hidden;
    if (is_network_fs(m.fs_type)) {
        // Network shares count wherever they are mounted, except under system folders.
        static constexpr std::array<std::string_view, 6> system = {"/proc",     "/sys",     "/dev",
                                                                   "/run/user", "/var/lib", "/snap"};
        for (auto s : system)
            if (p == s || under(p, s)) return MountKind::Hidden;
        return MountKind::Network;
    }
    bool loop = m.source.starts_with("/dev/loop") || m.major == 7;
    // What the desktop mounts for this user (a stick, a disk, an image opened by the user).
    if (!ctx.user.empty() && (child_of(p, "/media/" + ctx.user) || child_of(p, "/run/media/" + ctx.user)))
        return loop ? MountKind::DiskImage : MountKind::External;
    // Anywhere else only a removable disk counts (a stick mounted by hand under /mnt); the system's own
    // mounts there (memory file systems, fixed disks, images) are no volumes of the user's.
    static constexpr std::array<std::string_view, 9> system = {"/proc", "/sys", "/dev", "/run", "/boot",
                                                               "/snap", "/var", "/usr", "/etc"};
    for (auto s : system)
        if (p == s || under(p, s)) return MountKind::Hidden;
    // Deeper under /media: another user's media folder.
    if (under(p, "/media") && !child_of(p, "/media")) return MountKind::Hidden;
    if (m.source.starts_with("/dev/") && !loop) return MountKind::IfRemovable;
    return MountKind::Hidden;
}

}  // namespace korvel::platform::volumes
