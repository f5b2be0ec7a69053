#pragma once
// The evaluation of one Rollup cell: the values that the members related to a file carry in one
// property of the target workspace, summarised by the rollup's calculation (names, values, counts,
// sum, average, min, max, earliest, latest).
//
// Rollup values are never stored. The access runtime stages each requested cell on the source
// workspace (its relation targets) and evaluates it here on the target workspace's connection, under
// that connection's lock; nothing here takes a lock or keeps state between calls.
#include <optional>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "services/workspace/types.hpp"

namespace korvel::services::workspace::values {

namespace types = services::workspace::types;

// The value of a Rollup cell whose configuration is `rollup` over the cell's `related` targets, reading
// their source values on `db` with the target workspace's `target_properties`. Both may be null when
// nothing has to be read: "count-related" (the number of targets) and a cell without targets ("sum"
// and the counts 0, every other calculation an empty value). Never fails: a missing configuration, a
// source property the target does not have (or one of type rollup or formula), no connection where one
// is needed, and any related member that is missing, not active or unreadable answer a value with only
// `rollupUnavailable` set. Only `valueNumber`, `valueDate`, `rollupValues`, `rollupOptions` and
// `rollupUnavailable` are ever set.
types::PropertyValue evaluate_rollup_with_conn(const std::optional<types::PropertyConfig>& rollup,
                                               const std::vector<types::RelationTarget>& related, SQLite::Database* db,
                                               const std::vector<types::PropertyDef>* target_properties);

}  // namespace korvel::services::workspace::values
