#include "capture_host/native_host.hpp"

namespace korvel::capture_host {

std::optional<std::string> run_native_host() {
    return std::string("the browser-extension capture host is not available in this build");
}

}  // namespace korvel::capture_host
