#pragma once
// The workspace access runtime: the process-wide registry of open workspaces (`WorkspaceAccess`), one
// slot per workspace (`WorkspaceAccessSlot`: descriptor, revision counters, the one cached metadata.db
// connection, the cached open snapshot, the named locks of locks.hpp), and the wrappers through which
// every read and write of a workspace's database runs.
//
// A slot is made by the first lookup that the loader resolves and lives in the registry until an open
// snapshot request finds it idle for 300 s (a slot that an operation still holds is never evicted).
// Failures are korvel::Error texts passed through unchanged from the step that failed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "folder_store/bundle_access.hpp"
#include "folder_store/structured/commit_log.hpp"
#include "services/workspace/file_rows.hpp"
#include "services/workspace/schema.hpp"
#include "services/workspace/types.hpp"
#include "folder_store/workspace_access/exact_cells.hpp"
#include "folder_store/workspace_access/init.hpp"
#include "folder_store/workspace_access/locks.hpp"
#include "services/workspace/descriptors.hpp"

namespace korvel::folder_store {
class FolderStoreState;
namespace structured {
class StatementCache;
}
}  // namespace korvel::folder_store

namespace korvel::folder_store::workspace_access::transitions {
struct SlotOps;
}

namespace korvel::folder_store::workspace_access {

using services::workspace::WorkspaceDescriptor;
namespace types = services::workspace::types;

// Which part of a workspace a successful write changed.
enum class WorkspaceChangeKind { Snapshot = 0, Schema = 1, Properties = 2, Catalog = 3, Notes = 4, All = 5 };
using WorkspaceInvalidation = WorkspaceChangeKind;

// The five change counters of a slot: 1 for a new slot, raised by one and saturating at 2^64 - 1.
struct WorkspaceRevisions {
    uint64_t snapshot = 1;
    uint64_t schema = 1;
    uint64_t properties = 1;
    uint64_t catalog = 1;
    uint64_t notes = 1;
    bool operator==(const WorkspaceRevisions&) const = default;

