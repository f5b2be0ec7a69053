#pragma once
// Where a search walks: the scope resolved to a directory (the user's home for the home scope), and the
// test for application bundles, which a walk reports as files. The search run and its workspace catalog
// pass share them.
#include <optional>
#include <string>
#include <string_view>

#include "services/search/query.hpp"

namespace korvel::services::search {

struct WalkRoot {
    std::string path;
    bool recursive = false;
    std::optional<std::string> home;
};

// Throws korvel::Error ("Directory does not exist", "Path is not a directory", "Could not resolve user
// home", "User home is not a directory").
WalkRoot resolve_walk_root(const SearchScope& scope);

bool is_macos_bundle(std::string_view path);

}  // namespace korvel::services::search
