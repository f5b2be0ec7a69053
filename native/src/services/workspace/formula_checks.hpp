#pragma once
// The checks that keep stored formula definitions trustworthy when a Formula property is created
// or changed: the definition of a new property (its declared output type included), the refusal of
// formula configurations in the generic property update, the verification of a formula update
// together with the dependent formulas it retypes, and whether an update changes what any formula
// evaluates to. They work on the property list as loaded on the writer's connection (display order,
// global slot properties included), never change it, and report a failure as one message text.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "services/workspace/types.hpp"

namespace korvel::services::workspace::formula_checks {

using types::PropertyConfig;
using types::PropertyDef;
using types::PropertyType;

// Property id → its complete configuration (the `formulaConfigs` of a formula update).
using FormulaConfigs = std::map<std::string, PropertyConfig>;

// A new property of type `type` with `config`: for a Formula property its definition must pass
// validation (it stands under the key of a new formula) and declare the type that inference gives.
// Other types pass at once.
std::optional<std::string> validate_formula_create_config(std::span<const PropertyDef> properties, PropertyType type,
                                                          const std::optional<PropertyConfig>& config);

// A configuration sent through the generic property update: refused for a Formula property
// (whatever it holds), "Property not found: {}" for an unknown id, accepted otherwise.
std::optional<std::string> validate_generic_property_config_update(std::span<const PropertyDef> properties,
                                                                   std::string_view property_id);

// The configurations to store for an update of Formula `edited_id`: the submitted one of the edited
// property plus every dependent formula whose output type changes with it (its stored configuration
// with only `outputType` replaced). The submission must hold exactly that closure, each dependent as
// it is expected; otherwise the message of the first failure.
std::variant<FormulaConfigs, std::string> verify_formula_retype_configs(std::span<const PropertyDef> properties,
                                                                        std::string_view edited_id,
                                                                        const FormulaConfigs& submitted);

// True when no configuration of `closure` changes what a formula evaluates to: same version, the
// same tree apart from node ids, spans and property display names, the same declared output type
// and the same dependencies in order. Compared with the properties as loaded, before any write.
bool formula_config_updates_are_evaluation_semantically_equal(std::span<const PropertyDef> properties,
                                                              const FormulaConfigs& closure);

}  // namespace korvel::services::workspace::formula_checks