    // `snapshot` and the counters of the kind.
    void raise(WorkspaceChangeKind kind);
};
// {"snapshot","schema","properties","catalog","notes"}
nlohmann::ordered_json to_json(const WorkspaceRevisions& r);

// The identifying part of a workspace file row.
struct WorkspaceFileIdentity {
    std::string id;
    std::string path;
    std::string filename;
    std::string status;
    bool is_dir = false;
    bool is_child_workspace = false;
    bool operator==(const WorkspaceFileIdentity&) const = default;
};
WorkspaceFileIdentity identity_of(const types::WorkspaceFile& f);
// {"id","path","filename","status","isDir","isChildWorkspace"}
nlohmann::ordered_json to_json(const WorkspaceFileIdentity& f);

// What a workspace tab needs when it opens.
struct WorkspaceOpenSnapshot {
    uint32_t version = 1;
    WorkspaceDescriptor descriptor;
    types::WorkspaceSchema schema;
    std::vector<types::PropertyDef> properties;
    std::vector<WorkspaceFileIdentity> files;
    std::vector<std::string> noted_file_ids;
    WorkspaceRevisions revisions;
};
// {"version","descriptor","storageMode","schema","properties","files","notedFileIds","revisions"}
nlohmann::ordered_json to_json(const WorkspaceOpenSnapshot& s);

// The snapshot a slot keeps, with the full file rows its identities were made from. Shared read-only
// once handed out; the slot brings the one it holds up to date after each of its writes (a copy when
// a reader still holds it).
struct CachedWorkspaceOpenSnapshot {
    WorkspaceOpenSnapshot snapshot;
    std::vector<types::WorkspaceFile> file_rows;
    // The relative path of each file row (the listing's order after the file name), so that a changed
    // member can be put in its place; empty when the loader did not give them.
    std::vector<std::string> relative_paths;
};

// What a committed write changed of what the open snapshot shows, from the write's kind and the
// affected entries of its commits (cells, relation edges and global slot values show in no snapshot).
struct SnapshotChanges {
    static constexpr size_t kMaxMembers = 256;
    bool rebuild = false;  // more, or other, than the snapshot can be brought up to date for
    bool schema = false;
    bool properties = false;
    std::vector<std::string> members;  // members whose catalog row changed (made, moved, gone)
    std::vector<std::string> notes;    // members whose note was written
};
// Snapshot and All writes rebuild; Schema writes reread the schema, Properties writes the schema and
// the property list; Catalog and Notes writes what their commits name (nothing logged: nothing).
SnapshotChanges snapshot_changes(WorkspaceChangeKind kind, const folder_store::structured::CommitLog* log);

// Names the workspace of an open request: exactly one of the two.
struct WorkspaceOpenSelector {
    std::optional<std::string> path;
    std::optional<std::string> workspace_id;
};

// How the registry obtains descriptors and snapshots.
class RuntimeLoader {
public:
    virtual ~RuntimeLoader() = default;
    // The workspace whose root is exactly `path`; nothing when it is no registered root.
    virtual std::optional<WorkspaceDescriptor> resolve_path(const std::string& path) = 0;
    // The registered workspace with that id; nothing when none has it.
    virtual std::optional<WorkspaceDescriptor> resolve_id(const std::string& workspace_id) = 0;
    virtual CachedWorkspaceOpenSnapshot build_snapshot(const WorkspaceDescriptor& descriptor,
                                                       const WorkspaceRevisions& revisions, SQLite::Database& db) = 0;
    // A number that moves with every change of the registry, also one made by another process on the
    // same home tree (a storage conversion, a relocation); nothing when the loader keeps none.
    virtual std::optional<uint64_t> registry_revision() { return std::nullopt; }
    // Waits (up to 15 s) while a Folder transition of any process on the home tree is under way.
    virtual void await_folder_transitions() {}
    // Brings `snapshot` (held by nobody else) up to date with a committed write's changes, reading on
    // `db` (null for a write made without the connection); false when it cannot, and the slot then
    // drops it for the next reader to build. The revisions are the slot's to set.
    virtual bool update_snapshot(CachedWorkspaceOpenSnapshot& /*snapshot*/, const SnapshotChanges& /*changes*/,
                                 SQLite::Database* /*db*/) {
        return false;
    }
};

// The loader over the folder store and the workspace services. It does not keep the store alive (the
// store owns the registry): once the store is gone it answers "Folder Store is closed".
class ProductionRuntimeLoader : public RuntimeLoader {
public:
    explicit ProductionRuntimeLoader(const folder_store::FolderStoreState& store);
    std::optional<WorkspaceDescriptor> resolve_path(const std::string& path) override;
    std::optional<WorkspaceDescriptor> resolve_id(const std::string& workspace_id) override;
    // The profile's commit revision (profile.db, one row).
    std::optional<uint64_t> registry_revision() override;
    void await_folder_transitions() override;
    // "Workspace root is unavailable: {}" when the root is not a directory; else the schema, the
    // properties with the global slots, the files and the noted ids, each service's text on failure.
    CachedWorkspaceOpenSnapshot build_snapshot(const WorkspaceDescriptor& descriptor,
                                               const WorkspaceRevisions& revisions, SQLite::Database& db) override;
    // The global slots' definitions read again at every write (their tag options live in the
    // profile); then what the changes name: the schema, the property list, each named member's row
    // and note. False when the root is no longer a directory (a new build reports it).
    bool update_snapshot(CachedWorkspaceOpenSnapshot& snapshot, const SnapshotChanges& changes,
                         SQLite::Database* db) override;

private:
    std::function<folder_store::FolderStoreState()> store_;
};

// A copy of the slot's descriptor with the descriptor generation it belongs to.
struct DatabaseContext {
    WorkspaceDescriptor descriptor;
    uint64_t generation = 1;
};

// The slot's one metadata.db connection and how it is opened.
class WorkspaceDatabase {
public:
    using Opener = std::function<SQLite::Database(const WorkspaceDescriptor&)>;
    using Preparation = std::function<void(const WorkspaceDescriptor&, SQLite::Database&)>;

    // The workspace services' opener and migrator.
    explicit WorkspaceDatabase(std::string workspace_id);
    WorkspaceDatabase(std::string workspace_id, Opener opener, Preparation preparation);

    const std::string& workspace_id() const { return workspace_id_; }

    // Under the connection mutex: a poisoned mutex is repaired by discarding the connection; a
    // connection of another generation is replaced by a newly opened and prepared one (their errors
    // pass through and leave none cached); then `work` runs with the connection. An exception other
    // than korvel::Error leaving `work` poisons the mutex, so that the next user discards the connection.
    void with_connection_mut(const DatabaseContext& context, const std::function<void(SQLite::Database&)>& work);

    // Discards the cached connection (waiting for the mutex, clearing a poison mark). Never fails.
    void close() noexcept;

    // Holds the connection mutex with no connection cached until the hold is dropped (storage
    // transitions: nothing may hold the bundle database while it moves).
    class ClosedHold {
    public:
        ClosedHold() = default;
        ClosedHold(ClosedHold&&) noexcept = default;
        ClosedHold& operator=(ClosedHold&&) noexcept = default;
        ~ClosedHold();
        void release() noexcept;

