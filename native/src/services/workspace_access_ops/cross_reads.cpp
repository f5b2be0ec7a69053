/*
 * Reads the members, tags, scalars, properties and relation edges of a workspace, then brings the
 * paths of relation targets up to date from the workspaces they live in. The functions that take a
 * connection do the work; those that take a path run them inside the access runtime's read
 * wrapper. Relation edges come as sorted rows, are decoded, and are folded into one group per
 * source member. The refresh functions work through pointers into results the caller already
 * holds, so those results must not be moved or resized until the refresh returns, and the refresh
 * has to come after the read that produced them.
 */
#include "services/workspace_access_ops/cross_reads.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "folder_store/bundle_queries.hpp"
#include "folder_store/structured/global_slots.hpp"
#include "folder_store/structured/sql_util.hpp"
#include "folder_store/structured/store.hpp"
#include "utils/error.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace/relations.hpp"

namespace korvel::services::workspace_access_ops::cross_reads {

using services::workspace::WorkspaceDescriptor;
namespace relations = services::workspace::relations;

namespace {

// A bundle listing: store failures become the folder store's error (its display text kept).
template <typename F>
auto listing(F&& f) {
    // Only the structured store's own error type is translated; any other exception passes through
    // unchanged.
    try {
        return f();
    } catch (const st::StructuredFolderStoreError& e) {
        throw folder_store::map_structured_error(e);
    }
}

std::vector<st::MemberRecord> members(SQLite::Database& db) {
    return listing([&] { return st::domain::list_members(db); });
}
std::vector<st::GlobalTagAssignmentRecord> tags(SQLite::Database& db) {
    return listing([&] { return folder_store::list_structured_global_tag_assignments_on(db); });
}
std::vector<st::GlobalScalarValueRecord> scalars(SQLite::Database& db) {
    return listing([&] { return folder_store::list_structured_global_scalars_on(db); });
}

// One result row: the source member's columns, repeated on each of its edges, and the edge itself.
struct EdgeRow {
    std::string member_id, relative_path, basename;
    st::RelationRecord record;
};

// The join leaves out edges whose source member is not active. Ordering by member ID first puts a
// member's edges next to each other, which the grouping in relation_value_read_with_conn relies
// on. decode_row reads the columns by position, so the select list and its indexes 0 to 9 must
// change together.
constexpr const char* kRelationValues =
    "SELECT m.member_id, m.relative_path, m.basename, r.source_property_id, r.target_folder_id, r.target_member_id, "
    "r.display_snapshot_json, r.pair_id, r.pair_operation_id, r.entity_revision "
    "FROM relations r JOIN members m ON m.member_id = r.source_member_id "
    "WHERE r.source_property_id = ?1 AND m.lifecycle = 'active' "
    "ORDER BY m.member_id, r.target_folder_id, r.target_member_id";

EdgeRow decode_row(SQLite::Statement& q) {
    namespace sql = st::sql;
    EdgeRow row;
    row.member_id = sql::text(q.getColumn(0));
    row.relative_path = sql::text(q.getColumn(1));
    row.basename = sql::text(q.getColumn(2));
    auto& r = row.record;
    r.source_member_id = st::Uuid::parse("source member ID", row.member_id);
    r.source_property_id = st::Uuid::parse("source property ID", sql::text(q.getColumn(3)));
    r.target_folder_id = st::Uuid::parse("target Folder ID", sql::text(q.getColumn(4)));
    r.target_member_id = st::Uuid::parse("target member ID", sql::text(q.getColumn(5)));
    r.display_snapshot_json = sql::text(q.getColumn(6));
    // The two pair columns may be NULL; the field then stays unset and is not parsed.
    if (auto p = sql::opt_text(q.getColumn(7))) r.pair_id = st::Uuid::parse("relation pair ID", *p);
    if (auto p = sql::opt_text(q.getColumn(8))) r.pair_operation_id = st::Uuid::parse("relation pair operation ID", *p);
    const int64_t revision = q.getColumn(9).getInt64();
    // Checked before the cast to unsigned, where a stored -1 would turn into 18446744073709551615.
    if (revision <= 0) throw Error(fmt::format("relation entity revision {} is not positive", revision));
    r.entity_revision = static_cast<uint64_t>(revision);
    return row;
}

}  // namespace

PropertyBrowserRead property_browser_read_with_conn(SQLite::Database& db, const WorkspaceDescriptor& descriptor) {
    PropertyBrowserRead out;
    out.descriptor = descriptor;
    out.members = members(db);
    out.tags = tags(db);
    out.scalars = scalars(db);
    return out;
}

SearchRead search_read_with_conn(SQLite::Database& db) {
    SearchRead out;
    out.members = members(db);
    out.tags = tags(db);
    out.scalars = scalars(db);
    out.properties = listing([&] { return folder_store::list_structured_properties_on(db); });
    return out;
}

std::vector<RelationGroup> relation_value_read_with_conn(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                                         const std::string& relation_property_id) {
    // An optional lets the statement be built inside a try of its own, so a failed prepare gets
    // its own text, and still live on for the reading below.
    std::optional<SQLite::Statement> q;
    try {
        q.emplace(db, kRelationValues);
    } catch (const std::exception& e) {
        throw Error(fmt::format("Failed to inspect Relation values: {}", e.what()));
    }
    // All rows are collected before any target is built, so the statement is no longer being
    // stepped when relation_target_checked uses the same connection.
    std::vector<EdgeRow> rows;
    try {
        q->bind(1, relation_property_id);
        while (q->executeStep()) {
            // The inner try gives a decoding failure its own text. It leaves as Error, which the
            // outer handler rethrows as it is; otherwise it would be wrapped a second time as a
            // read failure.
            try {
                rows.push_back(decode_row(*q));
            } catch (const std::exception& e) {
                throw Error(fmt::format("Failed to decode Relation values: {}", e.what()));
            }
        }
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(fmt::format("Failed to read Relation values: {}", e.what()));
    }

    std::vector<RelationGroup> groups;
    std::optional<std::string> skipped;  // a member whose stored path is refused
    for (const auto& row : rows) {
        // A refused member's rows are adjacent, so remembering one ID is enough to pass over the
        // rest of its edges. While nothing has been skipped the optional is empty and equals no
        // ID.
        if (skipped == row.member_id) continue;
        // A new group starts when the member ID changes: rows for A, A, B give a group A with two
        // targets and a group B with one.
        if (groups.empty() || groups.back().member_id != row.member_id) {
            std::optional<std::string> path;
            // join_member_path would answer an empty relative path with the root itself, which is
            // no member's path, so that case is kept from it here.
            if (!row.relative_path.empty()) path = join_member_path(descriptor.root_path, row.relative_path);
            if (!path) {
                skipped = row.member_id;
                continue;
            }
            // Added only once the path is accepted, and the same row then supplies the first
            // target, so no returned group is empty.
            groups.push_back(RelationGroup{row.member_id, *path, row.basename, {}});
        }
        try {
            // One target that cannot be built fails the whole read; the groups made so far are
            // dropped.
            groups.back().targets.push_back(relations::relation_target_checked(db, descriptor, row.record));
        } catch (const std::exception& e) {
            throw Error(fmt::format("Failed to decode Relation values: {}", e.what()));
        }
    }
    return groups;
}

PropertyBrowserRead property_browser_read(folder_store::workspace_access::WorkspaceAccess& access,
                                          const std::string& path) {
    // The result owns its data, a copy of the descriptor included, so it stays usable after the
    // wrapper has returned.
    return access.with_workspace_read_for_path(path, [](SQLite::Database& db, const WorkspaceDescriptor& d) {
        return property_browser_read_with_conn(db, d);
    });
}

SearchRead search_read(folder_store::workspace_access::WorkspaceAccess& access, const std::string& path) {
    return access.with_workspace_read_for_path(
        path, [](SQLite::Database& db, const WorkspaceDescriptor&) { return search_read_with_conn(db); });
}

namespace {

// Shared by both refreshes below: skip names the workspace to leave out, and null leaves out none.
// Targets without a workspace ID are passed over in either case.
void refresh_targets_except(folder_store::workspace_access::WorkspaceAccess& access, const std::string* skip,
                            const std::vector<services::workspace::types::RelationTarget*>& targets) {
    // Grouped first so that each workspace is opened once: five targets in two workspaces take two
    // reads, not five.
    std::map<std::string, std::vector<services::workspace::types::RelationTarget*>> by_workspace;
    for (auto* t : targets)
        if (t->target_workspace_id && (!skip || *t->target_workspace_id != *skip))
            by_workspace[*t->target_workspace_id].push_back(t);
    for (auto& [id, list] : by_workspace) {
        try {
            access.with_workspace_read(id, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
                // The handler covers a workspace's whole list. If the third of five targets
                // throws, the first two keep what they were given, the last two are not tried, and
                // the loop moves on to the next workspace.
                for (auto* t : list) relations::rebuild_target_path_with_conn(db, d, *t);
            });
        } catch (const std::exception&) {
            // Not reachable now: the paths stay as the registry check left them.
        }
    }
}

}  // namespace

