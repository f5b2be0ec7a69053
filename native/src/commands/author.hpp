#pragma once
// The content-authoring window "korvel-author" and its helpers. They work only in debug builds (a
// developer edits the interface's own source tree); every other build answers fixed refusals.
#include <filesystem>
#include <string>

namespace korvel::framework {
class AppHandle;
}

namespace korvel::commands::author {

// Whether this build carries the authoring tools (debug builds).
bool authoring_available();

bool has_main_window_cmd(framework::AppHandle& app);
void reload_main_window_cmd(framework::AppHandle& app);
void open_author_window_cmd(framework::AppHandle& app);
std::string resolve_author_path_cmd(const std::string& root, const std::string& relative);
std::string get_author_project_root_cmd();

// The same with the build's switch as an argument.
namespace detail {
bool has_main_window(bool available, framework::AppHandle& app);
void reload_main_window(bool available, framework::AppHandle& app);
void open_author_window(bool available, framework::AppHandle& app);
// `relative` under the existing folder `root`, links followed; refused when the result leaves `root`
// ("..", an absolute path, a link that leads out, a link whose target is missing).
std::string resolve_author_path(bool available, const std::string& root, const std::string& relative);
// The interface project ("ui" beside "native") of the checkout that holds `start` or one of its parents.
std::string author_project_root(bool available, const std::filesystem::path& start);
}  // namespace detail

}  // namespace korvel::commands::author
