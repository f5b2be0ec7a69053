// The camera-raw and video extractors: the reading of exiftool's and ffprobe's answers, and the runs
// of stand-in programs (arguments, exit status, time limit) and of the real ffprobe.
#include <sys/stat.h>

#include "lib/command_table.hpp"
#include "services/metadata/external.hpp"
#include "metadata/support.hpp"
#include "support/fake_app.hpp"

using namespace korvel::services::metadata;
using namespace meta_test;
using json = nlohmann::json;

namespace {

// A stand-in program: records its arguments (one a line) and runs `body`.
fs::path fake_tool(const fs::path& dir, const std::string& name, const std::string& body) {
    const auto p = dir / name;
    // The script saves its arguments before `body` runs, so a run that fails or is stopped has
    // still recorded them. `"$@"` with one `%s` line each keeps an argument with blanks whole.
    // `$0` is the path the program was started by, so the record lies next to it as
    // `<program>.args`, and each run replaces the last one.
    write_file(p, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p;
}

// Unwraps a successful result, so the tests below look only at map and status. `std::get` throws
// if the result holds something else, which fails the calling test.
ExtractedWithStatus run(const MetadataExtractor& e, const fs::path& file) {
    auto r = e.extract_with_status(file);
    return std::get<ExtractedWithStatus>(r);
}

}  // namespace

// Numbers keep their JSON spelling, so 24.0 stays "24.0". Strings are trimmed, and a blank one
// counts as no value. An array drops its nulls and joins the rest: [1, "a", null] gives "1, a",
// while an array of nulls alone gives nothing.
TEST(RawExtractor, ValueTexts) {
    for (auto [in, out] :
         std::vector<std::pair<json, std::optional<std::string>>>{{true, "true"},
                                                                  {false, "false"},
                                                                  {nullptr, std::nullopt},
                                                                  {6000, "6000"},
                                                                  {-3, "-3"},
                                                                  {24.0, "24.0"},
                                                                  {0.004, "0.004"},
                                                                  {1e300, "1e+300"},
                                                                  {"  Canon  ", "Canon"},
                                                                  {"   ", std::nullopt},
                                                                  {json::object(), std::nullopt},
                                                                  {json::array({nullptr, nullptr}), std::nullopt},
                                                                  {json::array({1, "a", nullptr}), "1, a"}})
        EXPECT_EQ(raw::value_to_string(in), out) << in.dump();
}

// Only the first object of the array counts. `Width` and `Height` are filled in from other size
// tags, here ImageWidth or ExifImageWidth for the width, but a `Width` already in the answer
// stays: "12" is not replaced by 6000. An answer of another shape, or one that is not JSON, gives
// an empty map.
TEST(RawExtractor, Answers) {
    struct Case {
        std::string out;
        MetadataMap expected;
    };
    // Whole maps are compared, so an extra key fails a case as a missing one does; the first case
    // thereby shows that `SourceFile` and the nested `ExifTool` object are left out.
    for (
        const auto& c : std::vector<Case>{
            {R"([{"SourceFile":"/x.cr2","ExifTool":{"Warning":"w"},"Make":"Canon","ImageWidth":6000,"ImageHeight":4000}])",
             {{"Make", "Canon"},
              {"ImageWidth", "6000"},
              {"ImageHeight", "4000"},
              {"Width", "6000"},
              {"Height", "4000"}}},
            {R"([{"ExifImageWidth":4000,"RawImageFullHeight":3000}])",
             {{"ExifImageWidth", "4000"}, {"RawImageFullHeight", "3000"}, {"Width", "4000"}, {"Height", "3000"}}},
            {R"([{"Width":"12","ImageWidth":6000}])", {{"Width", "12"}, {"ImageWidth", "6000"}}},
            {R"([{"Make":"A"},{"Model":"B"}])", {{"Make", "A"}}},
            {"[]", {}},
            {R"({"Make":"A"})", {}},
            {"not json", {}},
            {"[1]", {}},
        })
        EXPECT_EQ(raw::map_from_output(c.out), c.expected) << c.out;
}

TEST(RawExtractor, RunsExiftoolWithTheFileAfterTheOptionsEnd) {
    korvel::testing::TempDir dir("korvel-raw");
    // The name starts with a dash like an option; the `--` expected in the recorded arguments ends
    // the options before the path.
    const auto file = dir.path() / "-photo.cr2";
    write_file(file, "raw");
    const auto ok = fake_tool(dir.path(), "exiftool", R"(echo '[{"Make":" Canon ","ISO":100}]')");
    auto r = run(RawMetadataExtractor(ok), file);
    EXPECT_EQ(r.status, MetadataExtractionStatus::Complete);
    EXPECT_EQ(r.map, (MetadataMap{{"Make", "Canon"}, {"ISO", "100"}}));
    // This must come before `ok` is handed to another extractor, since a further run would
    // overwrite the record.
    EXPECT_EQ(read_file(ok.string() + ".args"), "-json\n-n\n-api\nLargeFileSupport=1\n--\n" + file.string() + "\n");

    // Having no program is not an error: the map is just empty.
    EXPECT_TRUE(run(RawMetadataExtractor(std::nullopt), file).map.empty());
    EXPECT_TRUE(run(RawMetadataExtractor(ok), "relative.cr2").map.empty());
    // The output is a good answer, so the empty map shows that a non-zero exit status discards it.
    // The status is still Complete, as it is for a program that does not exist.
    const auto fails = fake_tool(dir.path(), "fails", R"(echo '[{"Make":"X"}]'; exit 1)");
    auto f = run(RawMetadataExtractor(fails), file);
    EXPECT_TRUE(f.map.empty());
    EXPECT_EQ(f.status, MetadataExtractionStatus::Complete);
    EXPECT_EQ(run(RawMetadataExtractor(dir.path() / "absent"), file).status, MetadataExtractionStatus::Complete);
    // The sleep of 5 seconds far exceeds the 300 ms limit, and the answer would come only after
    // it. TimedOut is what tells this empty map from the empty ones above.
    const auto slow = fake_tool(dir.path(), "slow", "sleep 5; echo '[{\"Make\":\"X\"}]'");
    auto s = run(RawMetadataExtractor(slow, std::chrono::milliseconds(300)), file);
    EXPECT_TRUE(s.map.empty());
    EXPECT_EQ(s.status, MetadataExtractionStatus::TimedOut);
}

// The fraction is divided and printed with three decimals: 30000/1001 is 29.97002..., so "29.970".
// A number without a slash stands for itself, and blanks around the parts are ignored. A rate that
// is zero, negative, infinite or not a number gives no value instead of a text such as "0.000".
TEST(VideoExtractor, FrameRates) {
    for (auto [in, out] : std::vector<std::pair<std::string, std::optional<std::string>>>{{"30000/1001", "29.970"},
                                                                                          {"25/1", "25.000"},
                                                                                          {"24", "24.000"},
                                                                                          {" 30 / 1 ", "30.000"},
                                                                                          {"0/1", std::nullopt},
                                                                                          {"1/0", std::nullopt},
                                                                                          {"-30/1", std::nullopt},
                                                                                          {"abc", std::nullopt},
                                                                                          {"0/0", std::nullopt},
                                                                                          {"N/A", std::nullopt},
                                                                                          {"", std::nullopt},
                                                                                          {"inf", std::nullopt}})
        EXPECT_EQ(video::frame_rate(in), out) << in;
}

TEST(VideoExtractor, Reports) {
    struct Case {
        std::string report;
        // An empty optional means the report was rejected as a whole; an empty map means it was
        // valid but held nothing to list, as with `{}`.
        std::optional<MetadataMap> expected;
    };
    // Width without height is left out, and an average rate of 0/0 falls back to `r_frame_rate`.
    // Container tags win over those of the video stream, which fill the gaps: "Container" beats
    // "Stream", yet "D" is kept. Tag names match in either case, and an audio stream's tags are
    // ignored. One field of the wrong type, such as a numeric duration, rejects the whole report.
    for (
        const auto& c : std::vector<Case>{
            {R"({"streams":[{"codec_type":"video","codec_name":"h264","width":1920,"height":1080,"avg_frame_rate":"30000/1001"},
                             {"codec_type":"audio","codec_name":"aac"}],
                 "format":{"duration":"10.010000","bit_rate":"5000000"}})",
             MetadataMap{{"Width", "1920"},
                         {"Height", "1080"},
                         {"VideoCodec", "h264"},
                         {"FrameRate", "29.970"},
                         {"AudioCodec", "aac"},
                         {"Duration", "10.010000"},
                         {"Bitrate", "5000000"}}},
            {R"({"streams":[{"codec_type":"video","avg_frame_rate":"0/0","r_frame_rate":"25/1","width":640}]})",
             MetadataMap{{"FrameRate", "25.000"}}},
            {R"({"streams":[{"codec_type":"audio","codec_name":"vorbis","tags":{"TITLE":"ignored"}}],
                 "format":{"duration":"1.5","bit_rate":"120000","tags":{"title":"Song"}}})",
             MetadataMap{{"AudioCodec", "vorbis"}, {"Duration", "1.5"}, {"Bitrate", "120000"}, {"Title", "Song"}}},
            {R"({"streams":[{"codec_type":"video","codec_name":"  ","tags":{"TITLE":"Stream","description":"D"}}],
                 "format":{"tags":{"title":"Container","creation_time":"2020-01-01T00:00:00Z","comment":"   "}}})",
             MetadataMap{{"Title", "Container"}, {"CreationTime", "2020-01-01T00:00:00Z"}, {"Description", "D"}}},
            {R"({"streams":[{"codec_type":"video","width":-5,"height":10}]})", std::nullopt},
            {R"({"streams":[{"codec_type":"video","width":5.5,"height":10}]})", std::nullopt},
            {R"({"format":{"duration":10}})", std::nullopt},
            {R"({"format":{"tags":{"title":3}}})", std::nullopt},
            {"[]", std::nullopt},
            {"{}", MetadataMap{}},
        })
        EXPECT_EQ(video::map_from_report(c.report), c.expected) << c.report;
    // A plain literal, not a raw one, so that `\xff` becomes a real byte. That byte is not valid
    // UTF-8, and the report is rejected.
    EXPECT_EQ(video::map_from_report("{\"format\":{\"duration\":\"\xff\"}}"), std::nullopt);
}

