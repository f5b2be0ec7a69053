/*
 * Turns records into JSON objects whose keys keep the order of assignment, so moving a line here
 * changes the output. Texts pass through lossy_utf8 first, because the JSON library's dump throws
 * by default on ill-formed UTF-8; numbers and flags go in as they are.
 */
#include "services/workspace/file_rows.hpp"

namespace korvel::services::workspace::types {

std::string lossy_utf8(std::string_view s) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    const size_t n = s.size();
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < n) {
        const unsigned char b0 = byte(i);
        if (b0 < 0x80) {
            out.push_back(static_cast<char>(b0));
            ++i;
            continue;
        }
        // Length of the sequence and the range its second byte must fall in.
        size_t len = 0;
        // Only the second byte's range depends on the lead byte. The narrower ranges keep out
        // overlong forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF)
            len = 2;
        else if (b0 == 0xE0)
            len = 3, lo = 0xA0;
        else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF)
            len = 3;
        else if (b0 == 0xED)
            len = 3, hi = 0x9F;
        else if (b0 == 0xF0)
            len = 4, lo = 0x90;
        else if (b0 >= 0xF1 && b0 <= 0xF3)
            len = 4;
        else if (b0 == 0xF4)
            len = 4, hi = 0x8F;
        // 80 to C1 and F5 to FF cannot start a sequence; each such byte gives one replacement.
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // `j` stops at the first byte that does not fit, and that byte is read again as a possible
        // start. E2 82 41 wants three bytes, gets two, and becomes one U+FFFD followed by "A".
        size_t j = i + 1;
        if (j < n && byte(j) >= lo && byte(j) <= hi) {
            ++j;
            while (j < n && j - i < len && byte(j) >= 0x80 && byte(j) <= 0xBF) ++j;
        }
        if (j - i == len)
            out.append(s.substr(i, len));
        else
            out += kReplacement;
        i = j;
    }
    return out;
}

namespace {
std::string text(const std::string& s) { return lossy_utf8(s); }
template <typename T>
ordered_json or_null(const std::optional<T>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
}
}  // namespace

ordered_json to_ordered(const WorkspaceFile& f) {
    ordered_json j = ordered_json::object();
    j["id"] = text(f.id);
    j["path"] = text(f.path);
    j["filename"] = text(f.filename);
    if (f.content_hash) j["contentHash"] = text(*f.content_hash);
    j["fileSize"] = or_null(f.file_size);
    j["modifiedAt"] = or_null(f.modified_at);
    j["createdAt"] = f.created_at;
    j["status"] = text(f.status);
    j["isDir"] = f.is_dir;
    j["isChildWorkspace"] = f.is_child_workspace;
    return j;
}

ordered_json to_ordered(const BacklinkSource& b) {
    ordered_json j = ordered_json::object();
    j["sourceCollection"] = text(b.source_collection);
    j["sourceFileId"] = text(b.source_file_id);
    j["sourceFilePath"] = text(b.source_file_path);
    j["sourceFilename"] = text(b.source_filename);
    j["propertyId"] = text(b.property_id);
    j["propertyName"] = text(b.property_name);
    return j;
}

ordered_json to_ordered(const WorkspaceDiscoveryProgressPayload& p) {
    ordered_json j = ordered_json::object();
    j["scanId"] = text(p.scan_id);
    j["scannedDirs"] = p.scanned_dirs;
    j["foundWorkspaces"] = p.found_workspaces;
    // Without a path the key is absent, not null.
    if (p.current_path) j["currentPath"] = text(*p.current_path);
    return j;
}

}  // namespace korvel::services::workspace::types
