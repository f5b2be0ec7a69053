/*
 * Writes JSON text in pieces through `raw`, escaping strings and formatting numbers itself, and
 * counts bytes against a limit. A double goes through `format_number`, which chooses between plain
 * and exponent notation.
 */
#include "workspace_formula/json_out.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace korvel::services::workspace_formula {

bool BoundedCountingWriter::write(std::string_view bytes) {
    uint64_t n = bytes.size();
    // The sum stops at the largest uint64_t, since a wrapped sum could look small and pass the
    // limit. With limit 12 and 10 written, 5 more bytes are refused and `written` stays 10.
    uint64_t sum = written > std::numeric_limits<uint64_t>::max() - n ? std::numeric_limits<uint64_t>::max() : written + n;
    if (sum > limit) {
        exceeded = true;
        return false;
    }
    written = sum;
    return true;
}

// Bytes without an escape are sent as whole runs: for a"b the run is a, then the escape, then the
// tail b. The loop ends early once `ok_` is false.
void JsonOut::string(std::string_view s) {
    raw("\"");
    size_t run = 0;
    for (size_t i = 0; i < s.size() && ok_; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        const char* esc = nullptr;
        char buf[7];
        switch (c) {
            case '"': esc = "\\\""; break;
            case '\\': esc = "\\\\"; break;
            case '\b': esc = "\\b"; break;
            case '\t': esc = "\\t"; break;
            case '\n': esc = "\\n"; break;
            case '\f': esc = "\\f"; break;
            case '\r': esc = "\\r"; break;
            default:
                if (c < 0x20) {
                    static constexpr char hex[] = "0123456789abcdef";
                    buf[0] = '\\', buf[1] = 'u', buf[2] = '0', buf[3] = '0', buf[4] = hex[c >> 4], buf[5] = hex[c & 15];
                    buf[6] = 0;
                    esc = buf;
                }
        }
        if (!esc) continue;
        raw(s.substr(run, i - run));
        raw(esc);
        run = i + 1;
    }
    raw(s.substr(run));
    raw("\"");
}

std::string format_number(double d) {
    if (!std::isfinite(d)) return "null";
    // Zero keeps its sign, and leaves early with its fraction written out.
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
    char buf[64];
    // Without a precision, to_chars gives the shortest digits that read back as the same double.
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));  // "-1.2345e+05"
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
    // Exponents -5 to 15 are written plainly: 1234.5 has digits 12345 and exponent 3, so four go
    // before the point; 1e15 gets fifteen zeros and ".0"; 1e-5 gives 0.00001. Outside that range
    // 1e16 gives 1e+16.
    if (exp >= -5 && exp <= 15) {
        if (exp >= 0) {
            size_t whole = static_cast<size_t>(exp) + 1;
            if (digits.size() <= whole) {
                out += digits;
                out.append(whole - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, whole);
                out += '.';
                out += digits.substr(whole);
            }
        } else {
            out += "0.";
            out.append(static_cast<size_t>(-exp - 1), '0');
            out += digits;
        }
        return out;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += exp < 0 ? "e-" : "e+";
    out += std::to_string(exp < 0 ? -exp : exp);
    return out;
}

void JsonOut::number(double d) { raw(format_number(d)); }

void JsonOut::integer(int64_t i) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    raw(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

void JsonOut::unsigned_integer(uint64_t u) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, u);
    raw(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

// The caller starts each object with `first` true; this clears it, so later keys get their comma.
void JsonOut::key(std::string_view name, bool& first) {
    if (!first) raw(",");
    first = false;
    string(name);
    raw(":");
}

}  // namespace korvel::services::workspace_formula
