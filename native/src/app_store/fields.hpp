#pragma once
// Reading members of app.db's JSON records with the shared decoder texts.
#include <optional>

#include <fmt/format.h>

#include "utils/decode.hpp"

namespace korvel::app_store::fields {

using json = nlohmann::json;

// The member `key`, which must be there ("missing field `{}`").
template <typename T>
T field(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) throw decode::DecodeError(fmt::format("missing field `{}`", key));
    return decode::from_json<T>(*it);
}

// The member `key`; nothing when it is missing or null.
template <typename T>
std::optional<T> optional_field(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    return decode::from_json<std::optional<T>>(*it);
}

}  // namespace korvel::app_store::fields
