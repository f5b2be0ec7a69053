#pragma once
// Finding the external programs Korvel runs (ffmpeg, ffprobe, exiftool): first a copy shipped beside
// the executable — named with the build's target suffix ("ffmpeg-x86_64-unknown-linux-gnu"), then
// plainly ("ffmpeg") — then the first match on PATH.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::utils::tool_paths {

inline constexpr const char* kTargetTriple = "x86_64-unknown-linux-gnu";

// The folder of the running executable.
std::filesystem::path executable_dir();

// The copies that may be shipped beside the executable in `exe_dir`, in the order they are tried.
std::vector<std::filesystem::path> bundled_candidates(const std::string& name, const std::filesystem::path& exe_dir);

// The first executable regular file called `name` in the absolute folders of `path_env` (a PATH value).
// Relative and empty entries are skipped: they would depend on the current folder.
std::optional<std::filesystem::path> find_on_path(const std::string& name, std::string_view path_env);

// The value of PATH, empty when unset.
std::string path_env();

// A found program: where, whether it is the shipped copy, and the output of its version run.
struct Probe {
    std::filesystem::path path;
    bool bundled = false;
    std::optional<std::string> stdout_text;  // when the version run exited with status 0
};

// The first shipped copy that answers `version_arg`, else the PATH match if it answers. A program
// "answers" when it can be run and ends within the time limit.
std::optional<Probe> locate(const std::string& name, const std::string& version_arg,
                            const std::filesystem::path& exe_dir, std::string_view path_env);

}  // namespace korvel::utils::tool_paths

namespace korvel::utils::tool_paths {

// The first of `candidates` that is an executable regular file and exits with status 0 on
// `version_arg` within the probes' time limit. The answer is remembered under the own status
// (inode, size, modification time) of every candidate, so a call costs a few stats and runs no
// program until one of them changes; a program added, replaced or removed is seen by the next call.
std::optional<std::filesystem::path> first_answering(const std::string& cache_key,
                                                     const std::vector<std::filesystem::path>& candidates,
                                                     const std::string& version_arg);
// Probes made by first_answering since the process started (for tests).
unsigned long long probe_count();

}  // namespace korvel::utils::tool_paths
