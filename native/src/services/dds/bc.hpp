#pragma once
// Block-compressed texture decoding (BC1 to BC7): each 4 × 4 block of the data fills its pixels of an
// RGBA picture (8 bits a channel, rows top to bottom); edge blocks are cut to the picture.
#include <cstddef>
#include <cstdint>
#include <string>

namespace korvel::services::dds::bc {

enum class Kind { BC1, BC2, BC3, BC4, BC5, BC6HUnsigned, BC6HSigned, BC7 };

// 8 for BC1 and BC4, 16 for the others.
size_t block_bytes(Kind k);
// The bytes a width × height picture needs: one block per started 4 × 4 cell.
uint64_t required_bytes(Kind k, uint32_t width, uint32_t height);

// Decodes `data` into `rgba` (width × height × 4 bytes). Throws Error("data too short: {} < {}")
// when the data does not cover the picture and Error("buffer too small: …") for a short output.
void decode(Kind k, const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint8_t* rgba, size_t rgba_size);

// One block into 16 RGBA pixels (64 bytes, row by row).
void decode_block(Kind k, const uint8_t* block, uint8_t out[64]);

}  // namespace korvel::services::dds::bc
