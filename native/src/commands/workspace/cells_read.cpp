// Cell reads (stored values only: Formula and Rollup cells are not computed here) and the two
// derived-value invalidations, which have nothing to do: derived values are computed when read.
#include <filesystem>
#include <string>
#include <vector>

#include "commands/workspace/cells.hpp"
#include "commands/workspace/frame.hpp"
#include "lib/dispatch/table.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace_access_ops/cross_reads.hpp"
#include "services/workspace/values_read.hpp"
#include "services/workspace/values_write.hpp"

namespace korvel::commands::workspace {

namespace {

using folder_store::FolderStoreState;
using services::workspace::WorkspaceDescriptor;
namespace values = services::workspace::values;

// The read on the workspace's connection; then every relation target in what it answered takes its
// current path from its own workspace's catalog (after the read, never inside it).
template <typename F, typename Values>
auto read_for_path(FolderStoreState& store, const std::string& workspace_path, F&& work, Values&& values_of) {
    // One handle serves both the read and the refresh after it.
    auto access = clone_workspace_access(store);
    // `work` gets the connection and descriptor only for the length of this call. What it returns
    // has to stand on its own, since it is used after the read has ended.
    auto out = access->with_workspace_read_for_path(
        workspace_path, [&](SQLite::Database& db, const WorkspaceDescriptor& d) { return work(db, d); });
    // Pointers into `out`, not copies, so the refresh changes the answer itself. `values_of` must
    // therefore add addresses of elements inside `out`, and `out` must not be resized or replaced
    // until the refresh is done.
    std::vector<services::workspace::types::PropertyValue*> values;
    values_of(out, values);
    services::workspace_access_ops::cross_reads::refresh_value_targets(*access, values);
    return out;
}

// Answers the stored value of one cell, or JSON null when there is none.
ordered_json get_file_property_value_cmd(FolderStoreState& store, const std::string& workspace_path,
                                         const std::string& file_path, const std::string& property_id) {
    const auto value = read_for_path(
        store, workspace_path,
        [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
            return values::get_file_property_value_inner(db, d, file_path, property_id);
        },
        [](auto& v, auto& into) {
            // An absent value adds no pointer, and the refresh then gets an empty list.
            if (v) into.push_back(&*v);
        });
    return value ? to_ordered(*value) : ordered_json(nullptr);
}

// Answers one object for the file, with property ids as keys.
ordered_json get_all_file_property_values_cmd(FolderStoreState& store, const std::string& workspace_path,
                                              const std::string& file_path) {
    const auto found = read_for_path(
        store, workspace_path,
        [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
            return values::get_all_file_property_values_with_conn(db, d, file_path);
        },
        [](auto& found, auto& into) {
            // The binding has to be a reference: with a plain `auto` the address would be that of
            // a loop copy, gone before the refresh reads it. The same holds for the nested loops
            // of the next command.
            for (auto& [id, v] : found) into.push_back(&v);
        });
    // Created as an object explicitly, so that a file without values answers {} and not null.
    ordered_json out = ordered_json::object();
    for (const auto& [id, value] : found) out[id] = to_ordered(value);
    return out;
}

// Answers two levels, file path and then property id: two files with one value each give {"a":
// {"p": ...}, "b": {"p": ...}}.
ordered_json get_all_property_values_cmd(FolderStoreState& store, const std::string& workspace_path) {
    const auto found = read_for_path(
        store, workspace_path,
        [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
            return values::get_all_property_values_for_workspace_with_conn(db, d);
        },
        [](auto& found, auto& into) {
            // Flattens both levels into one list, so that a single refresh covers the targets of
            // the whole workspace.
            for (auto& [path, cells] : found)
                for (auto& [id, v] : cells) into.push_back(&v);
        });
    ordered_json out = ordered_json::object();
    for (const auto& [path, cells] : found) {
        // A fresh object for each path. A path that the reader returned without cells still
        // appears, as {}.
        ordered_json file = ordered_json::object();
        for (const auto& [id, value] : cells) file[id] = to_ordered(value);
        out[path] = std::move(file);
    }
    return out;
}

// Answers a flat array of cells in the reader's order, not an object keyed by path like the
// command above.
ordered_json get_workspace_property_values_batch_cmd(FolderStoreState& store, const std::string& workspace_path,
                                                     const std::vector<std::string>& file_paths,
                                                     const std::vector<std::string>& property_ids) {
    // Capped by the reader: at most kMaxPathsPerRequest paths, and kMaxCellsPerRequest cells once the
    // paths are matched to members.
    const std::vector<std::filesystem::path> paths(file_paths.begin(), file_paths.end());
    // The callback holds `paths` and `property_ids` by reference, which is enough because the read
    // has finished when this call returns.
    const auto cells = read_for_path(
        store, workspace_path,
        [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
            return values::get_workspace_property_values_batch_with_conn(db, d, paths, property_ids);
        },
        [](auto& cells, auto& into) {
            // A cell without a value is only left out of the refresh. It stays in `cells` and so
            // in the answer.
            for (auto& c : cells)
                if (c.value) into.push_back(&*c.value);
        });
    ordered_json out = ordered_json::array();
    for (const auto& c : cells) out.push_back(to_ordered(c));
    return out;
}

// Both parameters are unnamed because nothing depends on them: the answer is an empty array for
// any workspace and property.
ordered_json no_derived_values(const std::string&, const std::string&) { return ordered_json::array(); }

}  // namespace

// Called from `register_cell_commands`. The name given first to each lane registration is that of
// the path argument which picks the lane, and it has to be spelled as in the matching `path(...)`
// binding.
void register_cell_read_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    t.sync_on_workspace_lane("workspacePath", "get_file_property_value_cmd", &get_file_property_value_cmd,
                             state<FolderStoreState>("folderStore"), path("workspacePath"), path("filePath"),
                             arg<std::string>("propertyId"));
    t.sync_on_workspace_lane("workspacePath", "get_all_file_property_values_cmd", &get_all_file_property_values_cmd,
                             state<FolderStoreState>("folderStore"), path("workspacePath"), path("filePath"));
    t.sync_on_workspace_lane("workspacePath", "get_all_property_values_cmd", &get_all_property_values_cmd,
                             state<FolderStoreState>("folderStore"), path("workspacePath"));
    // Uses `paths`, the list form of `path`, for the files, while the property ids are plain
    // strings.
    t.sync_on_workspace_lane("workspacePath", "get_workspace_property_values_batch_cmd",
                             &get_workspace_property_values_batch_cmd, state<FolderStoreState>("folderStore"),
                             path("workspacePath"), paths("filePaths"), arg<std::vector<std::string>>("propertyIds"));
    // Both invalidation names share one function and bind no store. The arguments are still
    // declared, since the function takes two strings.
    t.sync_on_workspace_lane("workspacePath", "invalidate_derived_for_property_cmd", &no_derived_values,
                             path("workspacePath"), arg<std::string>("propertyId"));
    t.sync_on_workspace_lane("workspacePath", "invalidate_rollups_for_property_cmd", &no_derived_values,
                             path("workspacePath"), arg<std::string>("propertyId"));
}

}  // namespace korvel::commands::workspace
