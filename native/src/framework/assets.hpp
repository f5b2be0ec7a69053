#pragma once
// The embedded interface: every file of the interface build, Brotli-compressed and keyed by its URL
// path ("/index.html", "/_app/immutable/…"). The table itself is generated at build time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::framework {

struct EmbeddedAsset {
    const char* key;
    size_t offset;
    size_t length;
};

struct ServedAsset {
    std::string key;  // the entry that answered, e.g. "/settings.html"
    std::string bytes;
    std::string mime;
};

class AssetTable {
public:
    // `entries` sorted by key; `blob` holds the compressed bytes.
    AssetTable() : entries_(nullptr), count_(0), blob_(nullptr) {}
    AssetTable(const EmbeddedAsset* entries, size_t count, const unsigned char* blob)
        : entries_(entries), count_(count), blob_(blob) {}

    // The compressed bytes of an exact key, or nothing.
    std::optional<std::string_view> find(std::string_view key) const;
    size_t size() const { return count_; }
    // Tells one build of the interface from another: every key (the files' names carry their
    // content's hash where the build gives one) and every compressed length.
    uint64_t fingerprint() const;

    // Resolves a request path (without query or fragment) with the fallbacks: the path, the path
    // + ".html", the path + "/index.html", then "/index.html". Each hit is decompressed afresh; an
    // entry that fails to decompress counts as missing. Nothing when no fallback exists.
    std::optional<ServedAsset> serve(std::string_view request_path) const;

    // Drops the process's pages of the compressed bytes, when they lie in a read-only mapping of a
    // file (the executable's read-only data): the page has been loaded by then, and what was read
    // for it (with the kernel's read-ahead around each file) still counted as the process's own
    // memory. A later request reads the bytes back from the file, mostly from the page cache. Bytes
    // anywhere else (a table built in memory) are left alone; false then.
    bool release_resident_pages() const;

private:
    std::optional<std::string> decompress(std::string_view key) const;
    const EmbeddedAsset* entries_;
    size_t count_;
    const unsigned char* blob_;
};

// The table compiled into the executable (generated source).
AssetTable embedded_assets();

// Content type from the file extension ("text/html", "text/javascript", …).
std::string mime_for_path(std::string_view path);

// Answers made at request time under a path prefix of the asset scheme (such as the code of an
// approved plugin, read and checked when asked for). A route answers the asset, or nothing (the
// request then fails as not found, and no embedded asset stands in for it).
using GeneratedAssetRoute = std::function<std::optional<ServedAsset>(std::string_view rest)>;
void add_generated_asset_route(std::string prefix, GeneratedAssetRoute route);
// True when a route's prefix matches `path`; `out` is then its answer.
bool serve_generated_asset(std::string_view path, std::optional<ServedAsset>& out);

// The fingerprint of the interface the running application serves (`AssetTable::fingerprint`), set
// when the application starts; 0 before.
void set_interface_fingerprint(uint64_t fingerprint);
uint64_t interface_fingerprint();

// A change to an embedded document as it is served to a window (`label`): the main window's stored
// first frame goes into its index.html (`asset.bytes`). One filter; setting another replaces it.
using DocumentFilter = std::function<void(std::string_view label, ServedAsset& asset)>;
void set_document_filter(DocumentFilter filter);
// Runs the filter, if any, on an HTML asset served to the window `label`.
void filter_document(std::string_view label, ServedAsset& asset);

// Brotli-decompresses `data`; nothing when the stream is damaged.
std::optional<std::string> brotli_decompress(std::string_view data);

}  // namespace korvel::framework
