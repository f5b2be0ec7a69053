/*
 * Reads a DDS texture and returns the top mip level of its first layer as 8-bit RGBA. The bytes go
 * through parse_header, whose Header drives the rest: the format is identified, the first layer is
 * sized and compared with the data present, a decoder is chosen, and only then is the picture
 * allocated and filled. Block-compressed formats go to the bc functions, and plain 24- and 32-bit
 * layouts are copied or reordered here. Two format numberings are handled side by side, the DXGI
 * number of the extended header and the FourCC or channel masks of the older one. Failures are
 * reported by throwing Error, with no partial picture returned.
 */
#include "services/dds/dds.hpp"

#include <cstring>

#include <fmt/format.h>

#include "services/dds/bc.hpp"
#include "utils/file_read.hpp"
#include "utils/error.hpp"

namespace korvel::services::dds {

namespace {

// The value of the four characters when read by le32, the first one in the lowest byte.
constexpr uint32_t kMagic = 0x20534444;  // "DDS "
// These bits of the header flags say which optional fields are filled in; layer_bytes tests them
// before it uses a linear size, mip count or depth.
constexpr uint32_t kFlagLinearSize = 0x80000, kFlagMipCount = 0x20000, kFlagDepth = 0x800000;
constexpr uint32_t kPfAlphaPixels = 0x1, kPfAlpha = 0x2, kPfFourcc = 0x4, kPfRgb = 0x40, kPfLuminance = 0x20000,
                   kPfBumpDuDv = 0x80000;
constexpr uint32_t kCaps2Volume = 0x200000;

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Gives the same number as le32 on the same four bytes, and being constexpr it can serve as a case
// label. The parameter type accepts only literals of exactly four characters, and the uint8_t
// casts stop a negative char from setting the upper bits.
constexpr uint32_t fourcc(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}

// The DXGI format list, by number (empty: no format of that number).
const char* const kDxgiNames[] = {"UNKNOWN",
                                  "R32G32B32A32_TYPELESS",
                                  "R32G32B32A32_FLOAT",
                                  "R32G32B32A32_UINT",
                                  "R32G32B32A32_SINT",
                                  "R32G32B32_TYPELESS",
                                  "R32G32B32_FLOAT",
                                  "R32G32B32_UINT",
                                  "R32G32B32_SINT",
                                  "R16G16B16A16_TYPELESS",
                                  "R16G16B16A16_FLOAT",
                                  "R16G16B16A16_UNORM",
                                  "R16G16B16A16_UINT",
                                  "R16G16B16A16_SNORM",
                                  "R16G16B16A16_SINT",
                                  "R32G32_TYPELESS",
                                  "R32G32_FLOAT",
                                  "R32G32_UINT",
                                  "R32G32_SINT",
                                  "R32G8X24_TYPELESS",
                                  "D32_FLOAT_S8X24_UINT",
                                  "R32_FLOAT_X8X24_TYPELESS",
                                  "X32_TYPELESS_G8X24_UINT",
                                  "R10G10B10A2_TYPELESS",
                                  "R10G10B10A2_UNORM",
                                  "R10G10B10A2_UINT",
                                  "R11G11B10_FLOAT",
                                  "R8G8B8A8_TYPELESS",
                                  "R8G8B8A8_UNORM",
                                  "R8G8B8A8_UNORM_SRGB",
                                  "R8G8B8A8_UINT",
                                  "R8G8B8A8_SNORM",
                                  "R8G8B8A8_SINT",
                                  "R16G16_TYPELESS",
                                  "R16G16_FLOAT",
                                  "R16G16_UNORM",
                                  "R16G16_UINT",
                                  "R16G16_SNORM",
                                  "R16G16_SINT",
                                  "R32_TYPELESS",
                                  "D32_FLOAT",
                                  "R32_FLOAT",
                                  "R32_UINT",
                                  "R32_SINT",
                                  "R24G8_TYPELESS",
                                  "D24_UNORM_S8_UINT",
                                  "R24_UNORM_X8_TYPELESS",
                                  "X24_TYPELESS_G8_UINT",
                                  "R8G8_TYPELESS",
                                  "R8G8_UNORM",
                                  "R8G8_UINT",
                                  "R8G8_SNORM",
                                  "R8G8_SINT",
                                  "R16_TYPELESS",
                                  "R16_FLOAT",
                                  "D16_UNORM",
                                  "R16_UNORM",
                                  "R16_UINT",
                                  "R16_SNORM",
                                  "R16_SINT",
                                  "R8_TYPELESS",
                                  "R8_UNORM",
                                  "R8_UINT",
                                  "R8_SNORM",
                                  "R8_SINT",
                                  "A8_UNORM",
                                  "R1_UNORM",
                                  "R9G9B9E5_SHAREDEXP",
                                  "R8G8_B8G8_UNORM",
                                  "G8R8_G8B8_UNORM",
                                  "BC1_TYPELESS",
                                  "BC1_UNORM",
                                  "BC1_UNORM_SRGB",
                                  "BC2_TYPELESS",
                                  "BC2_UNORM",
                                  "BC2_UNORM_SRGB",
                                  "BC3_TYPELESS",
                                  "BC3_UNORM",
                                  "BC3_UNORM_SRGB",
                                  "BC4_TYPELESS",
                                  "BC4_UNORM",
                                  "BC4_SNORM",
                                  "BC5_TYPELESS",
                                  "BC5_UNORM",
                                  "BC5_SNORM",
                                  "B5G6R5_UNORM",
                                  "B5G5R5A1_UNORM",
                                  "B8G8R8A8_UNORM",
                                  "B8G8R8X8_UNORM",
                                  "R10G10B10_XR_BIAS_A2_UNORM",
                                  "B8G8R8A8_TYPELESS",
                                  "B8G8R8A8_UNORM_SRGB",
                                  "B8G8R8X8_TYPELESS",
                                  "B8G8R8X8_UNORM_SRGB",
                                  "BC6H_TYPELESS",
                                  "BC6H_UF16",
                                  "BC6H_SF16",
                                  "BC7_TYPELESS",
                                  "BC7_UNORM",
                                  "BC7_UNORM_SRGB",
                                  "AYUV",
                                  "Y410",
                                  "Y416",
                                  "NV12",
                                  "P010",
                                  "P016",
                                  "420_OPAQUE",
                                  "YUY2",
                                  "Y210",
                                  "Y216",
                                  "NV11",
                                  "AI44",
                                  "IA44",
                                  "P8",
                                  "A8P8",
                                  "B4G4R4A4_UNORM",
                                  "",
                                  "",
                                  "",
                                  "",
                                  "",
                                  "",
                                  "",
                                  "",
                                  "",
                                  "",
                                  "",
                                  "",
                                  "",
                                  "",
                                  "P208",
                                  "V208",
                                  "V408"};
constexpr uint32_t kDxgiCount = sizeof(kDxgiNames) / sizeof(kDxgiNames[0]);
// Lies beyond the end of the name table, so dxgi_known, dxgi_sizing and dxgi_format_name each
// treat it separately.
constexpr uint32_t kDxgiA4B4G4R4 = 191;

// The range test must come before the table access. Number 0 is refused although it has a table
// entry, and numbers with an empty name count as unknown.
bool dxgi_known(uint32_t f) { return f == kDxgiA4B4G4R4 || (f > 0 && f < kDxgiCount && kDxgiNames[f][0]); }

// How one mip level of a format is sized.
struct Sizing {
    // The two block kinds carry their size in the kind itself and leave value at 0. None means
    // that the size cannot be worked out, which decode_dds_bytes turns into an error.
    enum Kind { None, Bits, Block8, Block16, Packed2 } kind = None;
    uint32_t value = 0;  // bits a pixel (Bits) or bytes per pair of pixels (Packed2)
};

// Ranges follow the numbering of the name table. Some known formats, such as 103 (NV12), match no
// range and get None, so a file can pass parse_header and still be refused for its size.
Sizing dxgi_sizing(uint32_t f) {
    if (f >= 1 && f <= 4) return {Sizing::Bits, 128};
    if (f >= 5 && f <= 8) return {Sizing::Bits, 96};
    if (f >= 9 && f <= 22) return {Sizing::Bits, 64};
    if (f >= 23 && f <= 47) return {Sizing::Bits, 32};
    if (f >= 48 && f <= 59) return {Sizing::Bits, 16};
    if (f >= 60 && f <= 65) return {Sizing::Bits, 8};
    if (f == 66) return {Sizing::Bits, 1};
    if (f == 67) return {Sizing::Bits, 32};
    // Two neighbouring pixels share four bytes in these formats, so they are sized by pairs
    // instead of bits a pixel.
    if (f == 68 || f == 69) return {Sizing::Packed2, 4};
    // The BC1 and BC4 families use 8-byte blocks; the next line covers the other BC families,
    // which use 16.
    if ((f >= 70 && f <= 72) || (f >= 79 && f <= 81)) return {Sizing::Block8, 0};
    if ((f >= 73 && f <= 78) || (f >= 82 && f <= 84) || (f >= 94 && f <= 99)) return {Sizing::Block16, 0};
    if (f == 85 || f == 86) return {Sizing::Bits, 16};
    if (f >= 87 && f <= 93) return {Sizing::Bits, 32};
    if (f == 100 || f == 101) return {Sizing::Bits, 32};
    if (f == 102) return {Sizing::Bits, 64};
    if (f == 107) return {Sizing::Packed2, 4};
    if (f == 108 || f == 109) return {Sizing::Packed2, 8};
    if (f >= 111 && f <= 113) return {Sizing::Bits, 8};
    if (f == 114 || f == 115 || f == kDxgiA4B4G4R4) return {Sizing::Bits, 16};
    return {};
}

// Formats named through a FourCC need a fixed size, as their bit count is not consulted. Layouts
// recognised by their masks leave the switch and use the stated bit count.
Sizing d3d_sizing(D3dFormat f, const Header& h) {
    switch (f) {
        case D3dFormat::DXT1:
        case D3dFormat::ATI1:
            return {Sizing::Block8, 0};
        case D3dFormat::DXT2:
        case D3dFormat::DXT3:
        case D3dFormat::DXT4:
        case D3dFormat::DXT5:
        case D3dFormat::ATI2:
            return {Sizing::Block16, 0};
        case D3dFormat::R8G8_B8G8:
        case D3dFormat::G8R8_G8B8:
        case D3dFormat::UYVY:
        case D3dFormat::YUY2:
            return {Sizing::Packed2, 4};
        case D3dFormat::R16F:
            return {Sizing::Bits, 16};
        case D3dFormat::G16R16F:
        case D3dFormat::R32F:
        case D3dFormat::CxV8U8:
            // CxV8U8 shares this branch but has 16 bits a pixel; the other two have 32.
            return {Sizing::Bits, f == D3dFormat::CxV8U8 ? 16u : 32u};
        case D3dFormat::A16B16G16R16:
        case D3dFormat::Q16W16V16U16:
        case D3dFormat::A16B16G16R16F:
        case D3dFormat::G32R32F:
            return {Sizing::Bits, 64};
        case D3dFormat::A32B32G32R32F:
            return {Sizing::Bits, 128};
        default:
            break;
    }
    // A format that identify_d3d could not name can still be sized here if it states a bit count.
    // An unnamed FourCC cannot, and 0 or more than 128 bits is turned down.
    if (!(h.pf_flags & kPfFourcc) && h.rgb_bits > 0 && h.rgb_bits <= 128) return {Sizing::Bits, h.rgb_bits};
    return {};
}

uint64_t level_bytes(const Sizing& s, uint64_t w, uint64_t h) {
    switch (s.kind) {
        case Sizing::Bits:
            // Each row is rounded up to whole bytes: 9 pixels at 1 bit take 2 bytes. Rows follow
            // one another without further padding.
            return ((w * s.value + 7) / 8) * h;
        case Sizing::Block8:
            // Counts started blocks, so a 1 × 1 level still takes a whole one and a 5 × 5 level
            // takes four.
            return ((w + 3) / 4) * ((h + 3) / 4) * 8;
        case Sizing::Block16:
            return ((w + 3) / 4) * ((h + 3) / 4) * 16;
        case Sizing::Packed2:
            // An odd width still stores a full last pair: 5 pixels at 4 bytes a pair take 12 bytes
            // a row.
            return ((w + 1) / 2) * s.value * h;
        case Sizing::None:
            break;
    }
    return 0;
}

// The bytes of one array layer: every mip level (each with its volume slices), the first level's
// size taken from a stated linear size.
uint64_t layer_bytes(const Header& h, const Sizing& s) {
    // The extended header states a volume through its resource dimension. The older one must set
    // both the depth flag and the volume bit, otherwise its depth field is ignored.
    const bool volume =
        (h.dx10 && h.resource_dimension == 4) || (!h.dx10 && (h.flags & kFlagDepth) && (h.caps2 & kCaps2Volume));
    const uint64_t depth = volume && h.depth > 0 ? h.depth : 1;
    // A missing flag or a count of 0 means just the top level.
    const uint64_t mips = (h.flags & kFlagMipCount) && h.mip_count > 0 ? h.mip_count : 1;
    uint64_t total = 0;
    uint64_t w = h.width, ht = h.height, d = depth;
    for (uint64_t level = 0; level < mips; ++level) {
        uint64_t bytes = level_bytes(s, w, ht) * d;
        // The stated size covers one slice of the top level, hence the factor d. It replaces the
        // computed size even when smaller, which is why decode_dds_bytes checks the size again
        // before decoding.
        if (level == 0 && (h.flags & kFlagLinearSize) && h.pitch_or_linear_size > 0)
            bytes = static_cast<uint64_t>(h.pitch_or_linear_size) * d;
        total += bytes;
        // The mip count comes from the file and can be any 32-bit number. Once all three sides are
        // 1 the remaining levels are added in one multiplication, so the loop runs a few dozen
        // times at most.
        if (w == 1 && ht == 1 && d == 1) {
            // Every further level is 1 × 1 as well.
            total += (mips - level - 1) * bytes;
            break;
        }
        // Halves rounding down but not below 1, so a side of 5 goes 5, 2, 1, 1. Sides shrink
        // independently, and a long thin picture keeps a side of 1 while the other goes on.
        w = std::max<uint64_t>(1, w / 2);
        ht = std::max<uint64_t>(1, ht / 2);
        d = std::max<uint64_t>(1, d / 2);
    }
    return total;
}

std::string fourcc_text(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((v >> (8 * i)) & 0xFF);
        s.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    }
    return s;
}

// Copies tightly packed pixels while reordering their bytes. order[ch] is the source byte of
// output channel ch, a negative entry writes 255, and stride is the source bytes a pixel. There is
// no size check here, so callers must run need() first.
void fill(const uint8_t* data, uint32_t width, uint32_t height, uint8_t* out, int stride, const int order[4]) {
    const uint64_t n = static_cast<uint64_t>(width) * height;
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* p = data + i * stride;
        uint8_t* o = out + i * 4;
        for (int ch = 0; ch < 4; ++ch) o[ch] = order[ch] < 0 ? 255 : p[order[ch]];
    }
}

