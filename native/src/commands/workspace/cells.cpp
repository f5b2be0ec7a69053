// Cell writes: one cell set or cleared, several cells of one file written together. Each write takes
// the access handle once, for its schema read and its write, and runs in the workspace's write frame
// (revisions: Catalog); it is followed, outside every lock, by the pending notices of the same file's
// Formula cells that read a written property. Relation cells are handed to the relation write.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/workspace/cell_deltas.hpp"
#include "commands/workspace/cells.hpp"
#include "commands/workspace/families.hpp"
#include "commands/workspace/frame.hpp"
#include "commands/workspace/relations.hpp"
#include "lib/dispatch/table.hpp"
#include "utils/error.hpp"
#include "utils/utf8.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "folder_store/workspace_access/write_closures.hpp"

namespace korvel::commands::workspace {

namespace {

using folder_store::FolderStoreState;
using types::PropertyDef;
using types::PropertyType;
using types::PropertyValue;
using types::RelationTarget;
using types::WorkspaceBatchMutationResult;
using types::WorkspaceCellDelta;
using types::WorkspaceMutationResult;
using types::WorkspacePropertyValueMutation;
namespace closures = folder_store::workspace_access::closures;

// A linear scan over the schema just read. An id that is missing from the list answers false, the
// same as a property of another type, so a command sends an unknown id down the ordinary write
// path and leaves it to the write to deal with.
bool is_relation(const std::vector<PropertyDef>& properties, std::string_view id) {
    for (const auto& p : properties)
        if (p.id == id && p.type == PropertyType::Relation) return true;
    return false;
}

// The last named component of a path ("/a/b/" and "/a/b/." end in "b"); nothing for "/", a path
// ending in "..", or a name that is not valid UTF-8.
std::optional<std::string> file_name_of(std::string_view path) {
    // Purely textual, the file system is not asked. Each usable component overwrites the previous
    // one, so what remains at the end is the last: "/a/../b" gives "b".
    std::optional<std::string> last;
    size_t i = 0;
    // The bound is `<=` so that the part after a final slash gets its turn too. "/a/b/" has size
    // 5: the parts are "", "a", "b" and, at i = 5, "" again, then i = 6 ends the loop. An empty
    // path makes one pass and finds nothing. `substr` accepts a start equal to the size, but would
    // throw beyond it.
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        const std::string_view part = path.substr(i, j - i);
        // ".." is kept here on purpose of the check below: if it were skipped like ".", "/a/.."
        // would answer "a", which is not the file the path names.
        if (!part.empty() && part != ".") last = std::string(part);
        i = j + 1;
    }
    if (!last || *last == ".." || !utils::is_valid_utf8(*last)) return std::nullopt;
    return last;
}

// The pending notices of one written cell, merged into `out`. Computed from what was read before the
// write (descriptor and property list), so that nothing can fail once the write has committed.
void add_pending(const services::workspace::WorkspaceDescriptor& descriptor, const std::vector<PropertyDef>& properties,
                 const WorkspaceCellDelta& cell, std::vector<WorkspaceCellDelta>& out) {
    // The descriptor and the property list date from before the write, while the file id, path,
    // property and mutation version come from the cell the write answered. This can therefore run
    // only once the write has returned.
    extend_unique_cell_deltas(
        out, post_commit_formula_invalidations(descriptor, properties, cell.file_id, cell.file_path, cell.property_id,
                                               cell.mutation_version));
}

// Answers the written cell together with its pending notices. The schema read decides between two
// routes: a relation goes whole to `set_file_relations`, anything else through the write closure
// below.
ordered_json set_file_property_value_cmd(FolderStoreState& store, const std::string& workspace_path,
                                         const std::string& file_path, const std::string& filename,
                                         const std::string& property_id, const PropertyValue& value) {
    const auto access = clone_workspace_access(store);
    const auto [properties, descriptor] = access->properties_and_descriptor_for_path(workspace_path);
    // Only the target list of `value` goes on, other content in it is dropped. This route returns
    // before the root check and the notices below, so both are up to the relation write, which is
    // given the store and not this access handle.
    if (is_relation(properties, property_id))
        return to_ordered(set_file_relations(store, workspace_path, file_path, filename, property_id, value.relations));
    // Has to stand before the write: when it throws, no cell has been changed yet.
    folder_store::workspace_access::WorkspaceAccess::require_root_for_write(descriptor);
    WorkspaceMutationResult result =
        closures::set_file_property_value(*access, store, workspace_path, file_path, filename, property_id, value);
    std::vector<WorkspaceCellDelta> pending;
    add_pending(descriptor, properties, result.cell, pending);
    // Replaces the list in the answer, where the batch command below appends to it.
    result.dependent_deltas = std::move(pending);
    return to_ordered(result);
}

// Takes no filename, unlike the two set commands. Only the relation route needs one, and it
// derives it from the path.
ordered_json clear_file_property_value_cmd(FolderStoreState& store, const std::string& workspace_path,
                                           const std::string& file_path, const std::string& property_id) {
    const auto access = clone_workspace_access(store);
    const auto [properties, descriptor] = access->properties_and_descriptor_for_path(workspace_path);
    // Clearing a relation is writing it with an empty target list, so it takes the same path as
    // setting one and the other side of a two-way relation is handled in one place.
    if (is_relation(properties, property_id)) {
        const auto filename = file_name_of(file_path);
        // Thrown before anything is written. An ordinary property never gets here, so its clear
        // does not depend on the path having a usable name.
        if (!filename) throw Error("Relation source Member has no valid filename");
        return to_ordered(set_file_relations(store, workspace_path, file_path, *filename, property_id, {}));
    }
    folder_store::workspace_access::WorkspaceAccess::require_root_for_write(descriptor);
    WorkspaceMutationResult result =
        closures::clear_file_property_value(*access, store, workspace_path, file_path, property_id);
    std::vector<WorkspaceCellDelta> pending;
    add_pending(descriptor, properties, result.cell, pending);
    result.dependent_deltas = std::move(pending);
    return to_ordered(result);
}

// Writes the whole list through one closure call, or a single relation through the relation write.
// Both routes answer in the batch shape.
ordered_json set_file_property_values_atomic_cmd(FolderStoreState& store, const std::string& workspace_path,
                                                 const std::string& file_path, const std::string& filename,
                                                 const std::vector<WorkspacePropertyValueMutation>& mutations) {
    const auto access = clone_workspace_access(store);
    const auto [properties, descriptor] = access->properties_and_descriptor_for_path(workspace_path);
    bool relation = false;
    // One relation anywhere in the list is enough to set the flag, whatever its position.
    for (const auto& m : mutations) relation = relation || is_relation(properties, m.property_id);
    if (relation) {
        // The whole batch is refused, ordinary values included, before any write. With one text
        // and one relation mutation neither is stored.
        if (mutations.size() > 1)
            throw Error("Relation values must be written separately so Two-way Relations stay consistent");
        // `front()` has an element here: the flag is set only by a mutation in the list, and more
        // than one has just been refused. An empty list leaves the flag false and goes on to the
        // batch closure.
        const auto& m = mutations.front();
        // A mutation without a value means clear, which for a relation is the empty target list.
        const std::vector<RelationTarget> targets = m.value ? m.value->relations : std::vector<RelationTarget>{};
        WorkspaceMutationResult one =
            set_file_relations(store, workspace_path, file_path, filename, m.property_id, targets);
        // The relation write answers a single cell. It is repacked as a batch of one so that the
        // caller reads the same shape on both routes.
        WorkspaceBatchMutationResult batch;
        batch.cells.push_back(std::move(one.cell));
        batch.dependent_deltas = std::move(one.dependent_deltas);
        return to_ordered(batch);
    }
    folder_store::workspace_access::WorkspaceAccess::require_root_for_write(descriptor);
    WorkspaceBatchMutationResult result =
        closures::set_file_property_values_atomic(*access, store, workspace_path, file_path, filename, mutations);
    // The loop walks `cells` while `add_pending` grows `dependent_deltas`. They are separate
    // vectors, so the growth does not disturb the iteration.
    for (const auto& cell : result.cells) add_pending(descriptor, properties, cell, result.dependent_deltas);
    return to_ordered(result);
}

}  // namespace

// The bindings after each function pointer stand in the order of that function's parameters. A
// parameter added or moved above has to be matched here.
void register_cell_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    t.sync_on_workspace_lane("workspacePath", "set_file_property_value_cmd", &set_file_property_value_cmd,
                             state<FolderStoreState>("folderStore"), path("workspacePath"), path("filePath"),
                             path_text("filename"), arg<std::string>("propertyId"),
                             path_record<PropertyValue>("value"));
    t.sync_on_workspace_lane("workspacePath", "clear_file_property_value_cmd", &clear_file_property_value_cmd,
                             state<FolderStoreState>("folderStore"), path("workspacePath"), path("filePath"),
                             arg<std::string>("propertyId"));
    t.sync_on_workspace_lane("workspacePath", "set_file_property_values_atomic_cmd",
                             &set_file_property_values_atomic_cmd, state<FolderStoreState>("folderStore"),
                             path("workspacePath"), path("filePath"), path_text("filename"),
                             path_record<std::vector<WorkspacePropertyValueMutation>>("mutations"));
    // The read and open commands have no entry of their own in families.hpp, so without these two
    // calls they would not be in the table.
    register_cell_read_commands(t);
    register_cell_open_commands(t);
}

}  // namespace korvel::commands::workspace
