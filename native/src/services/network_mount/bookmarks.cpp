/*
 * Checks bookmark requests, fills in what they leave out and hands the records to the folder
 * store, which holds the rows. decode_node reads a request; upsert_bookmark then trims it, derives
 * the canonical URL and settles the label before saving. Renaming and deleting go by id. An empty
 * host, share or new name is refused with an Error before the store is called.
 */
#include "services/network_mount/bookmarks.hpp"

#include "services/network_mount/address.hpp"
#include "utils/clock.hpp"
#include "utils/error.hpp"
#include "utils/uuid.hpp"

namespace korvel::services::network_mount {

namespace fs = folder_store;

namespace {

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n\f\v");
    // Blank text returns early, since substr throws when asked to start at npos.
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(b, e - b + 1);
}

std::string trim_slashes(std::string s) {
    size_t b = s.find_first_not_of('/');
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of('/') - b + 1);
}

uint64_t now_ms() { return static_cast<uint64_t>(utils::now_unix_ms()); }

}  // namespace

UpsertNetworkBookmarkRequest UpsertNetworkBookmarkRequest::decode_node(const decode::Node& v) {
    UpsertNetworkBookmarkRequest r;
    if (v.kind() == decode::Node::Kind::Array) {
        size_t i = 0;
        // Values count by position, and those after the fourth are ignored. The length is checked
        // after the loop: two values leave port and label unset, while one alone reports share as
        // missing.
        v.elements([&](const decode::Node& e) {
            switch (i++) {
                case 0:
                    r.host = decode::Decoder<std::string>::decode(e);
                    break;
                case 1:
                    r.share = decode::Decoder<std::string>::decode(e);
                    break;
                case 2:
                    r.port = decode::Decoder<std::optional<uint16_t>>::decode(e);
                    break;
                case 3:
                    r.label = decode::Decoder<std::optional<std::string>>::decode(e);
                    break;
                default:
                    break;
            }
        });
        if (i < 1) throw decode::DecodeError("missing field `host`");
        if (i < 2) throw decode::DecodeError("missing field `share`");
        return r;
    }
    decode::RecordReader(v, "struct UpsertNetworkBookmarkRequest")
        .required("host", r.host)
        .required("share", r.share)
        .field("port", r.port)
        .field("label", r.label)
        .read();
    return r;
}

nlohmann::ordered_json bookmark_json(const fs::NetworkBookmarkRecord& r) {
    nlohmann::ordered_json j{{"id", r.id}, {"host", r.host}, {"share", r.share}};
    // An unset port is written as null, so the key is present in each record.
    j["port"] = r.port ? nlohmann::ordered_json(*r.port) : nlohmann::ordered_json(nullptr);
    j["label"] = r.label;
    j["canonicalUrl"] = r.canonical_url;
    return j;
}

std::vector<fs::NetworkBookmarkRecord> list_bookmarks(fs::FolderStoreState& store) {
    return store.list_network_bookmarks();
}

fs::NetworkBookmarkRecord upsert_bookmark(fs::FolderStoreState& store, const UpsertNetworkBookmarkRequest& req) {
    const std::string host = trim(req.host);
    // White space goes first so that the slashes behind it are reached. A share made of slashes
    // alone ends up empty and is refused below.
    const std::string share = trim_slashes(trim(req.share));
    if (host.empty() || share.empty()) throw Error("Host and share are required");
    // An account (and with it perhaps a password) written into the host would be stored and listed
    // back in the clear: the account belongs to the Connect dialog, its password to the keyring.
    if (host.find('@') != std::string::npos) throw Error("Put the account in the Connect dialog, not in the host");
    fs::NetworkBookmarkRecord rec;
    rec.host = host;
    rec.share = share;
    rec.port = req.port;
    // Host NAS with port 445 gives the same key as nas without a port, although the record keeps
    // the host's case and the port as entered.
    rec.canonical_url = canonical_smb_url(host, share, req.port);
    const std::string label = trim(req.label.value_or(""));
    rec.label = label;
    if (label.empty()) {
        // A reconnect sends no label: a bookmark the user renamed keeps its name.
        rec.label = host + "/" + share;
        // Matching on the canonical URL finds the bookmark even when the host's case differs.
        // Without a match the host/share default stands.
        for (const auto& b : store.list_network_bookmarks())
            if (b.canonical_url == rec.canonical_url) rec.label = b.label;
    }
    rec.id = utils::new_uuid_v4();
    return store.upsert_network_bookmark(rec, now_ms());
}

void rename_bookmark(fs::FolderStoreState& store, const std::string& id, const std::string& label) {
    const std::string l = trim(label);
    // A save replaces a blank label with a default; a rename needs text left after trimming.
    if (l.empty()) throw Error("Label is required");
    store.rename_network_bookmark(id, l, now_ms());
}

void delete_bookmark(fs::FolderStoreState& store, const std::string& id) { store.delete_network_bookmark(id); }

}  // namespace korvel::services::network_mount
