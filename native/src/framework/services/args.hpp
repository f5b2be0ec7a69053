#pragma once
// Reading the arguments of a framework operation with the same texts as the command router.
#include <optional>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "framework/ipc.hpp"
#include "utils/decode.hpp"
#include "utils/error.hpp"

namespace korvel::framework::services::args {

template <typename T>
std::optional<T> opt(const ipc::Request& r, const char* key) {
    if (!r.args.is_object()) return std::nullopt;
    auto it = r.args.find(key);
    if (it == r.args.end() || it->is_null()) return std::nullopt;
    try {
        return decode::from_json<T>(*it);
    } catch (const std::exception& e) {
        throw Error(fmt::format("invalid args `{}` for command `{}`: {}", key, r.command, e.what()));
    }
}

template <typename T>
T req(const ipc::Request& r, const char* key) {
    if (!r.args.is_object() || !r.args.contains(key))
        throw Error(fmt::format("command {} missing required key {}", r.command, key));
    if constexpr (std::is_same_v<T, nlohmann::json>) {
        return r.args.at(key);  // null is a value like any other
    }
    auto v = opt<T>(r, key);
    if (!v) throw Error(fmt::format("command {} missing required key {}", r.command, key));
    return std::move(*v);
}

}  // namespace korvel::framework::services::args
