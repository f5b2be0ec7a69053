/*
 * Checks formula definitions on a private copy of the property list, in which each stored
 * definition is read from JSON once. A new formula is validated and its declared type compared
 * with the inferred one. For an update, the edited configuration goes into the copy first, then
 * its dependents are typed again in dependency order, each new type written back before the next
 * pass reads it; the closure computed this way must match the submitted one. The equality check
 * needs no copy and reads the stored and submitted definitions side by side. A definition that
 * does not read becomes a message or a false answer, not an exception.
 */
#include "services/workspace/formula_checks.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "services/workspace_formula/graph.hpp"
#include "services/workspace_formula/inference.hpp"
#include "services/workspace_formula/records.hpp"
#include "services/workspace_formula/validation.hpp"

namespace korvel::services::workspace::formula_checks {

namespace wf = korvel::services::workspace_formula;

namespace {

// The formula engine's record of a configuration's definition, read from its JSON form as a
// configuration member (throws the reader's message).
wf::FormulaDefinition read_definition(const types::FormulaDefinition& d) {
    return wf::read_json_value<wf::FormulaDefinition>(types::to_value(d), 2);
}

// A deep copy of the properties with their definitions read, and the views the formula walks take.
// Configurations are replaced in place; every view stays valid (the records never move).
class Workspace {
public:
    // Construction does not stop at a definition that fails to read: its pointer stays null, the
    // first such failure in list order is kept in `error`, and the other properties are still
    // loaded. Callers therefore look at `error` before they use the views.
    explicit Workspace(std::span<const PropertyDef> properties) : props_(properties.begin(), properties.end()) {
        // Both vectors get their final size here and never grow, so the span handed out by
        // `views()` and the indexes from `find` hold for the object's lifetime.
        definitions_.resize(props_.size());
        views_.resize(props_.size());
        for (size_t i = 0; i < props_.size(); ++i) {
            const auto& config = props_[i].config;
            if (config && config->formula) {
                try {
                    definitions_[i] = std::make_unique<wf::FormulaDefinition>(read_definition(*config->formula));
                } catch (const std::exception& e) {
                    if (!error)
                        error = fmt::format("Failed to decode config for property {}: {}", props_[i].id, e.what());
                }
            }
            refresh(i);
        }
    }
    // The views hold raw pointers to definitions owned by this object; in a copy they would still
    // point at those of the source.
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    std::optional<std::string> error;  // a stored definition that does not read

    std::optional<size_t> find(std::string_view id) const {
        for (size_t i = 0; i < props_.size(); ++i)
            if (props_[i].id == id) return i;
        return std::nullopt;
    }
    const PropertyDef& property(size_t i) const { return props_[i]; }
    // Null for a property without a formula. The pointer ends with the next `replace` of the same
    // property, which frees the old definition.
    const wf::FormulaDefinition* definition(size_t i) const { return definitions_[i].get(); }
    std::span<const wf::FormulaProperty> views() const { return views_; }

    // Puts `config` in place of property i's configuration; the reader's message when its
    // definition does not read (nothing changed then).
    std::optional<std::string> replace(size_t i, const PropertyConfig& config) {
        // The new definition is read before anything is assigned, so a failure leaves
        // configuration, definition and view agreeing with each other.
        std::unique_ptr<wf::FormulaDefinition> definition;
        if (config.formula) {
            try {
                definition = std::make_unique<wf::FormulaDefinition>(read_definition(*config.formula));
            } catch (const std::exception& e) {
                return e.what();
            }
        }
        props_[i].config = config;
        // This frees the old definition while the view still points at it; `refresh` has to follow
        // at once.
        definitions_[i] = std::move(definition);
        refresh(i);
        return std::nullopt;
    }

private:
    // Rebuilds the view of one property as a whole, so a rollup type of an earlier configuration
    // does not linger. It must run after any change to the record or its definition.
    void refresh(size_t i) {
        const PropertyDef& p = props_[i];
        wf::FormulaProperty v{p.id, p.display_name, types::to_string(p.type), definitions_[i].get(), std::nullopt};
        if (p.config && p.config->rollup_output_type) v.rollup_output_type = *p.config->rollup_output_type;
        views_[i] = v;
    }

