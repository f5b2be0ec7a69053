/*
 * Reads XML and binary property lists through libplist and turns values of their top dictionary
 * into trimmed text. A path goes through read_plist_file, parse_plist and dict_string in turn, and
 * a stage that fails hands back an empty optional. The size cap and the nesting check must come
 * before libplist gets the bytes. The nesting check does not validate: bytes it finds malformed
 * pass on to the parser.
 */
#include "services/macos_app/plist.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "services/filesystem/entry.hpp"

namespace korvel::services::macos_app {

namespace {

// Counts open dict and array tags in one scan, without recursion, so deep input costs no stack
// here. With a max_depth of 2, a dict holding an array holding a dict fails at the third opening
// tag.
bool xml_depth_ok(std::string_view s, int max_depth) {
    int depth = 0;
    for (size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i + 1)) {
        std::string_view rest = s.substr(i + 1);
        auto starts = [&](std::string_view w) { return rest.substr(0, w.size()) == w; };
        bool close = starts("/");
        std::string_view name = close ? rest.substr(1) : rest;
        bool container = name.substr(0, 4) == "dict" || name.substr(0, 5) == "array";
        if (!container) continue;
        size_t end = rest.find('>');
        if (end == std::string_view::npos) return true;  // the parser refuses it
        // An empty container written as one tag has no closing tag, so counting it would leave the
        // depth one too high for the rest of the scan.
        bool self_closing = end > 0 && rest[end - 1] == '/';
        if (close)
            --depth;
        else if (!self_closing && ++depth > max_depth)
            return false;
    }
    return true;
}

// Big-endian number of n bytes: 01 02 gives 258. There is no bounds check, so callers must have
// shown that at + n lies within s, and n above 8 would lose the high bytes.
uint64_t be(std::string_view s, size_t at, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

bool binary_depth_ok(std::string_view s, int max_depth) {
    if (s.size() < 8 + 32) return true;  // the parser refuses it
    // The fixed 32-byte trailer ends the file; t is also the limit that object data and the offset
    // table must stay below.
    const size_t t = s.size() - 32;
    const size_t off_size = static_cast<uint8_t>(s[t + 6]);
    const size_t ref_size = static_cast<uint8_t>(s[t + 7]);
    const uint64_t count = be(s, t + 8, 8), top = be(s, t + 16, 8), table = be(s, t + 24, 8);
    if (off_size < 1 || off_size > 8 || ref_size < 1 || ref_size > 8) return true;
    // Dividing instead of multiplying keeps a huge count from overflowing. With t = 68, a table at
    // 60 and one-byte offsets, at most 8 objects pass. This also bounds the two count-sized
    // vectors below by the size of the input.
    if (count == 0 || top >= count || table > t || count > (t - table) / off_size) return true;
    auto offset_of = [&](uint64_t obj) { return be(s, table + obj * off_size, off_size); };
    // Depth-first over the references, iteratively; a container met again on its own path is a cycle.
    struct Frame {
        uint64_t obj;
        int depth;
        bool leaving;
    };
    std::vector<Frame> stack{{top, 1, false}};
    std::vector<uint8_t> on_path(count, 0), done(count, 0);
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        if (f.leaving) {
            on_path[f.obj] = 0;
            done[f.obj] = 1;
            continue;
        }
        if (on_path[f.obj]) return false;
        // A container can be referenced from several places; expanding it once keeps shared
        // children from multiplying the work.
        if (done[f.obj]) continue;
        const uint64_t at = offset_of(f.obj);
        if (at >= t) return true;
        const uint8_t marker = static_cast<uint8_t>(s[at]);
        const uint8_t kind = marker >> 4;
        // Only arrays, sets and dictionaries hold references, so other kinds are leaves.
        if (kind != 0xA && kind != 0xC && kind != 0xD) {
            done[f.obj] = 1;
            continue;
        }
        if (f.depth > max_depth) return false;
        uint64_t n = marker & 0x0F;
        uint64_t p = at + 1;
        // A low nibble of 15 means that the count follows as an integer object of its own. For DF
        // 10 14, the byte 10 announces 2^0 = 1 byte, 14 gives 20 entries, and p moves past both.
        if (n == 0x0F) {
            if (p >= t) return true;
            const uint8_t im = static_cast<uint8_t>(s[p]);
            if ((im >> 4) != 0x1) return true;
            const size_t bytes = size_t{1} << (im & 0x0F);
            if (bytes > 8 || p + 1 + bytes > t) return true;
            n = be(s, p + 1, bytes);
            p += 1 + bytes;
        }
        // A dictionary stores a key and a value reference for each entry, so 20 entries take 40
        // references.
        const uint64_t refs = kind == 0xD ? n * 2 : n;
        if (refs > (t - p) / ref_size) return true;
        on_path[f.obj] = 1;
        // Pushed before the children, so it is popped after the last of them and the object counts
        // as on the path for exactly that time.
        stack.push_back({f.obj, f.depth, true});
        for (uint64_t i = 0; i < refs; ++i) {
            const uint64_t r = be(s, p + i * ref_size, ref_size);
            if (r >= count) return true;
            stack.push_back({r, f.depth + 1, false});
        }
    }
    return true;
}

std::string trim_ws(std::string s) {
    // ASCII white space plus the common Unicode spaces (NBSP, U+2000..U+200A, U+2028/29, U+3000, …).
    auto lead = [](std::string_view v) -> size_t {
        if (v.empty()) return 0;
        unsigned char c = v[0];
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
        if (v.size() >= 2 && c == 0xC2 &&
            (static_cast<unsigned char>(v[1]) == 0x85 || static_cast<unsigned char>(v[1]) == 0xA0))
            return 2;
        if (v.size() >= 3) {
            unsigned char b = v[1], d = v[2];
            if (c == 0xE1 && b == 0x9A && d == 0x80) return 3;
            if (c == 0xE2 && b == 0x80 && ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF)) return 3;
            if (c == 0xE2 && b == 0x81 && d == 0x9F) return 3;
            if (c == 0xE3 && b == 0x80 && d == 0x80) return 3;
        }
        return 0;
    };
    size_t i = 0;
    while (size_t n = lead(std::string_view(s).substr(i))) i += n;
    s.erase(0, i);
    for (;;) {
        bool cut = false;
        // Tries the last one, two and three bytes, and cuts only when a single space character
        // fills them exactly. A trailing C2 A0 is missed at one byte and cut at two; in "a b" the
        // last two bytes start with a space but do not end with it, so they stay.
        for (size_t n : {size_t{1}, size_t{2}, size_t{3}}) {
            if (s.size() >= n && lead(std::string_view(s).substr(s.size() - n)) == n) {
                s.resize(s.size() - n);
                cut = true;
                break;
            }
        }
        if (!cut) break;
    }
    return s;
}

}  // namespace

