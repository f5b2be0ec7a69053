#pragma once
// The one writer of a bundle's presentation.json: a journaled write that changes the file and the
// coordination row together and survives a crash at any instant.
//
//   stage      ".presentation.json.korvel-write-{operation}.tmp", created exclusively, written whole,
//              given the live file's permission bits, flushed; then the bundle directory is flushed
//   check      the live file still has the hash it had when the write began
//   prepare    one transaction: the "presentation-write" operation ("prepared"), its checkpoint
//              (expected hash, target hash, target revision, staged name) and the reservation of the
//              coordination row (pending_operation_id, only if nothing moved)
//   publish    stage and live file checked again, the stage renamed over presentation.json, the
//              directory flushed
//   finalize   one transaction: coordination takes the target hash and revision and drops the pending
//              ID, the operation is "completed", commit_revision + 1
//
// Before the preparation commits, every failure removes the stage and leaves the bundle as it was;
// after it nothing is undone and the recovery (presentation_recovery.hpp) finishes the write at the
// next opening or write. The caller holds the BundleWriteLock.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <SQLiteCpp/Database.h>

#include "folder_store/structured/presentation_document.hpp"
#include "folder_store/structured/presentation_files.hpp"
#include "folder_store/structured/store.hpp"

namespace korvel::folder_store::structured {

inline constexpr std::string_view kPresentationWriteKind = "presentation-write";

struct PendingPresentationWrite {
    std::string target_hash;
    std::string staged_file_name;
    std::optional<std::string> expected_hash;
    Uuid operation_id;
    uint64_t target_presentation_revision = 0;
};

struct StructuredPresentationCommit {
    std::optional<uint32_t> format_version;  // 1 when a new text was published
    uint64_t presentation_revision = 0;
    uint64_t commit_revision = 0;
    Uuid folder_id;
    Uuid store_generation;
};

// ".{file}.korvel-write-{operation}.tmp": the staged sibling of a bundle file.
std::string staged_file_name(std::string_view file_name, const Uuid& operation_id);

// The journaled write of a new document (its version and revision are set here), after the entry
// points' checks. `current_revision` and `expected_hash` describe the live file.
StructuredPresentationCommit publish_updated_presentation(SQLite::Database& db, const std::filesystem::path& root,
                                                          uint64_t current_revision,
                                                          const std::optional<std::string>& expected_hash,
                                                          StructuredPresentationDocument document, uint64_t now);

StructuredPresentationCommit finalize_presentation_write(SQLite::Database& db, const std::filesystem::path& root,
                                                         const PendingPresentationWrite& pending, uint64_t now);

// Renames the stage over presentation.json and flushes the directory; `renamed_point` is the test
// point between the two.
void publish_staged_presentation(const std::filesystem::path& root, const std::string& staged_name,
                                 std::string_view renamed_point = "presentation-write:renamed");
void ensure_staged_presentation_matches(const std::filesystem::path& staged_path,
                                        const PendingPresentationWrite& pending);
void ensure_presentation_matches_expected(const std::filesystem::path& root, const PendingPresentationWrite& pending);

}  // namespace korvel::folder_store::structured
