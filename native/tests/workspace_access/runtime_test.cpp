// The registry, slots, locks and wrappers over a fake loader and in-memory connections.
#include <algorithm>
#include <random>
#include <set>
#include <thread>

#include "workspace_access/fakes.hpp"

namespace {

using namespace wsafake;
using wa::WorkspaceChangeKind;
using Trace = std::vector<std::pair<std::string, bool>>;

// Records the calling thread's lock events while alive.
struct Recorder {
    // Lock name, then true for an acquisition and false for a release, in the order they happened.
    Trace trace;
    Recorder() {
        // The callback holds this, so the Recorder must stay where it is and unhook itself before
        // it goes.
        wa::set_thread_lock_recorder(
            [this](std::string_view n, bool acquired) { trace.emplace_back(std::string(n), acquired); });
    }
    ~Recorder() { wa::set_thread_lock_recorder(nullptr); }
    // Drops the releases, so "registry, registry" means taken twice, not necessarily nested.
    std::string acquired() const {
        std::string out;
        for (auto& [n, a] : trace)
            if (a) out += (out.empty() ? "" : ", ") + n;
        return out;
    }
};

// The first break of the lock order in a trace: a lock taken while one of the same or a later row is
// held, or the connection mutex together with "registry" or "state".
std::string order_violation(const Trace& trace) {
    // A multiset, because the trace knows locks by name alone and two of one name may be held at
    // once.
    std::multiset<std::string> held;
    for (auto& [name, acquired] : trace) {
        if (!acquired) {
            // Erasing by iterator removes one holding; erasing by name would forget all of that
            // name. It needs a matching acquisition earlier in the trace, so recording must start
            // while the thread holds no lock.
            held.erase(held.find(name));
            continue;
        }
        // Rank 0 stands outside the row order and clashes with "registry" and "state" alone,
        // whichever is taken first. Holding "writer" and taking "connection" passes; holding
        // "state" and taking "connection" is reported. For other pairs an equal rank is a break
        // too, which covers the same lock of two slots.
        const int rank = wa::lock_rank(name);
        for (const auto& h : held) {
            const int hr = wa::lock_rank(h);
            const bool bad = rank == 0 ? (h == "registry" || h == "state")
                                       : (hr == 0 ? (name == "registry" || name == "state") : hr >= rank);
            if (bad) return name + " taken while holding " + h;
        }
        held.insert(name);
    }
    // A trace without a bad pair still fails if something was never released; the first name in
    // alphabetical order is reported.
    return held.empty() ? "" : "left held: " + *held.begin();
}

TEST(WorkspaceAccessLocks, EveryOperationTakesItsLocksInOrder) {
    struct Row {
        const char* operation;
        std::function<void(Runtime&)> run;
        const char* expected;  // the acquisitions, in order (a write leases the open snapshot under the
                               // state lock before its context, and puts it back under it after)
    };
    // Every row gets a fresh Runtime. Except in the first row, the slot of workspace one is
    // already installed, so the strings show what the operation costs on a known workspace with no
    // connection open yet.
    const std::vector<Row> rows = {
        {"first lookup (install)", [](Runtime& r) { r.access->slot_for_path(Runtime::kOne); },
         "registry, registry, descriptor transition, state, registry"},
        {"read by id", [](Runtime& r) { r.access->with_workspace_read(Runtime::kOneId, [](auto&, auto&) {}); },
         "registry, state, connection"},
        {"write by path",
         [](Runtime& r) {
             r.access->with_workspace_write_for_path(Runtime::kOne, WorkspaceChangeKind::Catalog, [](auto&, auto&) {});
         },
         "registry, writer, state, state, connection, state"},
        // The first "state": the root looked at before a schema write (a root that is gone is refused).
        {"writer only",
         [](Runtime& r) { r.access->with_writer_for_path(Runtime::kOne, WorkspaceChangeKind::Schema, [] {}); },
         "registry, writer, state, state, state"},
        {"maintenance write",
         [](Runtime& r) { r.access->with_maintenance_workspace_write_for_path(Runtime::kOne, [](auto&, auto&) {}); },
         "registry, state, maintenance, global maintenance, writer, state, state, connection, state"},
        {"open snapshot (builds)",
         [](Runtime& r) {
             // Nothing is cached yet, so this goes through the writer lock and a build.
             r.access->open_snapshot({Runtime::kOne, std::nullopt});
         },
         "registry, state, registry, writer, state, connection, state"},
        {"descriptor of a path", [](Runtime& r) { (void)r.access->descriptor_for_path("/tmp"); }, ""},
        {"storage transition hold",
         [](Runtime& r) {
             // The descriptor changes in the loader between taking the hold and finish(), so
             // finishing meets a moved root and not an unchanged one.
             auto hold = r.access->hold_for_storage_transition(Runtime::kOne);
             r.loader->add(descriptor(Runtime::kOneId, "/tmp/korvel-wsa-fake-moved"));
             hold.finish();
         },
         "registry, connection, state, state, connection, registry"},
        {"refresh (changed descriptor)",
         [](Runtime& r) {
             // The old root stays in the table, but a lookup by id now returns the moved
             // descriptor.
             r.loader->add(descriptor(Runtime::kOneId, "/tmp/korvel-wsa-fake-moved"));
             r.access->refresh_descriptors();
         },
         "registry, registry, descriptor transition, state, connection, registry"},
        {"refresh (no longer registered)",
         [](Runtime& r) {
             // With the table empty, no lookup succeeds, and the refresh has to drop the slot
             // instead of updating it.
             r.loader->by_root.clear();
             r.access->refresh_descriptors();
         },
         "registry, registry, descriptor transition, state, registry, connection"},
        {"transition by id",
         [](Runtime& r) {
             // The new descriptor comes from the callback here; the loader still has the old one.
             r.access->transition_descriptor_for_id(
                 Runtime::kOneId, [] { return descriptor(Runtime::kOneId, "/tmp/korvel-wsa-fake-moved"); });
         },
         "registry, descriptor transition, writer, state, connection, state, connection, registry"},
        {"removal", [](Runtime& r) { r.access->remove_with_transition(Runtime::kOneId, [] {}); },
         "registry, descriptor transition, writer, state, connection, registry"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.operation);
        Runtime r;
        // Done before the Recorder exists, so the locks of this installation stay out of the
        // trace.
        if (std::string(row.operation) != "first lookup (install)") r.access->slot_for_path(Runtime::kOne);
        Recorder rec;
        try {
            row.run(r);
        } catch (const korvel::Error& e) {
            // Only the descriptor of "/tmp" fails (not a workspace root); it must fail before any slot lock.
            EXPECT_EQ(std::string(e.what()), "Not a Korvel Workspace Folder (descriptor not found)");
        }
        // Checked after a refusal as well: the locks must have been released on the way out of the
        // exception.
        EXPECT_EQ(order_violation(rec.trace), "");
        // This row's expected string in the table is empty and unused; the lookup takes the
        // registry lock and stops there.
        if (std::string(row.operation) == "descriptor of a path")
            EXPECT_EQ(rec.acquired(), "registry");
        else
            EXPECT_EQ(rec.acquired(), row.expected);
    }
}

// Each row spoils one lock on a fresh Runtime, then runs an operation that either needs that lock
// and must name it in the refusal, or doesn't need it and must still work. Locks are spoiled by an
// unexpected exception through a wrapper or by setting the mark directly.
TEST(WorkspaceAccessLocks, PoisonedLocksRefuseWithTheirNames) {
    // Not a korvel::Error: those count as ordinary failures of the work and poison nothing.
    auto throwing = [](auto&, auto&) { throw std::runtime_error("unexpected"); };
    struct Row {
        const char* poisoned;
        std::function<void(Runtime&, const wa::SlotHandle&)> poison;
        std::function<void(Runtime&)> operation;
        std::string expected;
    };
    // What error_of gives when nothing is thrown, so working rows compare like the refused ones.
    const std::string works = "<no error>";
    auto write = [](Runtime& r) {
        r.access->with_workspace_write_for_path(Runtime::kOne, WorkspaceChangeKind::Catalog, [](auto&, auto&) {});
    };
    auto read = [](Runtime& r) { r.access->with_workspace_read_for_path(Runtime::kOne, [](auto&, auto&) {}); };
    auto open = [](Runtime& r) { r.access->open_snapshot({Runtime::kOne, std::nullopt}); };
    // The exception must also reach the caller with its own type, not wrapped or swallowed.
    auto by_writer = [&](Runtime& r, const wa::SlotHandle&) {
        EXPECT_THROW(r.access->with_workspace_write_for_path(Runtime::kOne, WorkspaceChangeKind::Catalog, throwing),
                     std::runtime_error);
    };
    // The exception unwinds through the maintenance and the writer lock and marks both. A second
    // maintenance write then stops at "maintenance", which it takes first, while a plain write
    // stops at "writer".
    auto by_maintenance = [&](Runtime& r, const wa::SlotHandle&) {
        EXPECT_THROW(r.access->with_maintenance_workspace_write_for_path(Runtime::kOne, throwing), std::runtime_error);
    };
    // Which rows work follows from the acquisition lists above: a read takes registry, state and
    // connection, so marks on writer, maintenance or descriptor transition don't touch it. Opening
    // a snapshot with nothing cached needs the writer lock and is refused.
    const std::vector<Row> rows = {
        {"writer", by_writer, write, "Workspace runtime writer lock was poisoned"},
        {"writer", by_writer, open, "Workspace runtime writer lock was poisoned"},
        {"writer", by_writer, read, works},
        {"writer", by_writer,
         [](Runtime& r) {
             // The writer lock belongs to a slot, so another workspace can still be written.
             r.access->with_workspace_write_for_path("/tmp/korvel-wsa-fake-two", WorkspaceChangeKind::Catalog,
                                                     [](auto&, auto&) {});
         },
         works},
        {"maintenance", by_maintenance,
         [](Runtime& r) { r.access->with_maintenance_workspace_write_for_path(Runtime::kOne, [](auto&, auto&) {}); },
         "Workspace runtime maintenance lock was poisoned"},
        {"maintenance", by_maintenance, write, "Workspace runtime writer lock was poisoned"},
        {"maintenance", by_maintenance, read, works},
        {"state", [](Runtime&, const wa::SlotHandle& s) { s->state_lock.mark_poisoned(); }, read,
         "Workspace runtime state lock was poisoned"},
        {"state", [](Runtime&, const wa::SlotHandle& s) { s->state_lock.mark_poisoned(); }, write,
         "Workspace runtime state lock was poisoned"},
        {"registry", [](Runtime& r, const wa::SlotHandle&) { r.access->registry_lock.mark_poisoned(); }, read,
         "Workspace runtime registry lock was poisoned"},
        {"registry", [](Runtime& r, const wa::SlotHandle&) { r.access->registry_lock.mark_poisoned(); }, open,
         "Workspace runtime registry lock was poisoned"},
        {"descriptor transition",
         [](Runtime&, const wa::SlotHandle& s) { s->descriptor_transition_lock.mark_poisoned(); },
         [](Runtime& r) { r.access->install_descriptor(descriptor(Runtime::kOneId, "/tmp/korvel-wsa-fake-moved")); },
         "Workspace runtime descriptor transition lock was poisoned"},
        {"descriptor transition",
         [](Runtime&, const wa::SlotHandle& s) { s->descriptor_transition_lock.mark_poisoned(); }, read, works},
        {"connection",
         [&](Runtime& r, const wa::SlotHandle&) {
             // The connection is the exception among the locks: an aborted read costs the
             // connection, and the next read opens a new one.
             EXPECT_THROW(r.access->with_workspace_read_for_path(Runtime::kOne, throwing), std::runtime_error);
         },
         read, works},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.poisoned);
        Runtime r;
        // Fetched before the poisoning, since a marked registry lock would refuse this lookup too.
        wa::SlotHandle slot = r.access->slot_for_path(Runtime::kOne);
        // Shows that reading worked beforehand, so a later refusal comes from the mark.
        read(r);
        row.poison(r, slot);
        const std::string got = error_of([&] { row.operation(r); });
        EXPECT_EQ(got, row.expected);
        // A mark is never cleared: the same refusal again.
        EXPECT_EQ(error_of([&] { row.operation(r); }), row.expected);
    }
}

