#pragma once
// A two-way relation cell write changes two bundles one after the other: first the counterpart
// workspace's cells gain or lose their edge back to the edited file, then the edited cell itself is
// written. A process killed between the two (or a failure that its repair could not undo) would leave
// the counterpart's edges disagreeing with the cell for good. So the write is recorded first, in the
// home tree's "state/relation-writes" folder (the bundles keep their format), and the record goes
// only once both sides hold the same edges; the next start settles every record left behind.
//
// Settling takes the edited cell as it is stored as the truth (its write is the last step, and the
// write is answered only after it): every counterpart cell the write could have touched gets its edge
// back to the edited file exactly when the cell holds that file. That is the repair's outcome for a
// write that never reached its cell, and changes nothing for one that did.
//
// The folder's lock (flock on its ".korvel.lock") is held by a writer from its record's creation to
// its removal, and by the settling at start, so a second process never settles a write still running.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "services/workspace/types.hpp"

namespace korvel::utils::files {
class FolderLock;
}
namespace korvel::folder_store {
class FolderStoreState;
}

namespace korvel::folder_store::workspace_access {

class WorkspaceAccess;

struct PairWrite {
    std::string workspace_id;  // the edited cell's workspace
    std::string property_id;   // and its property
    std::string counterpart_workspace_id;
    std::string counterpart_property_id;
    services::workspace::types::RelationTarget source;  // the edited file as its edges back describe it
    std::vector<std::string> touched;                   // counterpart member ids whose edge back may change
};

// The record folder under the home tree.
std::filesystem::path pair_write_records_dir(const std::filesystem::path& home);

class PairWriteRecord {
public:
    // Stores the record (flushed, with its folder) before the first step; "Two-way Relation write
    // could not be recorded: {cause}" when it cannot be, and nothing is written then.
    PairWriteRecord(folder_store::FolderStoreState& store, const PairWrite& write);
    // Without `settled()` the record stays for the next start.
    ~PairWriteRecord();
    PairWriteRecord(const PairWriteRecord&) = delete;
    PairWriteRecord& operator=(const PairWriteRecord&) = delete;

    // Both sides hold the same edges: the record goes.
    void settled() noexcept;

private:
    std::unique_ptr<utils::files::FolderLock> lock_;
    std::filesystem::path file_;
};

// At start, before any command runs: settles each record left behind, oldest first, and removes it;
// a record whose workspace cannot be reached now stays for a later start, one whose workspaces are no
// longer registered goes. Answers the number settled. Never throws (failures are logged).
std::size_t settle_pair_writes(folder_store::FolderStoreState& store, WorkspaceAccess& access) noexcept;

}  // namespace korvel::folder_store::workspace_access