TEST(VideoExtractor, RunsFfprobeOnAFileAddress) {
    korvel::testing::TempDir dir("korvel-video");
    // ffprobe can take text before a colon for a protocol name. The `file:` prefix checked below
    // settles the protocol before the path is read.
    const auto clip = dir.path() / "http:clip.mp4";
    // One second of 64x48 test picture at 25 frames a second plus a sine tone; the values expected
    // below are these settings.
    sh(
        fmt::format("ffmpeg -loglevel error -y -f lavfi -i testsrc=s=64x48:r=25:d=1 -f lavfi -i sine=d=1 -c:v mpeg4 "
                    "-c:a aac -metadata title=Clip {}",
                    q(clip)));
    // Not const because `operator[]` is used below: a missing key then reads as an empty text and
    // fails its check instead of throwing.
    auto real = run(VideoMetadataExtractor(fs::path("/usr/bin/ffprobe")), clip);
    EXPECT_EQ(real.map["Width"], "64");
    EXPECT_EQ(real.map["Height"], "48");
    EXPECT_EQ(real.map["FrameRate"], "25.000");
    EXPECT_EQ(real.map["VideoCodec"], "mpeg4");
    EXPECT_EQ(real.map["AudioCodec"], "aac");
    EXPECT_EQ(real.map["Title"], "Clip");
    EXPECT_FALSE(real.map["Duration"].empty());

    const auto fake = fake_tool(dir.path(), "ffprobe", R"(echo '{"format":{"duration":"2.0"}}')");
    EXPECT_EQ(run(VideoMetadataExtractor(fake), clip).map, (MetadataMap{{"Duration", "2.0"}}));
    EXPECT_EQ(read_file(fake.string() + ".args"),
              "-v\nquiet\n-print_format\njson\n-show_format\n-show_streams\nfile:" + clip.string() + "\n");
    const auto slow = fake_tool(dir.path(), "slow", "sleep 5");
    EXPECT_EQ(run(VideoMetadataExtractor(slow, std::chrono::milliseconds(300)), clip).status,
              MetadataExtractionStatus::TimedOut);
    // As with exiftool, a valid answer is dropped when the exit status is not zero.
    const auto fails = fake_tool(dir.path(), "fails", R"(echo '{"format":{"duration":"2.0"}}'; exit 3)");
    auto f = run(VideoMetadataExtractor(fails), clip);
    EXPECT_TRUE(f.map.empty());
    EXPECT_EQ(f.status, MetadataExtractionStatus::Complete);
    EXPECT_TRUE(run(VideoMetadataExtractor(std::nullopt), clip).map.empty());
}

