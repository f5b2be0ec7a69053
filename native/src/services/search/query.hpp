/*
 * Holds the plain records that a search run takes and returns, and ties their enums to the words
 * used in the interface's data. A query is decoded field by field, with the Decoder
 * specialisations at the end translating the enum words, and a result leaves as text or as an
 * nlohmann value.
 */
#pragma once
// The search request and its answer: `SearchQuery` (read from the interface) and `SearchResult`
// (written back), with their parts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/filesystem/entry.hpp"
#include "services/search_filter/filter.hpp"
#include "utils/decode.hpp"

namespace korvel::services::search {

enum class SearchTarget { Filename, Content };
enum class SearchMode { Simple, Glob, Regex };
enum class DateField { Modified, Created };

// For the home kind, path and recursive are not read: the walk root is then the user's home and is
// walked recursively.
struct SearchScope {
    enum class Kind { Pane, Path, Home } kind = Kind::Home;
    std::string path;
    bool recursive = false;
    static SearchScope decode_node(const decode::Node& n);
};

struct SearchQuery {
    std::string text;
    SearchTarget target = SearchTarget::Filename;
    SearchMode mode = SearchMode::Simple;
    bool case_sensitive = false;
    SearchScope scope;
    bool include_hidden = false;
    bool include_system = false;
    bool respect_gitignore = true;
    DateField date_field = DateField::Modified;
    // Bounds in milliseconds on the time that date_field picks. Both ends are inclusive and either
    // may be absent: from 1000 to 2000 keeps 1000 and 2000 and drops 2001.
    std::optional<std::int64_t> date_from_ms;
    std::optional<std::int64_t> date_to_ms;
    // Zero means no cap on the hits the walk collects.
    std::uint64_t max_results = 0;
    search_filter::FilterGroup filter_group;
    static SearchQuery decode_node(const decode::Node& n);
};

struct SearchPreview {
    std::uint64_t line = 0;
    std::string text;
    bool operator==(const SearchPreview&) const = default;
};

struct SearchHit {
    filesystem::FileEntry entry;
    // For a hit found by the walk, this is set when the search looked into contents and absent
    // when it matched names or had no text.
    std::optional<SearchPreview> preview;
};

struct SearchResult {
    std::vector<SearchHit> files;
    // The length of files after merging, so matches dropped by the cap are not counted.
    std::uint64_t total_matches = 0;
    // Set when the walk stopped early, through the cap or through cancellation.
    bool truncated = false;
};

// The answer's JSON text: {"files":[{"entry":{…},"preview":{…}}…],"totalMatches":n,"truncated":b}
// (a hit without a preview has only "entry").
std::string result_json(const SearchResult& r);
void to_json(nlohmann::json& j, const SearchPreview& p);
void to_json(nlohmann::json& j, const SearchHit& h);
void to_json(nlohmann::json& j, const SearchResult& r);

}  // namespace korvel::services::search

namespace korvel::decode {
template <>
struct Decoder<services::search::SearchTarget> {
    static services::search::SearchTarget decode(const Node& v) {
        using T = services::search::SearchTarget;
        return decode_enum<T>(v, {{"filename", T::Filename}, {"content", T::Content}});
    }
};
template <>
struct Decoder<services::search::SearchMode> {
    static services::search::SearchMode decode(const Node& v) {
        using M = services::search::SearchMode;
        return decode_enum<M>(v, {{"simple", M::Simple}, {"glob", M::Glob}, {"regex", M::Regex}});
    }
};
template <>
struct Decoder<services::search::DateField> {
    static services::search::DateField decode(const Node& v) {
        using D = services::search::DateField;
        return decode_enum<D>(v, {{"modified", D::Modified}, {"created", D::Created}});
    }
};
}  // namespace korvel::decode
