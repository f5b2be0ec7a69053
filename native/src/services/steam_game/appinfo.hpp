#pragma once
// The client's binary application cache, "appcache/appinfo.vdf" (versions 28 and 29): the entry of one
// app id reduced to the fields a game preview shows.
//
// The file can be hundreds of megabytes. It is never read whole: one walk over the entry headers
// builds an index from app id to the entry's place, shared by every request for the same file and
// modification second (requests that arrive while it is being built wait for that walk instead of
// starting their own); a request then reads only its entry. Parsed entries are cached by (file, app id)
// while the file's modification second is unchanged.
//
// A read past the end of the file or of an entry, a string without its terminator, an unknown field
// type and a nesting deeper than `kAppInfoMaxDepth` fail with `std::runtime_error`.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::services::steam_game {

struct AppInfoExtract {
    std::vector<std::string> art_hints;  // sorted by bytes, no duplicates
    std::optional<std::string> name, developer, publisher, type, oslist, homepage;
};

inline constexpr size_t kAppInfoMaxDepth = 64;

// The extract of `app_id` from the first of `candidates` (existing files, in order); empty when the
// file, its time or its magic cannot be used, or it holds no entry for the id.
AppInfoExtract load_app_info_extract(const std::vector<std::filesystem::path>& candidates, uint32_t app_id);

// One block of key-value data from `bytes` starting at `pos` (moved past the block's end). Keys are
// indexes into `keys` when `indexed`.
nlohmann::json read_entry_map(std::span<const uint8_t> bytes, size_t& pos, bool indexed,
                              const std::vector<std::string>& keys, size_t depth = 0);

AppInfoExtract fill_from_app_map(const nlohmann::json& app);
std::optional<std::string> json_value_as_opt_string(const nlohmann::json& v);
bool asset_like_string(std::string_view s);

// How many walks over entry headers have run (tests check that concurrent requests share one).
uint64_t index_builds_for_tests();

}  // namespace korvel::services::steam_game
