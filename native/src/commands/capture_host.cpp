// The capture host's two commands in the desktop application: registering the host with the browsers
// again, and taking the capture the host asked the application to show.
#include <optional>

#include "capture_host/pending.hpp"
#include "capture_host/register.hpp"
#include "commands/registry.hpp"
#include "lib/dispatch/table.hpp"
#include "utils/error.hpp"

namespace korvel::commands {

namespace {

void register_capture_host_cmd() {
    if (auto e = capture_host::register_native_host()) throw Error(*e);
}

nlohmann::ordered_json take_pending_capture_open_cmd() {
    auto p = capture_host::pending::take_pending();
    if (!p) return nullptr;
    return capture_host::protocol::to_wire(*p);
}

}  // namespace

void register_capture_host_commands(lib::dispatch::CommandTable& t) {
    t.sync("register_capture_host_cmd", &register_capture_host_cmd);
    t.sync("take_pending_capture_open_cmd", &take_pending_capture_open_cmd);
}

}  // namespace korvel::commands
