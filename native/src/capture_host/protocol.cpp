/*
 * Turns request bodies into typed records and results back into JSON. decode_request reads the
 * envelope and leaves the payload as raw JSON, because its shape depends on the operation; each
 * payload record has its own decode_node for that second step. On the way out, the to_json_value
 * functions build the data that CaptureResponse::success carries, and to_wire wraps it in the
 * envelope.
 */
#include "capture_host/protocol.hpp"

#include <fmt/format.h>

namespace korvel::capture_host::protocol {

namespace {

CaptureOp read_op(const decode::Node& v) {
    return decode::read_enum<CaptureOp>(v, {{"ping", CaptureOp::Ping},
                                            {"listDestinations", CaptureOp::ListDestinations},
                                            {"getDestination", CaptureOp::GetDestination},
                                            {"write", CaptureOp::Write},
                                            {"open", CaptureOp::Open}});
}

// Gives the enum a decode_node, the form in which the reader takes nested records such as
// WriteValue.
struct OpField {
    CaptureOp op = CaptureOp::Ping;
    static OpField decode_node(const decode::Node& v) { return {read_op(v)}; }
};

}  // namespace

CaptureRequest CaptureRequest::decode_node(const decode::Node& v) {
    CaptureRequest r;
    OpField op;
    std::optional<json> payload;
    decode::RecordReader(v, "struct CaptureRequest")
        .required("v", r.v)
        .required("id", r.id)
        .required("op", op)
        .field("payload", payload)
        .read();
    r.op = op.op;
    r.payload = payload ? std::move(*payload) : json();
    return r;
}

CaptureRequest decode_request(std::string_view body) {
    // Repeated keys have to be refused while the text is parsed: a finished json object holds one
    // value per key and no longer shows the repeat.
    const json j = decode::parse(body, decode::Duplicates::Refuse);
    return decode::from_json<CaptureRequest>(j);
}

CaptureResponse CaptureResponse::success(std::string id, json data) {
    CaptureResponse r;
    r.id = std::move(id);
    r.ok = true;
    r.data = std::move(data);
    return r;
}

// `ok` keeps its default of false and `data` stays empty, so to_wire writes `error` alone; success
// is the mirror case.
CaptureResponse CaptureResponse::failure(std::string id, std::string code, std::string message) {
    CaptureResponse r;
    r.id = std::move(id);
    r.error = CaptureErrorBody{std::move(code), std::move(message)};
    return r;
}

ordered_json to_wire(const CaptureResponse& r) {
    ordered_json o;
    o["v"] = kProtocolVersion;
    o["id"] = r.id;
    o["ok"] = r.ok;
    // Only the envelope keeps insertion order. `data` comes from a plain json, whose object keys
    // are sorted by name.
    if (r.data) o["data"] = *r.data;
    if (r.error) {
        ordered_json e;
        e["code"] = r.error->code;
        e["message"] = r.error->message;
        o["error"] = std::move(e);
    }
    return o;
}

GetDestinationPayload GetDestinationPayload::decode_node(const decode::Node& v) {
    GetDestinationPayload p;
    decode::RecordReader(v, "struct GetDestinationPayload").required("folderId", p.folder_id).read();
    return p;
}

// Works in two passes, because the fields to expect depend on `type` and the tag may stand
// anywhere: {"text": "a", "type": "text"} is as good as the reverse order. The first pass finds
// the tag, the second reads the fields of that kind.
WriteValue WriteValue::decode_node(const decode::Node& v) {
    if (v.kind() != decode::Node::Kind::Object) decode::invalid_type(v, "internally tagged enum WriteValue");
    std::optional<std::string> type;
    v.entries([&](std::string_view k, const decode::Node& e) {
        if (k == "type") type = decode::from_node<std::string>(e);
    });
    // `type` is dereferenced below without another check, so this call has to leave by an
    // exception.
    if (!type) decode::fail(v, "missing field `type`");
    WriteValue w;
    decode::RecordReader rr(v, "struct WriteValue");
    std::string ignored_type;
    // The tag is also named to the reader as a field of the record; its value is dropped, since
    // the first pass already has it.
    rr.required("type", ignored_type);
    if (*type == "text") {
        w.kind = Kind::Text;
        rr.required("text", w.text);
    } else if (*type == "number") {
        w.kind = Kind::Number;
        rr.required("number", w.number);
    } else if (*type == "boolean") {
        w.kind = Kind::Boolean;
        rr.required("boolean", w.boolean);
    } else if (*type == "date") {
        w.kind = Kind::Date;
        std::optional<bool> include_time;
        rr.required("start", w.start).field("end", w.end).field("include_time", include_time);
        // Read here and not at the shared call below, because the reader holds a reference to
        // `include_time`, which ends with this branch.
        rr.read();
        w.include_time = include_time.value_or(false);
        return w;
    } else if (*type == "options") {
        w.kind = Kind::Options;
        rr.required("ids", w.ids);
    } else {
        decode::fail(v,
                     fmt::format("unknown variant `{}`, expected one of `text`, `number`, `boolean`, `date`, `options`",
                                 excerpt(*type)));
    }
    rr.read();
    return w;
}

WriteProperty WriteProperty::decode_node(const decode::Node& v) {
    WriteProperty p;
    decode::RecordReader(v, "struct WriteProperty").required("id", p.id).required("value", p.value).read();
    return p;
}

WritePayload WritePayload::decode_node(const decode::Node& v) {
    WritePayload p;
    std::optional<std::string> markdown;
    std::optional<std::vector<WriteProperty>> properties;
    decode::RecordReader(v, "struct WritePayload")
        .required("folderId", p.folder_id)
        .required("title", p.title)
        .field("markdown", markdown)
        .field("properties", properties)
        .read();
    // Omitted `markdown` and `properties` become an empty text and an empty list, so later code
    // cannot tell omitted from empty.
    p.markdown = markdown.value_or("");
    if (properties) p.properties = std::move(*properties);
    return p;
}

OpenPayload OpenPayload::decode_node(const decode::Node& v) {
    OpenPayload p;
    std::optional<std::string> member;
    decode::RecordReader(v, "struct OpenPayload")
        .required("folderId", p.folder_id)
        .field("memberId", member)
        .required("path", p.path)
        .read();
    // to_wire writes `memberId` even when it is empty, so a payload that came without one still
    // compares equal after being written and decoded again.
    p.member_id = member.value_or("");
    return p;
}

ordered_json to_wire(const OpenPayload& p) {
    ordered_json o;
    o["folderId"] = p.folder_id;
    o["memberId"] = p.member_id;
    o["path"] = p.path;
    return o;
}

// The position in the table is the ordinal: 7 gives "date", while -1 and 15 fall back to "text".
// The order is shared with property_type_writable, whose limit of 12 leaves out "relation",
// "rollup" and "formula" at 12 to 14; a name inserted earlier would shift both.
std::string_view property_type_wire_name(int ordinal) {
    static constexpr std::string_view kNames[] = {"text",   "select",  "multiSelect", "tags",     "status",
                                                  "rating", "url",     "date",        "calendar", "time",
                                                  "number", "boolean", "relation",    "rollup",   "formula"};
    if (ordinal < 0 || ordinal >= int(std::size(kNames))) return "text";
    return kNames[ordinal];
}

json to_json_value(const PropertyWire& p) {
    json j = {{"id", p.id}, {"name", p.name}, {"type", p.type}, {"writable", p.writable}};
    // The key is left out when there are no options, so a reader must treat a missing `options` as
    // an empty list.
    if (!p.options.empty()) {
        json opts = json::array();
        for (const auto& o : p.options) opts.push_back({{"id", o.id}, {"name", o.name}});
        j["options"] = std::move(opts);
    }
    return j;
}

json to_json_value(const DestinationWire& d) {
    // Started as an array so that a destination without properties sends [] and not null.
    json props = json::array();
    for (const auto& p : d.properties) props.push_back(to_json_value(p));
    json j = {{"folderId", d.folder_id}, {"name", d.name}, {"path", d.path}, {"properties", std::move(props)}};
    if (d.icon) j["icon"] = *d.icon;
    return j;
}

json to_json_value(const WriteResult& r) {
    return {{"folderId", r.folder_id}, {"memberId", r.member_id}, {"filename", r.filename}, {"path", r.path}};
}

json ping_data() { return {{"app", "korvel"}, {"protocol", kProtocolVersion}}; }

}  // namespace korvel::capture_host::protocol
