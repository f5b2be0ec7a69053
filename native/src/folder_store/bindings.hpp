#pragma once
// The read side of the folder registry: what profile.db records for a path (its binding), where a
// Structured Folder's bundle lies, and the records the resolution and listing operations answer
// (FolderStore and FolderStoreState in state.hpp carry the operations). Nothing here writes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "folder_store/paths.hpp"
#include "folder_store/presentation.hpp"

namespace korvel::folder_store {

// Where a Structured Folder's bundle lives: under the home tree ("structured-local") or inside the
// folder as ".korvel" ("structured-portable").
enum class StorageKind { Local, Portable };

// "local" or "portable".
std::string_view storage_kind_text(StorageKind kind);

struct StructuredBinding {
    std::string display_path;
    std::string bundle_locator;
    std::string folder_id;          // lower-case hyphenated
    std::string bundle_generation;  // lower-case hyphenated
    StorageKind storage = StorageKind::Local;
};

// A profile-configured ("ordinary") Folder: revision 0 and the default document without a
// presentation row.
struct ConfiguredFolderRecord {
    std::string display_path;
    uint64_t presentation_revision = 0;
    FolderPresentationDocument document;
    std::string folder_id;
    uint64_t entity_revision = 0;
};

using FolderBinding = std::variant<StructuredBinding, ConfiguredFolderRecord>;

// The binding of the active Folder whose current location is `normalized_path`; nothing without
// one. Sqlite "failed to inspect Folder binding"; Invalid for a damaged row ("malformed Folder ID: …",
// "Structured Folder binding is missing its locator" / "… its generation", "malformed bundle
// generation: …", "unsupported Folder authority kind: {}") and for a presentation row the reading
// rules refuse. A damaged row is reported, never repaired.
std::optional<FolderBinding> read_folder_binding(SQLite::Database& db, const std::string& normalized_path);

// A registered Structured Folder as the profile records it (the bundle is not opened).
struct StructuredWorkspaceBinding {
    std::string root_path;  // normalized
    std::filesystem::path bundle_root;
    std::string folder_id;
    StorageKind storage = StorageKind::Local;
};

// A Structured Folder whose bundle was opened and verified. `registered` is false for a bundle found
// in a folder the profile does not know (always portable), which is only ever opened read-only.
struct ResolvedStructuredWorkspace {
    std::filesystem::path bundle_root;
    std::string folder_id;  // as the bundle's metadata.db records it
    StorageKind storage = StorageKind::Portable;
    bool registered = false;
};

// A bundle's presentation.json as a JSON value.
struct AuthoredPresentation {
    std::string folder_id;
    uint64_t presentation_revision = 0;
    nlohmann::json document;
};

// One registered Structured Folder of the listing.
struct StructuredWorkspaceSummary {
    std::string root_path;
    std::string name;
    std::optional<std::string> icon;
    std::optional<nlohmann::json> icon_color;
    std::string folder_id;
    StorageKind storage = StorageKind::Local;
};

// One row of the listing of registered Structured Folders. The root path, Folder id and storage kind
// come from profile.db and are always there; `summary` is there when the bundle opened and verified,
// otherwise `failure` says why (a root that is gone — an unplugged drive —, a bundle that does not
// verify or belongs to another Folder, a root in a trash folder), so that one unreachable workspace
// never hides the others.
struct StructuredWorkspaceRow {
    std::string root_path;
    std::string folder_id;
    StorageKind storage = StorageKind::Local;
    std::optional<StructuredWorkspaceSummary> summary;
    std::string failure;
    // Another write (another Korvel process's conversion, the capture host) holds the bundle: it is
    // present, its summary made without opening it (the name from its presentation file or its folder).
    bool busy = false;

    bool missing() const { return !summary.has_value(); }
};

// One directory seen at two canonical paths (a bind mount) has one device and inode: a Folder that
// would take `normalized` while another Folder's current location names the same live directory is
// refused in words ("{} is the folder already registered at {}: …"), before the unique index on live
// identities answers with a constraint failure. With `refuse_stale`, an identity still recorded for a
// registered folder that is no longer there is refused too ("… locate or forget that folder first").
void refuse_second_path_of_registered_folder(SQLite::Database& db, const std::string& folder_id,
                                             const std::string& normalized, const PlatformIdentity& id,
                                             bool refuse_stale = true);

// Whether the registration of `folder_id`, current at `holder`, is the directory at `normalized_path`
// moved or renamed outside the app: nothing is at `holder` any more, and the registration recorded this
// directory's device and inode.
bool registration_moved_to(SQLite::Database& db, const std::string& folder_id, const std::string& holder,
                           const std::string& normalized_path);

// What a folder's hidden ".korvel" directory holds before the folder is bound.
struct PortableWorkspaceInspection {
    bool has_portable_bundle = false;
    std::optional<std::string> folder_id;
    bool has_collision = false;       // the id is registered for another path (not this folder moved there)
    bool already_registered = false;  // the id is registered for exactly this path
};

// {"hasPortableBundle","folderId","hasCollision","alreadyRegistered"}
void to_json(nlohmann::ordered_json& j, const PortableWorkspaceInspection& i);

// The display name of a Structured Folder in lists: "folderDisplay"."name" when it is a string that
// is not blank (kept untrimmed); otherwise the root's last component when it has one and it is valid
// UTF-8; otherwise the root path.
std::string structured_list_name(const nlohmann::json& document, const std::string& root_path);

// Unicode white space trimmed from both ends.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace korvel::folder_store
