#include "startup_updates/activation.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app_store/app_database.hpp"
#include "capture_host/register.hpp"
#include "artifact_cache/runtime.hpp"
#include "artifact_cache/registration.hpp"
#include "folder_store/state.hpp"
#include "folder_store/workspace_access/init.hpp"
#include "folder_store/workspace_access/pair_write_record.hpp"
#include "framework/app_handle.hpp"
#include "services/metadata/pipeline.hpp"
#include "paths/paths.hpp"
#include "plugin_store/runtime.hpp"
#include "utils/log.hpp"
#include "services/bulk_rename/bulk_rename.hpp"
#include "services/filesystem/temporaries.hpp"
#include "services/locations/volume_monitor/volume_monitor.hpp"
#include "startup_updates/notices.hpp"
#include "utils/error.hpp"
#include "utils/runtime.hpp"
#include "folder_store/member_catalog_reconciler/member_catalog_reconciler.hpp"

namespace korvel::startup_updates {

namespace fs = std::filesystem;

namespace {

// Registered when activation starts; its presence tells that stores may be open in this process.
struct ActivationMark {};

// What the steps of one activation share.
struct ActivationRun {
    framework::AppHandle& app;
    fs::path home;
    // The profile store, opened by the first step and registered by the workspace-access step.
    std::shared_ptr<folder_store::FolderStoreState> folder_store;
};

void open_folder_store(ActivationRun& run) {
    if ((run.folder_store = run.app.states().try_get<folder_store::FolderStoreState>())) return;
    const fs::path path = run.home / "data" / "profile.db";
    try {
        run.folder_store = folder_store::FolderStoreState::open(run.home, path);
    } catch (const std::exception& e) {
        throw Error::format("failed to activate Folder Store at {}: {}", path.string(), e.what());
    }
}

void activate_app_database(ActivationRun& run) {
    if (run.app.states().try_get<app_store::AppDatabaseState>()) return;
    const fs::path path = run.home / "data" / "app.db";
    std::optional<app_store::AppDatabase> db;
    std::optional<fs::path> kept;
    try {
        db.emplace(app_store::AppDatabase::open_or_replace_unreadable(path, kept));
    } catch (const std::exception& e) {
        throw Error::format("failed to activate app.db at {}: {}", path.string(), e.what());
    }
    if (kept) add_startup_notice(unreadable_app_db_notice(path, *kept));
    if (!run.app.states().manage(std::make_shared<app_store::AppDatabaseState>(std::move(*db))))
        throw Error("app.db state was already registered");
}

// A plugins.db that cannot be opened disables the plugin databases only: the failure is kept as
// their answer and activation goes on with the services after it. A later activation tries again.
void activate_plugin_store(ActivationRun& run) {
    if (run.app.states().try_get<plugin_store::PluginStoreRuntime>()) return;
    const fs::path path = run.home / "data" / "plugins.db";
    std::shared_ptr<plugin_store::PluginStoreRuntime> runtime;
    try {
        runtime = plugin_store::PluginStoreRuntime::open(path);
    } catch (const std::exception& e) {
        std::string reason = fmt::format("failed to activate Plugin Store at {}: {}", path.string(), e.what());
        log::error("{}", reason);
        run.app.states().unmanage<plugin_store::PluginStoreUnavailable>();
        run.app.states().manage(std::make_shared<plugin_store::PluginStoreUnavailable>(
            plugin_store::PluginStoreUnavailable{std::move(reason)}));
        return;
    }
    if (!run.app.states().manage(std::move(runtime))) throw Error("Plugin Store state was already registered");
}

// The artifact cache of the application's cache directory. A damaged pointer or manifest does not
// stop the start: the cache is disposable and begins a fresh generation (logged).
void activate_artifact_cache(ActivationRun& run) {
    if (run.app.states().try_get<artifact_cache::ArtifactCacheState>()) return;
    auto state = artifact_cache::ArtifactCacheState::open(paths::cache_root());
    if (!artifact_cache::register_artifact_cache(run.app, std::move(state)))
        throw Error("Artifact Cache state was already registered");
}

// The metadata service with its lanes, counters and in-flight maps, once the artifact cache stands.
void activate_metadata_service(ActivationRun& run) {
    using services::metadata::admission::MetadataServiceState;
    if (run.app.states().try_get<MetadataServiceState>()) return;
    // ffprobe and exiftool are looked up (a version run of each) by the first extraction that needs
    // them, not at start-up.
    if (!run.app.states().manage(services::metadata::pipeline::make_service_state_with_lookup()))
        throw Error("Metadata service state was already registered");
}

// Workspace access and the member catalog reconciler fill the folder store's slots; the store is
// registered once they are filled.
void activate_workspace_access(ActivationRun& run) {
    folder_store::workspace_access::init_workspace_access(*run.folder_store);
    folder_store::workspace_access::init_member_catalog_reconciler(*run.folder_store);
    // Two-way relation writes cut short by a crash get both sides in step before any command runs.
    if (!run.app.states().try_get<folder_store::FolderStoreState>())
        folder_store::workspace_access::settle_pair_writes(*run.folder_store, *run.folder_store->workspace_access());
    // The member catalog reconciler: its workers and its helper thread start here, once per process.
    namespace rc = folder_store::member_catalog_reconciler;
    if (!run.app.states().try_get<rc::MemberCatalogReconciler>()) {
        framework::AppHandle* app = &run.app;
        run.app.states().manage(std::make_shared<rc::MemberCatalogReconciler>(
            run.folder_store, [app](const rc::CatalogReconciledPayload& p) {
                app->emit_all_text(rc::kCatalogReconciledEvent, framework::EventText{rc::to_json(p).dump()});
            }));
    }
    if (!run.app.states().try_get<folder_store::FolderStoreState>() && !run.app.states().manage(run.folder_store))
        throw Error("Folder Store state was already registered");
    // The registered bundles' first whole-file checks start now, beside the window's start, so that
    // they are over (or under way, to be joined) when the workspace list or a first opening asks.
    runtime::spawn_blocking([store = run.folder_store] { store->check_bundles_ahead(); });
}

// The volume monitor starts once per process; the platform watchers attach after it is registered.
void activate_volume_monitor(ActivationRun& run) {
    namespace vm = services::volume_monitor;
    if (!run.app.states().try_get<vm::VolumeMonitorState>()) {
        if (!run.app.states().manage(vm::start_volume_monitor(run.app)))
            throw Error("Volume monitor state was already registered");
    }
    vm::attach_platform_volume_monitor(run.app);
}

// The steps in their order. The services not built yet have no step; each one takes its place:
// the profile store (opened first, registered by the workspace-access step), app.db, the plugin
// store (whose failure disables only the plugin databases), the artifact cache, the metadata service, the volume
// monitor, workspace access with the member catalog reconciler, and last the capture host registration.
const std::vector<std::function<void(ActivationRun&)>>& steps() {
    static const std::vector<std::function<void(ActivationRun&)>> list = {
        open_folder_store,
        // Bulk renames cut short by a crash are put back once, before any command can start a new one.
        [](ActivationRun& r) {
            if (!r.app.states().try_get<folder_store::FolderStoreState>())
                services::bulk_rename::recover_unfinished(services::bulk_rename::journal_dir(r.home),
                                                          services::filesystem::RegistrySteps::of(*r.folder_store));
        },
        // Copies killed part way by a crash leave hidden temporary files; they go, and this process
        // notes its own from now on.
        [](ActivationRun& r) { services::filesystem::temporaries::open_ledger(r.home / "state" / "copy-temporaries"); },
        activate_app_database,
        activate_plugin_store,
        activate_artifact_cache,
        activate_metadata_service,
        activate_volume_monitor,
        activate_workspace_access,
        // The browsers' host manifests point at this executable; a failure here stops nothing.
        [](ActivationRun&) { (void)capture_host::register_native_host(); },
    };
    return list;
}

}  // namespace

bool activation_started(framework::AppHandle& app) { return app.states().try_get<ActivationMark>() != nullptr; }

void activate_ready_services(framework::AppHandle& app) {
    app.states().manage(std::make_shared<ActivationMark>());
    ActivationRun run{app, paths::korvel_home(), nullptr};
    for (const auto& step : steps()) step(run);
}

}  // namespace korvel::startup_updates
