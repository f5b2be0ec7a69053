#pragma once
// A fresh bundle made by StructuredFolderStore::create in a temporary folder, the sqlite3 tool on its
// metadata.db, and identifiers for the tests.
#include <optional>
#include <string>

#include "folder_store/bundle_queries.hpp"
#include "folder_store/helpers.hpp"
#include "folder_store/structured/domain.hpp"
#include "folder_store/structured/store.hpp"

namespace bundles_test {

namespace fs = std::filesystem;
using namespace korvel::folder_store::structured;
using testutil::error_of;

inline Uuid U(const std::string& text) { return Uuid::parse("test ID", text); }
// "n0000000-0000-4000-8000-00000000000n" style identifiers that sort by n.
inline std::string id_text(int n) {
    const std::string d = std::to_string(n % 10);
    return d + "0000000-0000-4000-8000-00000000000" + d;
}
inline Uuid Id(int n) { return U(id_text(n)); }

inline const std::string kFolderId = "0b7f3c1e-2d4a-4c5b-8e6f-1a2b3c4d5e6f";
inline const std::string kGeneration = "44444444-4444-4444-8444-444444444444";

// One bundle made by StructuredFolderStore::create (Folder ID kFolderId, generation kGeneration, time
// 1000), copied for each test that needs a fresh one.
inline const fs::path& created_database() {
    static testutil::TempDir dir;
    static const fs::path db = [] {
        const fs::path root = dir / "bundle";
        fs::create_directories(root);
        StructuredFolderStore::create(root, U(kFolderId), U(kGeneration), 1000);
        return root / "metadata.db";
    }();
    return db;
}

struct Bundle {
    testutil::TempDir dir;
    fs::path root = dir / "bundle";
    std::optional<StructuredFolderStore> store;

    explicit Bundle(bool open = true) {
        fs::create_directories(root);
        fs::copy_file(created_database(), root / "metadata.db");
        if (open) store.emplace(StructuredFolderStore::open(root));
    }
    fs::path db() const { return root / "metadata.db"; }
    SQLite::Database& conn() { return store->connection(); }
    StructuredDomainCommit commit(StructuredDomainIntent i, uint64_t t = 2000) {
        return korvel::folder_store::commit_structured_domain_on(conn(), root, std::move(i), t);
    }
    std::string fails(StructuredDomainIntent i, uint64_t t = 2000) {
        return error_of([&] { commit(std::move(i), t); });
    }
    std::string q(const std::string& sql) { return testutil::sqlite3(db(), sql); }
    std::string revision() { return q("SELECT commit_revision || ':' || updated_at_unix_ms FROM workspace_state;"); }
};

}  // namespace bundles_test
