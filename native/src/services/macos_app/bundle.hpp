#pragma once
// What can be learned about an application bundle (a folder ending in ".app", met on a disk, share
// or download) without running it: keys of Contents/Info.plist, the architectures and signature of
// its main executable, and whether it carries a store receipt.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::services::macos_app {

struct AppMetadata {
    std::optional<std::string> version, bundle_id;
    std::vector<std::string> architectures;
    bool is_universal = false, is_apple_silicon_native = false;
    std::optional<std::string> build, min_macos, category, copyright;
    bool is_signed = false, is_from_app_store = false, is_sandboxed = false;
    std::optional<std::string> signing_info;
};

// The thirteen keys, always present, in their fixed order.
nlohmann::ordered_json to_json(const AppMetadata& m);

// "public.app-category.developer-tools" → "Developer Tools".
std::string category_words(std::string value);

// The architecture flags of a list of architecture names.
void set_architecture_flags(AppMetadata& m);

// The bundle's own name without its last extension ("Viewer" for "/x/Viewer.app").
std::string bundle_stem(const std::string& bundle);

// Throws "App path does not exist" and "Info.plist not found"; everything else that cannot be read
// leaves its field null, false or empty.
AppMetadata get_macos_app_metadata(const std::string& bundle);

}  // namespace korvel::services::macos_app
