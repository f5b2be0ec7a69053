#pragma once
// Which framework operations a page may call. The application's own commands are outside this check.
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::framework {

// Matches `text` against a glob: "*" any run of characters except "/", "**" any run at all; for
// window labels (which have no "/") the two are the same.
bool glob_match(std::string_view pattern, std::string_view text);

struct Capability {
    std::vector<std::string> windows;  // label patterns
    std::set<std::string> granted;     // operation keys "plugin:<plugin>|<operation>"
    bool local_only = true;

    // The refusal text, or empty when allowed.
    std::string check(std::string_view label, std::string_view op, bool page_is_local) const;
};

// The application's capability: the window patterns "main", "korvel-author", "korvel-settings",
// "window-*" and the granted operations.
const Capability& application_capability();

// Scopes of the system opener.
bool opener_url_allowed(std::string_view url);
bool opener_path_allowed(std::string_view path);

}  // namespace korvel::framework
