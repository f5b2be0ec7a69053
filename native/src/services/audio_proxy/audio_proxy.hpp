#pragma once
// 16-bit PCM WAV copies of audio files the web view cannot play, made with ffmpeg (first audio stream
// only) in a folder of their own under the application's cache directory ("audio-playback-proxies").
//
// The folder is kept within a byte budget: after each new copy the oldest files (by modification
// time; a reused copy is touched) are removed until the rest fits, never the copy just made and never
// a temporary file of a run in flight. Leftover temporaries of runs that died are removed past an age.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvel::services::audio_proxy {

inline constexpr const char* kFolderName = "audio-playback-proxies";
inline constexpr int kFfmpegSeconds = 300;
inline constexpr uint64_t kDefaultByteBudget = uint64_t{2} << 30;  // 2 GiB

std::string proxy_key(const std::string& path, uint64_t size, uint64_t mtime_ms);

// Blocks. Throws "File does not exist", "Path is not a file", "Failed to stat file: {}", "Failed to
// create cache dir: {}", the ffmpeg runner's texts, "ffmpeg audio playback proxy generation timed out",
// "FFmpeg did not produce an audio playback proxy" and "Failed to finalize audio playback proxy: {}".
std::string get_or_create_audio_playback_proxy(const std::filesystem::path& folder, const std::string& path,
                                               const std::string& ffmpeg, uint64_t byte_budget = kDefaultByteBudget);

// The arguments given to ffmpeg (without the program), for tests.
std::vector<std::string> ffmpeg_audio_proxy_args(const std::string& input, const std::string& out);

// Removes the oldest finished copies until the folder's finished copies fit `budget`; `keep` stays.
void enforce_budget(const std::filesystem::path& folder, uint64_t budget, const std::filesystem::path& keep);

}  // namespace korvel::services::audio_proxy
