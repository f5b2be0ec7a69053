#pragma once
// The kernel's mount table (/proc/self/mountinfo) read as records, and the rule that picks the mounts a
// user sees as storage locations.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::platform::volumes {

struct MountEntry {
    std::string mount_point;  // octal escapes (\040 …) decoded
    std::string fs_type;
    std::string source;
    std::string root;  // the part of the file system mounted here ("/" for a whole file system)
    unsigned major = 0;
    unsigned minor = 0;
    std::optional<uint32_t> owner;  // a FUSE mount's user_id= super option: who mounted it
};

// One line of mountinfo, or nothing when it is malformed.
std::optional<MountEntry> parse_mountinfo_line(std::string_view line);
// Every well-formed line, in table order.
std::vector<MountEntry> parse_mountinfo(std::string_view text);
std::string decode_mount_escapes(std::string_view s);

// Hidden: no volume of the user's; IfRemovable: a volume only when its block device is removable or
// on USB (the facts of volumes.hpp decide).
enum class MountKind { Hidden, Root, Network, External, DiskImage, IfRemovable };

// Where user volumes live for this user: /media/<user> and /run/media/<user>.
struct UserContext {
    std::string user;             // login name
    std::string gvfs_dir;         // $XDG_RUNTIME_DIR/gvfs (FUSE mount of GVfs shares); empty when unknown
    std::optional<uint32_t> uid;  // the user's id; other users' GVfs mounts are not the user's volumes
};

// The first decision, from the table alone: "/" is Root; network file systems (nfs, cifs, smb3, sshfs,
// davfs, fuse.gvfsd-fuse) are Network wherever they are mounted outside system folders; a mount one
// level under /media/<user> or /run/media/<user> is DiskImage (a loop device) or External (removable
// facts refine it later); a block device mounted anywhere else outside system folders is IfRemovable;
// everything else (bind mounts of sub-folders, memory file systems, system mounts) is Hidden.
MountKind classify_mount(const MountEntry& m, const UserContext& ctx);

bool is_network_fs(std::string_view fs_type);

}  // namespace korvel::platform::volumes
