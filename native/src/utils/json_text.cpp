/*
 * Finds the shortest round-trip digits of a double and puts such texts into JSON that is already
 * written. One function lays out the digits from std::to_chars; the other walks the text once,
 * telling strings from numbers, and swaps the number tokens it finds in a map.
 */
#include "utils/json_text.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace korvel::utils::json_text {

std::string shortest_double(double x) {
    char sci[64];
    // Without a precision, to_chars gives the fewest digits that read back as x. That is at most
    // 24 characters, so the buffer always suffices.
    auto r = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
    std::string_view s(sci, static_cast<size_t>(r.ptr - sci));
    std::string out;
    if (!s.empty() && s.front() == '-') {
        out.push_back('-');
        s.remove_prefix(1);
    }
    const size_t e = s.find('e');
    std::string digits;
    for (char c : s.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exp10 = 0;
    // from_chars takes a minus but no plus, so a plus is stepped over.
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp10);
    const int k = static_cast<int>(digits.size());
    const int n = exp10 + 1;  // where the decimal point stands, counted from the first digit
    constexpr int kMinExp = -4, kMaxExp = 15;
    // For 200, digits is "2", k is 1 and n is 3: two zeros are added, then ".0".
    if (k <= n && n <= kMaxExp) {
        out += digits;
        out.append(static_cast<size_t>(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= kMaxExp) {
        out += digits.substr(0, static_cast<size_t>(n));
        out += '.';
        out += digits.substr(static_cast<size_t>(n));
    } else if (kMinExp < n && n <= 0) {
        // For 0.001, n is -2, so two zeros follow the point. 0.00001 has n = -4 and takes the
        // exponent form, 1e-05.
        out += "0.";
        out.append(static_cast<size_t>(-n), '0');
        out += digits;
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out += digits.substr(1);
        }
        const int ex = n - 1;
        out += ex < 0 ? "e-" : "e+";
        const int a = std::abs(ex);
        if (a < 10) out += '0';
        out += std::to_string(a);
    }
    return out;
}

std::string replace_number_tokens(std::string text, const std::map<std::string, std::string>& longer) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (in_string) {
            out.push_back(c);
            // An escape is copied as a pair, so an escaped quote does not end the string.
            if (c == '\\' && i + 1 < text.size())
                out.push_back(text[++i]);
            else if (c == '"')
                in_string = false;
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = true;
            out.push_back(c);
            ++i;
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            size_t j = i;
            while (j < text.size() && (std::strchr("+-.eE", text[j]) || (text[j] >= '0' && text[j] <= '9'))) ++j;
            // The token is taken whole, so a key cannot match inside a longer number.
            const std::string token = text.substr(i, j - i);
            auto it = longer.find(token);
            out += it == longer.end() ? token : it->second;
            i = j;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

}  // namespace korvel::utils::json_text
