/*
 * Collects user-facing messages in one process-wide list that any thread may add to, and hands
 * them over in a batch; both functions hold the same mutex.
 */
#include "startup_updates/notices.hpp"

#include <mutex>

#include <fmt/format.h>

namespace korvel::startup_updates {

namespace {

std::mutex g_mutex;
std::vector<std::string>& pending() {
    static std::vector<std::string> list;
    return list;
}

}  // namespace

void add_startup_notice(std::string text) {
    std::lock_guard lock(g_mutex);
    pending().push_back(std::move(text));
}

std::vector<std::string> take_startup_notices() {
    std::lock_guard lock(g_mutex);
    // Swapping under the lock takes and empties the list in one step, so a notice added meanwhile
    // lands either in this batch or in the next, never in both.
    std::vector<std::string> out;
    out.swap(pending());
    return out;
}

std::string unreadable_app_db_notice(const std::filesystem::path& path, const std::filesystem::path& kept) {
    return fmt::format(
        "{} could not be read as a database, so Korvel started with a fresh work environment (saved Layouts "
        "and the dock arrangement). The unreadable file was kept at {}.",
        path.string(), kept.string());
}

}  // namespace korvel::startup_updates
