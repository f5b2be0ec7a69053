// save_external_image_bytes_cmd through the command table: the bytes as a raw body with their
// arguments in headers, and the JSON form with a list of numbers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lib/command_table.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"
#include "utils/percent.hpp"

using korvel::testing::Answer;
using korvel::testing::FakeApp;
using korvel::testing::TempDir;
using json = nlohmann::json;

namespace {

// Builds the call by hand because the raw form needs its own body and headers. The responder is
// made over the local answer, which is returned as soon as run comes back, so the command has to
// have responded by then. It must also be registered, since the result of find is used directly.
Answer raw_save(FakeApp& app, std::string body, korvel::ipc::Headers headers) {
    Answer a;
    korvel::ipc::Call c;
    c.request.command = "save_external_image_bytes_cmd";
    c.request.raw = true;
    c.request.body = std::move(body);
    c.request.headers = std::move(headers);
    c.request.window = "main";
    c.responder = std::make_shared<korvel::testing::RecordingResponder>(a);
    korvel::lib::command_table().find(c.request.command)->run(c, app);
    return a;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(ExternalImageCommand, RawBodyAndJsonListSaveTheSameBytes) {
    TempDir dir;
    auto folder = dir.path() / "Bilder ü";
    std::filesystem::create_directory(folder);
    FakeApp app;
    // The explicit length of 10 keeps the NUL: without it the string would end after 8 bytes. NUL
    // and 0xFF also show up any step that handles the bytes as text.
    std::string bytes("\x89PNG\r\n\x1a\n\0\xff", 10);
    // The folder has a space and a non-ASCII letter, so its path travels percent-encoded; %C3%B6
    // is the UTF-8 form of ö. The mixed spelling of the header names checks that case does not
    // matter.
    auto raw = raw_save(app, bytes,
                        {{"X-Korvel-Path", korvel::utils::percent_encode(folder.string())},
                         {"x-korvel-suggested-filename", "sch%C3%B6n.png"},
                         {"X-Korvel-Source", "drop"}});
    ASSERT_TRUE(raw.ok()) << raw.text;
    EXPECT_EQ(raw.value["success"], true);
    EXPECT_EQ(read_file(folder / "schön.png"), bytes);

    json content = json::array();
    // Going through unsigned char makes 0x89 the number 137; a signed char would give -119.
    for (unsigned char c : bytes) content.push_back(c);
    auto listed = korvel::testing::invoke(
        korvel::lib::command_table(), app, "save_external_image_bytes_cmd",
        {{"destDir", folder.string()}, {"suggestedFilename", "schön.png"}, {"content", content}});
    ASSERT_TRUE(listed.ok()) << listed.text;
    // The raw save already took schön.png in this folder, so the second save gets a number and
    // both files can be compared.
    EXPECT_EQ(read_file(folder / "schön (1).png"), bytes);

    // Without a name the usual default; failures name the header or the argument.
    auto nameless = raw_save(app, bytes, {{"X-Korvel-Path", korvel::utils::percent_encode(folder.string())}});
    ASSERT_TRUE(nameless.ok()) << nameless.text;
    struct Case {
        korvel::ipc::Headers headers;
        std::string error;
    };
    // 0xFF can never start a UTF-8 character, so it is invalid, while 0xC3 starts a two-byte one
    // that never ends, so it is incomplete. The last row has a good path, so its error can only
    // come from the source header.
    std::vector<Case> cases = {
        {{}, "Missing `X-Korvel-Path` header"},
        {{{"X-Korvel-Path", "%FF"}},
         "Invalid `X-Korvel-Path` encoding: invalid utf-8 sequence of 1 bytes from index 0"},
        {{{"X-Korvel-Path", korvel::utils::percent_encode(folder.string())}, {"X-Korvel-Source", "%C3"}},
         "Invalid `X-Korvel-Source` encoding: incomplete utf-8 byte sequence from index 0"},
    };
    for (auto& c : cases) EXPECT_EQ(raw_save(app, bytes, c.headers).text, c.error);
    auto missing = korvel::testing::invoke(korvel::lib::command_table(), app, "save_external_image_bytes_cmd",
                                           {{"destDir", folder.string()}});
    EXPECT_EQ(missing.text,
              "invalid args `content` for command `save_external_image_bytes_cmd`: command "
              "save_external_image_bytes_cmd missing required key content");
}
