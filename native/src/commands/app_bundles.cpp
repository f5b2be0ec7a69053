// Application bundles and disk images met on disks, shares and downloads: bundle information, its
// related files and the uninstall of a listing, disk image attach and detach (a private extracted
// folder), the application inside an image, the refused install, and the image's own icon.
#include <filesystem>

#include <fmt/format.h>

#include "services/macos_app/bundle.hpp"
#include "services/macos_app/related.hpp"
#include "utils/runtime.hpp"
#include "commands/registry.hpp"
#include "commands/thumbnails.hpp"
#include "services/dmg/attach.hpp"
#include "services/dmg/icon.hpp"
#include "lib/dispatch/table.hpp"
#include "utils/error.hpp"

namespace korvel::commands::app_bundles {

namespace ab = korvel::services::macos_app;
namespace di = korvel::services::dmg;

namespace {

using ipc::lossy_json_bytes;

// Attached images are extracted here: a folder of the application's own cache, private to the user.
std::string attach_root(framework::AppHandle& app) {
    // Mounting an image and reading the application inside it both use this root. The exception is
    // rethrown with a prefix so that the user sees which step failed.
    try {
        return (app.cache_dir() / "disk-images").string();
    } catch (const std::exception& e) {
        throw Error::format("Cache dir error: {}", e.what());
    }
}

ipc::Bytes get_macos_app_metadata_cmd(const std::string& app_path) {
    // run_blocking hands back the lambda's result, so this function waits for it and the captured
    // references stay valid. The other commands here that capture by reference rely on the same.
    return lossy_json_bytes(runtime::run_blocking("App metadata task join error: {}",
                                                  [&] { return ab::to_json(ab::get_macos_app_metadata(app_path)); }));
}

ipc::Bytes get_macos_app_related_files_cmd(const std::string& app_path) {
    // Issues the listing that an uninstall refers to, so this command has to run before
    // uninstall_macos_app_cmd.
    return lossy_json_bytes(runtime::run_blocking("Related files task join error: {}",
                                                  [&] { return ab::to_json(ab::issue_listing(app_path)); }));
}

std::nullptr_t uninstall_macos_app_cmd(const std::string& token, const std::vector<std::string>& paths) {
    runtime::run_blocking("Uninstall task join error: {}", [&] {
        ab::uninstall_listed(token, paths);
        // The value only gives the task something to return and is dropped; a failed uninstall
        // shows as an exception.
        return true;
    });
    return nullptr;
}

ipc::Bytes mount_dmg_cmd(framework::AppHandle& app, const std::string& dmg_path) {
    // Resolved before the task starts, so a missing cache folder fails with attach_root's own text
    // and no image is touched.
    auto root = attach_root(app);
    return lossy_json_bytes(
        runtime::run_blocking("Mount task join error: {}", [&] { return di::to_json(di::mount_dmg(dmg_path, root)); }));
}

std::nullptr_t unmount_dmg_cmd(const std::string& mount_point) {
    runtime::run_blocking("Unmount task join error: {}", [&] {
        // Gets no attach root, unlike the mount: the mount point alone tells the service what to
        // detach.
        di::unmount_dmg(mount_point);
        return true;
    });
    return nullptr;
}

ipc::Bytes get_dmg_app_info_cmd(framework::AppHandle& app, const std::string& dmg_path) {
    auto root = attach_root(app);
    return lossy_json_bytes(runtime::run_blocking("DMG info task join error: {}",
                                                  [&] { return di::to_json(di::get_dmg_app_info(dmg_path, root)); }));
}

std::string install_dmg_app_cmd(const std::string& dmg_path) {
    // The install is refused by an exception. The lambda has no return statement and names
    // std::string only to fit the command's result, so install_dmg_app must never return normally;
    // running off the end would be undefined behaviour.
    return runtime::run_blocking("Install task join error: {}",
                                 [&]() -> std::string { di::install_dmg_app(dmg_path); });
}

std::string get_dmg_thumbnail_cmd(framework::AppHandle& app, const std::string& dmg_path, uint32_t size) {
    // The local handle outlives the task, which uses the cache through a reference.
    auto cache = thumbnails::require_artifacts(app);
    return runtime::run_blocking("DMG thumbnail task join error: {}",
                                 [&] { return di::get_or_create_dmg_thumbnail(*cache, dmg_path, size); });
}

}  // namespace

}  // namespace korvel::commands::app_bundles

namespace korvel::commands {

// The descriptors after each function follow its parameters in order, and the quoted names are the
// argument keys of the call. app() supplies the application handle and has no key, so a caller of
// mount_dmg_cmd sends only `dmgPath`.
void register_app_bundle_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    namespace c = app_bundles;
    t.async("get_macos_app_metadata_cmd", &c::get_macos_app_metadata_cmd, path("appPath"));
    t.async("get_macos_app_related_files_cmd", &c::get_macos_app_related_files_cmd, path("appPath"));
    // The token is read as plain text, not as a path, while the files to remove are read as a list
    // of paths.
    t.async("uninstall_macos_app_cmd", &c::uninstall_macos_app_cmd, arg<std::string>("listingToken"), paths("paths"));
    t.async("mount_dmg_cmd", &c::mount_dmg_cmd, app(), path("dmgPath"));
    t.async("unmount_dmg_cmd", &c::unmount_dmg_cmd, path("mountPoint"));
    t.async("get_dmg_app_info_cmd", &c::get_dmg_app_info_cmd, app(), path("dmgPath"));
    t.async("install_dmg_app_cmd", &c::install_dmg_app_cmd, path("dmgPath"));
    t.async("get_dmg_thumbnail_cmd", &c::get_dmg_thumbnail_cmd, app(), path("dmgPath"), arg<uint32_t>("size"));
}

}  // namespace korvel::commands
