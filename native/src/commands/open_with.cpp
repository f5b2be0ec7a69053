// Open With: the applications that open a file, and opening it with one of them.
#include <string>

#include "commands/registry.hpp"
#include "lib/dispatch/table.hpp"
#include "paths/paths.hpp"
#include "services/locations/open_with/open_with.hpp"
#include "utils/error.hpp"
#include "utils/runtime.hpp"

namespace korvel::commands {

namespace open_with {

namespace ow = services::open_with;

ipc::Bytes get_open_with_handlers_cmd(const std::string& path) {
    // The validator hands back a text only for a path it refuses; that text becomes the command's
    // error before a blocking job is started.
    if (auto e = ow::validate_file_path(path)) throw Error(*e);
    auto handlers = runtime::run_blocking([&] { return ow::get_handlers(path); });
    // An array from the start, so a file without handlers answers `[]` and not null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& h : handlers) out.push_back(h);
    return ipc::json_bytes(out);
}

void open_path_with_handler_cmd(const std::string& file_path, const std::string& app_path) {
    // The file is checked before the application, so with both refused the caller sees the file's
    // error, and open_with is not reached.
    if (auto e = ow::validate_file_path(file_path)) throw Error(*e);
    if (auto e = ow::validate_handler_path(app_path)) throw Error(*e);
    runtime::run_blocking([&] { ow::open_with(file_path, app_path); });
}

std::string ensure_open_with_probe_cmd(const std::string& extension) {
    return runtime::run_blocking([&] { return ow::ensure_probe(paths::korvel_home(), extension); });
}

}  // namespace open_with

void register_open_with_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    using namespace open_with;
    t.async("get_open_with_handlers_cmd", &get_open_with_handlers_cmd, path("path"));
    // `appBundlePath` in the request fills `app_path`. Both descriptors are paths, so only their
    // order tells the file from the application.
    t.async("open_path_with_handler_cmd", &open_path_with_handler_cmd, path("filePath"), path("appBundlePath"));
    t.async("ensure_open_with_probe_cmd", &ensure_open_with_probe_cmd, arg<std::string>("extension"));
}

}  // namespace korvel::commands
