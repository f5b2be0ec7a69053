// Transitions of an open workspace: the connection is closed before the lifecycle operation, the new
// descriptor installed after it, a failure takes what the registry records. The storage conversion
// across file systems (home tree on tmpfs, folder on a loop-mounted ext4 under /media/<user>/) keeps
// every row and file of the bundle.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "folder_store/bundle_queries.hpp"
#include "folder_store/structured/value_intents.hpp"
#include "services/workspace/folder_domain.hpp"
#include "workspace/helpers.hpp"
#include "services/workspace/lifecycle_ops.hpp"
#include "folder_store/workspace_access/transitions.hpp"

using namespace wstest;
namespace st = korvel::folder_store::structured;
namespace tr = korvel::folder_store::workspace_access::transitions;
namespace lc = korvel::services::workspace::lifecycle;
namespace fd = korvel::services::workspace::folder_domain;

namespace {

// A slot as the access runtime keeps one: a descriptor and a cached connection.
struct FakeSlot {
    FakeSlot(korvel::folder_store::FolderStoreState& s, ws::WorkspaceDescriptor desc) : store(s), d(std::move(desc)) {}
    korvel::folder_store::FolderStoreState& store;
    ws::WorkspaceDescriptor d;
    std::optional<SQLite::Database> conn;
    int installs = 0, closes = 0;
    std::string install_error;

    SQLite::Database& connection() {
        if (!conn) conn.emplace(ws::db::open_workspace_connection(d));
        return *conn;
    }
    tr::SlotOps ops() {
        tr::SlotOps o;
        o.descriptor = [this] { return d; };
        o.close_connection = [this] {
            ++closes;
            conn.reset();
        };
        o.install = [this](const ws::WorkspaceDescriptor& next) {
            if (!install_error.empty()) throw korvel::Error(install_error);
            if (next != d) conn.reset();
            d = next;
            ++installs;
        };
        o.resolve_id = [this](const std::string& id) { return lc::resolve_workspace_descriptor_by_id(store, id); };
        return o;
    }
};

}  // namespace

TEST(WorkspaceTransitions, MakingAnOpenLocalWorkspacePortableClosesItsConnectionFirst) {
    Home h;
    FakeSlot slot{*h.store, h.local("w")};
    testutil::write_file(h.root / "w" / "a.txt", "a");
    const auto member = fd::ensure_member_on(slot.connection(), slot.d, h.root / "w" / "a.txt", "a.txt");
    const auto next = tr::storage_transition(slot.ops(), *h.store, ws::WorkspaceStorageMode::Portable);
    EXPECT_EQ(next.storage_mode, ws::WorkspaceStorageMode::Portable);
    EXPECT_EQ(next.storage_root, (h.root / "w" / ".korvel").string());
    EXPECT_EQ(next.workspace_id, slot.d.workspace_id);
    EXPECT_EQ(slot.d, next);
    EXPECT_EQ(slot.closes, 1);
    // The next use opens the bundle where it now is; the member is there.
    EXPECT_EQ(korvel::folder_store::get_structured_member_on(slot.connection(), member).value().relative_path, "a.txt");

    // Back home.
    slot.conn.reset();
    const auto home = tr::storage_transition(slot.ops(), *h.store, ws::WorkspaceStorageMode::Local);
    EXPECT_EQ(home.storage_mode, ws::WorkspaceStorageMode::Local);
    EXPECT_FALSE(fs::exists(h.root / "w" / ".korvel"));
}

