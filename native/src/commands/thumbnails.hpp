#pragma once
// The thumbnail commands and the artifact cache's command guard.
#include <memory>

#include "artifact_cache/runtime.hpp"
#include "framework/app_handle.hpp"

namespace korvel::commands::thumbnails {

// The event every window gets after the current artifact generation changed (a clear, here or in
// another process): payload {"generationId"}. Paths into the old generation are gone.
inline constexpr const char* kCacheClearedEvent = "korvel-artifact-cache-cleared";

// The registered cache, or "Artifact Cache is not active".
std::shared_ptr<artifact_cache::ArtifactCacheState> require_artifacts(framework::AppHandle& app);

// Registers the cache state with the listener that announces generation changes to the windows.
bool register_artifact_cache(framework::AppHandle& app, std::shared_ptr<artifact_cache::ArtifactCacheState> state);

}  // namespace korvel::commands::thumbnails
