#pragma once
// FNV-1a, 64 bits: a quick fingerprint of bytes and numbers (not for anything an adversary chooses).
#include <cstdint>
#include <string_view>

namespace korvel::utils {

class Fnv1a {
public:
    void bytes(std::string_view data) {
        for (unsigned char c : data) byte(c);
    }
    // The eight bytes of `v`, lowest first.
    void number(uint64_t v) {
        for (int i = 0; i < 8; ++i) byte(static_cast<unsigned char>(v >> (i * 8)));
    }
    void byte(unsigned char c) {
        h_ ^= c;
        h_ *= 0x100000001b3ull;
    }
    uint64_t value() const { return h_; }

private:
    uint64_t h_ = 0xcbf29ce484222325ull;
};

}  // namespace korvel::utils
