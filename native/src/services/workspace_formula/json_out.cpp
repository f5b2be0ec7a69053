/*
 * Turns values into compact JSON text and passes it piece by piece to a sink through raw, which
 * drops everything after a refused write. The methods therefore need no error checks of their own,
 * and the caller reads the outcome once at the end. Numbers share one formatter, so format_number
 * and the JSON writer give the same text for the same value.
 */
#include "services/workspace_formula/json_out.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace korvel::services::workspace_formula {

// The total is clamped so that it can't wrap round to a small value. A write that lands exactly on
// the limit is accepted. A refused one leaves the count alone: with limit 10 and 8 written, 3 more
// bytes set exceeded and written stays 8.
bool BoundedCountingWriter::write(std::string_view bytes) {
    uint64_t n = bytes.size();
    uint64_t sum =
        written > std::numeric_limits<uint64_t>::max() - n ? std::numeric_limits<uint64_t>::max() : written + n;
    if (sum > limit) {
        exceeded = true;
        return false;
    }
    written = sum;
    return true;
}

void JsonOut::string(std::string_view s) {
    raw("\"");
    // Start of the bytes not yet written: plain stretches go out in one call and only escapes
    // split them. Bytes from 0x80 up pass unchanged, with no UTF-8 check.
    size_t run = 0;
    for (size_t i = 0; i < s.size() && ok_; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        const char* esc = nullptr;
        char buf[7];
        switch (c) {
            case '"':
                esc = "\\\"";
                break;
            case '\\':
                esc = "\\\\";
                break;
            case '\b':
                esc = "\\b";
                break;
            case '\t':
                esc = "\\t";
                break;
            case '\n':
                esc = "\\n";
                break;
            case '\f':
                esc = "\\f";
                break;
            case '\r':
                esc = "\\r";
                break;
            default:
                if (c < 0x20) {
                    static constexpr char hex[] = "0123456789abcdef";
                    buf[0] = '\\', buf[1] = 'u', buf[2] = '0', buf[3] = '0', buf[4] = hex[c >> 4], buf[5] = hex[c & 15];
                    // raw builds its view from the bare pointer, so the escape needs a terminator.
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

namespace {

// Writes the number's text into `buf` (at most 32 bytes) and returns its length.
size_t write_number(double d, char* buf) {
    size_t n = 0;
    auto put = [&](std::string_view s) {
        for (char c : s) buf[n++] = c;
    };
    if (!std::isfinite(d)) {
        put("null");
        return n;
    }
    if (d == 0) {
        put(std::signbit(d) ? "-0.0" : "0.0");
        return n;
    }
    // Without a precision, to_chars gives the shortest digits that read back as the same double,
    // at most 17, so they fit into digits below.
    char sci_buf[40];
    auto r = std::to_chars(sci_buf, sci_buf + sizeof sci_buf, d, std::chars_format::scientific);
    std::string_view sci(sci_buf, static_cast<size_t>(r.ptr - sci_buf));  // "-1.2345e+05"
    if (sci.front() == '-') {
        put("-");
        sci.remove_prefix(1);
    }
    size_t e = sci.find('e');
    char digits[20];
    size_t nd = 0;
    for (char c : sci.substr(0, e))
        if (c != '.') digits[nd++] = c;
    int exp = 0;
    std::string_view es = sci.substr(e + 1);
    bool negative = es.front() == '-';
    // from_chars rejects a plus sign, so the sign is skipped here and applied by hand.
    std::from_chars(es.data() + 1, es.data() + es.size(), exp);
    if (negative) exp = -exp;
    std::string_view ds(digits, nd);
    if (exp >= -5 && exp <= 15) {
        if (exp >= 0) {
            // For 1200 the digits are 12 and the exponent 3: whole is 4, so two zeros and ".0"
            // follow. For 2.5 they are 25 and 0, so the point goes after the first digit.
            size_t whole = static_cast<size_t>(exp) + 1;
            if (nd <= whole) {
                put(ds);
                for (size_t i = nd; i < whole; ++i) put("0");
                put(".0");
            } else {
                put(ds.substr(0, whole));
                put(".");
                put(ds.substr(whole));
            }
        } else {
            put("0.");
            for (int i = 0; i < -exp - 1; ++i) put("0");
            put(ds);
        }
        return n;
    }
    put(ds.substr(0, 1));
    if (nd > 1) {
        put(".");
        put(ds.substr(1));
    }
    put(exp < 0 ? "e-" : "e+");
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, exp < 0 ? -exp : exp);
    put(std::string_view(eb, static_cast<size_t>(er.ptr - eb)));
    return n;
}

}  // namespace

std::string format_number(double d) {
    char buf[32];
    return std::string(buf, write_number(d, buf));
}

void JsonOut::number(double d) {
    char buf[32];
    raw(std::string_view(buf, write_number(d, buf)));
}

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

// The caller keeps one flag per object and starts it as true; it is cleared here.
void JsonOut::key(std::string_view name, bool& first) {
    if (!first) raw(",");
    first = false;
    string(name);
    raw(":");
}

}  // namespace korvel::services::workspace_formula
