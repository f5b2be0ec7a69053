/*
 * Walks decoded JSON nodes to hand an object's members to their readers, to fetch the tag that
 * selects a variant, and to bound nesting, reporting failures through decode against the node
 * concerned.
 */
#include "services/workspace_formula/read.hpp"

namespace korvel::services::workspace_formula {

void enter(const decode::Node& v, int depth) {
    if (depth > kMaxJsonDepth) decode::fail(v, "recursion limit exceeded");
}

// Readers run in the order of the object's keys, not of `members`. The `seen` marks stay set
// afterwards, so a list serves one object only and must be built anew for the next.
void read_members(const decode::Node& v, std::vector<Member>& members, std::string_view skip) {
    v.entries([&](std::string_view key, const decode::Node& value) {
        if (!skip.empty() && key == skip) return;
        for (Member& m : members) {
            if (m.name != key) continue;
            if (m.seen) decode::fail(value, fmt::format("duplicate field `{}`", m.name));
            m.seen = true;
            m.read(value);
            return;
        }
    });
    for (const Member& m : members)
        if (m.required && !m.seen) decode::fail(v, fmt::format("missing field `{}`", m.name));
}

std::string tag_member(const decode::Node& v, std::string_view tag, std::string_view not_string) {
    // The walk goes on after the first hit, since only a full pass can notice a second tag.
    int count = 0;
    std::string name;
    v.entries([&](std::string_view key, const decode::Node& value) {
        if (key != tag) return;
        if (++count > 1) decode::fail(value, fmt::format("duplicate field `{}`", tag));
        if (value.kind() != decode::Node::Kind::String) decode::invalid_type(value, not_string);
        name = std::string(value.as_string());
    });
    if (count == 0) decode::fail(v, fmt::format("missing field `{}`", tag));
    return name;
}

void check_stored_depth(std::string_view text) { decode::check_text_depth(text, kMaxJsonDepth); }

}  // namespace korvel::services::workspace_formula
