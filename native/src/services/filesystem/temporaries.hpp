#pragma once
// Temporary files of unfinished copies.
//
// Where the volume has no unnamed files (O_TMPFILE; elsewhere a copy leaves nothing to note), a copy
// writes each file under a hidden temporary sibling (".{name}.korvel-copy-{uuid}.tmp") and
// renames it into place only when it is whole, so no half-written file ever carries the real name.
// The copy removes its temporary when it fails; so that a process killed mid-copy leaves nothing
// behind either, each process notes the temporaries it creates in a ledger of its own
// (<dir>/<uuid>.list, one escaped path a line) that it holds locked (flock) while it runs. The next
// start removes the temporaries named in every ledger whose lock is free, then the ledger. A ledger
// that another live process holds is never touched.
#include <cstddef>
#include <filesystem>
#include <string>

namespace korvel::services::filesystem::temporaries {

// The tag of copy temporaries (see temp_sibling_name).
inline constexpr const char* kCopyTag = "korvel-copy";

// Sweeps the ledgers of processes that have ended, then keeps dir as the place of this process's
// own ledger, which the first noted temporary creates. A second call for the same dir only sweeps;
// one for another dir moves the ledger there unless a copy is in flight. Never throws; failures
// are logged.
void open_ledger(const std::filesystem::path& dir);

// Removes the temporaries named by the ledgers in dir whose lock is free, and those ledgers.
// Returns how many temporaries were removed. Only entries whose name is a copy temporary's and
// that are regular files are removed. Never throws.
size_t sweep(const std::filesystem::path& dir);

// Notes, for the time it lives, that the temporary `name` is about to be created in the folder
// open as dir_fd. Without an open ledger it does nothing. When no note is alive any more, the
// ledger is emptied.
class Pending {
public:
    Pending(int dir_fd, const std::string& name);
    ~Pending();
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

private:
    bool noted_ = false;
};

}  // namespace korvel::services::filesystem::temporaries