TEST(WorkspaceTransitions, FailuresTakeWhatTheRegistryRecords) {
    Home h;
    FakeSlot slot{*h.store, h.local("w")};
    const auto previous = slot.d;

    // A conversion to the mode the workspace already has answers the same descriptor: nothing changes,
    // but the connection was closed all the same.
    slot.connection();
    const auto same = tr::storage_transition(slot.ops(), *h.store, ws::WorkspaceStorageMode::Local);
    EXPECT_EQ(same, previous);
    EXPECT_EQ(slot.d, previous);
    EXPECT_EQ(slot.closes, 1);
    EXPECT_FALSE(slot.conn.has_value());
    slot.installs = 0;

    // An operation that changed the registry and then failed: the slot takes the registry's descriptor.
    const auto failing = [&](const ws::WorkspaceDescriptor& d) -> ws::WorkspaceDescriptor {
        lc::convert_workspace_descriptor_storage(*h.store, d.root_path, ws::WorkspaceStorageMode::Portable);
        throw korvel::Error("failed after the switch");
    };
    EXPECT_EQ(error_of([&] { tr::run_descriptor_transition(slot.ops(), failing); }), "failed after the switch");
    EXPECT_EQ(slot.d.storage_mode, ws::WorkspaceStorageMode::Portable);
    EXPECT_EQ(slot.installs, 1);

    // Another id is refused.
    const auto other_id = [&](const ws::WorkspaceDescriptor& d) {
        auto x = d;
        x.workspace_id = "00000000-0000-0000-0000-000000000009";
        return x;
    };
    EXPECT_EQ(error_of([&] { tr::run_descriptor_transition(slot.ops(), other_id); }), tr::kStableIdChanged);
    EXPECT_EQ(slot.installs, 1);

    // The folder is gone: the conversion fails, the registry no longer resolves the id, and the
    // reconciliation's own failure never reaches the caller.
    const auto before = slot.d;
    fs::remove_all(h.root / "w");
    EXPECT_NE(error_of([&] {
                  tr::storage_transition(slot.ops(), *h.store, ws::WorkspaceStorageMode::Local);
              }).find("failed to resolve Folder path"),
              std::string::npos);
    EXPECT_EQ(slot.d, before);

    // Marking it missing through the transition: the registry keeps it (listed missing), the slot its id.
    const auto kept = tr::mark_missing_transition(slot.ops(), *h.store);
    EXPECT_EQ(kept.workspace_id, previous.workspace_id);
    ASSERT_EQ(h.store->list_structured_workspaces().size(), 1u);
    EXPECT_TRUE(h.store->list_structured_workspaces()[0].missing());

    // An install error passes through.
    FakeSlot second{*h.store, h.local("v")};
    second.install_error = "Workspace runtime registry lock was poisoned";
    EXPECT_EQ(error_of([&] { tr::storage_transition(second.ops(), *h.store, ws::WorkspaceStorageMode::Portable); }),
              "Workspace runtime registry lock was poisoned");
}

TEST(WorkspaceTransitions, LocatingMovesTheSlotToTheNewRoot) {
    Home h;
    FakeSlot slot{*h.store, h.local("w")};
    run("mv " + quote(h.root / "w") + " " + quote(h.root / "w2"));
    const auto next = tr::locate_transition(slot.ops(), *h.store, (h.root / "w2").string());
    EXPECT_EQ(slot.d.root_path, (h.root / "w2").string());
    EXPECT_EQ(next, slot.d);
}

// --- across file systems ---------------------------------------------------------------------------

namespace {

// A tmpfs for the home tree and a loop-mounted ext4 under /media/<user>/ for the folder, so that every
// bundle move between them is a copy (rename answers EXDEV).
struct TwoFileSystems {
    testutil::TempDir dir;
    fs::path base = fs::canonical(dir.path());
    fs::path home_fs = base / "home-fs";
    fs::path image = base / "disk.img";
    fs::path media;

    TwoFileSystems() {
        fs::create_directories(home_fs);
        run("mount -t tmpfs -o size=64m tmpfs " + quote(home_fs));
        run("truncate -s 32M " + quote(image) + " && mkfs.ext4 -q -F " + quote(image));
        media = fs::path("/media") / run("id -un") / ("korvel-test-" + base.filename().string());
        fs::create_directories(media);
        run("mount -o loop " + quote(image) + " " + quote(media));
    }
    ~TwoFileSystems() {
        std::system(("umount " + quote(media) + " ; rmdir " + quote(media) + " ; umount " + quote(home_fs)).c_str());
    }
};

// Every row of every table but the bundle's own bookkeeping, in a stable order.
std::string bundle_rows(const fs::path& db) {
    std::string out;
    const std::string tables = sql(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;");
    std::istringstream in(tables);
    for (std::string t; std::getline(in, t);) {
        if (t == "workspace_state" || t.starts_with("sqlite_")) continue;
        out += "[" + t + "]\n" + sql(db, "SELECT * FROM \"" + t + "\" ORDER BY 1, 2;") + "\n";
    }
    return out;
}

}  // namespace

TEST(WorkspaceTransitions, StorageConversionAcrossFileSystemsKeepsEveryCell) {
    TwoFileSystems two;
    auto store = korvel::folder_store::FolderStoreState::open_or_create(two.home_fs / "home");
    const fs::path root = two.media / "w";
    fs::create_directories(root);
    store->create_structured_local_with_id(root.string(), std::nullopt, {}, std::nullopt, lc::now_unix_ms());
    FakeSlot slot{*store, lc::resolve_workspace_descriptor_exact(*store, root.string()).value()};
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(slot.d.storage_root.c_str(), &a), 0);
    ASSERT_EQ(::stat(root.c_str(), &b), 0);
    ASSERT_NE(a.st_dev, b.st_dev);

