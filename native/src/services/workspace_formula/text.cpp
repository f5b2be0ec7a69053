/*
 * Turns formula values into text and resolves positions within text. Display text is built by one
 * recursive walk that appends each piece to a shared buffer through push_text_bounded, so the size
 * limit covers the whole result, nested lists included, rather than each piece. Numbers take a
 * separate path that rewrites the shortest scientific form as plain positional digits. The
 * position and counting helpers keep no state and work on lengths or raw UTF-8 bytes.
 */
#include "services/workspace_formula/text.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace korvel::services::workspace_formula {

void push_text_bounded(std::string& buffer, std::string_view bytes, EvaluationMemoryBudget& budget) {
    // The second test subtracts instead of adding so that it cannot wrap, and the first test keeps
    // that subtraction from going below zero.
    if (bytes.size() > kMaxTextBytes || buffer.size() > kMaxTextBytes - bytes.size()) fail(text_limit_error());
    budget.reserve(bytes.size());
    buffer.append(bytes);
}

std::string display_number(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    if (d == std::trunc(d)) {
        if (d == 0) return std::signbit(d) ? "-0" : "0";
        return fmt::format("{:.0f}", d);  // the exact decimal value of the binary number
    }
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));  // "-1.2345e-05"
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exp = 0;
    std::string_view es = sci.substr(e + 1);
    // std::from_chars does not accept a leading plus sign, so it is removed before the exponent is
    // parsed.
    if (es.front() == '+') es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exp);
    // The value is digits[0].digits[1..] × 10^exp and has a fraction, so the point falls inside or
    // before the digits.
    if (exp < 0) {
        // 1.2345e-05 has exponent -5, so four zeros follow the point: 0.000012345.
        out += "0.";
        out.append(static_cast<size_t>(-exp - 1), '0');
        out += digits;
    } else {
        // 1.2345e+02 puts the point after three digits: 123.45.
        size_t point = static_cast<size_t>(exp) + 1;
        out += digits.substr(0, point);
        out += '.';
        out += digits.substr(point);
    }
    return out;
}

void append_display_text_bounded(std::string& buffer, const FormulaValue& v, EvaluationMemoryBudget& budget) {
    switch (v.kind) {
        case FormulaValueKind::Empty:
            return;
        case FormulaValueKind::Boolean:
            // This flat charge comes on top of the bytes charged by push_text_bounded, so "true"
            // costs 9 in all.
            budget.reserve(5);
            push_text_bounded(buffer, v.boolean ? "true" : "false", budget);
            return;
        case FormulaValueKind::Number:
            budget.reserve(32);
            push_text_bounded(buffer, display_number(v.number), budget);
            return;
        case FormulaValueKind::Text:
            push_text_bounded(buffer, v.text, budget);
            return;
        case FormulaValueKind::Date:
            budget.reserve(64);
            if (v.end)
                push_text_bounded(buffer, fmt::format("{}\u2013{}", v.start, *v.end), budget);
            else
                push_text_bounded(buffer, fmt::format("{}", v.start), budget);
            return;
        case FormulaValueKind::List:
            for (size_t i = 0; i < v.items.size(); ++i) {
                if (i) push_text_bounded(buffer, ", ", budget);
                append_display_text_bounded(buffer, v.items[i], budget);
            }
            return;
    }
}

std::string bounded_display_text(const FormulaValue& value, EvaluationMemoryBudget& budget) {
    std::string s;
    append_display_text_bounded(s, value, budget);
    return s;
}

size_t resolve_position(const FormulaValue& position, size_t n) {
    int64_t p = as_integer(position);
    if (p >= 0) return std::min(static_cast<uint64_t>(p), static_cast<uint64_t>(n));
    // Negating the smallest int64_t would overflow, so its magnitude, 2^63, is written out. With n
    // = 5, -2 resolves to 3 and -9 to 0.
    uint64_t back = p == std::numeric_limits<int64_t>::min() ? uint64_t(1) << 63 : static_cast<uint64_t>(-p);
    return back > n ? 0 : n - static_cast<size_t>(back);
}

size_t scalar_count(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace korvel::services::workspace_formula
