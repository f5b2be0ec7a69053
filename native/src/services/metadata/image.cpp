/*
 * Turns the metadata of JPEG, TIFF, WebP and PNG files into a map of text values. For PNG, one
 * pass over the chunks up to the image data gathers text and header values, and a malformed file
 * ends in an ExtractionError. The other formats go through a container scan that finds the EXIF
 * block, a walk over its TIFF directories that yields raw fields, and a formatter that renders
 * each field as text; dimensions come from the format's own headers when EXIF lacks them. Damage
 * is signalled internally by exceptions caught before the public functions return. Reads use
 * absolute offsets checked against the file size, so the parsers share no file position.
 */
#include "services/metadata/image.hpp"
#include "utils/utf8.hpp"
#include "utils/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <set>

#include <fmt/format.h>

namespace korvel::services::metadata::image {

namespace {

// A file opened for positioned reads; closed on scope exit.
class File {
public:
    explicit File(const std::filesystem::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ >= 0) {
            struct stat st {};
            // If fstat fails, size_ stays 0, and read then refuses any request for one byte or
            // more.
            if (::fstat(fd_, &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
        }
    }
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The destructor closes fd_, so a copy would close the same descriptor twice.
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    bool ok() const { return fd_ >= 0; }
    uint64_t size() const { return size_; }
    // Exactly n bytes at `off`, or false.
    bool read(uint64_t off, void* out, size_t n) const {
        // Written as a subtraction because off + n could wrap for a huge offset taken from the
        // file. The first test guarantees that size_ - off does not underflow.
        if (off > size_ || n > size_ - off) return false;
        // The size was taken at open, so a file that has shrunk since then passes the range check
        // and is caught here by the short count.
        return utils::file_read::read_exact_at(fd_, out, n, off) == static_cast<ssize_t>(n);
    }

private:
    int fd_;
    uint64_t size_ = 0;
};

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// The casts matter: a plain p[0] << 24 works on a signed int and would overflow for bytes of 0x80
// and above. The 16-bit versions fit in an int without them.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[1] << 8 | p[0]); }

// The region of the file that holds a TIFF-structured EXIF block; offsets inside are relative to it.
struct Region {
    // Borrowed, not owned: a Region must not outlive the File it was made from.
    const File* file;
    uint64_t base;
    uint64_t length;
    bool read(uint64_t off, void* out, size_t n) const {
        // Keeps offsets inside the block. The length comes from the container and may run past the
        // end of the file; File::read catches that part.
        if (off > length || n > length - off) return false;
        return file->read(base + off, out, n);
    }
};

// Thrown from any depth of the directory walk and caught in read_exif_fields, which then drops the
// whole block, including fields already collected.
struct Damaged {};

// Bytes per element of a TIFF field type. The result 0 marks a type that is not decoded: the
// walker keeps such a field without data, and format_exif_value prints its type, count and offset
// instead.
size_t type_size(uint16_t type) {
    switch (type) {
        case kByte:
        case kAscii:
        case kSByte:
        case kUndefined:
            return 1;
        case kShort:
        case kSShort:
            return 2;
        case kLong:
        case kSLong:
        case kFloat:
            return 4;
        case kRational:
        case kSRational:
        case kDouble:
            return 8;
        default:
            return 0;
    }
}

constexpr uint16_t kExifPointer = 0x8769;
constexpr uint16_t kGpsPointer = 0x8825;
constexpr uint16_t kInteropPointer = 0xA005;
// Bounds on what one block may make us hold: a crafted file can repeat entries that point at the same
// large value, or fill directories with entries. Past either bound the block counts as damaged.
constexpr size_t kMaxDirectories = 64;
constexpr size_t kMaxFields = 65536;
constexpr uint64_t kMaxValueBytes = uint64_t{16} << 20;  // all fields of the block together

class Walker {
public:
    Walker(Region r, bool le) : r_(r), le_(le) {}

    uint16_t u16(const uint8_t* p) const { return le_ ? le16(p) : be16(p); }
    uint32_t u32(const uint8_t* p) const { return le_ ? le32(p) : be32(p); }

