// Two Korvel processes on one home tree (a child forked with its own folder store, as the browser
// capture or a start without the session bus is): a conversion that the other process holds at one of
// its steps is busy and never damage, the cleanup decides again under the transition lock, a slot of
// the other process follows a conversion, and a conversion is not refused for long by the other
// process's idle connection.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "capture_host/ops.hpp"
#include "commands/workspace/relations.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "folder_store/workspace_access/write_closures.hpp"
#include "services/workspace_access_ops/cleanup.hpp"
#include "workspace/helpers.hpp"
#include "folder_store/structured/bundle_write.hpp"
#include "services/workspace/lifecycle_ops.hpp"
#include "services/workspace/notes.hpp"
#include "services/workspace_access_ops/notes.hpp"
#include "services/workspace/properties.hpp"
#include "support/test_hooks.hpp"
#include "services/workspace/db_schema.hpp"
#include "services/workspace/values_write.hpp"

using namespace wstest;
namespace cl = korvel::services::workspace_access_ops::cleanup;
namespace lc = korvel::services::workspace::lifecycle;
using korvel::folder_store::FolderAuthorityIntent;
using korvel::folder_store::workspace_access::WorkspaceChangeKind;
using Clock = std::chrono::steady_clock;

namespace {

// A second process: a fresh folder store on the same home converts `root` to `target`, with one
// environment variable set (a pause point); "stopped", or "exit N" when it ended.
struct Converter {
    pid_t pid = -1;
    Converter(const fs::path& home, const std::string& root, ws::WorkspaceStorageMode target, const char* pause_at) {
        pid = ::fork();
        if (pid != 0) return;
        if (pause_at) ::setenv("KORVEL_TEST_PAUSE_AT", pause_at, 1);
        try {
            auto store = FolderStoreState::open(home, home / "data/profile.db");
            store->commit_authority(root, {FolderAuthorityIntent::ConvertStorage{target}}, lc::now_unix_ms());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "converter: %s\n", e.what());
            ::_exit(1);
        }
        ::_exit(0);
    }
    std::string wait(bool stopped_ok = false) {
        int status = 0;
        ::waitpid(pid, &status, stopped_ok ? WUNTRACED : 0);
        if (WIFSTOPPED(status)) return "stopped";
        if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
        return "exit " + std::to_string(WEXITSTATUS(status));
    }
};

std::string preview(FolderStoreState& store) {
    return cl::to_json(cl::preview_missing_workspace_cleanup_with_folder_store(store)).dump();
}

std::string property_names(korvel::folder_store::workspace_access::WorkspaceAccess& access, const std::string& root) {
    return access.with_workspace_read_for_path(root, [](SQLite::Database& db, const ws::WorkspaceDescriptor&) {
        std::string out;
        for (const auto& p : ws::properties::get_properties_with_conn(db))
            out += (out.empty() ? "" : ",") + p.display_name;
        return out;
    });
}

void add_property(korvel::folder_store::workspace_access::WorkspaceAccess& access, const std::string& root,
                  const std::string& name) {
    access.with_workspace_write_for_path(
        root, WorkspaceChangeKind::Properties, [&](SQLite::Database& db, const ws::WorkspaceDescriptor&) {
            return ws::properties::create_property_with_conn(
                db, name, name, korvel::services::workspace::types::PropertyType::Text, std::nullopt);
        });
}

}  // namespace

