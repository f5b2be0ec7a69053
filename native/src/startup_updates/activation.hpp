#pragma once
// Activation of the long-lived services: each store or service is opened once per process and
// registered as shared application state; commands that need one fail with the router's
// state-not-registered text until then.
namespace korvel::framework {
class AppHandle;
}

namespace korvel::startup_updates {

// Runs the activation steps in order. A step whose state is registered already is skipped; a
// failing step ends the call with its text and the states registered before it stay.
void activate_ready_services(framework::AppHandle& app);

// True once activation has started in this process: from then on stores may be open.
bool activation_started(framework::AppHandle& app);

}  // namespace korvel::startup_updates
