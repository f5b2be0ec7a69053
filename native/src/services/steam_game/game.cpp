/*
 * Builds the JSON preview of one installed game from its folder, using what the Steam client left
 * on disk. The app id is settled first, from steam_appid.txt or a matching appmanifest; artwork,
 * play statistics and app cache fields are looked up only when it is known. Places are searched in
 * a fixed order, the library that holds the game before the installs under the home directory, and
 * that order decides which artwork is used. A folder that does not fit is refused with an Error,
 * while a source that is missing leaves its fields null. The functions here keep no state between
 * calls; caching is left to the appinfo reader.
 */
#include "services/steam_game/game.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include <sys/stat.h>

#include "services/steam_game/appinfo.hpp"
#include "services/steam_game/text.hpp"
#include "services/steam_game/vdf.hpp"
#include "paths/paths.hpp"
#include "services/filesystem/entry.hpp"
#include "utils/error.hpp"
#include "utils/unicode_case.hpp"
#include "utils/utf8.hpp"
#include "utils/text.hpp"

namespace korvel::services::steam_game {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxArtImages = 2500;
constexpr int kMaxArtDepth = 12;
// Applied after the most recent accounts have been put in front, so a cut drops other accounts
// first.
constexpr size_t kMaxLocalConfigs = 48;
// 4 << 20 is 4194304 bytes (4 MiB). The limit is passed for manifests and for steam_appid.txt.
constexpr size_t kMaxManifestBytes = 4u << 20;

// stat follows symbolic links, so a link to a folder counts as a folder. A path that is missing or
// cannot be reached gives false instead of throwing; is_file works the same way.
bool is_dir(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool is_file(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

using utils::text::ascii_iequals;

// The last component of `p` when it names something ("a/b/" has "b").
std::optional<std::string> last_name(const fs::path& p) {
    fs::path q = p;
    if (!q.has_filename()) q = q.parent_path();
    auto name = q.filename().native();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}
// Callers take parent_path() next, and for "a/b/" that would give "a/b" instead of "a". The root
// and an empty path come back unchanged.
fs::path without_trailing_slash(const fs::path& p) {
    return p.has_filename() || p == p.root_path() ? p : p.parent_path();
}

// For matching and display only: bytes that are not valid UTF-8 may be altered, so files are
// opened through the original path.
std::string text_of(const fs::path& p) { return services::filesystem::lossy_text(p.native()); }
std::string lower(std::string_view s) { return utils::to_lower(s); }
bool contains(std::string_view s, std::string_view k) { return s.find(k) != std::string_view::npos; }
bool ends_with(std::string_view s, std::string_view k) {
    return s.size() >= k.size() && s.compare(s.size() - k.size(), k.size(), k) == 0;
}

// Compares paths as spelled, without touching the disk. The linear search suits the handful of
// candidates collected here and keeps their order, which is their priority.
void push_unique(std::vector<fs::path>& list, const fs::path& p) {
    if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
}

// --- art -------------------------------------------------------------------------------------------

struct Scored {
    std::optional<fs::path> path;
    int score = 0;
    // The first path is taken at any score, even 0, and a later one must score strictly higher, so
    // a tie keeps the earlier find.
    void offer(const fs::path& p, int s) {
        if (!path || s > score) path = p, score = s;
    }
};

// Expects a name already in lower case; "A.JPG" would not match.
bool image_name(std::string_view lname) {
    return ends_with(lname, ".jpg") || ends_with(lname, ".jpeg") || ends_with(lname, ".png") ||
           ends_with(lname, ".webp");
}

// Walks the cache folder of one app and offers each image for all three roles. When the folder
// cannot be opened the three results stay as they were passed in; when the walk fails midway, what
// was found so far is kept.
void scan_app_id_librarycache_dir(const fs::path& dir, Scored& cover, Scored& hero, Scored& icon) {
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    size_t examined = 0;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it.depth() >= kMaxArtDepth - 1) it.disable_recursion_pending();  // 12 levels below the folder at most
        const fs::path p = it->path();
        const std::string n = lower(text_of(p.filename()));
        if (!image_name(n) || !is_file(p)) continue;
        // Only images count towards the limit, not folders or other files. The 2501st image ends
        // the walk.
        if (examined++ >= kMaxArtImages) break;
        const std::string rel = lower(text_of(p.parent_path().lexically_relative(dir)));
        // The path below the folder joined with the name, such as "ab12/library_600x900.jpg", so a
        // telling folder name can also classify an image.
        const std::string m = rel.empty() || rel == "." ? n : rel + "/" + n;
        // The name is tested apart from the path because of the exclusions below: for
        // "logo/header.jpg" the path is ruled out by "logo", but the name alone still makes it a
        // header with 75.
        auto either = [&](std::string_view k) { return contains(m, k) || contains(n, k); };
        int c = 0;
        if (either("library_600x900"))
            c = 130;
        else if (either("library_capsule"))
            c = 125;
        else if (either("library_600"))
            c = 120;
        else if ((contains(m, "600x900") && contains(m, "library")) ||
                 (contains(n, "600x900") && contains(n, "library")))
            c = 115;
        // An image that matches nothing is offered with 0, so a folder with at least one image
        // always yields some cover. resolve_art_paths relies on the low score to let better flat
        // files replace it.
        cover.offer(p, c);
        int h = 0;
        if (either("library_hero"))
            h = 100;
        else if ((contains(m, "header") && !contains(m, "logo")) || (contains(n, "header") && !contains(n, "logo")))
            h = 75;
        hero.offer(p, h);
        const int i =
            (contains(m, "icon") && !contains(m, "header")) || (contains(n, "icon") && !contains(n, "header")) ? 60 : 0;
        icon.offer(p, i);
    }
}

// --- local configuration -------------------------------------------------------------------------

void push_unique_root(std::vector<fs::path>& roots, std::set<fs::path>& seen, const fs::path& c) {
    // Only a folder with "userdata" can contribute play statistics, so plain library folders are
    // dropped here.
    if (!is_dir(c / "userdata")) return;
    std::error_code ec;
    // Two spellings of one install, for example through a symbolic link, resolve to the same path.
    // Without this its playtime would be added twice.
    fs::path canon = fs::canonical(c, ec);
    if (ec) canon = c;
    if (!seen.insert(canon).second) return;
    roots.push_back(canon);
}

// Accepts null so that the result of a lookup can be passed straight in. An absent key, a block
// and text that is not a number all end up as no value.
std::optional<uint64_t> leaf_u64(const VdfValue* v) {
    if (!v || v->block) return std::nullopt;
    return parse_unsigned(v->text);
}

// The first key form, or the lower-case one when the first is absent.
const VdfValue* either_key(const VdfValue& block, std::string_view a, std::string_view b) {
    if (const auto* v = block.find(a)) return v;
    return block.find(b);
}

// Takes the first block at the top level whatever its key is. The result points into `doc`, which
// must outlive it.
const VdfValue* top_block(const VdfValue& doc) {
    for (const auto& e : doc.entries)
        if (e.value.block) return &e.value;
    return nullptr;
}

void add_config(std::vector<fs::path>& list, const fs::path& f) {
    if (is_file(f) && std::find(list.begin(), list.end(), f) == list.end()) list.push_back(f);
}

// Lists the localconfig.vdf files of one install, accounts marked as most recent first. A missing
// or unreadable loginusers.vdf only loses that ordering; the listing of "userdata" still supplies
// the files.
std::vector<fs::path> local_configs(const fs::path& root) {
    std::vector<fs::path> out;
    const fs::path users = root / "userdata";
    std::error_code ec;
    fs::directory_iterator listing(users, ec);
    if (ec) return out;
    if (auto text = read_utf8_file(root / "config" / "loginusers.vdf")) {
        if (auto doc = parse_vdf(*text)) {
            if (const auto* top = top_block(*doc)) {
                for (const auto& e : top->entries) {
                    if (!e.value.block) continue;
                    if (leaf_u64(either_key(e.value, "MostRecent", "mostrecent")) != 1u) continue;
                    add_config(out, users / e.key / "config" / "localconfig.vdf");
                    std::string k2 = e.key;
                    // Account folders may carry the low 32 bits of the id instead of the whole id.
                    // For the key 76561197960265729, which is 0x0110000100000001, the upper half
                    // matches and the folder tried is "1". Other keys are tried again unchanged,
                    // which add_config ignores as a repeat.
                    if (auto id = parse_unsigned(trim_white_space(e.key)); id && (*id >> 32) == 0x01100001u)
                        k2 = std::to_string(*id & 0xFFFFFFFFu);
                    add_config(out, users / k2 / "config" / "localconfig.vdf");
                }
            }
        }
    }
    for (auto it = listing; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code tec;
        // symlink_status does not follow links, so a linked account folder is not picked up by
        // this listing.
        if (it->symlink_status(tec).type() == fs::file_type::directory)
            add_config(out, it->path() / "config" / "localconfig.vdf");
    }
    if (out.size() > kMaxLocalConfigs) out.resize(kMaxLocalConfigs);
    return out;
}

// Adds the folders named in one libraryfolders.vdf. Those folders' own lists are not followed, so
// there is no recursion to bound.
void libraryfolders_into(std::vector<fs::path>& roots, std::set<fs::path>& seen, const fs::path& file) {
    if (!is_file(file)) return;
    auto text = read_utf8_file(file);
    if (!text) return;
    for (const auto& p : extract_libraryfolder_paths(*text)) push_unique_root(roots, seen, p);
}

}  // namespace

