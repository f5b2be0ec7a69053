// The frames and records of the pipe between the extension and the host.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "capture_host/native_host.hpp"
#include "capture_host/protocol.hpp"

namespace {

namespace ch = korvel::capture_host;
using ch::protocol::CaptureOp;

// A stream holding `bytes`, read from the start.
std::FILE* stream_of(const std::string& bytes) {
    // A temporary file that disappears when closed; the caller has to close it.
    std::FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

std::string frame(const std::string& body) {
    std::uint32_t n = std::uint32_t(body.size());
    std::string out(4, '\0');
    std::memcpy(out.data(), &n, 4);
    return out + body;
}

// A length without its body, for frames that announce more than they hold or a length that is out
// of range.
std::string length_only(std::uint32_t n) {
    std::string out(4, '\0');
    std::memcpy(out.data(), &n, 4);
    return out;
}

// read_request has three outcomes: a request, an error, or neither, which stands for the end of
// the input.
TEST(CaptureFraming, ReadsRequestsAndStopsOnBrokenFrames) {
    struct Case {
        std::string input;
        std::string error;  // "" : no error
        bool request;
    };
    // The lengths 0 and 67108865, one over the limit, are refused on the number alone. A length of
    // 10 followed by four bytes is a read error. Unknown keys are ignored, but an unknown
    // operation, an id that is no string, a negative version and a repeated key make the message
    // invalid.
    const std::vector<Case> cases = {
        {frame(R"({"v":1,"id":"a","op":"ping"})"), "", true},
        {frame(R"( {"v":1,"id":"a","op":"ping","payload":{"x":1},"extra":[]} )"), "", true},
        {"", "", false},
        {length_only(9).substr(0, 2), "", false},  // the input ends inside the length
        {length_only(0), "native message length 0 is invalid", false},
        {length_only(67108865), "native message length 67108865 is invalid", false},
        {length_only(10) + "{\"v\"", "failed to read native message: ", false},
        {frame(R"({"v":1,"id":"a","op":"sync"})"), "native message is not valid JSON: ", false},
        {frame(R"({"v":1,"id":7,"op":"ping"})"), "native message is not valid JSON: ", false},
        {frame(R"({"v":-1,"id":"a","op":"ping"})"), "native message is not valid JSON: ", false},
        {frame(R"({"v":1,"id":"a","op":"ping","id":"b"})"), "native message is not valid JSON: ", false},
        {frame("not json"), "native message is not valid JSON: ", false},
    };
    for (const auto& c : cases) {
        std::FILE* in = stream_of(c.input);
        auto r = ch::read_request(in);
        std::fclose(in);
        EXPECT_EQ(r.request.has_value(), c.request) << c.input;
        if (c.error.empty())
            EXPECT_FALSE(r.error) << *r.error;
        else {
            ASSERT_TRUE(r.error) << c.input;
            // The expected text is the beginning of the message, since a parser's or the system's
            // own words may follow.
            EXPECT_EQ(r.error->rfind(c.error, 0), 0u) << *r.error;
        }
    }
}

TEST(CaptureFraming, AcceptsABodyOfExactlyTheLimit) {
    std::string body = R"({"v":1,"id":"big","op":"ping"})";
    // Blanks after a JSON value are allowed, so padding reaches the limit of 67,108,864 bytes
    // exactly while the request stays a plain ping.
    body += std::string(67108864 - body.size(), ' ');
    ASSERT_EQ(body.size(), 67108864u);
    std::FILE* in = stream_of(frame(body));
    auto r = ch::read_request(in);
    std::fclose(in);
    ASSERT_TRUE(r.request) << (r.error ? *r.error : "");
    EXPECT_EQ(r.request->id, "big");
}

TEST(CaptureFraming, WritesCompactResponsesWithKeysInOrderAndRefusesOversizeOnes) {
    std::FILE* out = std::tmpfile();
    ASSERT_FALSE(ch::write_response(out, ch::protocol::CaptureResponse::success("a", ch::protocol::ping_data())));
    ASSERT_FALSE(ch::write_response(out, ch::protocol::CaptureResponse::failure("b", "payload", "bad")));
    // The data alone is as large as the limit. With its two quotes and the 34 bytes of the other
    // keys and braces the answer has 1,048,576 + 36 = 1,048,612 bytes, the number in the message.
    const std::string big(1048576, 'x');
    auto e = ch::write_response(out, ch::protocol::CaptureResponse::success("c", big));
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, "native response is 1048612 bytes; host→extension limit is 1048576");
    std::rewind(out);
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) all.append(buf, n);
    std::fclose(out);
    // Just the first two frames are there: the size is checked before anything is written, so a
    // refused answer leaves no partial frame to upset the reader.
    EXPECT_EQ(all, frame(R"({"v":1,"id":"a","ok":true,"data":{"app":"korvel","protocol":1}})") +
                       frame(R"({"v":1,"id":"b","ok":false,"error":{"code":"payload","message":"bad"}})"));
}

TEST(CapturePayloads, DecodeWithTheirDefaults) {
    using ch::protocol::WritePayload;
    using ch::protocol::WriteValue;
    auto w =
        korvel::decode::from_json<WritePayload>(nlohmann::json::parse(R"({"folderId":"f","title":"t","other":1})"));
    EXPECT_EQ(w.markdown, "");
    EXPECT_TRUE(w.properties.empty());
    auto date = [](const char* text) { return korvel::decode::from_json<WriteValue>(nlohmann::json::parse(text)); };
    // A missing end and an end of null mean the same: a single date, not a range.
    for (const char* text : {R"({"type":"date","start":5})", R"({"type":"date","start":5,"end":null})"}) {
        const WriteValue v = date(text);
        EXPECT_EQ(v.kind, WriteValue::Kind::Date);
        EXPECT_EQ(v.start, 5);
        EXPECT_FALSE(v.end);
        EXPECT_FALSE(v.include_time);
    }
    const WriteValue full = date(R"({"type":"date","start":5,"end":9,"include_time":true})");
    EXPECT_EQ(full.end, 9);
    EXPECT_TRUE(full.include_time);
    // An unknown type is an error, not an empty value, and so is a known type without its content.
    EXPECT_THROW(date(R"({"type":"colour","x":1})"), korvel::Error);
    EXPECT_THROW(date(R"({"type":"text"})"), korvel::Error);
    auto open =
        korvel::decode::from_json<ch::protocol::OpenPayload>(nlohmann::json::parse(R"({"folderId":"f","path":"/p"})"));
    EXPECT_EQ(open.member_id, "");
    // A null payload is refused as well; the path has no default, unlike the member id.
    EXPECT_THROW(korvel::decode::from_json<ch::protocol::OpenPayload>(nlohmann::json()), korvel::Error);
}

TEST(CapturePayloads, PropertyTypeWireNames) {
    const std::vector<std::string> names = {"text",   "select",  "multiSelect", "tags",     "status",
                                            "rating", "url",     "date",        "calendar", "time",
                                            "number", "boolean", "relation",    "rollup",   "formula"};
    // The position in the list is the number of the type, so the order matters. Positions 0 to 11,
    // text to boolean, are writable; relation, rollup and formula at 12 to 14 are not.
    for (int i = 0; i < int(names.size()); ++i) {
        EXPECT_EQ(ch::protocol::property_type_wire_name(i), names[size_t(i)]);
        EXPECT_EQ(ch::protocol::property_type_writable(i), i < 12);
    }
}

}  // namespace
