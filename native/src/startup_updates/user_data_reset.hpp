#pragma once
// The user-data reset, carried out at the next start.
//
// Running services keep their databases open; deleting those files under them would send their
// later writes to unlinked files. So the reset command only records the request (in the
// application's data directory, outside the home tree), and the next start-up command of a
// process that has not activated any service yet wipes the home tree before the jobs run and the
// stores are opened. The settings window restarts the application right after the request.
#include <filesystem>
#include <vector>

#include "startup_updates/runner.hpp"

namespace korvel::startup_updates {

// "user-data-reset-request" in the application's data directory; it holds the home folder the
// request is for.
std::filesystem::path reset_request_file();

// Checks what the wipe will check and records the request for `home`.
void request_user_data_reset(const std::filesystem::path& home, const std::vector<std::filesystem::path>& cache_roots);

// Carries out a recorded request for `context.home` (wipe of the home entries and the cache
// roots) and clears it; a request recorded for another home folder is dropped without deleting
// anything. True when a wipe ran.
bool carry_out_pending_user_data_reset(const StartupUpdateContext& context);

}  // namespace korvel::startup_updates
