#pragma once
// One search from start to end: resolve the scope, walk it (one thread, depth first, ignore rules,
// system folders cut off for the home scope), test each entry (cheap facts first: name before status,
// status and date window before contents), filter, collect, sort.
#include <atomic>
#include <set>
#include <string>

#include "services/search/matchers.hpp"
#include "services/search/query.hpp"
#include "services/search/walk_root.hpp"

namespace korvel::folder_store {
class FolderStoreState;
}

namespace korvel::services::search_run {

// Told of each hit as it is found (for callers that stream), and now and then while the walk goes on
// without hits (every few hundred entries), so time-based work can run between hits.
struct RunObserver {
    virtual ~RunObserver() = default;
    virtual void on_hit(const search::SearchHit&) {}
    virtual void on_progress() {}
};

// Both matchers from the query (untrimmed text); `has_text` says whether the trimmed text is non-empty.
// Throws korvel::Error with the compile error's text.
search::TextMatchers compile_text_matchers(const search::SearchQuery& query, bool has_text);

// Throws korvel::Error with the run's error text. When the filter tree asks about tags, rating or
// calendar and a folder store is given, the workspace catalog pass (workspace_pass.hpp) adds the
// members of the registered Workspace Folders in scope that the walk did not report.
search::SearchResult run(const search::SearchQuery& query, const std::atomic<bool>& cancel,
                         const std::set<std::string>* roots, folder_store::FolderStoreState* store,
                         RunObserver* observer = nullptr);

}  // namespace korvel::services::search_run
