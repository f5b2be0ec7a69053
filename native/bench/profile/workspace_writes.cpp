// Single writes through the workspace access runtime against the sqlite3 tool: a registered local
// Workspace Folder of 10,000 members, then 1,000 cell writes, each one command's worth of work (the
// descriptor of the workspace path, the write wrapper, one domain commit of a text cell), against
// 1,000 UPDATEs of the same cells by the sqlite3 tool, each in its own transaction, on the same bundle.
// Prints the cost per write of both and the ratio, and fails above 3. Also prints what a write cost
// when the descriptor came from a rebuilt open snapshot. Run by hand (make bench-workspace-writes).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "folder_store/state.hpp"
#include "folder_store/structured/domain.hpp"
#include "folder_store/structured/sql_util.hpp"
#include "support/temp_dir.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace/descriptors.hpp"
#include "services/workspace/folder_domain.hpp"
#include "services/workspace/properties.hpp"

namespace fs = std::filesystem;
namespace st = korvel::folder_store::structured;
namespace wa = korvel::folder_store::workspace_access;
namespace ws = korvel::services::workspace;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

st::SetCell text_cell(const std::string& member, const std::string& property, std::string text) {
    st::SetCell c;
    c.member_id = st::Uuid::parse("member", member);
    c.property_id = st::Uuid::parse("property", property);
    c.scalar = st::ScalarWrite{st::ScalarWrite::Text{std::move(text)}};
    return c;
}

}  // namespace

int main() {
    constexpr int kMembers = 10'000;
    constexpr int kWrites = 1'000;
    constexpr int kSnapshotWrites = 50;
    korvel::testing::TempDir dir("korvel-bench-writes");
    const fs::path root = fs::canonical(dir.path());
    auto state = korvel::folder_store::FolderStoreState::open_or_create(root / "home");
    const fs::path folder = root / "work";
    fs::create_directories(folder);
    state->create_structured_local_with_id(folder.string(), std::nullopt, {}, std::nullopt,
                                           ws::lifecycle::now_unix_ms());
    korvel::folder_store::workspace_access::init_workspace_access(*state);
    auto access = state->workspace_access();
    const std::string path = folder.string();
    const ws::WorkspaceDescriptor d = access->descriptor_for_path(path);

    // The members in one transaction, and one text property with a value in every cell to be written.
    std::vector<std::string> members;
    const std::string property = access->with_workspace_write_for_path(
        path, wa::WorkspaceChangeKind::Catalog, [&](SQLite::Database& db, const auto&) {
            db.exec("BEGIN IMMEDIATE");
            for (int i = 0; i < kMembers; ++i) {
                st::UpsertMember m;
                m.relative_path = fmt::format("dir{:02}/file{:05}.txt", i % 50, i);
                m.basename = fmt::format("file{:05}.txt", i);
                members.push_back(st::domain::apply_intent(db, std::move(m), 1000).member_id->str());
            }
            st::domain::finalize_commit(db, st::domain::member_affected(st::Uuid::parse("m", members[0]), "catalog"),
                                        std::nullopt, std::nullopt, 1000);
            db.exec("COMMIT");
            const std::string id =
                ws::properties::create_property_with_conn(
                    db, "note", "Note", korvel::services::workspace::types::PropertyType::Text, std::nullopt)
                    .id;
            for (int i = 0; i < kWrites; ++i) ws::folder_domain::commit_on(db, d, text_cell(members[i], id, "seed"));
            return id;
        });
    if (access->open_snapshot({path, std::nullopt}).files.size() != kMembers) {
        std::fprintf(stderr, "the snapshot does not list the %d members\n", kMembers);
        return 2;
    }

    // Korvel: what a cell write command does per write.
    auto t0 = Clock::now();
    for (int i = 0; i < kWrites; ++i) {
        const ws::WorkspaceDescriptor seen = access->descriptor_for_path(path);
        if (seen.workspace_id != d.workspace_id) return 3;
        access->with_workspace_write_for_path(
            path, wa::WorkspaceChangeKind::Catalog, [&](SQLite::Database& db, const auto& desc) {
                ws::folder_domain::commit_on(db, desc, text_cell(members[i], property, fmt::format("korvel {}", i)));
            });
    }
    const double korvel_s = seconds_since(t0) / kWrites;

    // The same writes with the descriptor read from the open snapshot, rebuilt after every write.
    t0 = Clock::now();
    for (int i = 0; i < kSnapshotWrites; ++i) {
        (void)access->open_snapshot({path, std::nullopt}).descriptor;
        access->with_workspace_write_for_path(
            path, wa::WorkspaceChangeKind::Catalog, [&](SQLite::Database& db, const auto& desc) {
                ws::folder_domain::commit_on(db, desc, text_cell(members[i], property, fmt::format("snapshot {}", i)));
            });
    }
    const double snapshot_s = seconds_since(t0) / kSnapshotWrites;

    // sqlite3: one process, each UPDATE its own transaction (autocommit), on the same bundle and cells.
    const fs::path script = root / "updates.sql";
    {
        std::ofstream out(script);
        for (int i = 0; i < kWrites; ++i)
            out << fmt::format(
                "UPDATE member_scalar_values SET text_value = 'sqlite {}' WHERE member_id = '{}' AND property_id = "
                "'{}';\n",
                i, members[i], property);
    }
    const std::string cmd =
        fmt::format("sqlite3 -batch '{}' < '{}'", (fs::path(d.storage_root) / "metadata.db").string(), script.string());
    t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "sqlite3 failed\n");
        return 2;
    }
    const double sqlite_s = seconds_since(t0) / kWrites;

    const double ratio = korvel_s / sqlite_s;
    std::printf("workspace of %d members, %d single writes\n", kMembers, kWrites);
    std::printf("korvel (descriptor, write wrapper, domain commit): %.3f ms per write\n", korvel_s * 1e3);
    std::printf("sqlite3 CLI UPDATE in its own transaction:         %.3f ms per write\n", sqlite_s * 1e3);
    std::printf("ratio: %.2f (target <= 3)\n", ratio);
    std::printf("for contrast, descriptor from a rebuilt open snapshot: %.3f ms per write\n", snapshot_s * 1e3);
    return ratio <= 3.0 ? 0 : 1;
}
