#pragma once
// The member catalog reconciler: brings a workspace's member catalog in step with its folder.
//
// `reconcile_on_connection` is one run on a connection that its caller holds under the workspace's
// writer lock: it walks the whole folder tree, refreshes the member of every entry whose facts changed,
// gives a file moved or renamed behind the app's back the member it had, creates one for every other
// new entry and marks members whose files are gone as missing. Only changes are
// committed, many intents to a transaction, each raising the catalog revision as its own commit would.
//
// `ReconcileScheduler` decides when runs happen: roots are asked for fire-and-forget (`queue`) or by a
// caller that waits for the next finished run (`reconcile`). Two workers take roots from one queue, a
// root runs on one worker at a time, a root asked for while it runs runs once more afterwards, and a
// root that keeps failing with nobody waiting is retried after 100, 250 and 500 ms, then left until it
// is asked for again. Roots are normalised and must be registered workspace roots; a root's job is
// dropped as soon as it is idle. Retries and availability updates run on one helper thread in time
// order, never one thread per request.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "services/workspace/descriptors.hpp"

namespace korvel::folder_store::member_catalog_reconciler {

using services::workspace::WorkspaceDescriptor;

// Counts of one run (each saturates at 2^32 - 1).
struct ReconcileResult {
    uint32_t active = 0;     // walked entries that kept a member: their path's, or their moved file's
    uint32_t indexed = 0;    // walked entries that got a new member
    uint32_t missing = 0;    // active members not walked, marked missing by this run
    uint32_t recovered = 0;  // walked entries whose member was not active (also counted in `active`)
    // Relative paths of folders left unwalked because they cannot be read (no permission, a path past
    // the system's limit): their members are left as they are.
    std::vector<std::string> unwalked;
    // Members found again at another path (a file renamed or moved by any program), also counted in
    // `active`. Not part of the answer's record; a run that moved members has changed the catalog.
    uint32_t relocated = 0;
    bool operator==(const ReconcileResult&) const = default;
    bool changed() const { return indexed != 0 || missing != 0 || recovered != 0 || relocated != 0; }
};
// {"active","indexed","missing","recovered","unwalked"}
nlohmann::ordered_json to_json(const ReconcileResult& r);

struct ReconcileOutcome {
    std::string workspace_id;
    uint64_t catalog_revision = 0;  // workspace_state.commit_revision right after the run
    ReconcileResult result;
};

// Payload of the event "workspace-catalog-reconciled".
struct CatalogReconciledPayload {
    std::string workspace_id;
    std::string root_path;  // the root text as the caller gave it
    uint64_t catalog_revision = 0;
    ReconcileResult result;
};
// {"workspaceId","rootPath","catalogRevision","result"}
nlohmann::ordered_json to_json(const CatalogReconciledPayload& p);

inline constexpr const char* kCatalogReconciledEvent = "workspace-catalog-reconciled";

struct ReconcileOptions {
    // A walked path that has no member takes the member of a file that moved there (matched by device,
    // inode, size and modification time); off only to measure the run without it.
    bool match_moved_files = true;
};

// One run on the workspace's connection. Matching is by relative path first; a path that has none
// takes the member, missing or just vanished, whose recorded device, inode, size and modification time
// are its file's (a rename or move made outside the app), and only then gets a new member. A folder
// below the root that cannot be read is left unwalked and reported; names that collide once made
// text are left out. "Workspace root is not a directory" and the root's listing texts, the store's
// text for a listing or commit failure, "Catalog entry is outside the resolved Workspace root".
// Batches committed before a failure stay.
ReconcileResult reconcile_on_connection(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                        const ReconcileOptions& options = {});

// The same, followed by the catalog revision read on the connection.
ReconcileOutcome reconcile_outcome_on_connection(SQLite::Database& db, const WorkspaceDescriptor& descriptor);

// Intents per transaction in a run.
inline constexpr size_t kReconcileBatch = 512;

class ReconcileScheduler {
public:
    struct Hooks {
        // The job key of a root: its normalised registered root. Throws korvel::Error with the text a
        // waiting caller gets for a root that is not a registered workspace root.
        std::function<std::string(const std::string& root)> normalize;
        // One run for the key (the maintenance write on the slot's connection). Throws korvel::Error.
        std::function<ReconcileOutcome(const std::string& key)> run;
        // Records the root's availability; failures are the hook's to swallow.
        std::function<void(const std::string& root, bool available)> set_availability;
        // Sends "workspace-catalog-reconciled" to every window.
        std::function<void(const CatalogReconciledPayload& payload)> emit;
    };

    explicit ReconcileScheduler(Hooks hooks, size_t workers = 2,
                                std::vector<std::chrono::milliseconds> retry_delays = {std::chrono::milliseconds(100),
                                                                                       std::chrono::milliseconds(250),
                                                                                       std::chrono::milliseconds(500)});
    // Stops the threads; a caller still waiting gets "Member catalog reconciliation worker stopped".
    ~ReconcileScheduler();
    ReconcileScheduler(const ReconcileScheduler&) = delete;
    ReconcileScheduler& operator=(const ReconcileScheduler&) = delete;

    // Fire and forget: never waits, never reports (an unregistered root is dropped).
    void queue(const std::string& root);
    // Waits for a run that starts after the call. "Member catalog reconciliation worker stopped" when
    // the scheduler stops before answering.
    ReconcileResult reconcile(const std::string& root);
    // Records that a registered root has vanished (on the helper thread; a later request for the same
    // root replaces one still pending).
    void queue_root_unavailable(const std::string& root);

    // For tests: roots with a job (queued, running, waited for or due for a retry).
    size_t job_count() const;
    // For tests: callers waiting for a run that has not started yet.
    size_t waiter_count() const;
    // For tests: blocks until no job is left and the helper thread has nothing due.
    void wait_idle() const;

private:
    // Everything the threads share; each thread co-owns it, so that a thread the scheduler could not
    // join (the last owner let go on it) still finds it.
    struct Core;
    std::shared_ptr<Core> core_;
    std::vector<std::thread> workers_;
    std::thread helper_;
};

}  // namespace korvel::folder_store::member_catalog_reconciler
