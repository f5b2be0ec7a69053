// The preview record of an installed game folder of a Steam library.
#include <chrono>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "commands/registry.hpp"
#include "services/steam_game/game.hpp"
#include "lib/dispatch/table.hpp"
#include "utils/error.hpp"
#include "utils/runtime.hpp"

namespace korvel::commands {

namespace steam_game {

// The interface waits this long; the reading itself goes on to its end and its answer is dropped.
constexpr auto kPreviewWait = std::chrono::seconds(20);

// The record goes out as written: its eighteen keys in their order.
ipc::Bytes get_steam_game_preview_cmd(const std::string& install_path) {
    auto preview = runtime::run_blocking(
        "Steam preview task join error: {}",
        [install_path]() -> nlohmann::ordered_json {
            return services::steam_game::get_steam_game_preview(install_path);
        },
        runtime::WaitLimit{kPreviewWait, "Steam preview timed out (slow disk or first-time appinfo.vdf parse)."});
    return ipc::json_bytes(preview);
}

}  // namespace steam_game

void register_steam_game_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    t.async("get_steam_game_preview_cmd", &steam_game::get_steam_game_preview_cmd, path("installPath"));
}

}  // namespace korvel::commands
