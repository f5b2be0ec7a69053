#pragma once
// The framework services, registered by the application in this order: window glass, OS
// information, key-value store files, system opener, dialogs, drag-out of files, window geometry
// memory, updater, process control, window menu. Each serves its "plugin:<name>|<operation>" operations.
#include <filesystem>
#include <set>
#include <vector>
#include <string>

#include "framework/app.hpp"

namespace korvel::framework::store {
class Registry;
}

namespace korvel::framework::services {

Service glass();
Service os_info();
// `roots`: the folders besides the application's data folder where a store file may live. `stores`:
// the open stores, when commands of the application open stores in them too (a registry of its own
// otherwise).
Service store(std::vector<std::filesystem::path> roots = {}, std::shared_ptr<store::Registry> stores = nullptr);
Service opener();
Service dialog();
Service drag();
// Remembers and restores the geometry of every window whose label is not in `skip`.
Service window_state(std::set<std::string> skip);
Service updater();
Service process();
// The window menu: a menu bar over the page's title strip, built by the page.
Service menu();

}  // namespace korvel::framework::services
