// Terminal sessions: start a shell in a pseudo-terminal, feed it, resize it, end it. Output reaches
// only the window that started the session, as "terminal_output:{id}" (Base64 text) and one
// "terminal_exit:{id}" (null).
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/registry.hpp"
#include "framework/app_handle.hpp"
#include "lib/dispatch/table.hpp"
#include "services/terminal/terminal_state.hpp"

namespace korvel::commands {

namespace {

using services::terminal::TerminalManager;

template <typename F>
auto with_manager(TerminalState& state, F&& f) {
    std::lock_guard lk(state.mutex);
    return f(state.manager);
}

std::string spawn_terminal_cmd(framework::AppHandle& app, const framework::CallingWindow& window, TerminalState& state,
                               const std::string& cwd, std::uint16_t cols, std::uint16_t rows) {
    framework::AppHandle* handle = &app;
    // A page that falls behind holds the session back (its output then waits in the terminal), for at
    // most as long as the window waits for a stuck page.
    auto emit = [handle](const std::string& label, const std::string& event, const nlohmann::json& payload) {
        constexpr size_t kMaxWaitingEvents = 4;
        constexpr auto kPause = std::chrono::milliseconds(8);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (handle->waiting_events(label) > kMaxWaitingEvents && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(kPause);
        handle->emit_to(label, event, payload);
    };
    return with_manager(state, [&](TerminalManager& m) { return m.spawn(emit, window.label, cwd, cols, rows); });
}

void write_terminal_cmd(TerminalState& state, const std::string& id, const std::vector<std::uint8_t>& data) {
    with_manager(state, [&](TerminalManager& m) { m.write(id, data); });
}

void resize_terminal_cmd(TerminalState& state, const std::string& id, std::uint16_t cols, std::uint16_t rows) {
    with_manager(state, [&](TerminalManager& m) { m.resize(id, cols, rows); });
}

void kill_terminal_cmd(TerminalState& state, const std::string& id) {
    with_manager(state, [&](TerminalManager& m) { m.kill(id); });
}

}  // namespace

void register_terminal_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    t.sync("spawn_terminal_cmd", &spawn_terminal_cmd, app(), window(), state<TerminalState>("terminalState"),
           path("cwd"), arg<std::uint16_t>("cols"), arg<std::uint16_t>("rows"));
    t.sync("write_terminal_cmd", &write_terminal_cmd, state<TerminalState>("terminalState"), arg<std::string>("id"),
           arg<std::vector<std::uint8_t>>("data"));
    t.sync("resize_terminal_cmd", &resize_terminal_cmd, state<TerminalState>("terminalState"), arg<std::string>("id"),
           arg<std::uint16_t>("cols"), arg<std::uint16_t>("rows"));
    t.sync("kill_terminal_cmd", &kill_terminal_cmd, state<TerminalState>("terminalState"), arg<std::string>("id"));
}

}  // namespace korvel::commands
