#pragma once
// Helpers of the media proxies and renderings: the tool runner, a bounded whole-file read and the
// temporaries of the caches.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "services/thumbnails/thumbnails.hpp"
#include "utils/file_read.hpp"

namespace korvel::services::thumbnails {

// The tool runner is the thumbnails' own (thumbnails.hpp); the bounded whole-file read is
// utils::file_read's.
using utils::file_read::read_file_bounded;

// Removes the files of `dir` whose names start with "{key}.tmp." and that were last changed more than
// `age` ago: leftovers of a run that died. A file being written now is younger and stays.
void sweep_stale_temporaries(const std::filesystem::path& dir, const std::string& key, std::chrono::seconds age);

// A temporary name in `dir` for `key`: "{key}.tmp.{8 hex}.{ext}", unique per call.
std::filesystem::path unique_temporary(const std::filesystem::path& dir, const std::string& key,
                                       const std::string& ext);

}  // namespace korvel::services::thumbnails
