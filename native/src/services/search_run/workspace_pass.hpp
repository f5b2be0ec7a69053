#pragma once
// The workspace catalog pass of a search run: tags, rating and calendar are not facts of the file
// system but of the Workspace Folders' member catalogs. When the filter tree asks about them, the run
// reads the catalogs of the registered Workspace Folders in its scope (one read per folder through the
// access runtime's read wrapper), evaluates the tree on each active member's file entry with its
// tags/rating/calendar, applies the text test, and offers the hits to the run.
//
// A member's path comes from its bundle, which travels with the folder and may be crafted: a relative
// path with a ".", "..", empty or NUL component, or an absolute one, is refused, and so is a member
// whose file resolves (links followed) outside its Workspace Folder's root.
#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/search_filter/filter.hpp"
#include "services/search/matchers.hpp"
#include "services/search/query.hpp"
#include "services/search/walk_root.hpp"

namespace korvel::folder_store {
class FolderStoreState;
}

namespace korvel::services::search_run {

// The hits of the pass, in root then member order. Throws korvel::Error with the registry's text when
// the Workspace Folder roots cannot be listed; everything else skips silently (a folder that cannot be
// read, a member whose file cannot be read). Reads the cancel flag once per Workspace Folder.
std::vector<search::SearchHit> workspace_catalog_pass(const search::SearchQuery& query,
                                                      const std::vector<search_filter::FilterNode>& pruned,
                                                      const search::WalkRoot& root, const std::set<std::string>* roots,
                                                      folder_store::FolderStoreState& store,
                                                      const std::atomic<bool>& cancel,
                                                      const search::TextMatchers& matchers, bool text);

}  // namespace korvel::services::search_run
