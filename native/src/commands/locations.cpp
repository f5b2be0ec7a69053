// Locations: the drive list and eject, cloud folders, the disk-access answer and the queue of files
// handed over by the system.
#include <algorithm>
#include <filesystem>

#include "commands/registry.hpp"
#include "framework/app_handle.hpp"
#include "lib/dispatch/table.hpp"
#include "paths/paths.hpp"
#include "services/locations/cloud_locations/cloud_locations.hpp"
#include "services/locations/drives/drives.hpp"
#include "services/locations/os_open/os_open.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"
#include "utils/runtime.hpp"

namespace korvel::commands {

namespace locations {

using ipc::json_bytes;

// Never fails: a failure while building the list answers an empty list.
ipc::Bytes get_drives_cmd(framework::AppHandle& app) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    try {
        auto sources = services::drives::system_sources(&app);
        auto list = runtime::run_blocking([&] { return services::drives::enumerate_drives(sources); });
        for (const auto& d : list) out.push_back(d);
    } catch (const std::exception& e) {
        log::warn("drive list failed: {}", e.what());
        out = nlohmann::ordered_json::array();
    }
    return json_bytes(out);
}

// Only a volume the drive list offers for ejecting is ejected or unmounted: the path comes from the
// interface, and no other mount (a system folder) may be taken away through this command.
void eject_volume_cmd(framework::AppHandle& app, const std::string& path) {
    auto drives = services::drives::enumerate_drives(services::drives::system_sources(&app));
    bool listed =
        std::any_of(drives.begin(), drives.end(), [&](const auto& d) { return d.ejectable && d.path == path; });
    if (!listed) throw Error::format("Not an ejectable volume: {}", excerpt(path));
    platform::volumes::eject_or_unmount(app, path);
}

ipc::Bytes get_cloud_locations_cmd() {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    try {
        auto home = paths::user_home_dir();
        auto list = runtime::run_blocking([&] {
            return home ? services::cloud_locations::discover_cloud_locations(*home)
                        : decltype(services::cloud_locations::discover_cloud_locations({})){};
        });
        for (const auto& c : list) out.push_back(c);
    } catch (const std::exception& e) {
        log::warn("cloud locations failed: {}", e.what());
        out = nlohmann::ordered_json::array();
    }
    return json_bytes(out);
}

// This platform keeps no folders behind a separate disk-access grant: the answer is the one given
// when no protected folder exists.
nlohmann::json get_full_disk_access_status_cmd() { return {{"granted", true}}; }

std::vector<std::string> take_pending_os_open_cmd() { return services::os_open::take_pending(); }

}  // namespace locations

void register_locations_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    using namespace locations;
    t.async("get_drives_cmd", &get_drives_cmd, app());
    t.sync("eject_volume_cmd", &eject_volume_cmd, app(), path("path"));
    t.async("get_cloud_locations_cmd", &get_cloud_locations_cmd);
    t.sync("get_full_disk_access_status_cmd", &get_full_disk_access_status_cmd);
    t.sync("take_pending_os_open_cmd", &take_pending_os_open_cmd);
}

}  // namespace korvel::commands
