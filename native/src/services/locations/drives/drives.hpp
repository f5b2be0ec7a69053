#pragma once
// The storage roots the Navigator lists under "Locations", built on demand from the mount table, the
// block devices' facts and GIO's GVfs shares. Nothing is cached between calls.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/volumes/mountinfo.hpp"
#include "platform/volumes/volumes.hpp"

namespace korvel::services::drives {

struct DriveInfo {
    std::string path;
    std::string label;
    bool ejectable = false;
    std::string drive_type;  // "internal", "network", "external", "disk_image"
    std::optional<std::string> network_target;
};
void to_json(nlohmann::ordered_json& j, const DriveInfo& d);  // ordered keys, network_target left out when absent

struct DriveSources {
    std::string mountinfo;  // the text of /proc/self/mountinfo
    platform::volumes::UserContext user;
    std::function<platform::volumes::DeviceFacts(const std::string& device)> facts;
    std::vector<platform::volumes::GioMount> gio;
};

int drive_type_rank(std::string_view type);
// The canonical smb URL of a cifs source "//Host/share/" → "smb://host/share"; nothing for others.
std::optional<std::string> cifs_source_to_canonical(std::string_view source);

// The sorted list: the root first among internal volumes, then network, external, disk images, each
// by label compared byte by byte. A mount point listed twice (stacked mounts) is shown once.
std::vector<DriveInfo> enumerate_drives(const DriveSources& sources);

// Where the share with this canonical smb URL is mounted: a GVfs mount of it, else a kernel SMB mount
// of the same share (a network drive of the list whose target it is).
std::optional<std::string> find_share_mount(const DriveSources& sources, const std::string& canonical);

// The sources of this process: /proc/self/mountinfo, the login name, sysfs, GIO (through `app`).
DriveSources system_sources(framework::AppHandle* app);
platform::volumes::UserContext current_user();

}  // namespace korvel::services::drives
