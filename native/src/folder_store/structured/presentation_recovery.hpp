#pragma once
// Bringing the coordination row back into agreement with the presentation.json on disk.
//
// - recovery of a pending write: the live file already has the target hash → finalize; it still has
//   the expected hash and the stage the target hash → rename the stage over the live file, finalize;
//   a stage that is not a regular file → refuse (the bundle stays as found);
// - another program touched the files while the write was under way: the live file is neither the
//   old nor the new text (rewritten or deleted), the stage was deleted or altered, or the live file
//   was replaced by a link (or anything that is not a regular file). Both texts, where they are
//   regular files, are kept as dated copies in the bundle ("presentation.outside-edit-{date}-{time}.json"
//   for the live file, "presentation.unsaved-write-{date}-{time}.json" for the stage; a link is not
//   followed), the operation is closed as "superseded" with the copies named in its checkpoint's
//   diagnostic, and what is live is then adopted as an outside edit (a live entry that is not a
//   regular file stays isolated); the store's recovery notices tell what happened and where the
//   copies are. A bundle is never left unopenable by such a state;
// - reconciliation: a readable file whose hash or revision differs from the coordination row is
//   adopted with its own revision (commit_revision + 1); an isolated file is left alone.
//
// The callers hold the BundleWriteLock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>

namespace korvel::folder_store::structured {

void recover_pending_presentation(SQLite::Database& db, const std::filesystem::path& root, uint64_t now,
                                  std::vector<std::string>& notices);
void reconcile_presentation(SQLite::Database& db, const std::filesystem::path& root, uint64_t now);

// What every opening of a bundle runs between its two verifications, under the bundle's write lock:
// the presentation recovery, the reconciliation and the recovery of interrupted member-note writes;
// then the stages that killed writes left before their preparation committed are removed.
// Whether `name` is ".{file_name}.korvel-write-{uuid}.tmp" with a canonical UUID (given back).
bool is_stage_name(std::string_view name, std::string_view file_name, std::string* operation);
// Removes the regular files of `dir` that the predicate takes for stages no operation names.
void remove_unnamed_stages(const std::filesystem::path& dir,
                           const std::function<bool(std::string_view name)>& is_unnamed_stage);

void recover_bundle_on_open(SQLite::Database& db, const std::filesystem::path& root, std::vector<std::string>& notices);

}  // namespace korvel::folder_store::structured
