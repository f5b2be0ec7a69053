#pragma once
// Uncompressed Windows bitmaps read in process (the image editor's BMP sources: libvips reads BMP only
// through its ImageMagick loader, which never runs on files from outside). Reads the core, info and
// V4/V5 headers; 1, 4 and 8 bits through the palette, 16 and 32 bits through their channel masks
// (5-5-5 and 8-8-8 by default), 24 bits as blue-green-red; rows bottom-up or, with a negative height,
// top-down. Run-length and embedded JPEG/PNG bitmaps are refused. The header's size is checked
// against the pixel budget and the file's length before anything is allocated.
#include <cstdint>
#include <string>
#include <string_view>

#include "services/dds/dds.hpp"

namespace korvel::services::image_edit::bmp {

// RGBA pixels of the bitmap in `bytes` (alpha 255 unless a 32-bit mask or a V3+ header gives one).
// Throws a text that says what is wrong ("not a BMP file", "compressed BMP files are not supported", …).
dds::RgbaImage decode_bmp(std::string_view bytes, uint64_t max_pixels);

// Reads the file and decodes it. Throws the system's text when it cannot be read.
dds::RgbaImage decode_bmp_file(const std::string& path, uint64_t max_pixels);

}  // namespace korvel::services::image_edit::bmp
