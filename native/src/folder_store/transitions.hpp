#pragma once
// Authority transitions: the changes of who owns a folder's customisation (the profile, a bundle under
// the home tree, or a ".korvel" bundle inside the folder). Each touches directories on disk and rows of
// profile.db, which cannot share a transaction, so each is a journaled folder operation
// (folder_operations): a row begun before the first change, advanced to "switching" before the profile
// changes, and marked "completed" or "failed" at the end.
//
// A journal row records in checkpoint_json every path the operation may leave behind (staging,
// retired and published bundle directories). Every transition holds the transition lock, an exclusive
// flock on the directory that holds profile.db, for its whole length; the lock is shared by every
// process that opens the same profile (the capture host, a second Korvel). When a store is opened and
// the lock is free, no writer is running, so the unfinished rows are settled then (`recover_folder_operations`):
// an operation whose profile switch committed is finished, any other is undone, and the row is marked.
// While the lock is held by someone else the rows are left alone.
//
// Debug builds stop at the named steps of the arms for the tests (KORVEL_TEST_CRASH_AT,
// KORVEL_TEST_PAUSE_AT, as the bundle writes do) and fail at them on request (KORVEL_TEST_FAIL_AT=<step>
// throws Io "{step}: injected failure").
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "folder_store/error.hpp"
#include "folder_store/presentation.hpp"
#include "folder_store/profile_globals.hpp"

namespace korvel::folder_store {

namespace structured {
class BundleCopyHold;
}

enum class WorkspaceStorageMode { Local, Portable };

// A second look at a Folder made once the transition lock is held: a removal decided on what was seen
// before waiting for the lock (the cleanup of missing workspaces) is decided again on the binding as it
// stands then. False leaves the Folder as it is, and the commit answers `skipped`.
struct RecheckedFolder {
    std::string folder_id;
    std::string root_path;
    std::filesystem::path bundle_root;
    WorkspaceStorageMode storage = WorkspaceStorageMode::Local;
};
using TransitionRecheck = std::function<bool(const RecheckedFolder&)>;

struct FolderAuthorityIntent {
    struct PromoteStructuredLocal {
        std::vector<nlohmann::json> saved_views;
        std::optional<std::string> display_name;
        std::optional<std::string> folder_id;
    };
    struct ConvertStorage {
        WorkspaceStorageMode target = WorkspaceStorageMode::Local;
    };
    struct RemoveWorkspaceData {
        TransitionRecheck recheck;  // none: removed as found
    };
    struct ForgetWorkspace {};
    struct OpenAsCopy {};
    std::variant<PromoteStructuredLocal, ConvertStorage, RemoveWorkspaceData, ForgetWorkspace, OpenAsCopy> value;
};

inline constexpr std::string_view kNilUuid = "00000000-0000-0000-0000-000000000000";

struct AuthorityTransitionCommit {
    std::string root_path;
    std::string storage_root;  // empty when no bundle remains
    std::vector<profile_globals::TagCapsuleConflictRecord> tag_capsule_conflicts;
    std::string folder_id;
    std::string operation_id = std::string(kNilUuid);
    uint64_t presentation_revision = 0;
    bool local = true;
    bool skipped = false;  // the recheck left the Folder as it is
};

struct CreatedStructuredWorkspace {
    std::string root_path;
    std::string storage_root;
    std::string folder_id;
    uint64_t presentation_revision = 0;
    bool local = true;
};

namespace transitions {

// The time as SQLite's integer; Invalid "Folder transition timestamp exceeds SQLite range" above it.
int64_t checked_i64(uint64_t now);

// The journal (autocommit unless the caller has a transaction open). `checkpoint` is what recovery
// needs (null for none).
void begin_folder_operation(SQLite::Database& db, const std::string& operation_id, std::string_view kind,
                            std::string_view phase, const nlohmann::json& payload, const std::string& folder_id,
                            uint64_t now, const nlohmann::json& checkpoint = nullptr);
void advance_folder_operation(SQLite::Database& db, const std::string& operation_id, std::string_view phase,
                              uint64_t now);
void mark_folder_operation(SQLite::Database& db, const std::string& operation_id, std::string_view phase,
                           std::string_view terminal_state, uint64_t now);
void link_folder_operation(SQLite::Database& db, const std::string& operation_id, const std::string& folder_id);
// commit_revision of profile_state + 1 ("failed to read profile revision", Invalid "profile commit
// revision overflow", "failed to advance profile commit revision").
void bump_profile_change_set(SQLite::Database& db, const std::string& operation_id, const std::string& folder_id,
                             uint64_t now);

// The cross-process transition lock (see above). Waits up to 15 s: Io "failed to lock Folder
// transitions: {cause}". `try_acquire` answers nothing while another holder has it.
class TransitionLock {
public:
    explicit TransitionLock(const std::filesystem::path& profile_db);
    static std::optional<TransitionLock> try_acquire(const std::filesystem::path& profile_db);
    ~TransitionLock();
    TransitionLock(TransitionLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    TransitionLock& operator=(TransitionLock&&) = delete;

private:
    TransitionLock() = default;
    int fd_ = -1;
};

// A named step of an arm (crash, pause and failure points of debug builds; nothing otherwise).
void transition_step(std::string_view name);

// Copies a bundle tree into dest (created here, not recursively): regular files with their content and
// permission bits, directories recursively; a link or any special file is refused (Invalid
// "Unsupported entry in Structured Folder bundle: {path}").
void copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& dest);
// The same for a bundle whose database is held: metadata.db (and the files SQLite keeps beside it) is
// left out of the file copy and copied through `hold`, which keeps every other connection from it.
void copy_bundle_tree(const std::filesystem::path& source, const std::filesystem::path& dest,
                      structured::BundleCopyHold& hold);

// Gives an open bundle a new Folder ID and store generation and points its relations to itself at the
// new id: the immutability triggers are dropped, the identity rewritten, the triggers recreated with
// the schema's own text and the relations rewritten in one transaction, under the bundle's write lock,
// so that a failure leaves the bundle as it was.
void fork_workspace_identity(SQLite::Database& bundle_db, const std::filesystem::path& bundle_root,
                             const std::string& new_folder_id, const std::string& new_generation);

// The profile presentation a Structured Folder keeps when its bundle is removed: the revision (at
// least 1) and the two header flags.
FolderPresentationDocument profile_presentation_from_structured(const nlohmann::json& structured);

// The first presentation of a new local bundle.
nlohmann::json seed_structured_presentation(const std::optional<FolderPresentationDocument>& profile,
                                            const std::optional<std::string>& display_name,
                                            const std::vector<nlohmann::json>& saved_views);

// ".{name}.{tag}-{uuid}" beside path (the name "korvel" when the last component is missing or not UTF-8).
std::filesystem::path sibling_name(const std::filesystem::path& path, std::string_view tag, const std::string& uuid);

// Settles the unfinished operations of a store whose transition lock the caller holds; one that
// cannot be settled is left for the next opening. The number of rows settled.
size_t recover_folder_operations(SQLite::Database& db, const std::filesystem::path& home, uint64_t now);

}  // namespace transitions

}  // namespace korvel::folder_store