TEST(WorkspaceAccessLocks, AnAbortedReadOrWriteDiscardsTheConnection) {
    Runtime r;
    r.access->with_workspace_read_for_path(Runtime::kOne, [](auto&, auto&) {});
    EXPECT_EQ(*r.opens, 1);
    // The work may have stopped halfway through a statement or transaction, so its connection is
    // not used again.
    EXPECT_THROW(
        r.access->with_workspace_read_for_path(Runtime::kOne, [](auto&, auto&) -> int { throw std::bad_alloc(); }),
        std::bad_alloc);
    r.access->with_workspace_read_for_path(Runtime::kOne, [](auto&, auto&) {});
    r.access->with_workspace_read_for_path(Runtime::kOne, [](auto&, auto&) {});
    EXPECT_EQ(*r.opens, 2);  // reopened once, then reused
    // An ordinary error of the work poisons nothing and keeps the connection.
    EXPECT_EQ(error_of([&] {
                  r.access->with_workspace_write_for_path(
                      Runtime::kOne, WorkspaceChangeKind::Catalog,
                      [](auto&, auto&) { throw korvel::Error("Property was not found"); });
              }),
              "Property was not found");
    // Had the error above poisoned the writer lock, this write would throw; had it dropped the
    // connection, the count would be 3.
    r.access->with_workspace_write_for_path(Runtime::kOne, WorkspaceChangeKind::Catalog, [](auto&, auto&) {});
    EXPECT_EQ(*r.opens, 2);
}

