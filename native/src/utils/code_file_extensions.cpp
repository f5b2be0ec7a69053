#include "utils/code_file_extensions.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace korvel::utils {

namespace {
constexpr std::string_view kExtensions[] = {
#include "code_file_extensions.inc"
};
}  // namespace

std::span<const std::string_view> code_file_extensions() { return kExtensions; }

bool is_code_file_extension(std::string_view ext) {
    if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
    std::string lower(ext);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::binary_search(std::begin(kExtensions), std::end(kExtensions), std::string_view(lower));
}

}  // namespace korvel::utils
