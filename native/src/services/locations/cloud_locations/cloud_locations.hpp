#pragma once
// Local folders that cloud-storage clients keep in sync, found by looking at the home folder only (no
// provider is contacted; status is always "unknown").
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::services::cloud_locations {

struct CloudLocationInfo {
    std::string path;
    std::string label;
    std::optional<std::string> provider;
    std::string status = "unknown";
    std::string source;
};
void to_json(nlohmann::ordered_json& j, const CloudLocationInfo& c);  // keys in declared order

struct Recognised {
    std::optional<std::string> provider;
    std::optional<std::string> account;
    std::string name;
};
// Provider and account from a folder name ("OneDrive-Work" → OneDrive, Work).
Recognised recognise(std::string_view folder_name);

// The provider folders of the home folder: ~/Dropbox, ~/Google Drive, ~/OneDrive, ~/Proton Drive (and
// the provider folders named with an account, such as ~/OneDrive-Work), de-duplicated by resolved path,
// sorted by lower-cased label, then path.
std::vector<CloudLocationInfo> discover_cloud_locations(const std::filesystem::path& home);

}  // namespace korvel::services::cloud_locations