    // Walks a directory at `off`; returns the next-directory offset. Throws Damaged.
    uint32_t directory(uint32_t off, ExifContext ctx, std::vector<ExifField>& out) {
        // Each offset may be visited once, across main and sub-directories alike, which breaks
        // cycles such as a directory whose next offset points back to itself. The 65th distinct
        // directory also counts as damage. Offset 0 means "no directory", so a pointer holding 0
        // is rejected.
        if (off == 0 || !seen_.insert(off).second || seen_.size() > kMaxDirectories) throw Damaged{};
        uint8_t cnt[2];
        if (!r_.read(off, cnt, 2)) throw Damaged{};
        const uint16_t n = u16(cnt);
        // An entry is 12 bytes: tag (2), type (2), count (4), then value or offset (4). With a
        // 16-bit entry count the buffer stays below 800 KB.
        std::vector<uint8_t> entries(size_t{n} * 12);
        if (n && !r_.read(uint64_t{off} + 2, entries.data(), entries.size())) throw Damaged{};
        for (uint16_t i = 0; i < n; ++i) {
            const uint8_t* e = entries.data() + size_t{i} * 12;
            ExifField f;
            f.context = ctx;
            f.tag = u16(e);
            f.type = u16(e + 2);
            f.count = u32(e + 4);
            f.offset = u32(e + 8);
            f.little_endian = le_;
            const size_t ts = type_size(f.type);
            if (ts != 0) {
                // Widened first: the 32-bit count times 8 can reach about 2^35, which would wrap
                // in 32 bits.
                const uint64_t bytes = uint64_t{f.count} * ts;
                // value_bytes_ never passes the limit, because this test comes before it grows, so
                // the subtraction cannot underflow.
                if (bytes > kMaxValueBytes - value_bytes_) throw Damaged{};
                // A value outside the block is damage: found before anything is allocated for it.
                if (bytes > 4 && (f.offset > r_.length || bytes > r_.length - f.offset)) throw Damaged{};
                value_bytes_ += bytes;
                f.data.resize(static_cast<size_t>(bytes));
                // Values of up to 4 bytes sit in the entry itself, left-justified, and are copied
                // as raw bytes. In a big-endian file the SHORT 6 is stored as 00 06 00 00; taken
                // from f.offset it would read as 0x00060000.
                if (bytes <= 4) {
                    std::memcpy(f.data.data(), e + 8, static_cast<size_t>(bytes));
                } else if (!r_.read(f.offset, f.data.data(), f.data.size())) {
                    throw Damaged{};
                }
            }
            // Pointers are followed only from Tiff to Exif or Gps, and from Exif to Interop. That
            // limits the recursion to three levels; the same tag numbers elsewhere are treated as
            // ordinary fields.
            const bool pointer = (ctx == ExifContext::Tiff && (f.tag == kExifPointer || f.tag == kGpsPointer)) ||
                                 (ctx == ExifContext::Exif && f.tag == kInteropPointer);
            if (pointer) {
                // Type 13 is the TIFF IFD type, a 32-bit offset like LONG. type_size gives 0 for
                // it, so f.data is empty and the target has to come from f.offset.
                if ((f.type != kLong && f.type != 13) || f.count != 1) throw Damaged{};
                const ExifContext sub = f.tag == kExifPointer  ? ExifContext::Exif
                                        : f.tag == kGpsPointer ? ExifContext::Gps
                                                               : ExifContext::Interop;
                // The fields of the sub-directory land in `out` at the place of the pointer, and
                // the pointer entry itself is not stored. The next-directory offset it returns is
                // ignored: only top-level directories are chained.
                directory(f.offset, sub, out);
                continue;
            }
            if (out.size() >= kMaxFields) throw Damaged{};
            out.push_back(std::move(f));
        }
        // The 4-byte link follows the last entry. For a directory at 8 with 3 entries it lies at 8
        // + 2 + 36 = 46. A block that ends before the link is damaged, even if all its entries
        // were readable.
        uint8_t next[4];
        if (!r_.read(uint64_t{off} + 2 + entries.size(), next, 4)) throw Damaged{};
        return u32(next);
    }