    private:
        friend class WorkspaceDatabase;
        std::unique_lock<std::mutex> lock_;
    };
    ClosedHold close_and_hold() noexcept;

    // with_connection_mut, with the connection's exact-cell preparation run first when it has not
    // succeeded on this connection yet (exact_cells.cpp).
    void with_exact_cell_connection(const DatabaseContext& context, const std::function<void(SQLite::Database&)>& work);

    // Discards the cached connection when no operation has used it for `idle` and none holds it now
    // (never waits for the mutex); true when it closed one.
    bool close_if_idle(std::chrono::steady_clock::duration idle) noexcept;

    // For tests: whether a connection is cached, and how many were opened.
    bool has_connection();
    uint64_t opened_count() const { return opened_.load(); }

private:
    struct Owned {
        uint64_t generation = 0;
        std::unique_ptr<SQLite::Database> db;
        bool exact_cells_prepared = false;
        // The commit path's prepared statements, kept while the connection is; goes before db.
        std::shared_ptr<folder_store::structured::StatementCache> statements;
    };
    void drop_locked() noexcept;

    std::string workspace_id_;
    Opener opener_;
    Preparation preparation_;
    std::mutex mutex_;
    bool poisoned_ = false;
    std::optional<Owned> connection_;
    std::atomic<uint64_t> opened_{0};
    std::chrono::steady_clock::time_point last_used_{};
};

using Clock = std::chrono::steady_clock;
using ClockFn = std::function<Clock::time_point()>;

class WorkspaceAccess;

// The runtime object of one open workspace.
class WorkspaceAccessSlot {
public:
    WorkspaceAccessSlot(WorkspaceDescriptor descriptor, std::unique_ptr<WorkspaceDatabase> database, ClockFn clock);

    WorkspaceDatabase& database() { return *database_; }

    // Each fails only with "Workspace runtime state lock was poisoned".
    WorkspaceDescriptor descriptor();
    WorkspaceRevisions revisions();
    uint64_t descriptor_generation();
    Clock::time_point last_use();
    // Stamps the last use.
    DatabaseContext database_context();
    // Raises `snapshot` and the kind's counters, drops the cached snapshot, stamps the last use.
    void invalidate(WorkspaceChangeKind kind);
    // A descriptor that differs in any field raises the generation and all five revisions, drops the
    // cached snapshot and (after the state lock) closes the connection; an equal one only stamps.
    void replace_descriptor(WorkspaceDescriptor next);
    // Under the writer lock: the cached snapshot, or one built by the loader on the slot's connection
    // and rebuilt while an invalidation or descriptor change lands during the build. After
    // kMaxSnapshotBuilds builds that were all overtaken it gives up with
    // "Workspace open snapshot kept changing while it was built; try again".
    std::shared_ptr<const CachedWorkspaceOpenSnapshot> snapshot(RuntimeLoader& loader);
    static constexpr int kMaxSnapshotBuilds = 8;

    // The registry revision the descriptor was last taken at (0: not known).
    std::atomic<uint64_t> registry_revision{0};

    // A write frame's hold of the cached snapshot (under the writer lock): taken out of the slot when
    // the write starts, brought up to date after the write committed, and put back with the raised
    // revisions when nothing else (an invalidation, a descriptor change) moved the slot meanwhile.
    struct SnapshotLease {
        std::shared_ptr<CachedWorkspaceOpenSnapshot> snapshot;
        WorkspaceRevisions revisions;
        uint64_t generation = 0;
    };
    SnapshotLease lease_snapshot();
    // The write succeeded: `invalidate(kind)`, except that the leased snapshot, when there is one and
    // the slot did not move, stays cached with the new revisions.
    void finish_write(WorkspaceChangeKind kind, SnapshotLease lease);
    // The write failed: the snapshot goes back as it was when the slot did not move. Never fails.
    void return_snapshot(SnapshotLease lease) noexcept;

    // The named locks (locks.hpp for their order).
    NamedMutex state_lock{"state"};
    NamedMutex descriptor_transition_lock{"descriptor transition"};
    NamedMutex writer_lock{"writer"};
    NamedMutex maintenance_lock{"maintenance"};

private:
    struct State {
        WorkspaceDescriptor descriptor;
        Clock::time_point last_use;
        uint64_t descriptor_generation = 1;
        WorkspaceRevisions revisions;
        std::shared_ptr<CachedWorkspaceOpenSnapshot> snapshot;
    };
    template <typename F>
    auto with_state(F&& f);

    std::unique_ptr<WorkspaceDatabase> database_;
    ClockFn clock_;
    State state_;
};

using SlotHandle = std::shared_ptr<WorkspaceAccessSlot>;

// The registry of open workspaces.
class WorkspaceAccess : public BundleAccess, public std::enable_shared_from_this<WorkspaceAccess> {
public:
    using DatabaseFactory = std::function<std::unique_ptr<WorkspaceDatabase>(const std::string& workspace_id)>;
    static constexpr std::chrono::seconds kIdleTimeout{300};

