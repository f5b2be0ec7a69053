#pragma once
// The exact cell request of `get_workspace_cells_cmd`: which cells of which workspace the interface
// wants, the kind of demand behind it and a revision the answer echoes. Only ever read.
#include <cstdint>
#include <string>
#include <vector>

#include "utils/decode.hpp"

namespace korvel::folder_store::workspace_access_types {

enum class WorkspaceCellDemand { Presentation, Overscan, Semantic };

struct WorkspaceCellKey {
    std::string file_id;      // "fileId"
    std::string property_id;  // "propertyId"
    bool operator==(const WorkspaceCellKey&) const = default;
    static WorkspaceCellKey decode_node(const decode::Node& v);
};

// From an object (unknown keys ignored; missing ones named in field order) or from an array of the
// four fields in order ("invalid length …" for any other length); any other value is a type error.
struct WorkspaceCellRequest {
    std::string workspace_id;                                        // "workspaceId"
    std::vector<WorkspaceCellKey> cells;                             // "cells"
    WorkspaceCellDemand demand = WorkspaceCellDemand::Presentation;  // "demand"
    uint64_t request_revision = 0;                                   // "requestRevision"
    bool operator==(const WorkspaceCellRequest&) const = default;
    static WorkspaceCellRequest decode_node(const decode::Node& v);
};

}  // namespace korvel::folder_store::workspace_access_types

namespace korvel::decode {
template <>
struct Decoder<folder_store::workspace_access_types::WorkspaceCellDemand> {
    static folder_store::workspace_access_types::WorkspaceCellDemand decode(const Node& v);
};
}  // namespace korvel::decode
