#pragma once
// A path's components by text, without empty ones ("/a//b/" gives a, b), and the component-wise prefix
// test built on them: nothing is resolved on disk and "." / ".." are ordinary components here.
#include <algorithm>
#include <string_view>
#include <vector>

namespace korvel::utils {

inline std::vector<std::string_view> path_components(std::string_view p) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        if (j > i) out.push_back(p.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// True when `path` is `root` or lies below it, compared component by component.
inline bool path_is_component_prefix(std::string_view root, std::string_view path) {
    const auto r = path_components(root), p = path_components(path);
    return r.size() <= p.size() && std::equal(r.begin(), r.end(), p.begin());
}

}  // namespace korvel::utils
