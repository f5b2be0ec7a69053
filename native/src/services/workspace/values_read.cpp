/*
 * Reads cell values for one file, for the whole workspace or for an explicit list of keys. The
 * whole-workspace and batch reads build a list of (file id, property id) keys and hand it to the
 * exact reader, while the one-file read queries its properties directly. The exact reader resolves
 * member paths, sorts properties into slot, Rollup, Formula and stored ones, and emits one cell
 * per key in key order. That order is a contract: the rollup merge runs afterwards and pairs keys
 * with cells by position. Values equal to a default PropertyValue are turned into null or left out
 * before they reach the caller.
 */
#include "services/workspace/values_read.hpp"

#include <set>

#include <fmt/format.h>

#include "folder_store/bundle_queries.hpp"
#include "folder_store/cell_reader.hpp"
#include "folder_store/structured/cells.hpp"
#include "folder_store/structured/domain.hpp"
#include "folder_store/structured/relations.hpp"
#include "services/workspace/file_rows.hpp"
#include "utils/error.hpp"
#include "services/workspace/db.hpp"
#include "services/workspace/folder_domain.hpp"
#include "services/workspace/properties.hpp"
#include "services/workspace/global_slots.hpp"
#include "services/workspace/values_write.hpp"

namespace korvel::services::workspace::values {

namespace fs = std::filesystem;
namespace st = folder_store::structured;
using st::Uuid;
using types::PropertyDef;
using types::PropertyType;
using types::PropertyValue;
using types::WorkspacePropertyCell;

namespace {

// Empty means equal to a default PropertyValue in every field, so a stored false, a zero or an
// empty but present text is still a value and is kept.
std::optional<PropertyValue> non_empty(PropertyValue v) {
    if (v.is_empty()) return std::nullopt;
    return v;
}

// Members of every lifecycle come back, so a caller that wants only active ones must filter. An
// Error passes through with its own text; other exceptions are first translated by map_store_err.
std::vector<st::MemberRecord> all_members(SQLite::Database& db) {
    try {
        return st::domain::list_members(db);
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(folder_domain::map_store_err(e));
    }
}

// The stored value of one (member, property) cell with its relation edges.
PropertyValue stored_value(SQLite::Database& db, const Uuid& member, const Uuid& property) {
    const st::CellValueRecord cell = folder_store::get_structured_cell_value_on(db, member, property);
    const auto relations = folder_store::list_structured_relations_for_cell_on(db, member, property);
    return folder_domain::property_value_from_cell(cell, relations);
}

// The active member at `path` (the cell services' catalog lookup), if any.
std::optional<Uuid> active_member_for_path(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                           const fs::path& path) {
    // A path without a catalog entry is an ordinary "none", but a catalog id that does not parse
    // throws.
    const auto id = lookup_catalog_file_id(db, descriptor, path.string());
    if (!id) return std::nullopt;
    return global_slots::parse_id("Invalid member ID", *id);
}

}  // namespace

// The limit itself is allowed: 100,000 cells pass and 100,001 throw.
void check_cell_count(size_t count) {
    if (count > kMaxCellsPerRequest)
        throw Error(fmt::format("Workspace cell request names {} cells; at most {} are read at once", count,
                                kMaxCellsPerRequest));
}

// The set flag makes this differ from a default value, so the placeholder survives non_empty and
// does not turn into null.
PropertyValue rollup_pending_value() {
    PropertyValue v;
    v.rollup_pending = true;
    return v;
}

PropertyValue formula_pending_value() {
    PropertyValue v;
    v.formula_result = types::FormulaEvaluationResult::pending();
    return v;
}

// A TEMP table belongs to the connection that created it, so each connection needs its own call.
void prepare_exact_cell_connection(SQLite::Database& db) {
    try {
        db.exec(
            "CREATE TEMP TABLE IF NOT EXISTS requested_workspace_cells (\n"
            "            ordinal INTEGER PRIMARY KEY,\n"
            "            file_id TEXT NOT NULL,\n"
            "            property_id TEXT NOT NULL\n"
            "        );");
    } catch (const std::exception& e) {
        throw Error(fmt::format("Failed to initialize exact Workspace cell request state: {}", e.what()));
    }
}

std::vector<WorkspacePropertyCell> get_workspace_cells_exact_with_conn(SQLite::Database& db,
                                                                       const std::vector<PropertyDef>& properties,
                                                                       const std::vector<WorkspaceCellKey>& keys) {
    // The stored paths of the requested members: looked up one by one for the few members a view
    // asks for, listed once when the request names many.
    std::map<Uuid, std::string> paths;
    {
        // The set holds views into the keys' own strings, which outlive this block. Distinct ids
        // are what counts: 1,000 keys over 3 files give 3 lookups, and 257 different files switch
        // to the single listing.
        std::set<std::string_view> ids;
        for (const auto& key : keys) ids.insert(key.file_id);
        if (ids.size() > kListMembersAtIds) {
            for (auto& m : all_members(db)) paths.emplace(m.member_id, std::move(m.relative_path));
        } else {
            for (const std::string_view id : ids) {
                std::optional<Uuid> member;
                try {
                    member = Uuid::parse("member ID", id);
                } catch (const std::exception&) {
                    continue;  // refused below, in key order, with the request's own text
                }
                std::optional<st::MemberRecord> m;
                try {
                    m = folder_store::get_structured_member_on(db, *member);
                } catch (const Error&) {
                    throw;
                } catch (const std::exception& e) {
                    throw Error(folder_domain::map_store_err(e));
                }
                // An unknown member gets no entry here; its cells are still answered, with an
                // empty path.
                if (m) paths.emplace(m->member_id, std::move(m->relative_path));
            }
        }
    }
    // Only these two kinds are remembered. A property id that is in neither set and is not a
    // global slot is read as a stored property, even when it is missing from `properties`.
    std::set<std::string, std::less<>> rollups, formulas;
    for (const auto& p : properties) {
        if (p.type == PropertyType::Rollup)
            rollups.insert(p.id);
        else if (p.type == PropertyType::Formula)
            formulas.insert(p.id);
    }
    // Global slot rows are listed once for the whole request, not once per slot cell; the cell and
    // relation queries are prepared once for the request.
    global_slots::GlobalSlotValueIndex slot_values(db);
    folder_store::StructuredCellReader reader(db);
    // A stored property asked for many times in one request is read in one pass over its rows;
    // a listing that fails falls back to the cell queries, which then report a bad row of their own.
    std::map<std::string, size_t, std::less<>> asked;
    // Counts repeated keys too, and skips exactly the kinds that the main loop answers without a
    // stored read, so each stored property reached there already has its count.
    for (const auto& key : keys)
        if (!global_slots::slot_from_property_id(key.property_id) && !rollups.count(key.property_id) &&
            !formulas.count(key.property_id))
            ++asked[key.property_id];
    // An empty optional records a listing that failed, so the same property is not listed again
    // for its remaining keys.
    std::map<Uuid, std::optional<folder_store::StructuredCellReader::PropertyListing>> listings;
    // The returned pointer stays valid while later listings are added, because std::map does not
    // move its elements on insertion.
    auto listing_for = [&](const Uuid& property) -> const folder_store::StructuredCellReader::PropertyListing* {
        auto it = listings.find(property);
        if (it == listings.end()) {
            std::optional<folder_store::StructuredCellReader::PropertyListing> listed;
            try {
                listed = reader.property(property);
            } catch (const std::exception&) {}
            it = listings.emplace(property, std::move(listed)).first;
        }
        return it->second ? &*it->second : nullptr;
    };
    std::vector<WorkspacePropertyCell> out;
    out.reserve(keys.size());
    for (const auto& key : keys) {
        // The member id is parsed before the property kind is looked at, so a malformed id ends
        // the read even for a placeholder cell.
        const Uuid member = global_slots::parse_id("Invalid member ID", key.file_id);
        std::optional<PropertyValue> value;
        if (auto slot = global_slots::slot_from_property_id(key.property_id)) {
            value = slot_values.value(member, *slot);
        } else if (rollups.count(key.property_id)) {
            value = rollup_pending_value();
        } else if (formulas.count(key.property_id)) {
            value = formula_pending_value();
        } else {
            const Uuid property = global_slots::parse_id("Invalid property ID", key.property_id);
            // With 40 keys for one property the first one lists it and the other 39 reuse that
            // listing; with 31 keys each cell is queried on its own.
            const auto* listed = asked[key.property_id] >= kListPropertyAtCells ? listing_for(property) : nullptr;
            if (listed) {
                static const st::CellValueRecord kEmptyCell;
                static const std::vector<st::RelationRecord> kNoEdges;
                auto cell = listed->cells.find(member.str());
                auto edges = listed->relations.find(member.str());
                value = folder_domain::property_value_from_cell(
                    cell == listed->cells.end() ? kEmptyCell : cell->second,
                    edges == listed->relations.end() ? kNoEdges : edges->second);
            } else {
                value = folder_domain::property_value_from_cell(reader.cell(member, property),
                                                                reader.relations(member, property));
            }
        }
        if (value) value = non_empty(std::move(*value));
        auto path = paths.find(member);
        // Exactly one cell is pushed per key, carrying the request's own id texts, so callers can
        // match cells by index or by id.
        out.push_back(
            {key.file_id, path == paths.end() ? std::string() : path->second, key.property_id, std::move(value)});
    }
    return out;
}

// `cells` must be the exact reader's answer for the same `keys`, since key i decides what is
// written to cell i.
void apply_exact_rollup_values(const std::vector<PropertyDef>& properties, const std::vector<WorkspaceCellKey>& keys,
                               std::vector<WorkspacePropertyCell>& cells, const StagedRollupValues& staged) {
    std::set<std::string, std::less<>> rollups;
    for (const auto& p : properties)
        if (p.type == PropertyType::Rollup) rollups.insert(p.id);
    if (rollups.empty() || keys.empty()) return;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (!rollups.count(keys[i].property_id)) continue;
        auto it = staged.find({keys[i].file_id, keys[i].property_id});
        // A missing staged entry and an empty staged value differ: the first shows as pending, the
        // second becomes null, meaning computed with nothing to show. The lookup compares the
        // key's id texts exactly as given.
        PropertyValue v = it != staged.end() ? it->second : rollup_pending_value();
        if (i < cells.size()) cells[i].value = non_empty(std::move(v));
    }
}

