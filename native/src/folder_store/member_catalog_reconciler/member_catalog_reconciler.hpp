#pragma once
// The process's member catalog reconciler: the scheduler of reconcile.hpp bound to the folder store.
// A root is accepted when it is the root of a registered Workspace Folder (compared after
// normalisation, so a link to the root or a trailing separator names the same job); each run brings
// the bundle's member catalog in step with the folder, records the root as available, and tells every
// window of a run that changed the catalog ("workspace-catalog-reconciled").
#include <functional>
#include <memory>
#include <string>

#include "folder_store/member_catalog_reconciler/reconcile.hpp"

namespace korvel::folder_store {
class FolderStoreState;
}

namespace korvel::folder_store::member_catalog_reconciler {

class MemberCatalogReconciler {
public:
    using Emit = std::function<void(const CatalogReconciledPayload&)>;
    // One run for a normalised registered root; by default the access runtime's maintenance write.
    using Run = std::function<ReconcileOutcome(folder_store::FolderStoreState& store, const std::string& root)>;

    // Holds the store weakly: the store owns the reconciler.
    MemberCatalogReconciler(std::weak_ptr<folder_store::FolderStoreState> store, Emit emit, Run run = {});

    void queue(const std::string& root_path) { scheduler_.queue(root_path); }
    ReconcileResult reconcile(const std::string& root_path) { return scheduler_.reconcile(root_path); }
    void queue_root_unavailable(const std::string& root_path) { scheduler_.queue_root_unavailable(root_path); }
    // Until nothing is queued, running or waiting for a retry (tests).
    void wait_idle() const { scheduler_.wait_idle(); }

    // The run under the workspace's maintenance write: its slot's maintenance lock, a place in the
    // global maintenance gate, its writer lock and its one cached connection; the slot's catalog is
    // invalidated after a success.
    static ReconcileOutcome run_in_runtime(folder_store::FolderStoreState& store, const std::string& root);

private:
    ReconcileScheduler scheduler_;
};

}  // namespace korvel::folder_store::member_catalog_reconciler
