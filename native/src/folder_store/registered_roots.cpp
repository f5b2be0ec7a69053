/*
 * Holds one process-wide lookup function behind a mutex, so that it can be replaced while other
 * threads ask for roots.
 */
#include "folder_store/registered_roots.hpp"

#include <mutex>

namespace korvel::folder_store {

namespace {
std::mutex g_root_lookup_mutex;
RegisteredRootLookup g_root_lookup;
}  // namespace

void set_registered_root_lookup(RegisteredRootLookup lookup) {
    std::lock_guard lock(g_root_lookup_mutex);
    g_root_lookup = std::move(lookup);
}

std::optional<std::string> registered_root_of(const std::string& workspace_id) {
    // Copied out under the mutex and called after it, so the callback may take its own locks.
    RegisteredRootLookup lookup;
    {
        std::lock_guard lock(g_root_lookup_mutex);
        lookup = g_root_lookup;
    }
    return lookup ? lookup(workspace_id) : std::nullopt;
}

}  // namespace korvel::folder_store
