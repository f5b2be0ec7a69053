// DDS textures: hand-made blocks of every BC kind with pixels worked out by hand, random BC1–BC3
// textures against ImageMagick's decoder, the header rules and their errors, the size bound, and the
// cached RGBA PNG with its command.
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <random>

#include "commands/registry.hpp"
#include "artifact_cache/registration.hpp"
#include "commands/thumbnails.hpp"
#include "lib/command_table.hpp"
#include "services/dds/bc.hpp"
#include "services/dds/dds.hpp"
#include "services/thumbnails/dds_preview.hpp"
#include "thumbnails/media_support.hpp"
#include "services/thumbnails/thumbnails.hpp"
#include "support/fake_app.hpp"

using namespace korvel;
using namespace korvel::services::thumbnails;
namespace dds = korvel::services::dds;
namespace bc = korvel::services::dds::bc;
using namespace media_test;

namespace {

// One expected pixel: its place in the 4 × 4 block, counted row by row from 0 to 15, and its RGBA
// bytes.
struct Px {
    int index;
    int r, g, b, a;
};

// `block` must hold one whole block for its kind, 8 bytes for BC1 and BC4 and 16 for the others.
// Only the pixels listed in `expect` are compared.
struct BlockCase {
    const char* name;
    bc::Kind kind;
    std::string block;
    std::vector<Px> expect;
};

// Builds the two 16-bit colour endpoints that open a BC1 colour block; callers append the 32 bits
// of pixel indices. The order matters, since in BC1 it selects between four colours and three.
std::string u16s(uint16_t a, uint16_t b) { return le16s(a) + le16s(b); }

// An interpolated-channel block (BC3 alpha, BC4, BC5): two endpoints and 3-bit indices.
std::string channel(uint8_t a0, uint8_t a1, const std::vector<int>& idx) {
    // Sixteen 3-bit indices fill 48 bits, written as six bytes with the lowest first. A shorter
    // list repeats, so {2} gives index 2 to all pixels; an empty list is not allowed, because its
    // size is a divisor.
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) bits |= static_cast<uint64_t>(idx[i % idx.size()] & 7) << (3 * i);
    std::string s{static_cast<char>(a0), static_cast<char>(a1)};
    for (int i = 0; i < 6; ++i) s.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    return s;
}

// seq(8) passed to channel() gives pixel i the index i % 8, so the first two rows show all eight
// values.
std::vector<int> seq(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(i);
    return v;
}

// A one-region block with 10-bit endpoints stored directly. The first pixel has index 0 and shows
// the first endpoint; the others have index 15 and show the second. The first index takes only
// three bits, as the format implies its top bit to be zero.
std::string bc6_mode11(bool, uint32_t r0, uint32_t g0, uint32_t b0, uint32_t r1, uint32_t g1, uint32_t b1) {
    BitWriter w;
    w.put(3, 5).put(r0, 10).put(g0, 10).put(b0, 10).put(r1, 10).put(g1, 10).put(b1, 10);
    w.put(0, 3);
    for (int i = 1; i < 16; ++i) w.put(15, 4);
    // 5 mode bits, 60 endpoint bits, 3 bits for the first index and 15 × 4 for the rest make
    // exactly 128. The check catches a field of the wrong width.
    EXPECT_EQ(w.pos(), 128u);
    return w.block();
}

// The second endpoint is stored as signed 9-bit differences from the first. The first has 11 bits:
// the low ten come early in the block, and the top one follows the difference of its channel.
std::string bc6_mode12(uint32_t rw, uint32_t gw, uint32_t bw, int dr, int dg, int db) {
    BitWriter w;
    // Keeps the low nine bits in two's complement, so -200 is stored as 312.
    auto d9 = [](int d) { return static_cast<uint32_t>(d) & 511; };
    w.put(7, 5).put(rw & 1023, 10).put(gw & 1023, 10).put(bw & 1023, 10);
    w.put(d9(dr), 9).put(rw >> 10, 1).put(d9(dg), 9).put(gw >> 10, 1).put(d9(db), 9).put(bw >> 10, 1);
    w.put(0, 3);
    for (int i = 1; i < 16; ++i) w.put(15, 4);
    EXPECT_EQ(w.pos(), 128u);
    return w.block();
}