// Guards the uncompressed copies. The label only names the layout in the message.
void need(const char* label, size_t size, uint64_t needed) {
    if (size < needed) throw Error::format("{} data too short: {} < {}", label, size, needed);
}

// Widens before multiplying, as the product of two 32-bit sides can exceed 32 bits.
uint64_t pixels_of(uint32_t w, uint32_t h) { return static_cast<uint64_t>(w) * h; }

}  // namespace

Header parse_header(const uint8_t* d, size_t size) {
    // The length test comes first so that the four magic bytes can be read at all. A short file
    // that is not a DDS is thus reported as the wrong type and not as cut off.
    if (size < 4 || le32(d) != kMagic) throw Error("not a DDS file (the magic is not \"DDS \")");
    // 4 bytes of magic and 124 of header; past this check the fixed offsets up to 124 can be read.
    if (size < 128) throw Error("the file ends inside the header");
    // Both size fields are constants of the format, so another value means that the fields after
    // them cannot be relied on to sit at these offsets.
    if (le32(d + 4) != 124) throw Error::format("header size {} is not 124", le32(d + 4));
    if (le32(d + 76) != 32) throw Error::format("pixel format size {} is not 32", le32(d + 76));
    Header h;
    h.flags = le32(d + 8);
    // Height is stored before width.
    h.height = le32(d + 12);
    h.width = le32(d + 16);
    h.pitch_or_linear_size = le32(d + 20);
    h.depth = le32(d + 24);
    h.mip_count = le32(d + 28);
    h.pf_flags = le32(d + 80);
    h.fourcc = le32(d + 84);
    h.rgb_bits = le32(d + 88);
    h.r_mask = le32(d + 92);
    h.g_mask = le32(d + 96);
    h.b_mask = le32(d + 100);
    h.a_mask = le32(d + 104);
    h.caps2 = le32(d + 112);
    // This FourCC announces 20 more bytes after the first 128, which moves the start of the pixel
    // data to 148. The size is checked again before any of them is read.
    if ((h.pf_flags & kPfFourcc) && h.fourcc == fourcc("DX10")) {
        if (size < 148) throw Error("the file ends inside the extended header");
        h.dx10 = true;
        h.dxgi_format = le32(d + 128);
        h.resource_dimension = le32(d + 132);
        h.misc_flag = le32(d + 136);
        h.array_size = le32(d + 140);
        h.misc_flags2 = le32(d + 144);
        h.data_offset = 148;
        // Refused here, so the later steps of decode_dds_bytes meet only DXGI numbers that have a
        // name.
        if (!dxgi_known(h.dxgi_format)) throw Error::format("unknown DXGI format {}", h.dxgi_format);
        if (h.resource_dimension > 4)
            throw Error::format("resource dimension {} is out of range", h.resource_dimension);
        // The alpha mode sits in the lowest three bits, where 5 to 7 are refused; the bits above
        // are not looked at.
        if ((h.misc_flags2 & 7) > 4) throw Error::format("alpha mode {} is out of range", h.misc_flags2 & 7);
    }
    return h;
}

