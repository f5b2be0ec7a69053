#pragma once
// The records that cross the pipe between the browser extension and the capture host: requests,
// responses, the operations' payloads and results, and the error codes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/decode.hpp"

namespace korvel::capture_host::protocol {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

inline constexpr std::uint32_t kProtocolVersion = 1;
inline constexpr std::uint32_t kMaxRequestBytes = 67108864;
inline constexpr size_t kMaxResponseBytes = 1048576;

enum class CaptureOp { Ping, ListDestinations, GetDestination, Write, Open };

struct CaptureRequest {
    std::uint32_t v = 0;
    std::string id;
    CaptureOp op = CaptureOp::Ping;
    json payload;  // null when absent
    static CaptureRequest decode_node(const decode::Node& v);
};

struct CaptureErrorBody {
    std::string code, message;
};

struct CaptureResponse {
    std::string id;
    bool ok = false;
    std::optional<json> data;
    std::optional<CaptureErrorBody> error;
    static CaptureResponse success(std::string id, json data);
    static CaptureResponse failure(std::string id, std::string code, std::string message);
};
// Keys in the order v, id, ok, then data or error.
ordered_json to_wire(const CaptureResponse& r);

struct GetDestinationPayload {
    std::string folder_id;
    static GetDestinationPayload decode_node(const decode::Node& v);
};

struct WriteValue {
    enum class Kind { Text, Number, Boolean, Date, Options } kind = Kind::Text;
    std::string text;
    double number = 0;
    bool boolean = false;
    std::int64_t start = 0;
    std::optional<std::int64_t> end;
    bool include_time = false;
    std::vector<std::string> ids;
    static WriteValue decode_node(const decode::Node& v);
};

struct WriteProperty {
    std::string id;
    WriteValue value;
    static WriteProperty decode_node(const decode::Node& v);
};

struct WritePayload {
    std::string folder_id;
    std::string title;
    std::string markdown;
    std::vector<WriteProperty> properties;
    static WritePayload decode_node(const decode::Node& v);
};

struct OpenPayload {
    std::string folder_id;
    std::string member_id;
    std::string path;
    static OpenPayload decode_node(const decode::Node& v);
    bool operator==(const OpenPayload&) const = default;
};
// {folderId, memberId, path} in this order.
ordered_json to_wire(const OpenPayload& p);

struct OptionWire {
    std::string id, name;
};
struct PropertyWire {
    std::string id, name, type;
    bool writable = false;
    std::vector<OptionWire> options;
};
struct DestinationWire {
    std::string folder_id, name, path;
    std::optional<std::string> icon;
    std::vector<PropertyWire> properties;
};
struct WriteResult {
    std::string folder_id, member_id, filename, path;
};

json to_json_value(const PropertyWire& p);
json to_json_value(const DestinationWire& d);
json to_json_value(const WriteResult& r);
json ping_data();

// The wire name of a property type by its ordinal ("text" … "formula"); writable below 12.
std::string_view property_type_wire_name(int ordinal);
inline bool property_type_writable(int ordinal) { return ordinal >= 0 && ordinal < 12; }

// Decodes one request body (JSON text; a key given twice is refused). Throws decode::DecodeError.
CaptureRequest decode_request(std::string_view body);

}  // namespace korvel::capture_host::protocol
