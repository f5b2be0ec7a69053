#pragma once
// A member's cell of one folder property: at most one member_scalar_values row and any number of
// member_option_values rows. SetCell replaces the cell as a whole inside the domain commit; the read
// runs on any open bundle connection. Global-slot rows of the member are neither changed nor read here.
#include <cstdint>

#include <SQLiteCpp/Database.h>

#include "folder_store/structured/domain.hpp"

namespace korvel::folder_store::structured::domain {

// The revision restarts at 1 whenever the cell had no scalar row (never written, cleared, or written
// with options only); otherwise it is the replaced row's plus one.
AppliedIntent apply_set_cell(SQLite::Database& db, SetCell intent);

// Stores the scalar row of (member, property) with the given revision. A revision above 1 is the
// stored row's plus one (stored revisions are positive): that row takes the value in place. Revision 1
// inserts the cell's first row.
void put_scalar(SQLite::Database& db, const Uuid& member_id, const Uuid& property_id, const ScalarWrite& scalar,
                uint64_t value_revision);

}  // namespace korvel::folder_store::structured::domain

namespace korvel::folder_store::structured {

// The cell as stored (folder_store::get_structured_cell_value_on answers it with the folder store's errors).
CellValueRecord read_cell(SQLite::Database& db, const Uuid& member_id, const Uuid& property_id);

}  // namespace korvel::folder_store::structured
