#pragma once
// The capture host: the browser extension's native-messaging host, run when the executable is started
// with "--capture-host". Frames are a 4-byte length in native byte order and one JSON body; one
// request is answered at a time, in order.
#include <cstdio>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "capture_host/protocol.hpp"

namespace korvel::capture_host {

class CaptureHost;

// Reads one frame: nothing at a clean end of input (also after 1 to 3 length bytes), the request, or
// the error text that ends the host.
struct ReadResult {
    std::optional<protocol::CaptureRequest> request;
    std::optional<std::string> error;
};
ReadResult read_request(std::FILE* in);
// Encodes, writes the frame and flushes; the error text or nothing. A body over 1 MiB is not written
// ("native response is {} bytes; host→extension limit is {}").
std::optional<std::string> write_response(std::FILE* out, const protocol::CaptureResponse& response);

// The response to one request.
protocol::CaptureResponse answer(CaptureHost& host, const protocol::CaptureRequest& request);

// Serves the requests on `in` and `out` until the input ends: nothing, or the error that ended it. A
// response too large for the pipe is answered as a failed request instead, and the host goes on.
std::optional<std::string> serve(CaptureHost& host, std::FILE* in, std::FILE* out);

// The whole host: checks the caller the browser names in `argv` (the arguments after
// "--capture-host"), registers the host again, opens the stores, serves standard input and output.
// Nothing on success, else the error text.
std::optional<std::string> run_native_host(const std::vector<std::string>& argv);

}  // namespace korvel::capture_host