// --- manifests -------------------------------------------------------------------------------------

bool is_steam_common_game_path(const fs::path& p0) {
    const fs::path p = without_trailing_slash(p0);
    if (!is_dir(p)) return false;
    const fs::path d = p.parent_path(), l = d.parent_path();
    // At the root parent_path() returns the path itself, so equality means there are not enough
    // levels above.
    if (d == p || l == d || d.empty() || l.empty()) return false;
    const auto dn = d.filename().native(), ln = l.filename().native();
    return utils::is_valid_utf8(dn) && utils::is_valid_utf8(ln) && ascii_iequals(dn, "common") &&
           ascii_iequals(ln, "steamapps");
}

// When a key occurs more than once, the last of the collected values is used.
std::optional<std::string> acf_field(std::string_view text, std::string_view key) {
    auto all = quoted_values(text, key);
    if (all.empty()) return std::nullopt;
    return std::move(all.back());
}

std::optional<uint64_t> parse_u64_field(std::string_view text, std::string_view key) {
    auto v = acf_field(text, key);
    if (!v) return std::nullopt;
    return parse_unsigned(*v);
}

ManifestFields parse_manifest(std::string_view text) {
    // The values are matched to the fields by position. The last three have the same type, so
    // swapping them would compile and silently mix up size, time and build.
    return {acf_field(text, "name"), parse_u64_field(text, "SizeOnDisk"), parse_u64_field(text, "LastUpdated"),
            parse_u64_field(text, "buildid")};
}

