#pragma once
// Making a ZIP (optionally AES-256 encrypted), gzip tar or 7z archive of files and folders. The
// archive is written to a temporary sibling of the output path and renamed over it only once it is
// complete, so a failure leaves whatever stood at the output path untouched.
#include <optional>
#include <string>
#include <vector>

#include "services/archive/format.hpp"

namespace korvel::services::archive {

// Writes the archive of `paths` (each one top-level item) to `output_path`; returns the output
// path as text. Throws korvel::Error with the failure texts of the archive kind.
std::string create_archive(const std::vector<std::string>& paths, const std::string& output_path, ArchiveFormat format,
                           const std::optional<std::string>& password);

}  // namespace korvel::services::archive