TEST(WorkspaceAccessLocks, TheMaintenanceGateAdmitsTwo) {
    wa::MaintenanceGate gate(2);
    // a and b fill both places, so the thread below has to wait in acquire().
    auto a = gate.acquire();
    auto b = gate.acquire();
    std::atomic<bool> third{false};
    std::thread t([&] {
        auto c = gate.acquire();
        third = true;
    });
    // Gives the thread time to reach the gate; a late start cannot make the check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(third.load());
    // Frees the place at once, without waiting for a to leave scope; otherwise the join below
    // would hang.
    a.release();
    t.join();
    EXPECT_TRUE(third.load());
    // a was released and the thread's own place went back when its lambda ended, so b alone is
    // left.
    EXPECT_EQ(gate.running(), 1u);

    // Poisoned while a write waits, and before one asks.
    std::string waited;
    // Together with b this fills the gate again, so the next acquire() must wait.
    auto c = gate.acquire();
    std::thread w([&] { waited = error_of([&] { gate.acquire(); }); });
    // The two refusals differ in wording: a waiter that is woken gets the text without "runtime",
    // a later caller the one with it. The thread must therefore be waiting before the mark is set.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Must wake the waiter; otherwise the join would never return, as neither b nor c is released.
    gate.mark_poisoned();
    w.join();
    EXPECT_EQ(waited, "Workspace global maintenance lock was poisoned");
    EXPECT_EQ(error_of([&] { gate.acquire(); }), "Workspace runtime global maintenance lock was poisoned");
}

