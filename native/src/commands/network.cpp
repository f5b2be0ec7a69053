// Network shares: mounting and disconnecting SMB shares, and the saved network bookmarks.
#include <future>
#include <memory>

#include "commands/registry.hpp"
#include "folder_store/state.hpp"
#include "lib/dispatch/table.hpp"
#include "services/network_mount/address.hpp"
#include "services/network_mount/bookmarks.hpp"
#include "services/network_mount/mount.hpp"
#include "services/locations/drives/drives.hpp"
#include "utils/error.hpp"
#include "utils/runtime.hpp"

namespace korvel::commands {

namespace network {

namespace ns = services::network_mount;
using folder_store::FolderStoreState;

// Shared by mounting and disconnecting; the bookmark commands pass no WaitLimit.
constexpr std::chrono::seconds kCommandLimit{30};

// The command's limit: past it the job goes on and its result is dropped.
runtime::WaitLimit within_command_limit(const char* timeout_text) { return {kCommandLimit, timeout_text}; }

// The system's mounts, told where a share is mounted already by the drive list.
std::unique_ptr<ns::MountBackend> system_backend(framework::AppHandle& app) {
    // The lambda keeps `app` by reference, so the backend must not outlive it. The drive sources
    // are built anew at each lookup, so a share mounted after the backend was made can still be
    // found.
    return ns::system_backend(app, [&app](const std::string& canonical) {
        return services::drives::find_share_mount(services::drives::system_sources(&app), canonical);
    });
}

using ipc::json_bytes;

ipc::Bytes mount_network_share_cmd(framework::AppHandle& app, ns::MountNetworkShareRequest req) {
    // `req` is moved into the job because the job may still run after this command has given up
    // and its parameters are gone. `app` goes in by reference and so has to outlive the job.
    nlohmann::ordered_json out = runtime::run_blocking(
        "Network share mount task join error: {}",
        [&app, req = std::move(req)]() mutable {
            auto backend = system_backend(app);
            return ns::mount_network_share(req, *backend);
        },
        within_command_limit("Network share mount timed out."));
    return json_bytes(out);
}

// Only a network volume of the drive list is taken away: the path comes from the interface.
void disconnect_network_share_cmd(framework::AppHandle& app, const std::string& mount_path) {
    runtime::run_blocking(
        "Network share disconnect task join error: {}",
        [&app, mount_path] {
            // Made inside the job, so the backend lives as long as the work that uses it, even
            // past the limit; `mount_path` is captured by copy for the same reason.
            auto backend = system_backend(app);
            auto drives = services::drives::enumerate_drives(services::drives::system_sources(&app));
            // A path of nothing but blanks counts as empty and skips the check against the drive
            // list. Any other path stays untrimmed, so " /mnt/a" does not match a drive at
            // "/mnt/a".
            const std::string path = mount_path.find_first_not_of(" \t\r\n") == std::string::npos ? "" : mount_path;
            if (!path.empty()) {
                bool listed = false;
                // Type and path must match on the same drive. With a drive of another type at
                // "/mnt/a" and a network one at "/mnt/b", a request for "/mnt/a" leaves `listed`
                // false and throws before anything is disconnected.
                for (const auto& d : drives) listed = listed || (d.drive_type == "network" && d.path == path);
                if (!listed) throw Error::format("Not a mounted network share: {}", excerpt(path));
            }
            ns::disconnect_network_share(path, *backend);
        },
        within_command_limit("Network share disconnect timed out."));
}

ipc::Bytes list_network_bookmarks_cmd(FolderStoreState& store) {
    auto list = runtime::run_blocking([&] { return ns::list_bookmarks(store); });
    // Started as an array so that an empty list gives `[]`; a default ordered_json would go out as
    // null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& b : list) out.push_back(ns::bookmark_json(b));
    return json_bytes(out);
}

ipc::Bytes upsert_network_bookmark_cmd(FolderStoreState& store, ns::UpsertNetworkBookmarkRequest req) {
    return json_bytes(ns::bookmark_json(runtime::run_blocking([&] { return ns::upsert_bookmark(store, req); })));
}

void rename_network_bookmark_cmd(FolderStoreState& store, const std::string& id, const std::string& label) {
    runtime::run_blocking([&] { ns::rename_bookmark(store, id, label); });
}

void delete_network_bookmark_cmd(FolderStoreState& store, const std::string& id) {
    runtime::run_blocking([&] { ns::delete_bookmark(store, id); });
}

}  // namespace network

void register_network_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    using namespace network;
    t.async("mount_network_share_cmd", &mount_network_share_cmd, app(), arg<ns::MountNetworkShareRequest>("req"));
    t.async("disconnect_network_share_cmd", &disconnect_network_share_cmd, app(), arg<std::string>("mountPath"));
    t.async("list_network_bookmarks_cmd", &list_network_bookmarks_cmd, state<FolderStoreState>("folderStore"));
    t.async("upsert_network_bookmark_cmd", &upsert_network_bookmark_cmd, state<FolderStoreState>("folderStore"),
            arg<ns::UpsertNetworkBookmarkRequest>("req"));
    // The descriptors fill the function's parameters in order. `id` and `label` are both strings,
    // so swapping them would still compile and pass the label as the id.
    t.async("rename_network_bookmark_cmd", &rename_network_bookmark_cmd, state<FolderStoreState>("folderStore"),
            arg<std::string>("id"), arg<std::string>("label"));
    t.async("delete_network_bookmark_cmd", &delete_network_bookmark_cmd, state<FolderStoreState>("folderStore"),
            arg<std::string>("id"));
}

}  // namespace korvel::commands
