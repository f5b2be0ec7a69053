/*
 * Trims Unicode white space by testing UTF-8 bytes directly, reads bounded decimal numbers, and
 * collects quoted values by a flat scan that ignores block nesting. Number reading trims with the
 * same byte tests, while the key scan takes only ASCII space as a separator. Nothing is kept
 * between calls, and a trimmed view still points into the caller's text.
 */
#include "services/steam_game/text.hpp"

namespace korvel::services::steam_game {

namespace {

// The length of the White_Space character starting at `s[i]`, or 0.
size_t space_at(std::string_view s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    // Bytes past the end read as 0, which matches no test below, so a character cut short by the
    // end counts as text.
    auto byte = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    if (c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;  // U+0085, U+00A0
    if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;    // U+1680
    if (c == 0xE2 && byte(1) == 0x80) {
        const auto d = byte(2);
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000–200A, 2028, 2029, 202F
    }
    if (c == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
    return 0;
}

// The length of the White_Space character ending at `s[end - 1]`, or 0.
size_t space_before(std::string_view s, size_t end) {
    // The match must end exactly at `end`, so a lone 0x80 is kept unless the bytes before it
    // complete a space such as E3 80 80.
    for (size_t len = 1; len <= 3 && len <= end; ++len)
        if (space_at(s, end - len) == len) return len;
    return 0;
}

bool is_ascii_space(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

}  // namespace

std::string_view trim_white_space(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e) {
        const size_t n = space_at(s, b);
        if (n == 0) break;
        b += n;
    }
    while (e > b) {
        const size_t n = space_before(s, e);
        if (n == 0) break;
        e -= n;
    }
    return s.substr(b, e - b);
}

std::optional<uint64_t> parse_unsigned(std::string_view s, uint64_t max) {
    s = trim_white_space(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so `v` cannot wrap. With max 4294967295 and v 429496729,
        // digit 5 passes (limit 429496729) and digit 6 fails (limit 429496728).
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::vector<std::string> quoted_values(std::string_view text, std::string_view key) {
    std::vector<std::string> out;
    std::string needle;
    needle.reserve(key.size() + 2);
    needle.append("\"").append(key).append("\"");
    size_t from = 0;
    while (true) {
        const size_t at = text.find(needle, from);
        if (at == std::string_view::npos) break;
        size_t i = at + needle.size();
        size_t spaces = i;
        while (spaces < text.size() && is_ascii_space(text[spaces])) ++spaces;
        if (spaces > i && spaces < text.size() && text[spaces] == '"') {
            const size_t close = text.find('"', spaces + 1);
            if (close != std::string_view::npos) {
                out.emplace_back(text.substr(spaces + 1, close - spaces - 1));
                from = close + 1;
                continue;
            }
        }
        // Moves one byte past the failed match, so in "name""name" "x" the second key is still
        // found and gives x.
        from = at + 1;
    }
    return out;
}

}  // namespace korvel::services::steam_game
