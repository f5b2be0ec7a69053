// Reading the exact cell request from the command's JSON argument.
#include <gtest/gtest.h>

#include "app_store/helpers.hpp"
#include "utils/decode.hpp"
#include "folder_store/workspace_access_types.hpp"

namespace {

namespace wa = korvel::folder_store::workspace_access_types;
using korvel::decode::from_json;
using nlohmann::json;
using testutil::error_of;

// A request may come as an object with its keys in any order or as an array with the fields by
// position. Unknown keys are skipped, both in the request (debug) and in a cell (extra).
TEST(WorkspaceCellRequest, ObjectAndArrayForms) {
    const auto empty = from_json<wa::WorkspaceCellRequest>(
        json::parse(R"({"workspaceId":"w","cells":[],"demand":"overscan","requestRevision":0,"debug":true})"));
    EXPECT_EQ(empty, (wa::WorkspaceCellRequest{"w", {}, wa::WorkspaceCellDemand::Overscan, 0}));
    // The revision is the largest unsigned 64-bit number, so a detour through a signed integer or
    // a double would change it. The demand is given as an object with one null member, which reads
    // the same as the plain string.
    const auto full = from_json<wa::WorkspaceCellRequest>(
        json::parse(R"({"requestRevision":18446744073709551615,"demand":{"semantic":null},"workspaceId":"w",)"
                    R"("cells":[{"fileId":"f","propertyId":"p"},{"propertyId":"q","fileId":"g","extra":1}]})"));
    EXPECT_EQ(full,
              (wa::WorkspaceCellRequest{"w", {{"f", "p"}, {"g", "q"}}, wa::WorkspaceCellDemand::Semantic, UINT64_MAX}));
    // The positions are workspaceId, cells, demand and requestRevision.
    EXPECT_EQ(from_json<wa::WorkspaceCellRequest>(json::parse(R"(["w", [], "semantic", 7])")),
              (wa::WorkspaceCellRequest{"w", {}, wa::WorkspaceCellDemand::Semantic, 7}));
    // A key repeated in the text counts once, with its last value.
    EXPECT_EQ(
        from_json<wa::WorkspaceCellRequest>(
            korvel::decode::parse(
                R"({"workspaceId":"a","workspaceId":"w","cells":[],"demand":"presentation","requestRevision":1})"))
            .workspace_id,
        "w");
}

TEST(WorkspaceCellRequest, RefusalsNameTheirCause) {
    struct Row {
        const char* text;
        const char* error;
    };
    // The messages are compared whole, so their wording is part of the contract. The second row
    // lacks both workspaceId and demand, and the error names workspaceId. Arrays have one text for
    // too few elements and another for too many: 2 names the struct and its 4 elements, 5 does
    // not.
    const Row rows[] = {
        {R"({"workspaceId":"w","cells":[],"demand":"overscan"})", "missing field `requestRevision`"},
        {R"({"cells":[],"requestRevision":0})", "missing field `workspaceId`"},
        {R"({"workspaceId":"w","cells":[],"demand":"visible","requestRevision":0})",
         "unknown variant `visible`, expected one of `presentation`, `overscan`, `semantic`"},
        {R"({"workspaceId":"w","cells":[],"demand":"overscan","requestRevision":-1})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"workspaceId":"w","cells":[],"demand":"overscan","requestRevision":1.5})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"workspaceId":7,"cells":[],"demand":"overscan","requestRevision":1})",
         "invalid type: integer `7`, expected a string"},
        {R"({"workspaceId":"w","cells":[{"fileId":"f"}],"demand":"overscan","requestRevision":1})",
         "missing field `propertyId`"},
        {R"(["w", []])", "invalid length 2, expected struct WorkspaceCellRequest with 4 elements"},
        {R"(["w", [], "semantic", 7, 8])", "invalid length 5, expected fewer elements in array"},
        {"12", "invalid type: integer `12`, expected struct WorkspaceCellRequest"},
        {"null", "invalid type: null, expected struct WorkspaceCellRequest"},
    };
    // Each text is valid JSON, so the refusals come from the conversion and not from the parser.
    // The text is printed on a mismatch to tell the rows apart.
    for (const auto& row : rows)
        EXPECT_EQ(error_of([&] { from_json<wa::WorkspaceCellRequest>(json::parse(row.text)); }), row.error) << row.text;
}

}  // namespace
