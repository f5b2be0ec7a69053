// Repository facts of a folder for its preview (repo_info): git information, languages, package summary.
#include <nlohmann/json.hpp>

#include "commands/registry.hpp"
#include "lib/dispatch/table.hpp"
#include "services/repo_info/repo_info.hpp"
#include "utils/error.hpp"
#include "utils/runtime.hpp"

namespace korvel::commands {

namespace git {

using json = nlohmann::json;
namespace ri = services::repo_info;

// The conversion to JSON happens inside the lambda, so it runs in the blocking task together with
// the repository read.
json get_git_info_cmd(const std::string& path) {
    return runtime::run_blocking("Task join error: {}", [&] { return json(ri::get_git_info_sync(path)); });
}

json get_repo_languages_cmd(const std::string& path) {
    return runtime::run_blocking("Task join error: {}", [&] { return json(ri::get_repo_languages_sync(path)); });
}

// Calls the service directly instead of through run_blocking, which is why it is registered with
// sync below. An empty result becomes JSON null, so a folder without a package summary is not an
// error.
json get_package_info_cmd(const std::string& path) {
    auto p = ri::get_package_info(path);
    return p ? json(*p) : json(nullptr);
}

}  // namespace git

void register_git_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    t.async("get_git_info_cmd", &git::get_git_info_cmd, path("path"));
    t.async("get_repo_languages_cmd", &git::get_repo_languages_cmd, path("path"));
    t.sync("get_package_info_cmd", &git::get_package_info_cmd, path("path"));
}

}  // namespace korvel::commands
