// Compact JSON text of an answer, with every floating-point number in its shortest round-trip form.
//
// nlohmann's writer keeps a number readable back as the same double but, for about one value in two
// thousand, writes one digit more than needed. The text is written by nlohmann as usual and those few
// numbers are then rewritten in the same layout with the shortest digits.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace korvel::utils::json_text {

// The shortest text that reads back as `x`, laid out as nlohmann lays out a double ("200.0",
// "0.001", "1e+21", "-3.556169393814842e-26"). `x` must be finite.
std::string shortest_double(double x);

// Rewrites, outside strings, each number token that is a key of `longer` by its value.
std::string replace_number_tokens(std::string text, const std::map<std::string, std::string>& longer);

namespace detail {
template <typename J>
void collect_longer(const J& v, std::map<std::string, std::string>& out) {
    switch (v.type()) {
        case J::value_t::object:
        case J::value_t::array:
            for (const auto& e : v) collect_longer(e, out);
            break;
        case J::value_t::number_float: {
            const double x = v.template get<double>();
            if (x == 0 || x != x || x - x != 0) break;
            std::string written = J(x).dump();
            std::string shortest = shortest_double(x);
            if (shortest.size() < written.size()) out.emplace(std::move(written), std::move(shortest));
            break;
        }
        default:
            break;
    }
}
}  // namespace detail

// `v.dump()` compact, without ASCII escaping, invalid UTF-8 replaced, doubles shortest.
template <typename J>
std::string compact(const J& v) {
    std::string text = v.dump(-1, ' ', false, J::error_handler_t::replace);
    std::map<std::string, std::string> longer;
    detail::collect_longer(v, longer);
    return longer.empty() ? text : replace_number_tokens(std::move(text), longer);
}

}  // namespace korvel::utils::json_text
