/*
 * Each template formats its message with fmt and hands the finished line, with its level name, to
 * one shared write function.
 */
#pragma once
// Diagnostics on standard error. Debug lines show only when KORVEL_LOG=debug.
#include <cstdio>
#include <string>

#include <fmt/format.h>

namespace korvel::log {

bool debug_enabled();
void write(const char* level, const std::string& line);

template <typename... Args>
void debug(fmt::format_string<Args...> f, Args&&... args) {
    // The level is tested before formatting, so a silent debug call formats nothing, though the
    // caller still evaluates its arguments.
    if (debug_enabled()) write("debug", fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void info(fmt::format_string<Args...> f, Args&&... args) {
    write("info", fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(fmt::format_string<Args...> f, Args&&... args) {
    write("warn", fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void error(fmt::format_string<Args...> f, Args&&... args) {
    write("error", fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace korvel::log