// The names serve as more than labels: LayoutsAndLevels looks up "BC7 mode 6" by its text, so
// renaming that case leaves it without a block.
std::vector<BlockCase> block_cases() {
    std::vector<BlockCase> c;
    c.push_back({"BC1 both endpoints red",
                 bc::Kind::BC1,
                 u16s(0xF800, 0xF800) + le32s(0),
                 {{0, 255, 0, 0, 255}, {15, 255, 0, 0, 255}}});
    // The byte E4 is 11 10 01 00 in binary, and the lowest bits belong to the leftmost pixel, so
    // each row takes indices 0, 1, 2, 3. The first endpoint is larger, so the two extra colours
    // lie at thirds: 170 and 85.
    c.push_back({"BC1 four colours",
                 bc::Kind::BC1,
                 u16s(0xFFFF, 0x0000) + le32s(0xE4E4E4E4),
                 {{0, 255, 255, 255, 255}, {1, 0, 0, 0, 255}, {2, 170, 170, 170, 255}, {3, 85, 85, 85, 255}}});
    // With the first endpoint not larger, index 2 is the midpoint, 255 / 2 = 127, and index 3 is
    // transparent black.
    c.push_back({"BC1 three colours and transparent black",
                 bc::Kind::BC1,
                 u16s(0x0000, 0xFFFF) + le32s(0xE4E4E4E4),
                 {{0, 0, 0, 0, 255}, {1, 255, 255, 255, 255}, {2, 127, 127, 127, 255}, {3, 0, 0, 0, 0}}});
    {
        std::string alpha;
        // Pixel n gets the 4-bit alpha n, the even pixel in the low half of each byte. Decoding
        // multiplies by 17, so pixel 9 has alpha 153.
        for (int i = 0; i < 8; ++i) alpha.push_back(static_cast<char>((2 * i) | ((2 * i + 1) << 4)));
        // c0 < c1 would be three colours in BC1; BC2 always takes four.
        c.push_back({"BC2 explicit alpha, four colours",
                     bc::Kind::BC2,
                     alpha + u16s(0x001F, 0xF800) + le32s(0xFFFFFFFF),
                     {{0, 170, 0, 85, 0}, {1, 170, 0, 85, 17}, {9, 170, 0, 85, 153}, {15, 170, 0, 85, 255}}});
    }
    // The first endpoint is larger, so six values are spaced between the two in sevenths: index 2
    // is 255 × 6 / 7 = 218 and index 7 is 255 / 7 = 36.
    c.push_back({"BC3 eight alpha values",
                 bc::Kind::BC3,
                 channel(255, 0, seq(8)) + u16s(0xF800, 0xF800) + le32s(0),
                 {{0, 255, 0, 0, 255},
                  {1, 255, 0, 0, 0},
                  {2, 255, 0, 0, 218},
                  {3, 255, 0, 0, 182},
                  {4, 255, 0, 0, 145},
                  {5, 255, 0, 0, 109},
                  {6, 255, 0, 0, 72},
                  {7, 255, 0, 0, 36}}});
    // With the endpoints the other way round only four values are interpolated, in fifths (51 to
    // 204), and indices 6 and 7 mean exactly 0 and 255.
    c.push_back({"BC3 six alpha values with 0 and 255",
                 bc::Kind::BC3,
                 channel(0, 255, seq(8)) + u16s(0x07E0, 0x07E0) + le32s(0),
                 {{2, 0, 255, 0, 51}, {5, 0, 255, 0, 204}, {6, 0, 255, 0, 0}, {7, 0, 255, 0, 255}}});
    c.push_back({"BC4 in red",
                 bc::Kind::BC4,
                 channel(255, 0, seq(8)),
                 {{0, 255, 0, 0, 255}, {2, 218, 0, 0, 255}, {7, 36, 0, 0, 255}}});
    // The first half of the block goes to red and the second to green. Index 2 of the falling pair
    // is 218, and index 7 of the rising pair is the fixed 255.
    c.push_back({"BC5 red and green",
                 bc::Kind::BC5,
                 channel(255, 0, {2}) + channel(0, 255, {7}),
                 {{0, 218, 255, 0, 255}, {15, 218, 255, 0, 255}}});
    // Endpoint 462 expands to the half float 0x3801, just above 0.5, which becomes 128 in eight
    // bits.
    c.push_back({"BC6H unsigned, one region, 10-bit endpoints",
                 bc::Kind::BC6HUnsigned,
                 bc6_mode11(false, 0, 0, 0, 462, 462, 462),
                 {{0, 0, 0, 0, 255}, {1, 128, 128, 128, 255}, {15, 128, 128, 128, 255}}});
    // The second endpoint works out as 1100 - 200 = 900 in red and 924 - 100 = 824 in the other
    // channels. Red needs its 11th bit: without it 1100 would read as 76. At full size red lies
    // above 1.0 and is cut to 255.
    c.push_back({"BC6H unsigned, transformed deltas and the 11th endpoint bit",
                 bc::Kind::BC6HUnsigned,
                 bc6_mode12(1100, 924, 924, -200, -100, -100),
                 {{0, 255, 127, 127, 255}, {5, 104, 47, 47, 255}}});
    // 1024 - 231 is -231 in ten-bit two's complement. Green is therefore negative and comes out as
    // 0, while red 231 gives 130.
    c.push_back({"BC6H signed: a negative value is black",
                 bc::Kind::BC6HSigned,
                 bc6_mode11(true, 0, 0, 0, 231, 1024 - 231, 0),
                 {{0, 0, 0, 0, 255}, {3, 130, 0, 0, 255}}});
    {
        // Mode 10 (two regions, 6-bit endpoints, not transformed), shape 0: columns 2–3 are region 1,
        // whose two endpoints are set to 63 on every channel bit by bit where the mode keeps them.
        std::string b(16, '\0');
        // Bits are numbered from the lowest bit of byte 0 upwards, through the whole 128-bit
        // block.
        auto set = [&](unsigned bit) { b[bit / 8] = static_cast<char>(b[bit / 8] | (1 << (bit % 8))); };
        for (unsigned bit : {1u, 2u, 3u, 4u}) set(bit);                                              // mode bits 11110
        for (unsigned bit = 65; bit <= 76; ++bit) set(bit);                                          // ry, rz
        for (unsigned bit : {41u, 42u, 43u, 44u, 24u, 21u, 51u, 52u, 53u, 54u, 11u, 31u}) set(bit);  // gy, gz
        for (unsigned bit : {61u, 62u, 63u, 64u, 14u, 22u, 12u, 13u, 23u, 32u, 34u, 33u}) set(bit);  // by, bz
        // The index bits stay zero, so each pixel shows the first endpoint of its region. Pixel 5
        // is in column 1 and so black; pixels 2 and 15 are in columns 2 and 3 and so white.
        c.push_back({"BC6H two regions",
                     bc::Kind::BC6HUnsigned,
                     b,
                     {{0, 0, 0, 0, 255}, {5, 0, 0, 0, 255}, {2, 255, 255, 255, 255}, {15, 255, 255, 255, 255}}});
    }
    {
        BitWriter w;  // mode 19 is reserved
        w.put(19, 5);
        // A reserved BC6H mode is expected to give opaque black, whereas the reserved BC7 mode at
        // the end of the list gives transparent black.
        c.push_back({"BC6H reserved mode", bc::Kind::BC6HUnsigned, w.block(), {{0, 0, 0, 0, 255}}});
    }
    {
        BitWriter w;  // mode 6: one subset, 7-bit colour and alpha, a p-bit per endpoint, 4-bit indices
        w.put(1u << 6, 7);
        // Each channel runs from 0 to 127 in seven bits. The p-bits 0 and 1 below are appended as
        // the lowest bit, which makes the endpoints exactly 0 and 255.
        for (int ch = 0; ch < 4; ++ch) w.put(0, 7).put(127, 7);
        w.put(0, 1).put(1, 1);
        // Pixel 0 has index 0 in three bits, pixel 1 has 15 and shows the second endpoint, and
        // pixel 2 has 8. The weight of index 8 is 34 of 64, so (255 × 34 + 32) / 64 = 135.
        w.put(0, 3).put(15, 4).put(8, 4);
        for (int i = 3; i < 16; ++i) w.put(0, 4);
        EXPECT_EQ(w.pos(), 128u);
        c.push_back({"BC7 mode 6",
                     bc::Kind::BC7,
                     w.block(),
                     {{0, 0, 0, 0, 0}, {1, 255, 255, 255, 255}, {2, 135, 135, 135, 135}, {3, 0, 0, 0, 0}}});
    }
    {
        BitWriter w;  // mode 1, shape 0: columns 0–1 are subset 0, columns 2–3 subset 1
        w.put(2, 2).put(0, 6);
        for (uint32_t v : {63u, 63u, 0u, 0u}) w.put(v, 6);  // red
        for (int i = 0; i < 4; ++i) w.put(0, 6);            // green
        for (uint32_t v : {0u, 0u, 63u, 63u}) w.put(v, 6);  // blue
        // The p-bit is shared by both endpoints of a subset. With 0, the value 63 becomes 126 in
        // seven bits and 253 in eight. With 1, the value 0 becomes 1 and then 2, which is why
        // subset 1 has a trace of red and green.
        w.put(0, 1).put(1, 1);                              // shared p-bits
        w.put(0, 46);
        EXPECT_EQ(w.pos(), 128u);
        c.push_back({"BC7 mode 1, two subsets",
                     bc::Kind::BC7,
                     w.block(),
                     {{0, 253, 0, 0, 255}, {5, 253, 0, 0, 255}, {2, 2, 2, 255, 255}, {15, 2, 2, 255, 255}}});
    }
    {
        BitWriter w;  // mode 5 with rotation 1: alpha and red trade places
        w.put(1u << 5, 6).put(1, 2);
        // Before the swap the pixel has red 255 and alpha 0. Afterwards red is 0 and alpha 255, so
        // the expected result is opaque black.
        w.put(127, 7).put(127, 7).put(0, 7).put(0, 7).put(0, 7).put(0, 7);
        w.put(0, 8).put(0, 8);
        w.put(0, 31).put(0, 31);
        EXPECT_EQ(w.pos(), 128u);
        c.push_back({"BC7 mode 5 rotation", bc::Kind::BC7, w.block(), {{0, 0, 0, 0, 255}}});
    }
    c.push_back({"BC7 reserved mode", bc::Kind::BC7, std::string(16, '\0'), {{0, 0, 0, 0, 0}}});
    return c;
}

