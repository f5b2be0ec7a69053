#pragma once
#include <string>

namespace korvel::framework {
class AppHandle;
}

namespace korvel::commands::system {

// The application's version as a semantic version text.
std::string get_app_version_cmd(framework::AppHandle& app);

}  // namespace korvel::commands::system
