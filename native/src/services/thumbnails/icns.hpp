#pragma once
// Apple icon files (.icns): the list of their icon entries and a square PNG of the entry that suits a
// size best. PNG and JPEG 2000 payloads decode through libvips; the older run-length 24-bit RGB
// entries (with their 8-bit masks) and ARGB entries decode here.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::services::thumbnails::icns {

enum class Payload { Png, Jpeg2000, Rle24, Argb };

struct Entry {
    std::string type;     // the four-character type, "ic08", "il32", …
    uint32_t pixels = 0;  // edge length of the square picture the type stands for
    Payload payload = Payload::Png;
    size_t offset = 0;  // of the entry's data (after its 8-byte header) in the file
    size_t length = 0;  // of that data
};

// The picture entries of an icon file, in file order; types that hold no picture (table of contents,
// masks, version, names) and picture types of unknown payload are left out. Throws "Invalid icns: {}".
std::vector<Entry> list_entries(std::string_view file);

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // width × height × 4
};

// Decodes one entry (a run-length entry takes its mask from the file when there is one). Throws
// "Failed to decode {type} icon: {}".
Picture decode_entry(std::string_view file, const Entry& entry);

// A size × size PNG (RGBA) from the smallest entry at least `size` pixels wide, else the largest;
// entries that do not decode give way to the next best. Throws "Invalid icns: {}" or
// "No icon in the icns file could be decoded: {}".
std::string to_png(std::string_view file, uint32_t size);

}  // namespace korvel::services::thumbnails::icns
