#pragma once
// The lifecycle family's registrations, one per file: the reconcile commands and the developer-hidden
// flag (lifecycle.cpp), storage transitions and missing workspaces (lifecycle_registry.cpp), portable
// bundles and discovery (lifecycle_bundles.cpp).
namespace korvel::lib::dispatch {
class CommandTable;
}

namespace korvel::commands::workspace {

void register_lifecycle_registry_commands(lib::dispatch::CommandTable& t);
void register_lifecycle_bundle_commands(lib::dispatch::CommandTable& t);

}  // namespace korvel::commands::workspace
