#pragma once
// The client's text key-value files ("loginusers.vdf", "localconfig.vdf"): quoted or bare keys and
// values, brace-delimited blocks, line comments. Entries keep their file order; keys are looked up with
// exact case. Reading is bounded: the file's size and the nesting depth have limits, and a text that
// breaks them or the format gives nothing.
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::services::steam_game {

struct VdfEntry;

struct VdfValue {
    bool block = false;
    std::string text;               // a leaf's value
    std::vector<VdfEntry> entries;  // a block's entries, in file order

    // The first entry named `key` (exact case), or null.
    const VdfValue* find(std::string_view key) const;
    // Follows `keys` through nested blocks; null when a step is missing or not a block.
    const VdfValue* path(std::initializer_list<std::string_view> keys) const;
};

struct VdfEntry {
    std::string key;
    VdfValue value;
};

inline constexpr size_t kVdfMaxDepth = 64;
inline constexpr size_t kVdfMaxFileBytes = 64u << 20;

// The document as one block of its top-level entries; nothing when the text is not well formed or
// nests deeper than `kVdfMaxDepth`.
std::optional<VdfValue> parse_vdf(std::string_view text);

// Reads a file of at most `max_bytes` as UTF-8 text; nothing when it is missing, larger, unreadable or
// not UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& file, size_t max_bytes = kVdfMaxFileBytes);

}  // namespace korvel::services::steam_game
