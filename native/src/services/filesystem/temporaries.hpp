#pragma once
// Temporary files of unfinished copies (and the private folders of unfinished extractions).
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
// Returns how many temporaries were removed. Only what each note's kind allows is removed (see
// Kind). Never throws.
size_t sweep(const std::filesystem::path& dir);

// What a note names, and what the sweep does with it:
// - File: a copy temporary (".{name}.korvel-copy-{uuid}.tmp"), removed when it is a regular file;
// - Staging: an extraction's private folder (".korvel-extract-{uuid}"), removed with everything in
//   it (links inside are removed, never followed);
// - MadeFolder: a folder an extraction made for itself, removed (after the staging folders) when it
//   holds folders only. Its note is taken back when the extraction ends.
enum class Kind { File, Staging, MadeFolder };

// Whether `name` is an extraction's private folder name (".korvel-extract-{uuid}").
bool is_extract_staging(const std::string& name);

// Removes `root` when it holds folders only, deepest first; a file or link anywhere in it keeps the
// whole tree, and rmdir never takes a folder that something has been put in meanwhile. Whether
// `root` is gone.
bool remove_if_only_folders(const std::filesystem::path& root);

// Notes, for the time it lives, that the temporary `name` is about to be created in the folder
// open as dir_fd. Without an open ledger it does nothing. When no note is alive any more, the
// ledger is emptied.
class Pending {
public:
    Pending(int dir_fd, const std::string& name, Kind kind = Kind::File);
    ~Pending();
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

private:
    bool noted_ = false;
    std::string line_;  // the note as written, for a MadeFolder's taking back
};

}  // namespace korvel::services::filesystem::temporaries
