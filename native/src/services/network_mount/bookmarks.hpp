#pragma once
// The saved network shares over the profile store's bookmark rows: input checks, the canonical key,
// the default label and the record the interface receives.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "folder_store/state.hpp"
#include "utils/decode.hpp"

namespace korvel::services::network_mount {

struct UpsertNetworkBookmarkRequest {
    std::string host;
    std::string share;
    std::optional<uint16_t> port;
    std::optional<std::string> label;
    // From an object by key, or an array of the four values in this order.
    static UpsertNetworkBookmarkRequest decode_node(const decode::Node& v);
};

// {id, host, share, port, label, canonicalUrl}
nlohmann::ordered_json bookmark_json(const folder_store::NetworkBookmarkRecord& r);

std::vector<folder_store::NetworkBookmarkRecord> list_bookmarks(folder_store::FolderStoreState& store);
// Saves by canonical URL; a save without a label keeps the label the share's bookmark already has.
folder_store::NetworkBookmarkRecord upsert_bookmark(folder_store::FolderStoreState& store,
                                                    const UpsertNetworkBookmarkRequest& req);
void rename_bookmark(folder_store::FolderStoreState& store, const std::string& id, const std::string& label);
void delete_bookmark(folder_store::FolderStoreState& store, const std::string& id);

}  // namespace korvel::services::network_mount
