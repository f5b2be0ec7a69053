// The command line as the process got it, and the start-up mode it selects.
#include <fstream>

#include "lib/run.hpp"

namespace korvel::lib {

std::vector<std::string> process_argv() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
}

bool is_capture_host_mode(const std::vector<std::string>& argv) {
    for (const auto& a : argv)
        if (a == "--capture-host") return true;
    return false;
}

}  // namespace korvel::lib