    // The production registry over the folder store.
    static std::shared_ptr<WorkspaceAccess> new_with_folder_store(const folder_store::FolderStoreState& store);
    // Any loader, database factory and clock (tests).
    WorkspaceAccess(std::shared_ptr<RuntimeLoader> loader, DatabaseFactory factory, ClockFn clock = {});
    ~WorkspaceAccess();
    WorkspaceAccess(const WorkspaceAccess&) = delete;
    WorkspaceAccess& operator=(const WorkspaceAccess&) = delete;

    // Another process on the same home tree (the browser capture, a start without the session bus)
    // cannot move a workspace's bundle while a connection of this one holds its database. A connection
    // that no operation used for `idle` is therefore closed (the slot stays, and reopens it at its next
    // use), looked at every `tick` on a thread of the registry's own until the registry goes.
    static constexpr std::chrono::seconds kConnectionIdle{4};
    void close_idle_connections_every(std::chrono::milliseconds tick,
                                      std::chrono::steady_clock::duration idle = kConnectionIdle);

    RuntimeLoader& loader() { return *loader_; }

    // --- slots ---
    // The slot of the workspace whose root is exactly `path` (normalized: a link to the root finds it
    // too). "Not a Korvel Workspace Folder (descriptor not found)" for any other path.
    SlotHandle slot_for_path(const std::string& path);
    // "Workspace '{}' is not registered"
    SlotHandle slot_for_id(const std::string& workspace_id);
    SlotHandle install_descriptor(WorkspaceDescriptor descriptor);
    // "Workspace root is unavailable: {}" (the text a cell write gives) when the root is no directory:
    // a property, note or schema write into a workspace whose folder was deleted is refused, never
    // answered as saved into a bundle that cleanup then removes. Catalog writes (the explorer's moves,
    // cells, which check first) are left to their own checks.
    static void require_root_for_write(const WorkspaceDescriptor& descriptor);
    // The slot's descriptor, after checking that its root is still a directory
    // ("Workspace root is unavailable: {}"); the open snapshot is not built for it.
    WorkspaceDescriptor descriptor_for_path(const std::string& path);
    // The slot registered under that id, if any; nothing is resolved.
    SlotHandle registered_slot(const std::string& workspace_id);
    size_t registered_count();

    // --- open snapshots (each evicts nothing but open_snapshot) ---
    // Evicts idle slots first (last use 300 s ago or more; never one that an operation holds), then
    // checks the selector ("Open Workspace runtime requires exactly one path or workspaceId").
    WorkspaceOpenSnapshot open_snapshot(const WorkspaceOpenSelector& selector);
    std::vector<types::WorkspaceFile> files_for_path(const std::string& path);
    std::vector<types::PropertyDef> properties_for_path(const std::string& path);
    // The open snapshot's properties and the slot's descriptor, by one resolution of the path (a
    // command that needs both sees them of one slot); the root is not checked here.
    std::pair<std::vector<types::PropertyDef>, WorkspaceDescriptor> properties_and_descriptor_for_path(
        const std::string& path);
    std::vector<std::string> noted_file_ids_for_path(const std::string& path);

    // --- wrappers: work(SQLite::Database&, const WorkspaceDescriptor&) → T ---
    template <typename F>
    auto with_workspace_read(const std::string& workspace_id, F&& work);
    template <typename F>
    auto with_workspace_read_for_path(const std::string& path, F&& work);
    // Under the writer lock; after the work succeeded the slot is invalidated with `kind`.
    template <typename F>
    auto with_workspace_write_for_path(const std::string& path, WorkspaceChangeKind kind, F&& work);
    // The same for work that chooses its kind: returns std::pair<WorkspaceChangeKind, T>.
    template <typename F>
    auto with_workspace_write_for_path_dynamic(const std::string& path, F&& work);
    // Writer lock without the connection (presentation writes through the folder store): work() → T.
    template <typename F>
    auto with_writer_for_path(const std::string& path, WorkspaceChangeKind kind, F&& work);
    // The member catalog reconciler's write: the slot's "maintenance" lock, a place in the global
    // maintenance gate, the writer lock, the connection; invalidated with Catalog after success.
    template <typename F>
    auto with_maintenance_workspace_write_for_path(const std::string& path, F&& work);

