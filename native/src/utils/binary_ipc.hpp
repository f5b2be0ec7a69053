#pragma once
// How a raw-body command takes its bytes and reads its X-Korvel-* headers. Header names compare
// without regard to letter case; messages name the header as the caller spelled it.
#include <cstdint>
#include <string>

#include "framework/ipc.hpp"

namespace korvel::utils::binary_ipc {

inline constexpr const char* kPathHeader = "X-Korvel-Path";
inline constexpr const char* kSizeHeader = "X-Korvel-Size";
inline constexpr const char* kQualityHeader = "X-Korvel-Quality";

// "Request body must be raw bytes"
std::string require_raw_body(const ipc::Request& r);
// "Missing `{}` header"; "Invalid `{}` header: failed to convert header to a str"
std::string require_header(const ipc::Request& r, const std::string& name);
uint8_t parse_u8_header(const ipc::Request& r, const std::string& name);
uint32_t parse_u32_header(const ipc::Request& r, const std::string& name);
// Percent-decoded X-Korvel-Path; "Invalid `X-Korvel-Path` encoding: {}" for bytes that are not UTF-8
// or holding a NUL byte.
std::string decode_path_header(const ipc::Request& r);

// The decoder's description of the first UTF-8 fault, or nothing for valid text.
std::optional<std::string> utf8_fault(std::string_view s);

}  // namespace korvel::utils::binary_ipc
