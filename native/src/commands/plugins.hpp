#pragma once
// The plugin commands: plugin files and folders, staged install and uninstall, enable and trust
// state, and the plugin database (begin, finish, select, execute, migration reports).
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin_store/runtime.hpp"
#include "services/plugins/install.hpp"
#include "services/plugins/state.hpp"

namespace korvel::framework {
class AppHandle;
}

namespace korvel::commands::plugins {

// The registered runtime; when plugins.db could not be opened at activation, "plugin databases are
// unavailable: {reason}".
std::shared_ptr<plugin_store::PluginStoreRuntime> plugin_store_of(framework::AppHandle& app, const char* command);

}  // namespace korvel::commands::plugins
