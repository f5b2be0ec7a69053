// The listing of registered Workspace Folders against one plain opening of each bundle: 50 local
// bundles, each with a display name, registered in a fresh profile. Prints both times and the ratio,
// and fails when the listing costs more than 1.5 times the openings. Run by hand (make bench-workspace-listing).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "folder_store/state.hpp"
#include "folder_store/structured/presentation_write.hpp"
#include "folder_store/structured/store.hpp"
#include "support/temp_dir.hpp"

using namespace korvel::folder_store;
using korvel::folder_store::structured::StructuredFolderStore;
using korvel::folder_store::structured::Uuid;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main() {
    constexpr int kWorkspaces = 50;
    constexpr int kRounds = 7;
    korvel::testing::TempDir dir("korvel-bench-listing");
    const fs::path root = fs::canonical(dir.path());
    const fs::path home = root / "home";
    auto state = FolderStoreState::open_or_create(home);
    const std::string generation = "20000000-0000-4000-8000-000000000000";
    std::vector<fs::path> bundles;
    for (int i = 0; i < kWorkspaces; ++i) {
        const std::string id = fmt::format("00000000-0000-4000-8000-{:012}", i + 1);
        const fs::path folder = root / fmt::format("w{:02}", i);
        const fs::path bundle = home / "workspaces" / id;
        fs::create_directories(folder);
        fs::create_directories(bundle);
        auto store = StructuredFolderStore::create(bundle, Uuid::parse("id", id), Uuid::parse("gen", generation), 1000);
        structured::StructuredPresentationDocument doc;
        doc.folder_display.name = fmt::format("Workspace {}", i);
        store.replace_authored_presentation(0, doc, 1100);
        state->with_store([&](FolderStore& s) {
            s.profile.connection().exec(fmt::format(
                "INSERT INTO folders (folder_id, lifecycle, entity_revision, created_at_unix_ms, updated_at_unix_ms) "
                "VALUES ('{0}', 'active', 1, 1, 1);"
                "INSERT INTO folder_locations VALUES ('1{1}', '{0}', '{2}', '{2}', NULL, NULL, 'current', 'available', "
                "1, 1);"
                "INSERT INTO folder_bindings VALUES ('{0}', 'structured-local', 'workspaces/{0}', '{3}', NULL);",
                id, id.substr(1), folder.string(), generation));
            return 0;
        });
        bundles.push_back(bundle);
    }
    if (state->list_structured_workspaces().size() != kWorkspaces) {
        std::fprintf(stderr, "listing is incomplete\n");
        return 2;
    }
    for (const auto& row : state->list_structured_workspaces())
        if (row.missing()) {
            std::fprintf(stderr, "row %s failed: %s\n", row.root_path.c_str(), row.failure.c_str());
            return 2;
        }

    // Best of several rounds of each, interleaved so that both see the same machine load.
    // For reference, the bundle work of a listing that resolves each root twice (opening and verifying
    // it each time) and opens it a third time for its presentation.
    double open_ms = 1e300, list_ms = 1e300, thrice_ms = 1e300;
    auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    for (int round = 0; round < kRounds; ++round) {
        auto t0 = Clock::now();
        for (const auto& b : bundles) (void)StructuredFolderStore::open(b);
        auto t1 = Clock::now();
        (void)state->list_structured_workspaces();
        auto t2 = Clock::now();
        for (const auto& b : bundles) {
            for (int i = 0; i < 2; ++i) (void)StructuredFolderStore::open(b).verify();
            (void)StructuredFolderStore::open(b).load_presentation();
        }
        auto t3 = Clock::now();
        open_ms = std::min(open_ms, ms(t0, t1));
        list_ms = std::min(list_ms, ms(t1, t2));
        thrice_ms = std::min(thrice_ms, ms(t2, t3));
    }
    const double ratio = list_ms / open_ms;
    std::printf(
        "%d workspaces: one open of each %.1f ms, listing %.1f ms, ratio %.2f (bound 1.50); "
        "three openings of each %.1f ms (ratio %.2f)\n",
        kWorkspaces, open_ms, list_ms, ratio, thrice_ms, thrice_ms / open_ms);
    return ratio <= 1.5 ? 0 : 1;
}
