#pragma once
// Bulk rename: a plan of (source, destination) pairs in one folder each, carried out as one unit.
// Every source first goes to a hidden temporary sibling, then each one to its destination, then the
// folder registry follows; any failure puts every item back.
//
// A run is journaled under the home tree (state/bulk-rename/<run>.json, flushed to disk) before the
// first rename and removed when the run ends, so that a run cut short by a crash is rolled back (or,
// when every item had reached its destination, finished) at the next start.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/filesystem/registry_steps.hpp"
#include "utils/decode.hpp"

namespace korvel::services::bulk_rename {

struct BulkRenamePath {
    std::string source;
    std::string destination;
    // The object form {source, destination} or a two-element array.
    static BulkRenamePath decode_node(const decode::Node& v);
};
void to_json(nlohmann::json& j, const BulkRenamePath& p);

enum class Phase { Validation, Staging, Commit, Registry, Rollback };

struct BulkRenameRecoveryPath {
    std::string original_path;
    std::optional<std::string> current_path;
    std::string error;
};

struct BulkRenameOutcome {
    bool committed = false;
    std::vector<BulkRenamePath> renamed;  // committed
    std::string message;                  // failed
    Phase phase = Phase::Validation;
    std::vector<BulkRenameRecoveryPath> recovery;
};
void to_json(nlohmann::json& j, const BulkRenameOutcome& o);

enum class Stage { Unmoved, Staged, Committed };

struct WorkItem {
    std::string source_text;
    std::string destination_text;
    std::filesystem::path source;
    std::filesystem::path destination;
    std::filesystem::path current;
    Stage stage = Stage::Unmoved;
};

// The work items, or the first broken rule's message.
struct Validation {
    std::vector<WorkItem> items;
    std::optional<std::string> error;
};
Validation validate_plan(const std::vector<BulkRenamePath>& plan);

// A free ".korvel-{label}-{uuid}-{position}-{attempt}" in folder; throws "Could not reserve a
// temporary rename path in {}".
std::filesystem::path unique_sibling(const std::filesystem::path& folder, const std::string& label, size_t position);

// Puts the items back (committed ones aside first, then every staged one to its source) and
// returns the "failed" outcome.
BulkRenameOutcome failed_with_rollback(const std::string& message, Phase phase, std::vector<WorkItem>& items);

// The checking command: "committed" with the plan, or "failed" in phase validation.
BulkRenameOutcome validate(const std::vector<BulkRenamePath>& plan);

// The whole run. journal_dir is created when missing.
BulkRenameOutcome bulk_rename(const filesystem::RegistrySteps& registry, const std::filesystem::path& journal_dir,
                              const std::vector<BulkRenamePath>& plan);

// home/state/bulk-rename
std::filesystem::path journal_dir(const std::filesystem::path& home);

// Rolls back (or finishes) every run whose journal is still there; returns how many were handled.
// Never throws: what cannot be put back stays recorded in its journal and is logged.
size_t recover_unfinished(const std::filesystem::path& journal_dir, const filesystem::RegistrySteps& registry);

}  // namespace korvel::services::bulk_rename
