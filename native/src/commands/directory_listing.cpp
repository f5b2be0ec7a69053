// Entries, link facts and one-shot listings.
#include <set>

#include "utils/runtime.hpp"
#include "commands/registry.hpp"
#include "directory_runtime/state.hpp"
#include "framework/app_handle.hpp"
#include "lib/dispatch/table.hpp"
#include "services/filesystem/entry.hpp"
#include "services/filesystem/listing.hpp"
#include "services/folder_scan/registry.hpp"

namespace korvel::commands {

namespace directory_listing {

namespace fsys = services::filesystem;

using ipc::json_bytes;

// The lambda borrows `path` by reference. That holds because run_blocking hands back the lambda's
// own result, so this frame outlives the work; the other handlers here rely on the same thing.
fsys::FileEntry get_path_entry_cmd(const std::string& path) {
    return runtime::run_blocking("Path entry task join error: {}", [&] { return fsys::get_path_entry(path); });
}

// Builds one JSON object by hand, keyed by path: {"/a", "/b", "/a"} gives members for /a and /b,
// and an empty list gives {}.
ipc::Bytes get_paths_link_info_cmd(const std::vector<std::string>& paths) {
    return runtime::run_blocking("Link info task join error: {}", [&] {
        std::set<std::string> seen;
        std::string out = "{";
        for (auto& p : paths) {
            // A repeated path would repeat a key in the object and resolve the same link twice, so
            // only its first occurrence is kept.
            if (!seen.insert(p).second) continue;
            // `out` starts as the single character "{", so a size above 1 means a member is
            // already written and needs a comma after it.
            if (out.size() > 1) out += ',';
            fsys::append_json_string(out, p);
            out += ':';
            fsys::append_json(out, fsys::resolve_path_link_info(p));
        }
        out += '}';
        return json_bytes(std::move(out));
    });
}

// A missing header, or any value other than exactly "1", selects the plain JSON form.
bool wants_entry_packed(const ipc::Request& request) { return request.header(fsys::kEntryPackedHeader) == "1"; }

ipc::Bytes read_directory(framework::AppHandle& app, const ipc::Request& request, const std::string& path,
                          const std::optional<std::string>& active_workspace_root) {
    const bool packed = wants_entry_packed(request);
    return runtime::run_blocking("Directory read task join error: {}", [&] {
        // Passed on by address, so it must stay in this scope until the read below returns.
        auto roots = directory_runtime::structured_root_set(app);
        auto entries = fsys::read_directory_shallow_with_roots(path, active_workspace_root, &roots);
        // Packed for a page that reads them (the head's text, a zero byte, the tail), else as objects.
        std::string head, tail;
        // entry_packed fills `head` and `tail` and reports whether the entries have a packed form.
        // On false both strings are dropped and the listing falls through to JSON, so the page
        // must go by the content type, not by what it asked for.
        if (packed && fsys::entry_packed(entries, path, head, tail)) {
            head.reserve(head.size() + 1 + tail.size());
            // Appended as a char: the string literal "\0" would count as empty and add no
            // separator.
            head += '\0';
            head += tail;
            return ipc::Bytes{std::move(head), fsys::kEntryPackedContentType};
        }
        return json_bytes(fsys::entries_json(entries));
    });
}

fsys::PluginDirectoryReadResult read_plugin_directory_cmd(const std::string& path,
                                                          const std::optional<std::string>& active_workspace_root) {
    return runtime::run_blocking("Plugin directory read task join error: {}",
                                 [&] { return fsys::read_plugin_directory(path, active_workspace_root); });
}

ipc::Bytes read_directory_recursive_cmd(const std::string& path, const std::optional<std::string>& scan_id) {
    // Registered before the walk is queued, so a cancel that follows the request at once is not lost.
    std::optional<services::folder_scan::ScanGuard> guard;
    // The guard lives in this frame, not in the lambda, so its flag stays valid for the whole walk
    // and the registration ends when the command returns or throws.
    if (scan_id) guard.emplace(*scan_id);
    return runtime::run_blocking("Recursive scan task join error: {}", [&] {
        // Without a scan id there is no guard, and the walk gets a null flag.
        return json_bytes(fsys::entries_json(fsys::read_directory_recursive(path, guard ? guard->flag() : nullptr)));
    });
}

std::vector<fsys::DirectoryBrief> list_directories_recursive_cmd(const std::string& path,
                                                                 const std::vector<std::string>& stop_paths) {
    return runtime::run_blocking("Directory index task join error: {}",
                                 [&] { return fsys::list_directories_recursive(path, stop_paths); });
}

// Unlike its neighbours this runs directly on the calling thread, and it is registered with `sync`
// to match.
std::string resolve_explorer_directory_cmd(const std::string& path) { return fsys::resolve_explorer_directory(path); }

}  // namespace directory_listing

// The descriptors after each handler supply its parameters by position, so their order must follow
// the signature: read_directory takes app, raw request, path, then workspace root. The quoted
// names are the keys the caller sends.
void register_directory_listing_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    using namespace directory_listing;
    t.async("get_path_entry_cmd", &get_path_entry_cmd, path_text("path"));
    t.async("get_paths_link_info_cmd", &get_paths_link_info_cmd, path_record<std::vector<std::string>>("paths"));
    t.async("read_directory", &read_directory, app(), raw(), path("path"), opt_path("activeWorkspaceRoot"));
    t.async("read_plugin_directory_cmd", &read_plugin_directory_cmd, path("path"), opt_path("activeWorkspaceRoot"));
    t.async("read_directory_recursive_cmd", &read_directory_recursive_cmd, path("path"), opt<std::string>("scanId"));
    t.async("list_directories_recursive_cmd", &list_directories_recursive_cmd, path("path"), paths("stopPaths"));
    t.sync("resolve_explorer_directory_cmd", &resolve_explorer_directory_cmd, path_text("path"));
}

}  // namespace korvel::commands
