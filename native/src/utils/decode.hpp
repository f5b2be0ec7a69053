#pragma once
// The shared record-decoding layer: JSON values into C++ values with the decoder's texts
// ("invalid type: {}, expected {}", "missing field `{}`", "unknown variant `{}`, expected one of {}").
// Every record and every command argument decodes through `decode::from_json`; records add an
// overload of `decode_json(const nlohmann::json&, T&)` found by argument-dependent lookup.
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/error.hpp"

namespace korvel::decode {

using json = nlohmann::json;

// A decoding failure; its message is the decoder's text.
class DecodeError : public Error {
public:
    using Error::Error;
};

// How a JSON value is named in "invalid type: {}" texts.
std::string describe(const json& v);

[[noreturn]] void invalid_type(const json& v, std::string_view expected);
[[noreturn]] void invalid_value(const json& v, std::string_view expected);

template <typename T>
struct Decoder;  // specialised below and by records

template <typename T>
T from_json(const json& v);

namespace detail {
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename T>
constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<T, int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, int32_t>) return "i32";
    else if constexpr (std::is_same_v<T, int64_t>) return "i64";
    else if constexpr (std::is_same_v<T, uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, uint64_t>) return "u64";
    else if constexpr (std::is_signed_v<T>) return "i64";
    else return "u64";
}
}  // namespace detail

template <>
struct Decoder<json> {
    static json decode(const json& v) { return v; }
};

template <>
struct Decoder<std::string> {
    static std::string decode(const json& v) {
        if (!v.is_string()) invalid_type(v, "a string");
        return v.get<std::string>();
    }
};

template <>
struct Decoder<bool> {
    static bool decode(const json& v) {
        if (!v.is_boolean()) invalid_type(v, "a boolean");
        return v.get<bool>();
    }
};

template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Decoder<T> {
    static T decode(const json& v) {
        constexpr auto name = detail::int_name<T>();
        if (v.is_number_unsigned()) {
            auto u = v.get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) invalid_value(v, name);
            return static_cast<T>(u);
        }
        if (v.is_number_integer()) {
            auto i = v.get<int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (i < 0) invalid_value(v, name);
                if (static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
                    invalid_value(v, name);
            } else {
                if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                    i > static_cast<int64_t>(std::numeric_limits<T>::max()))
                    invalid_value(v, name);
            }
            return static_cast<T>(i);
        }
        invalid_type(v, name);
    }
};

template <typename T>
    requires std::is_floating_point_v<T>
struct Decoder<T> {
    static T decode(const json& v) {
        if (!v.is_number()) invalid_type(v, std::is_same_v<T, float> ? "f32" : "f64");
        return v.get<T>();
    }
};

template <typename T>
struct Decoder<std::optional<T>> {
    static std::optional<T> decode(const json& v) {
        if (v.is_null()) return std::nullopt;
        return from_json<T>(v);
    }
};

template <typename T>
struct Decoder<std::vector<T>> {
    static std::vector<T> decode(const json& v) {
        if (!v.is_array()) invalid_type(v, "a sequence");
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& e : v) out.push_back(from_json<T>(e));
        return out;
    }
};

template <typename T>
struct Decoder<std::map<std::string, T>> {
    static std::map<std::string, T> decode(const json& v) {
        if (!v.is_object()) invalid_type(v, "a map");
        std::map<std::string, T> out;
        for (auto it = v.begin(); it != v.end(); ++it) out.emplace(it.key(), from_json<T>(it.value()));
        return out;
    }
};

// Records: a type with a member `static T decode_json(const json&)` or a free `decode_json(json, T&)`.
template <typename T>
concept HasMemberDecode = requires(const json& v) {
    { T::decode_json(v) } -> std::same_as<T>;
};

template <typename T>
    requires HasMemberDecode<T>
struct Decoder<T> {
    static T decode(const json& v) { return T::decode_json(v); }
};

template <typename T>
T from_json(const json& v) {
    return Decoder<T>::decode(v);
}

// Parses JSON text; a syntax error becomes "{message} at line {} column {}".
json parse(std::string_view text);

}  // namespace korvel::decode
