#pragma once
// Expanding a ZIP, 7z, gzip tar or plain tar archive into a folder. Every entry is written through
// folders opened beneath the destination, so nothing lands outside it, not even through links that
// are already there or that the archive itself makes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::services::archive {

struct ExtractResult {
    std::string output_dir;        // as text, invalid UTF-8 replaced
    uint64_t files_extracted = 0;  // the non-folder entries written in this extraction
};

nlohmann::ordered_json to_json(const ExtractResult& r);

// What one extraction may write: entries, bytes, and bytes per byte of the archive (the ratio is
// enforced once the output passes `ratio_floor`). Besides, a reserve of the destination volume stays
// free: max(100 MiB, 1 % of the volume), at most 5 % of it and at most 256 MiB; every entry, however
// small, is charged against the free space above it.
struct ExtractLimits {
    uint64_t max_entries = 1'000'000;
    uint64_t max_total_bytes = uint64_t{1} << 40;
    uint64_t max_ratio = 1000;
    uint64_t ratio_floor = uint64_t{1} << 30;
};

// A name that stays inside the destination: no NUL, not absolute, ".." never climbing above the top.
bool is_enclosed(std::string_view name);

// The folder an archive expands into when no destination is given: beside it, named after it
// without its extension (and a trailing ".tar"), "extracted" when that name is not UTF-8.
std::string default_destination(const std::string& archive_path);

// Expands `archive_path` into `dest` (created as needed and used as it is) or, without one, into a
// new folder beside the archive whose name is not yet taken ("photos", else "photos 2", …); that
// new folder is removed again when the extraction fails before anything was written into it, and
// noted in the process's ledger of temporaries (as is 7zz's private folder) so that the next start
// removes it on the same terms when the process ends during the extraction.
// Throws korvel::Error with the failure texts of the archive kind.
ExtractResult extract_archive(const std::string& archive_path, const std::optional<std::string>& dest,
                              const std::optional<std::string>& password, const ExtractLimits& limits = {});

// Expands anything 7zz reads (disk images among them) into the existing folder `dest` under the same
// rules: 7zz writes into a private folder inside `dest`, and only its folders and regular files are
// then moved into place through folders opened beneath `dest`. `declared_bytes` (what the container
// says it expands to) is checked against the limits and the free space first; while 7zz runs, what it
// has written is counted against them and it is stopped past them. `only` (paths inside the archive,
// taken literally) limits the extraction to those entries. Symbolic links whose targets leave the
// folder are skipped. Returns the files moved; throws korvel::Error "{prefix}{reason}".
uint64_t extract_with_7zz(const std::string& archive, const std::string& dest, const std::string& prefix,
                          uint64_t declared_bytes, const ExtractLimits& limits = {},
                          const std::vector<std::string>& only = {});

// One entry that 7zz lists: its path inside the archive (for an image holding a file system, inside
// that file system), whether it is a folder or a symbolic link, and its declared size.
struct SevenZipEntry {
    std::string path;
    bool folder = false;
    bool link = false;
    uint64_t size = 0;
};

// The entries of anything 7zz reads, without extracting; throws korvel::Error "{prefix}{reason}".
std::vector<SevenZipEntry> list_with_7zz(const std::string& archive, const std::string& prefix);

}  // namespace korvel::services::archive
