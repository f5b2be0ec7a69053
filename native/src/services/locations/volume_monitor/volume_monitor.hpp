#pragma once
// Tells every window when the set of mounted volumes may have changed ("drives-changed" with a reason,
// never a list). Sources: the kernel's change notification on /proc/self/mountinfo, GIO's volume
// monitor (GVfs shares), and a 45 s poll of the mount table's fingerprint as the fallback.
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "services/locations/volume_monitor/debouncer.hpp"

namespace korvel::framework {
class AppHandle;
}

namespace korvel::services::volume_monitor {

struct VolumeMonitorState {
    std::unique_ptr<Debouncer> debouncer;
    std::mutex platform_mu;
    bool platform_attached = false;
    bool gio_connected = false;
};

std::shared_ptr<VolumeMonitorState> start_volume_monitor(framework::AppHandle& app);
// Starts the mount-table watcher thread, once.
void attach_platform_volume_monitor(framework::AppHandle& app);
// Connects GIO's volume monitor (GVfs shares), once, on the main loop: called by the first listing of
// GIO's mounts, not at start-up, since the monitor's first start waits on its D-Bus services (up to a
// second or more when they must be started) and holds the main loop meanwhile; a change before that
// is in the listing itself.
void connect_gio_volume_monitor(framework::AppHandle& app);
// Queues one report; does nothing before the state is registered.
void request_drives_changed(framework::AppHandle& app, const std::string& reason, const std::string& platform);

// What changes when a volume comes or goes: mount points with their file system types, sorted.
std::string mount_table_fingerprint(const std::string& mountinfo_text);

}  // namespace korvel::services::volume_monitor
