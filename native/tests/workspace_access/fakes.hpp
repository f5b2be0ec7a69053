/*
 * Lets a test drive a WorkspaceAccess without databases on disk. Runtime hands it a FakeLoader for
 * lookups and snapshot builds, a factory that makes a WorkspaceDatabase for an id, and the time
 * from FakeClock. Counters, failure flags and seconds sit behind shared pointers, so a change in
 * the test body is seen by the next call made inside the registry. Descriptors can be added or
 * erased in the loader mid-test to act out a moved or vanished workspace.
 */
#pragma once
// A registry over a fake loader (descriptors from a table, snapshots counted) and in-memory
// connections, with a clock the tests move by hand.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "app_store/helpers.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"

namespace wsafake {

namespace wa = korvel::folder_store::workspace_access;
using testutil::error_of;

inline wa::WorkspaceDescriptor descriptor(const std::string& id, const std::string& root) {
    wa::WorkspaceDescriptor d;
    d.workspace_id = id;
    d.root_path = root;
    d.storage_root = root + "/.korvel";
    d.storage_mode = korvel::folder_store::WorkspaceStorageMode::Portable;
    return d;
}

struct FakeLoader : wa::RuntimeLoader {
    std::mutex mutex;
    // Adding under a new root keeps the id's older entry, so one id can sit under two roots.
    std::map<std::string, wa::WorkspaceDescriptor> by_root;  // normalized roots
    std::atomic<int> resolves{0};
    std::atomic<int> builds{0};
    // Called without the mutex held, so it may call back into the registry and the loader.
    std::function<void()> during_build;  // runs inside every build

    void add(const wa::WorkspaceDescriptor& d) {
        std::lock_guard g(mutex);
        by_root[wa::normalized_root(d.root_path)] = d;
    }
    std::optional<wa::WorkspaceDescriptor> resolve_path(const std::string& path) override {
        ++resolves;
        std::lock_guard g(mutex);
        auto it = by_root.find(wa::normalized_root(path));
        if (it == by_root.end()) return std::nullopt;
        return it->second;
    }
    std::optional<wa::WorkspaceDescriptor> resolve_id(const std::string& id) override {
        ++resolves;
        std::lock_guard g(mutex);
        // The first match in key order wins: after a move, ".../korvel-wsa-fake-moved" sorts
        // before ".../korvel-wsa-fake-one", so the id yields the moved descriptor.
        for (auto& [root, d] : by_root)
            if (d.workspace_id == id) return d;
        return std::nullopt;
    }
    wa::CachedWorkspaceOpenSnapshot build_snapshot(const wa::WorkspaceDescriptor& d, const wa::WorkspaceRevisions& r,
                                                   SQLite::Database&) override {
        ++builds;
        // The count is raised first, so the hook reads 1 during the first build.
        if (during_build) during_build();
        wa::CachedWorkspaceOpenSnapshot s;
        s.snapshot.descriptor = d;
        // Hands back the revisions it was given, so a test can tell which state a snapshot was
        // built for.
        s.snapshot.revisions = r;
        return s;
    }
};

struct FakeClock {
    std::shared_ptr<std::atomic<int64_t>> seconds = std::make_shared<std::atomic<int64_t>>(1000);
    wa::ClockFn fn() const {
        // Captures the shared counter and not this, so later advances reach a clock function
        // already handed out.
        auto s = seconds;
        return [s] { return wa::Clock::time_point(std::chrono::seconds(s->load())); };
    }
    void advance(int64_t by) { *seconds += by; }
};

// The registry with in-memory connections; `fail_open`/`fail_prepare` make the next openings fail.
struct Runtime {
    std::shared_ptr<FakeLoader> loader = std::make_shared<FakeLoader>();
    FakeClock clock;
    std::shared_ptr<std::atomic<int>> opens = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> fail_open = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> fail_prepare = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<wa::WorkspaceAccess> access;

    Runtime() {
        auto opens_ = opens;
        auto fo = fail_open;
        auto fp = fail_prepare;
        access = std::make_shared<wa::WorkspaceAccess>(
            loader,
            [opens_, fo, fp](const std::string& id) {
                return std::make_unique<wa::WorkspaceDatabase>(
                    id,
                    [opens_, fo](const wa::WorkspaceDescriptor&) {
                        // Thrown before the count, so opens leaves out failed openings but
                        // includes those whose preparation fails afterwards.
                        if (*fo) throw korvel::Error("Not a Korvel Workspace Folder (metadata.db not found)");
                        ++*opens_;
                        // An in-memory database starts empty at each opening, so nothing written
                        // survives a reopen.
                        return SQLite::Database(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
                    },
                    [fp](const wa::WorkspaceDescriptor&, SQLite::Database&) {
                        if (*fp) throw korvel::Error("metadata.db application ID 0 is not a Korvel Workspace Folder's");
                    });
            },
            clock.fn());
        // The roots are directories, as a workspace's root is (writes into a root that is gone are refused).
        for (const char* root : {"/tmp/korvel-wsa-fake-one", "/tmp/korvel-wsa-fake-two", "/tmp/korvel-wsa-fake-three",
                                 "/tmp/korvel-wsa-fake-moved"})
            std::filesystem::create_directories(root);
        // The "moved" root has a directory but no descriptor; tests add one when they need the
        // move.
        loader->add(descriptor("11111111-1111-4111-8111-111111111111", "/tmp/korvel-wsa-fake-one"));
        loader->add(descriptor("22222222-2222-4222-8222-222222222222", "/tmp/korvel-wsa-fake-two"));
        loader->add(descriptor("33333333-3333-4333-8333-333333333333", "/tmp/korvel-wsa-fake-three"));
    }
    static constexpr const char* kOne = "/tmp/korvel-wsa-fake-one";
    static constexpr const char* kOneId = "11111111-1111-4111-8111-111111111111";
};

}  // namespace wsafake