TEST(ExiftoolStatus, AnswersItsKeysInOrder) {
    korvel::testing::FakeApp app;
    auto a = korvel::testing::invoke(korvel::lib::command_table(), app, "get_exiftool_status_cmd", json::object());
    // Stops here on failure, as an error text need not parse as JSON below.
    ASSERT_TRUE(a.ok()) << a.text;
    const auto v = json::parse(a.text);
    // The order is checked on the raw text because `nlohmann::json` sorts object keys, so `v` no
    // longer shows it. `rfind` from position 0 tests only for a prefix.
    EXPECT_EQ(a.text.rfind(R"({"available":true,"path":")", 0), 0u) << a.text;  // exiftool is installed
    EXPECT_TRUE(a.text.ends_with(R"(,"bundled":false})")) << a.text;
    EXPECT_FALSE(v["version"].get<std::string>().empty());
}

TEST(ExternalExtractors, LookUpTheirProgramOnFirstUseOnly) {
    korvel::testing::TempDir dir("korvel-lookup");
    const auto file = dir.path() / "a.cr2";
    write_file(file, "raw");
    const auto tool = fake_tool(dir.path(), "exiftool", R"(echo '[{"Make":"X"}]')");
    int lookups = 0;
    // The resolver holds `lookups` and `tool` by reference; both are declared before `where` and
    // so outlive it.
    auto where = std::make_shared<ToolLocation>(ToolLocation::Resolver([&]() -> std::optional<std::string> {
        ++lookups;
        return tool.string();
    }));
    RawMetadataExtractor e(where);
    EXPECT_EQ(lookups, 0);
    EXPECT_EQ(run(e, file).map.at("Make"), "X");
    EXPECT_EQ(run(e, file).map.at("Make"), "X");
    // Building the extractor looked nothing up, the first run did so once, and the second reused
    // the found path.
    EXPECT_EQ(lookups, 1);
}