std::map<std::string, PropertyValue> get_all_file_property_values_with_conn(SQLite::Database& db,
                                                                            const WorkspaceDescriptor& descriptor,
                                                                            const fs::path& path) {
    std::map<std::string, PropertyValue> out;
    const auto member = active_member_for_path(db, descriptor, path);
    // Without an active member the property definitions are not even read.
    if (!member) return out;
    const auto definitions = properties::get_properties_with_conn(db);
    for (const auto& def : definitions) {
        std::optional<PropertyValue> value;
        if (auto slot = global_slots::slot_from_property_id(def.id)) {
            value = global_slots::read_global_slot_value(db, *member, *slot);
        } else {
            const Uuid property = global_slots::parse_id("Invalid property ID", def.id);
            value = stored_value(db, *member, property);
        }
        if (value && !value->is_empty()) out.emplace(def.id, std::move(*value));
    }
    return out;
}

std::map<std::string, std::map<std::string, PropertyValue>> get_all_property_values_for_workspace_with_conn(
    SQLite::Database& db, const WorkspaceDescriptor& descriptor) {
    const auto definitions = properties::get_properties_with_conn(db);
    std::vector<WorkspaceCellKey> keys;
    std::map<std::string, std::string> paths_by_id;
    for (const auto& m : all_members(db)) {
        // The exact reader does not look at the lifecycle, so inactive members have to be dropped
        // before keys are made for them.
        if (m.lifecycle != st::MemberLifecycle::Active) continue;
        // Indexed by the same id text that goes into the keys and comes back in each cell, so the
        // `at` below always finds its path.
        paths_by_id.emplace(m.member_id.str(), m.relative_path);
        for (const auto& def : definitions) keys.push_back(WorkspaceCellKey{m.member_id.str(), def.id});
    }
    std::map<std::string, std::map<std::string, PropertyValue>> out;
    for (auto& cell : get_workspace_cells_exact_with_conn(db, definitions, keys)) {
        // Skipping null cells before touching `out` keeps members without any value from appearing
        // as empty entries.
        if (!cell.value) continue;
        const fs::path absolute = fs::path(descriptor.root_path) / paths_by_id.at(cell.file_id);
        out[types::lossy_utf8(absolute.native())].emplace(cell.property_id, std::move(*cell.value));
    }
    return out;
}

