#pragma once
// DirectDraw Surface textures: the largest mip level of the first texture (array layer 0, first cube
// face, first volume slice) as an 8-bit RGBA picture. Block-compressed layouts (BC1 to BC7) go through
// services::dds::bc; the uncompressed 32- and 24-bit layouts are read here.
//
// A header may claim any size: each side is bounded by kMaxSide and the picture by kMaxPixels, and the
// data must cover the level, before any pixel buffer is allocated.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvel::services::dds {

inline constexpr uint32_t kMaxSide = 16384;
inline constexpr uint64_t kMaxPixels = uint64_t{1} << 27;

struct RgbaImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // width × height × 4, red, green, blue, alpha
};

// The legacy (Direct3D 9) formats the pixel-format block can name.
enum class D3dFormat {
    Unknown,
    R8G8B8,
    A8R8G8B8,
    X8R8G8B8,
    A8B8G8R8,
    X8B8G8R8,
    R5G6B5,
    X1R5G5B5,
    A1R5G5B5,
    A4R4G4B4,
    X4R4G4B4,
    R3G3B2,
    A8R3G3B2,
    A2B10G10R10,
    A2R10G10B10,
    G16R16,
    A16B16G16R16,
    L8,
    A8L8,
    A4L4,
    L16,
    A8,
    V8U8,
    Q8W8V8U8,
    V16U16,
    DXT1,
    DXT2,
    DXT3,
    DXT4,
    DXT5,
    ATI1,
    ATI2,
    R16F,
    G16R16F,
    A16B16G16R16F,
    R32F,
    G32R32F,
    A32B32G32R32F,
    UYVY,
    YUY2,
    R8G8_B8G8,
    G8R8_G8B8,
    CxV8U8,
    Q16W16V16U16
};

// The headers as read.
struct Header {
    uint32_t flags = 0, height = 0, width = 0, pitch_or_linear_size = 0, depth = 0, mip_count = 0;
    uint32_t pf_flags = 0, fourcc = 0, rgb_bits = 0, r_mask = 0, g_mask = 0, b_mask = 0, a_mask = 0;
    uint32_t caps2 = 0;
    bool dx10 = false;
    uint32_t dxgi_format = 0, resource_dimension = 0, misc_flag = 0, array_size = 0, misc_flags2 = 0;
    size_t data_offset = 128;
};

// Throws Error with the reason (no prefix) for a file the reader refuses.
Header parse_header(const uint8_t* data, size_t size);
// The legacy format the pixel-format block names, by the published identification rules.
D3dFormat identify_d3d(const Header& h);
// "R5G6B5", "A16B16G16R16F", …; "DXGI" names as "R16G16B16A16_Float", "BC6H_UF16".
std::string d3d_format_name(D3dFormat f);
std::string dxgi_format_name(uint32_t dxgi);

// Decodes a whole DDS file held in memory. Throws the texts "Invalid DDS: {}", "DDS has zero
// dimensions", "DDS data error: {}", "Could not determine DDS pixel format", "Unsupported DXGI format:
// {}", "Unsupported D3D format: {}", "… data too short: {} < {}", "… decode failed: {}" and the bound's
// "DDS dimensions {} × {} are too large …".
RgbaImage decode_dds_bytes(const std::string& bytes);
// Reads the file first ("Failed to read DDS file: {}").
RgbaImage decode_dds(const std::filesystem::path& path);

// The uncompressed layouts: fill `out` (width × height × 4 RGBA bytes) from the level's data.
void decode_rgba8(const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint8_t* out);
void decode_bgra8(const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint8_t* out);
void decode_d3d(D3dFormat f, const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint8_t* out);

}  // namespace korvel::services::dds
