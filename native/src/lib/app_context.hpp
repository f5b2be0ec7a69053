#pragma once
#include "framework/context.hpp"

namespace korvel::lib {

// The application context: identity, the configured window "main", the page security settings,
// the updater's settings and the embedded asset table. Only assembles data.
framework::Context generated_context();

}  // namespace korvel::lib
