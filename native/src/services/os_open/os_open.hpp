#pragma once
// Files handed to the application by the system: the command line at start and "opened" run events
// later, kept in one process-wide queue until the interface takes them.
#include <optional>
#include <string>
#include <vector>

namespace korvel::framework {
class AppHandle;
}

namespace korvel::services::os_open {

// Queues the paths of the process's command line (after the program path).
void enqueue_process_argv();
// Same rules on a given argument list (the program path excluded); used by enqueue_process_argv.
void enqueue_args(const std::vector<std::string>& args);
// Queues the file URLs of an "opened" run event and tells the focused main window ("os-open").
void handle_opened_urls(framework::AppHandle& app, const std::vector<std::string>& urls);
// Takes every pending path, in arrival order.
std::vector<std::string> take_pending();

// The path of a "file" URL, or nothing for another URL.
std::optional<std::string> file_url_to_path(const std::string& url);

}  // namespace korvel::services::os_open