    void walk(uint32_t first, std::vector<ExifField>& out) {
        // Follows the chain of top-level directories until a link of 0. It ends on looping input
        // too, since directory() throws on an offset it has already seen.
        for (uint32_t off = first; off != 0;) off = directory(off, ExifContext::Tiff, out);
    }

private:
    Region r_;
    bool le_;
    // Offsets of the directories entered so far. Together with value_bytes_ this belongs to one
    // block, so each block needs a fresh Walker.
    std::set<uint32_t> seen_;
    uint64_t value_bytes_ = 0;
};

// Nothing without a TIFF header; throws Damaged for a broken block.
std::optional<std::vector<ExifField>> walk_tiff(const Region& r) {
    uint8_t h[8];
    // A block without room for the 8-byte header, or with an unknown byte-order mark, leaves
    // through Damaged. A vector is returned in the other cases, and it is empty when the first
    // offset is 0.
    if (!r.read(0, h, 8)) throw Damaged{};
    bool le;
    if (h[0] == 'I' && h[1] == 'I' && h[2] == 42 && h[3] == 0)
        le = true;
    else if (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 42)
        le = false;
    else
        throw Damaged{};
    Walker w(r, le);
    std::vector<ExifField> out;
    w.walk(le ? le32(h + 4) : be32(h + 4), out);
    return out;
}

// The EXIF payload of a JPEG: the first APP1 segment that begins with "Exif\0\0".
std::optional<Region> jpeg_exif(const File& f) {
    // Starts right after the two-byte start-of-image marker, which the caller has already matched.
    uint64_t pos = 2;
    for (;;) {
        uint8_t m[4];
        if (!f.read(pos, m, 2)) return std::nullopt;
        if (m[0] != 0xFF) return std::nullopt;
        if (m[1] == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        const uint8_t marker = m[1];
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end of image, start of scan
        // These markers (TEM and the restart markers) stand alone, with no length field, so only
        // their two bytes are skipped. Reading a length here would take the next marker for a
        // size.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (!f.read(pos + 2, m + 2, 2)) return std::nullopt;
        const uint16_t len = be16(m + 2);
        // The length counts its own two bytes, so a smaller value is malformed.
        if (len < 2) return std::nullopt;
        // Eight bytes is the least that holds the length field and the 6-byte identifier. For a
        // segment at pos 2 with length 256, the TIFF block starts at 12 and has 248 bytes. An APP1
        // segment with another identifier, such as XMP, is passed over.
        if (marker == 0xE1 && len >= 8) {
            uint8_t id[6];
            if (f.read(pos + 4, id, 6) && std::memcmp(id, "Exif\0\0", 6) == 0)
                return Region{&f, pos + 10, uint64_t{len} - 8};
        }
        pos += 2 + uint64_t{len};
    }
}

// The eXIf chunk of a PNG container.
std::optional<Region> png_exif(const File& f) {
    uint64_t pos = 8;
    for (;;) {
        uint8_t h[8];
        if (!f.read(pos, h, 8)) return std::nullopt;
        const uint32_t len = be32(h);
        if (std::memcmp(h + 4, "eXIf", 4) == 0) return Region{&f, pos + 8, len};
        // The search stops at the image data, so an eXIf chunk placed after it is not found.
        if (std::memcmp(h + 4, "IDAT", 4) == 0 || std::memcmp(h + 4, "IEND", 4) == 0) return std::nullopt;
        // The 12 bytes are the length (4), the type (4) and the CRC (4) around the data.
        pos += 12 + uint64_t{len};
    }
}

// The EXIF chunk of a WebP container (some writers keep the "Exif\0\0" prefix inside it).
std::optional<Region> webp_exif(const File& f) {
    // Chunks begin after "RIFF", a 4-byte size and "WEBP".
    uint64_t pos = 12;
    for (;;) {
        uint8_t h[8];
        if (!f.read(pos, h, 8)) return std::nullopt;
        const uint32_t len = le32(h + 4);
        if (std::memcmp(h, "EXIF", 4) == 0) {
            // The prefix has to be cut off, because offsets inside the block count from the TIFF
            // header; leaving it in would shift each of them by 6.
            uint8_t id[6];
            if (len >= 6 && f.read(pos + 8, id, 6) && std::memcmp(id, "Exif\0\0", 6) == 0)
                return Region{&f, pos + 14, uint64_t{len} - 6};
            return Region{&f, pos + 8, len};
        }
        // RIFF chunks are padded to an even size and the length does not include the pad byte: a
        // chunk of length 5 takes 8 + 5 + 1 = 14 bytes.
        pos += 8 + uint64_t{len} + (len & 1);
    }
}

// Appends the bytes as UTF-8, replacing malformed sequences with U+FFFD, so the appended part is
// valid UTF-8 for any input. Valid input comes out unchanged, which png_map uses as a validity
// test.
void append_utf8_lossy(std::string& out, const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        const uint8_t c = p[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        size_t len = 0;
        uint32_t cp = 0;
        // Lead bytes 0xC0, 0xC1 and 0xF5 upwards cannot start a valid sequence. They leave len at
        // 0, as a stray continuation byte does.
        if (c >= 0xC2 && c <= 0xDF)
            len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            len = 4, cp = c & 0x07;
        // k counts the bytes that belong together: the lead plus the continuation bytes actually
        // found before the sequence breaks off or the input ends.
        size_t k = 1;
        if (len > 0)
            for (; k < len && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k) cp = cp << 6 | (p[i + k] & 0x3F);
        const bool whole = len > 0 && k == len;
        // Rejects sequences that are complete in form but not allowed: overlong encodings,
        // surrogates and values above 0x10FFFF.
        const bool in_range = whole && !(len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
                              !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF));
        if (in_range) {
            out.append(reinterpret_cast<const char*>(p + i), len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // A cut-off sequence becomes one replacement: E2 82 41 gives U+FFFD and then "A". A
            // complete but forbidden one advances a single byte, so ED A0 80 gives three
            // replacements, its continuation bytes being judged again one by one.
            i += whole ? 1 : k;
        }
    }
}

std::string lossy(const uint8_t* p, size_t n) {
    std::string s;
    s.reserve(n);
    append_utf8_lossy(s, p, n);
    return s;
}

template <typename F>
std::string join_elements(size_t n, F&& one) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ", ";
        s += one(i);
    }
    return s;
}

std::string shortest(double v) {
    // Fixed notation writes out all zeros, so the largest double takes 309 digits and tiny ones
    // well over 300 characters. 512 covers both, which is why r.ec is not tested.
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

// Kept apart from the double version because the shortest form depends on the type: 0.1f gives
// "0.1" here, but widened to double it would give 0.10000000149011612.
std::string shortest(float v) {
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

using utils::append_utf8;

// UTF-16 text in the given byte order as UTF-8: unpaired surrogates and a lone last byte become U+FFFD.
std::string utf16_text(const uint8_t* p, size_t n, bool little_endian) {
    std::string out;
    auto unit = [&](size_t i) -> uint32_t {
        return little_endian ? (p[i] | (uint32_t{p[i + 1]} << 8)) : ((uint32_t{p[i]} << 8) | p[i + 1]);
    };
    size_t i = 0;
    for (; i + 1 < n; i += 2) {
        const uint32_t u = unit(i);
        // A pair needs four bytes from i on. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600. If the second unit is not a low surrogate, only the first is consumed, and the
        // second is examined on its own in the next round.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
            const uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
    }
    if (i < n) append_utf8(out, 0xFFFD);
    return out;
}

// Removes NULs at both ends and keeps those in the middle; a string of nothing but NULs becomes
// empty.
std::string strip_nuls(const std::string& s) {
    const auto b = s.find_first_not_of('\0');
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of('\0');
    return s.substr(b, e - b + 1);
}

// Shows an UNDEFINED value as text when it looks like text, and otherwise as a byte count. The
// four bytes of an ExifVersion such as "0230" come out as they are.
std::string undefined_text(const std::vector<uint8_t>& d, bool little_endian) {
    if (d.empty()) return "[0 bytes of undefined data]";
    // A character-code prefix of UNICODE: the rest is UTF-16 in the byte order of the file's TIFF
    // header. Decoded before the control-byte test, which UTF-16 text (bytes 0x01 to 0x1F in every
    // ASCII character's other half) would fail.
    static const std::array<uint8_t, 8> unicode = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};
    if (d.size() >= 8 && std::equal(unicode.begin(), unicode.end(), d.begin()))
        return strip_nuls(utf16_text(d.data() + 8, d.size() - 8, little_endian));
    // Control bytes mark the value as binary. Line feed (0x0A), carriage return (0x0D) and NUL are
    // let through, NUL because it serves as padding and occurs in the code prefixes below; tab
    // counts as binary.
    for (uint8_t b : d)
        if ((b >= 0x01 && b <= 0x09) || b == 0x0B || b == 0x0C || (b >= 0x0E && b <= 0x1F) || b == 0x7F)
            return fmt::format("[{} bytes of undefined data]", d.size());
    size_t start = 0;
    if (d.size() >= 8) {
        static const std::array<std::array<uint8_t, 8>, 2> prefixes = {{
            {'A', 'S', 'C', 'I', 'I', 0, 0, 0},
            {'J', 'I', 'S', 0, 0, 0, 0, 0},
        }};
        for (const auto& p : prefixes)
            if (std::equal(p.begin(), p.end(), d.begin())) start = 8;
    }
    return strip_nuls(lossy(d.data() + start, d.size() - start));
}

}  // namespace

const char* context_name(ExifContext c) {
    switch (c) {
        case ExifContext::Tiff:
            return "Tiff";
        case ExifContext::Exif:
            return "Exif";
        case ExifContext::Gps:
            return "Gps";
        case ExifContext::Interop:
            return "Interop";
    }
    return "Tiff";
}

// Renders a field from its raw bytes in the byte order of its block. Element counts come from the
// size of the data, not from f.count, so indexing stays inside `d`; an incomplete last element is
// ignored.
std::string format_exif_value(const ExifField& f) {
    const auto& d = f.data;
    auto u16 = [&](size_t i) { return f.little_endian ? le16(&d[i * 2]) : be16(&d[i * 2]); };
    auto u32 = [&](size_t off) { return f.little_endian ? le32(&d[off]) : be32(&d[off]); };
    switch (f.type) {
        case kAscii: {
            // One string per NUL-separated part; the terminating NULs end the last one.
            size_t end = d.size();
            while (end > 0 && d[end - 1] == 0) --end;
            std::string s;
            size_t start = 0;
            bool first = true;
            // Without this an all-NUL value would still take the loop's end step below with
            // nothing to show.
            if (end == 0) return {};
            // Runs one step past the last byte so that the final part is flushed as well. "A\0B\0"
            // gives "A, B", and an empty part in the middle is kept: "A\0\0B" gives "A, , B".
            for (size_t i = 0; i <= end; ++i) {
                if (i == end || d[i] == 0) {
                    if (!first) s += ", ";
                    first = false;
                    append_utf8_lossy(s, d.data() + start, i - start);
                    start = i + 1;
                }
            }
            return s;
        }
        case kShort:
            return join_elements(d.size() / 2, [&](size_t i) { return std::to_string(u16(i)); });
        case kSShort:
            // The bits are read unsigned and then reinterpreted, so 0xFFFF prints as -1.
            return join_elements(d.size() / 2, [&](size_t i) { return std::to_string(static_cast<int16_t>(u16(i))); });
        case kLong:
            return join_elements(d.size() / 4, [&](size_t i) { return std::to_string(u32(i * 4)); });
        case kSLong:
            return join_elements(d.size() / 4,
                                 [&](size_t i) { return std::to_string(static_cast<int32_t>(u32(i * 4))); });
        case kSByte:
            return join_elements(d.size(), [&](size_t i) { return std::to_string(static_cast<int8_t>(d[i])); });
        // Printed as stored, for example "72/1", neither reduced nor divided, so a zero
        // denominator needs no special case.
        case kRational:
            return join_elements(d.size() / 8,
                                 [&](size_t i) { return fmt::format("{}/{}", u32(i * 8), u32(i * 8 + 4)); });
        case kSRational:
            return join_elements(d.size() / 8, [&](size_t i) {
                return fmt::format("{}/{}", static_cast<int32_t>(u32(i * 8)), static_cast<int32_t>(u32(i * 8 + 4)));
            });
        case kFloat:
            return join_elements(d.size() / 4, [&](size_t i) {
                const uint32_t bits = u32(i * 4);
                float v;
                std::memcpy(&v, &bits, 4);
                return shortest(v);
            });
        case kDouble:
            return join_elements(d.size() / 8, [&](size_t i) {
                // The names fit big-endian data, where the first word is the high half. In
                // little-endian data the first word is the low half, hence the swap when the bits
                // are joined.
                const uint64_t hi = u32(i * 8), lo = u32(i * 8 + 4);
                const uint64_t bits = f.little_endian ? (lo << 32 | hi) : (hi << 32 | lo);
                double v;
                std::memcpy(&v, &bits, 8);
                return shortest(v);
            });
        case kUndefined:
            return undefined_text(d, f.little_endian);
        case kByte:
            return "Byte([" + join_elements(d.size(), [&](size_t i) { return std::to_string(d[i]); }) + "])";
        default:
            // For a type that is not decoded, the offset is the entry's last four bytes as a
            // number, whether they held an offset or a short value.
            return fmt::format("Unknown(typ={}, cnt={}, ofs={:#x})", f.type, f.count, f.offset);
    }
}

std::optional<std::vector<ExifField>> read_exif_fields(const std::filesystem::path& path) {
    File f(path);
    if (!f.ok()) return std::nullopt;
    // Zero-filled so that a file shorter than 12 bytes compares against zeros rather than
    // uninitialised memory.
    uint8_t head[12] = {};
    if (!f.read(0, head, std::min<uint64_t>(12, f.size()))) return std::nullopt;
    try {
        std::optional<Region> r;
        // The container is recognised by its leading bytes, not by the file name, so a file with a
        // misleading extension still yields its fields. In a plain TIFF the whole file is the
        // block.
        if ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
            (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42))
            r = Region{&f, 0, f.size()};
        else if (head[0] == 0xFF && head[1] == 0xD8)
            r = jpeg_exif(f);
        else if (std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0)
            r = png_exif(f);
        else if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0)
            r = webp_exif(f);
        if (!r) return std::nullopt;
        // The fields carry their own copies of the data, so nothing in the result refers to `f`
        // after it closes.
        return walk_tiff(*r);
    } catch (const Damaged&) {
        return std::nullopt;
    }
}

