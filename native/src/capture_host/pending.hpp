#pragma once
// The pending open: one capture that the capture host asks the desktop application to show, kept in
// `state/pending-capture-open.json` under the home folder until the application takes it.
#include <filesystem>
#include <optional>

#include "capture_host/protocol.hpp"

namespace korvel::capture_host::pending {

std::filesystem::path pending_path();
// Replaces the pending open (a temporary sibling renamed into place, so the application never reads a
// half-written file). Throws the texts "failed to serialize/write pending capture open: {}".
void write_pending(const protocol::OpenPayload& payload);
// The pending open, deleted once read; nothing when there is none. Throws "failed to read pending
// capture open: {}" and "pending capture open is invalid: {}".
std::optional<protocol::OpenPayload> take_pending();

}  // namespace korvel::capture_host::pending
