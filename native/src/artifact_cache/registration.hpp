#pragma once
// The artifact cache as shared application state: registered once per process, with the listener
// that tells every window when the current generation changed.
#include <memory>

#include "artifact_cache/runtime.hpp"
#include "framework/app_handle.hpp"

namespace korvel::artifact_cache {

// The event every window gets after the current artifact generation changed (a clear, here or in
// another process): payload {"generationId"}. Paths into the old generation are gone.
inline constexpr const char* kCacheClearedEvent = "korvel-artifact-cache-cleared";

// Registers the cache state with the listener that announces generation changes to the windows.
bool register_artifact_cache(framework::AppHandle& app, std::shared_ptr<ArtifactCacheState> state);

}  // namespace korvel::artifact_cache
