#pragma once
// Small file and text helpers shared by the start-up log, the jobs and the home-tree step.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::startup_updates::support {

// A new random (version 4) UUID, hyphenated, lower case.
std::string new_uuid_v4();

// Milliseconds since the Unix epoch; 0 when the clock is before it.
int64_t now_unix_ms();

// The system's text for an errno value.
std::string os_error(int err);

// True for an existing regular file, symbolic links followed.
bool is_regular_file(const std::filesystem::path& p);

// The whole file, or the system's error text.
struct ReadResult {
    std::optional<std::string> bytes;
    std::string error;
};
ReadResult read_file(const std::filesystem::path& p);

// Parses JSON text with the shared decoder texts, and fails with "duplicate field `{}`" when one of
// `fields` occurs twice among the top-level members of an object.
nlohmann::json parse_record(std::string_view text, const std::vector<std::string_view>& fields);

// Writes `bytes` to `fd` completely; false (errno set) on failure.
bool write_all(int fd, std::string_view bytes);

}  // namespace korvel::startup_updates::support
