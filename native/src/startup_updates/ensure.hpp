#pragma once
// Making the home tree current: every folder, marker and database a current tree must have is
// created when missing; what exists is left alone (its opener verifies it at activation).
#include <filesystem>

namespace korvel::startup_updates {

// The epoch document written into a new home tree, byte for byte.
inline constexpr const char* kProfileEpochDocument = "{\n  \"documentVersion\": 1,\n  \"profileEpoch\": 2\n}\n";

// Creates, in order and only when missing: the folders data, state, workspaces, plugins, themes;
// profile.json; the stores under data/; the artifact cache under `cache_root`. The first failure
// stops; what was made before it stays, and the next call goes on from there.
void ensure_current_profile(const std::filesystem::path& home, const std::filesystem::path& cache_root);

}  // namespace korvel::startup_updates
