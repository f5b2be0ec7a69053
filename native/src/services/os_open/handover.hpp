#pragma once
// A second Korvel started with paths hands them to the one already running on the same home tree and
// exits. The running one listens on a Unix socket in $XDG_RUNTIME_DIR (mode 0600, in a folder only the
// user can enter), accepts a connection only from a peer of the same uid (SO_PEERCRED), and reads one
// bounded batch: at most kMaxPaths paths of at most kMaxPathBytes each, kMaxBatchBytes in all, no NUL
// byte inside a path. The paths are only queued for the interface to open as folders or files.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvel::framework {
class AppHandle;
}

namespace korvel::services::os_open::handover {

inline constexpr size_t kMaxPaths = 256;
inline constexpr size_t kMaxPathBytes = 4096;
inline constexpr size_t kMaxBatchBytes = 256 * 1024;

// The socket of this user and home tree.
std::filesystem::path socket_path();

// Wire form: each path as a 4-byte big-endian length and its bytes; the batch ends when the sender
// shuts down its side. Parsing refuses the whole batch for an empty or over-long path, a NUL byte, too
// many paths, a truncated record or a batch over the limit.
std::string encode_batch(const std::vector<std::string>& paths);
std::optional<std::vector<std::string>> decode_batch(const std::string& bytes);

// In the starting process: when the command line names paths and a Korvel on this home tree listens,
// hands them over (relative paths made absolute against this process's folder) and answers true: the
// caller exits. Otherwise false and the start goes on.
bool try_hand_over(const std::vector<std::string>& argv, const std::filesystem::path& socket = socket_path());

// In the running process: listens on the socket on a thread of its own; each accepted batch goes to
// `deliver` (from that thread). Answers false when the socket cannot be made (another instance owns it).
using Deliver = std::function<void(std::vector<std::string>)>;
bool start_listener(Deliver deliver, const std::filesystem::path& socket = socket_path());
// Stops the listener and removes the socket (tests).
void stop_listener();

// Listens for `app`: batches are queued and announced as "os-open".
void start_listener_for(framework::AppHandle& app);

}  // namespace korvel::services::os_open::handover
