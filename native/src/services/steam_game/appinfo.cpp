/*
 * Looks up one app in a binary appinfo file and reduces its data to a name, a type, links and art
 * hints. A first pass walks the entry headers and records where the data of each app lies; a
 * lookup then reads and decodes that one entry into a JSON tree and picks the wanted fields from
 * it. Two caches, each behind its own mutex, keep the indexes per file and the decoded trees per
 * file and app, and both are checked against the file's modification second. A missing file or an
 * unknown format gives an empty result, while entry data that cannot be decoded throws.
 */
#include "services/steam_game/appinfo.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "services/steam_game/text.hpp"
#include "services/filesystem/entry.hpp"
#include "utils/unicode_case.hpp"
#include "utils/utf8.hpp"
#include "utils/file_read.hpp"

namespace korvel::services::steam_game {

namespace {

// The two accepted layouts. With the first, each field spells out its key; with the second, it
// holds a number into a string table that runs to the end of the file.
constexpr uint32_t kMagic28 = 0x07564428;
constexpr uint32_t kMagic29 = 0x07564429;
// Bytes skipped at the start of an entry's data before its fields are decoded. An entry no longer
// than this has no fields and is left out of the index.
constexpr size_t kEntryHeader = 60;
// The most art hints gathered for one app, counted before duplicates are removed.
constexpr size_t kHintBudget = 80;

[[noreturn]] void past_end() { throw std::runtime_error("appinfo VDF read past the end of its data"); }

// Put together byte by byte, so neither alignment nor the machine's byte order matters: 28 44 56
// 07 gives 0x07564428. The caller must have checked that 4 bytes are there.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

// UTF-8 when the bytes are valid, else each byte as the character of the same code.
std::string utf8_or_latin1(std::string_view b) {
    if (utils::is_valid_utf8(b)) return std::string(b);
    std::string out;
    out.reserve(b.size() * 2);
    for (unsigned char c : b) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            // Codes 0x80 to 0xFF take two bytes in UTF-8: 0xE9 becomes C3 A9. This is also why
            // twice the input length is reserved.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

using utils::append_utf8;

// A bounds-checked reader over bytes it does not own. The position is a reference to the caller's
// variable, so when read_entry_map() calls itself, the outer cursor goes on where the inner one
// stopped.
struct Cursor {
    std::span<const uint8_t> b;
    size_t& pos;

    const uint8_t* take(size_t n) {
        // Written without pos + n, which could wrap around; the first test in turn keeps b.size()
        // - n from going below zero.
        if (n > b.size() || pos > b.size() - n) past_end();
        const uint8_t* p = b.data() + pos;
        pos += n;
        return p;
    }
    uint8_t u8() { return *take(1); }
    uint32_t u32() { return le32(take(4)); }
    std::string cstring() {
        // A position equal to the size passes this test, but then no bytes are left to search and
        // the missing terminator throws.
        if (pos > b.size()) past_end();
        const void* z = std::memchr(b.data() + pos, 0, b.size() - pos);
        if (!z) past_end();
        const size_t len = static_cast<const uint8_t*>(z) - (b.data() + pos);
        std::string s = utf8_or_latin1({reinterpret_cast<const char*>(b.data() + pos), len});
        pos += len + 1;
        return s;
    }
    // Decodes little-endian UTF-16 up to a zero unit, which is consumed but not returned. Without
    // that unit, take() throws at the end of the data.
    std::string wstring() {
        std::string out;
        while (true) {
            const uint8_t* p = take(2);
            uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8;
            if (u == 0) return out;
            if (u >= 0xD800 && u <= 0xDBFF) {
                // A high surrogate pairs only with a low one that follows at once.
                if (pos + 2 <= b.size()) {
                    // This unit is only looked at. If it is not a low surrogate it stays unread
                    // and is decoded in the next round, after the lone high one has become U+FFFD.
                    const uint32_t lo = uint32_t(b[pos]) | uint32_t(b[pos + 1]) << 8;
                    if (lo >= 0xDC00 && lo <= 0xDFFF) {
                        pos += 2;
                        // For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200 and 0x10000 gives
                        // U+1F600.
                        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                        continue;
                    }
                }
                u = 0xFFFD;
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                u = 0xFFFD;
            }
            append_utf8(out, u);
        }
    }
};

// --- the index of one file -------------------------------------------------------------------------

struct Index {
    bool usable = false;  // a known magic
    bool indexed_keys = false;
    std::vector<std::string> keys;
    std::unordered_map<uint32_t, std::pair<uint64_t, uint64_t>> entries;  // id → (data offset, data size)
    // The walk met an unreadable header here: ids it did not reach fail with this.
    std::optional<std::string> walk_error;
};

class File {
public:
    explicit File(const std::filesystem::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    bool ok() const { return fd_ >= 0; }
    // A failed fstat() gives 0, which build_index() treats as a file too short to hold a header.
    uint64_t size() const {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
    // Exactly `n` bytes at `off`, or false.
    bool read_at(uint64_t off, void* into, size_t n) const {
        return utils::file_read::read_exact_at(fd_, into, n, off) == static_cast<ssize_t>(n);
    }

private:
    int fd_;
};

// Reads the small pieces of the header walk through one window of the file.
class Window {
public:
    Window(const File& f, uint64_t size) : f_(f), size_(size) {}
    // 8 bytes at `off`, or false when they lie past the end.
    bool read8(uint64_t off, uint8_t out[8]) {
        if (off > size_ || size_ - off < 8) return false;
        // A refill begins at the wanted offset, so the forward walk goes to the file once for many
        // small entries and jumps over a large one without reading its data.
        if (off < start_ || off + 8 > start_ + buf_.size()) {
            const uint64_t want = std::min<uint64_t>(kWindow, size_ - off);
            buf_.resize(static_cast<size_t>(want));
            if (!f_.read_at(off, buf_.data(), buf_.size())) return false;
            start_ = off;
        }
        std::memcpy(out, buf_.data() + (off - start_), 8);
        return true;
    }

private:
    static constexpr uint64_t kWindow = 256 * 1024;
    const File& f_;
    uint64_t size_;
    uint64_t start_ = 0;
    std::vector<uint8_t> buf_;
};

// Counts walks that were started, failed ones included, so a test can tell a cached index from a
// new one.
std::atomic<uint64_t> g_index_builds{0};

// A file that cannot be opened or has another magic gives an index that is not usable, and
// index_of() keeps it like any other. A broken string table throws instead, and that outcome is
// not kept.
std::shared_ptr<const Index> build_index(const std::filesystem::path& path) {
    g_index_builds.fetch_add(1);
    auto idx = std::make_shared<Index>();
    File f(path);
    if (!f.ok()) return idx;
    const uint64_t size = f.size();
    uint8_t head[16];
    if (size < 8 || !f.read_at(0, head, 8)) return idx;
    const uint32_t magic = le32(head);
    uint64_t pos = 8, area_end = size;
    if (magic == kMagic29) {
        if (size < 16 || !f.read_at(8, head + 8, 8)) past_end();
        const int64_t off = static_cast<int64_t>(le64(head + 8));
        const uint64_t table = off < 0 ? 0 : static_cast<uint64_t>(off);
        // Tested before size - table is computed, which would otherwise wrap around to a huge
        // length.
        if (table > size) past_end();
        std::vector<uint8_t> t(static_cast<size_t>(size - table));
        if (!t.empty() && !f.read_at(table, t.data(), t.size())) past_end();
        size_t tp = 0;
        Cursor c{t, tp};
        const uint32_t count = c.u32();
        // Each string takes at least its terminator: a count the table cannot hold is a read past its end.
        if (count > t.size()) past_end();
        idx->keys.reserve(count);
        for (uint32_t i = 0; i < count; ++i) idx->keys.push_back(c.cstring());
        idx->indexed_keys = true;
        pos = 16;
        // Entries end where the string table begins, so the walk does not take its bytes for
        // headers even when no zero id comes first.
        area_end = table;
    } else if (magic != kMagic28) {
        return idx;
    }
    idx->usable = true;
    Window w(f, size);
    uint8_t h[8];
    while (pos < area_end) {
        // The id and the size are read together; a file cut inside them is a read past its end.
        if (!w.read8(pos, h)) {
            uint8_t id4[4];
            // Four zero bytes are a proper end of the list even when no size field follows them.
            if (size - pos >= 4 && f.read_at(pos, id4, 4) && le32(id4) == 0) break;
            idx->walk_error = "appinfo VDF read past the end of its data";
            break;
        }
        const uint32_t id = le32(h);
        if (id == 0) break;
        const uint64_t len = le32(h + 4);
        const uint64_t data = pos + 8;
        // This sum cannot wrap: the data starts at most 8 bytes past the file size, and the length
        // fits in 32 bits.
        const uint64_t end = data + len;
        if (end > size) break;
        // When an id occurs twice, emplace() keeps the first entry. Entries too short to index are
        // still stepped over, so the walk goes on behind them.
        if (len > kEntryHeader) idx->entries.emplace(id, std::make_pair(data, len));
        pos = end;
    }
    return idx;
}

// The index of one file in one state. It is held as a shared future, so a slot can exist while its
// walk is still running.
struct IndexSlot {
    int64_t seconds = 0;
    uint64_t size = 0;  // a rewrite within one second that changes the size is seen too
    std::shared_future<std::shared_ptr<const Index>> index;
};

// Held only while the map is read or changed, not during a walk or a wait, so a slow file does not
// hold up requests for another.
std::mutex g_index_mutex;
std::map<std::string, IndexSlot> g_indexes;  // one per file: the newest modification second seen

// The first caller for a file state walks the file on its own thread; others that find its slot
// wait in get(). If the walk throws, the exception passes through the future to all of them.
std::shared_ptr<const Index> index_of(const std::filesystem::path& path, const std::string& key, int64_t seconds,
                                      uint64_t size) {
    std::shared_future<std::shared_ptr<const Index>> fut;
    std::shared_ptr<std::promise<std::shared_ptr<const Index>>> mine;
    {
        std::lock_guard lk(g_index_mutex);
        auto it = g_indexes.find(key);
        if (it != g_indexes.end() && it->second.seconds == seconds && it->second.size == size) {
            fut = it->second.index;
        } else {
            mine = std::make_shared<std::promise<std::shared_ptr<const Index>>>();
            fut = mine->get_future().share();
            // Stored under the same lock as the lookup and before the walk starts, so that a
            // second request for this state finds the future instead of starting its own walk.
            g_indexes[key] = IndexSlot{seconds, size, fut};
        }
    }
    if (mine) {
        try {
            mine->set_value(build_index(path));
        } catch (...) {
            mine->set_exception(std::current_exception());
            // A failed walk is not kept: the next request tries again.
            std::lock_guard lk(g_index_mutex);
            // Another thread may have put a slot for a newer state here in the meantime, so only a
            // slot with the same second and size is erased.
            auto it = g_indexes.find(key);
            if (it != g_indexes.end() && it->second.index.valid() && it->second.seconds == seconds &&
                it->second.size == size)
                g_indexes.erase(it);
        }
    }
    return fut.get();
}

struct CachedTree {
    int64_t seconds;
    std::shared_ptr<const nlohmann::json> tree;
};
std::mutex g_entry_mutex;
std::map<std::pair<std::string, uint32_t>, CachedTree> g_entries;

// The caller must make sure that the budget is not 0: it is unsigned and would wrap around to a
// huge number.
void add_hint(std::vector<std::string>& hints, size_t& budget, std::string s) {
    hints.push_back(std::move(s));
    --budget;
}

// Goes through nested objects depth first and in key order; arrays are not entered. The budget is
// passed by reference, so all levels draw on the same count.
void collect_strings_from_obj(const nlohmann::json& obj, std::vector<std::string>& hints, size_t& budget,
                              size_t depth) {
    if (budget == 0 || depth > kAppInfoMaxDepth) return;
    for (const auto& [k, v] : obj.items()) {
        if (budget == 0) return;
        if (v.is_string()) {
            const auto t = trim_white_space(v.get_ref<const std::string&>());
            if (asset_like_string(t)) add_hint(hints, budget, std::string(t));
        } else if (v.is_object()) {
            collect_strings_from_obj(v, hints, budget, depth + 1);
        }
    }
}

// Null both when the key is absent and when its value is not an object, so callers need a single
// test.
const nlohmann::json* object_at(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_object() ? &*it : nullptr;
}

// "common" (or "extended") of the app, or of its "appinfo" object.
const nlohmann::json* section(const nlohmann::json& app, const char* name) {
    if (!app.is_object()) return nullptr;
    if (auto* s = object_at(app, name)) return s;
    if (auto* inner = object_at(app, "appinfo")) return object_at(*inner, name);
    return nullptr;
}

}  // namespace

uint64_t index_builds_for_tests() { return g_index_builds.load(); }

// Decodes one block as a run of type byte, key and value until a type byte of 8 closes it. On
// return pos stands just behind that byte, which is where the enclosing block continues. Data that
// ends before the closing byte throws.
nlohmann::json read_entry_map(std::span<const uint8_t> bytes, size_t& pos, bool indexed,
                              const std::vector<std::string>& keys, size_t depth) {
    // Limits the recursion, so that deeply nested data ends in an error and does not use up the
    // stack.
    if (depth > kAppInfoMaxDepth)
        throw std::runtime_error("appinfo VDF nests deeper than " + std::to_string(kAppInfoMaxDepth) + " blocks");
    Cursor c{bytes, pos};
    nlohmann::json obj = nlohmann::json::object();
    while (true) {
        const uint8_t type = c.u8();
        if (type == 8) return obj;
        std::string key;
        if (indexed) {
            const uint32_t i = c.u32();
            // A number outside the table leaves the key empty and decoding goes on, since the
            // value still has to be consumed to reach the next field.
            if (i < keys.size()) key = keys[i];
        } else {
            key = c.cstring();
        }
        switch (type) {
            case 0:
                obj[key] = read_entry_map(bytes, pos, indexed, keys, depth + 1);
                break;
            case 1:
                obj[key] = c.cstring();
                break;
            case 2:
                obj[key] = c.u32();
                break;
            case 3:
            case 4:
            case 6:
                // The value is not kept, but its bytes must be consumed, or the next type byte
                // would be read from the middle of it. The key remains, with null.
                c.take(4), obj[key] = nullptr;
                break;
            case 5:
                obj[key] = c.wstring();
                break;
            case 7:
                c.take(8), obj[key] = nullptr;
                break;
            default:
                // The length of an unknown type's value cannot be told, so there is no way to skip
                // it and go on.
                throw std::runtime_error(fmt::format("appinfo VDF unknown field type: {}", type));
        }
    }
}

bool asset_like_string(std::string_view s) {
    if (s.size() < 4) return false;
    // Compared in lower case, so "Cover.JPG" matches by its ending and "Library_600x900" by the
    // word in it.
    const std::string l = utils::to_lower(s);
    auto has = [&](std::string_view k) { return l.find(k) != std::string::npos; };
    auto ends = [&](std::string_view k) {
        return l.size() >= k.size() && l.compare(l.size() - k.size(), k.size(), k) == 0;
    };
    return has("library") || has("capsule") || has("hero") || has("header") || ends(".jpg") || ends(".png") ||
           ends(".webp");
}

std::optional<std::string> json_value_as_opt_string(const nlohmann::json& v) {
    auto nonempty = [](std::string_view s) -> std::optional<std::string> {
        const auto t = trim_white_space(s);
        if (t.empty()) return std::nullopt;
        return std::string(t);
    };
    // Unsigned comes first because is_number_integer() is true for unsigned values too, and those
    // above the int64_t range would change in the signed conversion.
    if (v.is_number_unsigned()) return nonempty(std::to_string(v.get<uint64_t>()));
    if (v.is_number_integer()) return nonempty(std::to_string(v.get<int64_t>()));
    if (v.is_number()) return nonempty(v.dump());
    if (v.is_string()) return nonempty(v.get_ref<const std::string&>());
    if (v.is_object()) {
        // English is preferred; otherwise the first string in key order that is not blank is used.
        // {"french": "Jeu", "german": "Spiel"} gives "Jeu".
        if (auto it = v.find("english"); it != v.end() && it->is_string())
            if (auto s = nonempty(it->get_ref<const std::string&>())) return s;
        for (const auto& [k, e] : v.items())
            if (e.is_string())
                if (auto s = nonempty(e.get_ref<const std::string&>())) return s;
    }
    return std::nullopt;
}

AppInfoExtract fill_from_app_map(const nlohmann::json& app) {
    AppInfoExtract x;
    if (const auto* c = section(app, "common")) {
        auto str = [&](const char* k) -> std::optional<std::string> {
            auto it = c->find(k);
            return it == c->end() ? std::nullopt : json_value_as_opt_string(*it);
        };
        x.name = str("name");
        x.type = str("type");
        x.oslist = str("oslist");
        size_t budget = kHintBudget;
        // The order matters: the keys share one budget, so if the first yields 80 hints, the
        // others are not looked at.
        for (const char* k : {"library_assets_full", "library_assets", "library_capsule", "library_hero"}) {
            auto it = c->find(k);
            if (it != c->end()) {
                if (it->is_string()) {
                    if (asset_like_string(it->get_ref<const std::string&>()))
                        add_hint(x.art_hints, budget, it->get<std::string>());
                } else if (it->is_object()) {
                    collect_strings_from_obj(*it, x.art_hints, budget, 0);
                }
            }
            if (budget == 0) break;
        }
    }
    if (const auto* e = section(app, "extended")) {
        for (const auto& [k, v] : e->items()) {
            const std::string key = utils::to_lower(k);
            // An explicit homepage overwrites a link taken from one of the three URL keys, and
            // those only fill a gap. The result is therefore the same whichever key comes first.
            if (key == "homepage") {
                if (auto s = json_value_as_opt_string(v)) x.homepage = s;
            } else if (key == "developer") {
                if (auto s = json_value_as_opt_string(v)) x.developer = s;
            } else if (key == "publisher") {
                if (auto s = json_value_as_opt_string(v)) x.publisher = s;
            } else if (key == "support_url" || key == "developer_url" || key == "publisher_url") {
                if (!x.homepage) x.homepage = json_value_as_opt_string(v);
            }
        }
    }
    // std::unique() drops only equal neighbours, so the sort has to come first.
    std::sort(x.art_hints.begin(), x.art_hints.end());
    x.art_hints.erase(std::unique(x.art_hints.begin(), x.art_hints.end()), x.art_hints.end());
    return x;
}

// Only the first candidate is read. The lookup tries the decoded tree, then the index, then the
// entry in the file, and each later step costs more.
AppInfoExtract load_app_info_extract(const std::vector<std::filesystem::path>& candidates, uint32_t app_id) {
    if (candidates.empty()) return {};
    const auto& file = candidates.front();
    const std::string key = services::filesystem::lossy_text(file.native());
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return {};
    const int64_t seconds = st.st_mtim.tv_sec;
    {
        std::lock_guard lk(g_entry_mutex);
        auto it = g_entries.find({key, app_id});
        if (it != g_entries.end() && it->second.seconds == seconds) return fill_from_app_map(*it->second.tree);
    }
    const auto idx = index_of(file, key, seconds, static_cast<uint64_t>(st.st_size));
    if (!idx->usable) return {};
    auto at = idx->entries.find(app_id);
    if (at == idx->entries.end()) {
        if (idx->walk_error) throw std::runtime_error(*idx->walk_error);
        return {};
    }
    File f(file);
    if (!f.ok()) return {};
    const auto [offset, length] = at->second;
    std::vector<uint8_t> data(static_cast<size_t>(length));
    // The file is opened anew here and may have become shorter since it was indexed; a short read
    // throws instead of decoding leftover zeros.
    if (!f.read_at(offset, data.data(), data.size())) past_end();
    // Within the buffer, because the index holds only entries longer than this header.
    size_t pos = kEntryHeader;
    nlohmann::json block = read_entry_map(data, pos, idx->indexed_keys, idx->keys);
    auto tree = std::make_shared<nlohmann::json>();
    if (auto it = block.find("appinfo"); it != block.end() && it->is_object()) {
        *tree = std::move(*it);
    } else {
        // An "appinfo" value that is not an object is dropped, and the rest of the block serves as
        // the app's tree.
        block.erase("appinfo");
        *tree = std::move(block);
    }
    AppInfoExtract x = fill_from_app_map(*tree);
    // Taken only after reading and decoding, so that this work does not block other lookups. Two
    // threads may decode the same app at once; the later one then replaces the stored tree.
    std::lock_guard lk(g_entry_mutex);
    g_entries[{key, app_id}] = CachedTree{seconds, std::move(tree)};
    return x;
}

}  // namespace korvel::services::steam_game
