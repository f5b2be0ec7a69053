/*
 * Carries moves and renames of files into the member catalogs of the registered workspaces they
 * touch. Paths are first turned into keys, and `at_or_below` then picks the affected roots from a
 * snapshot of the registered ones. A single move takes each workspace's write access in turn,
 * while `CatalogMoveFrame` takes the holds in its constructor, runs `apply` under them after the
 * files have moved, and lets go in `release`. The workspace access object is fetched only once a
 * root matches. The single move throws its first error; the frame collects errors per pair.
 */
#include "services/workspace_access_ops/catalog_moves.hpp"

#include "folder_store/paths.hpp"
#include "folder_store/state.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace/catalog.hpp"

namespace korvel::services::workspace_access_ops::catalog {

using services::workspace::WorkspaceDescriptor;

bool at_or_below(const std::string& root, const std::string& path) {
    const std::string r = folder_store::normalize_root_key(root), p = folder_store::normalize_root_key(path);
    // "/" needs its own case: for "/a" the character after the root is 'a' and not a slash, so the
    // test below would reject it.
    if (r == "/") return !p.empty() && p.front() == '/';
    // The slash check keeps siblings apart. With root "/a/b", the path "/a/b/c" has '/' at index 4
    // and matches, while "/a/bc" has 'c' there and does not.
    return p == r || (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/');
}

void apply_catalog_move_in_workspaces(folder_store::FolderStoreState& store, const std::string& old_path,
                                      const std::string& new_path) {
    const std::string from = folder_store::path_key_allow_missing(old_path);
    const std::string to = folder_store::path_key_allow_missing(new_path);
    std::shared_ptr<folder_store::workspace_access::WorkspaceAccess> access;
    for (const auto& root : store.structured_root_paths_snapshot()) {
        // Either end is enough: a move out of a workspace touches it through the old path, a move
        // into it through the new one.
        if (!at_or_below(root, from) && !at_or_below(root, to)) continue;
        if (!access) access = store.workspace_access();
        access->with_workspace_write_for_path(root, folder_store::workspace_access::WorkspaceChangeKind::Catalog,
                                              [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
                                                  workspace::catalog::apply_catalog_move_with_conn(db, d, from, to);
                                              });
    }
}

// `hold` is declared after `access` and so destroyed before it, which means the locks go while the
// access object is still referenced.
struct CatalogMoveFrame::Impl {
    folder_store::FolderStoreState& store;
    std::shared_ptr<folder_store::workspace_access::WorkspaceAccess> access;
    folder_store::workspace_access::WorkspaceAccess::WriterHold hold;
};

CatalogMoveFrame::CatalogMoveFrame(folder_store::FolderStoreState& store, const std::vector<std::string>& sources,
                                   const std::string& dest_dir)
    : impl_(std::make_unique<Impl>(Impl{store, nullptr, {}})) {
    std::vector<std::string> keys;
    keys.reserve(sources.size());
    for (const auto& s : sources) keys.push_back(folder_store::path_key_allow_missing(s));
    const std::string dest = folder_store::path_key_allow_missing(dest_dir);
    std::vector<std::string> roots;
    for (const auto& root : store.structured_root_paths_snapshot()) {
        bool touched = at_or_below(root, dest), moves_itself = false;
        for (const auto& k : keys) {
            touched = touched || at_or_below(root, k);
            // The arguments are swapped on purpose: this asks whether the root lies in the moved
            // item. Moving "/a/b" holds the root "/a", but not a root "/a/b", which is touched and
            // yet moves itself.
            moves_itself = moves_itself || at_or_below(k, root);
        }
        if (touched && !moves_itself) roots.push_back(root);
    }
    // Leaves `access` null and the hold empty; `apply` copes with both.
    if (roots.empty()) return;
    impl_->access = store.workspace_access();
    impl_->hold = impl_->access->hold_writers_for_roots(roots);
}

CatalogMoveFrame::~CatalogMoveFrame() { release(); }

// The destructor calls this again after an explicit release, so releasing the hold twice must stay
// harmless.
void CatalogMoveFrame::release() noexcept {
    if (impl_) impl_->hold.release();
}

std::vector<std::optional<std::string>> CatalogMoveFrame::apply(const Pairs& moves) {
    std::vector<std::optional<std::string>> errors(moves.size());
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(moves.size());
    for (const auto& [from, to] : moves)
        keyed.emplace_back(folder_store::path_key_allow_missing(from), folder_store::path_key_allow_missing(to));
    // A new snapshot, not the constructor's list, so a root that was itself moved is matched under
    // the path it is registered with now.
    for (const auto& root : impl_->store.structured_root_paths_snapshot()) {
        // Remembers which input pairs went into this workspace's batch, so that an error can be
        // put back at their places in the result.
        std::vector<size_t> mine;
        std::vector<std::pair<std::filesystem::path, std::filesystem::path>> pairs;
        for (size_t i = 0; i < keyed.size(); ++i) {
            if (!at_or_below(root, keyed[i].first) && !at_or_below(root, keyed[i].second)) continue;
            mine.push_back(i);
            pairs.emplace_back(keyed[i].first, keyed[i].second);
        }
        if (mine.empty()) continue;
        try {
            if (!impl_->access) impl_->access = impl_->store.workspace_access();
            impl_->access->with_workspace_write_in_hold(
                impl_->hold, root, folder_store::workspace_access::WorkspaceChangeKind::Catalog,
                [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
                    workspace::catalog::apply_catalog_moves_with_conn(db, d, pairs);
                });
        } catch (const std::exception& e) {
            // One commit call covers the whole batch, so its failure is reported for each pair in
            // it, and the loop goes on to the next root. If pair 2 fails in two workspaces, the
            // first error is kept.
            for (size_t i : mine)
                if (!errors[i]) errors[i] = e.what();
        }
    }
    return errors;
}

void invalidate_catalog_for_paths(folder_store::FolderStoreState& store, const std::vector<std::string>& paths) {
    std::shared_ptr<folder_store::workspace_access::WorkspaceAccess> access;
    for (const auto& root : store.structured_root_paths_snapshot()) {
        bool hit = false;
        // Checked both ways: a change at "/a/b/c" concerns the root "/a/b", and so does a change
        // at "/a", which contains it.
        for (const auto& p : paths) hit = hit || at_or_below(root, p) || at_or_below(p, root);
        if (!hit) continue;
        if (!access) access = store.workspace_access();
        std::optional<folder_store::StructuredWorkspaceBinding> binding;
        try {
            binding = store.resolve_structured_binding(root);
        } catch (const std::exception&) {
            continue;  // a root that is gone has no open catalog to invalidate
        }
        if (binding)
            access->invalidate_id(binding->folder_id, folder_store::workspace_access::WorkspaceChangeKind::Catalog);
    }
}

}  // namespace korvel::services::workspace_access_ops::catalog
