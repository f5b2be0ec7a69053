#pragma once
// What the start-up did to the user's data that the user must hear of (an older tree set aside, an
// unreadable app.db replaced): kept in the process until a start-up command answers with them.
#include <filesystem>
#include <string>
#include <vector>

namespace korvel::startup_updates {

void add_startup_notice(std::string text);
// The notices raised since the last call, oldest first; the list is then empty.
std::vector<std::string> take_startup_notices();

// The notice for an app.db that was no database and was moved to `kept`.
std::string unreadable_app_db_notice(const std::filesystem::path& path, const std::filesystem::path& kept);

}  // namespace korvel::startup_updates
