#pragma once
// Running an external program to its end with a time limit, collecting both output streams.
//
// The program runs in a process group of its own; when the limit passes the whole group is killed,
// so helpers it started cannot keep the call waiting. What is kept of each stream is capped.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace korvel::utils::process {

// A program to run: argv is `program` followed by `args`, passed as they are (no shell). A program
// name without a slash is looked up on PATH.
struct Command {
    enum class Stdin { Inherit, Null };

    std::string program;
    std::vector<std::string> args;
    std::optional<std::filesystem::path> working_dir;  // none: the caller's
    bool clear_env = false;                            // start from an empty environment
    // Applied in order over the inherited (or cleared) environment; a value of nothing removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    Stdin stdin_mode = Stdin::Inherit;

    Command() = default;
    explicit Command(std::string prog) : program(std::move(prog)) {}

    Command& arg(std::string a) {
        args.push_back(std::move(a));
        return *this;
    }
    Command& set_env(std::string key, std::string value) {
        env.emplace_back(std::move(key), std::move(value));
        return *this;
    }
    Command& remove_env(std::string key) {
        env.emplace_back(std::move(key), std::nullopt);
        return *this;
    }
    Command& current_dir(std::filesystem::path dir) {
        working_dir = std::move(dir);
        return *this;
    }
    Command& stdin_null() {
        stdin_mode = Stdin::Null;
        return *this;
    }
};

// How the program ended: an exit code, or the signal that ended it.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;

    bool success() const { return code && *code == 0; }
    // "exit status: 3", "signal: 9 (SIGKILL)"
    std::string to_string() const;
};

struct CommandOutput {
    ExitStatus status;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

class CommandOutputError {
public:
    enum class Kind {
        Spawn,     // the program could not be started (carries the system error)
        Wait,      // asking whether the program has ended failed (carries the system error)
        Pipe,      // an output pipe or reader failed, or a stream exceeded the cap (carries a text)
        Tool,      // for callers: a failure found after a completed run (carries a text)
        TimedOut,  // the limit passed and the program was killed
    };

    static CommandOutputError spawn(std::error_code ec) { return {Kind::Spawn, ec, {}}; }
    static CommandOutputError wait(std::error_code ec) { return {Kind::Wait, ec, {}}; }
    static CommandOutputError pipe(std::string text) { return {Kind::Pipe, {}, std::move(text)}; }
    static CommandOutputError tool(std::string text) { return {Kind::Tool, {}, std::move(text)}; }
    static CommandOutputError timed_out() { return {Kind::TimedOut, {}, {}}; }

    Kind kind() const { return kind_; }
    bool is_timed_out() const { return kind_ == Kind::TimedOut; }
    const std::error_code& os_error() const { return os_error_; }  // Spawn and Wait
    // The system's error text (Spawn, Wait), the carried text (Pipe, Tool), or "timed out".
    std::string message() const;

private:
    CommandOutputError(Kind kind, std::error_code ec, std::string text)
        : kind_(kind), os_error_(ec), text_(std::move(text)) {}
    Kind kind_;
    std::error_code os_error_;
    std::string text_;
};

using CommandResult = std::variant<CommandOutput, CommandOutputError>;

// The most that is kept of each output stream by default.
inline constexpr size_t kDefaultMaxStreamBytes = size_t{64} << 20;

// Runs `command` with standard output and standard error on pipes, each read on a thread of its
// own, checking every 10 ms whether the program has ended. Returns its exit status and both
// streams, or:
// - TimedOut when the limit passes first (the program's process group is killed and reaped; output
//   read so far is dropped). A program that has ended by then still gives its output; helpers it left
//   behind holding the pipes are killed at the limit.
// - Pipe when a stream goes over `max_stream_bytes` (the group is killed at once), a read fails or a
//   reader faults.
// - Spawn / Wait with the system error.
// The call returns about one limit after the start at the latest.
CommandResult command_output_with_timeout(const Command& command, std::chrono::nanoseconds limit,
                                          size_t max_stream_bytes = kDefaultMaxStreamBytes);

}  // namespace korvel::utils::process
