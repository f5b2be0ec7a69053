/*
 * Turns a parsed Node into the cell request and its cell keys. Each decode_node lists its fields
 * by key with a target inside a local object, read_fields fills those targets, and the object is
 * returned by value. The demand has its own Decoder, which maps three fixed names to the enum.
 */
#include "folder_store/workspace_access_types.hpp"

namespace korvel::folder_store::workspace_access_types {

using decode::Field;
using decode::into;
using decode::Node;

WorkspaceCellKey WorkspaceCellKey::decode_node(const Node& v) {
    WorkspaceCellKey k;
    std::vector<Field> f = {{"fileId", true, false, into(k.file_id)}, {"propertyId", true, false, into(k.property_id)}};
    decode::read_fields(v, "struct WorkspaceCellKey", f);
    return k;
}

WorkspaceCellRequest WorkspaceCellRequest::decode_node(const Node& v) {
    WorkspaceCellRequest r;
    // The order here is also the order of the array form, so moving an entry changes which
    // position fills which field.
    std::vector<Field> f = {{"workspaceId", true, false, into(r.workspace_id)},
                            {"cells", true, false, into(r.cells)},
                            {"demand", true, false, into(r.demand)},
                            {"requestRevision", true, false, into(r.request_revision)}};
    decode::read_fields(v, "struct WorkspaceCellRequest", f);
    return r;
}

}  // namespace korvel::folder_store::workspace_access_types

namespace korvel::decode {
folder_store::workspace_access_types::WorkspaceCellDemand
Decoder<folder_store::workspace_access_types::WorkspaceCellDemand>::decode(const Node& v) {
    using D = folder_store::workspace_access_types::WorkspaceCellDemand;
    return read_enum<D>(v, {{"presentation", D::Presentation}, {"overscan", D::Overscan}, {"semantic", D::Semantic}});
}
}  // namespace korvel::decode