// Returns the path it wrote, so a call can stand directly inside a decode call.
fs::path write_dds(const fs::path& p, const DdsSpec& spec, const std::string& data) {
    write_file(p, dds_file(spec, data));
    return p;
}

}  // namespace

TEST(DdsBlocks, EveryKindDecodesHandMadeBlocks) {
    for (const auto& c : block_cases()) {
        // One decoded block: 16 pixels of four bytes, in the row order that Px::index counts in.
        uint8_t out[64];
        bc::decode_block(c.kind, reinterpret_cast<const uint8_t*>(c.block.data()), out);
        for (const auto& e : c.expect) {
            const uint8_t* p = out + e.index * 4;
            EXPECT_EQ(std::vector<int>({p[0], p[1], p[2], p[3]}), std::vector<int>({e.r, e.g, e.b, e.a}))
                << c.name << ", pixel " << e.index;
        }
    }
}

// Random blocks exercise both colour modes and both alpha modes; ImageMagick decodes the same files.
TEST(DdsBlocks, RandomBc1ToBc3MatchImageMagick) {
    korvel::testing::TempDir d;
    std::mt19937 rng(7);
    // 30 × 22 pixels take 8 × 6 blocks, and the last column and the last row of blocks each keep
    // only two of their four pixels.
    const uint32_t w = 30, h = 22;  // edge blocks are cut
    for (const char* fourcc : {"DXT1", "DXT3", "DXT5"}) {
        const size_t bb = std::string(fourcc) == "DXT1" ? 8 : 16;
        std::string data;
        // The raw generator output is used without a distribution, so the same bytes come out with
        // any standard library.
        for (size_t i = 0; i < ((w + 3) / 4) * ((h + 3) / 4) * bb; ++i) data.push_back(static_cast<char>(rng() & 0xFF));
        DdsSpec spec;
        spec.width = w;
        spec.height = h;
        spec.pf_flags = 0x4;
        spec.fourcc = cc(fourcc);
        const fs::path f = write_dds(d / (std::string(fourcc) + ".dds"), spec, data);
        const auto ours = dds::decode_dds(f);
        const fs::path ref = d / (std::string(fourcc) + ".rgba");
        // The rgba: output is bare pixel bytes without a header, so it lines up byte for byte with
        // our pixel buffer.
        sh(fmt::format("convert {} -depth 8 rgba:{}", q(f), q(ref)));
        const std::string theirs = read_file(ref);
        // Must stop the test on a mismatch, because the loop indexes our buffer with the size of
        // the other one.
        ASSERT_EQ(theirs.size(), ours.pixels.size()) << fourcc;
        int worst = 0;
        size_t where = 0;
        for (size_t i = 0; i < theirs.size(); ++i) {
            // The bytes go through uint8_t first, since a plain char may be signed and 200 would
            // turn into -56.
            const int diff = std::abs(static_cast<int>(static_cast<uint8_t>(theirs[i])) - ours.pixels[i]);
            // Where a pixel is fully transparent its colour carries no meaning.
            if (i % 4 != 3 && static_cast<uint8_t>(theirs[i - i % 4 + 3]) == 0 && ours.pixels[i - i % 4 + 3] == 0)
                continue;
            if (diff > worst) worst = diff, where = i;
        }
        // A difference of up to 2 is allowed for interpolated values that two decoders round
        // differently. The position names the first byte with the largest difference.
        EXPECT_LE(worst, 2) << fourcc << ": byte " << where << " (pixel " << where / 4 << ", channel " << where % 4
                            << ")";
    }
}

