/*
 * Turns the bytes of an uncompressed bitmap into RGBA pixels, top row first. The file entry point
 * only bounds the size and loads the bytes, then hands them to the in-memory decoder. That decoder
 * runs in stages which rely on each other: header fields, channel masks, palette, the check of the
 * pixel area, then the pixel loop. The loop does no bounds checks of its own, so each offset and
 * index it uses must be covered by an earlier stage.
 */
#include "services/image_edit/bmp.hpp"

#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>
#include <system_error>

#include <fmt/format.h>

#include "utils/error.hpp"

namespace korvel::services::image_edit::bmp {

namespace {

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift: as a plain int, a top byte of 128 or more shifted by 24
// would not fit.
uint32_t le32(const unsigned char* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// A channel of a bit-field pixel scaled to 8 bits; a mask of no bits gives `none`.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;
    // Mask 0x7C00 gives shift 10 and max 31. A zero mask returns early, since countr_zero would
    // give 32, too far to shift a 32-bit value.
    explicit Channel(uint32_t m = 0) : mask(m) {
        if (!m) return;
        shift = std::countr_zero(m);
        max = m >> shift;
    }
    // Scales with rounding to nearest: with max 31, a field of 16 gives (4080 + 15) / 31 = 132,
    // and 31 gives 255. The product is 64-bit because a mask may span all 32 bits.
    uint8_t of(uint32_t v, uint8_t none) const {
        if (!mask) return none;
        const uint32_t x = (v & mask) >> shift;
        return static_cast<uint8_t>((uint64_t{x} * 255 + max / 2) / max);
    }
};

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kJpeg = 4, kPng = 5, kAlphaBitfields = 6;

}  // namespace

dds::RgbaImage decode_bmp(std::string_view data, uint64_t max_pixels) {
    const auto* b = reinterpret_cast<const unsigned char*>(data.data());
    const size_t n = data.size();
    // 26 bytes cover the file header and the smallest info header, so the reads up to the core
    // header's bit count stay inside the data.
    if (n < 26 || b[0] != 'B' || b[1] != 'M') throw Error("not a BMP file");
    const uint32_t pixel_offset = le32(b + 10);
    const uint32_t header = le32(b + 14);
    if (header != 12 && header != 40 && header != 52 && header != 56 && header != 108 && header != 124)
        throw Error(fmt::format("a BMP header of {} bytes is not supported", header));
    // Must precede the field reads below: the longer headers are read up to byte 49.
    if (14 + uint64_t{header} > n) throw Error("the BMP file is truncated");
    // 64-bit, so that negating the lowest 32-bit height cannot overflow.
    int64_t width, height;
    uint16_t bits;
    uint32_t compression = kRgb, colours = 0;
    // The core header has 16-bit sizes and no compression or colour count, so the defaults stand:
    // plain RGB and a full palette.
    if (header == 12) {
        width = le16(b + 18);
        height = static_cast<int16_t>(le16(b + 20));
        bits = le16(b + 24);
    } else {
        width = static_cast<int32_t>(le32(b + 18));
        height = static_cast<int32_t>(le32(b + 22));
        bits = le16(b + 28);
        compression = le32(b + 30);
        colours = le32(b + 46);
    }
    if (compression == kRle8 || compression == kRle4 || compression == kJpeg || compression == kPng)
        throw Error("compressed BMP files are not supported");
    if (compression != kRgb && compression != kBitfields && compression != kAlphaBitfields)
        throw Error(fmt::format("BMP compression {} is not supported", compression));
    const bool top_down = height < 0;
    if (top_down) height = -height;
    if (width <= 0 || height <= 0) throw Error("the BMP image has no pixels");
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > max_pixels)
        throw Error(fmt::format("the image is {} × {} pixels, more than the {} pixels that may be decoded", width,
                                height, max_pixels));
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        throw Error(fmt::format("BMP files of {} bits per pixel are not supported", bits));
    if ((compression == kBitfields || compression == kAlphaBitfields) && bits != 16 && bits != 32)
        throw Error("the BMP file's channel masks do not fit its pixel size");

