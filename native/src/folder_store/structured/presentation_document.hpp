#pragma once
// A bundle's presentation.json: how a Structured Folder is shown (display name, icon, icon colour), its
// header flags, the layout of its page, its default view state and its saved views.
//
// Three meetings with JSON:
//   encode_presentation_document   the file text: pretty, two-space indents, line feeds, members in
//                                  declared order, unlisted members after them in byte order of key
//   StructuredPresentationDocument::to_json / from_json   the JSON value (members sorted by key)
//   parse_presentation_text        the file text back into a document: strict (one JSON value in
//                                  UTF-8, no byte-order mark, a listed member given twice refused, every
//                                  failure with its line and column, at most 127 levels of nesting)
//
// Every record keeps the members its table does not list in `extra` and writes them back, so what a
// newer build or a hand edit added survives a rewrite. View settings (sort criteria, filters, columns,
// overrides, the icon colour, the property-visibility values) are free JSON, stored as they came.
// Writing the text of a document read from a text that this writer produced gives back the same bytes.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "folder_store/structured/error.hpp"

namespace korvel::folder_store::structured {

using json = nlohmann::json;
// Unlisted members, in byte order of key.
using Extra = std::map<std::string, json>;

// The largest presentation.json that is read; a larger one is refused before it is read whole.
inline constexpr size_t kMaxPresentationBytes = 8 * 1024 * 1024;

struct FolderDisplayPresentation {
    std::optional<std::string> name;
    std::optional<std::string> icon;
    std::optional<json> icon_color;
    Extra extra;
    bool operator==(const FolderDisplayPresentation&) const = default;
    bool is_empty() const { return !name && !icon && !icon_color && extra.empty(); }
};

struct StructuredFolderHeaderPresentation {
    bool file_hidden = false;
    bool page_hidden = false;
    Extra extra;
    bool operator==(const StructuredFolderHeaderPresentation&) const = default;
};

struct PagePresentation {
    std::vector<std::string> property_order;
    std::map<std::string, json> property_visibility;
    bool compact_properties = false;
    bool full_width = false;
    Extra extra;
    bool operator==(const PagePresentation&) const = default;
    bool is_empty() const {
        return property_order.empty() && property_visibility.empty() && !compact_properties && !full_width &&
               extra.empty();
    }
};

// The state of one view: the document's folder defaults and the view state of each saved view.
struct ViewStatePresentation {
    std::optional<std::string> view_mode;
    std::optional<std::string> sort_by;
    std::optional<std::string> sort_direction;
    std::optional<json> sort_criteria;
    std::optional<json> filter_group;
    std::optional<std::string> group_by_property;
    std::optional<std::string> group_direction;
    std::optional<std::string> boards_column_property;
    std::optional<std::string> calendar_date_source;
    std::optional<std::string> calendar_scope;
    std::optional<int64_t> calendar_anchor_date;
    std::optional<bool> calendar_unscheduled_panel_open;
    std::optional<std::vector<std::string>> collapsed_groups;  // present but empty is kept
    std::optional<std::string> filter_scope;
    std::optional<bool> show_files;
    std::vector<json> column_config;
    bool calculation_row_visible = false;
    std::optional<double> item_size;
    bool compact_rows = false;
    std::optional<json> view_option_overrides;
    std::optional<json> display_as_overrides;
    Extra extra;
    bool operator==(const ViewStatePresentation&) const = default;
    bool is_empty() const;
};

// One saved view: one flat object; every member but id, name and icon belongs to its view state.
struct SavedViewPresentation {
    std::string id;
    std::string name;
    std::optional<std::string> icon;
    ViewStatePresentation state;
    bool operator==(const SavedViewPresentation&) const = default;
};

struct StructuredPresentationDocument {
    uint32_t document_version = 1;
    uint64_t presentation_revision = 0;
    FolderDisplayPresentation folder_display;
    StructuredFolderHeaderPresentation folder_header;
    PagePresentation page;
    ViewStatePresentation folder_defaults;
    std::vector<SavedViewPresentation> saved_views;
    Extra extra;
    bool operator==(const StructuredPresentationDocument&) const = default;

    // The document as a JSON object value (members sorted by key). Fails (invalid data) with
    // "failed to encode Structured Folder presentation: {}".
    json to_json() const;
    // Reads a JSON value by the document's reading rules; the version is not checked here. Fails
    // (invalid data) with "Structured Folder presentation is invalid: {}", without a position.
    static StructuredPresentationDocument from_json(const json& value);
};

// The file text. Fails (invalid data) with "failed to encode Structured Folder presentation: {}" when
// a text is not valid UTF-8 or a free value is nested too deep for the reader to take back.
std::string encode_presentation_document(const StructuredPresentationDocument& doc);

// Reads the file text. Fails (invalid data) with "Structured Folder presentation is invalid: {}", the
// cause ending in " at line {} column {}" where it has a place.
StructuredPresentationDocument parse_presentation_text(std::string_view bytes);

// Reads presentation.json whole: none when there is no such file. Refuses (invalid data) an entry that
// is not a regular file ("presentation.json must be a regular file inside its bundle"; a symbolic link
// is not followed) and a file larger than kMaxPresentationBytes, before reading it. Other failures are
// the I/O kind with the context "failed to read Structured Folder presentation".
std::optional<std::string> read_presentation_file(const std::filesystem::path& file);

}  // namespace korvel::folder_store::structured
