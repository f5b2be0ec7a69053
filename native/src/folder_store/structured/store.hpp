#pragma once
// A Structured Folder's bundle: the directory (portable: ".korvel" inside the folder; local: under the
// home tree) holding metadata.db, presentation.json and the notes directory. StructuredFolderStore is
// one opened bundle: its root and one read-write connection to its verified metadata.db.
//
// Bundles travel inside folders from anywhere, so every connection to a metadata.db runs hardened:
// trusted_schema off (the schema's JSON checks use the innocuous stand-ins of the profile store),
// SQLite's defensive mode, no extension loading, and metadata.db itself is opened without following a
// symbolic link.
//
// Connections are opened without SQLite's own mutex: one store is used by one thread at a time, under
// its caller's lock. Other connections to the same file wait up to the 5 s busy timeout for its locks.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "folder_store/structured/error.hpp"

namespace korvel::folder_store::structured {

inline constexpr std::string_view kBundleDatabaseName = "metadata.db";
inline constexpr std::string_view kLegacySchemaMarkerName = "schema.json";

// A UUID in its canonical text: 36 characters, lower-case, hyphenated. Made only by parsing, by
// generation or as the nil UUID, so its text is always what the schema's identifier check accepts.
class Uuid {
public:
    Uuid() : text_("00000000-0000-0000-0000-000000000000") {}
    // A new random (version 4) UUID.
    static Uuid random();
    // Any form the UUID parser accepts; InvalidData "malformed {label}: {reason}".
    static Uuid parse(std::string_view label, std::string_view text);

