// Exact cells: the stored read of a request on the slot's connection, the staging of its Rollup
// cells, its Formula cells evaluated from exactly read inputs, and the final check that nothing
// overtook the answer.
#include <deque>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>

#include "utils/error.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace_formula/cells.hpp"
#include "services/workspace_formula/errors.hpp"
#include "services/workspace_formula/graph.hpp"
#include "services/workspace_formula/json_out.hpp"
#include "services/workspace/values_rollups.hpp"

namespace korvel::folder_store::workspace_access {

namespace values = services::workspace::values;
namespace wf = services::workspace_formula;
using wtypes::PropertyDef;
using wtypes::PropertyType;
using wtypes::PropertyValue;

// The ordered JSON type keeps the keys in the order they are set here, so this sequence is the
// order of the output.
nlohmann::ordered_json to_json(const WorkspaceCellResponse& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["version"] = r.version;
    j["workspaceId"] = r.workspace_id;
    j["requestRevision"] = r.request_revision;
    j["schemaRevision"] = r.schema_revision;
    j["catalogRevision"] = r.catalog_revision;
    // Set to an array before the loop, so an answer without cells carries [] and the key is not
    // missing.
    j["cells"] = nlohmann::ordered_json::array();
    for (const auto& c : r.cells) j["cells"].push_back(wtypes::to_ordered(c));
    return j;
}

PropertyValue rollup_unavailable_value() {
    PropertyValue v;
    v.rollup_unavailable = true;
    return v;
}

PropertyValue evaluate_rollup_with_conn(SQLite::Database* db, const PropertyDef& rollup,
                                        const std::vector<wtypes::RelationTarget>& related,
                                        const std::vector<PropertyDef>* target_properties) {
    return values::evaluate_rollup_with_conn(rollup.config, related, db, target_properties);
}

// The preparation runs on the connection's first exact read and ahead of the work; later calls
// find the flag set and go straight to the work. An exception thrown by the work passes through
// and leaves the flag set.
void WorkspaceDatabase::with_exact_cell_connection(const DatabaseContext& context,
                                                   const std::function<void(SQLite::Database&)>& work) {
    with_connection_mut(context, [&](SQLite::Database& db) {
        // A failed preparation leaves the connection unprepared, so the next request tries again.
        if (!connection_->exact_cells_prepared) {
            values::prepare_exact_cell_connection(db);
            connection_->exact_cells_prepared = true;
        }
        work(db);
    });
}

namespace {

// Tells whether two descriptors name the same workspace at the same location. Other descriptor
// fields may differ, which makes this looser than same_context, where the generation and the whole
// descriptor must be equal.
bool same_place(const WorkspaceDescriptor& a, const WorkspaceDescriptor& b) {
    return a.workspace_id == b.workspace_id && a.root_path == b.root_path && a.storage_root == b.storage_root &&
           a.storage_mode == b.storage_mode;
}

bool same_context(const DatabaseContext& a, const DatabaseContext& b) {
    return a.generation == b.generation && a.descriptor == b.descriptor;
}

// The formula engine's view of a workspace's properties; owns the parsed definitions.
struct FormulaView {
    // A deque, because push_back leaves its existing elements where they are. The cell and graph
    // properties hold pointers to these definitions, and a growing vector would leave those
    // pointers dangling. A copied view would still point into the original's deque, so the view is
    // handed on by reference.
    std::deque<wf::FormulaDefinition> definitions;
    std::vector<wf::FormulaCellProperty> cell_properties;
    std::vector<wf::FormulaProperty> graph_properties;
    bool any_formula = false;

    bool is_formula(std::string_view id) const {
        for (const auto& p : cell_properties)
            if (p.is_formula() && p.id == id) return true;
        return false;
    }