std::vector<WorkspacePropertyCell> get_workspace_property_values_batch_with_conn(
    SQLite::Database& db, const WorkspaceDescriptor& descriptor, const std::vector<fs::path>& paths,
    const std::vector<std::string>& property_ids) {
    // Checked before any lookup, because each path costs a catalog query.
    if (paths.size() > kMaxPathsPerRequest)
        throw Error(fmt::format("Workspace value batch names {} paths; at most {} are read at once", paths.size(),
                                kMaxPathsPerRequest));
    const auto definitions = properties::get_properties_with_conn(db);
    std::vector<WorkspaceCellKey> keys;
    for (const auto& path : paths) {
        const auto member = active_member_for_path(db, descriptor, path);
        // Skipped paths leave no gap: 3 paths with 2 properties, one path unknown, give 4 cells.
        // Callers must match by file id, not by position in `paths`.
        if (!member) continue;
        for (const auto& id : property_ids) keys.push_back(WorkspaceCellKey{member->str(), id});
    }
    // The path limit alone does not bound the product: 20,000 found paths with 5 properties make
    // 100,000 cells and pass, with 6 they make 120,000 and throw before any cell is read.
    check_cell_count(keys.size());
    return get_workspace_cells_exact_with_conn(db, definitions, keys);
}

std::vector<types::RelationTarget> relation_targets_for_member_with_conn(SQLite::Database& db,
                                                                         const std::string& member_id,
                                                                         const std::string& relation_property_id) {
    const Uuid member = global_slots::parse_id("Invalid member ID", member_id);
    const Uuid property = global_slots::parse_id("Invalid Relation property ID", relation_property_id);
    std::vector<types::RelationTarget> out;
    // The store's edge order is kept, and a cell without edges gives an empty list.
    for (const auto& edge : folder_store::list_structured_relations_for_cell_on(db, member, property))
        out.push_back(folder_domain::relation_target_from_record(edge));
    return out;
}

}  // namespace korvel::services::workspace::values
