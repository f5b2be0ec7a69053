#pragma once
// Helpers of the media extras: the tool runner, a bounded whole-file read and the temporaries of the
// caches.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "services/thumbnails/thumbnails.hpp"

namespace korvel::media_extras {

// The tool runner is the thumbnails' (services/thumbnails/thumbnails.hpp).
using services::thumbnails::kInputPlaceholder;
using services::thumbnails::run_to_null;
using services::thumbnails::ToolRun;

// The whole file, at most `max_bytes`. Throws "{prefix}{system error}" or
// "{prefix}the file is larger than {max} bytes".
std::string read_file_bounded(const std::filesystem::path& path, uint64_t max_bytes, const std::string& prefix);

// Removes the files of `dir` whose names start with "{key}.tmp." and that were last changed more than
// `age` ago: leftovers of a run that died. A file being written now is younger and stays.
void sweep_stale_temporaries(const std::filesystem::path& dir, const std::string& key, std::chrono::seconds age);

// A temporary name in `dir` for `key`: "{key}.tmp.{8 hex}.{ext}", unique per call.
std::filesystem::path unique_temporary(const std::filesystem::path& dir, const std::string& key, const std::string& ext);

}  // namespace korvel::media_extras
