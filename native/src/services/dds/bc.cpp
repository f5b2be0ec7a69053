/*
 * Expands 4 × 4 compressed blocks into 8-bit RGBA. The entry point decode checks both buffer
 * sizes, then walks the blocks row by row, has decode_block expand one block into a 64-byte
 * scratch, and copies the pixels that lie inside the picture. BC1 to BC5 are put together from two
 * helpers, one for a colour half and one for a single-channel half, while BC6H and BC7 pull their
 * fields bit by bit through a small reader. Those two share the partition, anchor and weight
 * tables and the interpolation. The tables are constant and nothing is kept between blocks, so
 * blocks can be decoded in any order.
 */
#include "services/dds/bc.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "utils/error.hpp"

namespace korvel::services::dds::bc {

namespace {

// --- BC1 to BC5 ------------------------------------------------------------------------------------

void rgb565(uint16_t c, int& r, int& g, int& b) {
    // Each field is widened by repeating its top bits in the freed low bits, so both ends of the
    // range are exact: red 31 gives 248 | 7 = 255, red 16 gives 128 | 4 = 132, and 0 stays 0.
    r = (c >> 11) & 31;
    g = (c >> 5) & 63;
    b = c & 31;
    r = (r << 3) | (r >> 2);
    g = (g << 2) | (g >> 4);
    b = (b << 3) | (b >> 2);
}

// Built from single bytes, so neither the alignment of the block nor the byte order of the host
// matters.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The colour half of BC1, BC2 and BC3. `four_colours` forces the opaque four-colour mode (BC2 and
// BC3 always use it); otherwise c0 <= c1 selects three colours and transparent black.
void colour_block(const uint8_t* b, uint8_t out[64], bool four_colours) {
    // The raw 16-bit values are kept beside the expanded colours because their order, not the
    // colours themselves, selects the palette mode.
    const uint16_t c0 = le16(b), c1 = le16(b + 2);
    int pal[4][4];
    rgb565(c0, pal[0][0], pal[0][1], pal[0][2]);
    rgb565(c1, pal[1][0], pal[1][1], pal[1][2]);
    pal[0][3] = pal[1][3] = 255;
    if (four_colours || c0 > c1) {
        for (int ch = 0; ch < 3; ++ch) {
            // Thirds with truncating division: ends of 255 and 0 give 170 for entry 2 and 85 for
            // entry 3.
            pal[2][ch] = (2 * pal[0][ch] + pal[1][ch]) / 3;
            pal[3][ch] = (pal[0][ch] + 2 * pal[1][ch]) / 3;
        }
        pal[2][3] = pal[3][3] = 255;
    } else {
        for (int ch = 0; ch < 3; ++ch) pal[2][ch] = (pal[0][ch] + pal[1][ch]) / 2;
        pal[2][3] = 255;
        // In the three-colour mode index 3 means a transparent pixel, so its alpha is cleared
        // together with its colour.
        pal[3][0] = pal[3][1] = pal[3][2] = pal[3][3] = 0;
    }
    // Two bits a pixel, pixel 0 in the lowest two, row by row. Pixel 5 therefore takes bits 10 and
    // 11.
    const uint32_t idx = le32(b + 4);
    for (int i = 0; i < 16; ++i) {
        const int k = (idx >> (2 * i)) & 3;
        for (int ch = 0; ch < 4; ++ch) out[i * 4 + ch] = static_cast<uint8_t>(pal[k][ch]);
    }
}

// The interpolated single channel of BC3's alpha, BC4 and BC5: 16 values.
void channel_block(const uint8_t* b, uint8_t values[16]) {
    // The order of the two ends is the mode switch: a0 > a1 gives a ramp of eight values, while a0
    // <= a1 gives six values plus exact 0 and 255. Equal ends take the second form.
    const int a0 = b[0], a1 = b[1];
    int pal[8];
    pal[0] = a0;
    pal[1] = a1;
    if (a0 > a1) {
        // Fills entries 2 to 7 in steps of a seventh from a0 towards a1. With a0 = 255 and a1 = 0,
        // entry 2 is 1530 / 7 = 218 and entry 7 is 255 / 7 = 36.
        for (int i = 1; i < 7; ++i) pal[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        // Fills entries 2 to 5 in steps of a fifth. With a0 = 0 and a1 = 255, they are 51, 102,
        // 153 and 204.
        for (int i = 1; i < 5; ++i) pal[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        pal[6] = 0;
        pal[7] = 255;
    }
    // The sixteen 3-bit indices fill 48 bits and cross byte borders (pixel 2 uses bits 6 to 8), so
    // the six bytes are joined into one number before any index is cut out.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(b[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) values[i] = static_cast<uint8_t>(pal[(bits >> (3 * i)) & 7]);
}

// --- BC6H and BC7: a little-endian bit reader over one 16-byte block -------------------------------

class Bits {
public:
    // Copying with memcpy puts no alignment demand on the block. The bit numbering in bit() counts
    // from the lowest bit of the first byte, which relies on the host storing integers
    // little-endian.
    explicit Bits(const uint8_t* b) {
        std::memcpy(&lo_, b, 8);
        std::memcpy(&hi_, b + 8, 8);
    }
    // Looks at an absolute position and leaves the cursor alone, which lets bc6_block read its
    // indices from a fixed offset. The position must be below 128, as a larger one would shift a
    // 64-bit half by 64 or more.
    uint32_t bit(unsigned pos) const { return pos < 64 ? (lo_ >> pos) & 1 : (hi_ >> (pos - 64)) & 1; }
    // The first bit read becomes the lowest bit of the result. A width of 0 returns 0 and does not
    // move the cursor; bc7_block depends on this for fields that a mode does not have.
    uint32_t read(unsigned n) {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) v |= bit(pos_ + i) << i;
        pos_ += n;
        return v;
    }
    unsigned pos() const { return pos_; }

private:
    uint64_t lo_ = 0, hi_ = 0;
    unsigned pos_ = 0;
};

// Two-subset shapes (shared by BC6H and BC7): bit i is the subset of pixel i.
constexpr uint16_t kPartitions2[64] = {
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80, 0xE800, 0xFFE8,
    0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310, 0x3100, 0x8CCE, 0x088C, 0x3110,
    0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA, 0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696,
    0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC, 0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720,
    0xC936, 0x936C, 0x39C6, 0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22};

// Three-subset shapes of BC7: the subset of each pixel.
constexpr uint8_t kPartitions3[64][16] = {
    {0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 1, 2, 2, 2, 2}, {0, 0, 0, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 2, 0, 0, 1, 2, 2, 1, 1, 2, 2, 1, 1}, {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 1, 0, 1, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2}, {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 2, 2},
    {0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}, {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2},
    {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2},
    {0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2}, {0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2},
    {0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2, 1, 2, 2, 2}, {0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0, 2, 2, 2, 0},
    {0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2}, {0, 1, 1, 1, 0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0},
    {0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2}, {0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1},
    {0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2, 0, 2, 2, 2}, {0, 0, 0, 1, 0, 0, 0, 1, 2, 2, 2, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2}, {0, 0, 0, 0, 1, 1, 0, 0, 2, 2, 1, 0, 2, 2, 1, 0},
    {0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1, 0, 0, 0, 0}, {0, 0, 1, 2, 0, 0, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2},
    {0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1, 0, 1, 1, 0}, {0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1},
    {0, 0, 2, 2, 1, 1, 0, 2, 1, 1, 0, 2, 0, 0, 2, 2}, {0, 1, 1, 0, 0, 1, 1, 0, 2, 0, 0, 2, 2, 2, 2, 2},
    {0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1}, {0, 0, 0, 0, 2, 0, 0, 0, 2, 2, 1, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 2, 2, 2}, {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 2, 0, 0, 1, 1},
    {0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 2, 2, 0, 2, 2, 2}, {0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0},
    {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0}, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0},
    {0, 1, 2, 0, 2, 0, 1, 2, 1, 2, 0, 1, 0, 1, 2, 0}, {0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 1, 1},
    {0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0, 1, 1}, {0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2},
    {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1}, {0, 0, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2, 1, 1, 2, 2},
    {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 1, 1}, {0, 2, 2, 0, 1, 2, 2, 1, 0, 2, 2, 0, 1, 2, 2, 1},
    {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 0, 1, 0, 1}, {0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1},
    {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2}, {0, 2, 2, 2, 0, 1, 1, 1, 0, 2, 2, 2, 0, 1, 1, 1},
    {0, 0, 0, 2, 1, 1, 1, 2, 0, 0, 0, 2, 1, 1, 1, 2}, {0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2},
    {0, 2, 2, 2, 0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2}, {0, 0, 0, 2, 1, 1, 1, 2, 1, 1, 1, 2, 0, 0, 0, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2},
    {0, 0, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2},
    {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1}, {0, 2, 2, 2, 1, 2, 2, 2, 0, 2, 2, 2, 1, 2, 2, 2},
    {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 1, 1, 1, 2, 0, 1, 1, 2, 2, 0, 1, 2, 2, 2, 0}};

// The pixel of the second subset (two subsets) whose index has one bit less.
constexpr uint8_t kAnchor2[64] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2,  8, 2, 2, 8,
                                  8,  15, 2,  8,  2,  2,  8,  8,  2,  2,  15, 15, 6,  8,  2,  8,  15, 15, 2, 8, 2, 2,
                                  2,  15, 15, 6,  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2, 15};
// The same for the second and third subsets of three.
constexpr uint8_t kAnchor3Second[64] = {
    3, 3,  15, 15, 8, 3,  15, 15, 8,  8, 6,  6, 6,  5,  3,  3,  3, 3,  8, 15, 3, 3, 6, 10, 5, 8,  8, 6,  8,  5,  15, 15,
    8, 15, 3,  5,  6, 10, 8,  15, 15, 3, 15, 5, 15, 15, 15, 15, 3, 15, 5, 5,  5, 8, 5, 10, 5, 10, 8, 13, 15, 12, 3,  3};
// Indexed by partition number like the table above; is_anchor consults both. Pixel 0 is the anchor
// of the first subset in every shape and so needs no table.
constexpr uint8_t kAnchor3Third[64] = {15, 8, 8,  3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,
                                       15, 8, 15, 3,  15, 8,  15, 8,  3,  15, 6,  10, 15, 15, 10, 8,
                                       15, 3, 15, 10, 10, 8,  9,  10, 6,  15, 8,  15, 3,  6,  6,  8,
                                       15, 3, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8};

// Interpolation weights in 64ths for 2-, 3- and 4-bit indices. Each table is symmetric (entry i
// and its mirror add up to 64), so swapping the two ends and mirroring the index gives the same
// blend.
constexpr int kWeights2[4] = {0, 21, 43, 64};
constexpr int kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr int kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// Any width other than 2 or 3 gets the 16-entry table, so callers must pass 2, 3 or 4 and an index
// that fits that width.
const int* weights_for(unsigned bits) { return bits == 2 ? kWeights2 : bits == 3 ? kWeights3 : kWeights4; }

// With one subset the partition number is ignored. For two, the shape is a bit mask: shape 0 is
// 0xCCCC, so pixels 2 and 3 of each row belong to subset 1 and pixels 0 and 1 to subset 0.
int subset_of(unsigned subsets, unsigned partition, int pixel) {
    if (subsets == 1) return 0;
    if (subsets == 2) return (kPartitions2[partition] >> pixel) & 1;
    return kPartitions3[partition][pixel];
}

// Tells whether the index of this pixel is stored without its top bit, which is then taken as 0. A
// wrong answer for one pixel would shift the indices of the pixels after it.
bool is_anchor(unsigned subsets, unsigned partition, int pixel) {
    if (pixel == 0) return true;
    if (subsets == 2) return pixel == kAnchor2[partition];
    if (subsets == 3) return pixel == kAnchor3Second[partition] || pixel == kAnchor3Third[partition];
    return false;
}

// --- BC7 -------------------------------------------------------------------------------------------

struct Bc7Mode {
    // Apart from the subset count and the two p-bit entries, which act as on/off switches, these
    // are field widths in bits, and 0 means the mode has no such field. A non-zero index2_bits
    // marks the modes whose alpha has its own indices.
    unsigned subsets, partition_bits, rotation_bits, index_selection_bits, colour_bits, alpha_bits, endpoint_pbits,
        shared_pbits, index_bits, index2_bits;
};
// The row number is the mode number. The widths of a row must fill the 128-bit block: mode 6 has 7
// mode bits, 56 endpoint bits, 2 p-bits and 16 × 4 - 1 = 63 index bits.
constexpr Bc7Mode kBc7Modes[8] = {{3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0},
                                  {3, 6, 0, 0, 5, 0, 0, 0, 2, 0}, {2, 6, 0, 0, 7, 0, 1, 0, 2, 0},
                                  {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
                                  {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0}};

// Expands an endpoint channel to 8 bits. The width passed must already include the p-bit; the
// table gives widths from 5 to 8, and 8 needs no work.
int unquantize7(int v, unsigned bits) {
    if (bits >= 8) return v;
    // Replicate the top bits into the low ones.
    int out = v << (8 - bits);
    // One repetition is enough because at least 4 bits are present. A 5-bit 16 gives 128 | 4 =
    // 132, and a 7-bit 127 gives 254 | 1 = 255.
    return out | (out >> bits);
}

// Blends in 64ths, with 32 added to round to nearest: ends 0 and 255 with weight 21 give (5355 +
// 32) >> 6 = 84. BC6H uses it too, with 16-bit ends that still fit an int after the
// multiplication.
int interp(int e0, int e1, int w) { return ((64 - w) * e0 + w * e1 + 32) >> 6; }

// Reads the fields strictly in stream order (mode, partition, rotation, index selection,
// endpoints, p-bits, indices). Each read moves the shared cursor, so these steps cannot be
// reordered.
void bc7_block(const uint8_t* block, uint8_t out[64]) {
    Bits b(block);
    // The mode is stored as a count of zero bits ended by a one: 0, 0, 0, 1 is mode 3. Eight zeros
    // leave the count at 8, beyond the table, and must be handled before the table is indexed.
    unsigned mode = 0;
    while (mode < 8 && b.read(1) == 0) ++mode;
    if (mode == 8) {
        std::memset(out, 0, 64);  // a reserved mode decodes to transparent black
        return;
    }
    const Bc7Mode& m = kBc7Modes[mode];
    const unsigned partition = b.read(m.partition_bits);
    const unsigned rotation = b.read(m.rotation_bits);
    const unsigned index_selection = b.read(m.index_selection_bits);
    const unsigned ns = m.subsets;
    int ep[3][2][4] = {};  // subset, endpoint, channel
    // Endpoints are stored channel by channel: the red of all subsets and ends, then the green,
    // then the blue. The channel must therefore stay the outer loop.
    for (unsigned ch = 0; ch < 3; ++ch)
        for (unsigned s = 0; s < ns; ++s)
            for (unsigned e = 0; e < 2; ++e) ep[s][e][ch] = static_cast<int>(b.read(m.colour_bits));
    if (m.alpha_bits)
        for (unsigned s = 0; s < ns; ++s)
            for (unsigned e = 0; e < 2; ++e) ep[s][e][3] = static_cast<int>(b.read(m.alpha_bits));
    unsigned cbits = m.colour_bits, abits = m.alpha_bits;
    // Each endpoint has its own p-bit, which becomes the new lowest bit of its channels. A 4-bit 9
    // with p = 1 becomes the 5-bit 19.
    if (m.endpoint_pbits) {
        for (unsigned s = 0; s < ns; ++s)
            for (unsigned e = 0; e < 2; ++e) {
                const int p = static_cast<int>(b.read(1));
                // Alpha is shifted even in modes that store none; the value does not matter there,
                // since the expansion below replaces it with 255.
                for (unsigned ch = 0; ch < 4; ++ch) ep[s][e][ch] = (ep[s][e][ch] << 1) | p;
            }
        ++cbits;
        // Grows only when alpha is stored, because a width of 0 is what later marks the mode as
        // opaque.
        if (abits) ++abits;
    } else if (m.shared_pbits) {
        // One bit serves both ends of a subset here, so it is read once per subset instead of once
        // per endpoint.
        for (unsigned s = 0; s < ns; ++s) {
            const int p = static_cast<int>(b.read(1));
            for (unsigned e = 0; e < 2; ++e)
                for (unsigned ch = 0; ch < 4; ++ch) ep[s][e][ch] = (ep[s][e][ch] << 1) | p;
        }
        ++cbits;
        if (abits) ++abits;
    }
    for (unsigned s = 0; s < ns; ++s)
        for (unsigned e = 0; e < 2; ++e) {
            // Has to follow the p-bit step: the widened cbits describes the value only after the
            // extra bit has been appended.
            for (unsigned ch = 0; ch < 3; ++ch) ep[s][e][ch] = unquantize7(ep[s][e][ch], cbits);
            ep[s][e][3] = abits ? unquantize7(ep[s][e][3], abits) : 255;
        }
    unsigned idx1[16], idx2[16] = {};
    for (int i = 0; i < 16; ++i) {
        // An anchor pixel takes one bit less. Mode 0 has three anchors, so its indices take 16 × 3
        // - 3 = 45 bits.
        const unsigned n = is_anchor(ns, partition, i) ? m.index_bits - 1 : m.index_bits;
        idx1[i] = b.read(n);
    }
    // The second index set follows the whole first set. The modes that have one use a single
    // subset, so pixel 0 is its one anchor.
    if (m.index2_bits)
        for (int i = 0; i < 16; ++i) idx2[i] = b.read(i == 0 ? m.index2_bits - 1 : m.index2_bits);
    for (int i = 0; i < 16; ++i) {
        const int s = subset_of(ns, partition, i);
        int px[4];
        if (m.index2_bits) {
            // Colour and alpha have separate indices; the selection bit swaps which set is which.
            const unsigned ci = index_selection ? idx2[i] : idx1[i];
            // Index sets and weight tables are swapped together. In mode 4 one set has 2 bits and
            // the other 3, so a 3-bit index looked up in the 2-bit table would run past its end.
            const unsigned ai = index_selection ? idx1[i] : idx2[i];
            const int* cw = weights_for(index_selection ? m.index2_bits : m.index_bits);
            const int* aw = weights_for(index_selection ? m.index_bits : m.index2_bits);
            for (int ch = 0; ch < 3; ++ch) px[ch] = interp(ep[s][0][ch], ep[s][1][ch], cw[ci]);
            px[3] = interp(ep[s][0][3], ep[s][1][3], aw[ai]);
        } else {
            const int* w = weights_for(m.index_bits);
            for (int ch = 0; ch < 4; ++ch) px[ch] = interp(ep[s][0][ch], ep[s][1][ch], w[idx1[i]]);
        }
        // Rotation 1, 2 or 3 exchanges alpha with red, green or blue. It comes after the blend
        // because the stored alpha slot was blended with its own indices.
        if (rotation) std::swap(px[3], px[rotation - 1]);
        for (int ch = 0; ch < 4; ++ch) out[i * 4 + ch] = static_cast<uint8_t>(px[ch]);
    }
}

// --- BC6H ------------------------------------------------------------------------------------------

// Where each stored bit of a mode goes: field (0..11 = rw gw bw rx gx bx ry gy by rz gz bz, 12 =
// shape index) and bit number, in stream order after the mode bits.
struct Bc6Mode {
    // When transformed is set, the endpoints after the first are stored as signed differences from
    // it, not as full values.
    bool two_regions, transformed;
    // endpoint_bits is the width of the first endpoint and of the rebuilt others; delta_bits gives
    // the stored width of the others for red, green and blue, which may differ.
    unsigned endpoint_bits, delta_bits[3];
    const char* layout;
};

// Layouts: fields "rw", "gx", …, "d" (the shape), each followed by a bit or a run "a-b" (ascending
// or descending), separated by spaces.
constexpr Bc6Mode kBc6Modes[14] = {
    {true,
     true,
     10,
     {5, 5, 5},
     "gy4 by4 bz4 rw0-9 gw0-9 bw0-9 rx0-4 gz4 gy0-3 gx0-4 bz0 gz0-3 bx0-4 bz1 by0-3 ry0-4 bz2 rz0-4 bz3 d0-4"},
    {true,
     true,
     7,
     {6, 6, 6},
     "gy5 gz4 gz5 rw0-6 bz0 bz1 by4 gw0-6 by5 bz2 gy4 bw0-6 bz3 bz5 bz4 rx0-5 gy0-3 gx0-5 gz0-3 bx0-5 by0-3 ry0-5 "
     "rz0-5 d0-4"},
    {true,
     true,
     11,
     {5, 4, 4},
     "rw0-9 gw0-9 bw0-9 rx0-4 rw10 gy0-3 gx0-3 gw10 bz0 gz0-3 bx0-3 bw10 bz1 by0-3 ry0-4 bz2 rz0-4 bz3 d0-4"},
    {true,
     true,
     11,
     {4, 5, 4},
     "rw0-9 gw0-9 bw0-9 rx0-3 rw10 gz4 gy0-3 gx0-4 gw10 gz0-3 bx0-3 bw10 bz1 by0-3 ry0-3 bz0 bz2 rz0-3 gy4 bz3 d0-4"},
    {true,
     true,
     11,
     {4, 4, 5},
     "rw0-9 gw0-9 bw0-9 rx0-3 rw10 by4 gy0-3 gx0-3 gw10 bz0 gz0-3 bx0-4 bw10 by0-3 ry0-3 bz1 bz2 rz0-3 bz4 bz3 d0-4"},
    {true,
     true,
     9,
     {5, 5, 5},
     "rw0-8 by4 gw0-8 gy4 bw0-8 bz4 rx0-4 gz4 gy0-3 gx0-4 bz0 gz0-3 bx0-4 bz1 by0-3 ry0-4 bz2 rz0-4 bz3 d0-4"},
    {true,
     true,
     8,
     {6, 5, 5},
     "rw0-7 gz4 by4 gw0-7 bz2 gy4 bw0-7 bz3 bz4 rx0-5 gy0-3 gx0-4 bz0 gz0-3 bx0-4 bz1 by0-3 ry0-5 rz0-5 d0-4"},
    {true,
     true,
     8,
     {5, 6, 5},
     "rw0-7 bz0 by4 gw0-7 gy5 gy4 bw0-7 gz5 bz4 rx0-4 gz4 gy0-3 gx0-5 gz0-3 bx0-4 bz1 by0-3 ry0-4 bz2 rz0-4 bz3 "
     "d0-4"},
    {true,
     true,
     8,
     {5, 5, 6},
     "rw0-7 bz1 by4 gw0-7 by5 gy4 bw0-7 bz5 bz4 rx0-4 gz4 gy0-3 gx0-4 bz0 gz0-3 bx0-5 by0-3 ry0-4 bz2 rz0-4 bz3 "
     "d0-4"},
    {true,
     false,
     6,
     {6, 6, 6},
     "rw0-5 gz4 bz0 bz1 by4 gw0-5 gy5 by5 bz2 gy4 bw0-5 gz5 bz3 bz5 bz4 rx0-5 gy0-3 gx0-5 gz0-3 bx0-5 by0-3 ry0-5 "
     "rz0-5 d0-4"},
    {false, false, 10, {10, 10, 10}, "rw0-9 gw0-9 bw0-9 rx0-9 gx0-9 bx0-9"},
    {false, true, 11, {9, 9, 9}, "rw0-9 gw0-9 bw0-9 rx0-8 rw10 gx0-8 gw10 bx0-8 bw10"},
    {false, true, 12, {8, 8, 8}, "rw0-9 gw0-9 bw0-9 rx0-7 rw11-10 gx0-7 gw11-10 bx0-7 bw11-10"},
    {false, true, 16, {4, 4, 4}, "rw0-9 gw0-9 bw0-9 rx0-3 rw15-10 gx0-3 gw15-10 bx0-3 bw15-10"},
};

// The mode of a BC6H block from its first bits, or -1 for a reserved mode.
int bc6_mode(Bits& b) {
    // Returns a row of kBc6Modes and leaves the cursor just after the mode bits, where that row's
    // layout starts. Values 0 and 1 are complete modes of two bits; 2 and 3 announce three more.
    const uint32_t two = b.read(2);
    if (two == 0) return 0;
    if (two == 1) return 1;
    // The bits already read stay lowest, so the result always ends in binary 10 or 11. The values
    // 19, 23, 27 and 31 have no case below and give -1.
    const uint32_t five = two | (b.read(3) << 2);
    switch (five) {
        case 2:
            return 2;
        case 6:
            return 3;
        case 10:
            return 4;
        case 14:
            return 5;
        case 18:
            return 6;
        case 22:
            return 7;
        case 26:
            return 8;
        case 30:
            return 9;
        case 3:
            return 10;
        case 7:
            return 11;
        case 11:
            return 12;
        case 15:
            return 13;
        default:
            return -1;
    }
}

// Moves the field's top bit into the sign position and shifts back, copying the sign down: 5-bit
// 31 becomes -1, 15 stays 15. Anything above the field is dropped. The width must be 1 to 32.
int sign_extend(int v, unsigned bits) {
    const int shift = 32 - static_cast<int>(bits);
    return static_cast<int>(static_cast<uint32_t>(v) << shift) >> shift;
}

// Scales an endpoint of the given width to the 16-bit range used for blending. The extremes are
// handled apart so that they land exactly on the ends of the range; a 10-bit unsigned 512 gives
// 32800.
int unquantize6(int v, unsigned bits, bool is_signed) {
    if (!is_signed) {
        if (bits >= 15) return v;
        if (v == 0) return 0;
        if (v == (1 << bits) - 1) return 0xFFFF;
        return ((v << 16) + 0x8000) >> bits;
    }
    // Signed values are scaled by magnitude and get their sign back at the end, so v and -v give
    // mirrored results. At 10 bits, 511 and both -511 and -512 reach the limit of 0x7FFF in size.
    if (bits >= 16) return v;
    bool neg = v < 0;
    int a = neg ? -v : v;
    int q;
    if (a == 0)
        q = 0;
    else if (a >= (1 << (bits - 1)) - 1)
        q = 0x7FFF;
    else
        q = ((a << 15) + 0x4000) >> (bits - 1);
    return neg ? -q : q;
}

// A half-precision float (as its 16 bits) to 0..255: clamped to [0, 1].
uint8_t half_to_unorm8(uint16_t h) {
    const int sign = h >> 15, exp = (h >> 10) & 31, mant = h & 1023;
    if (sign) return 0;
    float f;
    // Exponent 0 holds zero and the subnormals, which lack the implicit leading bit. Exponent 31
    // is infinity, shown as full brightness, or NaN, shown as 0. For the rest 0x3800 gives 1024 ×
    // 2^-11 = 0.5, which rounds to 128.
    if (exp == 0)
        f = std::ldexp(static_cast<float>(mant), -24);
    else if (exp == 31)
        f = mant ? 0.0f : 1.0f;
    else
        f = std::ldexp(static_cast<float>(mant | 1024), exp - 25);
    f = std::clamp(f, 0.0f, 1.0f);
    return static_cast<uint8_t>(std::lround(f * 255.0f));
}

// Scales the blended value into the bit pattern of a half float. The largest unsigned input,
// 0xFFFF, gives 0x7BFF, the greatest finite half; signed 0x7FFF gives the same.
uint16_t finish_unquantize(int v, bool is_signed) {
    if (!is_signed) return static_cast<uint16_t>((v * 31) >> 6);
    // Half floats store sign and magnitude, so a negative value is scaled as positive and then
    // gets the top bit set.
    if (v < 0) return static_cast<uint16_t>(0x8000 | ((-v * 31) >> 5));
    return static_cast<uint16_t>((v * 31) >> 5);
}

void bc6_block(const uint8_t* block, uint8_t out[64], bool is_signed) {
    Bits b(block);
    const int mi = bc6_mode(b);
    if (mi < 0) {
        // A reserved mode gives opaque black, since this format has no alpha; the BC7 decoder
        // gives transparent black instead.
        for (int i = 0; i < 16; ++i) {
            out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = 0;
            out[i * 4 + 3] = 255;
        }
        return;
    }
    const Bc6Mode& m = kBc6Modes[mi];
    int f[12] = {};  // rw gw bw rx gx bx ry gy by rz gz bz
    unsigned shape = 0;
    const char* p = m.layout;
    // Interprets the layout text, taking one stream bit for each bit it names. For "gy4", g is
    // channel 1 and y is group 2, so the next bit goes to bit 4 of field 2 × 3 + 1 = 7.
    while (*p) {
        while (*p == ' ') ++p;
        if (!*p) break;
        int field;
        if (*p == 'd') {
            field = 12;
            ++p;
        } else {
            const int ch = p[0] == 'r' ? 0 : p[0] == 'g' ? 1 : 2;
            const int ep = p[1] == 'w' ? 0 : p[1] == 'x' ? 1 : p[1] == 'y' ? 2 : 3;
            field = ep * 3 + ch;
            p += 2;
        }
        int from = 0;
        while (*p >= '0' && *p <= '9') from = from * 10 + (*p++ - '0');
        int to = from;
        if (*p == '-') {
            ++p;
            to = 0;
            while (*p >= '0' && *p <= '9') to = to * 10 + (*p++ - '0');
        }
        // Some runs are stored from the top down: "rw15-10" takes bit 15 first and bit 10 last.
        const int step = to >= from ? 1 : -1;
        // The end test sits after the body so that both ends of a run are included in either
        // direction, and a single number is a run of one.
        for (int bit = from;; bit += step) {
            const int v = static_cast<int>(b.read(1));
            if (field == 12)
                shape |= static_cast<unsigned>(v) << bit;
            else
                f[field] |= v << bit;
            if (bit == to) break;
        }
    }
    const unsigned regions = m.two_regions ? 2 : 1;
    const unsigned eb = m.endpoint_bits;
    // Endpoints: region r, end e → index (r * 2 + e) into the w, x, y, z groups.
    int ep[4][3];
    for (int ch = 0; ch < 3; ++ch)
        for (int g = 0; g < 4; ++g) ep[g][ch] = f[g * 3 + ch];
    // Keeps a sum of base and difference within the endpoint width, so it wraps: at 10 bits, 1020
    // + 10 gives 1030 & 1023 = 6.
    const int mask = (1 << eb) - 1;
    for (int ch = 0; ch < 3; ++ch) {
        // The first endpoint is settled before the others, which add their differences to it.
        if (is_signed) ep[0][ch] = sign_extend(ep[0][ch], eb);
        for (unsigned g = 1; g < regions * 2; ++g) {
            if (m.transformed) {
                // Differences are signed even in the unsigned format, and each channel has its own
                // width.
                int d = sign_extend(ep[g][ch], m.delta_bits[ch]);
                ep[g][ch] = (ep[0][ch] + d) & mask;
                // Masking cut the sum to raw bits, so the signed format needs its sign restored.
                if (is_signed) ep[g][ch] = sign_extend(ep[g][ch], eb);
            } else if (is_signed) {
                ep[g][ch] = sign_extend(ep[g][ch], eb);
            }
        }
    }
    for (unsigned g = 0; g < regions * 2; ++g)
        for (int ch = 0; ch < 3; ++ch) ep[g][ch] = unquantize6(ep[g][ch], eb, is_signed);
    const unsigned ib = m.two_regions ? 3 : 4;
    const int* w = weights_for(ib);
    Bits ib_reader(block);
    // Indices fill the end of the block from a fixed bit: two regions need 16 × 3 - 2 = 46 bits,
    // from bit 82, and one region needs 16 × 4 - 1 = 63, from bit 65.
    unsigned pos = m.two_regions ? 82 : 65;
    for (int i = 0; i < 16; ++i) {
        const unsigned n = is_anchor(regions, shape, i) ? ib - 1 : ib;
        unsigned idx = 0;
        for (unsigned k = 0; k < n; ++k) idx |= ib_reader.bit(pos + k) << k;
        pos += n;
        const int r = regions == 2 ? subset_of(2, shape, i) : 0;
        for (int ch = 0; ch < 3; ++ch) {
            // The blend works on the scaled integers; conversion to a half float and then to 8
            // bits comes last, pixel by pixel.
            const int v = interp(ep[r * 2][ch], ep[r * 2 + 1][ch], w[idx]);
            out[i * 4 + ch] = half_to_unorm8(finish_unquantize(v, is_signed));
        }
        out[i * 4 + 3] = 255;
    }
}

}  // namespace

size_t block_bytes(Kind k) { return k == Kind::BC1 || k == Kind::BC4 ? 8 : 16; }

uint64_t required_bytes(Kind k, uint32_t width, uint32_t height) {
    // Widened to 64 bits before 3 is added, so sizes near the 32-bit limit do not wrap. A 5 × 5
    // BC1 picture needs 2 × 2 × 8 = 32 bytes.
    return ((static_cast<uint64_t>(width) + 3) / 4) * ((static_cast<uint64_t>(height) + 3) / 4) * block_bytes(k);
}

void decode_block(Kind k, const uint8_t* block, uint8_t out[64]) {
    switch (k) {
        case Kind::BC1:
            colour_block(block, out, false);
            break;
        case Kind::BC2: {
            // The colour half is the second one. It must be decoded first, because it writes alpha
            // 255 to each pixel and the loop below then replaces it.
            colour_block(block + 8, out, true);
            for (int i = 0; i < 16; ++i) {
                // Explicit 4-bit alpha, two pixels a byte with the low half first. Multiplying by
                // 17 spreads 0 to 15 evenly over 0 to 255.
                const int nibble = (block[i / 2] >> (4 * (i % 2))) & 15;
                out[i * 4 + 3] = static_cast<uint8_t>(nibble * 17);
            }
            break;
        }
        case Kind::BC3: {
            colour_block(block + 8, out, true);
            uint8_t a[16];
            channel_block(block, a);
            for (int i = 0; i < 16; ++i) out[i * 4 + 3] = a[i];
            break;
        }
        case Kind::BC4: {
            uint8_t r[16];
            channel_block(block, r);
            for (int i = 0; i < 16; ++i) {
                out[i * 4] = r[i];
                out[i * 4 + 1] = out[i * 4 + 2] = 0;
                out[i * 4 + 3] = 255;
            }
            break;
        }
        case Kind::BC5: {
            // Two independent channel halves, red then green. Blue is written as 0 and not derived
            // from the other two.
            uint8_t r[16], g[16];
            channel_block(block, r);
            channel_block(block + 8, g);
            for (int i = 0; i < 16; ++i) {
                out[i * 4] = r[i];
                out[i * 4 + 1] = g[i];
                out[i * 4 + 2] = 0;
                out[i * 4 + 3] = 255;
            }
            break;
        }
        case Kind::BC6HUnsigned:
            bc6_block(block, out, false);
            break;
        case Kind::BC6HSigned:
            bc6_block(block, out, true);
            break;
        case Kind::BC7:
            bc7_block(block, out);
            break;
    }
}

void decode(Kind k, const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint8_t* rgba,
            size_t rgba_size) {
    // Both sizes are checked before the first block, so a throw leaves the output untouched.
    const uint64_t need = required_bytes(k, width, height);
    if (size < need) throw Error::format("data too short: {} < {}", size, need);
    const uint64_t out_need = static_cast<uint64_t>(width) * height * 4;
    if (rgba_size < out_need) throw Error::format("buffer too small: {} < {}", rgba_size, out_need);
    const size_t bb = block_bytes(k);
    const uint32_t bw = (width + 3) / 4, bh = (height + 3) / 4;
    uint8_t px[64];
    for (uint32_t by = 0; by < bh; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx) {
            decode_block(k, data + (static_cast<uint64_t>(by) * bw + bx) * bb, px);
            for (uint32_t y = 0; y < 4; ++y) {
                const uint32_t py = by * 4 + y;
                // Blocks at the right and bottom edges are stored whole but may reach past the
                // picture. At a width of 5 the second block column gives just its first pixel of
                // each row.
                if (py >= height) break;
                for (uint32_t x = 0; x < 4; ++x) {
                    const uint32_t pxx = bx * 4 + x;
                    if (pxx >= width) break;
                    std::memcpy(rgba + (static_cast<uint64_t>(py) * width + pxx) * 4, px + (y * 4 + x) * 4, 4);
                }
            }
        }
}

}  // namespace korvel::services::dds::bc
