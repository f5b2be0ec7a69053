#pragma once
// Attaching a disk image on this system: its UDIF partition map is checked, then its file system is
// extracted with 7zz into a private folder (0700) under `root`, beneath-destination rules applied;
// the folder stands for the mounted volume until it is detached (removed). Only folders attached by
// this process can be detached. Also what the image holds: the application found at the top of the
// volume or one folder below, with its metadata.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "services/macos_app/bundle.hpp"

namespace korvel::services::dmg {

struct MountResult {
    std::string mount_point;
    std::string device = "unknown";  // there is no device node: the volume is a private folder
};
nlohmann::ordered_json to_json(const MountResult& r);

// Throws "DMG file does not exist", "Failed to mount DMG: {}" (not a disk image, damaged, 7zz
// refused it, limits) and "Failed to create the attach folder: {}".
MountResult mount_dmg(const std::string& dmg_path, const std::string& root);

// Throws "Failed to unmount DMG: {}" for a folder that is not attached here or cannot be removed.
void unmount_dmg(const std::string& mount_point);

// The first top-level entry whose extension is exactly "app", else the first such entry inside a
// top-level folder (not a link) whose own extension is not "app".
std::optional<std::string> find_app_in_mount(const std::string& mount_point);

struct DmgAppInfo {
    std::optional<std::string> app_name, app_path;
    uint64_t dmg_size = 0;
    std::optional<services::macos_app::AppMetadata> app_metadata;
};
nlohmann::ordered_json to_json(const DmgAppInfo& i);

// Attach, look, detach (always, after a successful attach).
DmgAppInfo get_dmg_app_info(const std::string& dmg_path, const std::string& root);

// The refusal of an install into "/Applications", which this system does not have; the image's
// existence is checked first ("DMG file does not exist").
inline constexpr const char* kInstallRefusal =
    "Installing into /Applications is not available on Linux: applications in disk images are for macOS";
[[noreturn]] void install_dmg_app(const std::string& dmg_path);

}  // namespace korvel::services::dmg
