#pragma once
// Reading helpers shared by the formula records: nesting depth, members gathered from an object,
// and the reader of stored JSON text with its nesting bound.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/decode.hpp"

namespace korvel::services::workspace_formula {

namespace decode = korvel::decode;
using json = nlohmann::json;

// Deepest nesting of arrays and objects in a formula document (the root value is level 1).
inline constexpr int kMaxJsonDepth = 127;

// Fails with "recursion limit exceeded" when an array or object `v` lies at `depth` > kMaxJsonDepth.
void enter(const decode::Node& v, int depth);

struct Member {
    std::string_view name;
    bool required;
    std::function<void(const decode::Node&)> read;
    bool seen = false;
};

// Reads the members of object `v` by exact name: unknown members are skipped unread (and so is
// `skip`, the tag member already read), a member met twice fails with "duplicate field `{}`", and
// after the whole object the first absent required member in the given order fails with
// "missing field `{}`".
void read_members(const decode::Node& v, std::vector<Member>& members, std::string_view skip = {});

// The text of tag member `tag` of object `v`: "missing field `{}`" when absent, "duplicate field
// `{}`" when given twice, "invalid type: {}, expected {not_string}" when it is not a string.
std::string tag_member(const decode::Node& v, std::string_view tag, std::string_view not_string);

// Fails with "recursion limit exceeded at line {} column {}" when stored JSON text nests arrays and
// objects deeper than kMaxJsonDepth; looks at nothing else.
void check_stored_depth(std::string_view text);

}  // namespace korvel::services::workspace_formula
