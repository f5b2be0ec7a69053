#pragma once
// The UDIF disk image format: the "koly" trailer at the end of the file, its XML property list
// and, in that list's "resource-fork", the partition map ("blkx": one block table per partition)
// and other resources such as the image file's own icon ("icns").
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvel::services::dmg {

inline constexpr size_t kMaxUdifXmlBytes = size_t{64} << 20;

struct Partition {
    std::string name;        // "Name", else "CFName"
    std::string attributes;  // as written ("0x0050")
    int64_t id = 0;
    uint64_t first_sector = 0, sector_count = 0;
    uint32_t chunks = 0;  // block chunks of the table, the terminator included
};

struct Udif {
    uint32_t version = 0, flags = 0, image_variant = 0;
    uint64_t data_fork_offset = 0, data_fork_length = 0;
    uint64_t xml_offset = 0, xml_length = 0;
    uint64_t sector_count = 0;
    std::vector<Partition> partitions;
    // Every resource of the XML list by its type: the "Data" bytes of each entry, in order.
    std::map<std::string, std::vector<std::string>> resources;

    uint64_t expanded_bytes() const;
};

// Reads the trailer and the partition map. Throws korvel::Error with the reason ("not a disk image:
// no koly trailer", "damaged disk image: …").
Udif read_udif(const std::string& path);

// The image's own icon: the longest "icns" resource whose data begins with "icns" (on equal length
// the first); none when there is none.
std::optional<std::string> pick_icon_resource(const Udif& u);

}  // namespace korvel::services::dmg