// The other process holds a conversion after its copy (its transition lock and the source bundle's
// write lock held): the workspace is listed present, it is no cleanup candidate, the preview does not
// wait for it, and the cleanup (which waits for the transition lock for its real candidate) leaves the
// freshly converted bundle whole.
TEST(TwoProcesses, AWorkspaceConvertingElsewhereIsBusyNeverDamaged) {
    KORVEL_NEEDS_TEST_HOOKS();
    Home h;
    const auto w = h.local("a-converting");
    const auto gone = h.local("b-gone");
    fs::remove_all(gone.root_path);
    Converter other(h.root / "home", w.root_path, ws::WorkspaceStorageMode::Portable, "convert:copied");
    ASSERT_EQ(other.wait(true), "stopped");

    const auto start = Clock::now();
    EXPECT_EQ(preview(*h.store), R"({"candidateCount":1,"trashBundleCount":1,"registryOnlyCount":0})");
    const auto summaries = lc::list_workspace_folder_summaries(*h.store);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0].workspace_id, w.workspace_id);
    EXPECT_EQ(summaries[0].status, ws::FolderRecordStatus::Active);
    EXPECT_EQ(summaries[1].status, ws::FolderRecordStatus::Missing);
    EXPECT_EQ(cl::inspect_workspace_bundle_health_from_descriptor(w), cl::WorkspaceBundleHealth::Busy);

    std::string result;
    std::thread cleanup(
        [&] { result = cl::to_json(cl::cleanup_missing_workspaces_with_folder_store(*h.store)).dump(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(other.pid, SIGCONT);
    EXPECT_EQ(other.wait(), "exit 0");
    cleanup.join();
    EXPECT_EQ(result, R"({"removedCount":1,"trashedBundleCount":1,"registryOnlyCount":0,"failures":[]})");
    const auto now = lc::resolve_workspace_descriptor_exact(*h.store, w.root_path).value();
    EXPECT_EQ(now.storage_mode, ws::WorkspaceStorageMode::Portable);
    EXPECT_TRUE(fs::is_regular_file(fs::path(w.root_path) / ".korvel" / "metadata.db"));
    EXPECT_EQ(cl::inspect_workspace_bundle_health_from_descriptor(now), cl::WorkspaceBundleHealth::Healthy);
    EXPECT_EQ(preview(*h.store), R"({"candidateCount":0,"trashBundleCount":0,"registryOnlyCount":0})");
}

// Candidates listed while a workspace looked gone are looked at again under the transition lock: one
// that is whole by then (its folder back, or converted meanwhile) is left as it is and not counted.
TEST(TwoProcesses, TheCleanupDecidesAgainOnceItHoldsTheLock) {
    Home h;
    const auto back = h.local("a-back");
    const auto converted = h.local("b-converted");
    const auto gone = h.local("c-gone");
    fs::rename(back.root_path, back.root_path + "-away");
    fs::rename(converted.root_path, converted.root_path + "-away");
    fs::remove_all(gone.root_path);
    const auto candidates = cl::list_workspace_cleanup_candidates_with_folder_store(*h.store);
    ASSERT_EQ(candidates.size(), 3u);
    fs::rename(back.root_path + "-away", back.root_path);
    fs::rename(converted.root_path + "-away", converted.root_path);
    Converter other(h.root / "home", converted.root_path, ws::WorkspaceStorageMode::Portable, nullptr);
    ASSERT_EQ(other.wait(), "exit 0");

    EXPECT_EQ(cl::to_json(cl::cleanup_workspace_candidates(*h.store, candidates)).dump(),
              R"({"removedCount":1,"trashedBundleCount":1,"registryOnlyCount":0,"failures":[]})");
    EXPECT_TRUE(fs::is_regular_file(fs::path(back.storage_root) / "metadata.db"));
    EXPECT_TRUE(fs::is_regular_file(fs::path(converted.root_path) / ".korvel" / "metadata.db"));
    EXPECT_FALSE(fs::exists(gone.storage_root));
    EXPECT_EQ(h.store->list_structured_workspaces().size(), 2u);
}

// The other process has read a workspace (its connection cached, then idle); this one converts it to
// portable: the conversion is not refused for the other's connection and ends within 10 s, and the
// other's slot then reads and writes the bundle at its new place (not the deleted one).
TEST(TwoProcesses, AConversionIsNotRefusedForAnIdleReaderElsewhereWhichThenFollowsIt) {
    Home h;
    const auto w = h.local("w");
    korvel::folder_store::workspace_access::init_workspace_access(*h.store);
    auto access = h.store->workspace_access();
    add_property(*access, w.root_path, "Owner");
    // Nothing of this process holds the bundle when the other starts (a fork would inherit it).
    access->registered_slot(w.workspace_id)->database().close();
    const fs::path portable = fs::path(w.root_path) / ".korvel";

    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t reader = ::fork();
    if (reader == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        int rc = 0;
        try {
            auto store = FolderStoreState::open(h.root / "home", h.root / "home/data/profile.db");
            korvel::folder_store::workspace_access::init_workspace_access(*store);
            auto mine = store->workspace_access();
            if (property_names(*mine, w.root_path) != "Owner") rc = 2;
            (void)!::write(ready[1], "r", 1);
            char c = 0;
            (void)!::read(go[0], &c, 1);  // idle until the conversion is done
            if (property_names(*mine, w.root_path) != "Owner") rc = 3;
            add_property(*mine, w.root_path, "Due");
            if (mine->registered_slot(w.workspace_id)->descriptor().storage_root != portable.string()) rc = 4;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "reader: %s\n", e.what());
            rc = 1;
        }
        ::_exit(rc);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);

    const auto start = Clock::now();
    const std::string error = error_or_empty([&] {
        h.store->commit_authority(w.root_path,
                                  {FolderAuthorityIntent::ConvertStorage{ws::WorkspaceStorageMode::Portable}},
                                  lc::now_unix_ms());
    });
    EXPECT_EQ(error, "");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(fs::exists(w.storage_root));
    (void)!::write(go[1], "g", 1);
    int status = 0;
    ::waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader status " << status;
    EXPECT_EQ(sql(portable / "metadata.db", "SELECT group_concat(display_name) FROM properties;"), "Owner,Due");
}

// Another process holds the workspace in its conversion (paused after its copy, with the bundle's
// write lock and its database's exclusive lock held) while this one writes to it: after SQLite's 5 s
// wait a property write and a note write (each in a window of its own) answer that the workspace is busy, not that it
// is damaged, and nothing of them reaches the converted bundle; once the conversion is done the same write goes in.
TEST(TwoProcesses, AWriteWaitingOnAnotherProcessSaysTheWorkspaceIsBusy) {
    KORVEL_NEEDS_TEST_HOOKS();
    Home h;
    const auto w = h.local("w");
    std::ofstream(fs::path(w.root_path) / "a.txt") << "a";
    korvel::folder_store::workspace_access::init_workspace_access(*h.store);
    auto access = h.store->workspace_access();
    add_property(*access, w.root_path, "Owner");
    access->registered_slot(w.workspace_id)->database().close();  // a fork would inherit it
    Converter other(h.root / "home", w.root_path, ws::WorkspaceStorageMode::Portable, "convert:copied");
    ASSERT_EQ(other.wait(true), "stopped");

    auto second = FolderStoreState::open(h.root / "home", h.root / "home/data/profile.db");
    korvel::folder_store::workspace_access::init_workspace_access(*second);
    const std::string a = (fs::path(w.root_path) / "a.txt").string();
    std::string property_error, note_error;
    const auto start = Clock::now();
    std::thread note([&] {
        note_error = error_or_empty([&] {
            korvel::services::workspace_access_ops::notes::set_file_note_in_workspace(*second->workspace_access(),
                                                                                      w.root_path, a, "note");
        });
    });
    property_error = error_or_empty([&] { add_property(*access, w.root_path, "Due"); });
    note.join();
    const auto waited = Clock::now() - start;
    const std::string busy(korvel::folder_store::structured::kBundleInUseText);
    EXPECT_EQ(property_error, busy);
    EXPECT_EQ(note_error, busy);
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    EXPECT_LT(waited, std::chrono::seconds(40));

    ::kill(other.pid, SIGCONT);
    EXPECT_EQ(other.wait(), "exit 0");
    const fs::path portable = fs::path(w.root_path) / ".korvel" / "metadata.db";
    EXPECT_EQ(sql(portable, "SELECT group_concat(display_name) FROM properties;"), "Owner");
    EXPECT_EQ(sql(portable, "SELECT count(*) FROM members;"), "0");
    add_property(*access, w.root_path, "Due");
    EXPECT_EQ(sql(portable, "SELECT group_concat(display_name) FROM properties;"), "Owner,Due");
}

// Every write road of a process that has written the workspace before (its connections open) follows
// two conversions made by another process, Make Portable and then Store in home: the cell, the note,
// the Folder header, the browser capture and a two-way relation's cell each go in at the bundle the
// registry names, none answers a failure, and none calls the workspace damaged.
TEST(TwoProcesses, EveryWriteRoadFollowsAConversionElsewhere) {
    namespace closures = korvel::folder_store::workspace_access::closures;
    namespace types = korvel::services::workspace::types;
    Home h;
    const auto w = h.local("w");
    const auto t = h.local("t");
    for (const char* name : {"a.txt", "t-0.txt", "t-1.txt", "t-2.txt"}) {
        std::ofstream(fs::path(w.root_path) / name) << name;
        std::ofstream(fs::path(t.root_path) / name) << name;
    }
    korvel::folder_store::workspace_access::init_workspace_access(*h.store);
    auto access = h.store->workspace_access();
    const std::string owner = closures::create_property(*access, w.root_path, std::nullopt, "Owner", "Owner",
                                                        types::PropertyType::Text, std::nullopt)
                                  .id;
    // A two-way pair: "Links" in w, its counterpart "Linked from" in t.
    const std::string pair = korvel::folder_store::structured::Uuid::random().str();
    const std::string links = korvel::folder_store::structured::Uuid::random().str();
    const std::string linked = korvel::folder_store::structured::Uuid::random().str();
    auto pair_config = [&](const ws::WorkspaceDescriptor& into, const std::string& counterpart) {
        types::PropertyConfig c;
        c.target_collection = into.root_path;
        c.target_workspace_id = into.workspace_id;
        c.relation_direction = types::RelationDirection::TwoWay;
        c.relation_pair_id = pair;
        c.relation_counterpart_property_id = counterpart;
        c.relation_counterpart_workspace_id = into.workspace_id;
        return c;
    };
    closures::create_relation_property_with_id(*access, w.root_path, links, "Links", pair_config(t, linked));
    closures::create_relation_property_with_id(*access, t.root_path, linked, "Linked from", pair_config(w, links));
    std::vector<types::RelationTarget> targets;
    for (int r = 0; r < 3; ++r) {
        const std::string name = "t-" + std::to_string(r) + ".txt";
        const std::string path = (fs::path(t.root_path) / name).string();
        targets.push_back({t.root_path, t.workspace_id,
                           closures::add_file_to_workspace(*access, t.root_path, path, name), path, name, false});
    }
    for (const auto& d : {w, t})
        access->registered_slot(d.workspace_id)->database().close();  // a fork would inherit them
    const std::string a = (fs::path(w.root_path) / "a.txt").string();
    const fs::path results = h.root / "results";
    fs::create_directories(results);

    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        int rc = 0;
        try {
            auto store = FolderStoreState::open(h.root / "home", h.root / "home/data/profile.db");
            korvel::folder_store::workspace_access::init_workspace_access(*store);
            auto mine = store->workspace_access();
            korvel::capture_host::CaptureHost host(store);
            for (int r = 0; r < 3; ++r) {
                std::ofstream out(results / std::to_string(r));
                auto road = [&](const char* name, auto&& write) {
                    out << name << " " << error_or_empty(write) << "\n";
                };
                road("cell", [&] {
                    types::PropertyValue v;
                    v.value_text = "v-" + std::to_string(r);
                    mine->with_workspace_write_for_path(
                        w.root_path, WorkspaceChangeKind::Catalog,
                        [&](SQLite::Database& db, const ws::WorkspaceDescriptor& d) {
                            return ws::values::set_file_property_value_with_folder_store(*store, db, d, a, "a.txt",
                                                                                         owner, v);
                        });
                });
                road("note", [&] {
                    korvel::services::workspace_access_ops::notes::set_file_note_in_workspace(
                        *mine, w.root_path, a, "note " + std::to_string(r));
                });
                road("header", [&] {
                    const auto now = store->inspect_folder(w.root_path);
                    store->commit_folder(w.root_path, now.presentation_revision,
                                         korvel::folder_store::FolderHeaderMode::File, r % 2 == 0, lc::now_unix_ms());
                });
                road("capture", [&] {
                    korvel::capture_host::protocol::WritePayload p;
                    p.folder_id = w.workspace_id;
                    p.title = "capture " + std::to_string(r);
                    p.markdown = "# capture\n";
                    host.write(p);
                });
                road("relation", [&] {
                    korvel::commands::workspace::set_file_relations(*store, w.root_path, a, "a.txt", links,
                                                                    {targets[r]});
                });
                out.close();
                (void)!::write(ready[1], "r", 1);
                char c = 0;
                if (r < 2 && ::read(go[0], &c, 1) != 1) break;  // idle until the other's conversion is done
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "writer: %s\n", e.what());
            rc = 1;
        }
        ::_exit(rc);
    }
    ::close(ready[1]);
    ::close(go[0]);

    const std::vector<std::string> all_in = {"cell ", "note ", "header ", "capture ", "relation "};
    auto check_round = [&](int r) {
        SCOPED_TRACE("round " + std::to_string(r));
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        std::vector<std::string> lines;
        std::ifstream in(results / std::to_string(r));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        EXPECT_EQ(lines, all_in);
        const auto now = lc::resolve_workspace_descriptor_exact(*h.store, w.root_path).value();
        const fs::path db = fs::path(now.storage_root) / "metadata.db";
        EXPECT_EQ(sql(db, "PRAGMA integrity_check;"), "ok");
        EXPECT_EQ(sql(db, "SELECT text_value FROM member_scalar_values WHERE property_id = '" + owner + "';"),
                  "v-" + std::to_string(r));
        EXPECT_EQ(korvel::services::workspace_access_ops::notes::get_file_note_in_workspace(*access, w.root_path, a)
                      .value_or(""),
                  "note " + std::to_string(r));
        EXPECT_EQ(h.store->inspect_folder(w.root_path).file_header_hidden, r % 2 == 0);
        EXPECT_EQ(sql(db, "SELECT count(*) FROM members WHERE basename LIKE 'capture%';"), std::to_string(r + 1));
        EXPECT_EQ(sql(db, "SELECT target_member_id FROM relations;"), targets[r].file_id);
        access->registered_slot(w.workspace_id)->database().close();
        if (auto slot = access->registered_slot(t.workspace_id)) slot->database().close();
    };
    check_round(0);
    EXPECT_EQ(error_or_empty([&] {
                  h.store->commit_authority(w.root_path,
                                            {FolderAuthorityIntent::ConvertStorage{ws::WorkspaceStorageMode::Portable}},
                                            lc::now_unix_ms());
              }),
              "");
    (void)!::write(go[1], "g", 1);
    check_round(1);
    EXPECT_EQ(error_or_empty([&] {
                  h.store->commit_authority(w.root_path,
                                            {FolderAuthorityIntent::ConvertStorage{ws::WorkspaceStorageMode::Local}},
                                            lc::now_unix_ms());
              }),
              "");
    (void)!::write(go[1], "g", 1);
    check_round(2);
    int status = 0;
    ::waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
}

