// Folder statistics and counts, and cancelling their walks.
#include "utils/runtime.hpp"
#include "commands/registry.hpp"
#include "lib/dispatch/table.hpp"
#include "services/folder_scan/registry.hpp"
#include "services/folder_scan/stats.hpp"

namespace korvel::commands {

namespace folder_scan {

namespace scan = services::folder_scan;

// The scan id is registered before the walk is queued (a cancel that arrives while the walk waits for
// a worker reaches it); the walk registers it again for its own length, sharing the one flag.
scan::FolderStats get_folder_stats_cmd(const std::string& path, const std::optional<std::string>& scan_id) {
    std::optional<scan::ScanGuard> early;
    if (scan_id) early.emplace(*scan_id);
    return runtime::run_blocking("Task join error: {}", [&] { return scan::get_folder_stats_sync(path, scan_id); });
}

scan::FolderCounts get_folder_counts_cmd(const std::string& path, const std::optional<std::string>& scan_id) {
    std::optional<scan::ScanGuard> early;
    if (scan_id) early.emplace(*scan_id);
    return runtime::run_blocking("Task join error: {}", [&] { return scan::get_folder_counts_sync(path, scan_id); });
}

void cancel_folder_scan_cmd(const std::string& scan_id) { scan::cancel(scan_id); }

}  // namespace folder_scan

void register_folder_scan_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    using namespace folder_scan;
    t.async("get_folder_stats_cmd", &get_folder_stats_cmd, path("path"), opt<std::string>("scanId"));
    t.async("get_folder_counts_cmd", &get_folder_counts_cmd, path("path"), opt<std::string>("scanId"));
    t.sync("cancel_folder_scan_cmd", &cancel_folder_scan_cmd, arg<std::string>("scanId"));
}

}  // namespace korvel::commands
