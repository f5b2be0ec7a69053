/*
 * Changes the case of UTF-8 text through ICU, using a case map that each thread opens once and
 * keeps until it ends, so no lock is needed. Both directions guess a buffer size, repeat the call
 * if ICU reports overflow, and give back the input unchanged if it still fails.
 */
#include "utils/unicode_case.hpp"

#include <unicode/ucasemap.h>

#include <memory>

namespace korvel::utils {

namespace {
struct MapDeleter {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};
UCaseMap* case_map() {
    thread_local std::unique_ptr<UCaseMap, MapDeleter> map = [] {
        UErrorCode err = U_ZERO_ERROR;
        return std::unique_ptr<UCaseMap, MapDeleter>(ucasemap_open("", 0, &err));
    }();
    return map.get();
}
}  // namespace

// `s` must not view `out`: resizing may move the buffer that is being read.
void to_lower_into(std::string_view s, std::string& out) {
    bool ascii = true;
    for (unsigned char c : s)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        out.resize(s.size());
        for (size_t i = 0; i < s.size(); ++i) {
            char c = s[i];
            out[i] = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
        }
        return;
    }
    out.resize(s.size() * 3 + 4);
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(case_map(), out.data(), (int32_t)out.size(), s.data(), (int32_t)s.size(), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        // On overflow `n` is the full length needed, so the second call has exactly enough room.
        out.resize(n);
        err = U_ZERO_ERROR;
        n = ucasemap_utf8ToLower(case_map(), out.data(), (int32_t)out.size(), s.data(), (int32_t)s.size(), &err);
    }
    if (U_FAILURE(err)) {
        out.assign(s);
        return;
    }
    out.resize(n);
}

std::string to_lower(std::string_view s) {
    std::string out;
    to_lower_into(s, out);
    return out;
}

std::string to_upper(std::string_view s) {
    // Upper-casing can triple the byte count: U+0390 takes 2 bytes and becomes three code points
    // of 2 bytes each, 6 in all, which fits in 2 * 3 + 4 = 10.
    std::string out(s.size() * 3 + 4, '\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToUpper(case_map(), out.data(), (int32_t)out.size(), s.data(), (int32_t)s.size(), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(n);
        err = U_ZERO_ERROR;
        n = ucasemap_utf8ToUpper(case_map(), out.data(), (int32_t)out.size(), s.data(), (int32_t)s.size(), &err);
    }
    if (U_FAILURE(err)) return std::string(s);
    out.resize(n);
    return out;
}

}  // namespace korvel::utils