    // --- writer locks held across a file operation ---
    // The writer locks of several workspaces, held together: a move of many items takes them before
    // its first change on disk and runs its catalog steps under them, so that no other write of those
    // workspaces (a reconcile that would catalogue the moved files as new members) comes between.
    class WriterHold {
    public:
        WriterHold() = default;
        WriterHold(WriterHold&&) noexcept = default;
        WriterHold& operator=(WriterHold&&) noexcept = default;
        // The held writer lock of the workspace registered at `root` (the text it was held by), or none.
        HeldLock* lock_for(const std::string& root);
        SlotHandle slot_for(const std::string& root) const;
        void release() noexcept { held_.clear(); }

    private:
        friend class WorkspaceAccess;
        struct Held {
            std::string root;
            SlotHandle slot;
            HeldLock writer;
        };
        std::vector<Held> held_;
    };
    // Takes the writer locks of the workspaces at these roots, in workspace id order (one lock per
    // workspace; a root that is no workspace is passed over). Lock errors pass through, with nothing held.
    WriterHold hold_writers_for_roots(const std::vector<std::string>& roots);
    // with_workspace_write_for_path for a root that `hold` holds, under its lock; any other path as usual.
    template <typename F>
    auto with_workspace_write_in_hold(WriterHold& hold, const std::string& root, WorkspaceChangeKind kind, F&& work);

    // --- invalidation without the writer lock ---
    void invalidate_id(const std::string& workspace_id, WorkspaceChangeKind kind);

    // --- storage transitions ---
    // Keeps the workspace's bundle database closed while its storage moves: holds the slot's
    // connection mutex with no connection (reads, writes and maintenance of the workspace wait). When
    // the hold ends, the slot takes the descriptor the folder registry now records for its id. A path
    // that is no workspace root gives an empty hold.
    class StorageTransitionHold {
    public:
        StorageTransitionHold() = default;
        StorageTransitionHold(StorageTransitionHold&&) noexcept = default;
        StorageTransitionHold& operator=(StorageTransitionHold&&) noexcept;
        ~StorageTransitionHold();
        // Releases the connection and refreshes the slot's descriptor. Never fails.
        void finish() noexcept;

    private:
        friend class WorkspaceAccess;
        std::shared_ptr<WorkspaceAccess> access_;
        SlotHandle slot_;
        WorkspaceDatabase::ClosedHold hold_;
    };
    StorageTransitionHold hold_for_storage_transition(const std::string& root_path);
    // What the folder store asks (BundleAccess): the hold above, and with_workspace_read by id.
    std::unique_ptr<StorageHold> hold_bundle_for_storage_move(const std::string& root_path) override;
    void read_bundle(const std::string& folder_id, const std::function<void(SQLite::Database&)>& read) override;
    // Asks the loader for the id's descriptor and installs it when it differs from `previous`; every
    // failure is ignored.
    void reconcile_descriptor(const SlotHandle& slot, const WorkspaceDescriptor& previous) noexcept;
    // Replaces the slot's descriptor and files its normalized root under its id.
    void install_transition_replacement(const SlotHandle& slot, WorkspaceDescriptor descriptor);

    // --- descriptor transitions and removals by id ---
    // Re-resolves every slot registered when it starts, by id, in id order: a changed descriptor is
    // installed, a slot whose id is no longer registered is dropped (under its "descriptor transition"
    // lock; its connection closed). A workspace that is registered but cannot be reached now (its
    // root gone, a drive unplugged) keeps its slot as it is and the others are still refreshed. Lock
    // and install errors stop the refresh; slots already handled stay handled.
    void refresh_descriptors();
    // A lifecycle operation that changes a workspace's descriptor, run with the slot's "descriptor
    // transition" and "writer" locks held and its connection closed; its answer is installed (its
    // root filed under the id). A failure, or an answer with another id, takes what the registry then
    // records (transitions.hpp). "Workspace '{}' is not registered" when the id has no slot and the
    // registry does not know it. A registered workspace that has no slot and cannot be reached (these
    // operations exist for workspaces whose root is gone) has no connection to close: the operation
    // runs on its own and no slot is made.
    using DescriptorOperation = std::function<WorkspaceDescriptor()>;
    WorkspaceDescriptor transition_descriptor_for_id(const std::string& workspace_id,
                                                     const DescriptorOperation& operation);
    // A lifecycle operation that ends a workspace's registration, found and locked the same way; after
    // its success the slot leaves both maps (operations still holding it finish on it, a later lookup
    // resolves afresh). Its error leaves the slot registered.
    using RemovalOperation = std::function<void()>;
    void remove_with_transition(const std::string& workspace_id, const RemovalOperation& operation);
    // The ids of the registered slots, in id order.
    std::vector<std::string> registered_ids();
    // Takes `slot` out of both maps when the id still maps to that very slot; true when it did.
    bool drop_slot(const std::string& workspace_id, const SlotHandle& slot);

