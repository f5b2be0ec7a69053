/*
 * Runs a callable through runtime::blocking and keeps its own Error apart from failures of the
 * task itself, which are reported through join_text. The callable must return a value, since void
 * cannot be stored in the optional.
 */
#pragma once
// run_blocking_task of commands/filesystem.hpp.
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "utils/error.hpp"
#include "utils/runtime.hpp"

namespace korvel::commands::filesystem {

template <typename F>
auto run_blocking_task(const char* join_text, F&& f) -> decltype(f()) {
    using R = decltype(f());
    struct Outcome {
        std::optional<R> value;
        std::optional<std::string> own_error;
    };
    Outcome out;
    try {
        out = runtime::blocking([&]() -> Outcome {
            try {
                return Outcome{f(), std::nullopt};
            } catch (const Error& e) {
                return Outcome{std::nullopt, std::string(e.what())};
            }
        });
    } catch (const std::exception& e) {
        throw Error(fmt::format(fmt::runtime(join_text), e.what()));
    }
    // Thrown outside the try block, so that join_text is not wrapped around it.
    if (out.own_error) throw Error(*out.own_error);
    return std::move(*out.value);
}

}  // namespace korvel::commands::filesystem