// Names the format of a file without the extended header. The kinds are tried in a fixed order
// (FourCC, RGB, luminance, alpha, bump), and the first three settle the answer once their flag is
// set, even if it is Unknown.
D3dFormat identify_d3d(const Header& h) {
    using F = D3dFormat;
    const uint32_t pf = h.pf_flags;
    if (pf & kPfFourcc) {
        switch (h.fourcc) {
            case fourcc("DXT1"):
                return F::DXT1;
            case fourcc("DXT2"):
                return F::DXT2;
            case fourcc("DXT3"):
                return F::DXT3;
            case fourcc("DXT4"):
                return F::DXT4;
            case fourcc("DXT5"):
                return F::DXT5;
            case fourcc("ATI1"):
                return F::ATI1;
            case fourcc("ATI2"):
                return F::ATI2;
            case fourcc("RGBG"):
                return F::R8G8_B8G8;
            case fourcc("GRGB"):
                return F::G8R8_G8B8;
            case fourcc("UYVY"):
                return F::UYVY;
            case fourcc("YUY2"):
                return F::YUY2;
            // From here the field holds a plain D3DFORMAT number instead of four characters.
            case 36:
                return F::A16B16G16R16;
            case 110:
                return F::Q16W16V16U16;
            case 111:
                return F::R16F;
            case 112:
                return F::G16R16F;
            case 113:
                return F::A16B16G16R16F;
            case 114:
                return F::R32F;
            case 115:
                return F::G32R32F;
            case 116:
                return F::A32B32G32R32F;
            case 117:
                return F::CxV8U8;
            default:
                return F::Unknown;
        }
    }
    const bool alpha = pf & kPfAlphaPixels;
    // Compares the colour masks alone. The alpha mask is tested separately, since it counts only
    // when the alpha flag is set.
    auto masks = [&](uint32_t r, uint32_t g, uint32_t b) { return h.r_mask == r && h.g_mask == g && h.b_mask == b; };
    if (pf & kPfRgb) {
        switch (h.rgb_bits) {
            case 32:
                // A mask of 0xFF is the first byte in memory, so this layout stores red first
                // although its name starts with alpha. The masks two tests further down store blue
                // first.
                if (masks(0xFF, 0xFF00, 0xFF0000)) {
                    if (!alpha) return F::X8B8G8R8;
                    // With the alpha flag set but a different alpha mask, no return happens here
                    // and the tests go on, ending in Unknown unless another layout fits.
                    if (h.a_mask == 0xFF000000) return F::A8B8G8R8;
                }
                if (masks(0xFF0000, 0xFF00, 0xFF)) {
                    if (!alpha) return F::X8R8G8B8;
                    if (h.a_mask == 0xFF000000) return F::A8R8G8B8;
                }
                // For the 10-bit and the 16:16 layouts the colour masks decide alone; the alpha
                // flag and mask are not consulted.
                if (masks(0x3FF, 0xFFC00, 0x3FF00000)) return F::A2B10G10R10;
                if (masks(0x3FF00000, 0xFFC00, 0x3FF)) return F::A2R10G10B10;
                if (masks(0xFFFF, 0xFFFF0000, 0)) return F::G16R16;
                break;
            case 24:
                if (masks(0xFF0000, 0xFF00, 0xFF)) return F::R8G8B8;
                break;
            case 16:
                if (masks(0xF800, 0x7E0, 0x1F)) return F::R5G6B5;
                // Here an alpha flag with an unexpected mask falls back to the layout without
                // alpha, unlike the 32-bit cases above, which give no match.
                if (masks(0x7C00, 0x3E0, 0x1F)) return alpha && h.a_mask == 0x8000 ? F::A1R5G5B5 : F::X1R5G5B5;
                if (masks(0xF00, 0xF0, 0xF)) return alpha && h.a_mask == 0xF000 ? F::A4R4G4B4 : F::X4R4G4B4;
                if (masks(0xE0, 0x1C, 0x3) && alpha && h.a_mask == 0xFF00) return F::A8R3G3B2;
                break;
            case 8:
                if (masks(0xE0, 0x1C, 0x3)) return F::R3G3B2;
                break;
            default:
                break;
        }
        return F::Unknown;
    }
    if (pf & kPfLuminance) {
        // Luminance sits in the red mask. The 8-bit layouts are told apart by its width: 0xFF is
        // luminance alone, while 0x0F needs the alpha flag and a 0xF0 alpha mask.
        if (h.rgb_bits == 8 && h.r_mask == 0xFF) return F::L8;
        if (h.rgb_bits == 8 && h.r_mask == 0x0F && alpha && h.a_mask == 0xF0) return F::A4L4;
        if (h.rgb_bits == 16 && h.r_mask == 0xFFFF) return F::L16;
        if (h.rgb_bits == 16 && h.r_mask == 0xFF && alpha && h.a_mask == 0xFF00) return F::A8L8;
        return F::Unknown;
    }
    // Needs no return of Unknown of its own: when the test fails, the bump check below still runs.
    if ((pf & kPfAlpha) && h.rgb_bits == 8 && h.a_mask == 0xFF) return F::A8;
    if (pf & kPfBumpDuDv) {
        if (h.rgb_bits == 16 && masks(0xFF, 0xFF00, 0)) return F::V8U8;
        if (h.rgb_bits == 32 && masks(0xFFFF, 0xFFFF0000, 0)) return F::V16U16;
        if (h.rgb_bits == 32 && masks(0xFF, 0xFF00, 0xFF0000)) return F::Q8W8V8U8;
    }
    return F::Unknown;
}