TEST(WorkspaceAccessRevisions, KindsRaiseTheirCountersAndSaturate) {
    struct Row {
        WorkspaceChangeKind kind;
        wa::WorkspaceRevisions after;
    };
    // The order is snapshot, schema, properties, catalog, notes, and all start at 1. Snapshot
    // rises with every kind, so it alone tells whether anything changed: Properties turns {1, 1,
    // 1, 1, 1} into {2, 1, 2, 1, 1}.
    const std::vector<Row> rows = {
        {WorkspaceChangeKind::Snapshot, {2, 1, 1, 1, 1}},   {WorkspaceChangeKind::Schema, {2, 2, 1, 1, 1}},
        {WorkspaceChangeKind::Properties, {2, 1, 2, 1, 1}}, {WorkspaceChangeKind::Catalog, {2, 1, 1, 2, 1}},
        {WorkspaceChangeKind::Notes, {2, 1, 1, 1, 2}},      {WorkspaceChangeKind::All, {2, 2, 2, 2, 2}},
    };
    for (const auto& row : rows) {
        Runtime r;
        auto slot = r.access->slot_for_path(Runtime::kOne);
        slot->invalidate(row.kind);
        EXPECT_EQ(slot->revisions(), row.after) << static_cast<int>(row.kind);
    }
    // A counter at the top stays there instead of wrapping to 0, while the others still move:
    // properties goes from 5 to 6.
    wa::WorkspaceRevisions top{UINT64_MAX, UINT64_MAX, 5, UINT64_MAX, UINT64_MAX};
    top.raise(WorkspaceChangeKind::All);
    EXPECT_EQ(top, (wa::WorkspaceRevisions{UINT64_MAX, UINT64_MAX, 6, UINT64_MAX, UINT64_MAX}));
    // Compared as text, so the key order counts, and the largest value must print as a full
    // unsigned integer, neither negative nor rounded through a double.
    EXPECT_EQ(
        wa::to_json(top).dump(),
        R"({"snapshot":18446744073709551615,"schema":18446744073709551615,"properties":6,"catalog":18446744073709551615,"notes":18446744073709551615})");
}

