#pragma once
// A ZIP's central directory read straight from the file: the records the archive declares, in the
// directory's order, with the names, sizes and flags stored there (not those of the local records).
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvel::services::archive {

struct ZipRecord {
    size_t index = 0;
    std::string name;  // as stored, bytes unchanged
    uint64_t offset = 0, compressed = 0, uncompressed = 0;
    unsigned made_by = 0;
    unsigned flags = 0;  // general purpose bits; bit 0: the entry is encrypted
    uint32_t external = 0;
    bool encrypted() const { return (flags & 1u) != 0; }
};

struct ZipDirectory {
    std::vector<ZipRecord> records;
    uint64_t cd_offset = 0;
};

// The directory could not be read; `what()` says why.
struct ZipDirectoryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads the end record (ZIP64 included) and the directory it points to.
ZipDirectory read_zip_directory(int fd);

// The records in the order of their local records (the order a streaming reader meets them).
std::vector<const ZipRecord*> by_local_offset(const ZipDirectory& d);

}  // namespace korvel::services::archive
