#include "startup_updates/ensure.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app_store/app_database.hpp"
#include "artifact_cache/artifact_cache.hpp"
#include "plugin_store/store.hpp"
#include "folder_store/profile_store.hpp"
#include "startup_updates/support.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"
#include "utils/safe_file.hpp"

namespace korvel::startup_updates {

namespace fs = std::filesystem;

void ensure_current_profile(const fs::path& home, const fs::path& cache_root) {
    for (const char* name : {"data", "state", "workspaces", "plugins", "themes"}) {
        std::error_code ec;
        fs::create_directories(home / name, ec);
        if (ec) throw Error::format("Failed to create {}: {}", name, ec.message());
    }

    utils::files::crash_point("ensure:folders-made");
    // Written whole through a temporary file and a rename: a start killed half-way never leaves a
    // truncated marker that every later start would refuse.
    if (const fs::path marker = home / "profile.json"; !support::is_regular_file(marker)) {
        if (auto failure = utils::files::replace_file(marker, kProfileEpochDocument))
            throw Error::format("Failed to write profile epoch: {}", failure->message());
    }
    utils::files::crash_point("ensure:marker-written");

    // Built under a temporary name and renamed into place once verified, so a crash never leaves a
    // half-made store that every later start would refuse.
    if (const fs::path db = home / "data" / "profile.db"; !support::is_regular_file(db)) {
        try {
            folder_store::create_profile_store_in_place(db, folder_store::ProfileSeed::fresh());
        } catch (const folder_store::ProfileStoreError& e) {
            // The capture host made it in the meantime; a non-file in its place is not skipped.
            if (e.kind() != folder_store::ProfileStoreError::Kind::AlreadyExists || !support::is_regular_file(db))
                throw;
        }
    }

    if (const fs::path db = home / "data" / "app.db"; !support::is_regular_file(db))
        (void)app_store::AppDatabase::create_fresh(db);
    utils::files::crash_point("ensure:app-db-made");

    // Built under a temporary name and linked into place once verified (see PluginStore).
    plugin_store::PluginStore::create_if_missing(home / "data" / "plugins.db");

    // The artifact cache with a published generation. A damaged or mismatched pointer or manifest is
    // logged and replaced by a fresh generation: the cache holds nothing that cannot be made again.
    const artifact_cache::ArtifactCache cache{cache_root / "artifact-cache"};
    std::optional<std::string> replaced;
    auto gen = cache.current_or_fresh(artifact_cache::now_unix_ms(), &replaced);
    if (replaced) log::warn("artifact cache: {}; started a fresh generation {}", *replaced, gen.manifest.generation_id);
}

}  // namespace korvel::startup_updates
