#pragma once
// The relation edges of one source cell (member, relation property), stored in the source folder's
// relations table. SetRelations replaces them as a whole inside the domain commit; every edge of a cell
// carries the revision of its last replacement. Targets are not tied to any row: they usually live in
// another folder's bundle.
#include <SQLiteCpp/Database.h>

#include "folder_store/structured/domain.hpp"

namespace korvel::folder_store::structured::domain {

AppliedIntent apply_set_relations(SQLite::Database& db, SetRelations intent);

}  // namespace korvel::folder_store::structured::domain

namespace korvel::folder_store::structured {

// The cell's edges as folder_store::list_structured_relations_for_cell_on orders them, with this store's errors.
std::vector<RelationRecord> list_cell_relations(SQLite::Database& db, const Uuid& member_id, const Uuid& property_id);

}  // namespace korvel::folder_store::structured
