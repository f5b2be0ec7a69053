#pragma once
// The application context: the fixed description of the application that the framework needs before
// the first window exists (identity, the configured window "main", the page security settings, the
// updater's settings) and the embedded asset table. Built once at start-up, never changed afterwards.
#include <string>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/assets.hpp"
#include "framework/capability.hpp"

namespace korvel::framework {

struct UpdaterConfig {
    std::vector<std::string> endpoints;  // with the literal placeholders {{target}}, {{arch}}, {{current_version}}
    std::string pubkey;                  // Base64 text of a minisign public-key file
};

struct AppConfig {
    std::string product_name;
    std::string identifier;
    std::string version;
    std::string description;
    std::vector<WindowSpec> windows;                // created at start, in order
    std::vector<std::string> local_file_allowlist;  // path patterns of the local-file scheme
    UpdaterConfig updater;
};

struct Context {
    AppConfig config;
    AssetTable assets;
    const Capability* capability = nullptr;
};

}  // namespace korvel::framework
