#pragma once
// Archive kinds by file name (the content never decides the kind), and the check whether an archive
// needs a password before it can be extracted.
#include <optional>
#include <string>
#include <string_view>

namespace korvel::services::archive {

// The kinds that can be created and extracted. A plain ".tar" name maps to TarGz: where the
// difference matters the caller asks detect_preview_format as well.
enum class ArchiveFormat { Zip, TarGz, SevenZ };

// "zip"; "tar.gz", "targz", "tgz"; "7z", "sevenz" — in any letter case, nothing trimmed.
std::optional<ArchiveFormat> archive_format_from_str(std::string_view word);
// By the final component's suffix: ".zip"; ".tar.gz", ".tgz", ".tar"; ".7z".
std::optional<ArchiveFormat> archive_format_from_path(std::string_view path);

// The kinds the preview lists, with their labels "ZIP", "7-Zip", "Tar.gz", "Tar".
enum class PreviewFormat { Zip, SevenZ, TarGz, Tar };
std::optional<PreviewFormat> detect_preview_format(std::string_view path);
const char* preview_format_label(PreviewFormat f);

// True when the archive needs a password. Tar kinds answer false without opening the file; a ZIP
// answers its first entry's encryption flag; a 7z answers from its headers (an encrypted header, or
// any entry whose data are encrypted) and never fails. Throws korvel::Error "Unsupported archive
// format", "Failed to open archive: {}", "Failed to read ZIP archive: {}" or "Failed to read archive
// entry: {}".
bool archive_needs_password(const std::string& path);

}  // namespace korvel::services::archive