    // --- exact cells (exact_cells.cpp) ---
    // The request's cells with Formula cells evaluated and Rollup cells filled in, answered only when
    // no descriptor, property or catalog change overtook the computation (it starts over otherwise, at
    // most kMaxExactCellAttempts times: "Workspace cells kept changing while they were read; try again").
    // "Workspace cell request names {} cells; at most {} are read at once" past the cell cap.
    WorkspaceCellResponse exact_cells(const WorkspaceCellRequest& request);
    // The Rollup cells among `cells`: settled on the slot's own connection, or one pass per target.
    StagedRollupValues exact_rollup_values(const SlotHandle& slot, const std::vector<types::PropertyDef>& properties,
                                           const std::vector<WorkspaceCellKey>& cells);
    static constexpr int kMaxExactCellAttempts = 32;
    // Nested requests for formula inputs deeper than this answer the formula cells with an error.
    static constexpr int kMaxExactCellDepth = 4;
    // Tests: runs after each attempt's stored read, with no lock held.
    std::function<void()> exact_cells_after_read;

    // --- kept for the file operations (the catalog work runs in services/workspace_access_ops/catalog_moves) ---
    void apply_catalog_move(const std::string& /*old_path*/, const std::string& /*new_path*/) {}
    void invalidate_catalog_for_paths(const std::vector<std::string>& /*paths*/) {}

    // The registry lock (tests poison it to check the refusal).
    NamedMutex registry_lock{"registry"};

private:
    // Runs `work` in one connection step on the slot; the work gets the connection and the descriptor.
    void connection_step(WorkspaceAccessSlot& slot,
                         const std::function<void(SQLite::Database&, const WorkspaceDescriptor&)>& work);
    std::vector<SlotHandle> evict_idle();
    // A slot found in the registry, checked against the loader's registry revision first (one cheap
    // read): when the registry moved since the slot took its descriptor (another process converted or
    // relocated the workspace), the slot takes the descriptor the registry records now and reopens
    // its connection there. Skipped while a transition of this process holds the slot.
    SlotHandle checked_against_registry(SlotHandle slot);
    // Runs `attempt(slot)` on the slot `resolve()` gives. Another process's storage conversion moves
    // the bundle away under a slot that looked current (it commits the new binding before it lets the
    // old bundle go, so a write that waited for it meets a file no longer at its path): such a failure
    // makes the slot follow the registry and the attempt runs again on the new bundle (twice at most).
    // A failure because another process holds the bundle answers kBundleInUseText.
    template <typename Resolve, typename Attempt>
    auto following_moves(Resolve&& resolve, Attempt&& attempt);
    // After a failure with text `why`: whether the slot's bundle moved since it served `used` (the
    // slot then follows the registry).
    bool moved_under(const SlotHandle& slot, const WorkspaceDescriptor& used, std::string_view why);
    [[noreturn]] static void rethrow_in_words(const Error& e);
    // What the transition steps need of one slot.
    workspace_access::transitions::SlotOps slot_ops(const SlotHandle& slot);
    // The slot of a transition by id: the registered one, else one the loader resolves; nothing for a
    // registered workspace that cannot be reached ("not registered" when the registry lacks the id).
    SlotHandle transition_slot(const std::string& workspace_id);

