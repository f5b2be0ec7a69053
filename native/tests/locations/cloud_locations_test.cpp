// Cloud-storage folders of the home folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "services/locations/cloud_locations/cloud_locations.hpp"
#include "support/temp_dir.hpp"

namespace cl = korvel::services::cloud_locations;
namespace fs = std::filesystem;

// Builds a throwaway home folder, fills it with provider-like names, and compares what discovery
// reports with a full expected list; a second test feeds bare names to the recogniser. Each result
// is dumped as ordered JSON, so a changed key, key order or list order fails the comparison.
TEST(CloudLocations, FindsProviderFoldersOfTheHome) {
    korvel::testing::TempDir home("korvel-cloud");
    EXPECT_TRUE(cl::discover_cloud_locations(home.path()).empty());
    fs::create_directories(home / "Dropbox");
    fs::create_directories(home / "OneDrive-Personal");
    fs::create_directories(home / "OneDrive-Work");
    fs::create_directories(home / "Documents");
    fs::create_directories(home / "elsewhere");
    // The target has no provider name, so it is never listed itself; the reported path is that of
    // the link, not of the folder behind it.
    fs::create_directory_symlink(home / "elsewhere", home / "Google Drive");
    fs::create_directory_symlink(home / "elsewhere", home / "GoogleDrive-Work");
    // The name matches a provider, but discovery must skip it because it is no folder.
    std::ofstream(home / "Proton Drive") << "a file, not a folder";
    std::vector<std::string> got;
    for (auto& c : cl::discover_cloud_locations(home.path())) {
        nlohmann::ordered_json j = c;
        got.push_back(j.dump());
    }
    const std::string h = home.path().string();
    EXPECT_EQ(
        got,
        (std::vector<std::string>{
            R"({"path":")" + h +
                R"(/Dropbox","label":"Dropbox","provider":"Dropbox","status":"unknown","source":"common_folder"})",
            // Two links to one folder: listed once, as the first found.
            R"({"path":")" + h +
                R"(/Google Drive","label":"Google Drive","provider":"Google Drive","status":"unknown","source":"common_folder"})",
            R"({"path":")" + h +
                R"(/OneDrive-Personal","label":"OneDrive - Personal","provider":"OneDrive","status":"unknown","source":"common_folder"})",
            R"({"path":")" + h +
                R"(/OneDrive-Work","label":"OneDrive - Work","provider":"OneDrive","status":"unknown","source":"common_folder"})",
        }));
}

TEST(CloudLocations, Recognition) {
    // Outer blanks and letter case are ignored when matching, while the account keeps its own
    // spelling.
    EXPECT_EQ(cl::recognise(" googledrive-Team ").account, "Team");
    EXPECT_EQ(cl::recognise("ProtonDrive").provider, "Proton Drive");
    EXPECT_FALSE(cl::recognise("ExampleSync-Main").provider);
    EXPECT_EQ(cl::recognise("   ").name, "Cloud Folder");
    // A dash with nothing behind it means no account, not an empty one.
    EXPECT_FALSE(cl::recognise("onedrive-").account);
}
