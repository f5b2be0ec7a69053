/*
 * Ties a plugin's permission approval to one SHA-256 checksum over its files.
 * `install_verified_plugin` checks the files against an expected release, installs them and
 * records their checksum and names in the trust state, keeping the replaced values in a map in
 * memory for `rollback_verified_install`. `approval_request` works out what is to be approved and
 * `record_approval` stores it if nothing has changed since. `runnable_main_js` hands out code only
 * when the recorded checksum, the approved checksum and the files on disk all agree. The trust
 * state is changed through `update_plugin_trust_state`, never while the undo map's mutex is held.
 */
#include "services/plugins/trust.hpp"

#include <glib.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "services/plugins/files.hpp"
#include "utils/decode.hpp"
#include "utils/error.hpp"

namespace korvel::services::plugins {

namespace {

// Upper-case digits are refused because the digest is later compared as plain text with
// `sha256_hex`, which gives lower case.
bool lower_hex64(std::string_view s) {
    if (s.size() != 64) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The manifest's permissions, sorted; its name (the id when it has none).
std::pair<std::vector<std::string>, std::string> manifest_permissions(std::string_view id, const std::string& text) {
    nlohmann::json m;
    try {
        m = decode::parse(text);
    } catch (const std::exception&) {
        throw Error::format("Invalid plugin manifest: {}", excerpt(id));
    }
    if (!m.is_object()) throw Error::format("Invalid plugin manifest: {}", excerpt(id));
    std::vector<std::string> perms;
    // A missing or null list means no permissions, but a wrong type fails, so a malformed entry is
    // not silently left out of what the user is asked to approve.
    if (auto it = m.find("permissions"); it != m.end() && !it->is_null()) {
        if (!it->is_array()) throw Error::format("Invalid plugin manifest: {}", excerpt(id));
        for (auto& p : *it) {
            if (!p.is_string()) throw Error::format("Invalid plugin manifest: {}", excerpt(id));
            perms.push_back(p.get<std::string>());
        }
    }
    // Sorted and without repeats, two lists can be compared with `==` whatever their order in the
    // manifest: ["net", "fs", "net"] becomes ["fs", "net"].
    std::sort(perms.begin(), perms.end());
    perms.erase(std::unique(perms.begin(), perms.end()), perms.end());
    std::string name(id);
    if (auto it = m.find("name"); it != m.end() && it->is_string()) name = it->get<std::string>();
    return {perms, name};
}

std::vector<PluginFile> read_inventory(std::string_view id, const std::vector<std::string>& inventory) {
    std::vector<PluginFile> files;
    for (const auto& name : inventory) files.push_back({name, read_plugin_file(id, name)});
    return files;
}

// The install files a hand-placed plugin has: the fixed names, then its theme pairs.
std::vector<std::string> present_inventory(std::string_view id) {
    std::vector<std::string> out;
    const auto dir = live_dir(plugins_dir(), id);
    for (auto name : kAllowedInstallFiles) {
        try {
            // Called only to see whether it throws: a name that does not resolve to a readable
            // file is left out of the list.
            resolve_plugin_file_for_read(plugins_dir(), id, name);
            out.emplace_back(name);
        } catch (const Error&) {}
    }
    std::error_code ec;
    std::vector<std::string> themes;
    // Without a `themes` folder `ec` is set at once and the loop does not run. An error while
    // stepping on ends it with the names found so far.
    for (auto it = std::filesystem::directory_iterator(dir / "themes", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string slug = it->path().filename().string();
        for (const char* leaf : {"theme.json", "theme.css"}) {
            std::string name = "themes/" + slug + "/" + leaf;
            try {
                resolve_plugin_file_for_read(plugins_dir(), id, name);
                themes.push_back(name);
            } catch (const Error&) {}
        }
    }
    // Folder entries come in no fixed order; sorting makes the list the same on each call for the
    // same files.
    std::sort(themes.begin(), themes.end());
    out.insert(out.end(), themes.begin(), themes.end());
    return out;
}

// What an install of this process replaced, for its rollback.
struct Undo {
    std::optional<PluginInstallMeta> meta;
    std::optional<std::string> approval_checksum;
    std::string new_checksum;
};
std::mutex g_undo_mutex;
// Lives in memory only, one entry per id: after a restart, a rollback moves the files back but
// finds no trust values to restore. `std::less<>` allows lookup by `string_view`.
std::map<std::string, Undo, std::less<>> g_undo;

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    gchar* hex =
        g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out(hex);
    g_free(hex);
    return out;
}

// Maps the installed path of a theme file to its flat asset name: "themes/dark/theme.css" becomes
// "theme-dark.css". Other names come back unchanged, also deeper ones such as
// "themes/a/b/theme.css", whose part after the slug is "b/theme.css".
std::string canonical_release_name(std::string_view name) {
    constexpr std::string_view prefix = "themes/";
    if (!name.starts_with(prefix)) return std::string(name);
    std::string_view rest = name.substr(prefix.size());
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::string(name);
    std::string_view slug = rest.substr(0, slash), leaf = rest.substr(slash + 1);
    if (leaf == "theme.json") return fmt::format("theme-{}.json", slug);
    if (leaf == "theme.css") return fmt::format("theme-{}.css", slug);
    return std::string(name);
}

// Each file becomes name, NUL, size, NUL, content, NUL; "main.js" holding "abc" gives 7+1+1+1+3+1
// = 14 bytes. The size fixes where the content ends, so bytes cannot move from one file to the
// next unnoticed. Sorting the records makes the order of `files` irrelevant. Any change to this
// form changes the checksum of every plugin, and stored approvals would no longer match.
std::string candidate_checksum(const std::vector<PluginFile>& files) {
    std::vector<std::string> records;
    for (const auto& f : files) {
        std::string r = canonical_release_name(f.filename);
        r += '\0';
        r += std::to_string(f.content.size());
        r += '\0';
        r += f.content;
        r += '\0';
        records.push_back(std::move(r));
    }
    std::sort(records.begin(), records.end());
    std::string all;
    for (auto& r : records) all += r;
    return sha256_hex(all);
}

ExpectedAsset ExpectedAsset::decode_node(const decode::Node& v) {
    ExpectedAsset a;
    decode::RecordReader(v, "struct ExpectedAsset")
        .required("name", a.name)
        .required("size", a.size)
        .required("sha256", a.sha256)
        .read();
    return a;
}

ExpectedRelease ExpectedRelease::decode_node(const decode::Node& v) {
    ExpectedRelease r;
    decode::RecordReader(v, "struct ExpectedRelease")
        .required("candidateSha256", r.candidate_sha256)
        .required("assets", r.assets)
        .read();
    return r;
}

void verify_release(const std::vector<PluginFile>& files, const ExpectedRelease& expected) {
    // Holds pointers into `expected.assets`, which outlives the map because the caller owns it.
    std::map<std::string, const ExpectedAsset*> by_name;
    for (const auto& a : expected.assets) {
        if (!lower_hex64(a.sha256))
            throw Error::format("Release asset \"{}\" has no valid registry checksum", excerpt(a.name));
        if (!by_name.emplace(a.name, &a).second)
            throw Error::format("Release asset \"{}\" is listed twice", excerpt(a.name));
    }
    std::set<std::string> seen;
    for (const auto& f : files) {
        std::string name = canonical_release_name(f.filename);
        auto it = by_name.find(name);
        // `seen` is keyed by the flat name, so two files that map to the same asset are refused at
        // the second one, with the same message as an unknown file.
        if (it == by_name.end() || !seen.insert(name).second)
            throw Error::format("Release asset \"{}\" is not in the registry record", excerpt(f.filename));
        // The size is compared first, which spares hashing a file that cannot match and gives a
        // clearer message.
        if (f.content.size() != it->second->size)
            throw Error::format("Release asset \"{}\" does not match the registry size", excerpt(name));
        if (sha256_hex(f.content) != it->second->sha256)
            throw Error::format("Release asset \"{}\" does not match the registry checksum", excerpt(name));
    }
    // The loop above shows that every file is listed; this one shows that every listed asset was
    // supplied. Together they make the two sets equal.
    for (const auto& [name, _] : by_name)
        if (!seen.count(name)) throw Error::format("Release asset \"{}\" is missing", excerpt(name));
    if (candidate_checksum(files) != expected.candidate_sha256)
        throw Error("Release candidate checksum does not match the registry");
}

void install_verified_plugin(std::string_view id, const std::vector<PluginFile>& files,
                             const ExpectedRelease& expected) {
    validate_plugin_id(id);
    for (const auto& f : files) validate_install_filename(f.filename);
    // All checks, the manifest's included, come before `install_plugin_files`, so a refused
    // release leaves the disk and the trust state untouched.
    verify_release(files, expected);
    const PluginFile* manifest = nullptr;
    for (const auto& f : files)
        if (f.filename == "manifest.json") manifest = &f;
    if (!manifest) throw Error("Release asset \"manifest.json\" is missing");
    auto [perms, name] = manifest_permissions(id, manifest->content);
    (void)name;
    install_plugin_files(id, files);

    const std::string key(id);
    const std::string sum = expected.candidate_sha256;
    std::vector<std::string> inventory;
    for (const auto& f : files) inventory.push_back(f.filename);
    Undo undo;
    update_plugin_trust_state([&](PluginTrustState& s) {
        // The old values are copied inside the locked update, so the undo holds exactly what this
        // write replaces, and before `install_meta[key]` below, which creates a blank record when
        // there is none.
        auto meta = s.install_meta.find(key);
        if (meta != s.install_meta.end()) undo.meta = meta->second;
        auto bound = s.approval_checksums.find(key);
        if (bound != s.approval_checksums.end()) undo.approval_checksum = bound->second;
        undo.new_checksum = sum;
        PluginInstallMeta& m = s.install_meta[key];
        // An earlier approval counts only if it was given for the files recorded until now. A
        // record without a checksum never equals it.
        bool was_bound =
            bound != s.approval_checksums.end() && undo.meta && undo.meta->candidate_checksum == bound->second;
        m.candidate_checksum = sum;
        m.candidate_inventory = inventory;
        auto approved = s.approved_permissions.find(key);
        // An approval moves on to the new files only when the permissions stay the same: approved
        // ["fs", "net"] against a manifest with the same two carries over, while one more or one
        // fewer drops the checksum. The approved list itself stays, but `runnable_main_js` needs
        // both and refuses until a new approval.
        if (was_bound && approved != s.approved_permissions.end()) {
            std::vector<std::string> had = approved->second;
            std::sort(had.begin(), had.end());
            if (had == perms)
                bound->second = sum;
            else
                s.approval_checksums.erase(bound);
        } else if (bound != s.approval_checksums.end()) {
            s.approval_checksums.erase(bound);
        }
    });
    std::lock_guard lock(g_undo_mutex);
    g_undo[key] = std::move(undo);
}

void rollback_verified_install(std::string_view id) {
    // Goes first: if it throws, the undo entry is still in the map and the rollback can be tried
    // again.
    rollback_plugin_install(id);
    std::optional<Undo> undo;
    {
        std::lock_guard lock(g_undo_mutex);
        if (auto it = g_undo.find(id); it != g_undo.end()) {
            undo = std::move(it->second);
            g_undo.erase(it);
        }
    }
    if (!undo) return;
    const std::string key(id);
    update_plugin_trust_state([&](PluginTrustState& s) {
        // Only the checksum and the inventory go back; the other fields of the record, such as its
        // dates, stay as they are now.
        PluginInstallMeta& m = s.install_meta[key];
        m.candidate_checksum = undo->meta ? undo->meta->candidate_checksum : std::nullopt;
        m.candidate_inventory = undo->meta ? undo->meta->candidate_inventory : std::nullopt;
        auto bound = s.approval_checksums.find(key);
        // The approval goes back to the files it was given for, unless it was given anew since.
        if (undo->approval_checksum && (bound == s.approval_checksums.end() || bound->second == undo->new_checksum))
            s.approval_checksums[key] = *undo->approval_checksum;
        else if (bound != s.approval_checksums.end() && bound->second == undo->new_checksum)
            s.approval_checksums.erase(bound);
    });
}

// After this, `rollback_verified_install` no longer touches the trust state for this id. An id
// without an entry is ignored.
void forget_install_undo(std::string_view id) {
    std::lock_guard lock(g_undo_mutex);
    if (auto it = g_undo.find(id); it != g_undo.end()) g_undo.erase(it);
}

PluginTrustState merge_interface_trust_state(const PluginTrustState& current, const PluginTrustState& incoming) {
    PluginTrustState out = incoming;
    for (const auto& [id, perms] : incoming.approved_permissions) {
        auto it = current.approved_permissions.find(id);
        // The interface may withdraw an approval by leaving its id out, but may not add or alter
        // one. The lists are compared element by element, so a different order is refused too.
        if (it == current.approved_permissions.end() || it->second != perms)
            throw Error("Permission approvals are recorded only through the confirmation dialog");
    }
    // Checksums sent by the interface are dropped and the stored ones used instead, though only
    // for ids still approved, so withdrawing an approval removes its checksum as well.
    out.approval_checksums.clear();
    for (const auto& [id, sum] : current.approval_checksums)
        if (out.approved_permissions.count(id)) out.approval_checksums[id] = sum;
    // The interface decides the other fields of a record; checksum and inventory come from the
    // stored state, and a record new to it starts without them.
    for (auto& [id, meta] : out.install_meta) {
        auto it = current.install_meta.find(id);
        meta.candidate_checksum = it == current.install_meta.end() ? std::nullopt : it->second.candidate_checksum;
        meta.candidate_inventory = it == current.install_meta.end() ? std::nullopt : it->second.candidate_inventory;
    }
    // A checksum record stays while its plugin still has one: the interface may drop the whole
    // install record (uninstall), not the checksum alone.
    return out;
}

void set_plugin_trust_state_from_interface(const PluginTrustState& incoming) {
    // Merging inside the update compares with what the file holds at that moment. When the merge
    // throws, nothing is written.
    update_plugin_trust_state([&](PluginTrustState& s) { s = merge_interface_trust_state(s, incoming); });
}

ApprovalRequest approval_request(std::string_view id) {
    validate_plugin_id(id);
    ApprovalRequest r;
    r.plugin_id = std::string(id);
    auto [perms, name] = manifest_permissions(id, read_plugin_manifest(id));
    r.permissions = perms;
    r.name = name;
    PluginTrustState s = get_plugin_trust_state();
    auto meta = s.install_meta.find(r.plugin_id);
    // Counts as recorded only with both a checksum and a non-empty inventory, since the comparison
    // below needs the two together.
    bool recorded = meta != s.install_meta.end() && meta->second.candidate_checksum &&
                    meta->second.candidate_inventory && !meta->second.candidate_inventory->empty();
    // Files that came from a release must still be that release; a hand-placed plugin (no source
    // repository) is approved for the files it has now.
    bool from_release = recorded && meta->second.source_repo.has_value();
    if (recorded) {
        r.inventory = *meta->second.candidate_inventory;
        try {
            r.checksum = candidate_checksum(read_inventory(id, r.inventory));
        } catch (const Error&) {
            // A release file that cannot be read is an error; for a hand-placed plugin it only
            // means that the recorded list is out of date.
            if (from_release) throw;
            r.checksum.clear();
        }
    }
    if (recorded && r.checksum != *meta->second.candidate_checksum && from_release)
        throw Error::format("Checksummed plugin candidate changed before activation ({})", excerpt(id));
    // Reached with no record, or with a hand-placed plugin whose files differ from its record: the
    // request then covers the files present now, so they can be approved anew.
    if (!recorded || r.checksum != *meta->second.candidate_checksum) {
        r.inventory = present_inventory(id);
        r.checksum = candidate_checksum(read_inventory(id, r.inventory));
    }
    return r;
}

void record_approval(const ApprovalRequest& request) {
    // Works the request out again, because files may have changed while the user was deciding. It
    // takes no state lock, and it has to stay outside the update below, whose lock covers only the
    // state documents.
    ApprovalRequest now = approval_request(request.plugin_id);
    if (now.checksum != request.checksum || now.permissions != request.permissions)
        throw Error::format("The files of plugin {} changed while its approval was asked for",
                            excerpt(request.plugin_id));
    // All four values go out in one write. `runnable_main_js` requires the two checksums to be
    // equal, so storing only one of them would leave the plugin refused.
    update_plugin_trust_state([&](PluginTrustState& s) {
        PluginInstallMeta& m = s.install_meta[request.plugin_id];
        m.candidate_checksum = request.checksum;
        m.candidate_inventory = request.inventory;
        s.approved_permissions[request.plugin_id] = request.permissions;
        s.approval_checksums[request.plugin_id] = request.checksum;
    });
}

RunnableCode runnable_main_js(std::string_view id) {
    RunnableCode out;
    try {
        validate_plugin_id(id);
        PluginTrustState s = get_plugin_trust_state();
        const std::string key(id);
        auto meta = s.install_meta.find(key);
        if (meta == s.install_meta.end() || !meta->second.candidate_checksum || !meta->second.candidate_inventory)
            throw Error::format("Plugin {} has no recorded files", excerpt(id));
        auto bound = s.approval_checksums.find(key);
        // An approved list alone is not enough: its checksum must be there and equal the recorded
        // one. An install with changed permissions removes that checksum, so this is where such a
        // plugin stops.
        if (bound == s.approval_checksums.end() || !s.approved_permissions.count(key) ||
            bound->second != *meta->second.candidate_checksum)
            throw Error::format("Permission review is required before activation ({}).", excerpt(id));
        // The files are read once, and the code returned below is moved out of the same bytes that
        // were hashed. Reading main.js again after the check could return different content.
        auto files = read_inventory(id, *meta->second.candidate_inventory);
        if (candidate_checksum(files) != *meta->second.candidate_checksum)
            throw Error::format("Checksummed plugin candidate changed before activation ({})", excerpt(id));
        for (auto& f : files)
            if (f.filename == "main.js") out.code = std::move(f.content);
        if (!out.code) throw Error::format("Plugin file not found: {}/main.js", excerpt(id));
    } catch (const std::exception& e) {
        // Failures are answered, not thrown: the caller gets either code or a refusal text.
        out.code.reset();
        out.refusal = e.what();
    }
    return out;
}

}  // namespace korvel::services::plugins