std::optional<std::string> read_appmanifest_by_app_id(const fs::path& steamapps, uint32_t app_id) {
    return read_utf8_file(steamapps / ("appmanifest_" + std::to_string(app_id) + ".acf"), kMaxManifestBytes);
}

// Finds the manifest whose "installdir" equals the folder name, ignoring case. The text is
// returned with the id so the caller need not read the file again. The directory order is
// unspecified, so if two manifests name the same folder, the one listed first wins.
std::optional<ManifestMatch> find_app_id_from_manifests(const fs::path& steamapps, std::string_view folder_name) {
    std::error_code ec;
    fs::directory_iterator it(steamapps, ec);
    if (ec) return std::nullopt;
    const std::string want = lower(folder_name);
    size_t considered = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = text_of(it->path().filename());
        if (name.size() <= 11 || name.rfind("appmanifest_", 0) != 0 || !ends_with(name, ".acf")) continue;
        // Counts files with a manifest name before they are read, so unreadable ones use up the
        // limit too. Going over it gives up with no result.
        if (++considered > kMaxManifests) return std::nullopt;
        auto text = read_utf8_file(it->path(), kMaxManifestBytes);
        if (!text) continue;
        auto dir = acf_field(*text, "installdir");
        // A manifest that lacks a usable field or names another folder is passed over, and the
        // search goes on with the next.
        if (!dir || lower(*dir) != want) continue;
        auto id = acf_field(*text, "appid");
        if (!id) continue;
        // The upper bound guarantees that the cast to 32 bits loses nothing.
        if (auto n = parse_unsigned(*id, UINT32_MAX)) return ManifestMatch{static_cast<uint32_t>(*n), std::move(*text)};
    }
    return std::nullopt;
}