TEST(WorkspaceAccessSlots, WritesInvalidateOnlyAfterSuccess) {
    Runtime r;
    auto slot = r.access->slot_for_path(Runtime::kOne);
    // Opened by id here and by path below; both reach the same slot, so they share one cached
    // snapshot.
    auto first = r.access->open_snapshot({std::nullopt, std::string(Runtime::kOneId)});
    EXPECT_EQ(error_of([&] {
                  r.access->with_workspace_write_for_path(
                      Runtime::kOne, WorkspaceChangeKind::Properties,
                      [](auto&, auto&) -> int { throw korvel::Error("Invalid property ID x"); });
              }),
              "Invalid property ID x");
    // Default revisions are all ones, the state of a slot that nothing has changed.
    EXPECT_EQ(slot->revisions(), wa::WorkspaceRevisions{});
    r.access->open_snapshot({Runtime::kOne, std::nullopt});
    EXPECT_EQ(r.loader->builds, 1);  // the cached snapshot survived the failed write
    // The wrapper passes on the result of the work, here 7, and raises the counters once the work
    // has returned.
    const int v = r.access->with_workspace_write_for_path(Runtime::kOne, WorkspaceChangeKind::Properties,
                                                          [](auto&, auto&) { return 7; });
    EXPECT_EQ(v, 7);
    EXPECT_EQ(slot->revisions(), (wa::WorkspaceRevisions{2, 1, 2, 1, 1}));
    auto second = r.access->open_snapshot({Runtime::kOne, std::nullopt});
    EXPECT_EQ(r.loader->builds, 2);
    // The build received the revisions current after the write, so the new snapshot is not stale
    // from the start.
    EXPECT_EQ(second.revisions, slot->revisions());
    // The kind chosen by the work.
    auto [kind, text] = r.access->with_workspace_write_for_path_dynamic(Runtime::kOne, [](auto&, auto&) {
        return std::pair{WorkspaceChangeKind::Notes, std::string("ok")};
    });
    EXPECT_EQ(text, "ok");
    EXPECT_EQ(slot->revisions(), (wa::WorkspaceRevisions{3, 1, 2, 1, 2}));
    // A path that is not a root fails before any lock, without calling the work.
    bool called = false;
    Recorder rec;
    EXPECT_EQ(error_of([&] {
                  // Lies inside a registered root, but a lookup matches whole roots and does not
                  // search upwards.
                  r.access->with_workspace_write_for_path("/tmp/korvel-wsa-fake-one/file.txt",
                                                          WorkspaceChangeKind::Catalog,
                                                          [&](auto&, auto&) { called = true; });
              }),
              "Not a Korvel Workspace Folder (descriptor not found)");
    EXPECT_FALSE(called);
    // The lookup itself needs the registry lock; no lock of a slot follows.
    EXPECT_EQ(rec.acquired(), "registry");
}

