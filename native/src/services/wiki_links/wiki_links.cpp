#include "services/wiki_links/wiki_links.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "config/config.hpp"
#include "folder_store/bindings.hpp"
#include "folder_store/state.hpp"
#include "folder_store/structured/domain.hpp"
#include "services/search/matchers.hpp"
#include "utils/error.hpp"
#include "utils/unicode_case.hpp"
#include "services/workspace/file_rows.hpp"
#include "utils/path_components.hpp"
#include "utils/utf8.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"

namespace korvel::services::wiki_links {

namespace fs = std::filesystem;
namespace st = folder_store::structured;

namespace {

bool is_directory(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

std::string trimmed(std::string_view s) { return std::string(folder_store::trim_unicode_space(s)); }

std::string normalise_relative(std::string rel) {
    std::replace(rel.begin(), rel.end(), '\\', '/');
    size_t a = rel.find_first_not_of('/');
    if (a == std::string::npos) return {};
    size_t b = rel.find_last_not_of('/');
    return rel.substr(a, b - a + 1);
}

std::string parent_of(const std::string& rel) {
    auto slash = rel.rfind('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

using utils::path_components;

bool component_prefix(std::string_view root, std::string_view path) {
    return utils::path_is_component_prefix(root, path);
}

bool same_parent(std::string_view a, std::string_view b) {
    auto x = path_components(a), y = path_components(b);
    if (x.empty() || y.empty()) return false;
    x.pop_back();
    y.pop_back();
    return x == y;
}

// The workspace's display name: the presentation's folder name when not blank, else the root's last
// component (or the root itself).
std::string workspace_name(folder_store::FolderStoreState& store, const std::string& root) {
    std::optional<std::string> name;
    try {
        name = store.structured_workspace_display_name(root);
    } catch (const Error&) {}
    return folder_store::structured_list_name(
        name ? nlohmann::json{{"folderDisplay", {{"name", *name}}}} : nlohmann::json::object(), root);
}

struct WorkspaceRead {
    std::string workspace_id;
    std::vector<st::MemberRecord> members;
};

// The registered workspaces with their members, one read per workspace. Through the access runtime
// when it is ready (its slots keep the bundle connections), else through the folder store.
struct Workspace {
    std::string root;
    std::string workspace_id;
    bool readable = false;
    std::vector<st::MemberRecord> members;
};

std::vector<Workspace> read_workspaces(folder_store::FolderStoreState& store) {
    const std::vector<std::string> roots = store.list_structured_workspace_root_paths();
    std::shared_ptr<folder_store::workspace_access::WorkspaceAccess> access;
    try {
        access = store.workspace_access();
    } catch (const Error&) {}
    std::vector<Workspace> out;
    out.reserve(roots.size());
    // Registry rows by root, listed only when a workspace cannot be reached: its id comes from there
    // when its folder is gone and the binding cannot be resolved on disk.
    std::optional<std::unordered_map<std::string, std::string>> registered_ids;
    const auto registered_id = [&](const std::string& root) -> std::string {
        if (!registered_ids) {
            registered_ids.emplace();
            try {
                for (const auto& row : store.list_structured_workspaces())
                    registered_ids->emplace(row.root_path, utils::to_lower(row.folder_id));
            } catch (const Error&) {}
        }
        const auto it = registered_ids->find(root);
        return it == registered_ids->end() ? std::string() : it->second;
    };
    for (const std::string& root : roots) {
        Workspace w;
        w.root = root;
        try {
            if (access) {
                WorkspaceRead r = access->with_workspace_read_for_path(
                    root, [](SQLite::Database& db, const services::workspace::WorkspaceDescriptor& d) {
                        return WorkspaceRead{d.workspace_id, st::domain::list_members(db)};
                    });
                w.workspace_id = std::move(r.workspace_id);
                w.members = std::move(r.members);
            } else {
                auto resolved = store.resolve_structured_workspace(root);
                if (!resolved) throw Error("Structured Folder binding could not be resolved");
                w.workspace_id = utils::to_lower(resolved->folder_id);
                w.members = store.list_structured_members(resolved->bundle_root);
            }
            w.readable = true;
        } catch (const Error&) {
            // Not reachable now: the workspace stays in the list as its root row, marked unavailable.
            w.members.clear();
            try {
                if (auto b = store.resolve_structured_binding(root)) w.workspace_id = utils::to_lower(b->folder_id);
            } catch (const Error&) {}
            if (w.workspace_id.empty()) w.workspace_id = registered_id(root);
        }
        out.push_back(std::move(w));
    }
    return out;
}

// Always-hide patterns of the explorer setting.
struct HiddenGlob {
    services::search::Glob glob;
    bool path;
};

std::vector<HiddenGlob> hidden_globs() {
    std::vector<std::string> patterns;
    try {
        patterns = config::load().explorer.hidden_file_globs;
    } catch (...) {
        patterns = {".DS_Store"};
    }
    std::vector<HiddenGlob> out;
    std::set<std::string> seen;
    for (const auto& raw : patterns) {
        std::string p = trimmed(raw);
        if (p.empty() || !seen.insert(p).second) continue;
        auto parsed = services::search::Glob::parse(p);
        if (auto* g = std::get_if<services::search::Glob>(&parsed))
            out.push_back({std::move(*g), p.find('/') != std::string::npos || p.find('\\') != std::string::npos});
    }
    return out;
}

bool hidden(const std::vector<HiddenGlob>& globs, const MemberRow& row) {
    if (globs.empty()) return false;
    std::string base = row.basename;
    std::string path = absolute_path(row.root_path, row.relative_path);
    if (path.find('\\') != std::string::npos) {
        base = utils::to_lower(base);
        path = utils::to_lower(path);
        std::replace(path.begin(), path.end(), '\\', '/');
    }
    for (const auto& g : globs)
        if (g.glob.matches(g.path ? path : base)) return true;
    return false;
}

std::optional<std::string> current_workspace(const std::vector<MemberRow>& rows,
                                             const std::optional<std::string>& current) {
    if (!current) return std::nullopt;
    const MemberRow* best = nullptr;
    for (const auto& r : rows)
        if (r.is_root() && component_prefix(r.root_path, *current) &&
            (!best || r.root_path.size() >= best->root_path.size()))
            best = &r;
    if (!best) return std::nullopt;
    return best->workspace_id;
}

size_t capped(const std::optional<uint64_t>& limit) { return limit ? (size_t)std::min<uint64_t>(*limit, 100) : 20; }

}  // namespace

std::string file_label(const std::string& basename) {
    auto dot = basename.rfind('.');
    std::string stem = (dot == std::string::npos || dot == 0) ? basename : basename.substr(0, dot);
    if (stem.empty() || !utils::is_valid_utf8(stem)) return basename;
    return stem;
}

std::string MemberRow::wiki_relative_path() const {
    if (is_dir) {
        std::string r = relative_path;
        while (!r.empty() && r.back() == '/') r.pop_back();
        return r.empty() ? std::string() : r + "/";
    }
    std::string parent = parent_of(relative_path);
    std::replace(parent.begin(), parent.end(), '\\', '/');
    return parent.empty() ? label : parent + "/" + label;
}

std::string MemberRow::tooltip() const {
    if (!is_dir) return fmt::format("{}/{}", workspace_name, relative_path);
    if (is_root()) return fmt::format("{}/", workspace_name);
    return fmt::format("{}/{}", workspace_name, wiki_relative_path());
}

std::string absolute_path(const std::string& root, const std::string& relative) {
    std::string rel = relative;
    while (!rel.empty() && rel.back() == '/') rel.pop_back();
    if (rel.empty()) return services::workspace::types::lossy_utf8(root);
    return services::workspace::types::lossy_utf8((fs::path(root) / rel).string());
}

std::vector<MemberRow> collect_rows(folder_store::FolderStoreState& store) {
    std::vector<MemberRow> rows;
    for (auto& w : read_workspaces(store)) {
        MemberRow root;
        root.workspace_id = w.workspace_id;
        root.root_path = w.root;
        root.workspace_name = workspace_name(store, w.root);
        root.available = w.readable && is_directory(w.root);
        root.basename = root.label = root.workspace_name;
        root.is_dir = true;
        rows.push_back(root);
        for (const auto& m : w.members) {
            if (m.lifecycle != st::MemberLifecycle::Active) continue;
            std::string rel = normalise_relative(m.relative_path);
            if (rel.empty()) continue;
            MemberRow r = root;
            r.relative_path = std::move(rel);
            r.basename = m.basename;
            r.is_dir = m.member_kind == st::MemberKind::Directory;
            r.label = r.is_dir ? m.basename : file_label(m.basename);
            rows.push_back(std::move(r));
        }
    }
    return rows;
}

namespace {

// How often each label (by kind, lower-cased) and each wiki relative path (in all, and per workspace)
// occurs among the rows a target must be told apart from: built once per search.
struct TargetIndex {
    std::map<std::pair<bool, std::string>, size_t> labels;
    std::unordered_map<std::string, size_t> wiki;
    std::map<std::pair<std::string, std::string>, size_t> wiki_in_workspace;
    bool empty = true;

    explicit TargetIndex(const std::vector<const MemberRow*>& rows) {
        empty = rows.empty();
        for (const MemberRow* o : rows) {
            ++labels[{o->is_dir, utils::to_lower(o->label)}];
            std::string w = o->wiki_relative_path();
            ++wiki_in_workspace[{o->workspace_id, w}];
            ++wiki[std::move(w)];
        }
    }
    static size_t count(const auto& map, const auto& key) {
        auto it = map.find(key);
        return it == map.end() ? 0 : it->second;
    }
    std::string encode(const MemberRow& row) const {
        if (row.is_root()) return row.workspace_name + "/";
        const std::string suffix = row.is_dir ? "/" : "";
        const std::string wiki_path = row.wiki_relative_path();
        if (!empty) {
            if (count(labels, std::pair{row.is_dir, utils::to_lower(row.label)}) == 1) return row.label + suffix;
            if (count(wiki, wiki_path) == 1) return wiki_path;
            if (count(wiki_in_workspace, std::pair{row.workspace_id, wiki_path}) > 1) {
                std::string parent = parent_of(row.relative_path);
                return fmt::format("{}/{}{}", row.workspace_name, parent.empty() ? "" : parent + "/", row.basename);
            }
        }
        return fmt::format("{}/{}", row.workspace_name, wiki_path);
    }
};

}  // namespace

std::string encode_target(const MemberRow& row, const std::vector<const MemberRow*>& rows) {
    return TargetIndex(rows).encode(row);
}

WikiLinkSearchResult search_wiki_links(folder_store::FolderStoreState& store, const WikiLinkSearchRequest& request) {
    const std::vector<HiddenGlob> globs = hidden_globs();
    const std::vector<MemberRow> rows = collect_rows(store);
    const std::optional<std::string> current = current_workspace(rows, request.current_file_path);
    const std::string query = utils::to_lower(trimmed(request.query));

    std::vector<const MemberRow*> visible;
    for (const auto& r : rows) {
        const bool offered = r.is_root() || (!r.is_dir && r.relative_path.find('/') == std::string::npos);
        if (offered && !hidden(globs, r)) visible.push_back(&r);
    }
    struct Match {
        const MemberRow* row;
        std::string name, label;
    };
    std::vector<Match> matches;
    for (const MemberRow* r : visible) {
        if (!query.empty() && !contains(utils::to_lower(r->label), query) &&
            !contains(utils::to_lower(r->basename), query) && !contains(utils::to_lower(r->relative_path), query) &&
            !contains(utils::to_lower(r->workspace_name), query))
            continue;
        matches.push_back({r, utils::to_lower(r->workspace_name), utils::to_lower(r->label)});
    }
    std::stable_sort(matches.begin(), matches.end(), [&](const Match& a, const Match& b) {
        if (a.row->is_root() != b.row->is_root()) return a.row->is_root();
        const bool ca = current && a.row->workspace_id == *current, cb = current && b.row->workspace_id == *current;
        if (ca != cb) return ca;
        if (a.name != b.name) return a.name < b.name;
        return a.label < b.label;
    });
    matches.resize(std::min(matches.size(), capped(request.limit)));

    WikiLinkSearchResult out;
    const TargetIndex index(visible);
    std::set<std::string> unavailable;
    bool any_available = false;
    for (const auto& m : matches) {
        const MemberRow& r = *m.row;
        if (!r.available) unavailable.insert(r.workspace_id);
        any_available = any_available || r.available;
        WikiLinkCandidate c;
        c.id = absolute_path(r.root_path, r.relative_path);
        c.target = index.encode(r);
        c.label = r.label;
        const std::string parent = parent_of(r.relative_path);
        c.subtitle = (c.target != r.label && !parent.empty()) ? fmt::format("{} · {}", r.workspace_name, parent)
                                                              : r.workspace_name;
        c.icon = r.is_dir ? kDirIcon : kFileIcon;
        c.tooltip = r.tooltip();
        c.availability = r.available ? "available" : "unavailable";
        out.candidates.push_back(std::move(c));
    }
    out.unavailable_workspace_ids.assign(unavailable.begin(), unavailable.end());
    out.state = out.candidates.empty() ? "notFound" : any_available ? "ready" : "unavailable";
    return out;
}

WikiLinkResolveResult resolve_wiki_link(folder_store::FolderStoreState& store, const WikiLinkResolveRequest& request) {
    WikiLinkResolveResult out;
    out.state = "notFound";
    const std::string target = trimmed(request.target);
    if (target.empty() || target.rfind("./", 0) == 0 || target.rfind("../", 0) == 0) return out;
    const std::vector<MemberRow> rows = collect_rows(store);
    const std::optional<std::string> current = current_workspace(rows, request.current_file_path);
    const bool want_dir = target.back() == '/';
    std::string name = target;
    while (!name.empty() && name.back() == '/') name.pop_back();

    std::vector<const MemberRow*> qualified, same_dir, same_workspace, anywhere;
    if (auto slash = target.find('/'); slash != std::string::npos) {
        const std::string prefix = target.substr(0, slash), rest = target.substr(slash + 1);
        for (const auto& r : rows)
            if (r.workspace_name == prefix &&
                (r.wiki_relative_path() == rest || r.basename == rest || r.relative_path == rest))
                qualified.push_back(&r);
    }
    const bool has_parent = request.current_file_path && path_components(*request.current_file_path).size() > 1;
    for (const auto& r : rows) {
        if (r.is_dir != want_dir) continue;
        if (has_parent && r.label == name &&
            same_parent(absolute_path(r.root_path, r.relative_path), *request.current_file_path))
            same_dir.push_back(&r);
        if (current && r.workspace_id == *current && r.label == name) same_workspace.push_back(&r);
        if (r.label == name || r.wiki_relative_path() == target) anywhere.push_back(&r);
    }
    for (const auto* list : {&qualified, &same_dir, &same_workspace, &anywhere}) {
        if (list->empty()) continue;
        if (list->size() > 1) {
            out.state = "ambiguous";
            return out;
        }
        const MemberRow& r = *list->front();
        out.state = r.available ? "exact" : "unavailable";
        out.absolute_path = absolute_path(r.root_path, r.relative_path);
        out.tooltip = r.tooltip();
        out.icon = r.is_dir ? kDirIcon : kFileIcon;
        out.workspace_id = r.workspace_id;
        return out;
    }
    return out;
}

RelationTargetSearchResult search_relation_targets(folder_store::FolderStoreState& store,
                                                   const RelationTargetSearchRequest& request) {
    RelationTargetSearchResult out;
    out.state = "notFound";
    std::optional<Workspace> found;
    for (auto& w : read_workspaces(store))
        if (w.workspace_id == request.target_workspace_id) {
            found = std::move(w);
            break;
        }
    if (!found) return out;
    const std::string query = utils::to_lower(trimmed(request.query));
    struct Item {
        services::workspace::FileBrief brief;
        std::string lower;
    };
    std::vector<Item> items;
    for (const auto& m : found->members) {
        if (m.lifecycle != st::MemberLifecycle::Active) continue;
        if (!query.empty() && !contains(utils::to_lower(m.basename), query) &&
            !contains(utils::to_lower(m.relative_path), query))
            continue;
        services::workspace::FileBrief b{m.member_id.str(),
                                         absolute_path(found->root, normalise_relative(m.relative_path)), m.basename,
                                         m.member_kind == st::MemberKind::Directory};
        items.push_back({std::move(b), utils::to_lower(m.basename)});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.lower != b.lower) return a.lower < b.lower;
        return a.brief.filename < b.brief.filename;
    });
    items.resize(std::min(items.size(), capped(request.limit)));
    for (auto& i : items) out.files.push_back(std::move(i.brief));
    // An unreachable workspace is known but cannot be read now.
    out.state = found->readable && is_directory(found->root) ? "ready" : "unavailable";
    return out;
}

nlohmann::ordered_json to_json(const WikiLinkSearchResult& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["state"] = r.state;
    j["candidates"] = nlohmann::ordered_json::array();
    for (const auto& c : r.candidates) {
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        o["id"] = c.id;
        o["target"] = c.target;
        o["label"] = c.label;
        o["subtitle"] = c.subtitle;
        o["icon"] = c.icon;
        o["tooltip"] = c.tooltip;
        o["availability"] = c.availability;
        j["candidates"].push_back(std::move(o));
    }
    j["unavailableWorkspaceIds"] = r.unavailable_workspace_ids;
    return j;
}

nlohmann::ordered_json to_json(const WikiLinkResolveResult& r) {
    auto opt = [](const std::optional<std::string>& s) {
        return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["state"] = r.state;
    j["absolutePath"] = opt(r.absolute_path);
    j["tooltip"] = opt(r.tooltip);
    j["icon"] = opt(r.icon);
    j["workspaceId"] = opt(r.workspace_id);
    return j;
}

nlohmann::ordered_json to_json(const RelationTargetSearchResult& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["state"] = r.state;
    j["files"] = nlohmann::ordered_json::array();
    for (const auto& f : r.files) j["files"].push_back(services::workspace::to_json(f));
    return j;
}

}  // namespace korvel::services::wiki_links
