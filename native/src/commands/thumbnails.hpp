#pragma once
// The thumbnail commands and the artifact cache's command guard.
#include <memory>

#include "artifact_cache/runtime.hpp"
#include "framework/app_handle.hpp"

namespace korvel::commands::thumbnails {

// The registered cache, or "Artifact Cache is not active".
std::shared_ptr<artifact_cache::ArtifactCacheState> require_artifacts(framework::AppHandle& app);

}  // namespace korvel::commands::thumbnails
