#include "utils/decode.hpp"

namespace korvel::decode {

std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
        case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
        case json::value_t::number_float: {
            double d = v.get<double>();
            if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16)
                return fmt::format("floating point `{:.1f}`", d);
            return fmt::format("floating point `{}`", d);
        }
        case json::value_t::string: return fmt::format("string \"{}\"", v.get_ref<const std::string&>());
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        case json::value_t::binary: return "byte array";
        case json::value_t::discarded: return "discarded value";
    }
    return "value";
}

void invalid_type(const json& v, std::string_view expected) {
    throw DecodeError(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

void invalid_value(const json& v, std::string_view expected) {
    throw DecodeError(fmt::format("invalid value: {}, expected {}", describe(v), expected));
}

json parse(std::string_view text) {
    // Count line and column ourselves: the library reports a byte offset.
    try {
        return json::parse(text.begin(), text.end());
    } catch (const json::parse_error& e) {
        size_t line = 1, column = 0;
        size_t end = std::min<size_t>(e.byte == 0 ? 0 : e.byte - 1, text.size());
        for (size_t i = 0; i < end; ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
        std::string msg = e.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..." → cause only
        if (auto p = msg.find(": "); p != std::string::npos) msg = msg.substr(p + 2);
        throw DecodeError(fmt::format("{} at line {} column {}", msg, line, column + 1));
    }
}

}  // namespace korvel::decode
