/*
 * Finds cloud-storage folders directly under a home folder and turns them into labelled entries.
 * Folder names go through recognise, which matches them against a fixed rule table;
 * discover_cloud_locations collects candidates, merges those that resolve to the same folder,
 * counts what remains per provider and then picks the labels. The merge has to come before the
 * count, because the count decides whether a label shows the account.
 */
#include "services/locations/cloud_locations/cloud_locations.hpp"

#include <algorithm>
#include <cctype>
#include <map>

#include "services/filesystem/entry.hpp"
#include "utils/text.hpp"

namespace korvel::services::cloud_locations {

namespace fs = std::filesystem;

// Keys come out in insertion order, so provider is added between label and status; when absent it
// is left out, not written as null.
void to_json(nlohmann::ordered_json& j, const CloudLocationInfo& c) {
    j = nlohmann::ordered_json{{"path", c.path}, {"label", c.label}};
    if (c.provider) j["provider"] = *c.provider;
    j["status"] = c.status;
    j["source"] = c.source;
}

namespace {

using utils::text::ascii_lower;

std::string trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return std::string(s.substr(a, b - a));
}

// Entries must be in lower case, since they are compared with a lowered folder name. Prefixes end
// in a hyphen so that "Dropboxes" is not taken for Dropbox.
struct Rule {
    const char* provider;
    std::vector<const char*> equals;
    std::vector<const char*> prefixes;
};

const std::vector<Rule>& rules() {
    static const std::vector<Rule> r = {
        {"Google Drive", {"google drive", "googledrive"}, {"googledrive-", "google drive-"}},
        {"OneDrive", {"onedrive"}, {"onedrive-"}},
        {"Dropbox", {"dropbox"}, {"dropbox-"}},
        {"Proton Drive", {"proton drive", "protondrive"}, {"proton drive-", "protondrive-"}},
    };
    return r;
}

struct Candidate {
    fs::path path;
    Recognised rec;
    std::string source;
    int priority;
};

}  // namespace

Recognised recognise(std::string_view folder_name) {
    std::string name = trim(folder_name);
    std::string l = ascii_lower(name);
    for (const auto& rule : rules()) {
        for (auto e : rule.equals)
            if (l == e) return {rule.provider, std::nullopt, rule.provider};
        for (std::string_view p : rule.prefixes)
            if (l.starts_with(p)) {
                // The match ran on the lowered copy, but the account is cut from name to keep its
                // case: "OneDrive-Work" loses the 9 characters of "onedrive-" and leaves "Work". A
                // bare "OneDrive-" leaves nothing and gives no account.
                std::string account = trim(std::string_view(name).substr(p.size()));
                return {rule.provider, account.empty() ? std::nullopt : std::optional(account), rule.provider};
            }
    }
    return {std::nullopt, std::nullopt, name.empty() ? "Cloud Folder" : name};
}

std::vector<CloudLocationInfo> discover_cloud_locations(const fs::path& home) {
    std::vector<CloudLocationInfo> out;
    if (home.empty()) return out;
    std::vector<Candidate> cands;
    std::error_code ec;
    auto push = [&](const fs::path& p, const std::string& name) {
        std::error_code e;
        if (!fs::is_directory(p, e)) return;
        Recognised r = recognise(name);
        if (!r.provider) return;
        cands.push_back({p, r, "common_folder", 20});
    };
    for (const char* n : {"Dropbox", "Google Drive", "OneDrive", "Proton Drive"}) push(home / n, n);
    // Provider folders named with an account (OneDrive-Work, Dropbox-Team) beside them.
    std::vector<std::string> names;
    for (fs::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
        std::string n = it->path().filename().string();
        if (n.starts_with(".")) continue;
        auto r = recognise(n);
        if (r.provider && r.account) names.push_back(n);
    }
    // Directory order is unspecified and the first of two equal candidates is kept below, so
    // sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) push(home / n, n);

    std::vector<Candidate> kept;
    std::map<std::string, size_t> by_key;
    for (auto& c : cands) {
        std::error_code e;
        fs::path resolved = fs::canonical(c.path, e);
        // canonical follows symbolic links, so a ~/Dropbox link to ~/Dropbox-Team yields one
        // entry. If it fails, the unresolved path is the key.
        std::string key = ascii_lower((e ? c.path : resolved).string());
        auto it = by_key.find(key);
        if (it == by_key.end()) {
            by_key.emplace(key, kept.size());
            kept.push_back(c);
        } else if (c.priority > kept[it->second].priority) {
            kept[it->second] = c;
        }
    }
    std::map<std::string, int> per_provider;
    for (auto& c : kept)
        if (c.rec.provider) per_provider[*c.rec.provider]++;
    for (auto& c : kept) {
        CloudLocationInfo info;
        info.path = filesystem::lossy_text(c.path.string());
        info.provider = c.rec.provider;
        info.source = c.source;
        // With ~/OneDrive-Work alone the label is "OneDrive"; with ~/OneDrive beside it the count
        // is 2 and the label becomes "OneDrive - Work", while the plain folder stays "OneDrive".
        if (c.rec.provider && c.rec.account)
            info.label = per_provider[*c.rec.provider] < 2 ? *c.rec.provider : *c.rec.provider + " - " + *c.rec.account;
        else
            info.label = c.rec.name;
        out.push_back(std::move(info));
    }
    std::sort(out.begin(), out.end(), [](const CloudLocationInfo& a, const CloudLocationInfo& b) {
        auto la = ascii_lower(a.label), lb = ascii_lower(b.label);
        if (la != lb) return la < lb;
        return ascii_lower(a.path) < ascii_lower(b.path);
    });
    return out;
}

}  // namespace korvel::services::cloud_locations