    // Channel masks: after an info header (BITFIELDS), or inside a V2+ header.
    uint32_t masks[4] = {0, 0, 0, 0};
    bool has_masks = false;
    if (compression == kBitfields || compression == kAlphaBitfields) {
        const size_t at = 54;  // after the 40 bytes of the info part: appended to it, or inside a longer header
        // With three masks the alpha mask stays 0, and every pixel comes out opaque.
        const int count = (compression == kAlphaBitfields || header >= 56) ? 4 : 3;
        // After a 40-byte header the masks lie beyond the part already checked, so they need their
        // own length check.
        if (at + 4 * count > n) throw Error("the BMP file is truncated");
        for (int i = 0; i < count; ++i) masks[i] = le32(b + at + 4 * i);
        has_masks = true;
    }
    if (!has_masks) {
        if (bits == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
        if (bits == 32) masks[0] = 0x00FF0000, masks[1] = 0x0000FF00, masks[2] = 0x000000FF;
    }
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);

    // The palette of 1, 4 and 8 bits: after the header (and any masks), BGR0 quads (BGR triples for core).
    std::vector<uint8_t> palette;
    if (bits <= 8) {
        const uint32_t most = 1u << bits;
        // Zero means a full palette; a larger count is cut to what the pixel size can address,
        // such as 16 for 4 bits.
        if (colours == 0 || colours > most) colours = most;
        const size_t entry = header == 12 ? 3 : 4;
        // No masks need skipping here: bit-field compression was refused above for these pixel
        // sizes.
        const size_t at = 14 + header;
        if (at + colours * entry > n) throw Error("the BMP file is truncated");
        // Sized for every possible index, not just the stored colours: with 10 colours at 4 bits,
        // index 12 reads black instead of running past the end.
        palette.resize(size_t{most} * 3, 0);
        for (uint32_t i = 0; i < colours; ++i) {
            palette[i * 3] = b[at + i * entry + 2];
            palette[i * 3 + 1] = b[at + i * entry + 1];
            palette[i * 3 + 2] = b[at + i * entry];
        }
    }

    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, so 16 bytes.
    const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    // The offset is compared first, so that the subtraction cannot wrap around.
    if (pixel_offset > n || stride * static_cast<uint64_t>(height) > n - pixel_offset)
        throw Error("the BMP file is truncated");

    dds::RgbaImage out;
    out.width = static_cast<uint32_t>(width);
    out.height = static_cast<uint32_t>(height);
    out.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    bool any_alpha = false;
    for (int64_t y = 0; y < height; ++y) {
        // For a bottom-up file of 3 rows, output row 0 comes from stored row 2.
        const unsigned char* row = b + pixel_offset + stride * static_cast<uint64_t>(top_down ? y : height - 1 - y);
        uint8_t* px = out.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
        for (int64_t x = 0; x < width; ++x, px += 4) {
            switch (bits) {
                case 1:
                case 4:
                case 8: {
                    const uint64_t bit = static_cast<uint64_t>(x) * bits;
                    // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 takes the
                    // upper half of byte 1 (shift 4) and x = 3 the lower half (shift 0).
                    const unsigned v = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                    px[0] = palette[v * 3], px[1] = palette[v * 3 + 1], px[2] = palette[v * 3 + 2], px[3] = 255;
                    break;
                }
                case 24:
                    px[0] = row[x * 3 + 2], px[1] = row[x * 3 + 1], px[2] = row[x * 3], px[3] = 255;
                    break;
                default: {
                    const uint32_t v = bits == 16 ? le16(row + x * 2) : le32(row + x * 4);
                    px[0] = red.of(v, 0), px[1] = green.of(v, 0), px[2] = blue.of(v, 0), px[3] = alpha.of(v, 255);
                    // One non-zero alpha anywhere keeps the stored alpha of the whole picture.
                    if (alpha.mask && px[3] != 0) any_alpha = true;
                }
            }
        }
    }
    // A mask of alpha that is zero everywhere is a writer that left the byte unused: opaque.
    if (alpha.mask && !any_alpha)
        for (size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
    return out;
}

dds::RgbaImage decode_bmp_file(const std::string& path, uint64_t max_pixels) {
    // Opened at the end, so that tellg gives the file's length before anything is read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw Error(std::error_code(errno, std::system_category()).message());
    // No uncompressed bitmap within the budget is larger than 4 bytes a pixel and its headers.
    const auto size = static_cast<uint64_t>(in.tellg());
    // The extra 1 MiB leaves room for headers, palette and row padding.
    if (size > max_pixels * 4 + (1u << 20))
        throw Error(fmt::format("the file is {} bytes, more than a bitmap of {} pixels takes", size, max_pixels));
    // Back to the start, otherwise the read below would find nothing.
    in.seekg(0);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return decode_bmp(bytes, max_pixels);
}

}  // namespace korvel::services::image_edit::bmp
