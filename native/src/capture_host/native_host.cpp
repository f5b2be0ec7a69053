/*
 * Runs the request loop between the browser's pipe and a CaptureHost. serve reads a frame, answer
 * decodes the payload for the operation and turns exceptions from the host into failure responses,
 * and the encoded response is flushed before the next read. A failed operation stays inside its
 * response, while a broken frame, invalid JSON or a failed write ends the loop with an error text.
 * run_native_host checks the caller before it registers or opens anything, then boots the host and
 * serves standard input and output.
 */
#include "capture_host/native_host.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "capture_host/ops.hpp"
#include "capture_host/register.hpp"
#include "utils/error.hpp"

namespace korvel::capture_host {

using protocol::CaptureOp;
using protocol::CaptureRequest;
using protocol::CaptureResponse;

ReadResult read_request(std::FILE* in) {
    unsigned char len_bytes[4];
    const size_t got = std::fread(len_bytes, 1, 4, in);
    if (got < 4) {
        // A short read is an error only if the stream reports one; otherwise the empty result
        // tells serve to stop without an error.
        if (std::ferror(in))
            return {std::nullopt, fmt::format("failed to read native message length: {}", std::strerror(errno))};
        return {};
    }
    std::uint32_t len;
    std::memcpy(&len, len_bytes, 4);
    // Checked before the body is allocated, so a wrong length cannot ask for up to 4 GiB.
    if (len == 0 || len > protocol::kMaxRequestBytes)
        return {std::nullopt, fmt::format("native message length {} is invalid", len)};
    std::string body(len, '\0');
    const size_t n = std::fread(body.data(), 1, len, in);
    if (n < len) {
        const char* why = std::ferror(in) ? std::strerror(errno) : "unexpected end of file";
        return {std::nullopt, fmt::format("failed to read native message: {}", why)};
    }
    try {
        // A body that does not decode ends the host instead of being answered, since there is no
        // request id to answer to.
        return {protocol::decode_request(body), std::nullopt};
    } catch (const std::exception& e) {
        return {std::nullopt, fmt::format("native message is not valid JSON: {}", e.what())};
    }
}

namespace {

// Fills body, or returns the reason it cannot be sent. Nothing has reached the pipe at this point,
// which lets serve put a smaller failure in place of the response.
std::optional<std::string> encode(const CaptureResponse& response, std::string& body) {
    try {
        // dump throws when a string is not valid UTF-8, as a path with raw bytes may be.
        body = protocol::to_wire(response).dump();
    } catch (const std::exception& e) {
        return fmt::format("failed to serialize native response: {}", e.what());
    }
    if (body.size() > protocol::kMaxResponseBytes)
        return fmt::format("native response is {} bytes; host→extension limit is {}", body.size(),
                           protocol::kMaxResponseBytes);
    return std::nullopt;
}

std::optional<std::string> write_frame(std::FILE* out, const std::string& body) {
    // The cast loses nothing, because encode has refused bodies over the response limit.
    const auto len = static_cast<std::uint32_t>(body.size());
    unsigned char len_bytes[4];
    std::memcpy(len_bytes, &len, 4);
    // Without the flush the response could stay in the stream's buffer while the browser waits for
    // it.
    if (std::fwrite(len_bytes, 1, 4, out) != 4 || std::fwrite(body.data(), 1, body.size(), out) != body.size() ||
        std::fflush(out) != 0)
        return fmt::format("failed to write native response: {}", std::strerror(errno));
    return std::nullopt;
}

template <typename T>
T payload_of(const CaptureRequest& r) {
    return decode::from_json<T>(r.payload);
}

}  // namespace

std::optional<std::string> write_response(std::FILE* out, const CaptureResponse& response) {
    std::string body;
    if (auto e = encode(response, body)) return e;
    return write_frame(out, body);
}

CaptureResponse answer(CaptureHost& host, const CaptureRequest& r) {
    // The version is compared before the payload is decoded, and the failure still carries the id
    // so that the client can match it to its request.
    if (r.v != protocol::kProtocolVersion)
        return CaptureResponse::failure(
            r.id, "protocol",
            fmt::format("Capture protocol mismatch: host speaks {}, client sent {}", protocol::kProtocolVersion, r.v));
    // Wraps the JSON that op returns; an exception becomes a failure under the given code and does
    // not leave answer.
    auto run = [&](const char* code, auto&& op) -> CaptureResponse {
        nlohmann::json data;
        try {
            data = op();
        } catch (const std::exception& e) {
            return CaptureResponse::failure(r.id, code, e.what());
        }
        return CaptureResponse::success(r.id, std::move(data));
    };
    // The payload is decoded first: its failure is the request's "payload" failure.
    auto with_payload = [&]<typename P>(const char* code, auto&& op) -> CaptureResponse {
        P p;
        try {
            p = payload_of<P>(r);
        } catch (const std::exception& e) {
            return CaptureResponse::failure(r.id, "payload", e.what());
        }
        // From here on errors carry the operation's own code: an unknown folder in a Write request
        // is a "write" failure, not a "payload" one.
        return run(code, [&] { return op(p); });
    };
    switch (r.op) {
        case CaptureOp::Ping:
            return CaptureResponse::success(r.id, protocol::ping_data());
        case CaptureOp::ListDestinations:
            return run("list", [&] {
                nlohmann::json list = nlohmann::json::array();
                for (const auto& d : host.list_destinations()) list.push_back(protocol::to_json_value(d));
                return list;
            });
        case CaptureOp::GetDestination:
            return with_payload.operator()<protocol::GetDestinationPayload>("destination", [&](const auto& p) {
                return protocol::to_json_value(host.destination_for_folder_id(p.folder_id));
            });
        case CaptureOp::Write:
            return with_payload.operator()<protocol::WritePayload>(
                "write", [&](const auto& p) { return protocol::to_json_value(host.write(p)); });
        case CaptureOp::Open:
            return with_payload.operator()<protocol::OpenPayload>("open", [&](const auto& p) {
                host.open(p);
                return nlohmann::json{{"opened", true}};
            });
    }
    return CaptureResponse::failure(r.id, "internal", "unknown operation");
}

std::optional<std::string> serve(CaptureHost& host, std::FILE* in, std::FILE* out) {
    for (;;) {
        ReadResult read = read_request(in);
        if (read.error) return read.error;
        if (!read.request) return std::nullopt;
        const CaptureResponse response = answer(host, *read.request);
        std::string body;
        if (auto too_large = encode(response, body)) {
            // The request fails; the pipe and the host stay as they were. An id too long to be echoed
            // within the limit (the answer was too large because of it) is left out of the failure.
            CaptureResponse failure = CaptureResponse::failure(read.request->id, "internal", *too_large);
            if (encode(failure, body)) failure = CaptureResponse::failure("", "internal", *too_large);
            if (auto e = write_response(out, failure)) return e;
            continue;
        }
        if (auto e = write_frame(out, body)) return e;
    }
}

std::optional<std::string> run_native_host(const std::vector<std::string>& argv) {
    if (auto refused = check_caller(argv, allowed_extensions())) return refused;
    (void)register_native_host();
    // The optional lets construction fail inside the try while the host lives on after it.
    std::optional<CaptureHost> host;
    try {
        host.emplace(CaptureHost::boot());
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    // Static because stdin may use the buffer after this function has returned; setvbuf has to
    // come before the first read.
    static char in_buffer[8192];
    std::setvbuf(stdin, in_buffer, _IOFBF, sizeof in_buffer);
    return serve(*host, stdin, stdout);
}

}  // namespace korvel::capture_host