TEST(WorkspaceAccessSlots, ConnectionFollowsTheDescriptorGeneration) {
    Runtime r;
    auto slot = r.access->slot_for_path(Runtime::kOne);
    auto read = [&] { r.access->with_workspace_read(Runtime::kOneId, [](auto&, auto&) {}); };
    read();
    read();
    EXPECT_EQ(*r.opens, 1);
    slot->replace_descriptor(slot->descriptor());  // equal: nothing moves, the connection stays
    EXPECT_TRUE(slot->database().has_connection());
    EXPECT_EQ(slot->revisions(), wa::WorkspaceRevisions{});
    // Only storage_root changes; the id and root path stay, so the slot is still found as before.
    auto moved = slot->descriptor();
    moved.storage_root = "/tmp/elsewhere/.korvel";
    slot->replace_descriptor(moved);
    // Closed during the replacement already, not at the next use.
    EXPECT_FALSE(slot->database().has_connection());
    EXPECT_EQ(slot->descriptor_generation(), 2u);
    // A changed descriptor raises all five counters, as the kind All does, so nothing cached under
    // the old one can pass as current.
    EXPECT_EQ(slot->revisions(), (wa::WorkspaceRevisions{2, 2, 2, 2, 2}));
    std::string seen_root;
    r.access->with_workspace_read(Runtime::kOneId,
                                  [&](auto&, const wa::WorkspaceDescriptor& d) { seen_root = d.storage_root; });
    EXPECT_EQ(seen_root, "/tmp/elsewhere/.korvel");
    // The two reads before the move shared the first connection; the read after it opened the
    // second.
    EXPECT_EQ(*r.opens, 2);
    // A failed preparation leaves no connection; the next step opens again.
    slot->database().close();
    *r.fail_prepare = true;
    EXPECT_EQ(error_of(read), "metadata.db application ID 0 is not a Korvel Workspace Folder's");
    // The opening itself succeeded here, so the half-prepared connection has to be thrown away.
    EXPECT_FALSE(slot->database().has_connection());
    *r.fail_prepare = false;
    *r.fail_open = true;
    EXPECT_EQ(error_of(read), "Not a Korvel Workspace Folder (metadata.db not found)");
    *r.fail_open = false;
    // Works as soon as both flags are off: neither failure left a poisoned lock behind.
    read();
    EXPECT_TRUE(slot->database().has_connection());
}

TEST(WorkspaceAccessSlots, LookupsNormalizeAndSelectExactRoots) {
    Runtime r;
    auto a = r.access->slot_for_path(Runtime::kOne);
    // Comparing handles shows that it is the same slot, not a second one with an equal descriptor.
    EXPECT_EQ(r.access->slot_for_path("/tmp/../tmp/korvel-wsa-fake-one"), a);
    EXPECT_EQ(r.access->slot_for_id(Runtime::kOneId), a);
    EXPECT_EQ(error_of([&] { r.access->slot_for_id("44444444-4444-4444-8444-444444444444"); }),
              "Workspace '44444444-4444-4444-8444-444444444444' is not registered");
    // After the root moved, only the new root finds the slot; the old root is free for another.
    r.loader->add(descriptor(Runtime::kOneId, "/tmp/korvel-wsa-fake-moved"));
    // The id is already registered, so its slot is given the new root and the handle a stays
    // valid.
    r.access->install_descriptor(descriptor(Runtime::kOneId, "/tmp/korvel-wsa-fake-moved"));
    EXPECT_EQ(r.access->slot_for_path("/tmp/korvel-wsa-fake-moved"), a);
    // The loader keeps entries by root and still had the old one; without this the old path would
    // resolve.
    r.loader->by_root.erase(wa::normalized_root(Runtime::kOne));
    EXPECT_EQ(error_of([&] { r.access->slot_for_path(Runtime::kOne); }),
              "Not a Korvel Workspace Folder (descriptor not found)");
    // A different id at the old root must get a slot of its own, not the one that moved away.
    auto other = descriptor("55555555-5555-4555-8555-555555555555", Runtime::kOne);
    r.loader->add(other);
    EXPECT_EQ(r.access->slot_for_path(Runtime::kOne)->descriptor().workspace_id, other.workspace_id);
}

