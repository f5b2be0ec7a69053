#pragma once
// Named points inside multi-step file changes at which a test can kill the process outright (SIGKILL,
// as a power cut or kill -9 would), to prove that the next start finds every file. Only debug builds
// honour them: KORVEL_TEST_CRASH_AT=<name> kills the process when it reaches that point.
#include <string_view>

namespace korvel::services::filesystem {

#ifdef KORVEL_DEBUG_BUILD
void crash_point(std::string_view name);
#else
inline void crash_point(std::string_view) {}
#endif

}  // namespace korvel::services::filesystem
