#pragma once
// What the system says about volumes beyond the mount table: removable media facts from sysfs, the
// GVfs shares GIO knows, and eject / unmount through GIO.
#include <optional>
#include <string>
#include <vector>

namespace korvel::framework {
class AppHandle;
}

namespace korvel::platform::volumes {

struct DeviceFacts {
    bool removable = false;  // the block device (or its parent disk) says removable
    bool usb = false;        // it hangs off a USB bus
};

// Facts of a block device path such as /dev/sdb1, from /sys/class/block (sysfs_root for tests).
DeviceFacts block_device_facts(const std::string& device, const std::string& sysfs_root = "/sys/class/block");

struct GioMount {
    std::string path;   // the local (FUSE) path of the mount
    std::string label;  // GIO's name for it
    std::string uri;    // its root URI (smb://host/share, sftp://…)
    bool can_eject = false;
    bool can_unmount = false;
};

// GIO's mounts that have a local path outside the mount table's own volumes (GVfs shares). Runs on the
// main loop; an answer later than 750 ms gives none.
std::vector<GioMount> gio_mounts(framework::AppHandle& app);

// Ejects the mount holding `path` (eject when it can, else unmount) through GIO; without a GIO mount,
// the mount is unmounted with umount(8). Throws korvel::Error with the system's text.
void eject_or_unmount(framework::AppHandle& app, const std::string& path);

}  // namespace korvel::platform::volumes
