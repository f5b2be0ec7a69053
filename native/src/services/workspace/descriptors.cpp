/*
 * Resolves root paths and workspace ids to descriptors through the folder store, lists the
 * registered workspaces, and turns these values into JSON. Lookup by id finds the registry row and
 * then goes through the exact-path lookup, so both build descriptors in one place. The navigation
 * lookup first compares text with the registered roots and uses the exact lookup only when that
 * finds nothing. The listing works from the summaries in the store's rows and resolves no
 * descriptors.
 */
#include "services/workspace/descriptors.hpp"

#include <chrono>
#include <set>
#include <system_error>

#include "folder_store/state.hpp"
#include "services/workspace/file_rows.hpp"
#include "utils/decode.hpp"
#include "utils/log.hpp"

namespace korvel::services::workspace {

namespace fs = std::filesystem;
namespace types = services::workspace::types;
using ordered_json = nlohmann::ordered_json;

// Any mode other than Local reads as portable, and mode_of treats storage kinds the same way, so a
// value added to either enum needs its own case here.
std::string_view storage_mode_text(WorkspaceStorageMode mode) {
    return mode == WorkspaceStorageMode::Local ? "local" : "portable";
}

std::string_view status_text(FolderRecordStatus status) {
    return status == FolderRecordStatus::Active ? "active" : "missing";
}

// Keys come out in the order they are inserted. Paths pass through lossy_utf8 because the JSON
// library by default throws when it serialises invalid UTF-8. The `writable` flag is not part of
// the output.
ordered_json to_json(const WorkspaceDescriptor& d) {
    ordered_json j = ordered_json::object();
    j["workspaceId"] = d.workspace_id;
    j["rootPath"] = types::lossy_utf8(d.root_path);
    j["storageMode"] = storage_mode_text(d.storage_mode);
    j["storageRoot"] = types::lossy_utf8(d.storage_root);
    return j;
}

ordered_json to_json(const WorkspaceNavContext& c) {
    ordered_json j = ordered_json::object();
    j["workspaceRoot"] = types::lossy_utf8(c.workspace_root);
    return j;
}

ordered_json to_json(const WorkspaceFolderSummary& s) {
    ordered_json j = ordered_json::object();
    j["workspaceId"] = s.workspace_id;
    j["rootPath"] = types::lossy_utf8(s.root_path);
    j["storageMode"] = storage_mode_text(s.storage_mode);
    j["status"] = status_text(s.status);
    j["developerHidden"] = s.developer_hidden;
    j["name"] = types::lossy_utf8(s.name);
    // Absent values are written as null, so both keys are present in every row.
    j["icon"] = s.icon ? ordered_json(*s.icon) : ordered_json(nullptr);
    j["iconColor"] = s.icon_color ? types::to_ordered(*s.icon_color) : ordered_json(nullptr);
    return j;
}

namespace lifecycle {

namespace {

WorkspaceStorageMode mode_of(folder_store::StorageKind kind) {
    return kind == folder_store::StorageKind::Local ? WorkspaceStorageMode::Local : WorkspaceStorageMode::Portable;
}

// The last component of a root for a row whose bundle could not be read.
std::string fallback_name(const std::string& root) {
    // "/data/Plans" gives "Plans"; "/" and "/data/Plans/" have an empty last component, so the
    // whole root is used.
    const fs::path p(root);
    const std::string name = p.filename().string();
    return name.empty() ? root : name;
}

}  // namespace

uint64_t now_unix_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // Tested before the cast, since a negative count made unsigned would wrap to a huge time. A
    // clock 1.5 s past the epoch gives 1500.
    if (since.count() < 0) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::string canonical_existing_path(const fs::path& path) {
    std::error_code ec;
    // Needs an existing path and follows links, so different spellings of one folder give one
    // text. With the error_code overload a failure to resolve is reported as Error, the type the
    // navigation lookup catches.
    const fs::path c = fs::canonical(path, ec);
    if (ec) throw Error::format("Failed to resolve path '{}': {}", types::lossy_utf8(path.native()), ec.message());
    return types::lossy_utf8(c.native());
}

std::optional<WorkspaceDescriptor> resolve_workspace_descriptor_exact(folder_store::FolderStoreState& store,
                                                                      const std::string& path) {
    // A binding's root is used as the store gives it, without canonicalising, and `writable` keeps
    // its default of true.
    if (auto b = store.resolve_structured_binding(path)) {
        WorkspaceDescriptor d;
        d.workspace_id = b->folder_id;
        d.root_path = b->root_path;
        d.storage_root = types::lossy_utf8(b->bundle_root.native());
        d.storage_mode = mode_of(b->storage);
        return d;
    }
    auto ws = store.resolve_structured_workspace(path);
    if (!ws) return std::nullopt;
    WorkspaceDescriptor d;
    d.workspace_id = ws->folder_id;
    // Unlike the binding branch, this one touches the disk: a folder that vanishes after the
    // lookup ends in an Error, not in an empty result.
    d.root_path = canonical_existing_path(path);
    d.storage_root = canonical_existing_path(ws->bundle_root);
    d.storage_mode = mode_of(ws->storage);
    // A bundle found at a path, in a folder the profile does not know: read only until it is added.
    d.writable = ws->registered;
    return d;
}

std::optional<WorkspaceDescriptor> resolve_workspace_descriptor_by_id(folder_store::FolderStoreState& store,
                                                                      const std::string& workspace_id) {
    for (const auto& row : store.list_structured_workspaces()) {
        if (row.folder_id != workspace_id) continue;
        if (row.missing()) throw Error::format("Workspace Folder {} is unavailable: {}", workspace_id, row.failure);
        // Listing and resolving are separate store calls, so the resolver's answer counts and not
        // the row: it can be empty if the folder was unregistered in between.
        return resolve_workspace_descriptor_exact(store, row.root_path);
    }
    return std::nullopt;
}

std::optional<WorkspaceNavContext> resolve_workspace_nav_context(folder_store::FolderStoreState& store,
                                                                 const std::string& path) {
    std::string candidate;
    try {
        candidate = canonical_existing_path(path);
    } catch (const Error&) {
        // An unresolvable path is compared as given, so a registered root on an unplugged drive
        // still matches when the caller passes exactly the registered text.
        candidate = path;
    }
    for (const auto& root : store.list_structured_workspace_root_paths())
        if (root == candidate) return WorkspaceNavContext{root};
    if (auto d = resolve_workspace_descriptor_exact(store, path)) return WorkspaceNavContext{d->root_path};
    return std::nullopt;
}

std::vector<WorkspaceFolderSummary> list_workspace_folder_summaries(folder_store::FolderStoreState& store) {
    std::vector<WorkspaceFolderSummary> out;
    // A workspace that another process's transition is moving (its bundle set aside for a moment) is
    // present, not missing.
    std::set<std::string> in_transition;
    try {
        in_transition = store.folders_in_running_transition();
    } catch (const std::exception& e) {
        // The set stays empty and the list goes on; a workspace in mid-move then shows as missing
        // in this result.
        log::warn("Workspace list: the transition journal is unreadable: {}", e.what());
    }
    for (const auto& row : store.list_structured_workspaces()) {
        WorkspaceFolderSummary s;
        s.workspace_id = row.folder_id;
        s.root_path = row.root_path;
        s.storage_mode = mode_of(row.storage);
        // One row's unreadable field never empties the list: the field is left out of that row.
        try {
            s.developer_hidden = store.developer_hidden(row.folder_id);
        } catch (const std::exception& e) {
            log::warn("Workspace {}: its developer-hidden flag is unreadable ({}); shown", row.folder_id, e.what());
        }
        // A summary decides first: a row that has one is active even while in transition, so the
        // set matters only for rows without one.
        if (row.summary) {
            s.status = FolderRecordStatus::Active;
            s.name = row.summary->name;
            s.icon = row.summary->icon;
            // JSON null counts as no colour and passes without the warning an undecodable value
            // gets.
            if (row.summary->icon_color && !row.summary->icon_color->is_null()) {
                try {
                    s.icon_color = decode::from_json<types::OptionColor>(*row.summary->icon_color);
                } catch (const std::exception& e) {
                    log::warn("Workspace {}: invalid Structured Folder icon color ({}); left out", row.folder_id,
                              e.what());
                }
            }
        } else if (in_transition.contains(row.folder_id)) {
            s.status = FolderRecordStatus::Active;
            s.name = fallback_name(row.root_path);
        } else {
            // The root or its bundle cannot be reached (an unplugged drive, a damaged bundle): the row
            // stays in the list, marked, so that one such folder never hides the others.
            s.status = FolderRecordStatus::Missing;
            s.name = fallback_name(row.root_path);
            s.failure = row.failure;
        }
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace lifecycle
}  // namespace korvel::services::workspace
