// Per-launch secrets: random bytes from the kernel as hexadecimal text.
#pragma once

#include <string>
#include <string_view>

namespace korvel::framework {

// 24 random bytes (192 bits) as 48 hexadecimal digits; "no random bytes for the {what}: {}" when the
// kernel gives none.
std::string random_secret_hex(std::string_view what);

}  // namespace korvel::framework
