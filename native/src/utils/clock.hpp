#pragma once
// The wall clock as the stores and documents stamp it.
#include <chrono>
#include <cstdint>

namespace korvel::utils {

// Milliseconds since the Unix epoch; 0 when the clock is before it.
inline int64_t now_unix_ms() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return ms < 0 ? 0 : ms;
}

}  // namespace korvel::utils
