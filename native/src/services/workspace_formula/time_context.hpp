#pragma once
// The time of one cell request: every formula and dependency evaluated for the request sees the same
// "now". The date functions add their local-time conversions beside it.
#include <cstdint>

namespace korvel::services::workspace_formula {

struct EvaluationTimeContext {
    int64_t now_millis = 0;  // milliseconds since the Unix epoch

    // The system clock, read once: 0 before the epoch, saturating at the largest signed value.
    static EvaluationTimeContext now();
};

}  // namespace korvel::services::workspace_formula