bool plist_depth_ok(std::string_view bytes, int max_depth) {
    if (bytes.substr(0, 6) == "bplist") return binary_depth_ok(bytes, max_depth);
    return xml_depth_ok(bytes, max_depth);
}

std::optional<Plist> parse_plist(std::string_view bytes, size_t max_bytes) {
    // libplist takes a 32-bit length, so a larger max_bytes from a caller must not let the cast
    // below truncate.
    if (bytes.empty() || bytes.size() > max_bytes || bytes.size() > UINT32_MAX) return std::nullopt;
    if (!plist_depth_ok(bytes)) return std::nullopt;
    plist_t root = nullptr;
    const auto len = static_cast<uint32_t>(bytes.size());
    if (plist_is_binary(bytes.data(), len))
        plist_from_bin(bytes.data(), len, &root);
    else
        plist_from_xml(bytes.data(), len, &root);
    // The parsers' return codes are not looked at; a root that is still null is the sign of
    // failure.
    if (!root) return std::nullopt;
    return Plist(root);
}

std::optional<Plist> read_plist_file(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the fstat below then
    // rejects what is not a regular file, on the descriptor that is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxPlistBytes) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buf, static_cast<size_t>(n));
        // The file can grow after fstat. Stopping just past the cap bounds the memory, and
        // parse_plist then refuses the oversized bytes.
        if (bytes.size() > kMaxPlistBytes) break;
    }
    ::close(fd);
    return parse_plist(bytes);
}

std::optional<std::string> scalar_text(plist_t node) {
    if (!node) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            char* v = nullptr;
            plist_get_string_val(node, &v);
            // libplist hands out an allocated copy, which is freed here once the std::string holds
            // its own.
            if (!v) return std::nullopt;
            std::string s(v);
            free(v);
            return services::filesystem::lossy_text(s);
        }
        case PLIST_UINT: {
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            return fmt::format("{}", v);
        }
        case PLIST_REAL: {
            double v = 0;
            plist_get_real_val(node, &v);
            return fmt::format("{}", v);
        }
        case PLIST_BOOLEAN: {
            uint8_t v = 0;
            plist_get_bool_val(node, &v);
            return std::string(v ? "true" : "false");
        }
        default:
            return std::nullopt;
    }
}

std::optional<std::string> get_plist_string(const std::string& plist_path, const std::string& key) {
    auto pl = read_plist_file(plist_path);
    if (!pl) return std::nullopt;
    return dict_string(*pl, key);
}

std::optional<std::string> dict_string(const Plist& pl, const std::string& key) {
    if (!pl.root || plist_get_node_type(pl.root) != PLIST_DICT) return std::nullopt;
    // The node still belongs to the list and must not be freed here. A missing key gives null,
    // which scalar_text turns into none.
    auto text = scalar_text(plist_dict_get_item(pl.root, key.c_str()));
    if (!text) return std::nullopt;
    std::string t = trim_ws(*text);
    if (t.empty()) return std::nullopt;
    return t;
}

}  // namespace korvel::services::macos_app