TEST(WorkspaceAccessSnapshots, SelectorMustNameExactlyOneWorkspace) {
    Runtime r;
    const std::string msg = "Open Workspace runtime requires exactly one path or workspaceId";
    // A blank path counts as none given, so here no selector is left.
    EXPECT_EQ(error_of([&] { r.access->open_snapshot({" ", std::nullopt}); }), msg);
    EXPECT_EQ(error_of([&] { r.access->open_snapshot({Runtime::kOne, std::string(Runtime::kOneId)}); }), msg);
    EXPECT_EQ(error_of([&] { r.access->open_snapshot({std::nullopt, std::nullopt}); }), msg);
    EXPECT_EQ(error_of([&] { r.access->open_snapshot({std::nullopt, std::string("\t")}); }), msg);
    EXPECT_EQ(error_of([&] {
                  // Trimming serves the blank check alone: the lookup uses the id with its spaces,
                  // and the message shows them.
                  r.access->open_snapshot({std::nullopt, " " + std::string(Runtime::kOneId) + " "});
              }),
              "Workspace ' " + std::string(Runtime::kOneId) + " ' is not registered");
    EXPECT_EQ(r.access->open_snapshot({std::nullopt, std::string(Runtime::kOneId)}).version, 1u);
}

TEST(WorkspaceAccessSnapshots, RebuildsWhileChangedAndGivesUpAfterABound) {
    Runtime r;
    auto slot = r.access->slot_for_path(Runtime::kOne);
    // One invalidation from a path without the writer lock lands during the first build.
    r.loader->during_build = [&] {
        // builds is already 1 when the hook first runs, so just the first build is overtaken and
        // the second one stands. The hook can call into the registry because a build, which uses
        // the connection, must not run under the registry or state lock.
        if (r.loader->builds == 1) r.access->invalidate_id(Runtime::kOneId, WorkspaceChangeKind::Catalog);
    };
    auto s = r.access->open_snapshot({Runtime::kOne, std::nullopt});
    EXPECT_EQ(r.loader->builds, 2);
    // The snapshot shows the Catalog change that arrived during the first build, so it comes from
    // the second.
    EXPECT_EQ(s.revisions, (wa::WorkspaceRevisions{2, 1, 1, 2, 1}));
    r.access->open_snapshot({Runtime::kOne, std::nullopt});
    EXPECT_EQ(r.loader->builds, 2);  // cached: no further build
    // Every build overtaken: an error after the bound, nothing cached, and the slot still usable.
    r.loader->builds = 0;
    r.loader->during_build = [&] { r.access->invalidate_id(Runtime::kOneId, WorkspaceChangeKind::Snapshot); };
    // Makes the cached snapshot stale; otherwise the next open would return it and never build.
    slot->invalidate(WorkspaceChangeKind::Snapshot);
    EXPECT_EQ(error_of([&] {
                  r.access->open_snapshot({Runtime::kOne, std::nullopt});
              }),
              "Workspace open snapshot kept changing while it was built; try again");
    // One try for each allowed build, then the error, so steady changes cannot keep a caller
    // looping forever.
    EXPECT_EQ(r.loader->builds, wa::WorkspaceAccessSlot::kMaxSnapshotBuilds);
    r.loader->during_build = nullptr;
    // Succeeds without any repair: giving up did not poison the writer lock.
    EXPECT_EQ(r.access->open_snapshot({Runtime::kOne, std::nullopt}).revisions, slot->revisions());
}

