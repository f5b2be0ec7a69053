/*
 * Reads and writes relation cells, the lists of edges from one member through one relation
 * property to other members, and finds the edges that point back at a member. Stored edges pass
 * through relation_target_checked when a cell is read, which replaces recorded paths with ones
 * built from this workspace's catalog where it can. Writes go through commit_cell, which takes the
 * complete new content of a cell, so changing one edge means reading the cell first. For two-way
 * relations, relation_source_target_with_conn describes the source member and
 * sync_reciprocal_relations_with_conn then adds or removes that source in the counterpart cells.
 */
#include "services/workspace/relations.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "folder_store/bundle_queries.hpp"
#include "folder_store/structured/relations.hpp"
#include "folder_store/structured/store.hpp"
#include "services/workspace/file_rows.hpp"
#include "utils/error.hpp"
#include "services/workspace/folder_domain.hpp"
#include "services/workspace/properties.hpp"
#include "services/workspace/global_slots.hpp"
#include "services/workspace/values_write.hpp"

namespace korvel::services::workspace::relations {

namespace fs = std::filesystem;
namespace st = folder_store::structured;
using st::Uuid;
using types::PropertyType;

namespace {

// Store failures keep their text; anything else is already an answer.
template <typename F>
auto store_step(F&& f) {
    // The handler for Error stands before the general one so that its text passes through
    // untouched instead of being mapped as a store failure.
    try {
        return f();
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(folder_domain::map_store_err(e));
    }
}

// Called before any other step of a write, so a computed property is refused before a member is
// looked up or a cell is touched.
void refuse_computed(PropertyType kind) {
    if (kind == PropertyType::Formula) throw Error("Formula properties are read-only");
    if (kind == PropertyType::Rollup) throw Error("Rollup properties are read-only");
}

std::vector<st::RelationRecord> cell_edges(SQLite::Database& db, const Uuid& member, const Uuid& property) {
    return store_step([&] { return folder_store::list_structured_relations_for_cell_on(db, member, property); });
}

// The slot definitions are built without options because only properties of type Relation are kept
// from the listing.
std::vector<types::PropertyDef> relation_properties(SQLite::Database& db) {
    const auto all =
        properties::get_properties_with_globals(db, global_slots::synthetic_global_properties_with_options({}));
    std::vector<types::PropertyDef> out;
    for (const auto& p : all)
        if (p.type == PropertyType::Relation) out.push_back(p);
    return out;
}

std::vector<st::MemberRecord> all_members(SQLite::Database& db) {
    return store_step([&] { return st::domain::list_members(db); });
}

// A member's stored relative path joined to the root; nothing when a component is empty, ".", ".."
// or holds a NUL, or the path is absolute (a crafted bundle must not name files outside the root).
std::optional<std::string> member_path(const std::string& root, const std::string& relative) {
    // With root "/w", "a/b.md" gives "/w/a/b.md", while "/a", "../a", "a//b" and "a/" give
    // nothing. The test works on the text alone and does not look at the disk.
    if (relative.empty() || relative.front() == '/') return std::nullopt;
    size_t start = 0;
    for (;;) {
        const size_t end = relative.find('/', start);
        // After a trailing slash `start` equals the length, which substr allows; the empty part it
        // yields is then refused.
        const std::string_view part =
            std::string_view(relative).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos)
            return std::nullopt;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return types::lossy_utf8((fs::path(root) / relative).native());
}

// The key two-way sync compares by: (workspace id, member id).
using TargetKey = std::pair<std::string, std::string>;
// A target without a workspace id gets an empty first half, which the sync treats as this
// workspace.
TargetKey key_of(const RelationTarget& t) { return {t.target_workspace_id.value_or(""), t.file_id}; }

// Whether an edge of a counterpart cell is the edge back to `source`.
bool points_at(const RelationTarget& edge, const RelationTarget& source) {
    // The member id must match in any case. The workspace ids are compared only when the source
    // names one; a source without one matches on the member id alone.
    if (edge.file_id != source.file_id) return false;
    return !source.target_workspace_id || edge.target_workspace_id == source.target_workspace_id;
}

// `targets` is the whole cell, not a change to it: edges left out are gone after the commit, and
// an empty list empties the cell.
void commit_cell(SQLite::Database& db, const Uuid& member, const Uuid& property,
                 const std::vector<RelationTarget>& targets) {
    st::SetRelations intent;
    intent.member_id = member;
    intent.property_id = property;
    for (const auto& t : targets) intent.edges.push_back(values::relation_edge_write(t));
    store_step([&] { return folder_domain::commit_on_connection(db, std::move(intent)); });
}

}  // namespace

RelationTarget relation_target_checked(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                       const st::RelationRecord& record) {
    // The snapshot's paths are checked against the target workspace's registered root (never against
    // the snapshot's own workspacePath); a target of this workspace is rebuilt from its catalog.
    RelationTarget t = folder_domain::relation_target_from_record(record);
    if (rebuild_target_path_with_conn(db, descriptor, t)) return t;
    // Reached for a target of this workspace whose id does not parse or whose member is not in the
    // catalog. The recorded path survives only when it lies inside the root: with root "/w",
    // "/w/a.md" stays and "/x/a.md" becomes empty.
    if (t.target_workspace_id == descriptor.workspace_id) {
        t.workspace_path = descriptor.root_path;
        if (!folder_domain::path_lexically_inside(t.workspace_path, t.file_path)) t.file_path.clear();
    }
    return t;
}

bool rebuild_target_path_with_conn(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                   RelationTarget& target) {
    // A false result leaves `target` unchanged, so the caller can still fall back on what the edge
    // recorded.
    if (target.target_workspace_id != descriptor.workspace_id) return false;
    Uuid member_id;
    try {
        member_id = Uuid::parse("relation target member ID", target.file_id);
    } catch (const std::exception&) {
        return false;
    }
    const auto member = store_step([&] { return folder_store::get_structured_member_on(db, member_id); });
    if (!member) return false;
    target.workspace_path = descriptor.root_path;
    // A member whose stored path is refused still counts as rebuilt, with an empty path. The
    // recorded path is not used in its place.
    target.file_path = member_path(descriptor.root_path, member->relative_path).value_or("");
    if (!member->basename.empty()) target.filename = member->basename;
    return true;
}

std::vector<RelationTarget> get_file_relations_with_conn(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                                         const std::string& file_path, const std::string& property_id) {
    const auto file_id = values::lookup_catalog_file_id(db, descriptor, file_path);
    // A file outside the catalog has no relations, which is not an error. The property id is not
    // parsed in that case, so a malformed one goes unreported.
    if (!file_id) return {};
    const Uuid member = global_slots::parse_id("Invalid member ID", *file_id);
    const Uuid property = global_slots::parse_id("Invalid property ID", property_id);
    std::vector<RelationTarget> out;
    for (const auto& edge : cell_edges(db, member, property))
        out.push_back(relation_target_checked(db, descriptor, edge));
    return out;
}

AllFileRelations get_all_file_relations_with_conn(SQLite::Database& db, const WorkspaceDescriptor& descriptor) {
    const auto props = relation_properties(db);
    const auto members = all_members(db);
    AllFileRelations out;
    for (const auto& m : members) {
        const auto key = member_path(descriptor.root_path, m.relative_path);
        // Results are keyed by path, so a member without a usable one is left out together with
        // its relations.
        if (!key) continue;
        for (const auto& p : props) {
            const Uuid property = global_slots::parse_id("Invalid property ID", p.id);
            std::vector<RelationTarget> targets;
            for (const auto& edge : cell_edges(db, m.member_id, property))
                targets.push_back(relation_target_checked(db, descriptor, edge));
            // Only cells with at least one edge get an entry; a missing file or property in the
            // result means no relations.
            if (!targets.empty()) out[*key][p.id] = std::move(targets);
        }
    }
    return out;
}

// Scans every member against every relation property, reading one cell per pair, so the cost grows
// with members times relation properties. Edges are matched as recorded, without rebuilding their
// paths.
std::vector<BacklinkSource> get_backlinks_with_conn(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                                    const std::string& target_collection,
                                                    const std::optional<std::string>& target_workspace_id,
                                                    const std::string& target_file_id) {
    const auto props = relation_properties(db);
    const auto members = all_members(db);
    std::vector<BacklinkSource> out;
    for (const auto& m : members) {
        const auto path = member_path(descriptor.root_path, m.relative_path);
        if (!path) continue;
        for (const auto& p : props) {
            const Uuid property = global_slots::parse_id("Invalid property ID", p.id);
            // One matching edge is enough, so a member is listed once per property however many
            // edges of that cell match, and once more for each further property.
            bool matched = false;
            for (const auto& edge : cell_edges(db, m.member_id, property)) {
                RelationTarget t;
                std::string stored_workspace_path;  // as the edge recorded it (the match by path)
                try {
                    t = folder_domain::relation_target_from_record(edge);
                    // Read from the snapshot itself, since this is the workspace path that the
                    // comparison without an id relies on.
                    stored_workspace_path = RelationTarget::from_text(edge.display_snapshot_json).workspace_path;
                } catch (const std::exception&) {
                    continue;  // a snapshot that does not read points nowhere
                }
                if (t.file_id != target_file_id) continue;
                // A given workspace id decides alone and `target_collection` is then ignored.
                // Without an id, the recorded workspace path must equal `target_collection`
                // exactly.
                if (target_workspace_id ? t.target_workspace_id == *target_workspace_id
                                        : stored_workspace_path == target_collection) {
                    matched = true;
                    break;
                }
            }
            if (!matched) continue;
            out.push_back(
                BacklinkSource{descriptor.root_path, m.member_id.str(), *path, m.basename, p.id, p.display_name});
        }
    }
    // The sort is stable, so sources with the same file name stay in member order, and within a
    // member in property order.
    std::stable_sort(out.begin(), out.end(), [](const BacklinkSource& a, const BacklinkSource& b) {
        return a.source_filename < b.source_filename;
    });
    return out;
}

WorkspaceMutationResult set_file_relations_with_conn(
    SQLite::Database& db, const WorkspaceDescriptor& descriptor, const std::string& file_path,
    const std::string& filename, const std::string& property_id,
    const std::vector<std::pair<RelationTarget, std::optional<std::string>>>& targets) {
    // The type is checked before the next call, which may have to make the file a member, so a
    // formula or rollup property stops the write first.
    refuse_computed(values::property_type_with_conn(db, property_id));
    const std::string member_text = values::ensure_file_in_workspace_inner(db, descriptor, file_path, filename);
    const Uuid member = global_slots::parse_id("Invalid member ID", member_text);
    const Uuid property = global_slots::parse_id("Invalid property ID", property_id);
    std::vector<RelationTarget> resolved;
    std::set<TargetKey> seen;
    for (const auto& [target, workspace_id] : targets) {
        if (!workspace_id) throw Error("Relation target has no target Workspace ID");
        RelationTarget t = target;
        // The id paired with the target replaces whatever id the target itself carried.
        t.target_workspace_id = *workspace_id;
        // Checked in input order, so the first bad target is the one named; the same member of the
        // same workspace twice is one edge (the store's key allows no more).
        const auto edge = values::relation_edge_write(t);
        // The key comes from the parsed edge, so two spellings of one UUID count as the same
        // target. The first occurrence wins and keeps its place: A, B, A is stored as A, B.
        if (!seen.insert({edge.target_folder_id.str(), edge.target_member_id.str()}).second) continue;
        resolved.push_back(std::move(t));
    }
    // Nothing reaches the cell until all targets have passed, so a bad one leaves the previous
    // relations in place.
    commit_cell(db, member, property, resolved);
    return values::build_workspace_mutation_result_with_conn(db, descriptor, file_path, property_id, "set");
}

RelationTarget relation_source_target_with_conn(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                                const std::string& file_path, const std::string& filename) {
    const auto file_id = values::lookup_catalog_file_id(db, descriptor, file_path);
    // Unlike reading relations, where an unknown file means an empty list, a source must already
    // be a member because its id goes into the counterpart edges.
    if (!file_id) throw Error("Relation source Member was not found");
    RelationTarget t;
    t.workspace_path = descriptor.root_path;
    t.target_workspace_id = descriptor.workspace_id;
    t.file_id = *file_id;
    t.file_path = file_path;
    t.filename = filename;
    // The error_code form keeps a missing or unreadable file from throwing; `is_dir` then keeps
    // its default. Links are followed, so a link to a directory counts as one.
    std::error_code ec;
    const auto status = fs::status(file_path, ec);
    if (!ec && status.type() != fs::file_type::not_found) t.is_dir = fs::is_directory(status);
    return t;
}

std::vector<WorkspaceMutationResult> sync_reciprocal_relations_with_conn(SQLite::Database& db,
                                                                         const WorkspaceDescriptor& descriptor,
                                                                         const std::string& counterpart_property_id,
                                                                         const RelationTarget& source,
                                                                         const std::vector<RelationTarget>& previous,
                                                                         const std::vector<RelationTarget>& next) {
    refuse_computed(values::property_type_with_conn(db, counterpart_property_id));
    // Only the difference of the two sets is worked on. With previous {A, B} and next {B, C}, A
    // loses the edge to the source, C gains it, and the cell of B is not touched.
    std::set<TargetKey> before, after;
    for (const auto& t : previous) before.insert(key_of(t));
    for (const auto& t : next) after.insert(key_of(t));
    // Removed first, then added; a target named with another workspace's id is not a member here.
    struct Affected {
        std::string file_id;
        bool added;
    };
    // Removals come first so that a member in both groups ends up linked. That happens when
    // `previous` names it without a workspace id and `next` names it with this one, as the two
    // keys differ.
    std::vector<Affected> affected;
    const auto here = [&](const TargetKey& k) { return k.first.empty() || k.first == descriptor.workspace_id; };
    for (const auto& k : before)
        if (!after.count(k) && here(k)) affected.push_back({k.second, false});
    for (const auto& k : after)
        if (!before.count(k) && here(k)) affected.push_back({k.second, true});
    // With nothing to change, the full member listing below is avoided.
    if (affected.empty()) return {};

    const Uuid property = global_slots::parse_id("Invalid counterpart property ID", counterpart_property_id);
    // Keyed by the canonical id text. The lookup therefore parses each target id and uses its
    // str() form, not the text the caller sent.
    std::unordered_map<std::string, st::MemberRecord> by_id;
    for (auto& m : all_members(db)) by_id.emplace(m.member_id.str(), std::move(m));

    std::vector<WorkspaceMutationResult> out;
    for (const auto& a : affected) {
        const Uuid member = global_slots::parse_id("Invalid member ID", a.file_id);
        const auto found = by_id.find(member.str());
        if (found == by_id.end())
            throw Error(
                fmt::format("Two-way Relation target is not an active Workspace Folder member ({})", a.file_id));
        const auto path = member_path(descriptor.root_path, found->second.relative_path);
        if (!path) throw Error(fmt::format("Workspace Folder member path is not inside its root ({})", a.file_id));
        // The existing edges are read fresh for each target because commit_cell replaces the whole
        // cell; starting from an empty list would drop the unrelated ones.
        std::vector<RelationTarget> cell;
        for (const auto& edge : cell_edges(db, member, property))
            cell.push_back(relation_target_checked(db, descriptor, edge));
        if (a.added) {
            // Adding is repeatable: when an edge back to the source is already there, the cell is
            // written again without a second one.
            if (std::none_of(cell.begin(), cell.end(), [&](const RelationTarget& t) { return points_at(t, source); }))
                cell.push_back(source);
        } else {
            // Removes every edge back to the source and keeps the order of the rest. If none is
            // found, the cell is still committed and reported.
            std::erase_if(cell, [&](const RelationTarget& t) { return points_at(t, source); });
        }
        commit_cell(db, member, property, cell);
        // One result per affected member, in the order of the work list: removals, then additions.
        out.push_back(
            values::build_workspace_mutation_result_with_conn(db, descriptor, *path, counterpart_property_id, "set"));
    }
    return out;
}

}  // namespace korvel::services::workspace::relations