// --- art -------------------------------------------------------------------------------------------

ResolvedArt resolve_art_paths(const std::vector<fs::path>& librarycache, uint32_t app_id) {
    const std::string id = std::to_string(app_id);
    Scored hero, icon;
    for (const auto& d : librarycache) {
        // The cover starts afresh for each cache, while hero and icon are declared outside the
        // loop so that a flat icon from a cache without a cover is kept.
        Scored cover;
        if (is_dir(d / id)) {
            Scored sc, sh, si;
            scan_app_id_librarycache_dir(d / id, sc, sh, si);
            cover = sc;
            if (sh.path && (!hero.path || hero.score < sh.score)) hero = sh;
            if (si.path && (!icon.path || icon.score < si.score)) icon = si;
        }
        auto first = [&](std::initializer_list<const char*> suffixes) -> std::optional<fs::path> {
            for (const char* s : suffixes)
                if (fs::path f = d / (id + s); is_file(f)) return f;
            return std::nullopt;
        };
        if (auto tall = first({"_library_600x900.jpg", "_library_600x900.webp", "_library_600x900.png"})) {
            cover.path = *tall, cover.score = 200;
        } else if (!cover.path || cover.score < 195) {
            if (auto cap = first({"_library_capsule.jpg", "_library_capsule.webp", "_library_capsule.png"}))
                cover.path = *cap, cover.score = 195;
        }
        const auto flat_hero = first({"_library_hero.jpg", "_library_hero.webp", "_header.jpg"});
        // The hero stands in as cover only when the cache has no other image for the app. This
        // also means a cache that yields a hero always yields a cover.
        if (!cover.path && flat_hero) cover.path = *flat_hero, cover.score = 80;
        if (flat_hero && (!hero.path || hero.score < 80)) hero.path = *flat_hero, hero.score = 80;
        if (auto flat_icon = first({"_icon.jpg", "_icon.png"})) icon.path = *flat_icon, icon.score = 60;
        if (cover.path) return {cover.path, hero.path, icon.path};
    }
    return {std::nullopt, hero.path, icon.path};
}

// Rates a cover by its whole path, folders included. The scale is separate from the scores used
// while scanning, so the two must not be compared. The order of the tests matters:
// "library_600x900" also contains "library_600" and would otherwise get 130 instead of 140.
int cover_score_from_path_buf(const fs::path& p) {
    const std::string s = lower(text_of(p));
    if (contains(s, "library_600x900")) return 140;
    if (contains(s, "library_capsule")) return 135;
    if (contains(s, "library_600") || contains(s, "600x900")) return 130;
    if (contains(s, "library_hero")) return 95;
    if (contains(s, "header") && !contains(s, "logo")) return 75;
    if (image_name(s)) return 10;
    return 0;
}

