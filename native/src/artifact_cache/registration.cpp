/*
 * Forwards generation changes the cache reports to the windows as an event and hands the state to
 * the application.
 */
#include "artifact_cache/registration.hpp"

#include <nlohmann/json.hpp>

namespace korvel::artifact_cache {

bool register_artifact_cache(framework::AppHandle& app, std::shared_ptr<ArtifactCacheState> state) {
    framework::AppHandle* handle = &app;  // the application outlives every state it holds
    state->set_generation_listener([handle](const std::string& id) {
        // A failed emit must not fail the current() call that runs the listener.
        try {
            handle->emit_all(kCacheClearedEvent, nlohmann::json{{"generationId", id}});
        } catch (...) {}
    });
    return app.states().manage(std::move(state));
}

}  // namespace korvel::artifact_cache
