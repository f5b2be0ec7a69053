/*
 * Keeps extraction results on disk and finds them again as long as the source file has the same
 * size and modification time. Both directions name an entry through metadata_cache_key, so a
 * changed file looks up a different name and misses. A read loads the bytes, tries a strict
 * scanner for the form the writer produces, then falls back to the general JSON parser; a failure
 * on the way is a miss. A write checks the file's identity again, serializes the map and renames a
 * temporary file into place, throwing Error when a step fails.
 */
#include "services/metadata/disk_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "services/thumbnails/thumbnails.hpp"
#include "utils/decode.hpp"
#include "utils/error.hpp"
#include "utils/utf8.hpp"

namespace korvel::services::metadata::disk_cache {

namespace fs = std::filesystem;

namespace {

constexpr const char* kChanged = "Metadata request content identity changed";

std::string os_error(int e) { return fmt::format("{} (os error {})", std::strerror(e), e); }

// Used by the write. entry_to_read spells out the same layout by hand, so a change to the folders
// or the suffix has to be made in both, or entries written here are never found.
std::filesystem::path entry_for(const artifact_cache::ArtifactCacheState& cache, const std::string& key) {
    return cache.entry_path(static_cast<uint8_t>(artifact_cache::ArtifactNamespace::Metadata), kProvider, kVersion, key,
                            "json");
}

// A cache file is a few kilobytes: one read into a buffer larger than that sees the whole file and
// its end (a short read of a regular file is its end); a larger file takes more reads. Nonzero: the
// error number.
int read_entry(const std::string& p, std::string& out) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    constexpr size_t kChunk = 16384;
    size_t have = 0;
    // A 3000-byte file ends the loop after one read; a file of exactly 16384 bytes needs a second
    // read, which returns 0.
    for (;;) {
        out.resize(have + kChunk);
        const ssize_t n = ::read(fd, out.data() + have, kChunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            return e;
        }
        have += static_cast<size_t>(n);
        if (static_cast<size_t>(n) < kChunk) break;
    }
    out.resize(have);
    ::close(fd);
    return 0;
}

// The form this cache writes, {"v":1,"data":{"key":"value",…}} with no spaces and no \u escapes,
// read straight into the map. Anything else — another key order, spaces, other keys, \u escapes, a
// key given twice, text that is not UTF-8 — gives nothing here and goes to the general reader, so
// both accept the same files with the same answers.
std::optional<MetadataMap> read_written_form(std::string_view t) {
    constexpr std::string_view head = R"({"v":1,"data":{)";
    if (!t.starts_with(head)) return std::nullopt;
    size_t i = head.size();
    // Reads one quoted string at i and leaves i just past its closing quote. Plain bytes are
    // copied in runs: for a\nb the run "a" is appended, then a newline, and a new run starts at
    // "b". On false the caller gives up the whole scan.
    auto string_at = [&](std::string& out) -> bool {
        out.clear();
        if (i >= t.size() || t[i] != '"') return false;
        size_t run = ++i;
        bool high = false;
        for (;;) {
            if (i >= t.size()) return false;
            const auto c = static_cast<unsigned char>(t[i]);
            if (c == '"') break;
            if (c < 0x20) return false;
            if (c >= 0x80) high = true;
            if (c != '\\') {
                ++i;
                continue;
            }
            out.append(t.data() + run, i - run);
            if (i + 1 >= t.size()) return false;
            switch (t[i + 1]) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                default:
                    return false;
            }
            i += 2;
            run = i;
        }
        out.append(t.data() + run, i - run);
        ++i;
        // Pure ASCII is valid UTF-8 as it stands, so the check runs only when a byte of 0x80 or
        // more was seen.
        return !high || utils::is_valid_utf8(out);
    };
    MetadataMap map;
    std::string key, value;
    for (;;) {
        // Each bounds test stands before the access it guards; the last one covers the t[i++]
        // further down. An empty data object fails here, as string_at meets } instead of a quote,
        // and the general reader then refuses it.
        if (!string_at(key) || i >= t.size() || t[i++] != ':' || !string_at(value) || i >= t.size())
            return std::nullopt;
        const size_t before = map.size();
        map.emplace_hint(map.end(), std::move(key), std::move(value));
        if (map.size() == before) return std::nullopt;
        const char next = t[i++];
        if (next == '}') break;
        if (next != ',') return std::nullopt;
    }
    if (t.substr(i) != "}") return std::nullopt;
    return map;
}

// The same place for a read, without creating the entry's folders (a missing folder is a missing
// entry) and without rebuilding the path component by component.
std::optional<std::string> entry_to_read(const artifact_cache::ArtifactCacheState& cache, const std::string& key) {
    const auto gen = cache.current();
    if (!gen) return std::nullopt;
    std::string p = gen->path.native();
    p += '/';
    p += artifact_cache::namespace_name(artifact_cache::ArtifactNamespace::Metadata);
    p += '/';
    p += kProvider;
    p += '/';
    p += std::to_string(kVersion);
    p += '/';
    p += key;
    p += ".json";
    return p;
}

}  // namespace