    explicit FormulaView(const std::vector<PropertyDef>& properties) {
        cell_properties.reserve(properties.size());
        graph_properties.reserve(properties.size());
        for (const auto& p : properties) {
            // Stays null for a property that is not a formula, for a formula without a stored
            // definition and for one that cannot be parsed.
            const wf::FormulaDefinition* definition = nullptr;
            if (p.type == PropertyType::Formula && p.config && p.config->formula) {
                try {
                    definitions.push_back(wf::FormulaDefinition::from_text(wtypes::to_text(*p.config->formula)));
                    definition = &definitions.back();
                } catch (const std::exception&) {
                    // An unreadable definition evaluates as a formula without definition (an error cell).
                }
            }
            wf::FormulaCellProperty cp{p.id, p.display_name, std::string(wtypes::to_string(p.type)), definition, {}};
            if (p.config)
                for (const auto& o : p.config->options) cp.options.push_back({o.id, o.value});
            cell_properties.push_back(std::move(cp));
            // Goes by the type and not by the definition, so a workspace whose only formula is
            // unreadable still reaches the evaluation and gets its error cell.
            any_formula = any_formula || p.type == PropertyType::Formula;
        }
        // A second pass, begun once cell_properties has its final size. Each graph property is
        // built from the cell property at the same index and shares its definition pointer.
        for (size_t i = 0; i < properties.size(); ++i) {
            const auto& p = properties[i];
            wf::FormulaProperty gp{cell_properties[i].id, cell_properties[i].display_name, cell_properties[i].type,
                                   cell_properties[i].formula, std::nullopt};
            if (p.config && p.config->rollup_output_type) gp.rollup_output_type = *p.config->rollup_output_type;
            graph_properties.push_back(gp);
        }
    }
};

// Turns a read cell into an input of the formula engine. Relations are reduced to their file
// names, and formula_result is not carried over.
wf::FormulaCellValue formula_cell_value(const PropertyValue& v) {
    wf::FormulaCellValue out;
    out.value_text = v.value_text;
    out.value_number = v.value_number;
    out.value_date = v.value_date;
    out.value_date_end = v.value_date_end;
    out.value_date_include_time = v.value_date_include_time;
    out.value_boolean = v.value_boolean;
    out.selected_options = v.selected_options;
    for (const auto& r : v.relations) out.relation_filenames.push_back(r.filename);
    out.rollup_unavailable = v.rollup_unavailable;
    out.rollup_pending = v.rollup_pending;
    out.rollup_values = v.rollup_values;
    return out;
}

// The way back from the engine, used for formula answers only. It is not the inverse of
// formula_cell_value: options, relations and the rollup fields are left at their defaults.
PropertyValue property_value_of(const wf::FormulaCellValue& v) {
    PropertyValue out;
    out.value_text = v.value_text;
    out.value_number = v.value_number;
    out.value_date = v.value_date;
    out.value_date_end = v.value_date_end;
    out.value_date_include_time = v.value_date_include_time;
    out.value_boolean = v.value_boolean;
    // The engine's result and the cell's result are different types, so the value crosses over as
    // JSON text that is parsed again.
    if (v.formula_result)
        out.formula_result =
            wtypes::FormulaEvaluationResult{nlohmann::json::parse(wf::to_json_text(*v.formula_result))};
    return out;
}

// Every requested Formula cell answered with the same error.
void answer_formula_error(const FormulaView& view, const std::vector<WorkspaceCellKey>& keys,
                          std::vector<wtypes::WorkspacePropertyCell>& cells, std::string_view code,
                          const std::string& message) {
    std::set<std::string, std::less<>> formulas;
    for (const auto& p : view.cell_properties)
        if (p.is_formula()) formulas.insert(p.id);
    wf::FormulaError error = wf::FormulaError::make(std::string(code), message);
    // Keys and cells are paired by position, and the loop stops at the shorter list. Cells of
    // other types keep the value they already have.
    for (size_t i = 0; i < keys.size() && i < cells.size(); ++i)
        if (formulas.count(keys[i].property_id))
            cells[i].value = property_value_of(wf::property_value_from_formula_result(wf::FormulaError::result(error)));
}

using KeySet = std::set<std::pair<std::string, std::string>>;

// Answers one request in passes, each starting from the current slot and snapshot. A pass reads
// the stored cells, then fills in Rollup values, then Formula values, and returns only if the
// workspace is still as it was at the start. `depth` is 0 for the caller's request and grows by
// one with each nested request; `chain` holds the Formula cells that the enclosing requests are
// still working on.
WorkspaceCellResponse exact_cells_at(WorkspaceAccess& access, const WorkspaceCellRequest& request, int depth,
                                     KeySet& chain) {
    for (int attempt = 1;; ++attempt) {
        // Attempts count from 1, so exactly kMaxExactCellAttempts passes are made before this
        // throws. Each `continue` below costs one, and a nested request counts its own.
        if (attempt > WorkspaceAccess::kMaxExactCellAttempts)
            throw Error("Workspace cells kept changing while they were read; try again");
        // Looked up again in each pass, so that a retry does not go on with a slot that has been
        // replaced.
        SlotHandle slot = access.slot_for_id(request.workspace_id);
        // What the request needs of the snapshot, copied, so that a write meanwhile can bring the
        // slot's snapshot up to date in place instead of copying it.
        struct Seen {
            WorkspaceDescriptor descriptor;
            std::vector<PropertyDef> properties;
            WorkspaceRevisions revisions;
        } snapshot;
        {
            // The inner block ends this shared hold on the cached snapshot before any cell is
            // read; only the copies live on.
            std::shared_ptr<const CachedWorkspaceOpenSnapshot> cached = slot->snapshot(access.loader());
            snapshot = Seen{cached->snapshot.descriptor, cached->snapshot.properties, cached->snapshot.revisions};
        }
        DatabaseContext context = slot->database_context();
        // The snapshot and the context are fetched one after the other. If the workspace moved in
        // between, the properties would belong to one place and the connection to another.
        if (!same_place(context.descriptor, snapshot.descriptor)) continue;

        std::vector<wtypes::WorkspacePropertyCell> cells;
        slot->database().with_exact_cell_connection(context, [&](SQLite::Database& db) {
            cells = values::get_workspace_cells_exact_with_conn(db, snapshot.properties, request.cells);
        });
        // Runs after the connection callback has returned and before the checks, so a change of
        // context made inside it is noticed by the next line.
        if (access.exact_cells_after_read) access.exact_cells_after_read();
        if (!same_context(slot->database_context(), context)) continue;

        // Called outside the connection callback above, because it asks for this slot's connection
        // itself and may go on to other workspaces.
        const StagedRollupValues rollups = access.exact_rollup_values(slot, snapshot.properties, request.cells);
        values::apply_exact_rollup_values(snapshot.properties, request.cells, cells, rollups);

        FormulaView view(snapshot.properties);
        if (view.any_formula) {
            // Keeps the order of request.cells, since the evaluation's results are written back to
            // `cells` by index.
            std::vector<wf::WorkspaceCellKey> requested;
            requested.reserve(request.cells.size());
            for (const auto& k : request.cells) requested.push_back({k.file_id, k.property_id});
            const auto inputs = wf::formula_dependency_keys(view.graph_properties, requested);
            wf::FormulaCellMap loaded;
            bool answered = false;
            if (!inputs.empty()) {
                // Inputs are read by a nested request; a chain of nested requests is bounded, and one
                // that asks again for a cell it is already reading is a cycle.
                bool cycle = false;
                // The chain is tested before this request's own cells join it, so a cell that
                // leads back to itself is caught one level down. Suppose F needs G and G needs F,
                // both arriving as inputs: depth 0 finds an empty chain and adds F, then depth 1,
                // reading G, finds F in the chain and answers G with the cycle error.
                for (const auto& k : inputs)
                    if (chain.count({k.file_id, k.property_id})) cycle = true;
                // A request at depth d may nest only while d + 1 is at most kMaxExactCellDepth.
                // The limit matters only for a request that has inputs; one without any is
                // evaluated at whatever depth it is.
                if (cycle || depth + 1 > WorkspaceAccess::kMaxExactCellDepth) {
                    answer_formula_error(view, request.cells, cells,
                                         cycle ? wf::code::kCycle : wf::code::kDependencyDepth,
                                         cycle ? "Formula inputs lead back to a cell being read"
                                               : "Formula inputs are nested too deeply");
                    answered = true;
                } else {
                    // The inputs go through the whole procedure again, with their own snapshot and
                    // checks, so Rollup inputs are computed just like requested ones.
                    WorkspaceCellRequest sub{
                        request.workspace_id, {}, WorkspaceCellDemand::Semantic, request.request_revision};
                    for (const auto& k : inputs) sub.cells.push_back({k.file_id, k.property_id});
                    KeySet added;
                    // Only keys that were not yet in the chain are noted in `added`. A key put
                    // there by an enclosing request must survive the cleanup below.
                    for (const auto& k : request.cells)
                        if (view.is_formula(k.property_id) && chain.insert({k.file_id, k.property_id}).second)
                            added.insert({k.file_id, k.property_id});
                    const WorkspaceCellResponse got = exact_cells_at(access, sub, depth + 1, chain);
                    // Gives the chain back as the caller passed it, so a further pass of this
                    // request does not take its own cells for a cycle. If the nested request
                    // throws, the whole exact_cells call ends and the chain goes with it.
                    for (const auto& k : added) chain.erase(k);
                    // An input without a value is still entered, as an empty one, so its key is
                    // present for the evaluation.
                    for (const auto& c : got.cells)
                        loaded.insert_or_assign(wf::WorkspaceCellKey{c.file_id, c.property_id},
                                                c.value ? formula_cell_value(*c.value) : wf::FormulaCellValue{});
                }
            }
            if (!answered) {
                // Also reached when there are no inputs; `loaded` is then empty.
                const auto results = wf::evaluate_exact_formula_values(view.cell_properties, requested, loaded);
                wf::apply_exact_formula_values(
                    view.cell_properties, requested, cells.size(), results,
                    [&](size_t i, wf::FormulaCellValue v) { cells[i].value = property_value_of(v); });
            }
        }

        // The rollups and formulas were computed after the first check, so the context is compared
        // once more.
        if (!same_context(slot->database_context(), context)) continue;
        // Compared with the snapshot of this pass, which also covers what a nested request read
        // later. If the catalog stood at 7 in the snapshot and a write has brought it to 8, the
        // cells may mix both states and the pass is repeated.
        const WorkspaceRevisions now = slot->revisions();
        if (now.properties != snapshot.revisions.properties || now.catalog != snapshot.revisions.catalog) continue;
        WorkspaceCellResponse out;
        out.workspace_id = request.workspace_id;
        out.request_revision = request.request_revision;
        // The schema revision is the one the property definitions were copied with; the catalog
        // revision has just been found equal to the snapshot's.
        out.schema_revision = snapshot.revisions.schema;
        out.catalog_revision = now.catalog;
        out.cells = std::move(cells);
        return out;
    }
}

}  // namespace

// The cell count is checked for the caller's request only, as nested requests enter exact_cells_at
// directly. The chain is local, so two concurrent calls cannot take each other's cells for a
// cycle.
WorkspaceCellResponse WorkspaceAccess::exact_cells(const WorkspaceCellRequest& request) {
    values::check_cell_count(request.cells.size());
    KeySet chain;
    return exact_cells_at(*this, request, 0, chain);
}

// Works in two phases. On the slot's own connection it finds each Rollup cell's related targets
// and settles the cells that need no target workspace; the rest are staged and computed
// afterwards, grouped by target. A cell that fails gets the unavailable marker and does not fail
// the request.
StagedRollupValues WorkspaceAccess::exact_rollup_values(const SlotHandle& slot,
                                                        const std::vector<PropertyDef>& properties,
                                                        const std::vector<WorkspaceCellKey>& cells) {
    StagedRollupValues out;
    // Points into `properties`, which must stay unchanged during the call. If an id occurs twice,
    // the first definition counts.
    std::map<std::string, const PropertyDef*, std::less<>> rollups;
    for (const auto& p : properties)
        if (p.type == PropertyType::Rollup) rollups.emplace(p.id, &p);
    if (cells.empty() || rollups.empty()) return out;
    bool any = false;
    for (const auto& c : cells) any = any || rollups.count(c.property_id);
    // Without a requested Rollup cell the database is not touched.
    if (!any) return out;

    // Null when the id is gone or now belongs to a property of another type; the cell then counts
    // as unreadable.
    auto relation_property = [&](const std::string& id) -> const PropertyDef* {
        for (const auto& p : properties)
            if (p.id == id && p.type == PropertyType::Relation) return &p;
        return nullptr;
    };
    // Staged rather than computed at once because a relation may point back to this same
    // workspace, whose connection is in use until the callback ends.
    std::vector<StagedRollup> staged;
    const DatabaseContext context = slot->database_context();
    slot->database().with_exact_cell_connection(context, [&](SQLite::Database& db) {
        for (const auto& cell : cells) {
            auto r = rollups.find(cell.property_id);
            if (r == rollups.end()) continue;
            const PropertyDef& rollup = *r->second;
            const std::pair<std::string, std::string> key{cell.file_id, cell.property_id};
            if (!rollup.config || !rollup.config->rollup_relation_property_id) {
                out.insert_or_assign(key, rollup_unavailable_value());
                continue;
            }
            const PropertyDef* relation = relation_property(*rollup.config->rollup_relation_property_id);
            std::vector<wtypes::RelationTarget> related;
            bool readable = relation != nullptr;
            if (readable) {
                try {
                    related = values::relation_targets_for_member_with_conn(db, cell.file_id, relation->id);
                } catch (const std::exception&) {
                    readable = false;  // the reason is not shown in a cell
                }
            }
            if (!readable) {
                out.insert_or_assign(key, rollup_unavailable_value());
                continue;
            }
            // Decided before the target is looked at, so a cell without related entries gets its
            // value even if the relation names no target workspace.
            if (rollup.config->rollup_calculation == "count-related" || related.empty()) {
                out.insert_or_assign(key, evaluate_rollup_with_conn(nullptr, rollup, related, nullptr));
                continue;
            }
            if (!relation->config || (!relation->config->target_workspace_id && !relation->config->target_collection)) {
                out.insert_or_assign(key, rollup_unavailable_value());
                continue;
            }
            StagedRollup s;
            // The id wins when the relation has both an id and a folder path.
            if (relation->config->target_workspace_id) {
                s.kind = StagedRollup::TargetKind::Id;
                s.target = *relation->config->target_workspace_id;
            } else {
                s.kind = StagedRollup::TargetKind::Path;
                s.target = *relation->config->target_collection;
            }
            s.related = std::move(related);
            s.rollup = rollup;
            s.cell = cell;
            staged.push_back(std::move(s));
        }
    });

    // One pass per target workspace, the group's cells in staging order; the own connection is free.
    std::vector<std::string> order;
    // Holds pointers into `staged`, which no longer grows from here on.
    std::map<std::string, std::vector<const StagedRollup*>> groups;
    for (const auto& s : staged) {
        // The prefix keeps an id and a path with the same text apart, and it gives all cells of a
        // group the same kind, so the first cell can speak for the group below.
        const std::string group = (s.kind == StagedRollup::TargetKind::Id ? "id:" : "path:") + s.target;
        // The map sorts its keys, so the order of first appearance is kept separately: targets B,
        // A, B give the order B, A, with two cells in B's group.
        if (!groups.count(group)) order.push_back(group);
        groups[group].push_back(&s);
    }
    for (const auto& name : order) {
        const auto& group = groups[name];
        // Collected here and merged only after the whole group has succeeded. If the third of five
        // cells throws, the two finished values are dropped and all five are marked unavailable,
        // while other groups go on.
        std::vector<std::pair<std::pair<std::string, std::string>, PropertyValue>> results;
        try {
            SlotHandle target = group.front()->kind == StagedRollup::TargetKind::Id
                                    ? slot_for_id(group.front()->target)
                                    : slot_for_path(group.front()->target);
            auto target_snapshot = target->snapshot(loader());
            const DatabaseContext target_context = target->database_context();
            // A slot opened earlier keeps its connection after the folder has gone (moved, unmounted):
            // its cells are not read from what it left behind.
            std::error_code ec;
            if (!std::filesystem::is_directory(target_context.descriptor.root_path, ec))
                throw Error(fmt::format("Workspace root is unavailable: {}", target_context.descriptor.root_path));
            target->database().with_connection_mut(target_context, [&](SQLite::Database& db) {
                for (const StagedRollup* s : group)
                    results.push_back(
                        {{s->cell.file_id, s->cell.property_id},
                         evaluate_rollup_with_conn(&db, s->rollup, s->related, &target_snapshot->snapshot.properties)});
            });
        } catch (const std::exception&) {
            // A target workspace that cannot be resolved, snapshotted or connected.
            for (const StagedRollup* s : group)
                out.insert_or_assign({s->cell.file_id, s->cell.property_id}, rollup_unavailable_value());
            continue;
        }
        for (auto& [key, value] : results) out.insert_or_assign(key, std::move(value));
    }
    return out;
}

}  // namespace korvel::folder_store::workspace_access
