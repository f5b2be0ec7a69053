#pragma once
// Installed games of a Steam library ("<library>/steamapps/common/<game>"): the folder test, the app
// manifests, the library artwork cache, the local play statistics, and the preview record that
// combines them. Everything is read from the client's files on the local disk; nothing is written.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::services::steam_game {

// --- manifests and the app id --------------------------------------------------------------------

bool is_steam_common_game_path(const std::filesystem::path& p);
std::optional<std::string> acf_field(std::string_view text, std::string_view key);
std::optional<uint64_t> parse_u64_field(std::string_view text, std::string_view key);

struct ManifestFields {
    std::optional<std::string> name;
    std::optional<uint64_t> size_on_disk, last_updated, build_id;
};
ManifestFields parse_manifest(std::string_view text);
std::optional<std::string> read_appmanifest_by_app_id(const std::filesystem::path& steamapps, uint32_t app_id);

struct ManifestMatch {
    uint32_t app_id;
    std::string text;
};
inline constexpr size_t kMaxManifests = 4000;
std::optional<ManifestMatch> find_app_id_from_manifests(const std::filesystem::path& steamapps,
                                                        std::string_view folder_name);

// --- library art ---------------------------------------------------------------------------------

struct ResolvedArt {
    std::optional<std::filesystem::path> cover, hero, icon;
};
ResolvedArt resolve_art_paths(const std::vector<std::filesystem::path>& librarycache, uint32_t app_id);
int cover_score_from_path_buf(const std::filesystem::path& p);
std::optional<std::filesystem::path> resolve_cover_from_appinfo_hints(
    const std::vector<std::filesystem::path>& librarycache, uint32_t app_id, const std::vector<std::string>& hints);

// --- local play statistics -----------------------------------------------------------------------

struct LocalPlayStats {
    std::optional<uint64_t> last_played, playtime_seconds;
};
std::vector<std::string> extract_libraryfolder_paths(std::string_view text);
LocalPlayStats aggregate_local_play_stats(const std::filesystem::path& game,
                                          const std::optional<std::filesystem::path>& library_root, uint32_t app_id);

// The client's installations under the user's home, in the order they are tried: the native install
// (~/.steam/steam, ~/.local/share/Steam) and the Flatpak one. Empty when the home is unknown.
std::vector<std::filesystem::path> home_steam_installs();

// --- the preview ---------------------------------------------------------------------------------

// The record for the game folder `game` (eighteen keys, null for what is absent). Fails with a
// `korvel::Error` for a folder that is not a game folder, and with `std::runtime_error` for a damaged
// "appinfo.vdf".
nlohmann::ordered_json get_steam_game_preview(const std::filesystem::path& game);

}  // namespace korvel::services::steam_game
