#pragma once
// A temporary home tree with a profile store and one registered local Workspace Folder, whose bundle
// is opened for the services to work on (as the access runtime hands them its connection).
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "folder_store/helpers.hpp"
#include "folder_store/state.hpp"
#include "folder_store/structured/store.hpp"
#include "services/workspace/folder_domain.hpp"
#include "services/workspace/global_slots.hpp"

namespace wsfixture {

namespace fs = std::filesystem;
namespace st = korvel::folder_store::structured;
using korvel::folder_store::FolderStoreState;
using testutil::error_of;

struct Home {
    testutil::TempDir dir;
    fs::path root = fs::canonical(dir.path());
    fs::path home = root / "home";
    std::shared_ptr<FolderStoreState> state = FolderStoreState::open_or_create(home);
    fs::path folder = make_folder("ws");
    korvel::folder_store::CreatedStructuredWorkspace made =
        state->create_structured_local_with_id(folder.string(), std::string("Work"), {}, std::nullopt, 1000);
    fs::path bundle = made.storage_root;
    std::optional<st::StructuredFolderStore> store{st::StructuredFolderStore::open(bundle)};

    SQLite::Database& db() { return store->connection(); }
    fs::path make_folder(const std::string& name) {
        fs::create_directories(root / name);
        return root / name;
    }
    // A member at a relative path of the folder (its file need not exist).
    st::Uuid member(const std::string& rel) {
        st::UpsertMember m;
        m.relative_path = rel;
        m.basename = fs::path(rel).filename().string();
        auto commit = korvel::services::workspace::folder_domain::commit_on_connection(db(), std::move(m));
        return *commit.member_id;
    }
    // The sqlite3 tool on the bundle's metadata.db.
    std::string q(const std::string& sql) { return testutil::sqlite3(bundle / "metadata.db", sql); }
    uint64_t commit_revision() { return store->verify().commit_revision; }
};

}  // namespace wsfixture
