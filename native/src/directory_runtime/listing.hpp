#pragma once
// Patching a session's listing from change evidence.
#include <optional>
#include <string>
#include <vector>

#include "directory_runtime/evidence.hpp"
#include "services/filesystem/entry.hpp"

namespace korvel::directory_runtime::listing {

using directory_runtime::paths_equal;
using services::filesystem::FileEntry;

// Replaces the first entry with an equal path in its place, else appends.
void upsert_entry(std::vector<FileEntry>& listing, FileEntry entry);

// A patched copy of the listing of folder `root`, or nothing when it must be read again (lost or
// ambiguous evidence, the root gone, a changed path that cannot be examined). Only direct children of
// the root enter the listing: a move into another folder removes the entry and adds nothing.
std::optional<std::vector<FileEntry>> apply_evidence_to_listing(const std::string& root,
                                                                const std::vector<FileEntry>& listing,
                                                                const std::vector<DirectoryEvidence>& evidence);

}  // namespace korvel::directory_runtime::listing
