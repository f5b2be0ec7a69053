#pragma once
// Reading a bundle's presentation.json and hashing the files of a bundle.
//
// - content hashes: "blake3:" and the 64 lower-case hex digits of the BLAKE3 digest of a file's exact
//   bytes, taken before any parsing (two files that parse alike but differ in one byte differ here);
// - `inspect_presentation_file`: the one reader of presentation.json. A missing file is `Missing`, a
//   readable version-1 document is `Present` (with its hash), anything unusable (not a regular file,
//   not parseable, another version) is `Invalid` with the reason: an isolated presentation, which no
//   write overwrites. Only file-system failures other than "not found" are errors;
// - `regular_file_hash`: the hash of one file in a bundle without parsing it (the live file, a stage);
// - `load_presentation_at`: the inspection as the document to show, for callers that need no database.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "folder_store/structured/presentation_document.hpp"

namespace korvel::folder_store::structured {

inline constexpr std::string_view kPresentationFileName = "presentation.json";

// "blake3:{64 hex digits}" of the bytes.
std::string content_hash(std::string_view bytes);

// The hash of the regular file at `path`; none when no entry of that name exists. An entry that is
// not a regular file (a symbolic link is not followed) is InvalidData "{label} must be a regular file
// inside its bundle"; other failures are Io ("failed to inspect Structured Folder file", "failed to
// read Structured Folder file").
std::optional<std::string> regular_file_hash(const std::filesystem::path& path, std::string_view label);

struct PresentationFile {
    struct Missing {};
    struct Present {
        StructuredPresentationDocument document;
        std::string hash;
    };
    struct Invalid {
        std::string reason;
    };
    std::variant<Missing, Present, Invalid> value;

    const Present* present() const { return std::get_if<Present>(&value); }
    const Invalid* invalid() const { return std::get_if<Invalid>(&value); }
    bool missing() const { return std::holds_alternative<Missing>(value); }
};

PresentationFile inspect_presentation_file(const std::filesystem::path& bundle_root);

enum class PresentationLoadState { Missing, Loaded, Isolated };

struct LoadedStructuredPresentation {
    StructuredPresentationDocument document;  // the empty document unless Loaded
    std::optional<std::string> isolation_reason;
    PresentationLoadState state = PresentationLoadState::Missing;
};

LoadedStructuredPresentation load_presentation_at(const std::filesystem::path& bundle_root);

}  // namespace korvel::folder_store::structured
