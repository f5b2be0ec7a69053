#pragma once
// Stored JSON text read with the place of every value, so that a failure while reading a record
// from it ends with " at line {} column {}" (the value's last character; an object's closing brace
// for its missing members). Objects keep every occurrence of a key in text order, so a member given
// twice is seen by the record reader.
#include <memory>
#include <string_view>

#include "utils/decode.hpp"

namespace korvel::services::workspace_formula {

class LocatedDocument {
public:
    // Syntax errors fail with the decode layer's texts; nesting beyond 127 arrays and objects with
    // "recursion limit exceeded at line {} column {}", before anything is built.
    explicit LocatedDocument(std::string_view text);
    ~LocatedDocument();
    LocatedDocument(const LocatedDocument&) = delete;
    LocatedDocument& operator=(const LocatedDocument&) = delete;

    const decode::Node& root() const;

    struct Value;

private:
    std::unique_ptr<Value> root_;
    std::unique_ptr<decode::Node> view_;
};

}  // namespace korvel::services::workspace_formula
