/*
 * Reads the members of decoded JSON objects into caller-supplied readers, and bounds nesting both
 * on decoded nodes and on raw text. Failures are reported by throwing or through `decode::fail`.
 */
#include "workspace_formula/read.hpp"

#include <optional>

namespace korvel::services::workspace_formula {

void enter(const decode::Node& v, int depth) {
    if (depth > kMaxJsonDepth) decode::fail(v, "recursion limit exceeded");
}

void read_members(const decode::Node& v, std::vector<Member>& members, std::string_view skip) {
    v.entries([&](std::string_view key, const decode::Node& value) {
        // An empty `skip` leaves nothing out; otherwise that key is passed over, such as a tag
        // already read by `tag_member`.
        if (!skip.empty() && key == skip) return;
        for (Member& m : members) {
            // A key that matches no member is ignored.
            if (m.name != key) continue;
            if (m.seen) decode::fail(value, fmt::format("duplicate field `{}`", m.name));
            m.seen = true;
            m.read(value);
            return;
        }
    });
    // Checked after all entries, so the order of keys in the text does not matter.
    for (const Member& m : members)
        if (m.required && !m.seen) decode::fail(v, fmt::format("missing field `{}`", m.name));
}

std::string tag_member(const decode::Node& v, std::string_view tag, std::string_view not_string) {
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

namespace {

std::optional<size_t> too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // Steps over the escaped byte, so an escaped quote does not end the string and
            // brackets inside strings stay uncounted.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') {
            // Exactly kMaxJsonDepth open brackets pass; the next one gives its offset.
            if (++depth > kMaxJsonDepth) return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::nullopt;
}

}  // namespace

void check_stored_depth(std::string_view text) {
    if (auto at = too_deep(text)) {
        size_t line = 1, column = 1;
        for (size_t i = 0; i < *at; ++i) {
            auto c = static_cast<unsigned char>(text[i]);
            // UTF-8 continuation bytes add no column, so a two-byte letter counts once. Lines and
            // columns start at 1.
            if (c == '\n') ++line, column = 1;
            else if ((c & 0xC0) != 0x80) ++column;
        }
        throw decode::DecodeError(fmt::format("recursion limit exceeded at line {} column {}", line, column));
    }
}

}  // namespace korvel::services::workspace_formula