std::string d3d_format_name(D3dFormat f) {
    static const char* names[] = {"Unknown",  "R8G8B8",        "A8R8G8B8",    "X8R8G8B8", "A8B8G8R8",      "X8B8G8R8",
                                  "R5G6B5",   "X1R5G5B5",      "A1R5G5B5",    "A4R4G4B4", "X4R4G4B4",      "R3G3B2",
                                  "A8R3G3B2", "A2B10G10R10",   "A2R10G10B10", "G16R16",   "A16B16G16R16",  "L8",
                                  "A8L8",     "A4L4",          "L16",         "A8",       "V8U8",          "Q8W8V8U8",
                                  "V16U16",   "DXT1",          "DXT2",        "DXT3",     "DXT4",          "DXT5",
                                  "ATI1",     "ATI2",          "R16F",        "G16R16F",  "A16B16G16R16F", "R32F",
                                  "G32R32F",  "A32B32G32R32F", "UYVY",        "YUY2",     "R8G8_B8G8",     "G8R8_G8B8",
                                  "CxV8U8",   "Q16W16V16U16"};
    // Indexed by the enum's value, so the table must keep the order of D3dFormat; a format added
    // there needs its name at the same place here.
    return names[static_cast<int>(f)];
}

std::string dxgi_format_name(uint32_t f) {
    // A number without a name is written in decimal, so the result is never empty and error
    // messages always have something to show.
    std::string raw = f == kDxgiA4B4G4R4                   ? "A4B4G4R4_UNORM"
                      : f < kDxgiCount && kDxgiNames[f][0] ? kDxgiNames[f]
                                                           : fmt::format("{}", f);
    // Number kinds in mixed case: TYPELESS → Typeless, UNORM_SRGB → UNorm_sRGB, …
    static const std::pair<const char*, const char*> words[] = {
        {"TYPELESS", "Typeless"}, {"FLOAT", "Float"}, {"UINT", "UInt"}, {"SINT", "SInt"},
        {"UNORM", "UNorm"},       {"SNORM", "SNorm"}, {"SRGB", "sRGB"}};
    std::string out;
    size_t start = 0;
    // The last part moves start to one past the length, which is what ends the loop; hence <= and
    // not <.
    while (start <= raw.size()) {
        size_t end = raw.find('_', start);
        if (end == std::string::npos) end = raw.size();
        // Parts are compared whole, so channel names such as "R8G8B8A8" pass unchanged:
        // "BC7_UNORM_SRGB" is split in three and comes out as "BC7_UNorm_sRGB".
        std::string part = raw.substr(start, end - start);
        for (const auto& [from, to] : words)
            if (part == from) part = to;
        if (!out.empty()) out += '_';
        out += part;
        start = end + 1;
    }
    return out;
}