TEST(Dds, HeaderRulesAndErrors) {
    korvel::testing::TempDir d;
    // Writes one file, replacing the last, and returns the message of the failed decode, so each
    // rule below needs only a header and some data.
    auto error = [&](const DdsSpec& spec, const std::string& data) {
        const fs::path f = write_dds(d / "t.dds", spec, data);
        return error_of([&] { dds::decode_dds(f); });
    };
    DdsSpec bc1;
    bc1.pf_flags = 0x4;
    bc1.fourcc = cc("DXT1");
    const std::string red_block = u16s(0xF800, 0xF800) + le32s(0);

    write_file(d / "x.dds", "DDX " + std::string(200, '\0'));
    // Only the start of the message is checked here and in similar lines; the rest is left open.
    EXPECT_EQ(error_of([&] { dds::decode_dds(d / "x.dds"); }).rfind("Invalid DDS: ", 0), 0u);
    DdsSpec bad_size = bc1;
    bad_size.header_size = 123;
    EXPECT_EQ(error(bad_size, red_block), "Invalid DDS: header size 123 is not 124");
    DdsSpec zero = bc1;
    zero.width = 0;
    EXPECT_EQ(error(zero, red_block + red_block), "DDS has zero dimensions");
    EXPECT_EQ(error_of([&] { dds::decode_dds(d / "missing.dds"); }),
              "Failed to read DDS file: No such file or directory");

    DdsSpec f16;
    f16.dxgi = 10;  // R16G16B16A16_FLOAT
    EXPECT_EQ(error(f16, std::string(4 * 4 * 8, '\0')), "Unsupported DXGI format: R16G16B16A16_Float");
    DdsSpec r565;
    r565.pf_flags = 0x40;
    r565.bits = 16;
    r565.r = 0xF800, r565.g = 0x7E0, r565.b = 0x1F;
    EXPECT_EQ(error(r565, std::string(32, '\0')), "Unsupported D3D format: R5G6B5");
    DdsSpec odd = r565;
    odd.r = 0x1234;  // no format has these masks
    EXPECT_EQ(error(odd, std::string(32, '\0')), "Could not determine DDS pixel format");
    DdsSpec bgra;
    bgra.dxgi = 87;  // B8G8R8A8_UNORM, with a stated linear size below the level's bytes
    bgra.linear_size = 40;
    // The stated 40 bytes are compared with sixteen pixels of four bytes, so the shortage is
    // reported by the pixel reader.
    EXPECT_EQ(error(bgra, std::string(40, '\0')), "BGRA8 data too short: 40 < 64");
    // Four bytes are half a BC1 block. No linear size is set here, and the shortage is reported as
    // a data error instead of a failed decode.
    EXPECT_EQ(error(bc1, std::string(4, '\0')).rfind("DDS data error: ", 0), 0u);
    DdsSpec dxt2 = bc1;  // DXT2 decodes as BC2 under its legacy label
    dxt2.fourcc = cc("DXT2");
    dxt2.linear_size = 8;
    // A BC2 block takes 16 bytes, so 8 are too few. The message says DXT3 although the header says
    // DXT2.
    EXPECT_EQ(error(dxt2, std::string(8, '\0')), "DXT3 decode failed: data too short: 8 < 16");
    // Claimed sizes far beyond any texture fail before a pixel buffer exists.
    DdsSpec huge = bc1;
    huge.width = huge.height = 100000;
    huge.linear_size = 8;
    EXPECT_EQ(error(huge, red_block).rfind("DDS dimensions 100000 × 100000 are too large", 0), 0u);
    DdsSpec big = bc1;  // inside the bound, but the data covers one block only
    big.width = big.height = 8192;
    big.linear_size = 8;
    // 8192 / 4 = 2048 blocks each way at 8 bytes. The image passes the size bound, and the amount
    // of data is what stops it.
    EXPECT_EQ(error(big, red_block), fmt::format("BC1 decode failed: data too short: 8 < {}", 2048u * 2048u * 8u));
}