// Tries each hint in each cache in two places. For app 440 the hint "/ab12/header.jpg" gives
// "440/ab12/header.jpg" and "ab12/header.jpg" below the cache. The best score wins, and a tie
// keeps the earlier hint, then the earlier cache.
std::optional<fs::path> resolve_cover_from_appinfo_hints(const std::vector<fs::path>& librarycache, uint32_t app_id,
                                                         const std::vector<std::string>& hints) {
    const std::string id = std::to_string(app_id);
    std::optional<fs::path> best;
    int best_score = 0;
    auto offer = [&](const fs::path& c) {
        if (!is_file(c)) return;
        const int s = cover_score_from_path_buf(c);
        if (!best || s > best_score) best = c, best_score = s;
    };
    for (const auto& raw : hints) {
        const std::string_view hint = trim_white_space(raw);
        if (hint.empty()) continue;
        std::vector<std::string> pieces;
        std::string cur;
        // Splits at both kinds of slash and drops empty pieces, so "a//b" and "a\b" both give "a"
        // and "b".
        for (char c : hint) {
            if (c == '/' || c == '\\') {
                if (!cur.empty()) pieces.push_back(cur);
                cur.clear();
            } else {
                cur.push_back(c);
            }
        }
        if (!cur.empty()) pieces.push_back(cur);
        // Leading slashes must go, because joining an absolute path with `/` would discard the
        // cache folder in front of it.
        std::string_view direct = hint;
        while (!direct.empty() && (direct.front() == '/' || direct.front() == '\\')) direct.remove_prefix(1);
        const fs::path rel(direct);
        // The direct form keeps the hint's components as they are, so one with ".." is not tried
        // at all; the nested form leaves such pieces out.
        const bool climbs = std::any_of(rel.begin(), rel.end(), [](const fs::path& c) { return c == ".."; });
        for (const auto& d : librarycache) {
            fs::path nested = d / id;
            for (const auto& piece : pieces)
                if (piece != "." && piece != "..") nested /= piece;
            offer(nested);
            if (!climbs && !direct.empty()) offer(d / rel);
        }
    }
    return best;
}

// --- local play statistics -------------------------------------------------------------------------

std::vector<std::string> extract_libraryfolder_paths(std::string_view text) {
    auto out = quoted_values(text, "path");
    for (auto& p : out) std::replace(p.begin(), p.end(), '\\', '/');
    return out;
}

