#pragma once
// Reads many cells of one bundle with the statements prepared once: what get_structured_cell_value_on
// and list_structured_relations_for_cell_on answer for a cell, without preparing three statements per
// cell. Lives as long as one read on one connection; errors as those two functions give them.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "folder_store/structured/value_intents.hpp"

namespace korvel::folder_store {

class StructuredCellReader {
public:
    explicit StructuredCellReader(SQLite::Database& db) : db_(db) {}
    structured::CellValueRecord cell(const structured::Uuid& member_id, const structured::Uuid& property_id);
    std::vector<structured::RelationRecord> relations(const structured::Uuid& source_member_id,
                                                      const structured::Uuid& source_property_id);

    // Every stored cell and relation edge of one property, by the source member's id text, each as
    // cell() and relations() answer it for that member (a member with no entry has an empty cell and
    // no edges): one pass over the property's rows instead of one query per cell.
    struct PropertyListing {
        std::map<std::string, structured::CellValueRecord, std::less<>> cells;
        std::map<std::string, std::vector<structured::RelationRecord>, std::less<>> relations;
    };
    PropertyListing property(const structured::Uuid& property_id);

private:
    SQLite::Database& db_;
    std::optional<SQLite::Statement> scalar_, options_, relations_;
};

}  // namespace korvel::folder_store
