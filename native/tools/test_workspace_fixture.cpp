// Makes a registered local Workspace Folder for the end-to-end tests, through the same services the app
// uses: korvel-test-workspace <korvel home> <folder> [<relative file> <rating>]...
// The folder store is made when missing (the app makes it at start-up). The folder's files must exist;
// the member catalog is reconciled, then each named member gets its rating.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "folder_store/state.hpp"
#include "services/workspace/types.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace/descriptors.hpp"
#include "services/workspace/folder_domain.hpp"
#include "folder_store/member_catalog_reconciler/member_catalog_reconciler.hpp"
#include "services/workspace/properties.hpp"
#include "services/workspace/global_slots.hpp"

namespace fs = std::filesystem;
namespace ws = korvel::services::workspace;
namespace st = korvel::folder_store::structured;

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: %s <korvel home> <folder> [<relative file> <rating>]...\n", argv[0]);
        return 2;
    }
    try {
        const fs::path home = argv[1];
        const std::string folder = fs::canonical(argv[2]).string();
        auto store = korvel::folder_store::FolderStoreState::open_or_create(home);
        korvel::folder_store::workspace_access::init_workspace_access(*store);
        store->create_structured_local_with_id(folder, std::nullopt, {}, std::nullopt, ws::lifecycle::now_unix_ms());
        korvel::folder_store::member_catalog_reconciler::MemberCatalogReconciler::run_in_runtime(*store, folder);
        auto access = store->workspace_access();
        access->with_workspace_write_for_path(
            folder, korvel::folder_store::workspace_access::WorkspaceChangeKind::Properties,
            [](SQLite::Database& db, const auto&) {
                ws::properties::create_property_with_conn(
                    db, "rating", "Rating", korvel::services::workspace::types::PropertyType::Rating, std::nullopt);
            });
        for (int i = 3; i + 1 < argc; i += 2) {
            const std::string rel = argv[i];
            korvel::services::workspace::types::PropertyValue v;
            v.value_number = std::atof(argv[i + 1]);
            access->with_workspace_write_for_path(
                folder, korvel::folder_store::workspace_access::WorkspaceChangeKind::Catalog,
                [&](SQLite::Database& db, const auto& d) {
                    const st::Uuid member = ws::folder_domain::ensure_member_on(db, d, fs::path(folder) / rel,
                                                                                fs::path(rel).filename().string());
                    ws::global_slots::write_global_slot_value(*store, db, member, st::GlobalSlot::Rating, v, false);
                });
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