    std::shared_ptr<RuntimeLoader> loader_;
    DatabaseFactory factory_;
    ClockFn clock_;
    std::map<std::string, SlotHandle> slots_by_id_;
    std::map<std::string, std::string> ids_by_root_;
    std::mutex closer_mutex_;
    std::condition_variable closer_wake_;
    bool closer_stop_ = false;
    std::thread closer_;
};

// Keeps the old name of the reconciler handle until the reconciler lands.
class MemberCatalogReconciler {
public:
    // Queues a background reconcile of one Structured Folder's member catalog (fire and forget).
    void queue(const std::string& /*root_path*/) {}
};

// ---- template bodies ----

namespace detail {
template <typename T>
struct Box {
    std::optional<T> value;
    T take() { return std::move(*value); }
};
template <>
struct Box<void> {
    void take() {}
};
template <typename T, typename F>
void fill(Box<T>& box, F&& f) {
    if constexpr (std::is_void_v<T>)
        std::forward<F>(f)();
    else
        box.value.emplace(std::forward<F>(f)());
}

// A write that fails after it committed a first step (a member made, global tags made) still changed
// the workspace: the bundle's commit revision read before and after the work tells, and the slot is
// then invalidated before the failure is passed on.
// The bundle's commit revision; nothing when it cannot be read (then no commit is assumed).
std::optional<uint64_t> bundle_commit_revision(SQLite::Database& db) noexcept;
template <typename F>
void noting_commits(SQLite::Database& db, bool& committed, F&& f) {
    const auto before = bundle_commit_revision(db);
    try {
        std::forward<F>(f)();
    } catch (...) {
        const auto after = bundle_commit_revision(db);
        committed = before && after && *before != *after;
        throw;
    }
}
// The leased snapshot brought up to date with a `kind` write's logged commits, copied first when a
// reader still holds it; dropped when the loader cannot. Never fails.
void update_leased_snapshot(WorkspaceAccessSlot::SnapshotLease& lease, RuntimeLoader& loader, WorkspaceChangeKind kind,
                            const folder_store::structured::CommitLog* log, SQLite::Database* db) noexcept;

// One write frame's part in keeping the open snapshot: the lease, the log of the frame's commits on
// the connection, and the update once the work succeeded. A frame that ends without finish() (its
// work failed) returns the snapshot as it was.
class SnapshotUpdate {
public:
    SnapshotUpdate(WorkspaceAccessSlot& slot, RuntimeLoader& loader)
        : slot_(slot), loader_(loader), lease_(slot.lease_snapshot()) {}
    ~SnapshotUpdate() {
        if (finished_) return;
        // What a failed work committed before it failed is not known in full: the next reader builds.
        if (log_.commits > 0) lease_.snapshot.reset();
        slot_.return_snapshot(std::move(lease_));
    }
    SnapshotUpdate(const SnapshotUpdate&) = delete;
    SnapshotUpdate& operator=(const SnapshotUpdate&) = delete;

    // Runs `f` with every commit on `db` logged.
    template <typename F>
    void logging(SQLite::Database& db, F&& f) {
        folder_store::structured::CommitLog::Scope scope(db, log_);
        std::forward<F>(f)();
    }
    // After the work succeeded, still on its connection (null for a write without one).
    void update(WorkspaceChangeKind kind, SQLite::Database* db) noexcept {
        update_leased_snapshot(lease_, loader_, kind, &log_, db);
    }
    void finish(WorkspaceChangeKind kind) {
        finished_ = true;
        slot_.finish_write(kind, std::move(lease_));
    }

private:
    WorkspaceAccessSlot& slot_;
    RuntimeLoader& loader_;
    WorkspaceAccessSlot::SnapshotLease lease_;
    folder_store::structured::CommitLog log_;
    bool finished_ = false;
};

template <typename F>
void invalidate_if_committed(WorkspaceAccessSlot& slot, WorkspaceChangeKind kind, const bool& committed, F&& f) {
    try {
        std::forward<F>(f)();
    } catch (...) {
        if (committed) {
            try {
                slot.invalidate(kind);
            } catch (...) {}
        }
        throw;
    }
}
}  // namespace detail

template <typename Resolve, typename Attempt>
auto WorkspaceAccess::following_moves(Resolve&& resolve, Attempt&& attempt) {
    for (int round = 0;; ++round) {
        SlotHandle slot = resolve();
        try {
            return attempt(slot);
        } catch (const Error& e) {
            // Read after the failure, not before every attempt: the descriptor the attempt was served.
            if (round < 2 && moved_under(slot, slot->descriptor(), e.what())) continue;
            rethrow_in_words(e);
        }
    }
}

template <typename F>
auto WorkspaceAccess::with_workspace_read(const std::string& workspace_id, F&& work) {
    using T = std::invoke_result_t<F&, SQLite::Database&, const WorkspaceDescriptor&>;
    return following_moves([&] { return slot_for_id(workspace_id); },
                           [&](SlotHandle slot) {
                               detail::Box<T> box;
                               connection_step(*slot, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
                                   detail::fill(box, [&] { return work(db, d); });
                               });
                               return box.take();
                           });
}

template <typename F>
auto WorkspaceAccess::with_workspace_read_for_path(const std::string& path, F&& work) {
    using T = std::invoke_result_t<F&, SQLite::Database&, const WorkspaceDescriptor&>;
    return following_moves([&] { return slot_for_path(path); },
                           [&](SlotHandle slot) {
                               detail::Box<T> box;
                               connection_step(*slot, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
                                   detail::fill(box, [&] { return work(db, d); });
                               });
                               return box.take();
                           });
}