    std::vector<PropertyDef> props_;
    std::vector<std::unique_ptr<wf::FormulaDefinition>> definitions_;
    std::vector<wf::FormulaProperty> views_;
};

std::string stale_type_message(const wf::FormulaValueType& declared, const wf::FormulaValueType& inferred) {
    return fmt::format("Formula output type is stale or invalid: declared {}, inferred {}",
                       wf::formula_type_name(declared), wf::formula_type_name(inferred));
}

// Validation, then inference against the same properties, then the declared type.
std::optional<std::string> check_definition(const Workspace& ws, std::optional<std::string_view> id,
                                            const wf::FormulaDefinition* definition) {
    // Both callers pass a definition that exists: creation has read one, and the update has
    // required a formula and replaced it successfully.
    if (auto e = wf::validate_formula_config(ws.views(), id, "formula", definition)) return e;
    auto inferred = wf::infer_formula_output_type(definition->ast, ws.views());
    // The outcome holds a type once no error is found in it, which is why the error is tested
    // before the type is dereferenced.
    if (auto* e = wf::outcome_error(inferred)) return *e;
    if (!(*wf::outcome_type(inferred) == definition->output_type))
        return stale_type_message(definition->output_type, *wf::outcome_type(inferred));
    return std::nullopt;
}

// Two ids "a" and "b" give "a, b"; an empty list gives "none", so the closure message reads
// "missing: a, b; unexpected: none".
std::string id_list(const std::vector<std::string>& ids) {
    if (ids.empty()) return "none";
    std::string out;
    for (const auto& id : ids) out += (out.empty() ? "" : ", ") + id;
    return out;
}

}  // namespace

std::optional<std::string> validate_formula_create_config(std::span<const PropertyDef> properties, PropertyType type,
                                                          const std::optional<PropertyConfig>& config) {
    // Leaving before the copy is built means that a stored formula that does not read blocks new
    // formulas only, not properties of other types.
    if (type != PropertyType::Formula) return std::nullopt;
    Workspace ws(properties);
    if (ws.error) return ws.error;
    std::optional<wf::FormulaDefinition> definition;
    if (config && config->formula) {
        try {
            definition = read_definition(*config->formula);
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    // Without a definition there is no tree to infer from, so the validator's answer to a null
    // definition is the result.
    if (!definition) return wf::validate_formula_config(ws.views(), std::nullopt, "formula", nullptr);
    return check_definition(ws, std::nullopt, &*definition);
}

std::optional<std::string> validate_generic_property_config_update(std::span<const PropertyDef> properties,
                                                                   std::string_view property_id) {
    for (const auto& p : properties) {
        if (p.id != property_id) continue;
        if (p.type == PropertyType::Formula)
            return "Formula configuration updates must use update_formula_property_cmd";
        return std::nullopt;
    }
    return fmt::format("Property not found: {}", property_id);
}

std::variant<FormulaConfigs, std::string> verify_formula_retype_configs(std::span<const PropertyDef> properties,
                                                                        std::string_view edited_id,
                                                                        const FormulaConfigs& submitted) {
    auto edited_entry = submitted.find(std::string(edited_id));
    if (edited_entry == submitted.end())
        return std::string("Formula update is missing the edited property configuration");
    Workspace ws(properties);
    if (ws.error) return *ws.error;

    auto edited = ws.find(edited_id);
    if (!edited) return fmt::format("Formula property was not found: {}", edited_id);
    if (ws.property(*edited).type != PropertyType::Formula)
        return fmt::format("Property is not a Formula: {}", edited_id);
    if (!edited_entry->second.formula) return std::string("Formula configuration is required");
    // The edited configuration goes in before the checks and the dependents walk, so that both see
    // its new references and its new output type.
    if (auto e = ws.replace(*edited, edited_entry->second)) return *e;
    if (auto e = check_definition(ws, edited_id, ws.definition(*edited))) return *e;

    FormulaConfigs expected;
    // The edited entry is taken from the submission itself, so the final comparison tests only the
    // dependents against values computed here.
    expected.emplace(std::string(edited_id), edited_entry->second);

    // The dependents, retyped in passes: a formula once none of the formulas it reads is pending,
    // so that it is typed with the new types of those it reads.
    std::vector<std::string> pending;
    // The edited formula is kept out of the pending list: its type is already settled, and while
    // pending it would block each formula that reads it.
    for (auto& id : wf::formula_dependents(ws.views(), edited_id))
        if (id != edited_id) pending.push_back(std::move(id));
    // Example: A is edited, B reads A, C reads A and B. The first pass starts with B and C
    // pending; B is ready, C waits for B. The second pass has only C left and types it with B's
    // new type.
    while (!pending.empty()) {
        std::set<std::string, std::less<>> waiting(pending.begin(), pending.end());
        std::vector<std::string> ready;
        for (const auto& id : pending) {
            auto i = ws.find(id);
            const wf::FormulaDefinition* d = i ? ws.definition(*i) : nullptr;
            if (!d) continue;
            bool blocked = std::any_of(d->dependencies.begin(), d->dependencies.end(),
                                       [&](const std::string& dep) { return waiting.count(dep) != 0; });
            if (!blocked) ready.push_back(id);
        }
        // A pass that releases nothing would repeat for ever. Two pending formulas that read each
        // other end here, since each waits for the other.
        if (ready.empty()) return std::string("The dependent Formula graph contains a cycle and cannot be retyped");
        // Formulas in one pass do not read each other, because a pending dependency would have
        // blocked them; their order within the pass has no effect.
        for (const auto& id : ready) {
            auto i = ws.find(id);
            if (!i) return fmt::format("Formula property was not found: {}", id);
            const PropertyDef& p = ws.property(*i);
            const wf::FormulaDefinition* d = ws.definition(*i);
            if (!p.config || !p.config->formula || !d)
                return fmt::format("Formula {} has no definition", p.display_name);
            auto inferred = wf::infer_formula_output_type(d->ast, ws.views());
            if (auto* e = wf::outcome_error(inferred))
                return fmt::format("Dependent Formula \u201c{}\u201d would become invalid: {}", p.display_name, *e);
            // A dependent whose type stays the same is not part of the closure, and submitting it
            // anyway is reported as unexpected. Formulas that read it are still visited, as they
            // are in the pending list themselves.
            if (*wf::outcome_type(inferred) == d->output_type) continue;
            // A copy is needed: `replace` overwrites the record behind `p` and frees the
            // definition behind `d`, so neither old value may be used after it.
            PropertyConfig retyped = *p.config;
            retyped.formula->output_type = wf::to_json_value(*wf::outcome_type(inferred));
            if (auto e = ws.replace(*i, retyped)) return *e;
            expected.insert_or_assign(id, std::move(retyped));
        }
        std::set<std::string> done(ready.begin(), ready.end());
        std::erase_if(pending, [&](const std::string& id) { return done.count(id) != 0; });
    }

    // Validation is repeated once all types are settled, since the edited formula was first
    // checked while its dependents still had their old types.
    for (const auto& [id, _] : expected) {
        auto i = ws.find(id);
        if (!i) return fmt::format("Formula property was not found: {}", id);
        if (auto e = wf::validate_formula_config(ws.views(), id, "formula", ws.definition(*i))) return *e;
    }

    // Example: A is edited and changes the type of B, but A and C are submitted. B is then missing
    // and C unexpected.
    std::vector<std::string> missing, unexpected;
    for (const auto& [id, _] : expected)
        if (!submitted.count(id)) missing.push_back(id);
    for (const auto& [id, _] : submitted)
        if (!expected.count(id)) unexpected.push_back(id);
    if (!missing.empty() || !unexpected.empty())  // both already in byte order (map keys)
        return fmt::format("Formula update closure is stale or invalid (missing: {}; unexpected: {})", id_list(missing),
                           id_list(unexpected));

    // The key sets are equal from here on, so `at` finds each id. The JSON forms are compared,
    // which catches a difference in any encoded member, not just in the formula.
    for (const auto& [id, config] : expected) {
        types::json want, got;
        try {
            want = types::to_value(config);
        } catch (const std::exception& e) {
            return fmt::format("Failed to encode expected Formula config: {}", e.what());
        }
        try {
            got = types::to_value(submitted.at(id));
        } catch (const std::exception& e) {
            return fmt::format("Failed to encode submitted Formula config: {}", e.what());
        }
        if (want != got) return fmt::format("Formula update closure is stale or invalid for property: {}", id);
    }
    return expected;
}

bool formula_config_updates_are_evaluation_semantically_equal(std::span<const PropertyDef> properties,
                                                              const FormulaConfigs& closure) {
    // An id that is not in the list, or a side without a formula, counts as a change. An empty
    // closure has nothing that differs and gives true.
    for (const auto& [id, config] : closure) {
        auto p = std::find_if(properties.begin(), properties.end(), [&](const PropertyDef& d) { return d.id == id; });
        if (p == properties.end()) return false;
        if (!p->config || !p->config->formula || !config.formula) return false;
        wf::FormulaDefinition before, after;
        try {
            before = read_definition(*p->config->formula);
            after = read_definition(*config.formula);
        } catch (const std::exception&) {
            return false;  // a definition that does not read is no evidence of equality
        }
        if (before.version != after.version) return false;
        if (!(wf::semantic_ast(before.ast) == wf::semantic_ast(after.ast))) return false;
        if (!(before.output_type == after.output_type)) return false;
        if (before.dependencies != after.dependencies) return false;
    }
    return true;
}

}  // namespace korvel::services::workspace::formula_checks
