#pragma once
// What the folder store asks of the runtime that serves the bundles' databases (the access runtime in
// folder_store/workspace_access/ implements it): keeping a bundle's database closed while its storage
// moves, and one read on a workspace's own cached connection. The store only calls it; the runtime is
// made and handed to the store where both are known (the access runtime's init_workspace_access).
#include <functional>
#include <memory>
#include <string>

#include <SQLiteCpp/Database.h>

namespace korvel::folder_store {

class BundleAccess {
public:
    virtual ~BundleAccess() = default;

    // Held while a storage conversion copies a bundle; finish() (or the end of the hold) releases the
    // database and lets the runtime take the descriptor the registry records afterwards. Never fails.
    class StorageHold {
    public:
        virtual ~StorageHold() = default;
        virtual void finish() noexcept = 0;
    };
    // Nothing held for a path that is no workspace root.
    virtual std::unique_ptr<StorageHold> hold_bundle_for_storage_move(const std::string& root_path) = 0;

    // Runs `read` on the workspace's connection, as a read; failures as the runtime's reads give them.
    virtual void read_bundle(const std::string& folder_id, const std::function<void(SQLite::Database&)>& read) = 0;
};

}  // namespace korvel::folder_store
