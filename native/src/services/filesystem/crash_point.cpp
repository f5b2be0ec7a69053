/*
 * Kills the process with SIGKILL when the name passed equals the KORVEL_TEST_CRASH_AT environment
 * variable, in debug builds only.
 */
#include "services/filesystem/crash_point.hpp"

#ifdef KORVEL_DEBUG_BUILD
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace korvel::services::filesystem {

void crash_point(std::string_view name) {
    const char* want = std::getenv("KORVEL_TEST_CRASH_AT");
    if (want && name == want) ::kill(::getpid(), SIGKILL);
}

}  // namespace korvel::services::filesystem
#endif
