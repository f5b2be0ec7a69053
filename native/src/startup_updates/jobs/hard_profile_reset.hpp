#pragma once
// Emptying the home tree: once per start-up log for a tree left by an older, incompatible epoch
// (the job "hard-profile-reset"), and on the user's request (the user-data reset). Only named
// entries of the home folder and the cache roots are deleted; everything else stays.
#include <filesystem>
#include <string>
#include <vector>

#include "startup_updates/runner.hpp"

namespace korvel::startup_updates::jobs::hard_profile_reset {

// The epoch of a current home tree (`profile.json` "profileEpoch").
inline constexpr uint32_t kCurrentProfileEpoch = 2;

// The home entries a wipe deletes, in order.
const std::vector<std::string>& wiped_home_entries();

// Sets aside a home tree that is positively an older one: an older-epoch `profile.json`, or
// (without a `profile.json`) a database of this program that is not a current store, or an entry
// only older trees have. Its entries are moved, unchanged, into a dated backup folder of the home
// folder ("older-tree-backup-<date>-<time>") and the cache roots are deleted. A tree with a current
// store is current even without its `profile.json`; a folder that shows nothing of an older tree
// (a hand-written config.toml, a folder of the user's own) is left as it is. Either way the job
// completes, and the current tree is then made.
class HardProfileReset final : public StartupUpdateJob {
public:
    std::string id() const override { return "hard-profile-reset"; }
    void run(const StartupUpdateContext& context) const override;
};

// Deletes the home entries in order, then each cache root (which must be an absolute path of its
// own, apart from the home folder). Stops at the first failure.
void wipe(const std::filesystem::path& home, const std::vector<std::filesystem::path>& cache_roots);

// The checks `wipe` makes before deleting: an absolute home, independent cache roots.
void check_wipe_targets(const std::filesystem::path& home, const std::vector<std::filesystem::path>& cache_roots);

// Deletes a folder with its content, or one entry of any other kind (a link, never its target);
// nothing there is no failure.
void remove_path(const std::filesystem::path& path);

// True when a regular file directly in `home` or in `home/data` carries the SQLite header with
// one of this program's application ids (app.db, profile.db, plugins.db, workspace databases).
bool has_korvel_database(const std::filesystem::path& home);
// True when the home holds an entry that only older Korvel trees have ("zells", "reset-journal.json").
bool has_older_tree_entry(const std::filesystem::path& home);
// True when one of the stores of a current home tree is there with its current (or a newer) stamp.
bool has_current_store(const std::filesystem::path& home);

// Moves the home entries of the wipe list into "<home>/older-tree-backup.partial", renames that to
// its dated name, deletes the cache roots (checked first, as `wipe` checks them) and returns the
// dated folder. An interrupted move continues from the partial folder.
std::filesystem::path set_aside(const std::filesystem::path& home,
                                const std::vector<std::filesystem::path>& cache_roots);

}  // namespace korvel::startup_updates::jobs::hard_profile_reset
