#pragma once
// A Workspace Folder's schema as the interface edits it (`WorkspaceSchema`): its display name, icon
// and icon colour, page settings, default view and saved views live in the bundle's presentation.json
// and are mapped here in both directions; the property list lives in metadata.db (properties.hpp)
// and is not part of this mapping.
//
// A write loads the presentation, edits its JSON value and replaces the authored presentation on the
// condition that its revision is still the loaded one, so a change made by another writer in between
// makes the write fail instead of being overwritten. Members of the document the schema does not
// describe are kept, and so are the other view settings of "folderDefaults" (view mode, columns, …):
// a write changes only its "sortBy", "sortDirection" and "groupByProperty".
//
// Errors are thrown as korvel::Error whose message is the text answered.
#include <string>

#include <nlohmann/json.hpp>

#include "folder_store/state.hpp"
#include "services/workspace/schema.hpp"

#include "services/workspace/descriptors.hpp"

namespace korvel::services::workspace::db {

namespace types = services::workspace::types;

using types::WorkspacePageConfig;
using types::WorkspaceSchema;

// The schema of a presentation document: version 15, the folder id, no properties, no active view,
// and always a default view (its fields set where the document has them as strings).
WorkspaceSchema schema_from_presentation_document(const folder_store::structured::Uuid& folder_id,
                                                  const nlohmann::json& document);
// The schema of the registered Workspace Folder at root_path.
WorkspaceSchema get_schema_from_folder_store(folder_store::FolderStoreState& store, const std::string& root_path);
// The same schema read straight from the presentation document of the descriptor's bundle, for the
// open snapshot, which reads the rest of the bundle on the access runtime's own connection: without
// opening the bundle a second time (and checking the whole database) under the folder store's lock.
WorkspaceSchema get_schema_for_descriptor(const WorkspaceDescriptor& descriptor);
// Writes the schema's display, page, default view and saved views into the folder's presentation.
// Its version, workspace id, properties and active view have no effect. Only a Workspace Folder that
// the profile has registered is written.
void save_schema_to_folder_store(folder_store::FolderStoreState& store, const std::string& root_path,
                                 const WorkspaceSchema& schema);
// Replaces only the page settings (a read of the schema, then its write).
void update_page_config_in_folder_store(folder_store::FolderStoreState& store, const std::string& root_path,
                                        const WorkspacePageConfig& page);

}  // namespace korvel::services::workspace::db
