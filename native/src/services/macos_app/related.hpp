#pragma once
// The files an application leaves in the Library folders of the home and of "/Library", found by
// name only, and the uninstall that moves a chosen part of one listing to the Trash. A listing is
// issued with a token; the uninstall accepts only paths of the listing that the token names.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::services::macos_app {

struct RelatedFile {
    std::string path, name;
    uint64_t size = 0;
    // Found only through the application's name (or the identifier's last segment), not its full
    // identifier: the window leaves these unselected.
    bool name_only = false;
};

struct RelatedListing {
    std::string token;
    std::vector<RelatedFile> files;
};

nlohmann::ordered_json to_json(const RelatedFile& f);
nlohmann::ordered_json to_json(const RelatedListing& l);

// Total size of a folder tree (links not followed); none when any part of the walk fails.
std::optional<uint64_t> get_dir_size(const std::string& folder);

// The bundle first, then every match of the searched folders, largest first (stable). `home` and
// `system_library` replace the user's home and "/Library" (tests). Throws "App path does not exist"
// and "Could not find home directory".
std::vector<RelatedFile> get_macos_app_related_files(const std::string& bundle,
                                                     std::optional<std::string> home = std::nullopt,
                                                     const std::string& system_library = "/Library");

// Lists and remembers the listing under a new token (the last kKeptListings listings are kept).
inline constexpr size_t kKeptListings = 32;
RelatedListing issue_listing(const std::string& bundle);

// Moves the given paths to the Trash in order, all of which must belong to the listing of `token`
// (checked before anything moves; "Failed to delete {}: not part of the listed files" otherwise,
// "Failed to delete {}: the listing is no longer known" for an unknown token). Paths that no longer
// exist are skipped; the first failure stops with "Failed to delete {}: {}". A listing is
// forgotten once an uninstall of some of its paths succeeded.
void uninstall_listed(const std::string& token, const std::vector<std::string>& paths);

}  // namespace korvel::services::macos_app