// While another process holds the workspace in its conversion (paused after its copy), every road of
// this one, each on a store of its own so that they wait side by side, answers that the workspace is
// in use: the schema read, a cell, a note, the Folder header, a two-way relation's cell and a capture.
// None calls it damaged.
TEST(TwoProcesses, EveryRoadAnswersBusyWhileAnotherProcessHoldsTheWorkspace) {
    KORVEL_NEEDS_TEST_HOOKS();
    namespace closures = korvel::folder_store::workspace_access::closures;
    namespace types = korvel::services::workspace::types;
    Home h;
    const auto w = h.local("w");
    const std::string a = (fs::path(w.root_path) / "a.txt").string();
    std::ofstream(a) << "a";
    korvel::folder_store::workspace_access::init_workspace_access(*h.store);
    auto access = h.store->workspace_access();
    const std::string owner = closures::create_property(*access, w.root_path, std::nullopt, "Owner", "Owner",
                                                        types::PropertyType::Text, std::nullopt)
                                  .id;
    // A two-way pair with a workspace nobody holds: the held one is the source.
    const auto t = h.local("t");
    const std::string tp = (fs::path(t.root_path) / "t.txt").string();
    std::ofstream(tp) << "t";
    const std::string pair = korvel::folder_store::structured::Uuid::random().str();
    const std::string links = korvel::folder_store::structured::Uuid::random().str();
    const std::string linked = korvel::folder_store::structured::Uuid::random().str();
    auto pair_config = [&](const ws::WorkspaceDescriptor& into, const std::string& counterpart) {
        types::PropertyConfig c;
        c.target_collection = into.root_path;
        c.target_workspace_id = into.workspace_id;
        c.relation_direction = types::RelationDirection::TwoWay;
        c.relation_pair_id = pair;
        c.relation_counterpart_property_id = counterpart;
        c.relation_counterpart_workspace_id = into.workspace_id;
        return c;
    };
    closures::create_relation_property_with_id(*access, w.root_path, links, "Links", pair_config(t, linked));
    closures::create_relation_property_with_id(*access, t.root_path, linked, "Linked from", pair_config(w, links));
    const types::RelationTarget target{
        t.root_path, t.workspace_id, closures::add_file_to_workspace(*access, t.root_path, tp, "t.txt"),
        tp,          "t.txt",        false};
    for (const auto& d : {w, t})
        access->registered_slot(d.workspace_id)->database().close();  // a fork would inherit them
    Converter other(h.root / "home", w.root_path, ws::WorkspaceStorageMode::Portable, "convert:copied");
    ASSERT_EQ(other.wait(true), "stopped");

    auto fresh = [&] {
        auto store = FolderStoreState::open(h.root / "home", h.root / "home/data/profile.db");
        korvel::folder_store::workspace_access::init_workspace_access(*store);
        return store;
    };
    const std::vector<std::pair<std::string, std::function<void(FolderStoreState&)>>> roads = {
        {"schema", [&](FolderStoreState& s) { ws::db::get_schema_from_folder_store(s, w.root_path); }},
        {"cell",
         [&](FolderStoreState& s) {
             types::PropertyValue v;
             v.value_text = "x";
             s.workspace_access()->with_workspace_write_for_path(
                 w.root_path, WorkspaceChangeKind::Catalog,
                 [&](SQLite::Database& db, const ws::WorkspaceDescriptor& d) {
                     return ws::values::set_file_property_value_with_folder_store(s, db, d, a, "a.txt", owner, v);
                 });
         }},
        {"note",
         [&](FolderStoreState& s) {
             korvel::services::workspace_access_ops::notes::set_file_note_in_workspace(*s.workspace_access(),
                                                                                       w.root_path, a, "n");
         }},
        {"header",
         [&](FolderStoreState& s) {
             s.commit_folder(w.root_path, 0, korvel::folder_store::FolderHeaderMode::File, true, lc::now_unix_ms());
         }},
        {"relation",
         [&](FolderStoreState& s) {
             korvel::commands::workspace::set_file_relations(s, w.root_path, a, "a.txt", links, {target});
         }},
        {"capture",
         [&](FolderStoreState& s) {
             korvel::capture_host::protocol::WritePayload p;
             p.folder_id = w.workspace_id;
             p.title = "capture";
             p.markdown = "# capture\n";
             auto store = std::shared_ptr<FolderStoreState>(&s, [](FolderStoreState*) {});
             korvel::capture_host::CaptureHost(store).write(p);
         }},
    };
    std::vector<std::shared_ptr<FolderStoreState>> stores;
    for (size_t i = 0; i < roads.size(); ++i) stores.push_back(fresh());
    std::vector<std::string> answers(roads.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < roads.size(); ++i)
        threads.emplace_back(
            [&, i] { answers[i] = roads[i].first + " " + error_or_empty([&] { roads[i].second(*stores[i]); }); });
    for (auto& t : threads) t.join();
    const std::string busy(korvel::folder_store::structured::kBundleInUseText);
    std::vector<std::string> expected;
    for (const auto& [name, _] : roads) expected.push_back(name + " " + busy);
    EXPECT_EQ(answers, expected);

    ::kill(other.pid, SIGCONT);
    EXPECT_EQ(other.wait(), "exit 0");
}
