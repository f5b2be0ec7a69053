#pragma once
// File notes through the access runtime, for the workspace whose root is `workspace_path`: the
// functions of services::workspace::notes in its read wrapper, or its write wrapper with the change
// kind Notes (the snapshot and notes revisions rise after a successful write, also after an autosave
// that answers "conflict"). Failures throw korvel::Error with the text the note commands answer.
#include <optional>
#include <string>

#include "services/workspace/notes.hpp"

namespace korvel::folder_store::workspace_access {
class WorkspaceAccess;
}

namespace korvel::services::workspace_access_ops::notes {

std::optional<std::string> get_file_note_in_workspace(folder_store::workspace_access::WorkspaceAccess& access,
                                                      const std::string& workspace_path, const std::string& file_path);
workspace::notes::FileNoteRead get_file_note_with_revision_in_workspace(
    folder_store::workspace_access::WorkspaceAccess& access, const std::string& workspace_path,
    const std::string& file_path);
void set_file_note_in_workspace(folder_store::workspace_access::WorkspaceAccess& access,
                                const std::string& workspace_path, const std::string& file_path,
                                const std::string& content);
workspace::notes::FileNoteAutosaveResult autosave_file_note_in_workspace(
    folder_store::workspace_access::WorkspaceAccess& access, const std::string& workspace_path,
    const std::string& file_path, const std::string& content, const std::string& expected_revision, bool force);

}  // namespace korvel::services::workspace_access_ops::notes
