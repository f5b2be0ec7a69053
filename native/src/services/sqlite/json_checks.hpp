#pragma once
// json_valid() and json_type() for the CHECK constraints of our stores' schemas (the profile store's and
// the bundles'), which every connection to such a store registers.
#include <SQLiteCpp/Database.h>

namespace korvel::services::sqlite {

// Registers json_valid() and json_type() on the connection as innocuous functions, so that CHECK
// constraints using them run with trusted_schema off (this SQLite does not mark its own JSON functions
// innocuous). Every connection to a store whose schema uses them calls this; false on failure.
bool register_json_check_functions(SQLite::Database& db);

}  // namespace korvel::services::sqlite