    const std::string& str() const { return text_; }
    bool is_nil() const { return text_ == "00000000-0000-0000-0000-000000000000"; }
    auto operator<=>(const Uuid&) const = default;

private:
    explicit Uuid(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// InvalidData "malformed {label}: {reason}" for a text the UUID parser refuses.
Uuid parse_uuid(std::string_view label, std::string_view text);

// The presentation records (presentation_files.hpp, presentation_write.hpp).
struct LoadedStructuredPresentation;
struct StructuredPresentationDocument;
struct StructuredPresentationCommit;

struct VerifiedWorkspaceState {
    Uuid folder_id;
    Uuid store_generation;
    uint64_t commit_revision = 0;
    uint64_t outbox_retention_floor = 0;
    uint32_t schema_version = 0;
};

class StructuredFolderStore {
public:
    // A new metadata.db in an existing bundle directory, verified. Nothing is written when the root,
    // the identifiers or an existing metadata.db refuse it; any later failure removes the database and
    // its companions again.
    static StructuredFolderStore create(const std::filesystem::path& root, const Uuid& folder_id,
                                        const Uuid& store_generation, uint64_t created_at_unix_ms);
    // Opens an existing bundle read-write and verifies it twice. Never creates or repairs anything.
    static StructuredFolderStore open(const std::filesystem::path& root);
    // Opens a bundle the profile has not taken over (found inside a folder from anywhere) read-only and
    // verifies it once: no recovery, no adoption of an outside edit, no revision moves, and no byte of
    // the bundle changes. A bundle left with an interrupted write (a hot journal, which only a writer
    // can roll back) is refused; it is settled once the folder is adopted.
    static StructuredFolderStore open_read_only(const std::filesystem::path& root);

    VerifiedWorkspaceState verify() const;
    // The state the last verification of `open`/`open_read_only` found (nothing has written since,
    // unless the caller did): callers that only need the identity read it here instead of verifying
    // the bundle once more.
    const VerifiedWorkspaceState& verified_at_open() const { return verified_; }
    bool read_only() const { return read_only_; }

    // --- presentation.json (presentation_write.cpp, presentation_recovery.cpp) ---
    // The two presentation writes: an optimistic check of the expected presentation revision, then
    // the journaled write (stage, prepare, publish, finalize). Each first finishes a write left pending
    // and adopts an outside edit of the file.
    StructuredPresentationCommit write_folder_header(uint64_t expected_presentation_revision, bool file_hidden,
                                                     bool page_hidden, uint64_t now);
    StructuredPresentationCommit replace_authored_presentation(uint64_t expected_presentation_revision,
                                                               StructuredPresentationDocument document, uint64_t now);
    // Finishes a presentation write that was prepared but not finalized (run at every opening).
    void recover_pending_presentation_write(uint64_t now);
    // Adopts presentation.json as changed outside the store (run at every opening).
    void reconcile_external_presentation(uint64_t now);
    // The presentation as found, without verifying or recovering anything first.
    LoadedStructuredPresentation load_presentation() const;
    // What the recoveries of this store did that the user must learn of (for example where the two
    // versions of a presentation.json changed during an interrupted write were kept), in order.
    const std::vector<std::string>& recovery_notices() const { return recovery_notices_; }

    const std::filesystem::path& root() const { return root_; }
    SQLite::Database& connection() { return db_; }
    const SQLite::Database& connection() const { return db_; }

    StructuredFolderStore(StructuredFolderStore&&) = default;
    StructuredFolderStore& operator=(StructuredFolderStore&&) = default;
    // Closes the connection. A file whose whole-file checks passed (see verify_connection) stays
    // checked through the checkpoint that the closing of its last connection makes.
    ~StructuredFolderStore();

private:
    StructuredFolderStore(std::filesystem::path root, SQLite::Database db)
        : root_(std::move(root)), db_(std::move(db)) {}
    std::filesystem::path root_;
    mutable SQLite::Database db_;
    std::vector<std::string> recovery_notices_;
    VerifiedWorkspaceState verified_;
    bool read_only_ = false;
};

// Verification of a connection to a bundle database (what StructuredFolderStore::verify runs).
VerifiedWorkspaceState verify_connection(SQLite::Database& db);

// The whole-file checks of the bundle at `root` (those verify_connection runs once per state of the
// file, for a connection that writes), run now on a connection of their own unless this state of the
// file passed them already. Nothing is recovered or written. Meant to run before a caller takes a lock
// others need for the opening that follows, so that the first check after a start (about half a second
// at 10,000 members) is not made under it; the opening then verifies as always and reports any
// failure, which is never kept. Never throws.
void check_bundle_ahead(const std::filesystem::path& root) noexcept;
// Whether the bundle at `root`, as its file is now, passed those checks already (one stat).
bool bundle_checked_ahead(const std::filesystem::path& root) noexcept;
// Called with the database path at the start of every whole-file check that runs (tests).
void set_whole_file_check_hook(std::function<void(const std::string& db_path)> hook);

// foreign_keys on, trusted_schema off, synchronous FULL, busy timeout 5 s.
void configure(SQLite::Database& db);

// Opens a bundle database read-write without creating it, hardened (see above) and configured.
// Sqlite "{context}: {cause}" on failure.
SQLite::Database open_bundle_connection(const std::filesystem::path& db_path, std::string_view context);

// The same read-only (never created, never written).
SQLite::Database open_bundle_connection_read_only(const std::filesystem::path& db_path, std::string_view context);

// Before a bundle directory is copied: a metadata.db in write-ahead-log mode (local bundles run so while
// they are open) has its log checkpointed into the database file and is switched back to the rollback
// journal, so that the copy is the whole database in one file and opens read-only anywhere. Fails
// (Sqlite "failed to settle Structured Folder journal before copying: …") while another connection
// still holds the database; the caller closes its own connections first.
void settle_journal_for_copy(const std::filesystem::path& root);

// A bundle database held for its copy: the journal settled as above and then, on the same connection,
// an exclusive transaction kept open (nothing is written in it), so that no connection of any process
// commits to the file, nor reads it, until the hold ends. Another connection's commit that waited
// meets a file no longer at its path when the hold ended after the bundle directory moved: SQLite then
// refuses its first write ("attempt to write a readonly database") instead of committing into the
// file set aside. The database is copied through SQLite (`copy_database_to`), never by reading the
// file, since closing another descriptor of it would drop this process's locks on it.
// Sqlite "failed to settle Structured Folder journal before copying: …" while it cannot be had.
class BundleCopyHold {
public:
    explicit BundleCopyHold(const std::filesystem::path& root);
    ~BundleCopyHold();
    BundleCopyHold(const BundleCopyHold&) = delete;
    BundleCopyHold& operator=(const BundleCopyHold&) = delete;
    // Writes the whole held database to a new file `db_path` (in the rollback journal, synced).
    void copy_database_to(const std::filesystem::path& db_path);

private:
    SQLite::Database db_;
};
// Whether a name in a bundle directory is one of SQLite's files beside metadata.db (its journal, log
// or shared memory), which a copy leaves out: the hold settled them into the database.
bool is_database_side_file(std::string_view name);

// The root must be a directory that is not a symbolic link.
void validate_bundle_root(const std::filesystem::path& root);
// Refuses a bundle of an earlier layout (schema.json) or a metadata.db of another application.
void reject_incompatible_bundle(const std::filesystem::path& root);

// A member path (or base name) that holds a NUL byte: refused wherever one is written or found.
inline constexpr std::string_view kMemberPathNul = "member path contains a NUL byte";

using SchemaEntry = std::tuple<std::string, std::string, std::optional<std::string>>;
// (type, name, sql) of every schema object but SQLite's own (the automatic indexes, statistics and
// sequence tables exactly as SQLite makes them), ordered by type then name.
std::vector<SchemaEntry> schema_fingerprint(SQLite::Database& db);
// The connection's schema objects equal those of the bundle schema script, byte for byte.
void verify_exact_schema(SQLite::Database& db);
// Presentation-write operations and their checkpoints are paired, and the coordination row's pending
// operation is exactly the one incomplete presentation write.
void verify_presentation_operation_coherence(SQLite::Database& db,
                                             const std::optional<std::string>& pending_operation_id);

// Flushes a directory to stable storage; failures are ignored.
void sync_bundle_directory(const std::filesystem::path& dir);

// Milliseconds since the Unix epoch; 0 before the epoch.
uint64_t current_unix_ms();

}  // namespace korvel::folder_store::structured
