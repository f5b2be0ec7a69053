#pragma once
// Flatten (dissolve a folder into its parent) and create directory.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/filesystem/registry_steps.hpp"

namespace korvel::services::filesystem {

// One move made by a flatten. `error` is set only on the record of the entry at which a flatten
// stopped (its `to` is where it was to go); the records before it are the moves that were made.
struct MoveResult {
    std::string from;
    std::string to;
    bool is_file = false;
    bool is_dir = false;
    std::optional<std::string> error;
};
void to_json(nlohmann::json& j, const MoveResult& m);

// Moves every entry of the folder into its parent under a free name, then the folder to the Trash.
// Each moved entry is followed by the folder registry and the workspace catalogs as a move is. Fails
// as a whole only before the first move ("Directory does not exist", "Path is not a directory",
// "Directory has no parent", "Failed to read directory: {}"); a later failure ends the list with a
// record that carries the error.
std::vector<MoveResult> flatten_directory(const RegistrySteps& registry, const std::string& path);

// "Path already exists: {}", "Failed to create directory '{}': {}".
void create_directory(const std::string& path);

}  // namespace korvel::services::filesystem
