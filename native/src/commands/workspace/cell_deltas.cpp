#include "commands/workspace/cell_deltas.hpp"

#include <algorithm>
#include <map>
#include <tuple>

namespace korvel::commands::workspace {

namespace {

bool reads(const types::PropertyDef& p, const std::string& property_id) {
    if (!p.config || !p.config->formula) return false;
    const auto& deps = p.config->formula->dependencies;
    return std::find(deps.begin(), deps.end(), property_id) != deps.end();
}

types::WorkspaceCellDelta pending(const std::string& workspace_id, const std::string& workspace_path,
                                  const std::string& file_id, const std::string& file_path,
                                  const std::string& property_id, uint64_t version) {
    types::WorkspaceCellDelta d;
    d.workspace_id = workspace_id;
    d.workspace_path = workspace_path;
    d.file_id = file_id;
    d.file_path = file_path;
    d.property_id = property_id;
    d.operation = "pending";
    types::PropertyValue v;
    v.formula_result = types::FormulaEvaluationResult::pending();
    d.value = std::move(v);
    d.mutation_version = version;
    return d;
}

}  // namespace

std::vector<types::WorkspaceCellDelta> post_commit_formula_invalidations(
    const services::workspace::WorkspaceDescriptor& descriptor, const std::vector<types::PropertyDef>& properties,
    const std::string& file_id, const std::string& file_path, const std::string& property_id, uint64_t mutation_version,
    const std::vector<types::WorkspaceCellDelta>& further) {
    std::vector<types::WorkspaceCellDelta> out;
    for (const auto& p : properties) {
        if (p.type != types::PropertyType::Formula) continue;
        if (p.id == property_id || reads(p, property_id))
            out.push_back(
                pending(descriptor.workspace_id, descriptor.root_path, file_id, file_path, p.id, mutation_version));
    }
    for (const auto& n : further) {
        for (const auto& p : properties) {
            if (p.type != types::PropertyType::Formula || !reads(p, n.property_id)) continue;
            out.push_back(pending(n.workspace_id, n.workspace_path, n.file_id, n.file_path, p.id, n.mutation_version));
        }
    }
    return out;
}

void extend_unique_cell_deltas(std::vector<types::WorkspaceCellDelta>& target,
                               const std::vector<types::WorkspaceCellDelta>& incoming) {
    using Key = std::tuple<std::string, std::string, std::string>;
    std::map<Key, size_t> index;
    for (size_t i = 0; i < target.size(); ++i)
        index[{target[i].workspace_id, target[i].file_id, target[i].property_id}] = i;
    for (const auto& n : incoming) {
        Key key{n.workspace_id, n.file_id, n.property_id};
        auto it = index.find(key);
        if (it != index.end()) {
            if (n.mutation_version > target[it->second].mutation_version) target[it->second] = n;
            continue;
        }
        index.emplace(std::move(key), target.size());
        target.push_back(n);
    }
}

}  // namespace korvel::commands::workspace