void decode_rgba8(const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint8_t* out) {
    // Has to precede the copy, which takes its length from the dimensions and not from the data.
    // The output must have room for width × height × 4 bytes, and that is left to the caller.
    need("RGBA8", size, pixels_of(width, height) * 4);
    std::memcpy(out, data, pixels_of(width, height) * 4);
}

void decode_bgra8(const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint8_t* out) {
    need("BGRA8", size, pixels_of(width, height) * 4);
    // Bytes 10, 20, 30, 40 (blue, green, red, alpha) come out as 30, 20, 10, 40.
    static const int order[4] = {2, 1, 0, 3};
    fill(data, width, height, out, 4, order);
}

// Decodes the five byte-aligned layouts listed here; other formats, including ones that
// identify_d3d can name, end in the error. The size check in decode_dds_bytes lists the same five
// and must be kept in step.
void decode_d3d(D3dFormat f, const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint8_t* out) {
    switch (f) {
        case D3dFormat::A8B8G8R8:
            decode_rgba8(data, size, width, height, out);
            return;
        case D3dFormat::X8B8G8R8: {
            need("RGBA8", size, pixels_of(width, height) * 4);
            // The fourth byte is unused in this layout, so it is skipped and the pixel made
            // opaque.
            static const int order[4] = {0, 1, 2, -1};
            fill(data, width, height, out, 4, order);
            return;
        }
        case D3dFormat::A8R8G8B8:
            decode_bgra8(data, size, width, height, out);
            return;
        case D3dFormat::X8R8G8B8: {
            need("BGRA8", size, pixels_of(width, height) * 4);
            static const int order[4] = {2, 1, 0, -1};
            fill(data, width, height, out, 4, order);
            return;
        }
        case D3dFormat::R8G8B8: {
            need("RGB8", size, pixels_of(width, height) * 3);
            // Three bytes a pixel with blue first in memory, the reverse of the order in the name.
            // There is no alpha byte, hence the -1.
            static const int order[4] = {2, 1, 0, -1};
            fill(data, width, height, out, 3, order);
            return;
        }
        default:
            throw Error::format("Unsupported D3D format: {}", d3d_format_name(f));
    }
}

