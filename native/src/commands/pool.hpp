#pragma once
// Runs a command's blocking work on the blocking pool. The service's own failures (korvel::Error)
// pass through unchanged; anything else that ends the task is reported with the command's join text.
#include <exception>

#include <fmt/format.h>

#include "utils/error.hpp"
#include "utils/runtime.hpp"

namespace korvel::commands {

template <typename F>
auto on_blocking_pool(const char* join_text, F&& f) {
    try {
        return runtime::blocking(std::forward<F>(f));
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(fmt::format(fmt::runtime(join_text), e.what()));
    }
}

}  // namespace korvel::commands
