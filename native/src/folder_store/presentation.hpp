#pragma once
// An ordinary folder's presentation document (folder_presentations.presentation_json) and the folder
// snapshot the interface receives.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::folder_store {

struct FolderHeaderPresentation {
    bool file_hidden = false;
    bool page_hidden = false;
    nlohmann::json extra = nlohmann::json::object();  // every other key, kept in key order
};

struct FolderPresentationDocument {
    uint32_t document_version = 1;
    uint64_t presentation_revision = 0;
    FolderHeaderPresentation folder_header;
    nlohmann::json extra = nlohmann::json::object();  // "savedViews", "folderDefaults" and any other key

    // Parses stored text; the decoder's message on failure ("duplicate field `documentVersion` …").
    static FolderPresentationDocument parse(std::string_view text);
    // Compact JSON: "documentVersion", "presentationRevision", "folderHeader", then the other keys in
    // byte order.
    std::string to_text() const;
};

// Reads a stored row by the reading rules: no row → revision 0 and the default document; one column
// NULL → "Folder presentation row is incomplete"; text that does not parse → "Folder presentation
// document is invalid: {}"; another version → "Folder presentation document version {} is not
// supported"; a revision that is not the row's → "Folder presentation revision evidence disagrees".
// All ProfileStoreError::Invalid.
FolderPresentationDocument read_presentation_row(const std::optional<uint64_t>& revision,
                                                 const std::optional<std::string>& text);

struct FolderSnapshot {
    std::optional<std::string> folder_id;
    std::string normalized_path;
    std::string display_path;
    uint64_t presentation_revision = 0;
    bool file_header_hidden = false;
    bool page_header_hidden = false;
};
enum class FolderHeaderMode { File, Page };

// One presentation change: a header flag (ordinary and Structured Folders), the whole saved-view list
// or the column layout text of an ordinary folder (both opaque JSON).
struct FolderPresentationIntent {
    struct SetHeaderHidden {
        FolderHeaderMode mode = FolderHeaderMode::File;
        bool hidden = false;
    };
    struct SetSavedViews {
        std::vector<nlohmann::json> views;
    };
    struct SetColumnLayout {
        std::string layout;
    };
    std::variant<SetHeaderHidden, SetSavedViews, SetColumnLayout> value;
};

// What a presentation commit changed: the store that committed ("profile": its profile id and store
// generation), its commit revision after the commit, the change-set format, and the one Folder.
struct FolderChangeSet {
    std::string source_kind;
    std::string source_id;
    std::string source_generation;
    uint64_t revision = 0;
    uint32_t format_version = 1;
    std::string folder_id;
};

struct FolderCommit {
    FolderSnapshot folder;
    FolderChangeSet change_set;
};

// {"source":{"kind","id","generation"},"revision","formatVersion","operationId":null,
//  "affected":[{"kind":"folder-presentation","folderId"}]}
void to_json(nlohmann::ordered_json& j, const FolderChangeSet& c);
// {"folder": snapshot, "changeSet": change set}
void to_json(nlohmann::ordered_json& j, const FolderCommit& c);

// Keys in the order "folderId", "normalizedPath", "displayPath", "presentationRevision",
// "fileHeaderHidden", "pageHeaderHidden".
void to_json(nlohmann::ordered_json& j, const FolderSnapshot& s);

}  // namespace korvel::folder_store
