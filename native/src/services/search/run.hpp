#pragma once
// One search from start to end: resolve the scope, walk it (one thread, depth first, ignore rules,
// system folders cut off for the home scope), test each entry (cheap facts first: name before status,
// status and date window before contents), filter, collect, sort.
#include <atomic>
#include <optional>
#include <set>
#include <string>

#include "services/search/matchers.hpp"
#include "services/search/query.hpp"

namespace korvel::folder_store {
class FolderStoreState;
}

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

// Told of each hit as it is found (for callers that stream), and now and then while the walk goes on
// without hits (every few hundred entries), so time-based work can run between hits.
struct RunObserver {
    virtual ~RunObserver() = default;
    virtual void on_hit(const SearchHit&) {}
    virtual void on_progress() {}
};

// Throws korvel::Error with the run's error text. When the filter tree asks about tags, rating or
// calendar and a folder store is given, the workspace catalog pass (workspace_pass.hpp) adds the
// members of the registered Workspace Folders in scope that the walk did not report.
SearchResult run(const SearchQuery& query, const std::atomic<bool>& cancel, const std::set<std::string>* roots,
                 folder_store::FolderStoreState* store, RunObserver* observer = nullptr);

}  // namespace korvel::services::search