ContentIdentity current_identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw Error::format("Failed to stat file: {}", os_error(errno));
    return identity_of(st);
}

ContentIdentity identity_of(const struct ::stat& st) {
    ContentIdentity id;
    id.size = static_cast<uint64_t>(st.st_size);
    // Fractions of a millisecond are cut off: 5 s and 123999999 ns give 5123.
    const int64_t ms = int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1000000;
    id.modified = st.st_mtim.tv_sec < 0 ? 0 : ms;
    return id;
}

std::string metadata_cache_key(const std::string& path, uint64_t size, int64_t modified) {
    // The separators keep the numbers apart: size 1 with time 23 and size 12 with time 3 would
    // otherwise both end in 123.
    return thumbnails::blake3_hex(fmt::format("{}|{}|{}", path, size, modified));
}

std::optional<MetadataMap> read_metadata_disk_cache(const artifact_cache::ArtifactCacheState& cache,
                                                    const std::string& path, uint64_t size, int64_t modified) {
    try {
        const auto entry = entry_to_read(cache, metadata_cache_key(path, size, modified));
        std::string text;
        if (!entry || read_entry(*entry, text) != 0) return std::nullopt;
        if (auto map = read_written_form(text)) return map;
        const auto doc =
            decode::parse_refusing_duplicates(text, [](const std::vector<std::string>& at, std::string_view key) {
                return at.empty() && (key == "v" || key == "data");
            });
        if (!doc.is_object()) return std::nullopt;
        const auto v = doc.find("v");
        const auto data = doc.find("data");
        if (v == doc.end() || data == doc.end()) return std::nullopt;
        // The parser stores a plain 1 as unsigned, so 1.0, -1 and "1" are all misses. Empty data
        // is a miss too, matching the writer, which stores no empty map.
        if (!v->is_number_unsigned() || v->get<uint64_t>() != 1 || !data->is_object() || data->empty())
            return std::nullopt;
        MetadataMap map;
        for (const auto& [k, val] : data->items()) {
            if (!val.is_string()) return std::nullopt;
            map.emplace(k, val.get<std::string>());
        }
        return map;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void write_extracted_metadata_cache(const artifact_cache::ArtifactCacheState& cache, const std::string& path,
                                    uint64_t size, int64_t modified, const ExtractedRawMetadata& result) {
    // A failed or empty extraction writes no entry, so it is not remembered as a result.
    if (result.error || !result.map || result.map->empty()) return;
    // The file may have changed while it was being extracted. The map could then describe other
    // content than the key names, so it is refused instead of stored.
    const ContentIdentity now = current_identity(path);
    if (now.size != size || now.modified != modified) throw Error(kChanged);
    const std::string key = metadata_cache_key(path, size, modified);
    fs::path entry;
    try {
        entry = entry_for(cache, key);
    } catch (const std::exception& e) {
        throw Error(e.what());
    }
    std::error_code ec;
    fs::create_directories(entry.parent_path(), ec);
    if (ec) throw Error::format("Failed to create metadata cache dir: {}", ec.message());
    std::string bytes;
    try {
        nlohmann::ordered_json doc;
        // The order matters: read_written_form compares the text with a fixed head in which "v"
        // comes first. A plain json object would sort "data" before "v", and reads would then fall
        // through to the general parser.
        doc["v"] = 1;
        doc["data"] = nlohmann::ordered_json::object();
        for (const auto& [k, v] : *result.map) doc["data"][k] = v;
        bytes = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
        throw Error::format("Failed to serialize metadata cache: {}", e.what());
    }
    // A name of its own per write (".tmp." keeps it out of the byte budget; the cache's sweep removes
    // what a killed write leaves), so two processes writing one key never rename each other's half.
    const fs::path tmp = thumbnails::temporary_path(entry.parent_path(), key, "json");
    {
        FILE* f = std::fopen(tmp.c_str(), "wb");
        if (!f) throw Error::format("Failed to write metadata cache: {}", os_error(errno));
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        const int e = errno;
        // fclose flushes what is still buffered, so a full disk may show only here; its result
        // counts as much as that of fwrite.
        const bool closed = std::fclose(f) == 0;
        if (!ok || !closed) {
            fs::remove(tmp, ec);
            throw Error::format("Failed to write metadata cache: {}", os_error(ok ? errno : e));
        }
    }
    // The rename replaces an older entry in one step, so a reader opens either the old file or the
    // complete new one.
    if (std::rename(tmp.c_str(), entry.c_str()) != 0) {
        const int e = errno;
        fs::remove(tmp, ec);
        throw Error::format("Failed to finalize metadata cache: {}", os_error(e));
    }
    thumbnails::note_artifact_write(cache, entry);
}

}  // namespace korvel::services::metadata::disk_cache
