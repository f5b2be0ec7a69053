#pragma once
// A temporary home with the folder store's access runtime started, and the small steps the tests of
// the services over it share: a file's path in a workspace, a query of its bundle, and a read or a
// write frame of the runtime.
#include <filesystem>
#include <memory>
#include <string>

#include "folder_store/workspace_access/workspace_access.hpp"
#include "workspace/helpers.hpp"

namespace wstest {

struct RuntimeHome : Home {
    std::shared_ptr<korvel::folder_store::workspace_access::WorkspaceAccess> access = [&] {
        korvel::folder_store::workspace_access::init_workspace_access(*store);
        return store->workspace_access();
    }();

    static std::string path(const ws::WorkspaceDescriptor& d, const std::string& name) {
        return (fs::path(d.root_path) / name).string();
    }
    static std::string q(const ws::WorkspaceDescriptor& d, const std::string& text) {
        return sql(fs::path(d.storage_root) / "metadata.db", text);
    }

    template <typename F>
    auto write(const ws::WorkspaceDescriptor& d, F&& f,
               korvel::folder_store::workspace_access::WorkspaceChangeKind kind =
                   korvel::folder_store::workspace_access::WorkspaceChangeKind::Catalog) {
        return access->with_workspace_write_for_path(
            d.root_path, kind, [&](SQLite::Database& db, const ws::WorkspaceDescriptor& desc) { return f(db, desc); });
    }
    template <typename F>
    auto read(const ws::WorkspaceDescriptor& d, F&& f) {
        return access->with_workspace_read_for_path(
            d.root_path, [&](SQLite::Database& db, const ws::WorkspaceDescriptor& desc) { return f(db, desc); });
    }
};

}  // namespace wstest