// Reads width and height, in that order, from the format's own headers. `ext` is compared with
// lower-case names without a dot and selects the parser; a file whose content does not match it
// gives nothing.
std::optional<std::pair<uint64_t, uint64_t>> probe_dimensions(const std::filesystem::path& path,
                                                              const std::string& ext) {
    File f(path);
    if (!f.ok()) return std::nullopt;
    if (ext == "jpg" || ext == "jpeg") {
        uint8_t h[2];
        if (!f.read(0, h, 2) || h[0] != 0xFF || h[1] != 0xD8) return std::nullopt;
        uint64_t pos = 2;
        for (;;) {
            uint8_t m[9];
            if (!f.read(pos, m, 2) || m[0] != 0xFF) return std::nullopt;
            if (m[1] == 0xFF) {
                ++pos;
                continue;
            }
            const uint8_t marker = m[1];
            if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
            if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
                pos += 2;
                continue;
            }
            if (!f.read(pos + 2, m + 2, 2)) return std::nullopt;
            const uint16_t len = be16(m + 2);
            if (len < 2) return std::nullopt;
            // Frame headers use 0xC0 to 0xCF, except for 0xC4 (Huffman tables), 0xC8 (reserved)
            // and 0xCC (arithmetic coding conditioning), whose payload has a different layout.
            const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
            if (sof) {
                if (len < 7 || !f.read(pos + 4, m + 4, 5)) return std::nullopt;
                // After the length come the precision (1 byte), the height and then the width, so
                // the two are swapped into width-first order here.
                return std::pair<uint64_t, uint64_t>{be16(m + 7), be16(m + 5)};
            }
            pos += 2 + uint64_t{len};
        }
    }
    if (ext == "tif" || ext == "tiff") {
        uint8_t h[8];
        if (!f.read(0, h, 8)) return std::nullopt;
        bool le;
        if (h[0] == 'I' && h[1] == 'I' && h[2] == 42 && h[3] == 0)
            le = true;
        else if (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 42)
            le = false;
        else
            return std::nullopt;
        auto r16 = [&](const uint8_t* p) { return le ? le16(p) : be16(p); };
        auto r32 = [&](const uint8_t* p) { return le ? le32(p) : be32(p); };
        const uint32_t ifd = r32(h + 4);
        uint8_t c[2];
        if (!f.read(ifd, c, 2)) return std::nullopt;
        const uint16_t n = r16(c);
        std::optional<uint64_t> w, hgt;
        // Looks only at the first directory. When a tag is repeated, the last entry wins.
        for (uint16_t i = 0; i < n; ++i) {
            uint8_t e[12];
            if (!f.read(uint64_t{ifd} + 2 + uint64_t{i} * 12, e, 12)) return std::nullopt;
            const uint16_t tag = r16(e), type = r16(e + 2);
            if (tag != 256 && tag != 257) continue;
            // Both types are stored inline and left-justified, so the read has to match the type:
            // a big-endian SHORT 800 is 03 20 00 00, which read as a LONG would be 52428800. Any
            // other type gives 0, which exif_map treats as unknown.
            const uint64_t v = type == kShort ? r16(e + 8) : type == kLong ? r32(e + 8) : 0;
            (tag == 256 ? w : hgt) = v;
        }
        if (!w || !hgt) return std::nullopt;
        return std::pair<uint64_t, uint64_t>{*w, *hgt};
    }
    if (ext == "webp") {
        // Thirty bytes reach the dimensions in all three variants: 12 of RIFF header, 8 of chunk
        // header and 10 of payload.
        uint8_t h[30];
        if (!f.read(0, h, 30)) return std::nullopt;
        if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WEBP", 4) != 0) return std::nullopt;
        if (std::memcmp(h + 12, "VP8X", 4) == 0) {
            // The canvas size is stored as 24-bit little-endian values minus one: 7F 07 00 is
            // 1919, so the width is 1920.
            const uint64_t w = 1 + (uint64_t(h[24]) | uint64_t(h[25]) << 8 | uint64_t(h[26]) << 16);
            const uint64_t hh = 1 + (uint64_t(h[27]) | uint64_t(h[28]) << 8 | uint64_t(h[29]) << 16);
            return std::pair<uint64_t, uint64_t>{w, hh};
        }
        if (std::memcmp(h + 12, "VP8 ", 4) == 0) {
            // The start code follows the 3-byte frame tag. Of each 16-bit size that comes next,
            // the top two bits are a scaling hint and are masked off.
            if (h[23] != 0x9D || h[24] != 0x01 || h[25] != 0x2A) return std::nullopt;
            return std::pair<uint64_t, uint64_t>{le16(h + 26) & 0x3FFF, le16(h + 28) & 0x3FFF};
        }
        if (std::memcmp(h + 12, "VP8L", 4) == 0) {
            if (h[20] != 0x2F) return std::nullopt;
            // Two 14-bit values minus one are packed from the lowest bit up. For 640 by 480 the
            // bits are 639 + (479 << 14) = 7848575.
            const uint32_t b = le32(h + 21);
            return std::pair<uint64_t, uint64_t>{(b & 0x3FFF) + 1, ((b >> 14) & 0x3FFF) + 1};
        }
        return std::nullopt;
    }
    return std::nullopt;
}

