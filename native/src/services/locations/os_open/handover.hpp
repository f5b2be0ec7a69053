#pragma once
// Korvel is one process per home tree. A second launch hands what it was given to the one already
// running on the same home tree and exits:
// - on the session bus (the usual road): the running process owns the application id of its home tree
//   (a digest of the tree in the id, so two home trees run side by side); the launch asks it to open
//   its paths ("Open") or, with none, to bring its main window forward ("Activate"), and waits for the
//   answer at most a few seconds: a process that does not answer does not swallow the launch, which
//   then starts on its own;
// - without a session bus, the fallback: the running process listens on a Unix socket in
//   $XDG_RUNTIME_DIR (mode 0600, in a folder only the user can enter), accepts a connection only from
//   a peer of the same uid (SO_PEERCRED), and reads one bounded batch: at most kMaxPaths paths of at
//   most kMaxPathBytes each, kMaxBatchBytes in all, no NUL byte inside a path. The socket is removed at
//   exit; sockets of processes that died are swept when a listener starts.
// The paths are only queued for the interface to open as folders or files. Relative paths are made
// absolute against the launching process's folder before they are handed over.
#include <chrono>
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

// The application id of this home tree on the session bus ("com.korvel.Korvel.h" and 16 hex digits).
std::string application_id();
// Whether this process can reach a session bus (DBUS_SESSION_BUS_ADDRESS is set).
bool session_bus_available();
// The paths a command line names (arguments and file URLs, as the opened-event intake reads them),
// relative ones made absolute against this process's folder, bounded as a batch is.
std::vector<std::string> launch_paths(const std::vector<std::string>& argv);

enum class BusHandOff { Delivered, NoneRunning, Failed };
// Asks the process that owns `id` on the session bus to open `paths` (or, for none, to bring its main
// window forward), waiting for its answer at most `timeout`. NoneRunning when nobody owns the id (or
// no bus is reachable), Failed when the owner did not answer in time or refused.
BusHandOff hand_over_on_session_bus(const std::vector<std::string>& paths, std::chrono::milliseconds timeout,
                                    const std::string& id = application_id());

// Removes the sockets of this user's Korvel processes that no longer listen (a process killed before
// it could remove its own) from `dir`; answers how many went. Live sockets and other files stay.
size_t sweep_stale_sockets(const std::filesystem::path& dir);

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

// Listens for `app` (stale sockets swept first): batches are queued and announced as "os-open".
void start_listener_for(framework::AppHandle& app);

}  // namespace korvel::services::os_open::handover
