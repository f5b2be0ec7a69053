#pragma once
// Helpers of the media extras: a tool run with its streams on the null device, polled and killed at a
// time limit, and a bounded whole-file read.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvel::media_extras {

struct ToolRun {
    std::string program;
    std::vector<std::string> args;  // an argument equal to kInputPlaceholder names the input file
    std::string input;              // handed over as "file:{input}", or as descriptor 3 when it holds a "%"
    std::chrono::milliseconds poll{10};
    std::chrono::milliseconds limit{120000};
    std::string name = "ffmpeg";  // in the error texts
    std::string timeout_text;     // the error when the limit passes
    // The child's address space. Encoders start a thread (and its buffers) per core, so a proxy of a
    // full-size photo needs far more room than a thumbnail does.
    uint64_t memory_limit = uint64_t{16} << 30;
};
inline constexpr const char* kInputPlaceholder = "\x01input";

// Runs to its end in a process group of its own, standard streams on the null device. Throws
// "Failed to spawn {name}: {}", "Failed while waiting for {name}: {}", "{name} exited with status: {}"
// or the timeout text (the group killed and reaped first).
void run_to_null(const ToolRun& run);

// The whole file, at most `max_bytes`. Throws "{prefix}{system error}" or
// "{prefix}the file is larger than {max} bytes".
std::string read_file_bounded(const std::filesystem::path& path, uint64_t max_bytes, const std::string& prefix);

// Removes the files of `dir` whose names start with "{key}.tmp." and that were last changed more than
// `age` ago: leftovers of a run that died. A file being written now is younger and stays.
void sweep_stale_temporaries(const std::filesystem::path& dir, const std::string& key, std::chrono::seconds age);

// A temporary name in `dir` for `key`: "{key}.tmp.{8 hex}.{ext}", unique per call.
std::filesystem::path unique_temporary(const std::filesystem::path& dir, const std::string& key, const std::string& ext);

}  // namespace korvel::media_extras