void refresh_foreign_targets(folder_store::workspace_access::WorkspaceAccess& access,
                             const std::string& here_workspace_id,
                             const std::vector<services::workspace::types::RelationTarget*>& targets) {
    refresh_targets_except(access, &here_workspace_id, targets);
}

void refresh_target_paths(folder_store::workspace_access::WorkspaceAccess& access,
                          const std::vector<services::workspace::types::RelationTarget*>& targets) {
    refresh_targets_except(access, nullptr, targets);
}

// Null entries in values are allowed and skipped. The collected pointers lead into each value's
// relations, so the targets are updated in place.
void refresh_value_targets(folder_store::workspace_access::WorkspaceAccess& access,
                           const std::vector<services::workspace::types::PropertyValue*>& values) {
    std::vector<services::workspace::types::RelationTarget*> targets;
    for (auto* v : values)
        if (v)
            for (auto& t : v->relations) targets.push_back(&t);
    if (!targets.empty()) refresh_target_paths(access, targets);
}

// Gathers the values of the changed cell and of the dependent deltas, leaving out those that hold
// none, so that targets sharing a workspace are served by one read.
void refresh_delta_targets(folder_store::workspace_access::WorkspaceAccess& access,
                           services::workspace::types::WorkspaceMutationResult& result) {
    std::vector<services::workspace::types::PropertyValue*> values;
    if (result.cell.value) values.push_back(&*result.cell.value);
    for (auto& d : result.dependent_deltas)
        if (d.value) values.push_back(&*d.value);
    refresh_value_targets(access, values);
}

