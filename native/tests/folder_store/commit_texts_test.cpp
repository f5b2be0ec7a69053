// The texts every commit makes: a member's affected list written without the JSON writer must be the
// writer's text, and the identifier parser's short way for stored ids must give what the full parse does.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "folder_store/bundle_queries.hpp"
#include "folder_store/helpers.hpp"
#include "folder_store/structured/domain.hpp"
#include "folder_store/structured/store.hpp"

namespace st = korvel::folder_store::structured;

// Builds the expected text with nlohmann::json and compares it byte for byte, so key order,
// spacing and escaping must all agree. The writer sorts object keys, which gives kind, memberIds,
// slices. The slices with a quote and a backslash need escaping, and the empty one must still give
// "slices":[""] and not an empty array.
TEST(CommitTexts, MemberAffectedIsTheJsonWritersText) {
    const auto member = st::Uuid::parse("m", "0a1b2c3d-0000-4000-8000-00000000beef");
    for (const std::string slice : {"catalog", "cells", "note-body", "a_b9", "with \"quote\"", "back\\slash", ""}) {
        SCOPED_TRACE(slice);
        // The explicit json::array calls matter: a bare one-element brace list could be taken as
        // the element itself, and the text would lose its brackets.
        const nlohmann::json expected = nlohmann::json::array({{{"kind", "member"},
                                                                {"memberIds", nlohmann::json::array({member.str()})},
                                                                {"slices", nlohmann::json::array({slice})}}});
        EXPECT_EQ(st::domain::member_affected(member, slice), expected.dump());
    }
}

// Five spellings of one id must end in the same lower-case hyphenated text: as it is, upper case,
// braced, with the urn:uuid: prefix, and as 32 digits without hyphens.
TEST(CommitTexts, UuidParseGivesTheCanonicalFormOrTheParsersError) {
    const std::string canonical = "0a1b2c3d-e5f6-4000-8000-00000000beef";
    for (const std::string& text :
         {canonical, std::string("0A1B2C3D-E5F6-4000-8000-00000000BEEF"), "{" + canonical + "}",
          "urn:uuid:" + canonical, std::string("0a1b2c3de5f64000800000000000beef")}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(st::Uuid::parse("id", text).str(), canonical);
    }
    // Length and hyphens are right here and only the last digit, g, is not hexadecimal, so a short
    // way that looked at the layout alone would let it through.
    EXPECT_EQ(testutil::error_of([] { st::Uuid::parse("member ID", "0a1b2c3d-e5f6-4000-8000-00000000beeg"); }),
              "malformed member ID: invalid group or character in UUID text");
    // Here every digit is good but a plus sign stands where the first hyphen belongs, so the
    // separators have to be checked too.
    EXPECT_EQ(testutil::error_of([] { st::Uuid::parse("member ID", "0a1b2c3d+e5f6-4000-8000-00000000beef"); }),
              "malformed member ID: invalid group or character in UUID text");
}

// The member listing's order is SQLite's ORDER BY relative_path, member_id (bytes compared), members
// sharing a path included.
TEST(CommitTexts, MemberListingKeepsTheStoresOrder) {
    testutil::TempDir dir;
    std::filesystem::create_directories(dir.path() / ".korvel");
    auto store = st::StructuredFolderStore::create(
        dir.path() / ".korvel", st::Uuid::parse("id", "11111111-1111-4111-8111-111111111111"),
        st::Uuid::parse("gen", "22222222-2222-4222-8222-222222222222"), 1000);
    SQLite::Database& db = store.connection();
    // In byte order the paths run B, a, "a b", a-, a/b, ab, a\x7f, then the two-byte letter
    // starting 0xc3. Comparing as signed chars would put that letter first, and folding case would
    // move B.
    const std::vector<std::pair<std::string, std::string>> members = {
        {"f0000000-0000-4000-8000-000000000001", "a"},        {"00000000-0000-4000-8000-000000000002", "a/b"},
        {"00000000-0000-4000-8000-000000000003", "a b"},      {"00000000-0000-4000-8000-000000000004", "B"},
        {"00000000-0000-4000-8000-000000000005", "\xc3\xa9"}, {"00000000-0000-4000-8000-000000000006", "a\x7f"},
        {"00000000-0000-4000-8000-000000000007", "ab"},       {"00000000-0000-4000-8000-000000000008", "a-"},
    };
    for (const auto& [id, path] : members) {
        st::UpsertMember m;
        m.member_id = st::Uuid::parse("m", id);
        m.relative_path = path;
        m.basename = "x";
        korvel::folder_store::commit_structured_domain_on(db, dir.path() / ".korvel", m, 2000);
    }
    // A second member on "a": the first one goes missing, a new one takes the path.
    korvel::folder_store::commit_structured_domain_on(
        db, dir.path() / ".korvel",
        st::SetMemberLifecycle{st::Uuid::parse("m", members[0].first), st::MemberLifecycle::Missing}, 2100);
    // This id starts with 0 and the missing member's with f, so on the shared path "a" the later
    // member must be listed first, against the order of insertion.
    st::UpsertMember again;
    again.member_id = st::Uuid::parse("m", "00000000-0000-4000-8000-000000000009");
    again.relative_path = "a";
    again.basename = "a";
    korvel::folder_store::commit_structured_domain_on(db, dir.path() / ".korvel", again, 2200);

    std::string listed,
        stored = testutil::sqlite3(dir.path() / ".korvel" / "metadata.db",
                                   "SELECT member_id, relative_path FROM members ORDER BY relative_path, member_id;");
    // Each member is written as id|path, the column separator the sqlite3 tool prints by default,
    // so the two texts can be compared whole.
    for (const auto& m : st::domain::list_members(db)) listed += m.member_id.str() + "|" + m.relative_path + "\n";
    while (!stored.empty() && stored.back() == '\n') stored.pop_back();
    while (!listed.empty() && listed.back() == '\n') listed.pop_back();
    // Nine rows, the missing member included, leave eight line breaks once the trailing one is
    // gone. The count also keeps two empty lists from passing as equal.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 8);
    EXPECT_EQ(listed, stored);
}
