/*
 * Reads Apple icon files and turns the best picture inside into a square PNG. One walker checks
 * the container and hands each entry to a callback; listing and mask lookup are both built on it.
 * Listing keeps known types and classifies their data, decoding turns one entry into RGBA, and the
 * conversion tries entries in order of preference until one decodes. Entries hold offsets into the
 * file bytes, so the same bytes must be passed to the listing and to the decoding.
 */
#include "services/thumbnails/icns.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <vips/vips.h>

#include "services/thumbnails/thumbnails.hpp"
#include "services/thumbnails/vips_image.hpp"
#include "utils/error.hpp"

namespace korvel::services::thumbnails::icns {

using services::thumbnails::vips_error_text;
using services::thumbnails::VipsImageRef;

namespace {

// Goes through unsigned bytes, as a plain char of 0x80 or more could be sign-extended and spoil
// the higher bits. Bytes 00 00 01 00 give 256. The caller makes sure that four bytes are there.
uint32_t be32(const char* p) {
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    return (static_cast<uint32_t>(u[0]) << 24) | (static_cast<uint32_t>(u[1]) << 16) |
           (static_cast<uint32_t>(u[2]) << 8) | static_cast<uint32_t>(u[3]);
}

// What is known about an entry from its four-letter type alone. `pixels` is the edge length: it
// ranks the entries and sizes the ARGB and run-length pictures, while PNG and JPEG 2000 data bring
// their own dimensions.
struct TypeInfo {
    const char* type;
    uint32_t pixels;
    // ArgbOrEncoded types can hold either form, so the first bytes of their data decide.
    enum { Encoded, Rle, ArgbOrEncoded } kind;
    const char* mask;  // the 8-bit mask type of a run-length entry
};
// Types that are not in this table are skipped by the listing. The mask types are absent because
// they are no pictures of their own; they are looked up through the last column.
constexpr TypeInfo kTypes[] = {
    {"icp4", 16, TypeInfo::Encoded, nullptr},
    {"icp5", 32, TypeInfo::Encoded, nullptr},
    {"icp6", 64, TypeInfo::Encoded, nullptr},
    {"ic07", 128, TypeInfo::Encoded, nullptr},
    {"ic08", 256, TypeInfo::Encoded, nullptr},
    {"ic09", 512, TypeInfo::Encoded, nullptr},
    {"ic10", 1024, TypeInfo::Encoded, nullptr},
    {"ic11", 32, TypeInfo::Encoded, nullptr},
    {"ic12", 64, TypeInfo::Encoded, nullptr},
    {"ic13", 256, TypeInfo::Encoded, nullptr},
    {"ic14", 512, TypeInfo::Encoded, nullptr},
    {"ic04", 16, TypeInfo::ArgbOrEncoded, nullptr},
    {"ic05", 32, TypeInfo::ArgbOrEncoded, nullptr},
    {"is32", 16, TypeInfo::Rle, "s8mk"},
    {"il32", 32, TypeInfo::Rle, "l8mk"},
    {"ih32", 48, TypeInfo::Rle, "h8mk"},
    {"it32", 128, TypeInfo::Rle, "t8mk"},
};

// Null for an unknown type; otherwise a pointer into the constant table, valid for the whole run.
const TypeInfo* type_info(std::string_view t) {
    for (const auto& ti : kTypes)
        if (t == ti.type) return &ti;
    return nullptr;
}

bool is_png(std::string_view d) { return d.size() >= 8 && d.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8); }
// Accepts both forms of JPEG 2000: the boxed file with its signature box, and the bare codestream.
bool is_jp2(std::string_view d) {
    static const char box[] = {0, 0, 0, 12, 'j', 'P', ' ', ' '};
    static const char stream[] = {'\xff', '\x4f', '\xff', '\x51'};
    return (d.size() >= 8 && std::memcmp(d.data(), box, 8) == 0) ||
           (d.size() >= 4 && std::memcmp(d.data(), stream, 4) == 0);
}

// Walks the entries: (type, data) for each.
template <typename F>
void walk(std::string_view file, F&& f) {
    // The size test comes first, so the header reads below stay inside the file.
    if (file.size() < 8 || file.substr(0, 4) != "icns")
        throw Error("Invalid icns: the file does not start with \"icns\"");
    // The walk ends at the length stated in the header; bytes of the file behind it are ignored.
    const uint64_t total = be32(file.data() + 4);
    if (total > file.size())
        throw Error::format("Invalid icns: the header states {} bytes, the file holds {}", total, file.size());
    if (total < 8) throw Error::format("Invalid icns: the header states {} bytes", total);
    size_t pos = 8;
    // Goes on only while a whole entry header fits; up to 7 bytes left at the end are ignored.
    while (pos + 8 <= total) {
        const std::string_view type = file.substr(pos, 4);
        // The stated length includes the 8-byte header. An entry at byte 8 that states 108 has 100
        // bytes of data from byte 16, and the next one starts at 116. A length below 8 is refused,
        // as 0 would keep the walk on the same spot forever. The 64-bit type keeps pos + len from
        // overflowing.
        const uint64_t len = be32(file.data() + pos + 4);
        if (len < 8 || pos + len > total)
            throw Error::format("Invalid icns: the entry at byte {} states {} bytes", pos, len);
        f(type, pos + 8, static_cast<size_t>(len - 8));
        pos += static_cast<size_t>(len);
    }
}

// One channel of the run-length coding: a control byte n < 128 copies n + 1 bytes, n ≥ 128 repeats
// the next byte n − 125 times.
size_t unpack_channel(std::string_view d, size_t pos, size_t count, uint8_t* out, int stride, const char* type) {
    // `count` is the number of pixels and `stride` the distance between two output bytes. The
    // bytes 02 0A 0B 0C 82 FF yield eight values: n = 2 copies 0A 0B 0C, then n = 130 repeats FF
    // five times.
    size_t done = 0;
    while (done < count) {
        if (pos >= d.size()) throw Error::format("Failed to decode {} icon: the run-length data ends early", type);
        const uint8_t n = static_cast<uint8_t>(d[pos++]);
        if (n < 128) {
            const size_t run = n + 1u;
            // Checked before writing: the output has room for `count` values, so a run that would
            // pass it is an error and is not cut short.
            if (pos + run > d.size() || done + run > count)
                throw Error::format("Failed to decode {} icon: a run passes the end of the data", type);
            for (size_t i = 0; i < run; ++i) out[(done + i) * stride] = static_cast<uint8_t>(d[pos + i]);
            pos += run;
            done += run;
        } else {
            // With n from 128 to 255 the run is 3 to 130 long, so the subtraction cannot wrap.
            const size_t run = n - 125u;
            if (pos >= d.size() || done + run > count)
                throw Error::format("Failed to decode {} icon: a run passes the end of the data", type);
            for (size_t i = 0; i < run; ++i) out[(done + i) * stride] = static_cast<uint8_t>(d[pos]);
            ++pos;
            done += run;
        }
    }
    // Where this channel's data ended, which is where the next channel begins.
    return pos;
}

// The JPEG 2000 buffer loader is marked untrusted and so blocked with the rest; icons need it, and
// only this reader calls it (the file loader stays blocked, and no other buffer decode allows it).
void allow_jp2k_buffer() {
    // The block list belongs to the whole process, so one change is enough; it has to come before
    // the first JPEG 2000 load.
    static std::once_flag once;
    std::call_once(once, [] { vips_operation_block_set("VipsForeignLoadJp2kBuffer", FALSE); });
}

// PNG or JPEG 2000 bytes to RGBA, the header checked against the pixel budget first.
Picture decode_encoded(std::string_view d, const char* type) {
    services::thumbnails::init_vips();
    VipsImageRef img;
    // The bytes choose the loader, not the entry's type.
    if (is_png(d)) {
        if (vips_pngload_buffer(const_cast<char*>(d.data()), d.size(), &img.img, "fail_on", VIPS_FAIL_ON_ERROR,
                                nullptr) != 0)
            throw Error::format("Failed to decode {} icon: {}", type, vips_error_text());
    } else if (is_jp2(d)) {
        allow_jp2k_buffer();
        if (vips_jp2kload_buffer(const_cast<char*>(d.data()), d.size(), &img.img, "fail_on", VIPS_FAIL_ON_ERROR,
                                 nullptr) != 0)
            throw Error::format("Failed to decode {} icon: {}", type, vips_error_text());
    } else {
        throw Error::format("Failed to decode {} icon: the data is neither PNG nor JPEG 2000", type);
    }
    const uint64_t w = static_cast<uint64_t>(vips_image_get_width(img.img));
    const uint64_t h = static_cast<uint64_t>(vips_image_get_height(img.img));
    // libvips loads lazily: so far the header has been read, and the pixels follow when the image
    // is written to memory. An oversized picture is therefore refused before that cost. The
    // product is taken in 64 bits and cannot overflow.
    if (w == 0 || h == 0 || w * h > services::thumbnails::kMaxDecodePixels)
        throw Error::format("Failed to decode {} icon: the picture is {} × {} pixels", type, w, h);
    // Four 8-bit bands: grey to sRGB, deeper samples cast, alpha added when missing.
    VipsImageRef srgb, cast, alpha;
    VipsImage* cur = img.img;
    if (vips_colourspace(cur, &srgb.img, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
        throw Error::format("Failed to decode {} icon: {}", type, vips_error_text());
    cur = srgb.img;
    if (cur->BandFmt != VIPS_FORMAT_UCHAR) {
        if (vips_cast_uchar(cur, &cast.img, nullptr) != 0)
            throw Error::format("Failed to decode {} icon: {}", type, vips_error_text());
        cur = cast.img;
    }
    // The added band is 255 throughout, which makes the picture opaque.
    if (cur->Bands == 3) {
        if (vips_bandjoin_const1(cur, &alpha.img, 255, nullptr) != 0)
            throw Error::format("Failed to decode {} icon: {}", type, vips_error_text());
        cur = alpha.img;
    }
    if (cur->Bands != 4) throw Error::format("Failed to decode {} icon: {} bands", type, cur->Bands);
    size_t len = 0;
    // The load and conversions run here, so damaged pixel data shows up as a null result. The
    // buffer belongs to GLib: it is copied and then released with g_free.
    void* mem = vips_image_write_to_memory(cur, &len);
    if (!mem) throw Error::format("Failed to decode {} icon: {}", type, vips_error_text());
    Picture p;
    p.width = static_cast<uint32_t>(w);
    p.height = static_cast<uint32_t>(h);
    p.rgba.assign(static_cast<uint8_t*>(mem), static_cast<uint8_t*>(mem) + len);
    g_free(mem);
    if (p.rgba.size() != w * h * 4) throw Error::format("Failed to decode {} icon: unexpected picture size", type);
    return p;
}

// The first entry of the type wins. The walk still runs to the end, so a malformed later entry
// throws even after a match.
std::optional<std::string_view> find_entry(std::string_view file, const char* type) {
    std::optional<std::string_view> found;
    walk(file, [&](std::string_view t, size_t off, size_t len) {
        if (!found && t == type) found = file.substr(off, len);
    });
    return found;
}

}  // namespace

std::vector<Entry> list_entries(std::string_view file) {
    std::vector<Entry> out;
    walk(file, [&](std::string_view t, size_t off, size_t len) {
        const TypeInfo* ti = type_info(t);
        if (!ti) return;
        const std::string_view d = file.substr(off, len);
        // Png is just a starting value; the branches below set the real form or drop the entry.
        Entry e{std::string(t), ti->pixels, Payload::Png, off, len};
        // Run-length types have no signature to test, so their data is first checked when it is
        // decoded.
        if (ti->kind == TypeInfo::Rle)
            e.payload = Payload::Rle24;
        else if (is_png(d))
            e.payload = Payload::Png;
        else if (is_jp2(d))
            e.payload = Payload::Jpeg2000;
        else if (ti->kind == TypeInfo::ArgbOrEncoded && d.substr(0, 4) == "ARGB")
            e.payload = Payload::Argb;
        else
            return;
        out.push_back(std::move(e));
    });
    return out;
}

Picture decode_entry(std::string_view file, const Entry& e) {
    const std::string_view d = file.substr(e.offset, e.length);
    const char* type = e.type.c_str();
    if (e.payload == Payload::Png || e.payload == Payload::Jpeg2000) return decode_encoded(d, type);
    Picture p;
    p.width = p.height = e.pixels;
    const size_t n = static_cast<size_t>(e.pixels) * e.pixels;
    // Filled with 255 so that alpha is opaque unless a mask or an ARGB channel writes over it.
    p.rgba.assign(n * 4, 255);
    if (e.payload == Payload::Argb) {
        // Skips the "ARGB" tag that the listing has matched.
        size_t pos = 4;
        // Offsets within an RGBA pixel for the stored channels: the first channel in the data is
        // alpha and lands in byte 3, then red, green and blue in bytes 0 to 2.
        const int order[4] = {3, 0, 1, 2};  // stored A, R, G, B
        for (int ch : order) pos = unpack_channel(d, pos, n, p.rgba.data() + ch, 4, type);
        return p;
    }
    // Run-length RGB; it32 data starts with four zero bytes.
    size_t pos = e.type == "it32" ? 4 : 0;
    // Without this check, d.size() - pos below would wrap around for shorter data.
    if (e.type == "it32" && d.size() < 4) throw Error::format("Failed to decode {} icon: the data ends early", type);
    // Data of exactly 3 × n bytes is stored uncompressed.
    if (d.size() - pos == n * 3) {
        // The uncompressed form is interleaved, three bytes per pixel: a 16 × 16 icon has 768
        // bytes, and pixel 1 takes bytes 3 to 5. The run-length form instead holds all red values,
        // then all green, then all blue.
        for (size_t i = 0; i < n; ++i)
            for (int ch = 0; ch < 3; ++ch) p.rgba[i * 4 + ch] = static_cast<uint8_t>(d[pos + i * 3 + ch]);
    } else {
        for (int ch = 0; ch < 3; ++ch) pos = unpack_channel(d, pos, n, p.rgba.data() + ch, 4, type);
    }
    const TypeInfo* ti = type_info(e.type);
    if (ti && ti->mask) {
        // The mask is a separate entry with one alpha byte per pixel, 256 for a 16 × 16 icon. If
        // it is missing or too short, the picture stays opaque.
        if (auto mask = find_entry(file, ti->mask); mask && mask->size() >= n)
            for (size_t i = 0; i < n; ++i) p.rgba[i * 4 + 3] = static_cast<uint8_t>((*mask)[i]);
    }
    return p;
}

// Returns the PNG of the first entry that decodes. A decoding error moves on to the next entry,
// while an error in scaling or encoding ends the call.
std::string to_png(std::string_view file, uint32_t size) {
    std::vector<Entry> entries = list_entries(file);
    if (entries.empty()) throw Error("No icon in the icns file could be decoded: the file holds no picture entry");
    // Best first: the smallest at least `size` wide, then the rest from the largest down.
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        // For size 100, entries of 16, 128, 256 and 48 pixels are tried as 128, 256, 48, 16:
        // scaling down from a near size comes before scaling up. Entries of equal size keep their
        // file order.
        const bool ab = a.pixels >= size, bb = b.pixels >= size;
        if (ab != bb) return ab;
        return ab ? a.pixels < b.pixels : a.pixels > b.pixels;
    });
    std::string last_error;
    for (const auto& e : entries) {
        Picture p;
        try {
            p = decode_entry(file, e);
        } catch (const Error& err) {
            // Each failure replaces the one before, so the final error names the entry tried last.
            last_error = err.what();
            continue;
        }
        // Needed here as well, since ARGB and run-length entries are decoded without touching
        // libvips.
        services::thumbnails::init_vips();
        VipsImageRef img, scaled;
        // Wraps the pixels without copying them, so `p` must outlive the image; it is declared
        // earlier and therefore destroyed later.
        img.img = vips_image_new_from_memory(p.rgba.data(), p.rgba.size(), static_cast<int>(p.width),
                                             static_cast<int>(p.height), 4, VIPS_FORMAT_UCHAR);
        if (!img.img) throw Error::format("Failed to convert icon: {}", vips_error_text());
        img.img->Type = VIPS_INTERPRETATION_sRGB;
        // Exactly size × size, up or down.
        if (vips_thumbnail_image(img.img, &scaled.img, static_cast<int>(size), "height", static_cast<int>(size), "size",
                                 VIPS_SIZE_FORCE, nullptr) != 0)
            throw Error::format("Failed to convert icon: {}", vips_error_text());
        void* buf = nullptr;
        size_t len = 0;
        if (vips_pngsave_buffer(scaled.img, &buf, &len, "strip", TRUE, nullptr) != 0)
            throw Error::format("Failed to convert icon: {}", vips_error_text());
        // libvips allocated the buffer through GLib, so the bytes are copied out and it is freed
        // with g_free.
        std::string out(static_cast<const char*>(buf), len);
        g_free(buf);
        return out;
    }
    throw Error::format("No icon in the icns file could be decoded: {}", last_error);
}

}  // namespace korvel::services::thumbnails::icns