namespace {

// Matched by context and tag together, since a tag number has a meaning only within its kind of
// directory.
struct NamedField {
    ExifContext ctx;
    uint16_t tag;
    const char* key;
};

constexpr NamedField kNamed[] = {
    {ExifContext::Tiff, 0x010E, "ImageDescription"},
    {ExifContext::Tiff, 0x010F, "Make"},
    {ExifContext::Tiff, 0x0110, "Model"},
    {ExifContext::Tiff, 0x0112, "Orientation"},
    {ExifContext::Tiff, 0x011A, "XResolution"},
    {ExifContext::Tiff, 0x011B, "YResolution"},
    {ExifContext::Tiff, 0x0128, "ResolutionUnit"},
    {ExifContext::Tiff, 0x0131, "Software"},
    {ExifContext::Tiff, 0x0132, "DateTime"},
    {ExifContext::Tiff, 0x013B, "Artist"},
    {ExifContext::Tiff, 0x8298, "Copyright"},
    {ExifContext::Exif, 0x829A, "ExposureTime"},
    {ExifContext::Exif, 0x829D, "FNumber"},
    {ExifContext::Exif, 0x8833, "ISO"},
    {ExifContext::Exif, 0x9000, "ExifVersion"},
    {ExifContext::Exif, 0x9003, "DateTimeOriginal"},
    {ExifContext::Exif, 0x9004, "DateTimeDigitized"},
    {ExifContext::Exif, 0x9209, "Flash"},
    {ExifContext::Exif, 0x920A, "FocalLength"},
    {ExifContext::Exif, 0x9286, "UserComment"},
    {ExifContext::Exif, 0xA001, "ColorSpace"},
    {ExifContext::Exif, 0xA002, "Width"},
    {ExifContext::Exif, 0xA003, "Height"},
    {ExifContext::Exif, 0xA403, "WhiteBalance"},
    {ExifContext::Exif, 0xA406, "SceneCaptureType"},
    {ExifContext::Exif, 0xA434, "LensModel"},
};

const char* named_key(const ExifField& f) {
    for (const auto& n : kNamed)
        if (n.ctx == f.context && n.tag == f.tag) return n.key;
    return nullptr;
}

MetadataMap exif_map(const std::filesystem::path& path, const std::string& ext) {
    MetadataMap map;
    if (auto fields = read_exif_fields(path)) {
        // Friendly names first. If several directories carry the same tag, the last one wins here.
        for (const auto& f : *fields)
            if (const char* key = named_key(f)) map[key] = format_exif_value(f);
        // Every field also gets a generic key with the tag in decimal, so Make (0x010F) appears
        // again as "Tag_Tag(Tiff, 271)". For repeated tags the first one wins here, unlike above.
        for (const auto& f : *fields) {
            std::string key = fmt::format("Tag_Tag({}, {})", context_name(f.context), f.tag);
            if (!map.count(key)) map.emplace(std::move(key), format_exif_value(f));
        }
    }
    // The headers are consulted as soon as either value is missing, and used only if both are
    // non-zero.
    if (!map.count("Width") || !map.count("Height")) {
        if (auto dims = probe_dimensions(path, ext); dims && dims->first != 0 && dims->second != 0) {
            map.emplace("Width", std::to_string(dims->first));
            map.emplace("Height", std::to_string(dims->second));
        }
    }
    return map;
}

// --- PNG -------------------------------------------------------------------------------------------

struct PngFailure {
    // The reason alone; png_map adds the path when it turns the exception into an ExtractionError.
    std::string message;
};

// Latin-1 codes equal the first 256 Unicode code points, so each byte from 0x80 up becomes exactly
// two: 0xE9 turns into C3 A9. The output can therefore be up to twice the input.
std::string latin1_to_utf8(const uint8_t* p, size_t n) {
    std::string s;
    s.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        if (c < 0x80) {
            s.push_back(static_cast<char>(c));
        } else {
            s.push_back(static_cast<char>(0xC0 | (c >> 6)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return s;
}

// Broken and TooLarge are kept apart because png_map tolerates a damaged stream but rejects the
// whole file for one that passes the limit.
enum class Inflated { Ok, Broken, TooLarge };

// Inflates a zlib stream whole, at most `limit` bytes.
Inflated inflate_text(const uint8_t* p, size_t n, size_t limit, std::string& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return Inflated::Broken;
    z.next_in = const_cast<Bytef*>(p);
    z.avail_in = static_cast<uInt>(n);
    char buf[16384];
    Inflated result = Inflated::Broken;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        const int rc = inflate(&z, Z_NO_FLUSH);
        const size_t got = sizeof buf - z.avail_out;
        // Checked before appending, so `out` never grows beyond the limit and a small stream that
        // expands enormously is abandoned within one buffer of it. Exactly `limit` bytes are still
        // accepted.
        if (out.size() + got > limit) {
            result = Inflated::TooLarge;
            break;
        }
        out.append(buf, got);
        if (rc == Z_STREAM_END) {
            result = Inflated::Ok;
            break;
        }
        // Ends on corrupt data, and on a stream whose input runs out before its end mark. `out`
        // may then hold a partial text, so callers use it only after Ok.
        if (rc != Z_OK || (got == 0 && z.avail_in == 0)) break;
    }
    inflateEnd(&z);
    return result;
}

// Returns null for a depth PNG does not define. png_map relies on that, as with color_type_word,
// to validate the header, so the words it stores at the end are never null.
const char* bit_depth_word(uint8_t d) {
    switch (d) {
        case 1:
            return "One";
        case 2:
            return "Two";
        case 4:
            return "Four";
        case 8:
            return "Eight";
        case 16:
            return "Sixteen";
    }
    return nullptr;
}

const char* color_type_word(uint8_t t) {
    switch (t) {
        case 0:
            return "Grayscale";
        case 2:
            return "Rgb";
        case 3:
            return "Indexed";
        case 4:
            return "GrayscaleAlpha";
        case 6:
            return "Rgba";
    }
    return nullptr;
}

// PNG allows only certain pairs: palette images stop at 8 bits, and the types with several
// channels need 8 or 16.
bool depth_allowed(uint8_t type, uint8_t depth) {
    switch (type) {
        case 0:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 3:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case 2:
        case 4:
        case 6:
            return depth == 8 || depth == 16;
    }
    return false;
}

ExtractResult png_map(const std::filesystem::path& path) {
    const std::string shown = path.string();
    File f(path);
    if (!f.ok()) {
        // Read at once, while errno still belongs to the failed open; later calls could overwrite
        // it. The constructor makes no further call when open fails.
        const int e = errno;
        return ExtractionError{fmt::format("Failed to open PNG file {}: {} (os error {})", shown, std::strerror(e), e)};
    }
    try {
        // Leaves by exception on every call, so the code after a failed check can rely on the
        // condition it tested.
        auto fail = [](std::string why) { throw PngFailure{std::move(why)}; };
        uint8_t sig[8];
        if (!f.read(0, sig, 8)) fail("unexpected end of file");
        if (std::memcmp(sig, "\x89PNG\r\n\x1a\n", 8) != 0) fail("invalid PNG signature");
        struct Text {
            std::string key, value;
        };
        // One list per chunk type, so that the merge at the end can go by type rather than by
        // position in the file.
        std::vector<Text> texts, ztexts, itexts;
        size_t text_total = 0;
        std::array<size_t, 3> counted{};
        uint64_t pos = 8;
        bool have_header = false;
        uint32_t width = 0, height = 0;
        uint8_t depth = 0, ctype = 0;
        for (;;) {
            uint8_t h[8];
            if (!f.read(pos, h, 8)) fail("unexpected end of file before image data");
            const uint32_t len = be32(h);
            if (len > 0x7FFFFFFFu) fail("chunk length out of range");
            const std::string type(reinterpret_cast<const char*>(h + 4), 4);
            for (char c : type)
                if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) fail("invalid chunk type");
            // Stands before the IDAT test, so reaching the image data implies that a validated
            // header has been read.
            if (!have_header && type != "IHDR") fail("first chunk is not IHDR");
            // Text chunks that come after the start of the image data are not collected.
            if (type == "IDAT") break;
            if (type == "IEND") fail("no image data before the end chunk");
            const bool is_text = type == "tEXt" || type == "zTXt" || type == "iTXt";
            if (type == "IHDR" || is_text) {
                if (is_text && len > kPngTextChunkLimit)
                    fail(fmt::format("text chunk of {} bytes exceeds the limit of {} bytes", len, kPngTextChunkLimit));
                // The chunk must lie in the file before anything is allocated for it.
                if (pos + 12 + uint64_t{len} > f.size()) fail("unexpected end of file before image data");
                // The chunk data plus its 4-byte CRC. The length was capped at 0x7FFFFFFF above,
                // so the 32-bit addition cannot wrap.
                std::vector<uint8_t> data(len + 4);
                if (!f.read(pos + 8, data.data(), data.size())) fail("unexpected end of file before image data");
                // The PNG checksum covers the type and the data but not the length field.
                uLong crc = crc32(0L, h + 4, 4);
                crc = crc32(crc, data.data(), len);
                const bool crc_ok = crc == be32(data.data() + len);
                if (type == "IHDR") {
                    if (have_header) fail("repeated IHDR chunk");
                    // Has to come before the fields are read, since the fixed offsets below assume
                    // 13 bytes of data.
                    if (len != 13) fail("invalid IHDR length");
                    if (!crc_ok) fail("CRC error in IHDR chunk");
                    width = be32(data.data());
                    height = be32(data.data() + 4);
                    depth = data[8];
                    ctype = data[9];
                    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
                        fail("invalid image dimensions");
                    if (!bit_depth_word(depth) || !color_type_word(ctype) || !depth_allowed(ctype, depth))
                        fail("invalid bit depth or colour type");
                    have_header = true;
                } else if (crc_ok) {
                    const uint8_t* d = data.data();
                    // Text chunks start with a keyword of 1 to 79 bytes ended by a NUL. One
                    // without such a keyword, or with a wrong CRC, contributes no entry but does
                    // not fail the file. For "Title\0Sunset" (12 bytes) klen is 5 and rlen is 6.
                    const auto nul = static_cast<const uint8_t*>(std::memchr(d, 0, len));
                    if (nul && nul != d && nul - d <= 79) {
                        const size_t klen = static_cast<size_t>(nul - d);
                        std::string key = latin1_to_utf8(d, klen);
                        const uint8_t* rest = nul + 1;
                        const size_t rlen = len - klen - 1;
                        std::string value;
                        if (type == "tEXt") {
                            value = latin1_to_utf8(rest, rlen);
                            texts.push_back({std::move(key), std::move(value)});
                        } else if (type == "zTXt") {
                            std::string raw;
                            // The first byte is the compression method, and 0 (deflate) is the
                            // only one decoded. Another method, or a damaged stream, drops the
                            // chunk.
                            const auto r = rlen >= 1 && rest[0] == 0
                                               ? inflate_text(rest + 1, rlen - 1, kPngTextChunkLimit, raw)
                                               : Inflated::Broken;
                            if (r == Inflated::TooLarge)
                                fail(fmt::format("compressed text chunk inflates past the limit of {} bytes",
                                                 kPngTextChunkLimit));
                            if (r == Inflated::Ok)
                                ztexts.push_back(
                                    {std::move(key),
                                     latin1_to_utf8(reinterpret_cast<const uint8_t*>(raw.data()), raw.size())});
                        } else {
                            // flag, method, language NUL, translated keyword NUL, text
                            bool got = false;
                            if (rlen >= 2) {
                                const uint8_t flag = rest[0], method = rest[1];
                                const uint8_t* q = rest + 2;
                                const uint8_t* end = rest + rlen;
                                // Both searches stay within the chunk, and the second starts after
                                // the first NUL. If either terminator is missing, `tr` is null and
                                // there is no text to read.
                                auto lang =
                                    static_cast<const uint8_t*>(std::memchr(q, 0, static_cast<size_t>(end - q)));
                                auto tr = lang ? static_cast<const uint8_t*>(
                                                     std::memchr(lang + 1, 0, static_cast<size_t>(end - lang - 1)))
                                               : nullptr;
                                if (tr) {
                                    const uint8_t* t = tr + 1;
                                    const size_t tlen = static_cast<size_t>(end - t);
                                    std::string raw;
                                    if (flag == 0) {
                                        raw.assign(reinterpret_cast<const char*>(t), tlen);
                                        got = true;
                                    } else if (flag == 1 && method == 0) {
                                        const auto r = inflate_text(t, tlen, kPngTextChunkLimit, raw);
                                        if (r == Inflated::TooLarge)
                                            fail(
                                                fmt::format("compressed text chunk inflates past the limit of {} bytes",
                                                            kPngTextChunkLimit));
                                        got = r == Inflated::Ok;
                                    }
                                    if (got) {
                                        // Text is accepted only if it has no NUL and is valid
                                        // UTF-8, which shows in lossy() returning it unchanged;
                                        // otherwise the value stays empty.
                                        if (std::memchr(raw.data(), 0, raw.size()) == nullptr &&
                                            lossy(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()) == raw)
                                            value = std::move(raw);
                                    }
                                }
                            }
                            // Stored whatever happened above, so an undecodable iTXt chunk still
                            // adds its keyword, with an empty value. This differs from zTXt, which
                            // is dropped.
                            itexts.push_back({std::move(key), std::move(value)});
                        }
                    }
                }
                if (is_text) {
                    // What the chunk keeps in memory: its text after inflation (the raw size when it adds nothing).
                    size_t kept = len;
                    // At most one list has grown since the last text chunk, and comparing its size
                    // with `counted` tells which. A zTXt chunk of 200 bytes that inflates to 5000
                    // counts as 5000; a skipped one counts as its raw 200.
                    for (const auto* list : {&texts, &ztexts, &itexts})
                        if (list->size() > counted[list == &texts ? 0 : list == &ztexts ? 1 : 2])
                            kept = std::max(kept, list->back().value.size());
                    counted = {texts.size(), ztexts.size(), itexts.size()};
                    text_total += kept;
                    if (text_total > kPngTextTotalLimit)
                        fail(fmt::format("text chunks exceed the total limit of {} bytes", kPngTextTotalLimit));
                }
            }
            // Chunks of other types are stepped over without being read; if the length leads past
            // the end of the file, the next header read fails.
            pos += 12 + uint64_t{len};
        }
        // For a repeated keyword the later assignment wins, so iTXt overrides zTXt, which
        // overrides tEXt, wherever the chunks stood in the file.
        MetadataMap map;
        for (auto* list : {&texts, &ztexts, &itexts})
            for (auto& t : *list) map[t.key] = std::move(t.value);
        // Written last, so a text chunk whose keyword is "Width" or "ColorType" cannot replace the
        // header's values.
        map["Width"] = std::to_string(width);
        map["Height"] = std::to_string(height);
        map["BitDepth"] = bit_depth_word(depth);
        map["ColorType"] = color_type_word(ctype);
        return map;
    } catch (const PngFailure& e) {
        return ExtractionError{fmt::format("Failed to read PNG info from {}: {}", shown, e.message)};
    }
}

}  // namespace

const std::vector<std::string>& ImageMetadataExtractor::supported_extensions() const {
    static const std::vector<std::string> exts = {"jpg", "jpeg", "png", "tiff", "tif", "webp"};
    return exts;
}

// The extension decides the route, and the routes report trouble differently: an unreadable PNG
// gives an ExtractionError, while an unreadable JPEG, TIFF or WebP gives an empty map. An
// unsupported extension also gives an empty map, not an error.
ExtractResult ImageMetadataExtractor::extract(const std::filesystem::path& path) const {
    const std::string ext = lowered_extension(path);
    if (ext == "jpg" || ext == "jpeg" || ext == "tif" || ext == "tiff" || ext == "webp") return exif_map(path, ext);
    if (ext == "png") return png_map(path);
    return MetadataMap{};
}

}  // namespace korvel::services::metadata::image
