/*
 * Runs each note operation as a callback of the access object, which supplies the database and the
 * workspace descriptor for a path. Reads and writes differ in the wrapper they use; arguments and
 * results pass through unchanged.
 */
#include "services/workspace_access_ops/notes.hpp"

#include "folder_store/workspace_access/workspace_access.hpp"

namespace korvel::services::workspace_access_ops::notes {

std::optional<std::string> get_file_note_in_workspace(folder_store::workspace_access::WorkspaceAccess& access,
                                                      const std::string& workspace_path, const std::string& file_path) {
    // The callback's result becomes the function's result, so it is an owned string and not a view
    // into the database.
    return access.with_workspace_read_for_path(
        workspace_path, [&](SQLite::Database& db, const workspace::WorkspaceDescriptor& d) {
            return workspace::notes::get_file_note_raw_with_conn(db, d, file_path);
        });
}

workspace::notes::FileNoteRead get_file_note_with_revision_in_workspace(
    folder_store::workspace_access::WorkspaceAccess& access, const std::string& workspace_path,
    const std::string& file_path) {
    // Note and revision come out of one callback, so the caller gets them as a pair and not from
    // two separate reads.
    return access.with_workspace_read_for_path(
        workspace_path, [&](SQLite::Database& db, const workspace::WorkspaceDescriptor& d) {
            return workspace::notes::get_file_note_with_revision_with_conn(db, d, file_path);
        });
}

void set_file_note_in_workspace(folder_store::workspace_access::WorkspaceAccess& access,
                                const std::string& workspace_path, const std::string& file_path,
                                const std::string& content) {
    // There is no expected revision to compare and no result to return, so a caller learns of a
    // problem only through an exception.
    access.with_workspace_write_for_path(workspace_path, folder_store::workspace_access::WorkspaceChangeKind::Notes,
                                         [&](SQLite::Database& db, const workspace::WorkspaceDescriptor& d) {
                                             workspace::notes::set_file_note_with_conn(db, d, file_path, content);
                                         });
}

workspace::notes::FileNoteAutosaveResult autosave_file_note_in_workspace(
    folder_store::workspace_access::WorkspaceAccess& access, const std::string& workspace_path,
    const std::string& file_path, const std::string& content, const std::string& expected_revision, bool force) {
    // The change kind is fixed before the callback runs, so it cannot depend on the outcome; a
    // conflict comes back as a result and not as an exception.
    return access.with_workspace_write_for_path(
        workspace_path, folder_store::workspace_access::WorkspaceChangeKind::Notes,
        [&](SQLite::Database& db, const workspace::WorkspaceDescriptor& d) {
            return workspace::notes::autosave_file_note_with_conn(db, d, file_path, content, expected_revision, force);
        });
}

}  // namespace korvel::services::workspace_access_ops::notes
