#pragma once
// The one error type of the native half. Its message is the contract: the text a command answers
// with, unchanged. Context is added in front as "context: cause".
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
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

// Input echoed in an error text is cut to a short prefix with an ellipsis ("…"), at a character
// boundary, so that a huge name or value never comes back whole in a message.
inline constexpr size_t kEchoLimit = 100;
inline std::string excerpt(std::string_view s, size_t limit = kEchoLimit) {
    if (s.size() <= limit) return std::string(s);
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return std::string(s.substr(0, cut)) + "\u2026";
}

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
