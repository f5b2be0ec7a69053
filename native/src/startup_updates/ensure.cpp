#include "startup_updates/ensure.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app_store/app_database.hpp"
#include "folder_store/profile_store.hpp"
#include "startup_updates/support.hpp"
#include "utils/error.hpp"

namespace korvel::startup_updates {

namespace fs = std::filesystem;

void ensure_current_profile(const fs::path& home, const fs::path& cache_root) {
    (void)cache_root;  // holds the artifact cache once that store exists

    for (const char* name : {"data", "state", "workspaces", "plugins", "themes"}) {
        std::error_code ec;
        fs::create_directories(home / name, ec);
        if (ec) throw Error::format("Failed to create {}: {}", name, ec.message());
    }

    if (const fs::path marker = home / "profile.json"; !support::is_regular_file(marker)) {
        int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        bool ok = fd >= 0 && support::write_all(fd, kProfileEpochDocument);
        int err = errno;
        if (fd >= 0) ::close(fd);
        if (!ok) throw Error::format("Failed to write profile epoch: {}", support::os_error(err));
    }

    // Built under a temporary name and renamed into place once verified, so a crash never leaves a
    // half-made store that every later start would refuse.
    if (const fs::path db = home / "data" / "profile.db"; !support::is_regular_file(db)) {
        try {
            folder_store::create_profile_store_in_place(db, folder_store::ProfileSeed::fresh());
        } catch (const folder_store::ProfileStoreError& e) {
            // The capture host made it in the meantime; a non-file in its place is not skipped.
            if (e.kind() != folder_store::ProfileStoreError::Kind::AlreadyExists || !support::is_regular_file(db)) throw;
        }
    }

    if (const fs::path db = home / "data" / "app.db"; !support::is_regular_file(db))
        (void)app_store::AppDatabase::create_fresh(db);

    // data/plugins.db and then the artifact cache (cache_root/artifact-cache with a published
    // generation) follow here once those stores exist.
}

}  // namespace korvel::startup_updates
