/*
 * Makes random UUIDs with libuuid and turns the accepted spellings of a UUID into one lower-case
 * hyphenated form. The parser strips a prefix or braces, gathers 32 hex digits and puts the
 * hyphens back; a failure gives no value and a message.
 */
#include "utils/uuid.hpp"
#include "utils/text.hpp"

#include <uuid/uuid.h>

#include <cctype>

#include <fmt/format.h>

namespace korvel::utils {

std::string new_uuid_v4() {
    uuid_t id;
    uuid_generate_random(id);
    // 36 characters and the closing NUL.
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

namespace {
using text::ascii_lower;
}  // namespace

// The version and variant digits are not checked, and `message` is left untouched on success.
std::optional<std::string> try_parse_uuid(std::string_view text, std::string& message) {
    std::string_view t = text;
    if (t.size() >= 9 && ascii_lower(t.substr(0, 9)) == "urn:uuid:")
        t.remove_prefix(9);
    else if (t.size() == 38 && t.front() == '{' && t.back() == '}')
        t = t.substr(1, 36);
    std::string hex;
    bool ok = false;
    if (t.size() == 36) {
        ok = t[8] == '-' && t[13] == '-' && t[18] == '-' && t[23] == '-';
        for (size_t i = 0; ok && i < t.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23) continue;
            if (!std::isxdigit(static_cast<unsigned char>(t[i])))
                ok = false;
            else
                hex += t[i];
        }
        if (!ok) message = "invalid group or character in UUID text";
    } else if (t.size() == 32 && text.size() == 32) {
        // Bare digits are accepted only as the whole input: with "urn:uuid:" before them the text
        // is 41 characters long and is refused for its length.
        ok = true;
        for (char c : t)
            if (!std::isxdigit(static_cast<unsigned char>(c))) ok = false;
        hex = std::string(t);
        if (!ok) message = "invalid character in UUID text";
    } else {
        message = fmt::format(
            "invalid length: expected 32 hexadecimal digits or a 36-character hyphenated form, found {}", text.size());
    }
    if (!ok) return std::nullopt;
    hex = ascii_lower(hex);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

}  // namespace korvel::utils
