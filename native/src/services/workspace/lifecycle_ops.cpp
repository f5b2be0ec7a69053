/*
 * Validates requests about workspaces, passes the change to the folder store and turns its answer
 * into descriptors, results or a schema. A workspace is named by id or by path: an id is either
 * parsed as a UUID or looked up in the registry's rows, and the root found there is what the
 * path-based transitions receive. Nothing is cached here, so each lookup lists the registry anew.
 * Refusals are thrown before the store is asked for a change.
 */
#include "services/workspace/lifecycle_ops.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "folder_store/paths.hpp"
#include "folder_store/state.hpp"
#include "services/sqlite/sqlite.hpp"
#include "services/workspace/file_rows.hpp"
#include "utils/error.hpp"
#include "services/workspace/db.hpp"
#include "services/workspace/db_schema.hpp"
#include "utils/uuid.hpp"

namespace korvel::services::workspace::lifecycle {

namespace fs = std::filesystem;
namespace types = services::workspace::types;
using folder_store::FolderAuthorityIntent;
using folder_store::FolderStoreState;

nlohmann::ordered_json to_json(const OpenWorkspaceAsCopyResult& r) {
    nlohmann::ordered_json j;
    j["workspaceId"] = r.workspace_id;
    j["rootPath"] = r.root_path;
    j["storageRoot"] = r.storage_root;
    // Created as an explicit array so that a result without conflicts is written as [] and not as
    // null.
    nlohmann::json conflicts = nlohmann::json::array();
    for (const auto& c : r.tag_capsule_conflicts) conflicts.push_back(c);
    j["tagCapsuleConflicts"] = conflicts;
    return j;
}

namespace {

// Text that does not parse as a UUID is passed on unchanged and the parser's message is dropped:
// the callers use this on the result of a finished commit, where refusing the id would be too
// late.
std::string lowered_id(const std::string& text) {
    std::string message;
    auto id = utils::try_parse_uuid(text, message);
    return id ? *id : text;
}

std::string text_of(const fs::path& p) { return types::lossy_utf8(p.native()); }

// Built from the commit alone, without another registry lookup, so it describes the state that the
// transition itself reported.
WorkspaceDescriptor descriptor_from_commit(const folder_store::AuthorityTransitionCommit& c) {
    WorkspaceDescriptor d;
    d.workspace_id = lowered_id(c.folder_id);
    d.root_path = c.root_path;
    d.storage_root = c.storage_root;
    d.storage_mode = c.local ? WorkspaceStorageMode::Local : WorkspaceStorageMode::Portable;
    return d;
}

// The workspace name's bound, counted in characters (code points) as the schema's texts are.
constexpr size_t kMaxWorkspaceNameCharacters = 256;

size_t text_characters(std::string_view text) {
    size_t n = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx). "é" is C3 A9: C3
    // masks to C0 and counts, A9 masks to 80 and does not, giving one character for two bytes. The
    // text is not validated.
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Gives mark, locate and remove the same error for an unknown id, raised before any of them
// changes something.
WorkspaceDescriptor found_by_id(FolderStoreState& store, const std::string& workspace_id) {
    auto d = registered_workspace_by_id(store, workspace_id);
    if (!d) throw Error::format("Structured Folder not found: {}", excerpt(workspace_id));
    return *d;
}

}  // namespace

bool is_path_in_system_trash(const fs::path& path) {
    // The registry's own test, so that what a check here lets through is never refused after a change.
    return folder_store::path_is_in_trash(path.lexically_normal().native());
}

std::optional<WorkspaceDescriptor> registered_workspace_by_id(FolderStoreState& store,
                                                              const std::string& workspace_id) {
    for (const auto& row : store.list_structured_workspaces()) {
        // Compared as exact text, without the UUID parsing that forget_workspace_by_id does first;
        // another spelling of the same id finds nothing.
        if (row.folder_id != workspace_id) continue;
        WorkspaceDescriptor d;
        d.workspace_id = row.folder_id;
        d.root_path = row.root_path;
        d.storage_mode = row.storage == folder_store::StorageKind::Local ? WorkspaceStorageMode::Local
                                                                         : WorkspaceStorageMode::Portable;
        // The binding says where the bundle is, without touching the root on disk.
        d.storage_root = store.with_store([&](folder_store::FolderStore& s) -> std::string {
            const auto b = folder_store::read_folder_binding(s.profile.connection(), row.root_path);
            const auto* sb = b ? std::get_if<folder_store::StructuredBinding>(&*b) : nullptr;
            // When the root has no structured binding, the bundle directory inside the root is
            // answered, whatever storage mode the row gives.
            if (!sb) return text_of(fs::path(row.root_path) / ".korvel");
            return text_of(s.structured_bundle_root(row.root_path, *sb));
        });
        return d;
    }
    return std::nullopt;
}

types::WorkspaceSchema init_workspace(FolderStoreState& store, const std::string& path,
                                      const std::optional<std::string>& name) {
    // Checked before anything is registered: the name is written into presentation.json and every
    // summary, and a name too large for the reader would leave a registered folder nobody can read.
    if (name && text_characters(*name) > kMaxWorkspaceNameCharacters)
        throw Error::format("Workspace name is longer than {} characters", kMaxWorkspaceNameCharacters);
    // The schema is then read back through the root path the store reports, not the path the
    // caller typed. A name of 256 characters gets this far, one of 257 does not; without a name
    // there is nothing to check.
    const auto created = store.create_structured_local_with_id(path, name, {}, std::nullopt, now_unix_ms());
    return db::get_schema_from_folder_store(store, created.root_path);
}

bool forget_workspace_by_id(FolderStoreState& store, const std::string& workspace_id,
                            const folder_store::TransitionRecheck& recheck) {
    std::string message;
    const auto id = utils::try_parse_uuid(workspace_id, message);
    if (!id) throw Error::format("Invalid Folder ID: {}", excerpt(workspace_id));
    // The store receives the parsed id, not the caller's text. Its "skipped" is inverted, so true
    // means that the workspace was forgotten.
    return !store.forget_workspace_by_id(*id, static_cast<std::int64_t>(now_unix_ms()), recheck).skipped;
}

void mark_workspace_missing(FolderStoreState& store, const std::string& workspace_id) {
    const WorkspaceDescriptor d = found_by_id(store, workspace_id);
    struct stat sb {};
    // lstat looks at the entry itself, so a symbolic link at the root counts as available even
    // when its target is gone. The store is only read in this function: returning normally means
    // that the id is registered and its root could not be found.
    if (::lstat(d.root_path.c_str(), &sb) == 0) throw Error("Workspace root is still available");
    // Only recorded, never forgotten: the registration keeps its bundle (every value and note)
    // reachable, so that locate, cleanup and remove still find it by id; the listing shows it missing
    // while its root is absent.
}

WorkspaceDescriptor locate_missing_workspace(FolderStoreState& store, const std::string& workspace_id,
                                             const std::string& new_root) {
    struct stat sb {};
    // stat follows links, so a link to a directory is accepted here. The canonical path taken next
    // is what the trash test sees, which catches a link leading into the trash, and it is also
    // what gets registered.
    if (::stat(new_root.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode))
        throw Error("Located Workspace root must be an existing directory");
    const std::string canonical = canonical_existing_path(new_root);
    if (is_path_in_system_trash(canonical))
        throw Error("A folder in the system Trash cannot become a Workspace Folder");
    const WorkspaceDescriptor d = found_by_id(store, workspace_id);
    if (d.storage_mode == WorkspaceStorageMode::Portable) throw Error("Only a missing local Workspace can be located");
    // A workspace whose folder is still there is not missing: locating it elsewhere (a bind-mount
    // alias of its own folder, another folder) would only move its registration away from it.
    if (struct stat present{}; ::stat(d.root_path.c_str(), &present) == 0 && S_ISDIR(present.st_mode))
        throw Error("Workspace root is still available");
    // The registry changes here, so every refusal of the request has to stay above this call. The
    // old path comes from the registry row, as the folder itself is no longer there to ask.
    store.relocate_folder_path(d.root_path, canonical, static_cast<std::int64_t>(now_unix_ms()));
    // Looks up the same canonical text that was just registered. A failure from here on reports a
    // problem with reading back; the relocation has already been made.
    auto located = resolve_workspace_descriptor_exact(store, canonical);
    if (!located) throw Error("Located Workspace Folder did not resolve after relocate");
    return *located;
}

OpenWorkspaceAsCopyResult open_workspace_as_copy(FolderStoreState& store, const std::string& path) {
    auto c = store.commit_authority(path, FolderAuthorityIntent{FolderAuthorityIntent::OpenAsCopy{}}, now_unix_ms());
    OpenWorkspaceAsCopyResult r;
    r.workspace_id = lowered_id(c.folder_id);
    r.root_path = c.root_path;
    r.storage_root = c.storage_root;
    // Moved out last, as the commit is a local that is not used again; it is left non-const for
    // this.
    r.tag_capsule_conflicts = std::move(c.tag_capsule_conflicts);
    return r;
}

bool remove_workspace_data_by_id(FolderStoreState& store, const std::string& workspace_id,
                                 const folder_store::TransitionRecheck& recheck) {
    // The transition is addressed by root path, so the id is first exchanged for its registered
    // root.
    const WorkspaceDescriptor d = found_by_id(store, workspace_id);
    return !store
                .commit_authority(d.root_path,
                                  FolderAuthorityIntent{FolderAuthorityIntent::RemoveWorkspaceData{recheck}},
                                  now_unix_ms())
                .skipped;
}

WorkspaceDescriptor convert_workspace_descriptor_storage(FolderStoreState& store, const std::string& root,
                                                         WorkspaceStorageMode target) {
    const auto c = store.commit_authority(root, FolderAuthorityIntent{FolderAuthorityIntent::ConvertStorage{target}},
                                          now_unix_ms());
    return descriptor_from_commit(c);
}

bool developer_mode() {
#ifdef NDEBUG
    // NDEBUG is the standard macro that also turns off assert, so the answer is fixed at compile
    // time and cannot change while the program runs.
    return false;
#else
    return true;
#endif
}

void set_workspace_developer_hidden(FolderStoreState& store, const std::string& workspace_id, bool hidden) {
    detail::set_workspace_developer_hidden(store, workspace_id, hidden, developer_mode());
}

namespace detail {
// With the switch as an argument, both outcomes can be exercised in a single build, while the
// public function always passes the build's own answer.
void set_workspace_developer_hidden(FolderStoreState& store, const std::string& workspace_id, bool hidden,
                                    bool developer_mode) {
    if (!developer_mode) throw Error("Hide from Workspaces is available only in developer mode");
    std::string message;
    const auto id = utils::try_parse_uuid(workspace_id, message);
    if (!id) throw Error::format("Invalid workspace ID: {}", excerpt(workspace_id));
    store.set_developer_hidden(*id, hidden, now_unix_ms());
}
}  // namespace detail

std::string read_bundle_workspace_id(const fs::path& bundle_dir) {
    const fs::path db_path = bundle_dir / "metadata.db";
    struct stat sb {};
    // lstat does not follow links, so a metadata.db that is a symbolic link is refused like a
    // missing one, and a database outside the bundle is not opened through it.
    if (::lstat(db_path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode))
        throw Error::format("Not a Korvel Workspace Folder (metadata.db not found at '{}')", text_of(db_path));
    // Opened read-only because the bundle is only being inspected for its id.
    SQLite::Database conn = services::sqlite::open_read_only_database(db_path);
    const auto id = db::read_workspace_id_meta(conn);
    // An empty stored id is treated like an absent one, so callers never receive an empty string.
    if (!id || id->empty())
        throw Error::format("Portable Workspace at '{}' has no stable workspace_id", text_of(bundle_dir));
    return *id;
}

}  // namespace korvel::services::workspace::lifecycle
