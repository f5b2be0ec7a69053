#pragma once
// The one error type of the native half. Its message is the contract: the text a command answers
// with, unchanged. Context is added in front as "context: cause".
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace korvel {

class Error : public std::runtime_error {
public:
    explicit Error(std::string message) : std::runtime_error(std::move(message)) {}

    template <typename... Args>
    static Error format(fmt::format_string<Args...> f, Args&&... args) {
        return Error(fmt::format(f, std::forward<Args>(args)...));
    }

    // "context: cause"
    Error context(std::string_view ctx) const { return Error(fmt::format("{}: {}", ctx, what())); }
};

// The message of a caught exception ("unknown error" for one that is not a std::exception).
inline std::string message_of(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace korvel
