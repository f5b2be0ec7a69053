#pragma once
// What the journaled file writes of a bundle (presentation.json, member notes) share.
//
// - `BundleWriteLock`: an exclusive flock on the bundle root directory itself (no lock file is added
//   to the bundle), held by every presentation write, note write and their recoveries from the first
//   look at the journal to the last transaction. In-process callers already serialise writes on a
//   bundle; this lock keeps a second Korvel process (or a second store in this one) from taking a
//   write that is still running for an interrupted one and "recovering" it under its feet. So a
//   pending operation seen while holding the lock belongs to a writer that died or failed.
// - `write_step`: a named point between two durable steps. Debug builds stop there for the tests:
//   KORVEL_TEST_CRASH_AT=<name> kills the process (SIGKILL), KORVEL_TEST_PAUSE_AT=<name> stops it
//   (SIGSTOP) until the test has changed the files and sends SIGCONT.
// - `write_new_file`: creates a file exclusively (0666 before the umask), writes all bytes, optionally
//   sets its permission bits, flushes it to stable storage and closes it.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <SQLiteCpp/Database.h>

#include "folder_store/structured/error.hpp"

namespace korvel::folder_store::structured {

class BundleWriteLock {
public:
    // Waits up to 15 s; Io "failed to lock Structured Folder bundle: {cause}".
    explicit BundleWriteLock(const std::filesystem::path& bundle_root);
    ~BundleWriteLock();
    BundleWriteLock(const BundleWriteLock&) = delete;
    BundleWriteLock& operator=(const BundleWriteLock&) = delete;

private:
    int fd_ = -1;
};

// Whether another write (of this process or another) holds the bundle's write lock right now: a look
// that never waits. False when the bundle root cannot be opened (what is not there is not busy).
bool bundle_write_lock_is_held(const std::filesystem::path& bundle_root);

// The text of the lock's refusal while another write holds the bundle (inside the Io error's cause).
inline constexpr std::string_view kBundleHeldCause = "another write holds the bundle";
// What the user is told when that happens.
inline constexpr std::string_view kBundleInUseText =
    "This workspace is in use by another Korvel window or the browser capture; try again";

// Whether a failure's text says that another connection or write holds the bundle: SQLite's busy
// timeout ran out ("database is locked"), or the write lock's wait did.
bool names_held_bundle(std::string_view why);

void write_step(std::string_view name);

// Why write_new_file failed: the step ("create", "write", "mode", "flush") and the errno.
struct NewFileFailure {
    std::string step;
    int error = 0;
};
std::optional<NewFileFailure> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                             std::optional<mode_t> mode = std::nullopt,
                                             std::string_view created_point = {});

// Reads a regular file whole without following a link or blocking on a FIFO: none when it does not
// exist or is not a regular file; the errno of a failing read otherwise.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, int& error);

// "BEGIN IMMEDIATE" with the context: every transaction of these writes reads what it changes, and a
// deferred read-then-write would fail at once with a busy snapshot instead of waiting when another
// connection writes.
void begin_write(SQLite::Database& db, std::string_view context);

// Runs one step of a transaction; a failure other than our own error becomes Sqlite "{context}: {cause}".
template <typename F>
decltype(auto) sql_step(std::string_view context, F&& f) {
    try {
        return f();
    } catch (const StructuredFolderStoreError&) {
        throw;
    } catch (const std::exception& e) {
        throw StructuredFolderStoreError::sqlite(context, e.what());
    }
}

// Ends the unfinished operation `operation_id` of `kind` in the terminal state `state` (one of this
// module's fixed states: "completed", "superseded", "rolled-back"), its time moved to `t` unless later
// already; the number of rows changed (0 when there is no such unfinished operation).
int close_operation(SQLite::Database& db, const std::string& operation_id, std::string_view kind,
                    std::string_view state, int64_t t);

// "Structured Folder timestamp exceeds SQLite range" above the largest signed 64-bit value.
void check_timestamp(uint64_t now);

}  // namespace korvel::folder_store::structured
