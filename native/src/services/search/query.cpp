/*
 * Decodes a search request from the interface's node tree and writes the search result back as
 * JSON. Both decoders leave the fields to RecordReader, but the scope decoder looks for its tag
 * first, since the tag decides which fields must be present. On the way out, result_json builds
 * the text by hand, and the nlohmann conversion of a whole result parses that same text, so the
 * two forms cannot drift apart.
 */
#include "services/search/query.hpp"

namespace korvel::services::search {

using decode::Node;

SearchScope SearchScope::decode_node(const Node& n) {
    if (n.kind() != Node::Kind::Object) decode::invalid_type(n, "internally tagged enum SearchScope");
    SearchScope s;
    bool tagged = false;
    n.entries([&](std::string_view k, const Node& v) {
        // The tag may stand after the other fields, so a separate scan finds it before they are
        // read. The first `kind` counts; later ones are passed over here.
        if (k != "kind" || tagged) return;
        tagged = true;
        s.kind = decode::decode_enum<Kind>(v, {{"pane", Kind::Pane}, {"path", Kind::Path}, {"home", Kind::Home}});
    });
    if (!tagged) decode::fail(n, "missing field `kind`");
    // The home scope needs neither path nor recursive: {"kind":"home"} is complete, while the
    // other two kinds must bring both.
    if (s.kind == Kind::Home) return s;
    decode::RecordReader(n, "struct SearchScope").required("path", s.path).required("recursive", s.recursive).read();
    return s;
}

SearchQuery SearchQuery::decode_node(const Node& n) {
    SearchQuery q;
    decode::RecordReader(n, "struct SearchQuery")
        .required("text", q.text)
        .required("target", q.target)
        .required("mode", q.mode)
        .required("caseSensitive", q.case_sensitive)
        .required("scope", q.scope)
        .required("includeHidden", q.include_hidden)
        .required("includeSystem", q.include_system)
        .required("respectGitignore", q.respect_gitignore)
        .field("dateField", q.date_field)
        .field("dateFromMs", q.date_from_ms)
        .field("dateToMs", q.date_to_ms)
        .required("maxResults", q.max_results)
        .field("filterGroup", q.filter_group)
        .read();
    return q;
}

std::string result_json(const SearchResult& r) {
    std::string out;
    // A size guess that saves regrowth, not a limit: 10 hits reserve 64 + 2560 = 2624 bytes.
    out.reserve(64 + r.files.size() * 256);
    out += "{\"files\":[";
    bool first = true;
    for (const auto& h : r.files) {
        if (!first) out += ',';
        first = false;
        out += "{\"entry\":";
        filesystem::append_json(out, h.entry);
        if (h.preview) {
            out += ",\"preview\":{\"line\":";
            out += std::to_string(h.preview->line);
            out += ",\"text\":";
            filesystem::append_json_string(out, h.preview->text);
            out += '}';
        }
        out += '}';
    }
    out += "],\"totalMatches\":";
    out += std::to_string(r.total_matches);
    out += ",\"truncated\":";
    out += r.truncated ? "true" : "false";
    out += '}';
    return out;
}

void to_json(nlohmann::json& j, const SearchPreview& p) { j = {{"line", p.line}, {"text", p.text}}; }
void to_json(nlohmann::json& j, const SearchHit& h) {
    j = nlohmann::json::object();
    j["entry"] = h.entry;
    // Without a preview the key is left out rather than written as null, as in result_json.
    if (h.preview) j["preview"] = *h.preview;
}
void to_json(nlohmann::json& j, const SearchResult& r) { j = nlohmann::json::parse(result_json(r)); }

}  // namespace korvel::services::search