// The folders are not checked for existence, so callers filter them. Without a home directory the
// list is empty.
std::vector<fs::path> home_steam_installs() {
    auto home = paths::user_home_dir();
    if (!home) return {};
    return {*home / ".steam" / "steam", *home / ".local" / "share" / "Steam",
            *home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam"};
}

// Adds up playtime over all accounts in all distinct installs and keeps the latest time of play.
// The roots are the folder above steamapps, the given library root, the libraries both of them
// list, and the home installs. A file that cannot be read or parsed, or that lacks the app, is
// skipped.
LocalPlayStats aggregate_local_play_stats(const fs::path& game0, const std::optional<fs::path>& library_root,
                                          uint32_t app_id) {
    const fs::path game = without_trailing_slash(game0);
    std::vector<fs::path> roots;
    std::set<fs::path> seen;
    const fs::path common = game.parent_path(), steamapps = common.parent_path(), third = steamapps.parent_path();
    if (!third.empty() && third != steamapps) push_unique_root(roots, seen, third);
    if (!steamapps.empty()) libraryfolders_into(roots, seen, steamapps / "libraryfolders.vdf");
    if (library_root) {
        push_unique_root(roots, seen, *library_root);
        libraryfolders_into(roots, seen, *library_root / "steamapps" / "libraryfolders.vdf");
    }
    for (const auto& h : home_steam_installs()) push_unique_root(roots, seen, h);

    LocalPlayStats out;
    uint64_t total = 0;
    const std::string id = std::to_string(app_id);
    for (const auto& root : roots) {
        for (const auto& file : local_configs(root)) {
            auto text = read_utf8_file(file);
            if (!text) continue;
            auto doc = parse_vdf(*text);
            if (!doc) continue;
            const auto* top = top_block(*doc);
            if (!top) continue;
            const VdfValue* apps = top->path({"Software", "Valve", "Steam", "apps"});
            if (!apps || !apps->block) apps = top->path({"software", "valve", "steam", "apps"});
            if (!apps || !apps->block) continue;
            const VdfValue* app = apps->find(id);
            if (!app || !app->block) continue;
            std::optional<uint64_t> last = leaf_u64(either_key(*app, "LastPlayed", "lastplayed"));
            // A time of 0 is treated as no time, so an entry with neither time nor playtime adds
            // nothing.
            if (last == 0u) last.reset();
            uint64_t seconds = 0;
            // PlaytimeSeconds takes precedence; Playtime is consulted only when the former gives
            // no number.
            if (auto v = leaf_u64(either_key(*app, "PlaytimeSeconds", "playtimeseconds"))) {
                if (*v == 0 && !last) continue;
                seconds = *v;
            } else if (auto m = leaf_u64(either_key(*app, "Playtime", "playtime"))) {
                // Playtime is converted at 60 seconds per unit, so 90 becomes 5400. The division
                // tests for overflow before multiplying, and a value too large is held at the
                // maximum.
                seconds = *m > UINT64_MAX / 60 ? UINT64_MAX : *m * 60;
                if (seconds == 0 && !last) continue;
            } else if (!last) {
                continue;
            }
            // The sum stops at the maximum instead of wrapping round to a small number.
            total = seconds > UINT64_MAX - total ? UINT64_MAX : total + seconds;
            // Set only by an entry with playtime, so an app with just a time of play reports null
            // playtime instead of 0.
            if (seconds != 0) out.playtime_seconds = total;
            if (last) out.last_played = std::max(out.last_played.value_or(0), *last);
        }
    }
    return out;
}

// --- the preview -----------------------------------------------------------------------------------

nlohmann::ordered_json get_steam_game_preview(const fs::path& game0) {
    // The path must pass the checks below before anything is looked up, and they throw an Error.
    // From there on, what cannot be found becomes null in the result, and "errorHint" explains a
    // missing id or missing artwork.
    const fs::path game = without_trailing_slash(game0);
    if (!is_dir(game)) throw Error("Path is not a directory");
    if (!is_steam_common_game_path(game)) throw Error("Not a direct steamapps/common game folder");
    const auto name = last_name(game);
    if (!name || !utils::is_valid_utf8(*name)) throw Error("Invalid folder name");
    const fs::path common = game.parent_path();
    const fs::path steamapps = common.parent_path();
    if (common.empty() || steamapps.empty() || common == game || steamapps == common)
        throw Error("Invalid steamapps path");
    std::optional<fs::path> root;
    // The library folder that contains steamapps. It stays unset when steamapps has no parent to
    // speak of.
    if (fs::path r = steamapps.parent_path(); !r.empty() && r != steamapps) root = r;
    const auto homes = home_steam_installs();

    std::vector<fs::path> caches, appinfos;
    // The game's own library goes first, so its cache is preferred over those of the home
    // installs. When it is itself a home install with the same spelling, push_unique keeps it
    // once.
    if (root) push_unique(caches, *root / "appcache" / "librarycache");
    for (const auto& h : homes) push_unique(caches, h / "appcache" / "librarycache");
    caches.erase(std::remove_if(caches.begin(), caches.end(), [](const fs::path& p) { return !is_dir(p); }),
                 caches.end());
    if (root) push_unique(appinfos, *root / "appcache" / "appinfo.vdf");
    for (const auto& h : homes) push_unique(appinfos, h / "appcache" / "appinfo.vdf");
    // load_app_info_extract expects existing files and uses the first, so a missing one has to be
    // removed here or it could hide a usable one behind it.
    appinfos.erase(std::remove_if(appinfos.begin(), appinfos.end(), [](const fs::path& p) { return !is_file(p); }),
                   appinfos.end());

    std::optional<uint32_t> app_id;
    std::optional<std::string> manifest;
    std::optional<std::string> id_text;
    if (auto t = read_utf8_file(game / "steam_appid.txt", kMaxManifestBytes); t && !t->empty()) {
        // Only the first line counts, without its line ending: "440\r\n" is read as "440". If it
        // is not a number within 32 bits, the id is sought in the manifests instead.
        std::string_view line(*t);
        if (auto nl = line.find('\n'); nl != std::string_view::npos) line = line.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto n = parse_unsigned(line, UINT32_MAX)) app_id = static_cast<uint32_t>(*n);
    }
    if (app_id) {
        manifest = read_appmanifest_by_app_id(steamapps, *app_id);
        // The id from steam_appid.txt stands even if no manifest carries its number; a manifest
        // found by folder name then only supplies the name, size and other fields.
        if (!manifest)
            if (auto m = find_app_id_from_manifests(steamapps, *name)) manifest = std::move(m->text);
    } else if (auto m = find_app_id_from_manifests(steamapps, *name)) {
        app_id = m->app_id;
        manifest = std::move(m->text);
    }

    ManifestFields mf;
    std::optional<std::string> installdir;
    if (manifest) {
        mf = parse_manifest(*manifest);
        installdir = acf_field(*manifest, "installdir");
    }
    AppInfoExtract info;
    ResolvedArt art;
    LocalPlayStats play;
    if (app_id) {
        // The client rewrites its app cache while it runs: a cut or damaged one leaves the fields
        // that come from it null, never the preview as a whole.
        try {
            info = load_app_info_extract(appinfos, *app_id);
        } catch (const std::exception&) {
            info = {};
        }
        // The name from the app cache takes precedence over the manifest's; the manifest's remains
        // when the cache has none.
        if (info.name) mf.name = info.name;
        art = resolve_art_paths(caches, *app_id);
        play = aggregate_local_play_stats(game, root, *app_id);
        if (!info.art_hints.empty()) {
            if (auto hinted = resolve_cover_from_appinfo_hints(caches, *app_id, info.art_hints)) {
                // Both covers are rated by the same function because the scan's scores use another
                // scale. A hinted header (75) replaces an image with no telling name (10), while
                // equal ratings keep the cover already found.
                if (!art.cover || cover_score_from_path_buf(*hinted) > cover_score_from_path_buf(*art.cover))
                    art.cover = hinted;
            }
        }
    }

    auto opt = [](const auto& v) -> nlohmann::ordered_json {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    };
    auto opt_path = [](const std::optional<fs::path>& p) -> nlohmann::ordered_json {
        // File names may hold bytes that are not UTF-8, and nlohmann::json throws on those by
        // default when the result is written out as text.
        return p ? nlohmann::ordered_json(services::filesystem::lossy_text(p->native()))
                 : nlohmann::ordered_json(nullptr);
    };
    // ordered_json keeps the order of insertion, so the assignments below also fix the order of
    // the keys in the output.
    nlohmann::ordered_json r;
    r["appId"] = opt(app_id);
    r["name"] = opt(mf.name);
    r["installdir"] = opt(installdir);
    r["sizeOnDisk"] = opt(mf.size_on_disk);
    r["lastUpdated"] = opt(mf.last_updated);
    r["buildId"] = opt(mf.build_id);
    r["developer"] = opt(info.developer);
    r["publisher"] = opt(info.publisher);
    r["gameType"] = opt(info.type);
    r["oslist"] = opt(info.oslist);
    r["homepage"] = opt(info.homepage);
    r["lastPlayed"] = opt(play.last_played);
    r["playtimeSeconds"] = opt(play.playtime_seconds);
    // The first existing cache in search order, which need not be the one the cover came from.
    r["librarycacheRoot"] =
        caches.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text_of(caches.front()));
    r["coverPath"] = opt_path(art.cover);
    r["heroPath"] = opt_path(art.hero);
    r["iconPath"] = opt_path(art.icon);
    if (!app_id)
        r["errorHint"] = "Could not resolve Steam app id (steam_appid.txt or appmanifest).";
    else if (!art.cover && !art.hero)
        r["errorHint"] = "No librarycache artwork found; open the game in Steam once to refresh cache.";
    else
        r["errorHint"] = nullptr;
    return r;
}

}  // namespace korvel::services::steam_game
