#pragma once
// Files handed to the application by the system: the command line at start, "opened" run events and
// hand-overs from a second Korvel process later, kept in one process-wide queue until the interface
// of a main window takes them.
#include <optional>
#include <string>
#include <vector>

namespace korvel::framework {
class AppHandle;
}

namespace korvel::services::os_open {

// Appends `path` unless the same text is already in the list.
void push_unique(std::vector<std::string>& list, std::string path);
// The path texts of a command line (program path excluded): options ("-…") and blank arguments are
// skipped, the rest trimmed; a file URL becomes its path, another URL is skipped, anything else is
// taken as it stands (a relative path is not resolved).
std::vector<std::string> paths_from_args(const std::vector<std::string>& args);
// Adds a batch to the queue in order, without duplicates.
void enqueue(const std::vector<std::string>& batch);
// Queues the paths of the process's command line. The setup hook calls it once.
void enqueue_process_argv();
// Takes every pending path, in arrival order; the queue is left empty.
std::vector<std::string> take_pending();

// Queues the file URLs of an "opened" run event, then brings a main window forward and tells the
// windows ("os-open"). A batch without a file URL changes nothing.
void handle_opened_urls(framework::AppHandle& app, const std::vector<std::string>& urls);
// The same for paths that another Korvel process handed over.
void handle_handed_over_paths(framework::AppHandle& app, const std::vector<std::string>& paths);

// The path of a "file" URL (percent-decoded, local host only), or nothing.
std::optional<std::string> file_url_to_path(const std::string& url);
// True when the text parses as an absolute URL (a scheme followed by ":").
bool looks_like_url(const std::string& text);

}  // namespace korvel::services::os_open
