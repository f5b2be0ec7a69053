/*
 * Turns member catalogs into search hits, one Workspace Folder at a time. For each root in scope,
 * the catalog's tags, scalars and properties are indexed first; then each active member passes a
 * chain of checks that drops it at the first failure. Since members come from a catalog and not
 * from a walk, the helpers apply the hidden, system folder and ignore rules to a single full path.
 * The filter tree runs next, and the text test comes last because it may have to read the file.
 * Hits are not compared with those of the walk here.
 */
#include "services/search_run/workspace_pass.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "folder_store/state.hpp"
#include "folder_store/structured/domain.hpp"
#include "folder_store/structured/global_slots.hpp"
#include "platform/ignore_rules/ignore_rules.hpp"
#include "services/search_scope/search_scope.hpp"
#include "utils/error.hpp"
#include "utils/path_components.hpp"
#include "utils/utf8.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace_access_ops/cross_reads.hpp"

namespace korvel::services::search_run {

using namespace search;
namespace st = folder_store::structured;
using platform::ignore_rules::IgnoreFile;
using search_filter::GlobalSlot;
using search_filter::MemberGpFacts;

namespace {

using utils::path_components;

// With below_allowed false, equal component counts on top of the prefix test mean the same path:
// /a/b against /a/b/c passes the prefix test but is refused for its extra component.
bool same_or_below(std::string_view root, std::string_view path, bool below_allowed) {
    if (!utils::path_is_component_prefix(root, path)) return false;
    return below_allowed || path_components(root).size() == path_components(path).size();
}

// realpath allocates the result with malloc, hence the free deleter. It fails for a path that does
// not exist, so a catalog member whose file is gone yields nothing.
std::optional<std::string> real_path(const std::string& p) {
    std::unique_ptr<char, decltype(&::free)> r(::realpath(p.c_str(), nullptr), &::free);
    if (!r) return std::nullopt;
    return std::string(r.get());
}

bool hidden_component(std::string_view path) {
    for (auto c : path_components(path))
        if (c.front() == '.' && c != "." && c != "..") return true;
    return false;
}

// "/a/b" gives "/a"; "/a", "/" and a text without a slash all give "/", so repeated calls end at
// "/", which the loop in gitignored relies on.
std::string parent_dir(const std::string& p) {
    auto slash = p.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return p.substr(0, slash);
}

// stat follows links, so a link to a folder counts as a folder; a failed stat counts as not one.
bool is_dir_path(const std::string& p) {
    struct stat s {};
    return ::stat(p.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// Whether one of the .gitignore files from the member's folder up to the scope directory (or the top
// of the file system) ignores the path or one of its parent folders. Each file is judged alone.
bool gitignored(const std::string& path, const std::string& scope) {
    const bool path_is_dir = is_dir_path(path);
    std::string dir = parent_dir(path);
    for (;;) {
        const std::string file = (dir == "/" ? std::string("/") : dir + "/") + ".gitignore";
        struct stat s {};
        if (::stat(file.c_str(), &s) == 0 && S_ISREG(s.st_mode)) {
            auto rules = IgnoreFile::from_file(dir, file);
            if (rules && !rules->empty()) {
                // rel is the path as seen from the .gitignore's folder: dir /x/ws and path
                // /x/ws/a/b.txt give a/b.txt. For "/" only the leading slash is cut, as dir has no
                // separator of its own to skip.
                std::string rel = dir == "/" ? path.substr(1) : path.substr(dir.size() + 1);
                bool is_dir = path_is_dir;
                // Tries a/b.txt first, then its parent a as a folder, so a rule that ignores a
                // folder also covers the files below it. A verdict other than Ignore does not end
                // the search.
                for (;;) {
                    if (rules->match(rel, is_dir) == IgnoreFile::Verdict::Ignore) return true;
                    auto slash = rel.rfind('/');
                    if (slash == std::string::npos) break;
                    rel.resize(slash);
                    is_dir = true;
                }
            }
        }
        // Tested after the file was read, so the scope folder's own .gitignore still counts and
        // those above it do not. The "/" test ends the climb when scope is not among the parents.
        if (same_or_below(scope, dir, false) || dir == "/") return false;
        dir = parent_dir(dir);
    }
}

using CatalogRead = services::workspace_access_ops::cross_reads::SearchRead;

std::optional<std::uint64_t> ms_of(const struct statx_timestamp& t) {
    return filesystem::system_time_to_millis(std::make_pair((std::int64_t)t.tv_sec, (std::uint32_t)t.tv_nsec));
}

// The member's entry, links followed; nothing when its metadata cannot be read.
std::optional<filesystem::FileEntry> entry_for(const std::string& path, const std::set<std::string>* roots) {
    struct statx sx;
    constexpr unsigned kMask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME;
    // No AT_SYMLINK_NOFOLLOW, so type, size and times are those of a link's target, and a broken
    // link fails here.
    if (::statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, kMask, &sx) != 0) return std::nullopt;
    filesystem::FileEntry e;
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A name that is not valid UTF-8 leaves e.name at its default, while e.path still gets a lossy
    // text.
    if (utils::is_valid_utf8(name)) e.name = name;
    e.path = filesystem::lossy_text(path);
    const bool is_reg = S_ISREG(sx.stx_mode), is_dir = S_ISDIR(sx.stx_mode);
    // A bundle folder is presented as a file, so it can reach the content search later and is
    // never marked as a workspace.
    const bool bundle = is_dir && is_macos_bundle(name);
    e.is_file = is_reg || bundle;
    e.is_dir = is_dir && !bundle;
    // statx has already followed the link, so a separate lstat is needed to see that the path
    // itself is one.
    struct stat ls {};
    if (::lstat(path.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode)) {
        auto li = filesystem::resolve_path_link_info(path);
        e.is_symlink = li.is_symlink;
        e.symlink_target = std::move(li.symlink_target);
        e.symlink_broken = li.symlink_broken;
    }
    e.size = sx.stx_size;
    e.modified = ms_of(sx.stx_mtime);
    // Not every file system reports a birth time; the returned mask tells whether stx_btime was
    // filled.
    e.created = (sx.stx_mask & STATX_BTIME) ? ms_of(sx.stx_btime) : std::nullopt;
    if (e.is_dir && roots && !roots->empty()) {
        // Looks up both spellings, so an entry path with a trailing slash still finds a root
        // stored without it.
        std::string trimmed = e.path;
        while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
        e.is_workspace = roots->count(e.path) || roots->count(trimmed);
    }
    return e;
}

}  // namespace

std::vector<SearchHit> workspace_catalog_pass(const SearchQuery& q,
                                              const std::vector<search_filter::FilterNode>& pruned,
                                              const WalkRoot& scope, const std::set<std::string>* roots,
                                              folder_store::FolderStoreState& store, const std::atomic<bool>& cancel,
                                              const TextMatchers& matchers, bool text) {
    std::vector<SearchHit> hits;
    // Outside the try on purpose: a listing error reaches the caller, while an Error from
    // workspace_access below gives an empty result.
    const std::vector<std::string> workspace_roots = store.list_structured_workspace_root_paths();
    std::shared_ptr<folder_store::workspace_access::WorkspaceAccess> access;
    try {
        access = store.workspace_access();
    } catch (const Error&) {
        return hits;  // not ready yet: nothing to add
    }
    ContentSearcher searcher;
    // Takes only the and/or logic from the query; the nodes are the caller's pruned ones.
    const search_filter::FilterGroup tree{q.filter_group.logic, pruned};
    const bool prune_system = q.scope.kind == SearchScope::Kind::Home && !q.include_system;

    for (const std::string& root : workspace_roots) {
        // Cancelling keeps the hits collected so far.
        if (cancel.load(std::memory_order_relaxed)) break;
        // With a non-recursive scope, only a root equal to the scope folder is read.
        if (!same_or_below(scope.path, root, scope.recursive)) continue;
        CatalogRead read;
        try {
            read = services::workspace_access_ops::cross_reads::search_read(*access, root);
        } catch (const std::exception&) {
            continue;  // this Workspace Folder cannot be read now
        }
        std::unordered_map<std::string, std::vector<std::string>> tags;
        std::unordered_map<std::string, double> rating;
        std::unordered_map<std::string, std::pair<std::int64_t, bool>> calendar;
        for (const auto& t : read.tags) tags[t.member_id.str()].push_back(t.tag_id.str());
        for (const auto& s : read.scalars) {
            if (s.global_slot == st::GlobalSlot::Rating) {
                // A real value wins over an integer one; a scalar with neither leaves the member
                // unrated.
                if (s.real_value)
                    rating[s.member_id.str()] = *s.real_value;
                else if (s.integer_value)
                    rating[s.member_id.str()] = (double)*s.integer_value;
            } else if (s.global_slot == st::GlobalSlot::Calendar && s.unix_ms_value) {
                calendar[s.member_id.str()] = {*s.unix_ms_value, s.include_time.value_or(false)};
            }
        }
        // Enabled slots follow the folder's properties, not the stored values: an unrated member
        // still has Rating enabled where the folder has a rating property.
        std::set<GlobalSlot> enabled;
        for (const auto& p : read.properties) {
            const auto k = p.property_kind.value();
            if (k == st::PropertyKind::Tags)
                enabled.insert(GlobalSlot::Tags);
            else if (k == st::PropertyKind::Rating)
                enabled.insert(GlobalSlot::Rating);
            else if (k == st::PropertyKind::Calendar)
                enabled.insert(GlobalSlot::Calendar);
        }
        // Members must resolve inside the root as it is on disk (links followed).
        const std::optional<std::string> real_root = real_path(root);
        if (!real_root) continue;

        for (const auto& m : read.members) {
            if (m.lifecycle != st::MemberLifecycle::Active) continue;
            const std::optional<std::string> path =
                workspace_access_ops::cross_reads::join_member_path(root, m.relative_path);
            if (!path) continue;
            const std::optional<std::string> real = real_path(*path);
            // Both sides must be resolved. If /data/ws links to /mnt/ws, a member resolves to
            // /mnt/ws/a, which would never lie below /data/ws.
            if (!real || !same_or_below(*real_root, *real, true)) continue;
            if (!q.include_hidden && hidden_component(filesystem::lossy_text(*path))) continue;
            if (prune_system && search_scope::is_system_dir(*path, scope.home)) continue;
            if (q.respect_gitignore && gitignored(*path, scope.path)) continue;
            std::optional<filesystem::FileEntry> entry = entry_for(*path, roots);
            if (!entry) continue;
            MemberGpFacts facts;
            facts.enabled_slots = enabled;
            const std::string id = m.member_id.str();
            if (auto t = tags.find(id); t != tags.end()) facts.tags = t->second;
            if (auto r = rating.find(id); r != rating.end()) facts.rating = r->second;
            if (auto c = calendar.find(id); c != calendar.end()) {
                facts.calendar = c->second.first;
                facts.calendar_include_time = c->second.second;
            }
            // Needs the facts filled above, and spares members it refuses the content search
            // below.
            if (!search_filter::evaluate_search_group(tree, *entry, &facts)) continue;
            std::optional<SearchPreview> preview;
            // A content matcher takes precedence; the name is tested only when there is none.
            // Without a text test the filter tree alone decides.
            if (text && matchers.content) {
                if (!entry->is_file || entry->is_dir) continue;
                auto out = content_preview_for_file(*path, *matchers.content, searcher);
                auto* p = std::get_if<SearchPreview>(&out);
                // Any outcome other than a preview drops the member.
                if (!p) continue;
                preview = std::move(*p);
            } else if (text && matchers.name && !matchers.name->matches(entry->name)) {
                continue;
            }
            hits.push_back(SearchHit{std::move(*entry), std::move(preview)});
        }
    }
    return hits;
}

}  // namespace korvel::services::search_run
