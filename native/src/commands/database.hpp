/*
 * Declares the commands that read and change a folder's view settings, passed as JSON text. Saved
 * views can be replaced as a whole list or changed one at a time by id, while a column layout is
 * read and replaced as one piece.
 */
#pragma once
// Saved views and column layouts of ordinary (profile-configured) folders, kept in profile.db.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace korvel::folder_store {
class FolderStoreState;
}

namespace korvel::commands::database {

// Null when nothing is stored, else the stored text as a JSON string, not parsed.
nlohmann::json get_scope_saved_views_cmd(folder_store::FolderStoreState& store, const std::string& scope_path);
void set_scope_saved_views_cmd(folder_store::FolderStoreState& store, const std::string& scope_path,
                               const std::string& views_json);
// Replaces the first view with the same id in place, or appends; a view without a text id is an
// error.
void upsert_scope_saved_view_cmd(folder_store::FolderStoreState& store, const std::string& scope_path,
                                 const std::string& view_json);
// Throws when no view has this id.
void delete_scope_saved_view_cmd(folder_store::FolderStoreState& store, const std::string& scope_path,
                                 const std::string& view_id);
nlohmann::json get_directory_column_layout_cmd(folder_store::FolderStoreState& store,
                                               const std::string& directory_path);
void set_directory_column_layout_cmd(folder_store::FolderStoreState& store, const std::string& directory_path,
                                     const std::string& column_config_json);

}  // namespace korvel::commands::database
