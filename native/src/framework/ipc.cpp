/*
 * Looks up request headers, runs a postponed body parse, and passes only the first answer on to
 * the responder's send functions.
 */
#include "framework/ipc.hpp"

#include <strings.h>

namespace korvel::ipc {

std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
    return std::nullopt;
}

std::optional<std::string> Request::complete_body() {
    if (!deferred_body) return std::nullopt;
    auto parse = std::move(deferred_body);
    // A moved-from std::function has an unspecified state, so it is emptied explicitly for a
    // second call to find nothing.
    deferred_body = nullptr;
    return parse(*this);
}

void Responder::resolve(json value) {
    if (claim()) send_json(std::move(value));
}
void Responder::resolve_bytes(Bytes bytes) {
    if (claim()) send_bytes(std::move(bytes));
}
void Responder::reject(std::string message) {
    if (claim()) send_error(std::move(message));
}

}  // namespace korvel::ipc
