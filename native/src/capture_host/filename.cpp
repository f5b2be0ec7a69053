/*
 * Turns a page title into a Markdown file name and finds a variant of a name that a folder does
 * not hold yet. capture_filename decodes the title into characters that keep their source bytes,
 * filters and cuts that list, and joins it again, so the cut cannot split a character.
 * disambiguate_filename starts from a finished name and shortens its stem with cut_to_bytes to
 * make room for a suffix. Nothing is created or reserved here, so the caller has to create the
 * file in a way that fails if the name was taken meanwhile.
 */
#include "capture_host/filename.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "utils/label_text.hpp"
#include "utils/uuid.hpp"

namespace korvel::capture_host {

namespace {

constexpr std::string_view kExtension = ".md";

// One decoded character with its bytes; invalid bytes stand alone as U+FFFD.
struct Char {
    std::uint32_t cp;
    // A view into the decoded string, or into a literal for an invalid byte; that string must
    // outlive the character.
    std::string_view bytes;
};

std::vector<Char> decode_utf8(std::string_view s) {
    std::vector<Char> out;
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The high bits of the lead byte give the length: 0xE2 >> 4 is 14, so three bytes. A stray
        // continuation byte such as 0x80 matches no pattern and gets 0.
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        std::uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = n > 0 && i + n <= s.size();
        for (size_t k = 1; ok && k < n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c >> 6) != 2)
                ok = false;
            else
                cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            out.push_back({0xFFFD, "\xEF\xBF\xBD"});
            // Only one byte is skipped, so a valid character right after a broken lead byte is
            // still decoded.
            ++i;
            continue;
        }
        out.push_back({cp, s.substr(i, n)});
        i += n;
    }
    return out;
}

// Unicode White_Space.
bool is_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Characters no file name keeps: controls, the ones other systems refuse in names, and the
// directional and invisible ones (a title "\u202Egpj.exe" would show as "exe.jpg").
bool dropped(std::uint32_t c) {
    switch (c) {
        case '"':
        case '*':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            return true;
        default:
            return c < 0x20 || (c >= 0x7F && c <= 0x9F) || utils::is_hidden_name_character(c);
    }
}

template <typename Pred>
void trim(std::vector<Char>& v, Pred p) {
    size_t a = 0, b = v.size();
    while (a < b && p(v[a].cp)) ++a;
    while (b > a && p(v[b - 1].cp)) --b;
    v = std::vector<Char>(v.begin() + long(a), v.begin() + long(b));
}

std::string join(const std::vector<Char>& v) {
    std::string s;
    for (const auto& c : v) s += c.bytes;
    return s;
}

bool entry_exists(const std::filesystem::path& p) {
    struct stat st;
    // lstat does not follow links, so a dangling link also counts as a taken name.
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

std::string cut_to_bytes(const std::string& text, size_t budget) {
    if (text.size() <= budget) return text;
    size_t end = budget;
    // Step back over continuation bytes to the start of the character that would be cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string capture_filename(const std::string& title) {
    auto chars = decode_utf8(title);
    trim(chars, is_space);
    std::vector<Char> kept;
    size_t bytes = 0;
    for (const auto& c : chars) {
        // Dropped characters use up none of the 80 places and none of the 252 bytes.
        if (dropped(c.cp)) continue;
        // 80 characters, and never more bytes than a name may have beside its extension.
        if (kept.size() == 80 || bytes + c.bytes.size() > kMaxNameBytes - kExtension.size()) break;
        kept.push_back(c);
        bytes += c.bytes.size();
    }
    // Dropping characters can leave new spaces at the ends: "a ?" is kept as "a " until this trim.
    trim(kept, is_space);
    trim(kept, [](std::uint32_t c) { return c == '.'; });
    std::string stem = kept.empty() ? std::string("Untitled") : join(kept);
    return stem + std::string(kExtension);
}

std::string disambiguate_filename(const std::filesystem::path& folder, const std::string& name) {
    if (!entry_exists(folder / name)) return name;
    std::string stem = name;
    if (stem.size() >= kExtension.size() &&
        stem.compare(stem.size() - kExtension.size(), kExtension.size(), kExtension) == 0)
        stem.resize(stem.size() - kExtension.size());
    for (int n = 2; n <= 9999; ++n) {
        const std::string suffix = fmt::format(" ({}){}", n, kExtension);
        // The suffix " (2).md" takes 7 bytes, so the stem keeps at most 248.
        const std::string candidate = cut_to_bytes(stem, kMaxNameBytes - suffix.size()) + suffix;
        if (!entry_exists(folder / candidate)) return candidate;
    }
    const std::string suffix = fmt::format("-{}{}", utils::new_uuid_v4(), kExtension);
    return cut_to_bytes(stem, kMaxNameBytes - suffix.size()) + suffix;
}

}  // namespace korvel::capture_host
