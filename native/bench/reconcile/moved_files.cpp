// The reconcile that follows 10,000 files moved into a subfolder outside the app (a shell `mv`),
// with moved files matched to their members (device, inode, size, time) against the same run without
// that match (every file a new member, every old one missing), measured in one run on two workspaces
// made the same way. Prints each run's seconds and the ratio (without / with: above 1 means the match
// makes the run faster), and how many members kept their id. Run by hand:
//
//     build/test/korvel_reconcile_bench [files]          (sanitizer tree, as built by make native-test)
//     cmake -S native -B build/release -DKORVEL_BENCH=ON && cmake --build build/release --target korvel_reconcile_bench
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "folder_store/state.hpp"
#include "services/workspace/db.hpp"
#include "services/workspace/descriptors.hpp"
#include "folder_store/member_catalog_reconciler/reconcile.hpp"

using namespace korvel;
namespace fs = std::filesystem;
namespace ws = services::workspace;
namespace rc = folder_store::member_catalog_reconciler;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Workspace {
    ws::WorkspaceDescriptor d;
    std::unique_ptr<SQLite::Database> conn;
};

Workspace make(folder_store::FolderStoreState& store, const fs::path& root, int files) {
    fs::create_directories(root);
    for (int i = 0; i < files; ++i) std::ofstream(root / ("note-" + std::to_string(i) + ".md")) << "note " << i << '\n';
    store.create_structured_local_with_id(root.string(), std::nullopt, {}, std::nullopt, ws::lifecycle::now_unix_ms());
    Workspace w;
    w.d = ws::lifecycle::resolve_workspace_descriptor_exact(store, root.string()).value();
    w.conn = std::make_unique<SQLite::Database>(ws::db::open_workspace_connection(w.d));
    rc::reconcile_on_connection(*w.conn, w.d);
    return w;
}

void move_all(const fs::path& root, int files) {
    fs::create_directories(root / "archive");
    for (int i = 0; i < files; ++i) {
        const std::string name = "note-" + std::to_string(i) + ".md";
        fs::rename(root / name, root / "archive" / name);
    }
}

long kept_ids(SQLite::Database& db) {
    SQLite::Statement q(
        db,
        "SELECT count(DISTINCT m.member_id) FROM members m JOIN member_location_history h ON h.member_id = m.member_id "
        "WHERE m.lifecycle = 'active' AND m.relative_path LIKE 'archive/%'");
    q.executeStep();
    return q.getColumn(0).getInt64();
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    std::string tmpl = (fs::temp_directory_path() / "korvel-reconcile-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    const fs::path dir = tmpl;
    int rc_code = 0;
    {
        auto store = folder_store::FolderStoreState::open_or_create(dir / "home");
        auto before = make(*store, dir / "before", files);
        auto after = make(*store, dir / "after", files);
        move_all(dir / "before", files);
        move_all(dir / "after", files);

        auto t0 = Clock::now();
        const auto r_before = rc::reconcile_on_connection(*before.conn, before.d, {.match_moved_files = false});
        const double s_before = seconds_since(t0);
        t0 = Clock::now();
        const auto r_after = rc::reconcile_on_connection(*after.conn, after.d, {.match_moved_files = true});
        const double s_after = seconds_since(t0);

        std::printf("reconcile after %d files moved into a subfolder outside the app\n", files);
        std::printf("  without matching moved files: %.3f s  (%s)\n", s_before, rc::to_json(r_before).dump().c_str());
        std::printf("  with matching moved files:    %.3f s  (%s)\n", s_after, rc::to_json(r_after).dump().c_str());
        std::printf("  ratio (without / with): %.2f\n", s_after > 0 ? s_before / s_after : 0.0);
        std::printf("  members that kept their id: %ld of %d (without: %ld)\n", kept_ids(*after.conn), files,
                    kept_ids(*before.conn));
        if (r_after.indexed != 1 || r_after.missing != 0) rc_code = 2;  // only "archive" is new
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc_code;
}
