#pragma once
#include <string>

#include "workspace_formula/records.hpp"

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
