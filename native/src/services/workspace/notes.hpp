#pragma once
// File notes: one Markdown note per member, notes/{member id}.md in the workspace's bundle (storage
// root). Notes stored under the older scheme, notes/{file name}.md, are still read, never written.
//
// Reads look at the bundle's files themselves, outside any transaction, and show only what lies in the
// bundle: the notes folder must be a directory there (not a link), and a note must be a regular file
// (a link, a directory or a device in its place is an error, "Failed to read file note: {}"). Writes
// go through the folder domain's member-note intent, whose staged write publishes a note whole (a
// failed write leaves the previous note) and keeps a rewritten note's permission bits.
//
// The functions run on the connection the access runtime hands in (services/workspace_access_ops/notes wraps
// them in its read and write wrappers).
// Failures throw korvel::Error with the text the note commands answer.
#include <filesystem>
#include <optional>
#include <string>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "services/workspace/descriptors.hpp"

namespace korvel::services::workspace::notes {

// The largest note written or read (a larger note file in a bundle is "Failed to read file note: {}").
inline constexpr size_t kMaxNoteBytes = 16u << 20;

struct FileNoteRead {
    std::optional<std::string> content;  // none when absent or only white space
    std::string revision;                // of the stored text, white space included
    bool operator==(const FileNoteRead&) const = default;
};
// {"content","revision"}
nlohmann::ordered_json to_json(const FileNoteRead& r);

struct FileNoteAutosaveResult {
    bool saved = false;
    std::string revision;  // saved: of the text written; conflict: the one found
    bool operator==(const FileNoteAutosaveResult&) const = default;
};
// {"status":"saved","revision"} or {"status":"conflict","actual_revision"}
nlohmann::ordered_json to_json(const FileNoteAutosaveResult& r);

// The note of the file: its member's note, else the legacy note of its file name, else none.
std::optional<std::string> get_file_note_raw_with_conn(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                                       const std::filesystem::path& file_path);
FileNoteRead get_file_note_with_revision_with_conn(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                                   const std::filesystem::path& file_path);
// Writes the note (an empty text as an empty member note, which reads as no note and shadows the
// legacy note), making the file a member first when it is none. "Invalid file path", "File note is
// too large: {} bytes, at most {} bytes", "Invalid member ID {}: {}", or the catalog's and the
// commit's texts.
void set_file_note_with_conn(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                             const std::filesystem::path& file_path, const std::string& content);
// Writes only while the note's revision is still `expected_revision` (or when forced).
FileNoteAutosaveResult autosave_file_note_with_conn(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                                    const std::filesystem::path& file_path, const std::string& content,
                                                    const std::string& expected_revision, bool force);

// {storage root}/notes/{file name}.md
std::filesystem::path legacy_basename_note_path(const std::filesystem::path& storage_root,
                                                const std::string& file_name);

}  // namespace korvel::services::workspace::notes