std::vector<RelationGroup> relation_value_read(folder_store::workspace_access::WorkspaceAccess& access,
                                               const std::string& path, const std::string& relation_property_id) {
    // The caller knows only the path; the workspace ID is learnt from the descriptor inside the
    // read and kept for the refresh after it.
    std::string here;
    auto groups = access.with_workspace_read_for_path(path, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
        here = d.workspace_id;
        return relation_value_read_with_conn(db, d, relation_property_id);
    });
    // Pointers are taken only now that groups is complete, since a vector that still grew could
    // move its elements.
    std::vector<services::workspace::types::RelationTarget*> targets;
    for (auto& g : groups)
        for (auto& t : g.targets) targets.push_back(&t);
    // Only other workspaces are read again: targets living here had their paths rebuilt on the
    // connection of the read above.
    refresh_foreign_targets(access, here, targets);
    return groups;
}

// The root "/w/" with "a\b/" gives "/w/a/b". The root's trailing separators are trimmed, but a
// lone "/" is kept.
std::optional<std::string> join_member_path(std::string_view root, std::string_view relative_path) {
    std::string base(root);
    while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    std::string rel(relative_path);
    // Done before the checks, so that "\a" is refused as absolute and "a\..\b" is split into
    // components like its "/" form.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    if (rel.find('\0') != std::string::npos) return std::nullopt;
    if (!rel.empty() && rel.front() == '/') return std::nullopt;  // an absolute path is no member path
    while (!rel.empty() && rel.back() == '/') rel.pop_back();
    // Only an empty input gets here; a lone "/" has already been refused as absolute.
    if (rel.empty()) return base;
    size_t i = 0;
    // Checks whole components, not substrings: "a//b" and "a/../b" are refused at their second
    // component, while names such as ".notes" or "..x" pass.
    for (;;) {
        size_t j = rel.find('/', i);
        std::string_view c = std::string_view(rel).substr(i, j == std::string::npos ? std::string::npos : j - i);
        if (c.empty() || c == "." || c == "..") return std::nullopt;
        if (j == std::string::npos) break;
        i = j + 1;
    }
    // For the root "/" a plain join would give "//a" instead of "/a".
    return base == "/" ? "/" + rel : base + "/" + rel;
}

}  // namespace korvel::services::workspace_access_ops::cross_reads
