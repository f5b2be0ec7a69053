/*
 * Looks up Brotli-compressed files in a sorted table over one byte blob and turns a request path
 * into decompressed bytes with a content type. A request runs through serve, which tries candidate
 * keys; each goes through decompress to a binary search in find, and the compressed slice is then
 * unpacked into a new string. The table holds bare pointers and frees nothing, so the entries and
 * the blob must outlive it and the views it hands out. Fingerprinting and page release read the
 * same entries without changing them.
 */
#include "framework/assets.hpp"

#include <brotli/decode.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "utils/fnv.hpp"
#include "utils/log.hpp"

namespace korvel::framework {

std::optional<std::string_view> AssetTable::find(std::string_view key) const {
    auto end = entries_ + count_;
    // The search relies on entries being in byte order of their keys, where "/a.html" comes before
    // "/a/index.html" because '.' sorts below '/'. It yields the first key not less than the
    // wanted one, so the equality test below is what rejects a near miss.
    auto it = std::lower_bound(entries_, end, key,
                               [](const EmbeddedAsset& e, std::string_view k) { return std::string_view(e.key) < k; });
    if (it == end || std::string_view(it->key) != key) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(blob_) + it->offset, it->length);
}

namespace {

// True when [begin, end) lies inside one mapping of /proc/self/maps that is read-only, private and
// backed by a file: dropping its pages loses nothing, they read back from the file.
bool in_read_only_file_mapping(uintptr_t begin, uintptr_t end) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        uintptr_t lo = 0, hi = 0;
        char perms[5] = {};
        unsigned long long offset = 0, inode = 0;
        char dev[16] = {};
        // The width limits leave room for the terminating zero in perms and dev. A line that
        // doesn't yield all six fields is skipped.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s %llx %15s %llu", &lo, &hi, perms, &offset, dev, &inode) != 6)
            continue;
        // A range that straddles two mappings fits in neither and ends up as false.
        if (begin < lo || end > hi) continue;
        return perms[0] == 'r' && perms[1] == '-' && perms[3] == 'p' && inode != 0;
    }
    return false;
}

}  // namespace

bool AssetTable::release_resident_pages() const {
    if (!blob_ || count_ == 0) return false;
    size_t length = 0;
    // Entries are ordered by key, not by offset, so the end of the used blob is the largest offset
    // plus length.
    for (size_t i = 0; i < count_; ++i) length = std::max(length, entries_[i].offset + entries_[i].length);
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Only whole pages of the bytes themselves.
    uintptr_t begin = (reinterpret_cast<uintptr_t>(blob_) + page - 1) & ~(page - 1);
    // The start rounds up and the end rounds down, so neighbouring data sharing an edge page is
    // left alone. With 4096-byte pages, a blob at 0x1010 of length 0x3000 gives 0x2000 to 0x4000,
    // two pages.
    uintptr_t end = (reinterpret_cast<uintptr_t>(blob_) + length) & ~(page - 1);
    if (end <= begin || !in_read_only_file_mapping(begin, end)) return false;
    return madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) == 0;
}

uint64_t AssetTable::fingerprint() const {
    utils::Fnv1a h;
    for (size_t i = 0; i < count_; ++i) {
        h.bytes(entries_[i].key);
        // The zero byte marks where the key ends, keeping its characters apart from the length
        // that follows.
        h.byte(0);
        h.number(entries_[i].length);
    }
    return h.value();
}

std::optional<std::string> brotli_decompress(std::string_view data) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::string out;
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(data.data());
    size_t avail_in = data.size();
    uint8_t buf[4096];
    BrotliDecoderResult r;
    do {
        uint8_t* next_out = buf;
        size_t avail_out = sizeof buf;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // avail_out is the space left unused, so 1000 left over means 3096 bytes were produced.
        out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(st);
    // Truncated input ends the loop asking for more input, which counts as failure too; partial
    // output is discarded.
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

std::optional<std::string> AssetTable::decompress(std::string_view key) const {
    auto c = find(key);
    if (!c) return std::nullopt;
    return brotli_decompress(*c);
}

std::optional<ServedAsset> AssetTable::serve(std::string_view request_path) const {
    std::string_view text = request_path;
    if (!text.empty() && text.front() == '/') text.remove_prefix(1);
    std::string base = text.empty() ? std::string("index.html") : std::string(text);
    std::string key = "/" + base;
    // "/settings" tries "/settings", "/settings.html", then "/settings/index.html"; an empty path
    // or "/" starts at "/index.html".
    const std::string candidates[] = {key, key + ".html", key + "/index.html"};
    for (const auto& k : candidates) {
        if (auto bytes = decompress(k)) return ServedAsset{k, std::move(*bytes), mime_for_path(k)};
    }
    log::debug("Asset `{}` not found; fallback to index.html", key);
    if (auto bytes = decompress("/index.html")) return ServedAsset{"/index.html", std::move(*bytes), "text/html"};
    return std::nullopt;
}

std::string mime_for_path(std::string_view path) {
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string ext(path.substr(dot + 1));
    // Taking unsigned char keeps bytes above 127 from reaching tolower as negative values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static const std::pair<const char*, const char*> kTypes[] = {
        {"html", "text/html"},       {"htm", "text/html"},         {"js", "text/javascript"},
        {"mjs", "text/javascript"},  {"css", "text/css"},          {"json", "application/json"},
        {"map", "application/json"}, {"wasm", "application/wasm"}, {"svg", "image/svg+xml"},
        {"png", "image/png"},        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},        {"webp", "image/webp"},       {"avif", "image/avif"},
        {"ico", "image/x-icon"},     {"bmp", "image/bmp"},         {"tif", "image/tiff"},
        {"tiff", "image/tiff"},      {"heic", "image/heic"},       {"woff2", "font/woff2"},
        {"woff", "font/woff"},       {"ttf", "font/ttf"},          {"otf", "font/otf"},
        {"txt", "text/plain"},       {"md", "text/markdown"},      {"xml", "application/xml"},
        {"pdf", "application/pdf"},  {"mp4", "video/mp4"},         {"m4v", "video/mp4"},
        {"webm", "video/webm"},      {"mov", "video/quicktime"},   {"mkv", "video/x-matroska"},
        {"mp3", "audio/mpeg"},       {"m4a", "audio/mp4"},         {"aac", "audio/aac"},
        {"wav", "audio/wav"},        {"flac", "audio/flac"},       {"ogg", "audio/ogg"},
        {"oga", "audio/ogg"},        {"opus", "audio/opus"},       {"glb", "model/gltf-binary"},
        {"gltf", "model/gltf+json"},
    };
    for (auto& [e, t] : kTypes)
        if (ext == e) return t;
    return "application/octet-stream";
}

}  // namespace korvel::framework