TEST(WorkspaceAccessEviction, IdleSlotsLeaveAfter300SecondsUnlessHeld) {
    Runtime r;
    const std::string two = "/tmp/korvel-wsa-fake-two";
    // The temporary handle dies with this statement; the weak pointer watches the slot without
    // holding it.
    std::weak_ptr<wa::WorkspaceAccessSlot> weak = r.access->slot_for_path(Runtime::kOne);
    r.access->with_workspace_read_for_path(Runtime::kOne, [](auto&, auto&) {});
    // Raises a counter, so a slot made anew later can be told apart by its default revisions.
    r.access->slot_for_path(Runtime::kOne)->invalidate(WorkspaceChangeKind::Catalog);
    r.clock.advance(299);
    // Opening another workspace is what sweeps out idle slots here; moving the clock alone evicts
    // nothing.
    r.access->open_snapshot({two, std::nullopt});
    EXPECT_NE(r.access->registered_slot(Runtime::kOneId), nullptr);
    // 299 + 1 reaches the limit, which is inclusive. It also shows that the registered_slot check
    // above did not count as a use.
    r.clock.advance(1);  // exactly 300 s
    r.access->open_snapshot({two, std::nullopt});
    EXPECT_EQ(r.access->registered_slot(Runtime::kOneId), nullptr);
    EXPECT_TRUE(weak.expired());  // dropped, with its connection
    // All ones again: the Catalog change belonged to the evicted slot and went with it.
    EXPECT_EQ(r.access->open_snapshot({Runtime::kOne, std::nullopt}).revisions, wa::WorkspaceRevisions{});

    // A slot that an operation holds stays however long it is held.
    wa::SlotHandle held = r.access->slot_for_path(Runtime::kOne);
    // Far past the limit, so the handle is the one thing that keeps the slot.
    r.clock.advance(10'000);
    r.access->open_snapshot({two, std::nullopt});
    EXPECT_EQ(r.access->registered_slot(Runtime::kOneId), held);
    // The clock does not move after this, yet the next sweep evicts the slot: letting go of a
    // handle does not restart the idle time.
    held.reset();
    r.access->open_snapshot({two, std::nullopt});
    EXPECT_EQ(r.access->registered_slot(Runtime::kOneId), nullptr);
    // A slot whose state lock is poisoned is skipped, the others are examined.
    auto three = r.access->slot_for_path("/tmp/korvel-wsa-fake-three");
    // The sweep cannot look into this slot any more, and must pass over it without failing the
    // open that triggered it.
    three->state_lock.mark_poisoned();
    std::weak_ptr<wa::WorkspaceAccessSlot> three_weak = three;
    // With this handle gone, the slot's survival below is due to the mark and not to someone
    // holding it.
    three.reset();
    // Registers workspace one again, so the sweep has a healthy idle slot to evict besides the
    // poisoned one.
    r.access->slot_for_path(Runtime::kOne);
    r.clock.advance(301);
    r.access->open_snapshot({two, std::nullopt});
    EXPECT_FALSE(three_weak.expired());
    EXPECT_EQ(r.access->registered_slot(Runtime::kOneId), nullptr);
}

TEST(WorkspaceAccessEviction, TwoSlotsNeverServeOneWorkspace) {
    Runtime r;
    std::mutex m;
    // Keyed by slot address with a count of holders. Two keys at once would mean two live slots
    // for one workspace, whose writer locks would not exclude each other.
    std::map<const void*, int> in_use;  // slots of workspace one that operations hold right now
    std::atomic<int> overlaps{0};
    auto worker = [&](int seed) {
        // A fixed seed repeats a thread's choices, though not how the threads interleave.
        std::mt19937 rng(seed);
        for (int i = 0; i < 200; ++i) {
            // Lookups by path and by id are mixed, as both may install the slot and race with an
            // eviction.
            wa::SlotHandle s =
                (rng() % 2) ? r.access->slot_for_path(Runtime::kOne) : r.access->slot_for_id(Runtime::kOneId);
            {
                std::lock_guard g(m);
                ++in_use[s.get()];
                if (in_use.size() > 1) ++overlaps;
            }
            if (rng() % 3 == 0) {
                // The clock is shared, so this makes slots idle for all threads, including ones
                // just being looked up.
                r.clock.advance(301);
                r.access->open_snapshot({"/tmp/korvel-wsa-fake-two", std::nullopt});  // evicts what is idle
            }
            // s is still held here, so this read must find that same slot and not install another.
            r.access->with_workspace_read(Runtime::kOneId, [](auto&, auto&) {});
            {
                std::lock_guard g(m);
                // Taken out before s is released at the end of the round, so a new slot cannot
                // reuse the address while it is still counted.
                if (--in_use[s.get()] == 0) in_use.erase(s.get());
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) threads.emplace_back(worker, t);
    for (auto& t : threads) t.join();
    EXPECT_EQ(overlaps, 0);
    // Just workspaces one and two are used, so more than two entries would mean a duplicate or a
    // leftover.
    EXPECT_LE(r.access->registered_count(), 2u);
}

}  // namespace
