/*
 * Reads and writes the stored JSON of a folder's presentation and builds the JSON of snapshots and
 * commits. Stored text passes through parse, which decodes the keys it knows into typed fields and
 * keeps the others as raw JSON, so that to_text can write them back. read_presentation_row wraps
 * parse with the checks that tie the document to its row, and turns decoding failures into store
 * errors.
 */
#include "folder_store/presentation.hpp"

#include "folder_store/error.hpp"
#include "utils/decode.hpp"

namespace korvel::folder_store {

using json = nlohmann::json;

FolderPresentationDocument FolderPresentationDocument::parse(std::string_view text) {
    const json v =
        decode::parse_refusing_duplicates(text, [](const std::vector<std::string>& path, std::string_view key) {
            // The callback names the keys that may not occur twice: three at the top level and two
            // inside folderHeader. Other keys are not refused here when repeated.
            if (path.empty()) return key == "documentVersion" || key == "presentationRevision" || key == "folderHeader";
            return path.size() == 1 && path[0] == "folderHeader" && (key == "fileHidden" || key == "pageHidden");
        });
    FolderPresentationDocument doc;
    if (!v.is_object()) decode::invalid_type(v, "struct FolderPresentationDocument");
    bool has_version = false, has_revision = false;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& k = it.key();
        if (k == "documentVersion") {
            // Only the type is checked here; a document of version 2 still parses, and
            // read_presentation_row is what refuses it.
            doc.document_version = decode::from_json<uint32_t>(it.value());
            has_version = true;
        } else if (k == "presentationRevision") {
            doc.presentation_revision = decode::from_json<uint64_t>(it.value());
            has_revision = true;
        } else if (k == "folderHeader") {
            const json& h = it.value();
            if (!h.is_object()) decode::invalid_type(h, "struct FolderHeaderPresentation");
            for (auto hit = h.begin(); hit != h.end(); ++hit) {
                if (hit.key() == "fileHidden")
                    doc.folder_header.file_hidden = decode::from_json<bool>(hit.value());
                else if (hit.key() == "pageHidden")
                    doc.folder_header.page_hidden = decode::from_json<bool>(hit.value());
                else
                    doc.folder_header.extra[hit.key()] = hit.value();
            }
        } else {
            // Unknown keys are kept rather than refused, so a document that is read, changed and
            // written again does not lose them.
            doc.extra[k] = it.value();
        }
    }
    // Both numbers are required, while an absent folderHeader leaves both flags false.
    if (!has_version) throw decode::DecodeError("missing field `documentVersion`");
    if (!has_revision) throw decode::DecodeError("missing field `presentationRevision`");
    return doc;
}

// A default document gives
// {"documentVersion":1,"presentationRevision":0,"folderHeader":{"fileHidden":false,"pageHidden":false}}.
// The extra objects must not hold one of the fixed keys, or that key would be written twice, and
// parse refuses such text; parse itself never puts them there.
std::string FolderPresentationDocument::to_text() const {
    json header = folder_header.extra;  // sorted; the two flags are written first
    std::string h =
        fmt::format("{{\"fileHidden\":{},\"pageHidden\":{}", folder_header.file_hidden, folder_header.page_hidden);
    // The key goes through dump as well, so quotes and control characters in it are escaped.
    for (auto it = header.begin(); it != header.end(); ++it) h += "," + json(it.key()).dump() + ":" + it.value().dump();
    h += "}";
    std::string out = fmt::format("{{\"documentVersion\":{},\"presentationRevision\":{},\"folderHeader\":{}",
                                  document_version, presentation_revision, h);
    for (auto it = extra.begin(); it != extra.end(); ++it) out += "," + json(it.key()).dump() + ":" + it.value().dump();
    out += "}";
    return out;
}

FolderPresentationDocument read_presentation_row(const std::optional<uint64_t>& revision,
                                                 const std::optional<std::string>& text) {
    // Two NULL columns mean that nothing was stored yet, which is a valid state; exactly one NULL
    // is an error.
    if (!revision && !text) return FolderPresentationDocument{};
    if (!revision || !text) throw ProfileStoreError::invalid("Folder presentation row is incomplete");
    FolderPresentationDocument doc;
    try {
        doc = FolderPresentationDocument::parse(*text);
    } catch (const decode::DecodeError& e) {
        throw ProfileStoreError::invalid(fmt::format("Folder presentation document is invalid: {}", e.what()));
    }
    if (doc.document_version != 1)
        throw ProfileStoreError::invalid(
            fmt::format("Folder presentation document version {} is not supported", doc.document_version));
    // The revision is held both in the column and in the text, and the two must agree: column 7
    // with text saying 6 is refused instead of one being preferred.
    if (doc.presentation_revision != *revision)
        throw ProfileStoreError::invalid("Folder presentation revision evidence disagrees");
    return doc;
}

void to_json(nlohmann::ordered_json& j, const FolderSnapshot& s) {
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // keys in the output.
    j = nlohmann::ordered_json::object();
    j["folderId"] = s.folder_id ? nlohmann::ordered_json(*s.folder_id) : nlohmann::ordered_json(nullptr);
    j["normalizedPath"] = s.normalized_path;
    j["displayPath"] = s.display_path;
    j["presentationRevision"] = s.presentation_revision;
    j["fileHeaderHidden"] = s.file_header_hidden;
    j["pageHeaderHidden"] = s.page_header_hidden;
}

}  // namespace korvel::folder_store

namespace korvel::folder_store {

void to_json(nlohmann::ordered_json& j, const FolderChangeSet& c) {
    using oj = nlohmann::ordered_json;
    j = oj::object();
    j["source"] = oj{{"kind", c.source_kind}, {"id", c.source_id}, {"generation", c.source_generation}};
    j["revision"] = c.revision;
    j["formatVersion"] = c.format_version;
    j["operationId"] = nullptr;
    // The explicit array call keeps this a list of one object; plain nested braces leave it to the
    // JSON library to choose between array and object.
    j["affected"] = oj::array({oj{{"kind", "folder-presentation"}, {"folderId", c.folder_id}}});
}

void to_json(nlohmann::ordered_json& j, const FolderCommit& c) {
    j = nlohmann::ordered_json::object();
    j["folder"] = c.folder;
    j["changeSet"] = c.change_set;
}

}  // namespace korvel::folder_store
