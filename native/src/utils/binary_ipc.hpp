#pragma once
// How a raw-body command takes its bytes and reads its X-Korvel-* headers. Header names compare
// without regard to letter case; messages name the header as the caller spelled it.
//
// The readers take any request that has the channel's three members: `raw` (the body is bytes, not
// JSON), `body` and `headers` (name and value pairs), so that this module needs nothing of the
// framework that carries the call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::utils::binary_ipc {

inline constexpr const char* kPathHeader = "X-Korvel-Path";
inline constexpr const char* kSizeHeader = "X-Korvel-Size";
inline constexpr const char* kQualityHeader = "X-Korvel-Quality";

// The rules themselves, over the parts of a request.
// "Request body must be raw bytes"
void require_raw(bool raw);
bool header_name_is(std::string_view name, std::string_view wanted);
// "Missing `{}` header"; "Invalid `{}` header: failed to convert header to a str"
std::string checked_header(const std::optional<std::string>& value, const std::string& name);
uint8_t parse_u8_value(const std::string& text, const std::string& name);
uint32_t parse_u32_value(const std::string& text, const std::string& name);
// Percent-decoded X-Korvel-Path; "Invalid `X-Korvel-Path` encoding: {}" for bytes that are not UTF-8
// or holding a NUL byte.
std::string decode_path_value(const std::string& header);

template <typename Request>
std::string require_raw_body(const Request& r) {
    require_raw(r.raw);
    return r.body;
}

template <typename Request>
std::string require_header(const Request& r, const std::string& name) {
    std::optional<std::string> value;
    for (const auto& [k, v] : r.headers)
        if (header_name_is(k, name)) {
            value = v;
            break;
        }
    return checked_header(value, name);
}

template <typename Request>
uint8_t parse_u8_header(const Request& r, const std::string& name) {
    return parse_u8_value(require_header(r, name), name);
}

template <typename Request>
uint32_t parse_u32_header(const Request& r, const std::string& name) {
    return parse_u32_value(require_header(r, name), name);
}

template <typename Request>
std::string decode_path_header(const Request& r) {
    return decode_path_value(require_header(r, kPathHeader));
}

// The decoder's description of the first UTF-8 fault, or nothing for valid text.
std::optional<std::string> utf8_fault(std::string_view s);

}  // namespace korvel::utils::binary_ipc
