// Wiki-link search per keystroke against the sqlite3 tool: 20 registered local Workspace Folders of
// 2,000 members each; for each keystroke of a typed query, one search over every workspace (rows read
// through the access runtime, whose slots keep the bundle connections open between searches), against
// the sum of one sqlite3 CLI LIKE query on each bundle. Prints the cost per keystroke of both and the
// ratio, and fails above 5. Run by hand (make bench-workspace-wiki).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "folder_store/state.hpp"
#include "folder_store/structured/domain.hpp"
#include "support/temp_dir.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace/descriptors.hpp"
#include "services/wiki_links/wiki_links.hpp"

namespace fs = std::filesystem;
namespace st = korvel::folder_store::structured;
namespace wa = korvel::folder_store::workspace_access;
namespace ws = korvel::services::workspace;
namespace wl = korvel::services::wiki_links;
using Clock = std::chrono::steady_clock;

namespace {
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }
}  // namespace

int main() {
    constexpr int kWorkspaces = 20;
    constexpr int kMembers = 2'000;
    const std::string typed = "note01";
    korvel::testing::TempDir dir("korvel-bench-wiki");
    const fs::path root = fs::canonical(dir.path());
    ::setenv("KORVEL_HOME", (root / "home").c_str(), 1);
    auto state = korvel::folder_store::FolderStoreState::open_or_create(root / "home");
    korvel::folder_store::workspace_access::init_workspace_access(*state);
    auto access = state->workspace_access();
    std::vector<std::string> bundles;
    for (int w = 0; w < kWorkspaces; ++w) {
        const fs::path folder = root / fmt::format("space{:02}", w);
        fs::create_directories(folder);
        state->create_structured_local_with_id(folder.string(), std::nullopt, {}, std::nullopt,
                                               ws::lifecycle::now_unix_ms());
        const ws::WorkspaceDescriptor d = access->descriptor_for_path(folder.string());
        bundles.push_back((fs::path(d.storage_root) / "metadata.db").string());
        access->with_workspace_write_for_path(
            folder.string(), wa::WorkspaceChangeKind::Catalog, [&](SQLite::Database& db, const auto&) {
                db.exec("BEGIN IMMEDIATE");
                std::optional<st::Uuid> first;
                for (int i = 0; i < kMembers; ++i) {
                    st::UpsertMember m;
                    m.relative_path = fmt::format("note{:04}.md", i);
                    m.basename = m.relative_path;
                    auto id = st::domain::apply_intent(db, std::move(m), 1000).member_id;
                    if (!first) first = id;
                }
                st::domain::finalize_commit(db, st::domain::member_affected(*first, "catalog"), std::nullopt,
                                            std::nullopt, 1000);
                db.exec("COMMIT");
            });
    }
    // One search before timing, as the editor's first keystroke would open the slots.
    if (wl::search_wiki_links(*state, {"", std::nullopt, 100}).candidates.size() != 100) {
        std::fprintf(stderr, "the search does not see the members\n");
        return 2;
    }

    constexpr int kRounds = 5;
    size_t found = 0;
    auto t0 = Clock::now();
    for (int r = 0; r < kRounds; ++r)
        for (size_t n = 1; n <= typed.size(); ++n)
            found += wl::search_wiki_links(*state, {typed.substr(0, n), std::nullopt, 100}).candidates.size();
    const double korvel_s = seconds_since(t0) / (kRounds * typed.size());
    if (found == 0) return 3;

    // sqlite3: per keystroke, one CLI LIKE query on each bundle.
    t0 = Clock::now();
    for (size_t n = 1; n <= typed.size(); ++n)
        for (const auto& b : bundles) {
            const std::string cmd = fmt::format(
                "sqlite3 -batch -readonly '{}' \"SELECT member_id, relative_path FROM members WHERE lifecycle = "
                "'active' AND "
                "(basename LIKE '%{}%' OR relative_path LIKE '%{}%') LIMIT 100;\" > /dev/null",
                b, typed.substr(0, n), typed.substr(0, n));
            if (std::system(cmd.c_str()) != 0) {
                std::fprintf(stderr, "sqlite3 failed\n");
                return 2;
            }
        }
    const double sqlite_s = seconds_since(t0) / typed.size();

    const double ratio = korvel_s / sqlite_s;
    std::printf("%d workspaces x %d members, query \"%s\" typed key by key\n", kWorkspaces, kMembers, typed.c_str());
    std::printf("korvel wiki-link search:                        %.3f ms per keystroke\n", korvel_s * 1e3);
    std::printf("sqlite3 CLI LIKE query on each bundle (summed): %.3f ms per keystroke\n", sqlite_s * 1e3);
    std::printf("ratio: %.2f (target <= 5)\n", ratio);
    return ratio <= 5.0 ? 0 : 1;
}
