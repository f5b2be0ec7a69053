// The member catalog reconcile commands and the developer-hidden flag; the registration of the whole
// lifecycle family.
#include "commands/workspace/lifecycle.hpp"

#include <memory>
#include <optional>
#include <string>

#include "commands/workspace/families.hpp"
#include "commands/workspace/frame.hpp"
#include "lib/dispatch/table.hpp"
#include "services/workspace/lifecycle_ops.hpp"
#include "folder_store/member_catalog_reconciler/member_catalog_reconciler.hpp"

namespace korvel::commands::workspace {

namespace {

namespace rc = folder_store::member_catalog_reconciler;
namespace lifecycle = services::workspace::lifecycle;

// The process's reconciler, which service activation registers with the application once the folder
// store is Ready.
std::shared_ptr<rc::MemberCatalogReconciler> reconciler_of(framework::AppHandle& app) {
    auto r = app.states().try_get<rc::MemberCatalogReconciler>();
    if (!r) throw Error("Member catalog reconciler is unavailable until Ready");
    return r;
}

// `allowHashRecovery` is read (a value that is not a boolean is refused) but changes nothing: every
// reconcile runs the same way.
ordered_json reconcile_workspace_cmd(folder_store::FolderStoreState&, framework::AppHandle& app,
                                     const std::string& path, const std::optional<bool>&) {
    auto reconciler = reconciler_of(app);
    return runtime::run_blocking("Workspace reconcile task join error: {}",
                                 [&] { return rc::to_json(reconciler->reconcile(path)); });
}

void queue_workspace_reconcile_cmd(folder_store::FolderStoreState&, framework::AppHandle& app,
                                   const std::string& path) {
    reconciler_of(app)->queue(path);
}

// Developer mode is this build's own (lifecycle::developer_mode), never the caller's word: a
// `developerMode` key in the call is not read.
void set_workspace_developer_hidden_cmd(folder_store::FolderStoreState& store, const std::string& workspace_id,
                                        bool hidden) {
    runtime::run_blocking("Update hidden Workspace task join error: {}",
                          [&] { lifecycle::set_workspace_developer_hidden(store, workspace_id, hidden); });
}

}  // namespace

void register_lifecycle_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    using folder_store::FolderStoreState;
    t.async("reconcile_workspace_cmd", &reconcile_workspace_cmd, state<FolderStoreState>("folderStore"), app(),
            path("path"), opt<bool>("allowHashRecovery"));
    t.sync_on_workspace_lane("path", "queue_workspace_reconcile_cmd", &queue_workspace_reconcile_cmd,
                             state<FolderStoreState>("folderStore"), app(), path("path"));
    t.async("set_workspace_developer_hidden_cmd", &set_workspace_developer_hidden_cmd,
            state<FolderStoreState>("folderStore"), arg<std::string>("workspaceId"), arg<bool>("hidden"));
    register_lifecycle_registry_commands(t);
    register_lifecycle_bundle_commands(t);
}

}  // namespace korvel::commands::workspace
