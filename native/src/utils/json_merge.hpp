#pragma once
// Three-way merge of JSON objects, for whole-file state that two processes may both rewrite.
#include <string>

#include <nlohmann/json.hpp>

namespace korvel::utils {

// The members `mine` changed against `base` (set, changed or removed) put on top of `theirs`;
// every other member is taken from `theirs`. With `levels` > 1, a member that is an object on all
// three sides is merged the same way, one level deeper.
inline nlohmann::json merge_three_way(const nlohmann::json& base, const nlohmann::json& mine,
                                      const nlohmann::json& theirs, int levels = 1) {
    using json = nlohmann::json;
    auto member = [](const json& object, const std::string& key) -> const json* {
        auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    };
    json out = theirs.is_object() ? theirs : json::object();
    auto apply = [&](const std::string& key) {
        const json* b = member(base, key);
        const json* m = member(mine, key);
        if (b == m || (b && m && *b == *m)) return;  // unchanged here: theirs stands
        if (!m) {
            out.erase(key);
            return;
        }
        const json* t = member(theirs, key);
        if (levels > 1 && b && t && b->is_object() && m->is_object() && t->is_object())
            out[key] = merge_three_way(*b, *m, *t, levels - 1);
        else
            out[key] = *m;
    };
    for (auto it = base.begin(); it != base.end(); ++it) apply(it.key());
    for (auto it = mine.begin(); it != mine.end(); ++it)
        if (!base.contains(it.key())) apply(it.key());
    return out;
}

}  // namespace korvel::utils
