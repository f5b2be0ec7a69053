#pragma once
#include <string>
#include <vector>

namespace korvel::lib {

// Starts the process: capture-host mode when an argument equals "--capture-host", else the desktop
// application. Returns only after a successful capture-host run.
void run();

// True when one element of the command line (program path included) is exactly "--capture-host".
bool is_capture_host_mode(const std::vector<std::string>& argv);

// The process's command line, program path first.
std::vector<std::string> process_argv();

}  // namespace korvel::lib
