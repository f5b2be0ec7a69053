/*
 * Answers which formulas read which: whether they form a cycle, whether a chain is too long, what
 * depends on one property, and which plain cells a set of formula cells needs. The first two walk
 * a FormulaGraph, where a vector keeps the entries in insertion order and an index maps each key
 * to its position; the last two walk the property definitions directly. The searches hold views
 * and pointers into their input, so it must not change while they run.
 */
#include "services/workspace_formula/graph.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "services/workspace_formula/errors.hpp"

namespace korvel::services::workspace_formula {

void FormulaGraph::add(std::string key, std::vector<std::string> dependencies) {
    auto it = index_.find(key);
    // A key added again keeps its first position and only takes the new dependencies, so the start
    // order of the walks stays the same.
    if (it != index_.end()) {
        entries_[it->second].second = std::move(dependencies);
        return;
    }
    // The index copies the key before the entry takes it by move, and the size before the append
    // is the new entry's position.
    index_.emplace(key, entries_.size());
    entries_.emplace_back(std::move(key), std::move(dependencies));
}

// The pointer lasts until a new key is added, since a growing vector may move its entries.
const std::pair<std::string, std::vector<std::string>>* FormulaGraph::entry(std::string_view key) const {
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &entries_[it->second];
}

const std::vector<std::string>* FormulaGraph::dependencies(std::string_view key) const {
    const auto* e = entry(key);
    return e ? &e->second : nullptr;
}

// Depth-first with an explicit stack: a workspace copied from anywhere may hold any number of
// formula properties in one chain, so the search never recurses.
std::optional<std::vector<std::string>> find_formula_cycle(const FormulaGraph& graph) {
    std::unordered_set<std::string_view> finished;
    struct Frame {
        std::string_view key;
        const std::vector<std::string>* deps;
        size_t next;
    };
    for (const auto& [start, start_deps] : graph.entries()) {
        if (finished.count(start)) continue;
        std::vector<std::string_view> path{start};
        std::unordered_set<std::string_view> on_path{start};
        std::vector<Frame> stack{{start, &start_deps, 0}};
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next < top.deps->size()) {
                std::string_view dep = (*top.deps)[top.next++];
                const auto* dep_entry = graph.entry(dep);
                // A dependency without an entry has nothing to follow, and a finished key was
                // already found to lead to no cycle.
                if (!dep_entry || finished.count(dep)) continue;
                if (on_path.count(dep)) {
                    // With A reading B, B reading C and C reading B, the path is A, B, C; the copy
                    // starts at B and gives B, C, B, without the lead-in A.
                    auto from = std::find(path.begin(), path.end(), dep);
                    std::vector<std::string> cycle(from, path.end());
                    cycle.emplace_back(dep);
                    return cycle;
                }
                // Views of the graph's own key texts, which outlive the search.
                std::string_view owned = dep_entry->first;
                path.push_back(owned);
                on_path.insert(owned);
                stack.push_back({owned, &dep_entry->second, 0});
            } else {
                // `top` refers into the stack, so its key is read before the pop.
                on_path.erase(top.key);
                finished.insert(top.key);
                path.pop_back();
                stack.pop_back();
            }
        }
    }
    return std::nullopt;
}

namespace {

struct DepthCheck {
    const FormulaGraph& graph;
    std::unordered_map<std::string, size_t> memo;

    // Recursion is bounded: a visit deeper than the chain limit fails before it looks further.
    std::optional<size_t> visit(const std::string& key, size_t depth) {
        // A cycle ends here too, because its keys never get a stored length and the depth keeps
        // growing; it is then reported as a chain that is too long.
        if (depth > kMaxFormulaChain) return std::nullopt;
        if (auto it = memo.find(key); it != memo.end()) return it->second;
        size_t length = 1;
        for (const auto& dep : *graph.dependencies(key)) {
            if (!graph.contains(dep)) continue;
            auto l = visit(dep, depth + 1);
            if (!l) return std::nullopt;
            length = std::max(length, *l + 1);
        }
        memo.emplace(key, length);
        return length;
    }
};

std::string chain_message() {
    return fmt::format("Formula dependency chain exceeds the {} property limit", kMaxFormulaChain);
}

}  // namespace

std::optional<std::string> validate_formula_dependency_depth(const FormulaGraph& graph) {
    DepthCheck check{graph, {}};
    for (const auto& [key, _] : graph.entries()) {
        auto l = check.visit(key, 1);
        // The length is tested as well, because a stored length stops the descent: once a chain of
        // 64 is known, a formula reading its head finds that 64 at depth 2 and gets 65.
        if (!l || *l > kMaxFormulaChain) return chain_message();
    }
    return std::nullopt;
}

std::vector<std::string> formula_dependents(std::span<const FormulaProperty> properties, std::string_view target) {
    std::set<std::string, std::less<>> affected{std::string(target)};
    std::set<std::string_view> added;
    std::vector<std::string> result;
    bool changed = true;
    // Passes repeat until one adds nothing, so a reader listed before what it reads is still
    // found: with C reading B listed before B reading A, target A gives B in the first pass and C
    // in the second.
    while (changed) {
        changed = false;
        for (const auto& p : properties) {
            if (!p.is_formula() || added.count(p.id)) continue;
            bool reads = p.id == target;
            if (!reads && p.formula)
                for (const auto& dep : p.formula->dependencies)
                    if (affected.count(dep)) {
                        reads = true;
                        break;
                    }
            if (!reads) continue;
            result.emplace_back(p.id);
            added.insert(p.id);
            affected.insert(std::string(p.id));
            changed = true;
        }
    }
    return result;
}

namespace {

struct KeyCollector {
    std::unordered_map<std::string_view, const FormulaProperty*> formulas;
    std::unordered_set<std::string_view> all;
    std::set<WorkspaceCellKey> out;
    std::unordered_set<std::string_view> path;

    void collect(const std::string& file_id, std::string_view property_id, size_t depth) {
        // Past the limit the walk stops without an error, and cells read only from deeper formulas
        // are left out.
        if (depth > kMaxDependencyChain) return;
        // The path holds just the formulas between the request and this one, so a cycle stops
        // here, while a formula reached by two branches is walked again and the output set drops
        // the repeats.
        if (!path.insert(property_id).second) return;
        auto it = formulas.find(property_id);
        if (it != formulas.end() && it->second->formula) {
            for (const auto& dep : it->second->formula->dependencies) {
                // Formulas are followed, other known properties become output cells, and ids of no
                // listed property are dropped.
                if (formulas.count(dep))
                    collect(file_id, dep, depth + 1);
                else if (all.count(dep))
                    out.insert({file_id, dep});
            }
        }
        path.erase(property_id);
    }
};

}  // namespace

std::vector<WorkspaceCellKey> formula_dependency_keys(std::span<const FormulaProperty> properties,
                                                      std::span<const WorkspaceCellKey> requested) {
    KeyCollector c;
    for (const auto& p : properties) {
        c.all.insert(p.id);
        if (p.is_formula()) c.formulas.emplace(p.id, &p);
    }
    for (const auto& cell : requested) {
        if (!c.formulas.count(cell.property_id)) continue;
        c.path.clear();
        c.collect(cell.file_id, cell.property_id, 1);
    }
    return {c.out.begin(), c.out.end()};
}

}  // namespace korvel::services::workspace_formula
