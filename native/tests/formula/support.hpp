#pragma once
#include <regex>
#include <string>

#include "services/workspace_formula/records.hpp"

namespace wf = korvel::services::workspace_formula;
using nlohmann::json;

// The text of the failure of reading `T` from JSON text `text`, or "(read)".
template <typename T>
std::string text_failure(const std::string& text) {
    try {
        wf::read_json_text<T>(text);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(read)";
}

// A failure read from text without its " at line {} column {}" suffix ("(no position)" appended
// when it has none).
inline std::string without_position(const std::string& s) {
    static const std::regex suffix(" at line [0-9]+ column [0-9]+$");
    std::smatch m;
    if (!std::regex_search(s, m, suffix)) return s + "(no position)";
    return s.substr(0, static_cast<size_t>(m.position(0)));
}

template <typename T>
std::string text_failure_text(const std::string& text) {
    return without_position(text_failure<T>(text));
}

template <typename T>
std::string value_failure(const std::string& text) {
    try {
        wf::read_json_value<T>(json::parse(text));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(read)";
}

// Reads `text` as T and writes it back.
template <typename T>
std::string round_trip(const std::string& text) {
    return wf::to_json_text(wf::read_json_text<T>(text));
}
