/*
 * Collects the tag, rating and calendar values of all registered workspaces into one sorted
 * snapshot and turns that snapshot into JSON. The tag catalogue is read first, because the
 * workspaces' tag rows carry only ids and get their labels from the table built there. Each root
 * is then read in turn: its active members are indexed by id, and its tag and scalar rows are
 * folded into file entries through an index shared by all roots. Sorting comes last, since it
 * invalidates that index.
 */
#include "services/property_browser_derived.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "folder_store/profile_globals.hpp"
#include "folder_store/state.hpp"
#include "folder_store/structured/domain.hpp"
#include "utils/error.hpp"
#include "utils/unicode_case.hpp"
#include "utils/utf8.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace_access_ops/cross_reads.hpp"

namespace korvel::services::property_browser_derived {

namespace st = folder_store::structured;
namespace types = services::workspace::types;
using ordered_json = nlohmann::ordered_json;

namespace {

// A stat that fails for whatever reason counts as absent, so a folder that may not be looked at is
// treated like one that is gone. Symbolic links are followed.
bool exists(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0;
}

// Lower-case order first, the exact text on a tie.
bool folded_less(const std::string& a_lower, const std::string& a, const std::string& b_lower, const std::string& b) {
    if (a_lower != b_lower) return a_lower < b_lower;
    return a < b;
}

// The registry cannot look at a folder that is gone: its name is then the root's own.
std::string display_name(folder_store::FolderStoreState& store, const std::string& root, bool available) {
    try {
        if (auto name = store.structured_workspace_display_name(root)) return *name;
    } catch (const Error&) {
        // With the folder present the failure is real and goes to the caller; with it gone, the
        // name is taken from the path below.
        if (available) throw;
    }
    // The last path component becomes the name: "/home/a/Notes/" gives "Notes". The loop stops at
    // one character, so "/" survives it, has nothing after its slash, and is returned whole.
    std::string_view r = root;
    while (r.size() > 1 && (r.back() == '/' || r.back() == '\\')) r.remove_suffix(1);
    const size_t slash = r.find_last_of("/\\");
    const std::string_view last = slash == std::string_view::npos ? r : r.substr(slash + 1);
    if (!last.empty() && utils::is_valid_utf8(last)) return std::string(last);
    return root;
}

struct Member {
    std::string relative_path;
    bool is_dir = false;
};

}  // namespace

// For root "/data/ws/" and relative "\a\b/" the result is "/data/ws/a/b". A root of "/" is
// stripped to nothing and the joining slash restores it, so "a" gives "/a".
std::string absolute_path(const std::string& root, const std::string& relative) {
    std::string r = root;
    while (!r.empty() && (r.back() == '/' || r.back() == '\\')) r.pop_back();
    std::string rel = relative;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    const size_t a = rel.find_first_not_of('/');
    if (a == std::string::npos) return r;
    rel = rel.substr(a, rel.find_last_not_of('/') - a + 1);
    return r + "/" + rel;
}

std::optional<int64_t> rating_stars(const st::GlobalScalarValueRecord& v) {
    double value;
    if (v.real_value)
        value = *v.real_value;
    else if (v.integer_value)
        value = static_cast<double>(*v.integer_value);
    else
        return std::nullopt;
    // NaN has to be sorted out before the cast below, which is undefined for it; the clamp
    // likewise keeps huge values and infinity within the integer's range. Thus 0.4 gives no
    // rating, 0.5 gives 1, 2.5 gives 3 and 7 gives 5.
    if (std::isnan(value) || value < 0.5) return std::nullopt;
    return static_cast<int64_t>(std::clamp(std::round(value), 1.0, 5.0));
}

ProjectionSnapshot property_browser_snapshot_from_folder_globals(folder_store::FolderStoreState& store) {
    ProjectionSnapshot out;

    const auto tags = store.list_global_tags(false);
    std::unordered_map<std::string, std::string> tag_labels;
    for (const auto& t : tags) {
        tag_labels.emplace(t.tag_id, t.label);
        TagOption o;
        o.value = t.label;
        o.icon = t.icon;
        if (t.color_json) {
            try {
                o.color = types::OptionColor::from_text(*t.color_json);
            } catch (const std::exception&) {
                // A colour that does not read is left out.
            }
        }
        out.options.push_back(std::move(o));
    }
    {
        std::vector<std::pair<std::string, TagOption>> keyed;
        // to_lower has returned before emplace_back moves the option into the pair, so the
        // lower-cased key is read from an intact label. Keeping it beside the option saves folding
        // the text again at every comparison.
        for (auto& o : out.options) keyed.emplace_back(utils::to_lower(o.value), std::move(o));
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            return folded_less(a.first, a.second.value, b.first, b.second.value);
        });
        out.options.clear();
        for (auto& [_, o] : keyed) {
            // The label is copied before the next line moves the option away. Both lists therefore
            // run in the same order.
            out.option_labels.push_back(o.value);
            out.options.push_back(std::move(o));
        }
    }

    const std::vector<std::string> roots = store.list_structured_workspace_root_paths();
    const auto access = store.workspace_access();

    // Maps workspace id and member id to a position in out.files. Positions are kept instead of
    // pointers because the vector relocates its elements as it grows.
    std::map<std::pair<std::string, std::string>, size_t> file_index;
    std::map<std::string, std::vector<std::string>> by_path;
    for (const std::string& root : roots) {
        // Determined before the read, because it decides whether a failing read skips this
        // workspace or fails the snapshot.
        const bool available = exists(root);
        std::optional<services::workspace_access_ops::cross_reads::PropertyBrowserRead> read;
        try {
            read = services::workspace_access_ops::cross_reads::property_browser_read(*access, root);
        } catch (const Error&) {
            // A workspace whose folder is gone with its data cannot be shown now; the others still are.
            if (!available) continue;
            throw;
        }
        const std::string name = display_name(store, root, available);

        // Only active members enter the table, so tag and scalar rows of other members find no
        // match below and are dropped.
        std::unordered_map<std::string, Member> members;
        for (const auto& m : read->members)
            if (m.lifecycle == st::MemberLifecycle::Active)
                members.emplace(m.member_id.str(), Member{m.relative_path, m.member_kind == st::MemberKind::Directory});

        const std::string& workspace_id = read->descriptor.workspace_id;
        // Finds the file entry of a member or creates it on its first value, so members without
        // tag or scalar rows never appear. The size passed to try_emplace is the position the push
        // will fill. The returned reference holds only until the next call, which may grow the
        // vector.
        const auto entry = [&](const std::string& member_id, const Member& m) -> ProjectionFile& {
            auto [it, inserted] = file_index.try_emplace({workspace_id, member_id}, out.files.size());
            if (inserted) {
                ProjectionFile f;
                f.path = absolute_path(root, m.relative_path);
                f.workspace_id = workspace_id;
                f.file_id = member_id;
                f.workspace_root_path = root;
                f.workspace_display_name = name;
                f.is_dir = m.is_dir;
                f.available = available;
                out.files.push_back(std::move(f));
            }
            return out.files[it->second];
        };

        for (const auto& a : read->tags) {
            const auto m = members.find(a.member_id.str());
            const auto t = tag_labels.find(a.tag_id.str());
            if (m == members.end() || t == tag_labels.end()) continue;
            // Two tags with the same label on one member are listed twice here but once in f.tags,
            // which is checked by label.
            by_path[absolute_path(root, m->second.relative_path)].push_back(t->second);
            ProjectionFile& f = entry(m->first, m->second);
            if (std::find(f.tags.begin(), f.tags.end(), t->second) == f.tags.end()) f.tags.push_back(t->second);
        }
        for (const auto& v : read->scalars) {
            const auto m = members.find(v.member_id.str());
            if (m == members.end()) continue;
            // The entry is made before the slot is looked at, so a member whose only row is a
            // rating of 0 still appears, with no rating.
            ProjectionFile& f = entry(m->first, m->second);
            if (v.global_slot == st::GlobalSlot::Rating) {
                f.rating = rating_stars(v);
            } else if (v.global_slot == st::GlobalSlot::Calendar && v.unix_ms_value) {
                f.calendar = ProjectionCalendar{*v.unix_ms_value, v.unix_ms_end_value, v.include_time.value_or(false)};
            }
        }
    }

    // Moving the files out and back in sorted order makes the positions in file_index meaningless;
    // nothing may use entry after this.
    std::vector<std::pair<std::string, ProjectionFile>> keyed;
    keyed.reserve(out.files.size());
    for (auto& f : out.files) keyed.emplace_back(utils::to_lower(f.path), std::move(f));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return folded_less(a.first, a.second.path, b.first, b.second.path);
    });
    out.files.clear();
    for (auto& [_, f] : keyed) out.files.push_back(std::move(f));
    // The map already iterates by path. Its keys are const and get copied, while the label lists
    // are moved.
    out.tags_by_path.assign(std::make_move_iterator(by_path.begin()), std::make_move_iterator(by_path.end()));
    return out;
}

