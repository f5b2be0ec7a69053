// The texts every commit makes: a member's affected list written without the JSON writer must be the
// writer's text, and the identifier parser's short way for stored ids must give what the full parse does.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "folder_store/helpers.hpp"
#include "folder_store/structured/domain.hpp"
#include "folder_store/structured/store.hpp"

namespace st = korvel::folder_store::structured;

TEST(CommitTexts, MemberAffectedIsTheJsonWritersText) {
    const auto member = st::Uuid::parse("m", "0a1b2c3d-0000-4000-8000-00000000beef");
    for (const std::string slice : {"catalog", "cells", "note-body", "a_b9", "with \"quote\"", "back\\slash", ""}) {
        SCOPED_TRACE(slice);
        const nlohmann::json expected =
            nlohmann::json::array({{{"kind", "member"}, {"memberIds", nlohmann::json::array({member.str()})},
                                    {"slices", nlohmann::json::array({slice})}}});
        EXPECT_EQ(st::domain::member_affected(member, slice), expected.dump());
    }
}

TEST(CommitTexts, UuidParseGivesTheCanonicalFormOrTheParsersError) {
    const std::string canonical = "0a1b2c3d-e5f6-4000-8000-00000000beef";
    for (const std::string text : {canonical, std::string("0A1B2C3D-E5F6-4000-8000-00000000BEEF"), "{" + canonical + "}",
                                   "urn:uuid:" + canonical, std::string("0a1b2c3de5f64000800000000000beef")}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(st::Uuid::parse("id", text).str(), canonical);
    }
    EXPECT_EQ(testutil::error_of([] { st::Uuid::parse("member ID", "0a1b2c3d-e5f6-4000-8000-00000000beeg"); }),
              "malformed member ID: invalid group or character in UUID text");
    EXPECT_EQ(testutil::error_of([] { st::Uuid::parse("member ID", "0a1b2c3d+e5f6-4000-8000-00000000beef"); }),
              "malformed member ID: invalid group or character in UUID text");
}
