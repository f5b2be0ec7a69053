#pragma once
// StructuredFolderStoreError: the error of the Structured Folder bundle store. Its message is the text
// shown; its kind lets the folder store map it onto its own error kinds.
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "utils/error.hpp"

namespace korvel::folder_store::structured {

class StructuredFolderStoreError : public Error {
public:
    enum class Kind { AlreadyExists, NotFound, InvalidData, Conflict, Io, Sqlite };

    Kind kind() const { return kind_; }

    static StructuredFolderStoreError already_exists(std::string_view message) {
        return {Kind::AlreadyExists, std::string(message)};
    }
    static StructuredFolderStoreError not_found(std::string_view message) {
        return {Kind::NotFound, std::string(message)};
    }
    static StructuredFolderStoreError invalid_data(std::string_view message) {
        return {Kind::InvalidData, std::string(message)};
    }
    static StructuredFolderStoreError conflict(std::string_view message) {
        return {Kind::Conflict, std::string(message)};
    }
    // "{context}: {cause}"
    static StructuredFolderStoreError io(std::string_view context, std::string_view cause) {
        return {Kind::Io, fmt::format("{}: {}", context, cause), context, cause};
    }
    static StructuredFolderStoreError sqlite(std::string_view context, std::string_view cause) {
        return {Kind::Sqlite, fmt::format("{}: {}", context, cause), context, cause};
    }

    // The two halves of an Io or Sqlite error (empty for the other kinds).
    const std::string& context() const { return context_; }
    const std::string& cause() const { return cause_; }

private:
    StructuredFolderStoreError(Kind kind, std::string message, std::string_view context = {},
                               std::string_view cause = {})
        : Error(std::move(message)), kind_(kind), context_(context), cause_(cause) {}
    Kind kind_;
    std::string context_;
    std::string cause_;
};

}  // namespace korvel::folder_store::structured
