#pragma once
// The workspace command families, one registration function each (one file or a few per family).
namespace korvel::lib::dispatch {
class CommandTable;
}

namespace korvel::commands::workspace {

// Cell writes and reads, derived-value no-ops, open snapshot and exact cells (cells.cpp).
void register_cell_commands(lib::dispatch::CommandTable& t);
// Registry queries and registration, schema, saved views and page configuration, member files and
// backlinks (folders.cpp).
void register_folder_commands(lib::dispatch::CommandTable& t);
// Property schema, options, formula properties, folder tags of a file (properties.cpp).
void register_property_commands(lib::dispatch::CommandTable& t);
// Relation cells, relation properties, the two-way lifecycle (relations.cpp).
void register_relation_commands(lib::dispatch::CommandTable& t);
// File notes, global tags, wiki-link and relation-target search, the property browser (links.cpp).
void register_link_commands(lib::dispatch::CommandTable& t);
// Reconcile commands, storage transitions, missing workspaces, portable bundles (lifecycle.cpp).
void register_lifecycle_commands(lib::dispatch::CommandTable& t);

}  // namespace korvel::commands::workspace
