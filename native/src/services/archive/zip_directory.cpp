/*
 * Reads a ZIP's central directory from the end of the file backwards: the end record gives the
 * directory's place, a ZIP64 record may replace those values, and the directory is then loaded
 * whole and split into records. The place is checked against the file size before it is used.
 * Damage found on the way throws ZipDirectoryError, so no partial list is returned.
 * by_local_offset then offers the same records in the order of their local headers.
 */
#include "services/archive/zip_directory.hpp"
#include "utils/file_read.hpp"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

namespace korvel::services::archive {

namespace {

// Little-endian: bytes 34 12 give 0x1234. The caller makes sure that `n` bytes exist at `at`.
uint64_t le(const std::string& b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

std::string os_text(int err) { return fmt::format("{} (os error {})", ::strerror(err), err); }

}  // namespace

ZipDirectory read_zip_directory(int fd) {
    off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 22) throw ZipDirectoryError("the file is too short to be a ZIP archive");
    // The end record has 22 fixed bytes and a comment of at most 65535, so it must start within
    // this tail.
    size_t len = static_cast<size_t>(std::min<off_t>(size, 65535 + 22));
    std::string tail(len, '\0');
    if (utils::file_read::read_exact_at(fd, tail.data(), len, size - static_cast<off_t>(len)) !=
        static_cast<ssize_t>(len))
        throw ZipDirectoryError(os_text(errno));
    size_t eocd = std::string::npos;
    // Searches from the last position where a record fits. Its comment must end exactly at the end
    // of the file: with 10 comment bytes it starts 32 before the end.
    for (size_t i = len - 22 + 1; i-- > 0;)
        if (tail.compare(i, 4, "PK\x05\x06") == 0 && i + 22 + le(tail, i + 20, 2) == len) {
            eocd = i;
            break;
        }
    if (eocd == std::string::npos) throw ZipDirectoryError("no end of central directory record");
    uint64_t count = le(tail, eocd + 10, 2), cd_size = le(tail, eocd + 12, 4), cd_off = le(tail, eocd + 16, 4);
    // All-ones fields mean that the real value is in the ZIP64 record, found through the 20-byte
    // locator just before. Without a locator they are taken literally, so exactly 65535 entries
    // still work.
    if ((cd_size == 0xFFFFFFFF || cd_off == 0xFFFFFFFF || count == 0xFFFF) && eocd >= 20 &&
        tail.compare(eocd - 20, 4, "PK\x06\x07") == 0) {
        std::string z(56, '\0');
        off_t at = static_cast<off_t>(le(tail, eocd - 20 + 8, 8));
        if (utils::file_read::read_exact_at(fd, z.data(), 56, at) != 56 || z.compare(0, 4, "PK\x06\x06") != 0)
            throw ZipDirectoryError("damaged ZIP64 end record");
        count = le(z, 32, 8);
        cd_size = le(z, 40, 8);
        cd_off = le(z, 48, 8);
    }
    // Subtracting after the size check avoids a sum that could overflow.
    if (cd_size > static_cast<uint64_t>(size) || cd_off > static_cast<uint64_t>(size) - cd_size)
        throw ZipDirectoryError("the central directory lies outside the file");
    std::string cd(cd_size, '\0');
    if (cd_size && utils::file_read::read_exact_at(fd, cd.data(), cd_size, static_cast<off_t>(cd_off)) !=
                       static_cast<ssize_t>(cd_size))
        throw ZipDirectoryError(os_text(errno));
    ZipDirectory out;
    out.cd_offset = cd_off;
    for (size_t p = 0; p + 46 <= cd.size() && cd.compare(p, 4, "PK\x01\x02") == 0;) {
        size_t nlen = le(cd, p + 28, 2), xlen = le(cd, p + 30, 2), clen = le(cd, p + 32, 2);
        if (p + 46 + nlen + xlen + clen > cd.size()) throw ZipDirectoryError("damaged central directory");
        ZipRecord rec;
        rec.index = out.records.size();
        rec.name.assign(cd.data() + p + 46, nlen);
        rec.made_by = static_cast<unsigned>(le(cd, p + 5, 1));
        rec.flags = static_cast<unsigned>(le(cd, p + 8, 2));
        rec.compressed = le(cd, p + 20, 4);
        rec.uncompressed = le(cd, p + 24, 4);
        rec.external = static_cast<uint32_t>(le(cd, p + 38, 4));
        rec.offset = le(cd, p + 42, 4);
        for (size_t x = p + 46 + nlen; x + 4 <= p + 46 + nlen + xlen;) {
            size_t id = le(cd, x, 2), sz = le(cd, x + 2, 2);
            // The ZIP64 field stores only the values that are all ones above, in this fixed order,
            // so `at` advances only past those present. If just the offset is, it comes first.
            if (id == 1) {
                size_t at = x + 4, stop = x + 4 + sz;
                if (rec.uncompressed == 0xFFFFFFFF && at + 8 <= stop) rec.uncompressed = le(cd, at, 8), at += 8;
                if (rec.compressed == 0xFFFFFFFF && at + 8 <= stop) rec.compressed = le(cd, at, 8), at += 8;
                if (rec.offset == 0xFFFFFFFF && at + 8 <= stop) rec.offset = le(cd, at, 8);
                break;
            }
            x += 4 + sz;
        }
        out.records.push_back(std::move(rec));
        p += 46 + nlen + xlen + clen;
    }
    // Catches a walk that stopped early at bytes that are not a record.
    if (out.records.size() != count)
        throw ZipDirectoryError(fmt::format("the central directory lists {} of {} entries", out.records.size(), count));
    return out;
}

// The pointers refer into `d` and hold only while its records stay unchanged; equal offsets keep
// directory order.
std::vector<const ZipRecord*> by_local_offset(const ZipDirectory& d) {
    std::vector<const ZipRecord*> out;
    for (auto& r : d.records) out.push_back(&r);
    std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->offset < b->offset; });
    return out;
}

}  // namespace korvel::services::archive
