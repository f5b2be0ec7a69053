#pragma once
#include <optional>
#include <string>

namespace korvel::capture_host {

// Serves the browser extension's native messages on standard input and output until the input ends.
// Nothing on success, else the error text.
std::optional<std::string> run_native_host();

}  // namespace korvel::capture_host
