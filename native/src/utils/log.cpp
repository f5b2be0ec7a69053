/*
 * Writes tagged lines to standard error, one thread at a time.
 */
#include "utils/log.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace korvel::log {

bool debug_enabled() {
    // Read once, at the first call; later changes to the variable have no effect.
    static const bool on = [] {
        const char* v = std::getenv("KORVEL_LOG");
        return v && std::strcmp(v, "debug") == 0;
    }();
    return on;
}

void write(const char* level, const std::string& line) {
    static std::mutex m;
    std::lock_guard lock(m);
    std::fprintf(stderr, "[korvel %s] %s\n", level, line.c_str());
}

}  // namespace korvel::log
