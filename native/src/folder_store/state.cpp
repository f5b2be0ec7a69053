// Placeholder of the folder store until profile.db exists: no Folder records, so no Structured
// Folders, nothing to relocate or forget.
#include "folder_store/state.hpp"

#include <mutex>

#include "utils/error.hpp"

namespace korvel::folder_store {

struct FolderStoreState::Impl {
    std::filesystem::path home;
    std::mutex mutex;
    std::shared_ptr<workspace_access::WorkspaceAccess> access;
    std::shared_ptr<workspace_access::MemberCatalogReconciler> reconciler;
};

std::shared_ptr<FolderStoreState> FolderStoreState::open(const std::filesystem::path& home,
                                                         const std::filesystem::path&) {
    auto impl = std::make_shared<Impl>();
    impl->home = home;
    return std::make_shared<FolderStoreState>(impl);
}

std::shared_ptr<FolderStoreState> FolderStoreState::open_or_create(const std::filesystem::path& home) {
    return open(home, home / "data" / "profile.db");
}

std::set<std::string> FolderStoreState::structured_root_paths_snapshot() const { return {}; }

void FolderStoreState::relocate_folder_path(const std::string&, const std::string&, std::int64_t) {}

std::vector<StructuredWorkspace> FolderStoreState::list_structured_workspaces() { return {}; }

void FolderStoreState::forget_workspace_by_id(const std::string&, std::int64_t) {}

std::shared_ptr<workspace_access::WorkspaceAccess> FolderStoreState::workspace_access() const {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->access) throw Error("Workspace access is unavailable until Ready");
    return impl_->access;
}

std::shared_ptr<workspace_access::MemberCatalogReconciler> FolderStoreState::member_catalog_reconciler() const {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->reconciler) throw Error("Member catalog reconciler is unavailable until Ready");
    return impl_->reconciler;
}

void FolderStoreState::init_workspace_access() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->access) impl_->access = std::make_shared<workspace_access::WorkspaceAccess>();
}

void FolderStoreState::init_member_catalog_reconciler() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->access) throw Error("Workspace access is unavailable until Ready");
    if (!impl_->reconciler) impl_->reconciler = std::make_shared<workspace_access::MemberCatalogReconciler>();
}

void FolderStoreState::set_root_availability(const std::string&, bool, std::int64_t) {}

}  // namespace korvel::folder_store
