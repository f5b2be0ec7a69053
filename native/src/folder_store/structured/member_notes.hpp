#pragma once
// Member notes: notes/{member}.md in the bundle, written in two phases.
//
//   stage      notes/.{member}.korvel-write-{operation}.tmp, created exclusively, written, flushed
//              (nothing is staged for a delete)
//   prepare    one transaction: the "member-note-write" operation ("staged", payload
//              {"delete","memberId","stagedFileName","targetHash"}) and the pending mark on the
//              member's note observation (refused while another mark is set)
//   publish    the stage renamed over the note (or the note removed), the notes directory flushed
//   finalize   one transaction: the observation ("present" with the hash, or "missing"), its
//              content revision + 1, the mark cleared, the operation "completed", commit_revision + 1
//
// An interrupted or failed write leaves its operation and mark behind. `recover_member_note_writes`
// settles them, at every opening of the bundle and before a member's next note write: when the note
// file already has the operation's target state (the text with the target hash, or no file for a
// delete) the finalization is run for it; otherwise the stage is removed, the mark cleared and the
// operation closed as "rolled-back". Both run under the BundleWriteLock, so an operation found
// unfinished there belongs to a writer that is gone.
#include <cstdint>
#include <filesystem>
#include <optional>

#include <SQLiteCpp/Database.h>

#include "folder_store/structured/domain.hpp"

namespace korvel::folder_store::structured {

inline constexpr std::string_view kMemberNoteWriteKind = "member-note-write";

// The note write of the domain commit (commit_time already checked to fit SQLite).
StructuredDomainCommit write_member_note(SQLite::Database& db, const std::filesystem::path& root,
                                         WriteMemberNote intent, uint64_t commit_time);

// Settles the unfinished note writes of every member, or of one. The caller holds the BundleWriteLock.
void recover_member_note_writes(SQLite::Database& db, const std::filesystem::path& root, uint64_t now,
                                const std::optional<Uuid>& member);

// Removes the note stages in notes/ that no unfinished note write names (caller holds the lock).
void remove_unnamed_note_stages(SQLite::Database& db, const std::filesystem::path& root);

}  // namespace korvel::folder_store::structured
