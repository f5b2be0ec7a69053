/*
 * Finds what an application left in the Library folders and moves chosen entries to the Trash. A
 * scan reads the bundle's identifier and name, tests each entry of the folders in kRows against
 * them and measures what matches. issue_listing stores the found paths under a new token, and
 * uninstall_listed checks its request against that set before it touches the disk. The stored
 * listings are shared between threads under one mutex, which is held neither while scanning nor
 * while moving files.
 */
#include "services/macos_app/related.hpp"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "services/macos_app/bundle.hpp"
#include "services/macos_app/plist.hpp"
#include "platform/trash/trash.hpp"
#include "services/filesystem/entry.hpp"
#include "utils/error.hpp"
#include "utils/unicode_case.hpp"
#include "utils/uuid.hpp"

namespace korvel::services::macos_app {

namespace fs = std::filesystem;
using services::filesystem::lossy_text;

namespace {

// How the entries of a folder are compared with the application; the cases of match define each
// rule.
enum class Rule { Name, Plist, Identifier, Group };

struct Row {
    bool home;
    const char* folder;
    Rule rule;
};

// The order of the rows decides the order of matches of equal size. Folders are relative to the
// home Library when home is true, else to the system one.
constexpr Row kRows[] = {
    {true, "Application Support", Rule::Name},
    {true, "Caches", Rule::Name},
    {true, "Logs", Rule::Name},
    {true, "WebKit", Rule::Name},
    {true, "HTTPStorages", Rule::Name},
    {true, "Cookies", Rule::Name},
    {true, "Application Scripts", Rule::Identifier},
    {true, "Preferences", Rule::Plist},
    {true, "Preferences/ByHost", Rule::Plist},
    {true, "Containers", Rule::Identifier},
    {true, "Saved Application State", Rule::Identifier},
    {true, "Group Containers", Rule::Group},
    {true, "LaunchAgents", Rule::Plist},
    {false, "Application Support", Rule::Name},
    {false, "Caches", Rule::Name},
    {false, "LaunchAgents", Rule::Plist},
    {false, "LaunchDaemons", Rule::Plist},
    {false, "Preferences", Rule::Plist},
    {false, "PrivilegedHelperTools", Rule::Identifier},
};

bool starts(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
bool ends(const std::string& s, const std::string& p) {
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// Folds only A to Z, so bytes of other letters must be identical, unlike the to_lower comparisons
// of the Name rule.
bool ascii_iequal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto f = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (f(a[i]) != f(b[i])) return false;
    }
    return true;
}

bool alnum_prefix(const std::string& s) {
    // Twelve bytes of letters and digits (a host identifier prefix of ByHost preferences).
    if (s.size() != 12) return false;
    for (unsigned char c : s)
        if (!std::isalnum(c)) return false;
    return true;
}

// What a scan matches against: the full identifier, its last segment and the bundle's name. A
// missing identifier leaves both optionals empty, and only the name can match then.
struct Names {
    std::optional<std::string> id, tail;
    std::string app;  // may be empty
};

// Whether N matches, and whether only through the application name or the identifier's tail. An
// identifier without a dot ("com") is a prefix of other programs' identifiers: what it matches is
// listed, but as weakly as a name-only match (left unselected).
std::optional<bool> match(Rule rule, const std::string& n, const Names& k) {
    using utils::to_lower;
    // Becomes the name_only flag of an identifier match: false for "org.example.Tool", true for
    // "tool".
    const bool by_id = k.id && k.id->find('.') == std::string::npos;
    switch (rule) {
        case Rule::Name: {
            // The separator is part of the prefix, so "org.example.Tool" takes
            // "org.example.Tool.cache" but not "org.example.Toolbox".
            if (k.id && (n == *k.id || starts(n, *k.id + ".") || starts(n, *k.id + " "))) return by_id;
            const std::string ln = to_lower(n);
            if (!k.app.empty() && ln == to_lower(k.app)) return true;
            if (k.tail && ln == to_lower(*k.tail)) return true;
            return std::nullopt;
        }
        case Rule::Plist: {
            if (!ends(n, ".plist")) return std::nullopt;
            std::string s = n;
            while (ends(s, ".plist")) s.resize(s.size() - 6);
            // Drops a leading host part: "0123456789AB.org.example.Tool.plist" is compared as
            // "org.example.Tool". A host part at the end needs no cut, since the prefix test below
            // accepts it.
            if (auto dot = s.find('.'); dot != std::string::npos && alnum_prefix(s.substr(0, dot)))
                s = s.substr(dot + 1);
            if (k.id && (s == *k.id || starts(s, *k.id + "."))) return by_id;
            if (k.tail && ascii_iequal(s, *k.tail)) return true;
            // A file called just ".plist" is reduced to an empty string here, which an empty
            // application name would equal.
            if (!k.app.empty() && ascii_iequal(s, k.app)) return true;
            return std::nullopt;
        }
        case Rule::Identifier:
            if (k.id && (n == *k.id || starts(n, *k.id + "."))) return by_id;
            return std::nullopt;
        case Rule::Group:
            // Group folders carry a prefix before the identifier, as in "group.org.example.Tool",
            // so it may stand anywhere in the name. Only the test at the end of the name ignores
            // case.
            if (k.id && (n.find(*k.id) != std::string::npos || ends(to_lower(n), "." + to_lower(*k.id)))) return by_id;
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
    if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
    return std::nullopt;
}

// Issued listings, by token. order holds the same tokens as listings, oldest first, so an
// insertion or removal must change both while mu is held.
struct Store {
    std::mutex mu;
    std::deque<std::string> order;
    std::unordered_map<std::string, std::set<std::string>> listings;
};

Store& store() {
    static Store s;
    return s;
}

}  // namespace

nlohmann::ordered_json to_json(const RelatedFile& f) {
    return {{"path", f.path}, {"name", f.name}, {"size", f.size}, {"nameOnly", f.name_only}};
}

nlohmann::ordered_json to_json(const RelatedListing& l) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (auto& f : l.files) files.push_back(to_json(f));
    return {{"token", l.token}, {"files", files}};
}

// Reads all names and closes the folder before descending, so the recursion holds one open
// directory at a time however deep the tree is.
std::optional<uint64_t> get_dir_size(const std::string& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return std::nullopt;
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared first and read before closedir can change it.
    errno = 0;
    while (auto* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    const bool failed = errno != 0;
    ::closedir(d);
    if (failed) return std::nullopt;
    uint64_t total = 0;
    for (auto& n : names) {
        const std::string p = folder + "/" + n;
        struct stat st {};
        // lstat counts a link by its own size, so a link back to a parent folder cannot make the
        // walk endless.
        if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
        if (S_ISDIR(st.st_mode)) {
            auto sub = get_dir_size(p);
            if (!sub) return std::nullopt;
            total += *sub;
        } else {
            total += static_cast<uint64_t>(st.st_size);
        }
    }
    return total;
}

std::vector<RelatedFile> get_macos_app_related_files(const std::string& bundle, std::optional<std::string> home,
                                                     const std::string& system_library) {
    struct stat st {};
    if (::stat(bundle.c_str(), &st) != 0) throw Error("App path does not exist");
    Names k;
    const std::string info = (fs::path(bundle) / "Contents/Info.plist").string();
    struct stat ist {};
    if (::stat(info.c_str(), &ist) == 0) k.id = get_plist_string(info, "CFBundleIdentifier");
    if (k.id) {
        auto dot = k.id->rfind('.');
        // "org.example.Tool" gives "Tool"; an identifier without a dot is its own tail.
        k.tail = dot == std::string::npos ? *k.id : k.id->substr(dot + 1);
        if (k.tail->empty()) k.tail.reset();  // an identifier ending in "." has no tail to match
    }
    k.app = bundle_stem(bundle);
    fs::path own(bundle);
    // A path with a trailing slash has an empty last component, so "/Applications/Tool.app/" takes
    // its name from the parent path, "Tool.app".
    std::string own_name = own.has_filename() ? own.filename().string() : own.parent_path().filename().string();
    std::vector<RelatedFile> out;
    out.push_back({bundle, fmt::format("{} (Application)", lossy_text(own_name)),
                   get_dir_size(bundle).value_or(static_cast<uint64_t>(st.st_size)), false});
    std::set<std::string> seen{bundle};
    if (!home) home = home_dir();
    if (!home) throw Error("Could not find home directory");
    const std::string home_library = *home + "/Library";
    for (const Row& row : kRows) {
        const std::string folder = (row.home ? home_library : system_library) + "/" + row.folder;
        DIR* d = ::opendir(folder.c_str());
        // A folder that is missing or cannot be opened is passed over, so one of them does not
        // fail the whole scan.
        if (!d) continue;
        std::vector<std::string> names;
        while (auto* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
        for (auto& n : names) {
            auto m = match(row.rule, n, k);
            if (!m) continue;
            const std::string p = folder + "/" + n;
            if (!seen.insert(p).second) continue;
            uint64_t size = 0;
            struct stat es {};
            // A matched folder that cannot be measured in full is still listed, with size 0. A
            // dangling link fails stat and takes its size from lstat.
            if (::stat(p.c_str(), &es) == 0 && S_ISDIR(es.st_mode))
                size = get_dir_size(p).value_or(0);
            else if (::lstat(p.c_str(), &es) == 0)
                size = static_cast<uint64_t>(es.st_size);
            out.push_back({lossy_text(p), lossy_text(n), size, *m});
        }
    }
    // The bundle's entry is sorted with the rest, so a larger cache folder comes before it; among
    // equal sizes it stays first.
    std::stable_sort(out.begin(), out.end(),
                     [](const RelatedFile& a, const RelatedFile& b) { return a.size > b.size; });
    return out;
}

RelatedListing issue_listing(const std::string& bundle) {
    RelatedListing l;
    l.files = get_macos_app_related_files(bundle);
    l.token = utils::new_uuid_v4();
    auto& s = store();
    std::lock_guard lock(s.mu);
    auto& set = s.listings[l.token];
    for (auto& f : l.files) set.insert(f.path);
    s.order.push_back(l.token);
    // Issuing a 33rd listing drops the oldest one, whose token uninstall_listed then rejects.
    while (s.order.size() > kKeptListings) {
        s.listings.erase(s.order.front());
        s.order.pop_front();
    }
    return l;
}

// The first block checks every path under the lock, so one foreign path stops the request before
// anything moves. An empty request passes even with an unknown token, as the checks run per path.
void uninstall_listed(const std::string& token, const std::vector<std::string>& paths) {
    {
        auto& s = store();
        std::lock_guard lock(s.mu);
        auto it = s.listings.find(token);
        for (auto& p : paths) {
            if (it == s.listings.end()) throw Error::format("Failed to delete {}: the listing is no longer known", p);
            if (!it->second.count(p)) throw Error::format("Failed to delete {}: not part of the listed files", p);
        }
    }
    for (auto& p : paths) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) continue;
        try {
            platform::trash::trash_path(p);
        } catch (const std::exception& e) {
            // Leaves before the listing is forgotten, so the same token can be used again; paths
            // already moved are then skipped as missing.
            throw Error::format("Failed to delete {}: {}", p, e.what());
        }
    }
    if (paths.empty()) return;  // nothing moved: the listing stays usable
    auto& s = store();
    std::lock_guard lock(s.mu);
    // The lock was free during the moves, so newer listings may have pushed this token out
    // meanwhile. order is touched only if the token was still there, because erasing at end() is
    // undefined.
    if (s.listings.erase(token)) s.order.erase(std::find(s.order.begin(), s.order.end(), token));
}

}  // namespace korvel::services::macos_app
