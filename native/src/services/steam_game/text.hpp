#pragma once
// Small text helpers of the game-folder readers: Unicode white space trimming, the strict unsigned
// decimal reading the client's files need, and the quoted key look-up over a whole text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::services::steam_game {

// `s` without Unicode White_Space at both ends.
std::string_view trim_white_space(std::string_view s);

// An unsigned decimal number of at most `max`: white space around it, one optional leading "+",
// digits only; empty text, a lone sign, any other character or an overflow give nothing.
std::optional<uint64_t> parse_unsigned(std::string_view s, uint64_t max = UINT64_MAX);

// Every value of `"key"<white space>"value"` in `text`, in order (matches never overlap; the value
// holds no double quote and is taken verbatim).
std::vector<std::string> quoted_values(std::string_view text, std::string_view key);

}  // namespace korvel::services::steam_game
