#pragma once
// A whole file read into memory under a size bound, for readers of files from outside.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace korvel::utils::file_read {

// The whole regular file, at most `max_bytes`. Throws "{prefix}{system error}",
// "{prefix}not a regular file" (a device, FIFO or socket, refused without reading or waiting) or
// "{prefix}the file is larger than {max} bytes".
std::string read_file_bounded(const std::filesystem::path& path, uint64_t max_bytes, const std::string& prefix);

// Reads `n` bytes of `fd` from `offset` into `out`, going on after a short read or an interrupted
// call until all are in or the file ends. Returns how many were read (fewer than `n` only when the
// file ends first), or -1 with errno set when a read fails.
ssize_t read_exact_at(int fd, void* out, size_t n, uint64_t offset);

}  // namespace korvel::utils::file_read
