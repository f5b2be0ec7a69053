#pragma once
// ProfileStoreError: the error of every folder-store operation. Its message is the text shown to the
// user interface; its kind lets callers tell a revision conflict from the rest.
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "utils/error.hpp"

namespace korvel::folder_store {

class ProfileStoreError : public Error {
public:
    enum class Kind { Sqlite, Io, AlreadyExists, DoesNotExist, Invalid, RevisionConflict };

    Kind kind() const { return kind_; }

    // "{context}: {cause}" from the SQLite layer.
    static ProfileStoreError sqlite(std::string_view context, std::string_view cause) {
        return {Kind::Sqlite, fmt::format("{}: {}", context, cause)};
    }
    // "{context}: {cause}" from the operating system.
    static ProfileStoreError io(std::string_view context, std::string_view cause) {
        return {Kind::Io, fmt::format("{}: {}", context, cause)};
    }
    static ProfileStoreError already_exists(std::string_view path) {
        return {Kind::AlreadyExists, fmt::format("profile store already exists: {}", excerpt(path))};
    }
    static ProfileStoreError does_not_exist(std::string_view path) {
        return {Kind::DoesNotExist, fmt::format("profile store does not exist: {}", excerpt(path))};
    }
    // "invalid profile store: {message}"
    static ProfileStoreError invalid(std::string_view message) {
        return {Kind::Invalid, fmt::format("invalid profile store: {}", message)};
    }
    static ProfileStoreError revision_conflict(uint64_t expected, uint64_t current) {
        return {Kind::RevisionConflict,
                fmt::format("Folder presentation revision conflict: expected {}, current {}", expected, current)};
    }

private:
    ProfileStoreError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
    Kind kind_;
};

}  // namespace korvel::folder_store