    // Members with text, number, date, boolean and option cells, and a note.
    auto& c = slot.connection();
    st::CreateProperty text{st::Uuid::random(), "Title",      "Title", st::PropertyKind::Text,
                            std::nullopt,       std::nullopt, {}};
    st::CreateProperty num{st::Uuid::random(), "Size",       "Size", st::PropertyKind::Number,
                           std::nullopt,       std::nullopt, {}};
    st::CreateProperty when{st::Uuid::random(), "When", "When", st::PropertyKind::Date, std::nullopt, std::nullopt, {}};
    st::CreateProperty done{st::Uuid::random(), "Done",       "Done", st::PropertyKind::Boolean,
                            std::nullopt,       std::nullopt, {}};
    const st::Uuid opt = st::Uuid::random();
    st::CreateProperty sel{st::Uuid::random(),
                           "Kind",
                           "Kind",
                           st::PropertyKind::Select,
                           std::nullopt,
                           std::nullopt,
                           {st::NewOption{opt, "Draft", std::nullopt}}};
    for (const auto* p : {&text, &num, &when, &done, &sel}) fd::commit_on(c, slot.d, *p);
    for (int i = 0; i < 5; ++i) {
        const std::string name = "f" + std::to_string(i) + ".md";
        testutil::write_file(root / name, std::string(static_cast<size_t>(i + 1), 'x'));
        const auto m = fd::ensure_member_on(c, slot.d, root / name, name);
        using SW = st::ScalarWrite;
        fd::commit_on(c, slot.d,
                      st::SetCell{m, text.property_id, SW{SW::Text{"title " + std::to_string(i)}}, {}, false});
        fd::commit_on(c, slot.d, st::SetCell{m, num.property_id, SW{SW::Real{i + 0.5}}, {}, false});
        fd::commit_on(
            c, slot.d,
            st::SetCell{m, when.property_id, SW{SW::Date{1700000000000 + i, 1700000000999, true}}, {}, false});
        fd::commit_on(c, slot.d, st::SetCell{m, done.property_id, SW{SW::Boolean{i % 2 == 0}}, {}, false});
        fd::commit_on(c, slot.d, st::SetCell{m, sel.property_id, std::nullopt, {opt}, false});
        fd::commit_on(c, slot.d, st::WriteMemberNote{m, "note " + std::to_string(i)});
    }
    const std::string rows = bundle_rows(fs::path(slot.d.storage_root) / "metadata.db");
    const std::string notes = run("cd " + quote(fs::path(slot.d.storage_root) / "notes") + " && cat *.md | sort");
    ASSERT_NE(rows.find("title 4"), std::string::npos);

    // The connection stays open in the slot until the transition closes it.
    const auto portable = tr::storage_transition(slot.ops(), *store, ws::WorkspaceStorageMode::Portable);
    EXPECT_EQ(portable.storage_root, (root / ".korvel").string());
    EXPECT_EQ(bundle_rows(root / ".korvel" / "metadata.db"), rows);
    EXPECT_EQ(run("cd " + quote(root / ".korvel" / "notes") + " && cat *.md | sort"), notes);
    EXPECT_EQ(sql(root / ".korvel" / "metadata.db", "PRAGMA journal_mode;"), "delete");

    slot.connection();  // opened again where the bundle now is
    const auto local = tr::storage_transition(slot.ops(), *store, ws::WorkspaceStorageMode::Local);
    EXPECT_EQ(local.storage_mode, ws::WorkspaceStorageMode::Local);
    EXPECT_EQ(bundle_rows(fs::path(local.storage_root) / "metadata.db"), rows);
    EXPECT_EQ(run("cd " + quote(fs::path(local.storage_root) / "notes") + " && cat *.md | sort"), notes);
    EXPECT_FALSE(fs::exists(root / ".korvel"));
    slot.conn.reset();
}