template <typename F>
auto WorkspaceAccess::with_workspace_write_for_path(const std::string& path, WorkspaceChangeKind kind, F&& work) {
    using T = std::invoke_result_t<F&, SQLite::Database&, const WorkspaceDescriptor&>;
    return following_moves(
        [&] { return slot_for_path(path); },
        [&](SlotHandle slot) {
            HeldLock writer = lock(slot->writer_lock);
            detail::Box<T> box;
            bool committed = false;
            run_guarded(
                [&] {
                    detail::SnapshotUpdate update(*slot, *loader_);
                    detail::invalidate_if_committed(*slot, kind, committed, [&] {
                        connection_step(*slot, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
                            if (kind != WorkspaceChangeKind::Catalog) require_root_for_write(d);
                            update.logging(db, [&] {
                                detail::noting_commits(db, committed,
                                                       [&] { detail::fill(box, [&] { return work(db, d); }); });
                            });
                            update.update(kind, &db);
                        });
                    });
                    update.finish(kind);
                },
                writer);
            writer.release();
            return box.take();
        });
}

template <typename F>
auto WorkspaceAccess::with_workspace_write_in_hold(WriterHold& hold, const std::string& root, WorkspaceChangeKind kind,
                                                   F&& work) {
    using T = std::invoke_result_t<F&, SQLite::Database&, const WorkspaceDescriptor&>;
    HeldLock* writer = hold.lock_for(root);
    if (!writer) return with_workspace_write_for_path(root, kind, std::forward<F>(work));
    SlotHandle slot = hold.slot_for(root);
    detail::Box<T> box;
    bool committed = false;
    run_guarded(
        [&] {
            detail::invalidate_if_committed(*slot, kind, committed, [&] {
                connection_step(*slot, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
                    if (kind != WorkspaceChangeKind::Catalog) require_root_for_write(d);
                    detail::noting_commits(db, committed, [&] { detail::fill(box, [&] { return work(db, d); }); });
                });
            });
            slot->invalidate(kind);
        },
        *writer);
    return box.take();
}

template <typename F>
auto WorkspaceAccess::with_workspace_write_for_path_dynamic(const std::string& path, F&& work) {
    using R = std::invoke_result_t<F&, SQLite::Database&, const WorkspaceDescriptor&>;
    return following_moves(
        [&] { return slot_for_path(path); },
        [&](SlotHandle slot) {
            HeldLock writer = lock(slot->writer_lock);
            std::optional<R> out;
            bool committed = false;
            run_guarded(
                [&] {
                    detail::SnapshotUpdate update(*slot, *loader_);
                    // A failed work names no kind: whatever it committed before failing counts as everything.
                    detail::invalidate_if_committed(*slot, WorkspaceChangeKind::All, committed, [&] {
                        connection_step(*slot, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
                            require_root_for_write(d);
                            update.logging(
                                db, [&] { detail::noting_commits(db, committed, [&] { out.emplace(work(db, d)); }); });
                            update.update(out->first, &db);
                        });
                    });
                    update.finish(out->first);
                },
                writer);
            writer.release();
            return std::move(*out);
        });
}

template <typename F>
auto WorkspaceAccess::with_writer_for_path(const std::string& path, WorkspaceChangeKind kind, F&& work) {
    using T = std::invoke_result_t<F&>;
    return following_moves([&] { return slot_for_path(path); },
                           [&](SlotHandle slot) {
                               HeldLock writer = lock(slot->writer_lock);
                               detail::Box<T> box;
                               run_guarded(
                                   [&] {
                                       if (kind != WorkspaceChangeKind::Catalog)
                                           require_root_for_write(slot->descriptor());
                                       detail::SnapshotUpdate update(*slot, *loader_);
                                       detail::fill(box, [&] { return work(); });
                                       update.update(kind, nullptr);
                                       update.finish(kind);
                                   },
                                   writer);
                               writer.release();
                               return box.take();
                           });
}

template <typename F>
auto WorkspaceAccess::with_maintenance_workspace_write_for_path(const std::string& path, F&& work) {
    using T = std::invoke_result_t<F&, SQLite::Database&, const WorkspaceDescriptor&>;
    return following_moves([&] { return slot_for_path(path); },
                           [&](SlotHandle slot) {
                               (void)slot->descriptor();
                               HeldLock maintenance = lock(slot->maintenance_lock);
                               GlobalMaintenancePermit permit = MaintenanceGate::global().acquire();
                               HeldLock writer = lock(slot->writer_lock);
                               detail::Box<T> box;
                               run_guarded(
                                   [&] {
                                       detail::SnapshotUpdate update(*slot, *loader_);
                                       connection_step(*slot, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
                                           update.logging(db, [&] { detail::fill(box, [&] { return work(db, d); }); });
                                           update.update(WorkspaceChangeKind::Catalog, &db);
                                       });
                                       update.finish(WorkspaceChangeKind::Catalog);
                                   },
                                   writer, maintenance);
                               writer.release();
                               permit.release();
                               maintenance.release();
                               return box.take();
                           });
}

}  // namespace korvel::folder_store::workspace_access
