/*
 * Draws random bytes from the kernel and spells them as lowercase hexadecimal.
 */
#include "framework/secret.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "utils/error.hpp"

namespace korvel::framework {

std::string random_secret_hex(std::string_view what) {
    unsigned char bytes[24];
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
        // continues from `got` until the buffer is full.
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error(fmt::format("no random bytes for the {}: {}", what, std::strerror(errno)));
        }
        got += static_cast<size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        // High half first: 0xa7 becomes "a7".
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

}  // namespace korvel::framework
