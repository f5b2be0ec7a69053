#pragma once
// FolderStoreState: the one application-wide handle on the folder store (profile.db and what goes
// with it). Registered as shared state by service activation; commands receive it from the dispatcher.
//
// The operations below are what the directory runtime and the file operations use of it. Store
// failures throw korvel::Error (ProfileStoreError texts: a context phrase and the cause); the slot
// getters throw the plain "unavailable until Ready" texts.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "workspace_access/workspace_access.hpp"

namespace korvel::folder_store {

// One active Structured Folder: its Folder id (lower-case hyphenated UUID) and root path.
struct StructuredWorkspace {
    std::string folder_id;
    std::string root_path;
};

class FolderStoreState {
public:
    // Opens the store at profile_db (created by the home-tree step of start-up) under home.
    static std::shared_ptr<FolderStoreState> open(const std::filesystem::path& home,
                                                  const std::filesystem::path& profile_db);
    // Creates data/, workspaces/ and data/profile.db under home when missing, then opens the store.
    static std::shared_ptr<FolderStoreState> open_or_create(const std::filesystem::path& home);

    // A copy of the cached set of Structured Folder root keys; never fails (empty on a broken lock).
    std::set<std::string> structured_root_paths_snapshot() const;

    // In one transaction rewrites every current folder location equal to old_path or below it
    // ("old_path/…") to the same place below new_path, then refreshes the structured-root set.
    void relocate_folder_path(const std::string& old_path, const std::string& new_path, std::int64_t now_ms);

    // Every active Structured Folder, and forgetting one of them by Folder id.
    std::vector<StructuredWorkspace> list_structured_workspaces();
    void forget_workspace_by_id(const std::string& folder_id, std::int64_t now_ms);

    // The two slots filled once at activation ("Ready").
    std::shared_ptr<workspace_access::WorkspaceAccess> workspace_access() const;  // "Workspace access is unavailable until Ready"
    std::shared_ptr<workspace_access::MemberCatalogReconciler> member_catalog_reconciler() const;  // "Member catalog reconciler is unavailable until Ready"
    void init_workspace_access();
    void init_member_catalog_reconciler();

    // Records whether a Structured Folder root is reachable, stamped with now_ms.
    void set_root_availability(const std::string& root_path, bool available, std::int64_t now_ms);

    struct Impl;
    explicit FolderStoreState(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace korvel::folder_store
