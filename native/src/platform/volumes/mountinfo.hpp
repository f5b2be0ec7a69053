#pragma once
// The kernel's mount table (/proc/self/mountinfo) read as records, and the rule that picks the mounts a
// user sees as storage locations.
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
};

// One line of mountinfo, or nothing when it is malformed.
std::optional<MountEntry> parse_mountinfo_line(std::string_view line);
// Every well-formed line, in table order.
std::vector<MountEntry> parse_mountinfo(std::string_view text);
std::string decode_mount_escapes(std::string_view s);

enum class MountKind { Hidden, Root, Network, External, DiskImage };

// Where user volumes live for this user: /media/<user>, /run/media/<user>, /mnt.
struct UserContext {
    std::string user;      // login name
    std::string gvfs_dir;  // $XDG_RUNTIME_DIR/gvfs (FUSE mount of GVfs shares); empty when unknown
};

// The first decision, from the table alone: a mount the user never browses as a volume is Hidden; "/"
// is Root; network file systems (nfs, cifs, smb3, sshfs, davfs, fuse.gvfsd-fuse) are Network; loop
// devices are DiskImage; everything else under the user volume folders is External (removable facts
// refine it later).
MountKind classify_mount(const MountEntry& m, const UserContext& ctx);

bool is_network_fs(std::string_view fs_type);

}  // namespace korvel::platform::volumes
