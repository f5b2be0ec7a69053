#pragma once
// The summary of an archive for its preview: kind, sizes, counts, whether it needs a password, and
// its first entries. It never fails as a whole: a listing that fails is reported in loadError.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::services::archive {

struct ArchivePreviewEntry {
    std::string path;
    bool is_dir = false;
    uint64_t size = 0;
};

struct ArchivePreviewStats {
    std::string format = "-";
    uint64_t archive_size = 0;
    uint64_t total_uncompressed = 0;
    std::optional<uint64_t> total_compressed;
    uint64_t file_count = 0, dir_count = 0, entry_count_total = 0;
    bool list_truncated = false;
    bool password_required = false;
    std::vector<ArchivePreviewEntry> entries;
    std::optional<std::string> load_error;
};

nlohmann::ordered_json to_json(const ArchivePreviewStats& s);

ArchivePreviewStats read_archive_preview(const std::string& path, size_t cap);

}  // namespace korvel::services::archive
