#pragma once
// Interactive shells in pseudo-terminals, one session per shell.
//
// A session owns the controlling end of its pair (non-blocking; the terminal end is closed in this
// process once the shell holds it, so reads end when the shell and everything it started are gone) and
// two threads: the I/O thread reads the shell's output in pieces of at most 4,096 bytes and writes the
// queued input whenever the terminal takes it, so no command ever blocks on a shell that does not read;
// the emitter collects the output and hands it on after 16 ms of quiet, as soon as a batch passes
// 65,535 bytes, or when the output ends, followed by one exit event. Output waiting for the emitter is
// bounded: past `kMaxPendingOutput` the I/O thread stops reading until the emitter has caught up, so a
// shell that writes without pause is held back by the terminal instead of filling memory.
//
// The shell is reaped by its session: after the output ends (and after a kill, which hangs the
// terminal up and ends every process of the shell's session), no zombie is left.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::services::terminal {

// Delivers one event of a session to the window that started it (the label), in the order called.
// Called from the session's emitter thread.
using EmitFn = std::function<void(const std::string& label, const std::string& event, const nlohmann::json& payload)>;

inline constexpr size_t kReadChunk = 4096;
inline constexpr size_t kBatchFlush = 65535;
inline constexpr std::chrono::milliseconds kQuiet{16};
// How long a new session's first output is held back, so that the page that started it listens.
inline constexpr std::chrono::milliseconds kFirstOutputHold{150};
// Output read but not yet handed to the emitter past which the terminal is no longer read.
inline constexpr size_t kMaxPendingOutput = 1 << 20;
// Input accepted for a shell that has not read it yet.
inline constexpr size_t kMaxPendingInput = 16 << 20;

std::string base64_encode(const std::uint8_t* data, size_t size);
// The shell: $SHELL when set (unchanged, even empty), else /bin/zsh, /bin/bash when present, else /bin/sh.
std::string choose_shell();

struct TerminalSession;

class TerminalManager {
public:
    TerminalManager() = default;
    ~TerminalManager();
    TerminalManager(const TerminalManager&) = delete;
    TerminalManager& operator=(const TerminalManager&) = delete;

    // Starts a shell in cwd (an existing folder) on a terminal of rows × cols; answers the session id.
    std::string spawn(EmitFn emit, const std::string& window_label, const std::string& cwd, std::uint16_t cols,
                      std::uint16_t rows);
    // Queues the bytes for the shell's input ("Terminal session not found: {}"); never blocks.
    void write(const std::string& id, const std::vector<std::uint8_t>& bytes);
    void resize(const std::string& id, std::uint16_t cols, std::uint16_t rows);
    // Ends the session: its shell and every process still in the shell's session (the jobs it put in
    // groups of their own included); an unknown id is no error. A process that left the session
    // (`setsid`, a program that opens a terminal of its own) is not reached.
    void kill(const std::string& id);
    // Ends every session started by the window `window_label` (its page is loading again: no terminal
    // tab of the new page owns them), or every session.
    void kill_window(const std::string& window_label);
    void kill_all();

    size_t size() const { return sessions_.size(); }
    // The shell's process id, and the output read but not yet taken by the emitter (tests).
    int shell_pid(const std::string& id) const;
    size_t pending_output(const std::string& id) const;

private:
    std::unordered_map<std::string, std::shared_ptr<TerminalSession>> sessions_;
};

}  // namespace korvel::services::terminal
