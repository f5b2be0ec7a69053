/*
 * Parses the structure of a disk image without unpacking it. read_udif checks the 512-byte trailer
 * at the end of the file, uses its offsets to load the property list, and walks the lists under
 * resource-fork, keeping the data of their entries and also decoding the blkx ones into
 * partitions. The offsets and lengths come from the file, so they are compared with its real size
 * before anything is read through them. The resulting Udif holds copies and needs neither the file
 * nor the list afterwards; pick_icon_resource and expanded_bytes work on it alone.
 */
#include "services/dmg/udif.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "services/macos_app/plist.hpp"
#include "utils/error.hpp"
#include "utils/file_read.hpp"

namespace korvel::services::dmg {

namespace {

// Reads n bytes as a big-endian number: 00 00 02 00 gives 512. There is no bounds check here, so
// the caller has to make sure that at + n lies inside s; n may be at most 8.
uint64_t be(const std::string& s, size_t at, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

bool pread_all(int fd, uint64_t at, size_t n, std::string& out) {
    out.resize(n);
    return utils::file_read::read_exact_at(fd, out.data(), n, at) == static_cast<ssize_t>(n);
}

std::string string_of(plist_t dict, const char* key) {
    plist_t n = plist_dict_get_item(dict, key);
    auto t = services::macos_app::scalar_text(n);
    return t.value_or("");
}

// Gives nothing for an entry whose Data is absent or of another type, and an empty string for data
// of length zero. libplist hands out an allocated copy, hence the free.
std::optional<std::string> data_of(plist_t dict) {
    plist_t n = plist_dict_get_item(dict, "Data");
    if (!n || plist_get_node_type(n) != PLIST_DATA) return std::nullopt;
    char* v = nullptr;
    uint64_t len = 0;
    plist_get_data_val(n, &v, &len);
    std::string out(v ? v : "", v ? len : 0);
    free(v);
    return out;
}

[[noreturn]] void damaged(const std::string& why) { throw Error::format("damaged disk image: {}", why); }

Partition read_block_table(const std::string& b, plist_t entry) {
    if (b.size() < 204 || b.compare(0, 4, "mish") != 0) damaged("a partition's block table has no mish header");
    Partition p;
    p.first_sector = be(b, 8, 8);
    p.sector_count = be(b, 16, 8);
    p.chunks = static_cast<uint32_t>(be(b, 200, 4));
    // Each chunk takes 40 bytes after the 204-byte header, so a table of 284 bytes has room for 2.
    // Dividing the room avoids a product that could wrap in 32 bits.
    if (p.chunks > (b.size() - 204) / 40) damaged("a partition's block table is cut short");
    p.name = string_of(entry, "Name");
    if (p.name.empty()) p.name = string_of(entry, "CFName");
    p.attributes = string_of(entry, "Attributes");
    plist_t id = plist_dict_get_item(entry, "ID");
    if (auto t = services::macos_app::scalar_text(id)) {
        try {
            p.id = std::stoll(*t);
        } catch (...) {}
    }
    return p;
}

}  // namespace

uint64_t Udif::expanded_bytes() const {
    // A partition may end past the trailer's count: with 1000 sectors there and a partition of 200
    // starting at 900, the result is 1100 * 512 = 563200 bytes.
    uint64_t sectors = sector_count;
    for (auto& p : partitions) sectors = std::max(sectors, p.first_sector + p.sector_count);
    return sectors > (UINT64_MAX / 512) ? UINT64_MAX : sectors * 512;
}

Udif read_udif(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO; the type is then checked on the open
    // descriptor, not on the path again.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw Error::format("{} (os error {})", std::error_code(errno, std::system_category()).message(), errno);
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close_{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw Error("not a disk image: not a regular file");
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    std::string k;
    if (size < 512 || !pread_all(fd, size - 512, 512, k) || k.compare(0, 4, "koly") != 0)
        throw Error("not a disk image: no koly trailer");
    Udif u;
    u.version = static_cast<uint32_t>(be(k, 4, 4));
    if (be(k, 8, 4) != 512) damaged("the trailer's header size is not 512");
    u.flags = static_cast<uint32_t>(be(k, 12, 4));
    u.data_fork_offset = be(k, 24, 8);
    u.data_fork_length = be(k, 32, 8);
    u.xml_offset = be(k, 216, 8);
    u.xml_length = be(k, 224, 8);
    u.image_variant = static_cast<uint32_t>(be(k, 488, 4));
    u.sector_count = be(k, 492, 8);
    const uint64_t body = size - 512;
    // Subtracting instead of adding offset and length keeps huge values from wrapping: with a body
    // of 1000 and an offset of 900, a length up to 100 passes.
    if (u.data_fork_offset > body || u.data_fork_length > body - u.data_fork_offset)
        damaged("the data fork lies outside the file");
    if (u.xml_length == 0) damaged("no partition map");
    if (u.xml_offset > body || u.xml_length > body - u.xml_offset) damaged("the partition map lies outside the file");
    if (u.xml_length > kMaxUdifXmlBytes) damaged("the partition map is too large");
    std::string xml;
    if (!pread_all(fd, u.xml_offset, static_cast<size_t>(u.xml_length), xml))
        damaged("the partition map cannot be read");
    auto pl = services::macos_app::parse_plist(xml, kMaxUdifXmlBytes);
    if (!pl || plist_get_node_type(pl->root) != PLIST_DICT) damaged("the partition map is not a property list");
    plist_t fork = plist_dict_get_item(pl->root, "resource-fork");
    if (!fork || plist_get_node_type(fork) != PLIST_DICT) damaged("the partition map has no resource-fork");
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(fork, &it);
    for (;;) {
        char* key = nullptr;
        plist_t list = nullptr;
        plist_dict_next_item(fork, it, &key, &list);
        if (!key) break;
        std::string type(key);
        free(key);
        if (!list || plist_get_node_type(list) != PLIST_ARRAY) continue;
        for (uint32_t i = 0; i < plist_array_get_size(list); ++i) {
            plist_t entry = plist_array_get_item(list, i);
            if (!entry || plist_get_node_type(entry) != PLIST_DICT) continue;
            auto data = data_of(entry);
            if (!data) continue;
            // The block table is decoded first because the next line moves the bytes away.
            if (type == "blkx") u.partitions.push_back(read_block_table(*data, entry));
            u.resources[type].push_back(std::move(*data));
        }
    }
    free(it);
    if (u.partitions.empty()) damaged("the partition map lists no partition");
    return u;
}

std::optional<std::string> pick_icon_resource(const Udif& u) {
    auto it = u.resources.find("icns");
    if (it == u.resources.end()) return std::nullopt;
    const std::string* best = nullptr;
    for (auto& d : it->second)
        if (d.size() >= 4 && d.compare(0, 4, "icns") == 0 && (!best || d.size() > best->size())) best = &d;
    if (!best) return std::nullopt;
    return *best;
}

}  // namespace korvel::services::dmg
