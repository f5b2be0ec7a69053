#pragma once
// A whole file read into memory under a size bound, for readers of files from outside.
#include <cstdint>
#include <filesystem>
#include <string>

namespace korvel::utils::file_read {

// The whole regular file, at most `max_bytes`. Throws "{prefix}{system error}",
// "{prefix}not a regular file" (a device, FIFO or socket, refused without reading or waiting) or
// "{prefix}the file is larger than {max} bytes".
std::string read_file_bounded(const std::filesystem::path& path, uint64_t max_bytes, const std::string& prefix);

}  // namespace korvel::utils::file_read