TEST(Dds, LayoutsAndLevels) {
    korvel::testing::TempDir d;
    auto decode = [&](const DdsSpec& spec, const std::string& data) {
        return dds::decode_dds(write_dds(d / "t.dds", spec, data));
    };
    auto pixel = [](const dds::RgbaImage& img, uint32_t x, uint32_t y) {
        // Widened before the multiplication, so the offset is computed in size_t and not in 32
        // bits.
        const uint8_t* p = img.pixels.data() + (static_cast<size_t>(y) * img.width + x) * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    DdsSpec bc1;
    bc1.pf_flags = 0x4;
    bc1.fourcc = cc("DXT1");
    bc1.width = 5;
    bc1.height = 3;
    const std::string red = u16s(0xF800, 0xF800) + le32s(0), blue = u16s(0x001F, 0x001F) + le32s(0);
    auto img = decode(bc1, red + blue);  // 2 × 1 blocks for 5 × 3 pixels
    EXPECT_EQ(img.width, 5u);
    EXPECT_EQ(img.height, 3u);
    // x = 3 is the last column of the first block and x = 4 the first column of the second, so
    // this pair of checks pins the block boundary.
    EXPECT_EQ(pixel(img, 3, 2), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(img, 4, 0), (std::vector<int>{0, 0, 255, 255}));

    DdsSpec argb;  // A8R8G8B8 stored as blue, green, red, alpha
    argb.pf_flags = 0x41;
    argb.bits = 32;
    argb.r = 0xFF0000, argb.g = 0xFF00, argb.b = 0xFF, argb.a = 0xFF000000;
    argb.width = argb.height = 1;
    // The length is given because the text starts with zero bytes, which would otherwise end it at
    // once. The bytes are blue 0, green 0, red 255, alpha 255.
    EXPECT_EQ(pixel(decode(argb, std::string("\x00\x00\xff\xff", 4)), 0, 0), (std::vector<int>{255, 0, 0, 255}));
    DdsSpec xrgb = argb;  // X8R8G8B8: the fourth byte is no alpha
    xrgb.pf_flags = 0x40;
    xrgb.a = 0;
    // The stored fourth byte is 0, yet alpha has to be 255: without an alpha channel a pixel is
    // opaque.
    EXPECT_EQ(pixel(decode(xrgb, std::string("\x10\x20\x30\x00", 4)), 0, 0), (std::vector<int>{0x30, 0x20, 0x10, 255}));
    DdsSpec abgr = argb;
    // Swapping the red and blue masks makes the stored order red, green, blue, alpha, so the bytes
    // come out unchanged.
    abgr.r = 0xFF, abgr.b = 0xFF0000;
    EXPECT_EQ(pixel(decode(abgr, std::string("\x10\x20\x30\x40", 4)), 0, 0),
              (std::vector<int>{0x10, 0x20, 0x30, 0x40}));
    DdsSpec rgb24 = xrgb;
    rgb24.bits = 24;
    EXPECT_EQ(pixel(decode(rgb24, std::string("\x10\x20\x30", 3)), 0, 0), (std::vector<int>{0x30, 0x20, 0x10, 255}));
    DdsSpec bgrx;
    bgrx.dxgi = 88;
    bgrx.width = bgrx.height = 1;
    EXPECT_EQ(pixel(decode(bgrx, std::string("\x10\x20\x30\x00", 4)), 0, 0), (std::vector<int>{0x30, 0x20, 0x10, 255}));
    DdsSpec bc7;  // through the extended header
    bc7.dxgi = 98;
    std::string mode6;
    for (const auto& c : block_cases())
        if (std::string(c.name) == "BC7 mode 6") mode6 = c.block;
    // Pixel 1 is the one with the highest index in that block, hence white.
    EXPECT_EQ(pixel(decode(bc7, mode6), 1, 0), (std::vector<int>{255, 255, 255, 255}));

    // A cube map with mip levels: only the largest level of the first face is shown.
    DdsSpec cube = bc1;
    cube.width = cube.height = 8;
    cube.mips = 4;  // 8, 4, 2, 1: 4 + 1 + 1 + 1 blocks a face
    cube.caps2 = 0xFE00;
    std::string data;
    for (int face = 0; face < 6; ++face)
        for (int b = 0; b < 7; ++b) data += (face == 0 && b < 4) ? red : blue;
    // Only the four blocks of the first face's largest level are red, so a pixel taken from
    // another face or a smaller level would show up as blue.
    img = decode(cube, data);
    EXPECT_EQ(img.width, 8u);
    for (auto [x, y] : {std::pair{0u, 0u}, {7u, 7u}, {4u, 2u}})
        EXPECT_EQ(pixel(img, x, y), (std::vector<int>{255, 0, 0, 255}));
    // The levels after the first must be present too.
    EXPECT_EQ(error_of([&] { decode(cube, data.substr(0, 5 * 8)); }).rfind("DDS data error: ", 0), 0u);
}

TEST(DdsPreview, RgbaPngCachedPerVersionAndCommand) {
    korvel::testing::TempDir d;
    auto cache = artifact_cache::ArtifactCacheState::open(d / "cache");
    DdsSpec bc3;
    bc3.pf_flags = 0x4;
    bc3.fourcc = cc("DXT5");
    // Red, alpha 0 on the first pixel and 255 elsewhere.
    const std::string block = channel(255, 0, {1, 0, 0, 0}) + u16s(0xF800, 0xF800) + le32s(0);
    const fs::path tex = write_dds(d / "tex.dds", bc3, block);
    const std::string png = decode_dds_to_png(*cache, tex.string());
    EXPECT_EQ(sh_out(fmt::format("vipsheader -f bands {}", q(png))), "4");
    // getpoint prints the bands at a column and a row. Red is still 255 where alpha is 0, so the
    // colour must not be cleared or multiplied by alpha on the way to the PNG.
    EXPECT_EQ(sh_out(fmt::format("vips getpoint {} 0 0", q(png))), "255 0 0 0");
    EXPECT_EQ(sh_out(fmt::format("vips getpoint {} 1 0", q(png))), "255 0 0 255");
    EXPECT_EQ(fs::path(png).parent_path().parent_path().filename(), "dds-preview");

    // An unchanged texture is not decoded again: spoiled bytes with the old time still answer.
    struct stat st;
    ::stat(tex.c_str(), &st);
    // These bytes are no texture, so a second decode would fail; getting the same path back shows
    // that the cache answered. The length changes too, so the lookup may not depend on the file
    // size.
    write_file(tex, "spoiled");
    // The times are put back with their nanoseconds. Restoring whole seconds only could look like
    // a new version.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, tex.c_str(), times, 0);
    EXPECT_EQ(decode_dds_to_png(*cache, tex.string()), png);
    // A new version gets a new file; the old one stays.
    write_dds(tex, bc3, block);
    // The texture has its first content again, so a new file name can only come from the later
    // modification time.
    times[1].tv_sec += 10;
    ::utimensat(AT_FDCWD, tex.c_str(), times, 0);
    const std::string second = decode_dds_to_png(*cache, tex.string());
    EXPECT_NE(second, png);
    EXPECT_TRUE(fs::exists(png));
    // Checks that no file with a temporary name is left beside the finished previews.
    for (const auto& e : fs::directory_iterator(fs::path(png).parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos);

    EXPECT_EQ(error_of([&] { decode_dds_to_png(*cache, (d / "none.dds").string()); }), "File does not exist");
    // A link whose target is absent exists as a directory entry, but has to be reported like a
    // file that is not there.
    fs::create_symlink(d / "gone.dds", d / "dangling.dds");
    EXPECT_EQ(error_of([&] { decode_dds_to_png(*cache, (d / "dangling.dds").string()); }), "File does not exist");
    write_file(d / "bad.dds", "DDS nonsense");
    EXPECT_EQ(error_of([&] { decode_dds_to_png(*cache, (d / "bad.dds").string()); }).rfind("Invalid DDS: ", 0), 0u);
}

TEST(DdsPreview, CommandNeedsTheCacheAndThumbnailsDecodeTextures) {
    korvel::testing::TempDir d;
    DdsSpec bc1;
    bc1.pf_flags = 0x4;
    bc1.fourcc = cc("DXT1");
    bc1.width = 8;
    bc1.height = 4;
    const std::string red = u16s(0xF800, 0xF800) + le32s(0), blue = u16s(0x001F, 0x001F) + le32s(0);
    // The extension is in capitals on purpose: both the command and the thumbnail path below have
    // to accept it.
    const fs::path tex = write_dds(d / "wide.DDS", bc1, red + blue);

    korvel::testing::FakeApp app;
    lib::CommandTable table;
    commands::register_thumbnail_commands(table);
    const nlohmann::json args = {{"path", tex.string()}};
    // Called before a cache is registered, so the command has to answer with an error text. The
    // same call succeeds after the registration below.
    auto a = korvel::testing::invoke(table, app, "decode_dds_cmd", args);
    EXPECT_EQ(a.text, "Artifact Cache is not active");
    ASSERT_TRUE(artifact_cache::register_artifact_cache(app, artifact_cache::ArtifactCacheState::open(d / "cache")));
    a = korvel::testing::invoke(table, app, "decode_dds_cmd", args);
    ASSERT_EQ(a.kind, korvel::testing::Answer::Json) << a.text;
    EXPECT_EQ(dims(a.value.get<std::string>()), "8x4");
    // The path has to be absolute, and a relative one is answered with an error.
    EXPECT_EQ(korvel::testing::invoke(table, app, "decode_dds_cmd", {{"path", "relative.dds"}}).kind,
              korvel::testing::Answer::Error);

    // The image thumbnail of a texture: fitted and encoded like any picture.
    auto cache = artifact_cache::ArtifactCacheState::open(d / "cache2");
    const std::string thumb =
        services::thumbnails::get_or_create_thumbnail(*cache, tex.string(), 64, "png", 80, std::nullopt, std::nullopt);
    // The 8 × 4 texture is enlarged until its longer side is 64, with the proportions kept.
    EXPECT_EQ(dims(thumb), "64x32");
    // Column 50 lies well inside the right half, which comes from the blue block, away from the
    // blended seam at column 32.
    EXPECT_EQ(sh_out(fmt::format("vips getpoint {} 50 10", q(thumb))), "0 0 255");
}
