/*
 * Judges a path by its text alone, without touching the disk or resolving links. The fixed roots
 * are tested first and need no home; the home list applies only to the first component below home.
 */
#include "services/search_scope/search_scope.hpp"

#include <cctype>

namespace korvel::services::search_scope {

namespace {
bool ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}
// The character after root must be a slash, so /run covers /run/x but not /runtime.
bool under(std::string_view path, std::string_view root) {
    if (root == "/") return !path.empty() && path[0] == '/';
    return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}
}  // namespace

bool is_system_dir(std::string_view path, const std::optional<std::string>& home) {
    for (std::string_view root : {"/proc", "/sys", "/dev", "/run"})
        if (under(path, root)) return true;
    if (!home || home->empty()) return false;
    std::string_view h = *home;
    while (h.size() > 1 && h.back() == '/') h.remove_suffix(1);
    // Home itself is never a system folder by this list.
    if (!under(path, h) || path.size() == h.size()) return false;
    std::string_view rest = path.substr(h == "/" ? 1 : h.size() + 1);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    // Home /home/u/ and path /home/u/.cache/x give .cache.
    std::string_view first = rest.substr(0, rest.find('/'));
    if (first.empty()) return false;
    for (std::string_view n : {".trash", ".cache", ".local", "library", "parallels", "virtualbox vms"})
        if (ieq(first, n)) return true;
    // The length test demands something after the dash: .Trash-1000 matches, a bare .Trash- does
    // not.
    return first.size() > 7 && ieq(first.substr(0, 7), ".trash-");
}

}  // namespace korvel::services::search_scope
