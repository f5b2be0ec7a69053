#pragma once
// Named points inside multi-step file changes at which a test can kill the process outright (SIGKILL,
// as a power cut or kill -9 would), to prove that the next start finds every file. Only debug builds
// honour them: KORVEL_TEST_CRASH_AT=<name> kills the process when it reaches that point.
#include "utils/safe_file.hpp"

namespace korvel::services::filesystem {

using utils::files::crash_point;

}  // namespace korvel::services::filesystem
