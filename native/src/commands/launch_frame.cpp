// The main window's stored first frame (launch_frame/): the page hands it over once its folders are
// painted; the main window's document carries it at the next start while those folders are unchanged.
#include <string>

#include "commands/registry.hpp"
#include "framework/assets.hpp"
#include "services/launch_frame/launch_frame.hpp"
#include "lib/dispatch/table.hpp"
#include "paths/paths.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"

namespace korvel::commands {

namespace {

using json = nlohmann::json;

constexpr std::string_view kMainWindow = "main";

std::filesystem::path frame_file() { return paths::cache_root() / "launch-frame.json"; }

uint64_t interface_build() { return framework::interface_fingerprint(); }

json save_launch_frame_cmd(const framework::CallingWindow& window, const json& frame) {
    if (window.label != kMainWindow) throw Error("Only the main window keeps a first frame");
    auto result = services::launch_frame::save(frame_file(), frame, interface_build());
    if (!result.saved) log::debug("The first frame was not kept: {}", result.reason);
    json out = {{"saved", result.saved}};
    if (!result.saved) out["reason"] = result.reason;
    return out;
}

}  // namespace

void register_launch_frame_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    t.sync("save_launch_frame_cmd", &save_launch_frame_cmd, window(), arg<json>("frame"));
    // The main window's index.html: with the stored frame at the start of its body while it holds.
    framework::set_document_filter([](std::string_view label, framework::ServedAsset& asset) {
        if (label != kMainWindow || asset.key != "/index.html") return;
        if (auto block = services::launch_frame::current_block(frame_file(), interface_build()))
            asset.bytes = services::launch_frame::insert_after_body_start(std::move(asset.bytes), *block);
    });
}

}  // namespace korvel::commands