ordered_json to_json(const ProjectionSnapshot& s) {
    ordered_json j = ordered_json::object();
    ordered_json files = ordered_json::array();
    for (const auto& f : s.files) {
        ordered_json o = ordered_json::object();
        o["path"] = f.path;
        o["workspaceId"] = f.workspace_id;
        o["fileId"] = f.file_id;
        o["workspaceRootPath"] = f.workspace_root_path;
        o["workspaceDisplayName"] = f.workspace_display_name;
        o["isDir"] = f.is_dir;
        o["available"] = f.available;
        o["tags"] = f.tags;
        // Rating and calendar are written as null when absent, whereas an option's color and icon
        // below are left out altogether.
        o["rating"] = f.rating ? ordered_json(*f.rating) : ordered_json(nullptr);
        if (f.calendar) {
            ordered_json c = ordered_json::object();
            c["start"] = f.calendar->start;
            c["end"] = f.calendar->end ? ordered_json(*f.calendar->end) : ordered_json(nullptr);
            c["includeTime"] = f.calendar->include_time;
            o["calendar"] = std::move(c);
        } else {
            o["calendar"] = nullptr;
        }
        files.push_back(std::move(o));
    }
    j["files"] = std::move(files);
    ordered_json by_path = ordered_json::object();
    // ordered_json keeps insertion order, so the object lists the paths in the order of the
    // snapshot.
    for (const auto& [path, labels] : s.tags_by_path) by_path[path] = labels;
    j["tagsByPath"] = std::move(by_path);
    ordered_json options = ordered_json::array();
    for (const auto& o : s.options) {
        ordered_json x = ordered_json::object();
        x["value"] = o.value;
        if (o.color) x["color"] = types::to_ordered(*o.color);
        if (o.icon) x["icon"] = *o.icon;
        options.push_back(std::move(x));
    }
    j["options"] = std::move(options);
    j["optionLabels"] = s.option_labels;
    return j;
}

}  // namespace korvel::services::property_browser_derived
