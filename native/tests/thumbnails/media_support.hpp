/*
 * Builds DDS test files and packed bit blocks in plain strings, so that a test can state an exact
 * header or block. A DdsSpec holds the header fields, dds_file lays them out at fixed offsets and
 * appends the pixel data, and put32 does the storing both there and in le32s. The default spec is
 * a 4 × 4 picture with no pixel format bits set.
 */
#pragma once
// Fixtures of the media extras: DDS files built byte by byte, a bit writer for hand-made blocks, and
// the shell helpers of the thumbnail tests.
#include <cstdint>
#include <string>
#include <vector>

#include "thumbnails/support.hpp"

namespace media_test {

using namespace thumbs_test;

inline void put32(std::string& s, size_t at, uint32_t v) {
    // Growth is zero-filled, which lets le32s start from an empty string. Bytes go out low first:
    // 0x01020304 is stored as 04 03 02 01.
    if (s.size() < at + 4) s.resize(at + 4, '\0');
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct DdsSpec {
    uint32_t width = 4, height = 4;
    uint32_t flags = 0x1007;  // caps, height, width, pixel format
    uint32_t linear_size = 0, depth = 0, mips = 0;
    uint32_t pf_flags = 0, fourcc = 0, bits = 0, r = 0, g = 0, b = 0, a = 0;
    uint32_t caps2 = 0;
    int dxgi = -1;  // an extended header with this format
    uint32_t header_size = 124;
};

inline uint32_t cc(const char* s) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}

inline std::string dds_file(const DdsSpec& d, const std::string& data) {
    std::string s(128, '\0');
    s.replace(0, 4, "DDS ");
    put32(s, 4, d.header_size);
    uint32_t flags = d.flags;
    // Non-zero fields switch on their own flags, so a spec with mips = 3 gets 0x20000 without
    // naming it.
    if (d.linear_size) flags |= 0x80000;
    if (d.mips) flags |= 0x20000;
    if (d.depth) flags |= 0x800000;
    put32(s, 8, flags);
    put32(s, 12, d.height);
    put32(s, 16, d.width);
    put32(s, 20, d.linear_size);
    put32(s, 24, d.depth);
    put32(s, 28, d.mips);
    put32(s, 76, 32);
    uint32_t pf = d.pf_flags, fourcc = d.fourcc;
    // A format of 0 or more replaces the spec's own fourcc, and its 20 extra bytes go between the
    // 128-byte header and the data.
    if (d.dxgi >= 0) {
        pf |= 0x4;
        fourcc = cc("DX10");
    }
    put32(s, 80, pf);
    put32(s, 84, fourcc);
    put32(s, 88, d.bits);
    put32(s, 92, d.r);
    put32(s, 96, d.g);
    put32(s, 100, d.b);
    put32(s, 104, d.a);
    put32(s, 108, 0x1000);
    put32(s, 112, d.caps2);
    if (d.dxgi >= 0) {
        std::string ext(20, '\0');
        put32(ext, 0, static_cast<uint32_t>(d.dxgi));
        put32(ext, 4, 3);  // a 2-D texture
        put32(ext, 12, 1);
        s += ext;
    }
    return s + data;
}

// Bits written least significant first, as the block formats read them.
class BitWriter {
public:
    // put(5, 3) followed by put(1, 2) sets bits 0, 2 and 3, so the first byte is 0x0D. The total
    // must stay within 128 bits, the size of the block.
    BitWriter& put(uint64_t value, unsigned bits) {
        for (unsigned i = 0; i < bits; ++i) {
            if ((value >> i) & 1) bytes_[pos_ / 8] |= static_cast<uint8_t>(1u << (pos_ % 8));
            ++pos_;
        }
        return *this;
    }
    unsigned pos() const { return pos_; }
    std::string block() const { return std::string(reinterpret_cast<const char*>(bytes_), 16); }

private:
    uint8_t bytes_[16] = {};
    unsigned pos_ = 0;
};

inline std::string le16s(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
inline std::string le32s(uint32_t v) {
    std::string s;
    put32(s, 0, v);
    return s;
}

}  // namespace media_test
