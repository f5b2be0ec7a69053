#pragma once
// Property lists of application bundles and disk images (XML or binary), read with libplist after a
// size and nesting check of our own, so a hostile file cannot exhaust memory or the stack.
#include <optional>
#include <string>
#include <string_view>

#include <plist/plist.h>

namespace korvel::services::macos_app {

inline constexpr size_t kMaxPlistBytes = size_t{8} << 20;
inline constexpr int kMaxPlistDepth = 128;

// Owns a parsed property list.
struct Plist {
    plist_t root = nullptr;
    Plist() = default;
    explicit Plist(plist_t r) : root(r) {}
    Plist(const Plist&) = delete;
    Plist& operator=(const Plist&) = delete;
    Plist(Plist&& o) noexcept : root(o.root) { o.root = nullptr; }
    ~Plist() {
        if (root) plist_free(root);
    }
};

// Whether the bytes nest dictionaries and arrays no deeper than `max_depth` (XML by its tags,
// binary by walking the object table; a binary list that refers back to itself fails too).
bool plist_depth_ok(std::string_view bytes, int max_depth = kMaxPlistDepth);

// Parses bytes (XML or binary); none when they are not a property list, too deep or over the size cap.
std::optional<Plist> parse_plist(std::string_view bytes, size_t max_bytes = kMaxPlistBytes);

// Reads and parses a file of at most kMaxPlistBytes; none on any failure.
std::optional<Plist> read_plist_file(const std::string& path);

// A scalar as text: strings as they are, integers and reals in decimal, booleans "true"/"false";
// none for dictionaries, arrays, data and dates.
std::optional<std::string> scalar_text(plist_t node);

// The value of `key` of a parsed list's top dictionary as text, trimmed of white space at both ends;
// none when the key is missing or not a scalar, or nothing is left.
std::optional<std::string> dict_string(const Plist& pl, const std::string& key);

// The value of `key` of the file's top dictionary as text, trimmed of white space at both ends;
// none when the file cannot be read, the key is missing or not a scalar, or nothing is left.
std::optional<std::string> get_plist_string(const std::string& plist_path, const std::string& key);

}  // namespace korvel::services::macos_app
