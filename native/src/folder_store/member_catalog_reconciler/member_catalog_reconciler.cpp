/*
 * Binds the reconcile scheduler to a folder store by building its hooks in the constructor. The
 * normalize hook turns a given root into the key of a registered one, and the run hook later
 * receives that key. Both lock the weak store pointer anew on each call and throw once the store
 * is gone.
 */
#include "folder_store/member_catalog_reconciler/member_catalog_reconciler.hpp"

#include "folder_store/paths.hpp"
#include "folder_store/state.hpp"
#include "utils/error.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace/db.hpp"

namespace korvel::folder_store::member_catalog_reconciler {

using services::workspace::WorkspaceDescriptor;
namespace lifecycle = services::workspace::lifecycle;

namespace {

constexpr const char* kNotAWorkspace = "Not a Korvel Workspace Folder (descriptor not found)";
constexpr const char* kStoreGone = "Folder Store is no longer available";

std::shared_ptr<folder_store::FolderStoreState> lock(const std::weak_ptr<folder_store::FolderStoreState>& weak) {
    // The returned pointer keeps the store alive while the caller's expression runs, so a hook
    // cannot lose it halfway through.
    auto store = weak.lock();
    if (!store) throw Error(kStoreGone);
    return store;
}

// The registered root that `root` names: canonical when it exists (a link or a trailing separator
// names the same root), the stored key text otherwise.
std::string registered_key(folder_store::FolderStoreState& store, const std::string& root) {
    std::string key = folder_store::normalize_root_key(root);
    try {
        // The assignment happens only when the call returns, so after an Error key still holds the
        // normalised text and a root that is offline can still be matched.
        key = lifecycle::canonical_existing_path(root);
    } catch (const Error&) {}
    if (!store.structured_root_paths_snapshot().contains(key)) throw Error(kNotAWorkspace);
    return key;
}

}  // namespace

ReconcileOutcome MemberCatalogReconciler::run_in_runtime(folder_store::FolderStoreState& store,
                                                         const std::string& root) {
    return store.workspace_access()->with_maintenance_workspace_write_for_path(
        root,
        [](SQLite::Database& db, const WorkspaceDescriptor& d) { return reconcile_outcome_on_connection(db, d); });
}

MemberCatalogReconciler::MemberCatalogReconciler(std::weak_ptr<folder_store::FolderStoreState> store, Emit emit,
                                                 Run run)
    : scheduler_([&] {
          ReconcileScheduler::Hooks h;
          h.normalize = [store](const std::string& root) { return registered_key(*lock(store), root); };
          // An empty run selects run_in_runtime. The test comes before the move, which would leave
          // the parameter unspecified.
          Run r = run ? std::move(run) : Run(&MemberCatalogReconciler::run_in_runtime);
          h.run = [store, r](const std::string& key) { return r(*lock(store), key); };
          h.set_availability = [store](const std::string& root, bool available) {
              try {
                  // Exceptions stop here because the scheduler calls this hook on its worker and
                  // helper threads outside any try block, where an escaping one would end the
                  // process.
                  lock(store)->set_root_availability(root, available,
                                                     static_cast<std::int64_t>(lifecycle::now_unix_ms()));
              } catch (const std::exception&) {
                  // a store that is gone or broken: the availability stays as it was
              }
          };
          h.emit = std::move(emit);
          return h;
      }()) {}

}  // namespace korvel::folder_store::member_catalog_reconciler
