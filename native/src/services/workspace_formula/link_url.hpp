#pragma once
// Link targets of formula rich text: absolute URLs parsed and serialized as web browsers do (the
// WHATWG URL rules for absolute URLs without a base: special schemes with their host, IPv4 and IPv6
// forms and international domain names through ICU, other schemes with opaque hosts or paths).
#include <optional>
#include <string>
#include <string_view>

#include "services/workspace_formula/errors.hpp"

namespace korvel::services::workspace_formula {

struct ParsedUrl {
    std::string scheme;  // lowercased, without ":"
    std::string href;    // the serialization
};

// Nothing when the text is not an absolute URL (a relative reference included).
std::optional<ParsedUrl> parse_absolute_url(std::string_view input);

// An absolute http, https, mailto or korvel URL in its serialized form, or "formula-link-scheme".
std::optional<FormulaError> sanitize_link(std::string_view text, std::string& out);

}  // namespace korvel::services::workspace_formula