RgbaImage decode_dds_bytes(const std::string& bytes) {
    const auto* d = reinterpret_cast<const uint8_t*>(bytes.data());
    Header h;
    try {
        // Header errors are caught only to put a common prefix before their text.
        h = parse_header(d, bytes.size());
    } catch (const Error& e) {
        throw Error::format("Invalid DDS: {}", e.what());
    }
    // Refused early, so the final size check can take an empty pixel buffer as a sure sign of
    // failure.
    if (h.width == 0 || h.height == 0) throw Error("DDS has zero dimensions");
    // Limits the memory a header can ask for before anything is allocated. The total is checked as
    // well as the sides, because two sides within bounds may still give too many pixels.
    if (h.width > kMaxSide || h.height > kMaxSide || pixels_of(h.width, h.height) > kMaxPixels)
        throw Error::format("DDS dimensions {} × {} are too large (at most {} pixels a side and {} pixels)", h.width,
                            h.height, kMaxSide, kMaxPixels);

    // Layer 0: its size from the format, which must be one the reader can size.
    const D3dFormat legacy = h.dx10 ? D3dFormat::Unknown : identify_d3d(h);
    // The legacy value stays Unknown for a file with the extended header; in that case it is not
    // used, since the DXGI number decides the branch below.
    const Sizing sizing = h.dx10 ? dxgi_sizing(h.dxgi_format) : d3d_sizing(legacy, h);
    if (sizing.kind == Sizing::None)
        throw Error::format("DDS data error: the size of the pixel format ({}) is not known",
                            h.dx10                     ? dxgi_format_name(h.dxgi_format)
                            : (h.pf_flags & kPfFourcc) ? fourcc_text(h.fourcc)
                                                       : d3d_format_name(legacy));
    // The whole first layer with its mip levels must be present, although only the top level is
    // decoded. A file cut off inside its smaller levels is therefore refused.
    const uint64_t layer = layer_bytes(h, sizing);
    const uint64_t available = bytes.size() - h.data_offset;
    if (available < layer)
        throw Error::format("DDS data error: the file holds {} bytes of texture data, the first layer needs {}",
                            available, layer);
    const uint8_t* data = d + h.data_offset;
    // The decoders are given the length of the layer, not the rest of the file, so they cannot run
    // on into a following layer. The value fits, as it is no larger than the bytes available.
    const size_t size = static_cast<size_t>(layer);

    RgbaImage img;
    img.width = h.width;
    img.height = h.height;
    const uint64_t out_bytes = pixels_of(h.width, h.height) * 4;

    // What decodes the level: a BC kind with its label, or an uncompressed layout.
    std::optional<bc::Kind> kind;
    std::string label;
    // At most one of kind and plain gets set. A legacy uncompressed format sets neither and
    // returns from its own branch.
    enum class Plain { None, Rgba, Bgra, Bgrx } plain = Plain::None;
    if (h.dx10) {
        // Typeless, linear and sRGB variants of a format share a decoder: stored values are passed
        // on as they are, with no conversion from sRGB.
        const uint32_t f = h.dxgi_format;
        if (f >= 27 && f <= 32)
            plain = Plain::Rgba;
        else if (f >= 70 && f <= 72)
            kind = bc::Kind::BC1, label = "BC1";
        else if (f >= 73 && f <= 75)
            kind = bc::Kind::BC2, label = "BC2";
        else if (f >= 76 && f <= 78)
            kind = bc::Kind::BC3, label = "BC3";
        else if (f >= 79 && f <= 81)
            kind = bc::Kind::BC4, label = "BC4";
        else if (f >= 82 && f <= 84)
            kind = bc::Kind::BC5, label = "BC5";
        else if (f == 87 || f == 90 || f == 91)
            plain = Plain::Bgra;
        else if (f == 88 || f == 92 || f == 93)
            plain = Plain::Bgrx;
        else if (f == 94 || f == 95)
            kind = bc::Kind::BC6HUnsigned, label = "BC6H unsigned";
        else if (f == 96)
            kind = bc::Kind::BC6HSigned, label = "BC6H signed";
        else if (f >= 97 && f <= 99)
            kind = bc::Kind::BC7, label = "BC7";
        else
            throw Error::format("Unsupported DXGI format: {}", dxgi_format_name(f));
    } else if ((h.pf_flags & kPfFourcc) && h.fourcc == fourcc("DXT1")) {
        kind = bc::Kind::BC1, label = "BC1";
    } else if ((h.pf_flags & kPfFourcc) && h.fourcc == fourcc("DXT3")) {
        kind = bc::Kind::BC2, label = "BC2";
    } else if ((h.pf_flags & kPfFourcc) && h.fourcc == fourcc("DXT5")) {
        kind = bc::Kind::BC3, label = "BC3";
    } else if ((h.pf_flags & kPfFourcc) && h.fourcc == fourcc("ATI1")) {
        kind = bc::Kind::BC4, label = "BC4";
    } else if ((h.pf_flags & kPfFourcc) && h.fourcc == fourcc("ATI2")) {
        kind = bc::Kind::BC5, label = "BC5";
    } else if (legacy == D3dFormat::Unknown) {
        // Reached by a format with a usable bit count whose flags or masks match no known layout.
        // An unknown FourCC has already failed at the sizing step.
        throw Error("Could not determine DDS pixel format");
    } else if (legacy == D3dFormat::DXT2) {
        kind = bc::Kind::BC2, label = "DXT3";  // premultiplied alpha, kept as stored
    } else if (legacy == D3dFormat::DXT4) {
        // Has the same block structure as DXT5. As with DXT2, colours that were multiplied by
        // alpha are not divided back.
        kind = bc::Kind::BC3, label = "DXT5";
    } else {
        // Uncompressed legacy layouts (or the unsupported error), checked before the picture is made.
        switch (legacy) {
            case D3dFormat::A8B8G8R8:
            case D3dFormat::X8B8G8R8:
                // Source and output both use 4 bytes a pixel, so the output size doubles as the
                // size needed.
                need("RGBA8", size, out_bytes);
                break;
            case D3dFormat::A8R8G8B8:
            case D3dFormat::X8R8G8B8:
                need("BGRA8", size, out_bytes);
                break;
            case D3dFormat::R8G8B8:
                need("RGB8", size, pixels_of(h.width, h.height) * 3);
                break;
            default:
                throw Error::format("Unsupported D3D format: {}", d3d_format_name(legacy));
        }
        // Allocated after the checks above, so short data or an unsupported layout fails without
        // the cost of a full picture.
        img.pixels.assign(out_bytes, 0);
        decode_d3d(legacy, data, size, h.width, h.height, img.pixels.data());
        return img;
    }

    if (kind) {
        // The data must cover the level before the picture is allocated.
        const uint64_t needed = bc::required_bytes(*kind, h.width, h.height);
        // The layer can be smaller than the level because a stated linear size is taken as given.
        // An 8 × 8 BC1 picture with one level and a stated size of 16 passes the file check but
        // needs 32 bytes, and stops here.
        if (size < needed) throw Error::format("{} decode failed: data too short: {} < {}", label, size, needed);
        img.pixels.assign(out_bytes, 0);
        try {
            // Repeats the size checks on its own; an error from there gets the same prefix as the
            // one above.
            bc::decode(*kind, data, size, h.width, h.height, img.pixels.data(), img.pixels.size());
        } catch (const Error& e) {
            throw Error::format("{} decode failed: {}", label, e.what());
        }
        return img;
    }
    switch (plain) {
        case Plain::Rgba:
            need("RGBA8", size, out_bytes);
            img.pixels.assign(out_bytes, 0);
            decode_rgba8(data, size, h.width, h.height, img.pixels.data());
            break;
        case Plain::Bgra:
            need("BGRA8", size, out_bytes);
            img.pixels.assign(out_bytes, 0);
            decode_bgra8(data, size, h.width, h.height, img.pixels.data());
            break;
        case Plain::Bgrx: {
            need("BGRX8", size, out_bytes);
            img.pixels.assign(out_bytes, 0);
            // Same byte order as BGRA, but the fourth byte is ignored and alpha set to 255.
            static const int order[4] = {2, 1, 0, -1};
            fill(data, h.width, h.height, img.pixels.data(), 4, order);
            break;
        }
        case Plain::None:
            break;
    }
    // A format that had selected no decoder would leave the buffer empty, and this check turns
    // that into an error instead of an image without pixels.
    if (img.pixels.size() != out_bytes) throw Error("Failed to create image from decoded DDS pixels");
    return img;
}

RgbaImage decode_dds(const std::filesystem::path& path) {
    // Far above the largest texture the bounds let through with all its mips, layers and faces.
    constexpr uint64_t kMaxFileBytes = uint64_t{2} << 30;
    // The cap of 2 GiB is handed to the reader along with the text that starts its error messages;
    // decoding then works on the bytes in memory.
    return decode_dds_bytes(utils::file_read::read_file_bounded(path, kMaxFileBytes, "Failed to read DDS file: "));
}

}  // namespace korvel::services::dds
