// Audio files: the metadata map of each format, the map's rules, the embedded cover, tag writing
// (checked with a second tool), the primary tag added where a file has none, and a save killed
// half-way.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "artifact_cache/runtime.hpp"
#include "lib/command_table.hpp"
#include "services/metadata/audio.hpp"
#include "metadata/audio_support.hpp"
#include "services/metadata/pipeline.hpp"
#include "support/fake_app.hpp"
#include "support/test_hooks.hpp"

using namespace korvel::services::metadata;
using namespace meta_test;
using json = nlohmann::json;

namespace {

// Gives a test its own directory and tag tool. The order of the members matters: they are
// initialised as declared, and m writes its script into dir.
struct AudioDir {
    korvel::testing::TempDir dir{"korvel-audio"};
    Mutagen m{dir.path()};
    // Without tags the file stays as encoded. With them, the JSON object maps title, artist,
    // album, track or date to text, and mutagen writes it, so the code under test is not used to
    // prepare its own input.
    fs::path tone(const std::string& name, const std::string& tags = "") {
        const fs::path p = dir.path() / name;
        make_tone(m, p);
        if (!tags.empty()) m.run("tag", p, tags);
        return p;
    }
};

// A failed extraction is recorded as a test failure and gives an empty map. The test goes on, so a
// later at() on that map throws; callers that expect gaps ask count() first.
MetadataMap map_of(const fs::path& p) {
    auto r = audio::AudioMetadataExtractor().extract(p);
    if (auto* e = std::get_if<ExtractionError>(&r)) {
        ADD_FAILURE() << p << ": " << e->message;
        return {};
    }
    return std::get<MetadataMap>(r);
}

// The cover has three states. No cover and cover_present false leaves the pictures alone,
// cover_present true without a cover asks for removal, and a JSON object replaces the cover. A
// cover holding JSON null counts as present too, and so also means removal.
void write(const fs::path& p, std::map<std::string, std::string> fields, std::optional<json> cover = std::nullopt,
           bool cover_present = false) {
    audio::WriteAudioTagsInput in;
    in.path = p.string();
    in.fields = std::move(fields);
    in.cover_present = cover_present || cover.has_value();
    if (cover && !cover->is_null())
        in.cover = audio::WriteAudioCoverInput{(*cover)["mimeType"].get<std::string>(),
                                               (*cover)["dataBase64"].get<std::string>()};
    audio::write_audio_tags(in);
}

// Returns the message of a refused write, or an empty string when the write went through.
// Exceptions other than korvel::Error pass on and fail the test.
std::string write_error(const fs::path& p, std::map<std::string, std::string> fields,
                        std::optional<json> cover = std::nullopt) {
    try {
        write(p, std::move(fields), cover, cover.has_value());
    } catch (const korvel::Error& e) {
        return e.what();
    }
    return "";
}

// A tiny PNG (the signature and a few bytes are enough for a picture).
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "0123456789";
// Must match kPng byte for byte, so change the two together. Its 8 + 10 = 18 bytes make 24
// characters, with no padding.
const std::string kPngB64 = "iVBORw0KGgowMTIzNDU2Nzg5";

// Picture bytes travel to the script as hex inside JSON, because raw binary is not valid JSON
// text. The script turns them back with bytes.fromhex.
std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out(s.size() * 2, '0');
    for (size_t i = 0; i < s.size(); ++i) {
        // The cast is needed where char is signed: 0xff would be -1 there and index before the
        // table. As unsigned it gives 15 for both halves, so "ff".
        out[2 * i] = digits[static_cast<unsigned char>(s[i]) >> 4];
        out[2 * i + 1] = digits[static_cast<unsigned char>(s[i]) & 15];
    }
    return out;
}

}  // namespace

// Every format: tags written by mutagen come out under the generic keys, with the stream properties;
// bitrates are bits per second.
TEST(AudioExtractor, ReadsEveryFormatsTagsAndProperties) {
    AudioDir d;
    const std::string tags =
        R"({"title": "Song", "artist": "Band", "album": "Record", "track": "3/12", "date": "2019-05-01"})";
    for (const std::string name :
         {"a.flac", "a.ogg", "a.opus", "a.m4a", "a.wav", "a.wv", "a.mpc", "a.ape", "a.mp3", "a.aac"}) {
        SCOPED_TRACE(name);
        const auto p = d.tone(name, tags);
        const auto m = map_of(p);
        // Asking count() first turns a missing key into an empty string, so the mismatch is
        // reported for this format and the loop goes on, where at() would throw.
        EXPECT_EQ(m.count("Title") ? m.at("Title") : "", "Song");
        EXPECT_EQ(m.count("TrackTitle") ? m.at("TrackTitle") : "", "Song");
        EXPECT_EQ(m.count("Artist") ? m.at("Artist") : "", "Band");
        EXPECT_EQ(m.count("Album") ? m.at("Album") : "", "Record");
        // The one written value 3/12 has to come out split: 3 under both TrackNumber and Track, 12
        // under TrackTotal.
        EXPECT_EQ(m.count("TrackNumber") ? m.at("TrackNumber") : "", "3");
        EXPECT_EQ(m.count("Track") ? m.at("Track") : "", "3");
        EXPECT_EQ(m.count("TrackTotal") ? m.at("TrackTotal") : "", "12");
        EXPECT_EQ(m.count("Year") ? m.at("Year") : "", "2019");
        for (const char* k : {"Duration", "Bitrate", "SampleRate", "Channels"}) EXPECT_TRUE(m.count(k)) << k;
        if (name == "a.ape") continue;  // the built APE file has a header but no audio frames
        EXPECT_EQ(m.at("Duration"), "1");
        EXPECT_EQ(m.at("SampleRate"), name == "a.opus" ? "48000" : "44100");
        EXPECT_EQ(m.at("Channels"), "2");
        ASSERT_FALSE(m.at("Bitrate").empty());
        // The floor tells the units apart: a stream of 128 kbit/s reads 128000 in bits per second,
        // but would read 128 in kilobits and fail.
        EXPECT_GT(std::stoll(m.at("Bitrate")), 20000) << m.at("Bitrate");
        ASSERT_TRUE(m.count("OverallBitrate"));
        EXPECT_GT(std::stoll(m.at("OverallBitrate")), 20000);
    }
}

TEST(AudioExtractor, UntaggedWavHasOnlyStreamKeysInBitsPerSecond) {
    AudioDir d;
    const auto m = map_of(d.tone("plain.wav"));
    std::set<std::string> keys;
    for (const auto& [k, v] : m) keys.insert(k);
    // Compares the whole key set, so an extra key, such as an empty Title, fails as surely as a
    // missing one.
    EXPECT_EQ(keys, (std::set<std::string>{"Duration", "Bitrate", "OverallBitrate", "SampleRate", "Channels",
                                           "BitsPerSample"}));
    // The exact product is 1411200. The expected value is the rate in whole kilobits, 1411, times
    // 1000, so the last 200 bits are dropped.
    EXPECT_EQ(m.at("Bitrate"), "1411000");  // 44100 Hz × 16 bit × 2
    EXPECT_EQ(m.at("BitsPerSample"), "16");
}

// Works on a TaggedFile built by hand, with no file on disk, which allows combinations that the
// encoders would not produce.
TEST(AudioExtractor, MapRules) {
    audio::TaggedFile f;
    f.type = audio::FileType::MPEG;
    f.properties.duration_ms = 215900;
    audio::Tag v2;
    v2.type = audio::TagType::ID3v2;
    // Each item is a key, a value and a description. The description shows up for the comment
    // alone, as "[note] hello". The blank Genre and the Popularimeter are there to be left out of
    // the map.
    v2.items = {{"TrackTitle", "Song", ""},
                {"TrackArtist", "A", ""},
                {"TrackArtist", "B", ""},
                {"Comment", "hello", "note"},
                {"Comment", "bye", ""},
                {"Genre", "   ", ""},
                {"Popularimeter", "5", ""},
                {"RecordingDate", "May 2019", ""},
                {"ReleaseDate", "2020", ""},
                {"Lyrics", std::string(70000, 'l'), ""},
                {"TrackSubtitle", std::string(9000, 's'), ""},
                {"Unknown(\"ABC\")", "x", ""}};
    // There is no TrackNumber item, so this number is the one source for TrackNumber and Track.
    v2.track = 4;
    audio::Tag v1;
    v1.type = audio::TagType::ID3v1;
    v1.items = {{"TrackTitle", "Song", ""}};
    // Must lose against the ReleaseDate item above: the map is expected to say 2020, not 1990.
    v1.year = 1990;
    f.tags = {v2, v1};
    const auto m = build_metadata_map(f);
    EXPECT_EQ(m.at("Duration"), "215");
    // No sample rate or bitrate was set. The keys still have to be in the map, with empty values,
    // unlike the blank Genre, which has no key at all.
    EXPECT_EQ(m.at("SampleRate"), "");
    EXPECT_EQ(m.at("Bitrate"), "");
    // Values of one key are joined across the tags in their order, and equal values are not
    // merged. The same joining gives "A; B" for the two artists within one tag.
    EXPECT_EQ(m.at("TrackTitle"), "Song; Song");
    EXPECT_EQ(m.at("Title"), "Song; Song");
    EXPECT_EQ(m.at("Artist"), "A; B");
    EXPECT_EQ(m.at("Comment"), "[note] hello; bye");
    EXPECT_FALSE(m.count("Genre"));
    EXPECT_FALSE(m.count("Popularimeter"));
    EXPECT_EQ(m.at("Year"), "2020");  // RecordingDate has no year token; ReleaseDate does
    // Long values are cut, with a larger limit for lyrics: 70000 becomes 65536 here, while the
    // 9000 of the subtitle below become 8192.
    EXPECT_EQ(m.at("Lyrics").size(), 65536u);
    EXPECT_EQ(m.at("TrackSubtitle").size(), 8192u);
    EXPECT_EQ(m.at("Unknown(\"ABC\")"), "x");
    EXPECT_EQ(std::string("Unknown(\"ABC\")").size(), 14u);
    EXPECT_EQ(m.at("TrackNumber"), "4");  // from the primary tag's accessor
    EXPECT_EQ(m.at("Track"), "4");

    audio::TaggedFile y;
    audio::Tag t;
    // Three sources disagree on the year. The Year item wins over both the recording date and the
    // tag's own year field.
    t.items = {{"Year", "1999", ""}, {"RecordingDate", "2005", ""}};
    t.year = 2010;
    y.tags = {t};
    EXPECT_EQ(build_metadata_map(y).at("Year"), "1999");

    // A token is four ASCII digits, with blanks around the text ignored. "May 2019" gives none
    // although it contains a year, and the last input consists of bytes above 0x7f, so it has no
    // ASCII digit.
    for (auto [in, out] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"2019-05-01", "2019"},
             {" 1999 ", "1999"},
             {"May 2019", std::nullopt},
             {"19", std::nullopt},
             {"\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4", std::nullopt}})
        EXPECT_EQ(audio::extract_year_token(in), out) << in;
}

TEST(AudioExtractor, ProbeFailures) {
    AudioDir d;
    const auto txt = d.dir.path() / "notes.txt";
    write_file(txt, "hello");
    const auto flac = d.tone("cut.flac");
    const auto bytes = read_file(flac);
    // A FLAC file starts with 4 bytes of marker, a 4-byte block header and 34 bytes of stream
    // info, 42 in all. Cutting at 20 leaves a file that opens but breaks off inside that first
    // block.
    write_file(flac, bytes.substr(0, 20));
    const auto locked = d.tone("locked.mp3");
    ::chmod(locked.c_str(), 0);
    // The prefix tells the two kinds of failure apart: a file that is there but cannot be parsed,
    // and one that cannot be opened.
    for (auto [p, prefix] :
         std::vector<std::pair<fs::path, std::string>>{{txt, "Failed to read audio metadata: "},
                                                       {flac, "Failed to read audio metadata: "},
                                                       {d.dir.path() / "missing.mp3", "Failed to open audio file: "}}) {
        auto r = audio::AudioMetadataExtractor().extract(p);
        ASSERT_TRUE(std::holds_alternative<ExtractionError>(r)) << p;
        // rfind with position 0 tests for a prefix: it looks at the start alone and gives 0 on a
        // match. The rest of the message is left open.
        EXPECT_EQ(std::get<ExtractionError>(r).message.rfind(prefix, 0), 0u) << std::get<ExtractionError>(r).message;
    }
    // Root can read a file of mode 0, so this check would fail there.
    if (::geteuid() != 0) {
        auto r = audio::AudioMetadataExtractor().extract(locked);
        ASSERT_TRUE(std::holds_alternative<ExtractionError>(r));
        EXPECT_EQ(std::get<ExtractionError>(r).message.rfind("Failed to open audio file: ", 0), 0u);
    }
}

// An Ogg file with only audio goes to the tag reader; one with a video stream to the video extractor.
TEST(AudioExtractor, AudioOnlyOggIsReadForItsTags) {
    AudioDir d;
    const auto audio_ogg = d.tone("song.ogg", R"({"title": "Song"})");
    // Has the same extension as the song, so the choice between the extractors has to come from
    // the streams inside.
    const auto video_ogg = d.dir.path() / "clip.ogg";
    sh(
        fmt::format("ffmpeg -loglevel error -y -f lavfi -i testsrc=s=64x48:d=0.5 -f lavfi -i sine=d=0.5 -c:v libtheora "
                    "-c:a libvorbis {}",
                    q(video_ogg)));
    const auto service = MetadataService::with_media_paths(std::nullopt, std::nullopt);
    EXPECT_EQ(service.extractor_kind(audio_ogg), MetadataExtractorKind::Audio);
    EXPECT_EQ(service.extractor_kind(video_ogg), MetadataExtractorKind::Video);
    // Goes through the service as well, to show that the choice of extractor also holds for a real
    // extraction.
    auto r = service.extract_with_status(audio_ogg);
    ASSERT_TRUE(std::holds_alternative<ExtractedWithStatus>(r));
    EXPECT_EQ(std::get<ExtractedWithStatus>(r).map.at("Title"), "Song");
}

// Every format: a title and a track number written; the other tags stay (read back by mutagen).
TEST(AudioTagWriting, WritesOnlyTheGivenKeysInEveryFormat) {
    AudioDir d;
    const std::string tags = R"({"title": "Old", "artist": "Band", "album": "Record"})";
    // The keys are the names under which mutagen reports title and artist for the format.
    struct Case {
        std::string name, title_key, artist_key;
    };
    // For M4A, mutagen gives the leading byte A9 as the character U+00A9, which comes back from
    // JSON in UTF-8 as C2 A9. The literal is split before ART because A is a hex digit and would
    // be taken into the escape.
    for (const auto& c : std::vector<Case>{{"a.mp3", "TIT2", "TPE1"},
                                           {"a.aac", "TIT2", "TPE1"},
                                           {"a.wav", "TIT2", "TPE1"},
                                           {"a.flac", "TITLE", "ARTIST"},
                                           {"a.ogg", "TITLE", "ARTIST"},
                                           {"a.opus", "TITLE", "ARTIST"},
                                           {"a.m4a", "\xc2\xa9nam",
                                            "\xc2\xa9"
                                            "ART"},
                                           {"a.wv", "Title", "Artist"},
                                           {"a.mpc", "Title", "Artist"},
                                           {"a.ape", "Title", "Artist"}}) {
        SCOPED_TRACE(c.name);
        const auto p = d.tone(c.name, tags);
        // The title must arrive trimmed. The last two keys are not tag fields, and the write has
        // to pass over them without failing. The artist and album are not named here, so they must
        // survive.
        write(p, {{"title", "  New  "}, {"trackNumber", "7"}, {"channelsFormatted", "x"}, {"foo", "y"}});
        const auto out = d.m.dump(p);
        // Also catches a discarded value from dump, on which the lookups below would throw.
        ASSERT_TRUE(out.is_object()) << "mutagen could not read the written file";
        EXPECT_EQ(out["tags"].value(c.title_key, ""), "New");
        EXPECT_EQ(out["tags"].value(c.artist_key, ""), "Band");
        const auto m = map_of(p);
        EXPECT_EQ(m.at("Title"), "New");
        EXPECT_EQ(m.at("Album"), "Record");
        EXPECT_EQ(m.at("TrackNumber"), "7");
        // Index 1 of mutagen's version tuple is the minor number, so this means the tag is still
        // ID3v2.4.
        if (c.name == "a.mp3") EXPECT_EQ(out["version"], 4);
    }
}

// Files without a tag of their primary kind get one: an MP3 whose only tag is ID3v1, untagged
// APE, MPC, WavPack, AAC and FLAC files.
TEST(AudioTagWriting, AddsTheFilesPrimaryTagWhereItHasNone) {
    AudioDir d;
    const auto v1 = d.tone("v1.mp3");
    {
        // An ID3v1 tag is exactly 128 bytes: 3 for "TAG", a title of 30 (9 letters and 21 zeros),
        // 94 zeros for the fields up to the comment, and the genre byte added below.
        std::string tag =
            "TAG" + std::string("Old Title") + std::string(30 - 9, '\0') + std::string(30 + 30 + 4 + 30, '\0');
        tag += '\xff';
        // ID3v1 is looked for in the last 128 bytes of a file, hence the append. The temporary
        // stream closes at the end of the statement, so the bytes are on disk before the file is
        // read.
        std::ofstream(v1, std::ios::binary | std::ios::app) << tag;
    }
    // Makes sure that the old tag is really seen before the write.
    EXPECT_EQ(map_of(v1).at("Title"), "Old Title");
    write(v1, {{"title", "New"}});
    EXPECT_EQ(d.m.dump(v1)["tags"].value("TIT2", ""), "New");
    for (const std::string name : {"u.ape", "u.mpc", "u.wv", "u.aac", "u.flac", "u.m4a"}) {
        SCOPED_TRACE(name);
        const auto p = d.tone(name);
        write(p, {{"title", "New"}, {"artist", "Band"}});
        const auto m = map_of(p);
        EXPECT_EQ(m.count("Title") ? m.at("Title") : "", "New");
        EXPECT_EQ(m.count("Artist") ? m.at("Artist") : "", "Band");
        // For these three the script opens the file as APEv2 and reports no tags if there is none,
        // so this shows the kind of tag that was added, not just that the title can be read.
        if (name == "u.ape" || name == "u.mpc" || name == "u.wv")
            EXPECT_EQ(d.m.dump(p)["tags"].value("Title", ""), "New");
    }
}

TEST(AudioTagWriting, NumbersYearsAndEmptyValues) {
    AudioDir d;
    const auto p = d.tone("n.flac", R"({"title": "T", "track": "5"})");
    struct Case {
        std::map<std::string, std::string> fields;
        std::string key, expected;  // map key and value after the write ("-" = absent)
    };
    // The cases run in this order on one file, and each starts from what the last one left. A
    // refused number keeps the old value: 3/12, -1 and 4294967296, one more than 32 bits hold, all
    // leave the 5 from the fixture. An empty value deletes the field.
    for (const auto& c : std::vector<Case>{
             {{{"trackNumber", "3/12"}}, "TrackNumber", "5"},
             {{{"trackNumber", "-1"}}, "TrackNumber", "5"},
             {{{"trackNumber", "4294967296"}}, "TrackNumber", "5"},
             {{{"trackNumber", "+7"}}, "TrackNumber", "7"},
             {{{"trackTotal", "12"}}, "TrackTotal", "12"},
             {{{"trackNumber", ""}}, "TrackNumber", "-"},
             {{{"year", "2021-03-04"}}, "Year", "2021"},
             {{{"year", "20211234567"}}, "Year", "2021"},
             {{{"year", "abc"}}, "Year", "2021"},
             {{{"year", ""}}, "Year", "-"},
             {{{"bpm", "128"}}, "Bpm", "128"},
             {{{"bpm", ""}}, "Bpm", "-"},
             {{{"publisher", "X"}, {"label", "X"}}, "Label", "X"},
             {{{"lyrics", "line one\nline two"}}, "Lyrics", "line one\nline two"},
         }) {
        SCOPED_TRACE(c.fields.begin()->first + "=" + c.fields.begin()->second);
        write(p, c.fields);
        const auto m = map_of(p);
        EXPECT_EQ(m.count(c.key) ? m.at(c.key) : "-", c.expected);
        // No case names the title, so it must outlast all of the writes.
        EXPECT_EQ(m.at("Title"), "T");
    }
    // Asks mutagen whether the emptied field is really gone from the file, not just hidden from
    // the map.
    EXPECT_EQ(d.m.dump(p)["tags"].value("BPM", "none"), "none");
    // A full date keeps its month and day when only the year changes.
    write(p, {{"recordingDate", "2019-05-01"}});
    // Changes the first four characters of the stored date, so 2019-05-01 becomes 2020-05-01.
    write(p, {{"year", "2020"}});
    EXPECT_EQ(map_of(p).at("RecordingDate"), "2020-05-01");
}

TEST(AudioTagWriting, CoversAreReplacedOrRemovedAndBadOnesLeaveTheFileAlone) {
    AudioDir d;
    for (const std::string name : {"c.mp3", "c.flac", "c.m4a", "c.ogg", "c.ape"}) {
        SCOPED_TRACE(name);
        const auto p = d.tone(name, R"({"title": "T"})");
        // The MIME type is expected back trimmed and in lower case.
        write(p, {}, json{{"mimeType", " IMAGE/PNG "}, {"dataBase64", kPngB64}});
        auto cover = audio::extract_embedded_audio_cover(p.string());
        ASSERT_FALSE(cover.is_null());
        EXPECT_EQ(cover["mime_type"], "image/png");
        EXPECT_EQ(cover["data_base64"], kPngB64);
        // image/jpg is accepted as another name and comes back as image/jpeg. This also replaces
        // the PNG written just before, as the extractor must now give the new data.
        write(p, {}, json{{"mimeType", "image/jpg"}, {"dataBase64", "/9j/4AAQ"}});
        cover = audio::extract_embedded_audio_cover(p.string());
        EXPECT_EQ(cover["mime_type"], "image/jpeg");
        EXPECT_EQ(cover["data_base64"], "/9j/4AAQ");
        const std::string before = read_file(p);
        // Each cover is refused for its own reason. The last two are broken base64: one has a
        // character outside the alphabet, the other has 7 characters, which is not a multiple of
        // four.
        for (auto [c, err] : std::vector<std::pair<json, std::string>>{
                 {{{"mimeType", "image/webp"}, {"dataBase64", kPngB64}},
                  "WebP embedded cover is not supported for write"},
                 {{{"mimeType", "image/tiff"}, {"dataBase64", kPngB64}}, "Unsupported cover MIME type: image/tiff"},
                 {{{"mimeType", "image/png"}, {"dataBase64", ""}}, "Cover art exceeds size limit"},
                 {{{"mimeType", "image/png"}, {"dataBase64", "iVBO*w0K"}}, "Invalid cover art data: "},
                 {{{"mimeType", "image/png"}, {"dataBase64", "iVBORw0"}}, "Invalid cover art data: "}}) {
            // The title in the same write is valid, yet it must not be saved either: a bad cover
            // refuses the whole write before the file is touched.
            EXPECT_EQ(write_error(p, {{"title", "changed"}}, c).rfind(err, 0), 0u) << c.dump();
            EXPECT_TRUE(read_file(p) == before) << "the file changed after a refused write";
        }
        write(p, {}, std::nullopt, /*cover_present=*/true);
        EXPECT_TRUE(audio::extract_embedded_audio_cover(p.string()).is_null());
        EXPECT_EQ(map_of(p).at("Title"), "T");
    }
    // Removing keeps the pictures that are neither front nor back covers.
    const auto p = d.tone("keep.mp3", R"({"title": "T"})");
    // In ID3v2, picture type 8 is the artist and type 3 the front cover. Type 8 alone may be left
    // after the removal.
    d.m.run("apic", p,
            json::array({json::array({8, "image/png", hex(kPng)}), json::array({3, "image/png", hex(kPng)})}).dump());
    write(p, {}, std::nullopt, true);
    const auto pics = d.m.dump(p)["pictures"];
    ASSERT_EQ(pics.size(), 1u);
    EXPECT_EQ(pics[0][0], 8);
}

TEST(EmbeddedCover, ChoiceAndMimeTypes) {
    AudioDir d;
    const std::string jpeg =
        "\xff\xd8\xff\xe0"
        "jpegdata";
    // The length is given because the text contains zero bytes; without it the string would end
    // after 5 of its 16 bytes.
    const std::string webp("RIFF\x10\0\0\0WEBPVP8 ", 16);
    struct Case {
        std::string file;
        std::string pics;  // the fixture command's JSON
        std::string mime;
        std::string data;  // "" = null
    };
    // Builds one picture entry in the order the script unpacks it: type, MIME type, data in hex.
    auto pic = [](int type, const std::string& mime, const std::string& data) {
        return json::array({type, mime, hex(data)});
    };
    // The first two cases put the less wanted picture first, so file order must not decide: front
    // beats other, and back beats artist. An empty MIME type is worked out from the data. The last
    // front cover is one byte over 8 MiB (8388608) and must give null, with no fallback to the
    // small back cover beside it.
    for (const auto& c : std::vector<Case>{
             {"other-front.mp3", json::array({pic(0, "image/jpeg", "other"), pic(3, "image/png", kPng)}).dump(),
              "image/png", kPng},
             {"back-artist.flac", json::array({pic(8, "image/png", "artist"), pic(4, "image/jpeg", jpeg)}).dump(),
              "image/jpeg", jpeg},
             {"tiff.mp3", json::array({pic(0, "image/tiff", "tiffdata")}).dump(), "image/tiff", "tiffdata"},
             {"sniff-jpeg.mp3", json::array({pic(0, "", jpeg)}).dump(), "image/jpeg", jpeg},
             {"sniff-short.mp3", json::array({pic(0, "", "ab")}).dump(), "application/octet-stream", "ab"},
             {"sniff-webp.mp3", json::array({pic(0, "", webp)}).dump(), "image/webp", webp},
             {"custom.mp3", json::array({pic(0, "image/x-mine", "xx1")}).dump(), "image/x-mine", "xx1"},
             {"big-front.flac",
              json::array({pic(4, "image/png", kPng), pic(3, "image/png", std::string(8388609, 'x'))}).dump(), "", ""},
         }) {
        SCOPED_TRACE(c.file);
        const auto p = d.tone(c.file);
        const auto args = d.dir.path() / (c.file + ".json");
        // The pictures go through a file, which the script reads for an argument starting with @.
        // The largest one alone is over 16 million hex digits, far too long for a command line.
        write_file(args, c.pics);
        sh(fmt::format("/usr/bin/python3 {} {} {} @{}", q(d.m.script), c.file.ends_with(".flac") ? "flacpics" : "apic",
                       q(p), args.string()));
        const auto cover = audio::extract_embedded_audio_cover(p.string());
        if (c.data.empty()) {
            EXPECT_TRUE(cover.is_null());
            continue;
        }
        ASSERT_FALSE(cover.is_null());
        // The order of the keys is part of the answer. Sorted keys would put data_base64 first.
        EXPECT_EQ(cover.begin().key(), "mime_type");
        EXPECT_EQ(cover["mime_type"], c.mime);
        // Base64 turns every started group of 3 bytes into 4 characters: the 18 bytes of kPng give
        // 24, the 2 bytes of "ab" give 4.
        EXPECT_EQ(cover["data_base64"].get<std::string>().size(), (c.data.size() + 2) / 3 * 4);
    }
    EXPECT_TRUE(audio::extract_embedded_audio_cover(d.tone("none.wav").string()).is_null());
}

namespace {

// Runs commands by name through the command table, as a caller of the app would. The test keeps
// its own pointer to the state given to the app, so it can read the counters that the commands
// change.
struct CommandWorld {
    korvel::testing::TempDir dir{"korvel-audio-cmd"};
    korvel::testing::FakeApp app;
    std::shared_ptr<admission::MetadataServiceState> state = pipeline::make_service_state(std::nullopt, std::nullopt);
    CommandWorld() { app.states().manage(state); }
    korvel::testing::Answer call(const std::string& cmd, json args) {
        return korvel::testing::invoke(korvel::lib::command_table(), app, cmd, std::move(args));
    }
};

}  // namespace

TEST(EmbeddedCoverCommand, SharesConcurrentRequestsAndReportsFailures) {
    CommandWorld w;
    Mutagen m(w.dir.path());
    const auto p = w.dir.path() / "song.mp3";
    make_tone(m, p);
    m.run("apic", p, json::array({json::array({3, "image/png", hex(kPng)})}).dump());
    // Sized before the threads start, so each thread writes to its own element and the vector
    // never moves. The answers are read after all threads have joined.
    std::vector<korvel::testing::Answer> answers(10);
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i)
        threads.emplace_back([&, i] { answers[i] = w.call("get_embedded_audio_cover_cmd", {{"path", p.string()}}); });
    for (auto& t : threads) t.join();
    for (const auto& a : answers) {
        ASSERT_TRUE(a.ok()) << a.text;
        EXPECT_EQ(a.text, answers[0].text);
    }
    EXPECT_EQ(answers[0].text.rfind(R"({"mime_type":"image/png","data_base64":")", 0), 0u) << answers[0].text;
    const auto& c = *w.state->counters;
    // Each request either did the extraction itself or shared one already running, so the two
    // counters add up to 10. How many were shared depends on timing, which is why the next check
    // asks for just one extraction.
    EXPECT_EQ(c.in_flight_reuses.load() + c.native.completed.load(), 10u);
    EXPECT_GE(c.native.completed.load(), 1u);

    fs::create_directories(w.dir.path() / "Album.app");
    write_file(w.dir.path() / "notes.txt", "text");
    const auto plain = w.dir.path() / "plain.wav";
    make_tone(m, plain);
    // The first three paths are refused before any tag is read. notes.txt is an existing file and
    // gets as far as the reader, so it alone raises the error counter checked below.
    for (auto [path, err] : std::vector<std::pair<fs::path, std::string>>{
             {w.dir.path() / "Album.app", "Path is not a file"},
             {w.dir.path(), "Path is not a file"},
             {w.dir.path() / "missing.mp3", "File does not exist"},
             {w.dir.path() / "notes.txt", "Failed to read audio metadata: "}}) {
        auto a = w.call("get_embedded_audio_cover_cmd", {{"path", path.string()}, {"traceMetrics", true}});
        EXPECT_FALSE(a.ok());
        EXPECT_EQ(a.text.rfind(err, 0), 0u) << a.text;
    }
    auto none = w.call("get_embedded_audio_cover_cmd", {{"path", plain.string()}});
    ASSERT_TRUE(none.ok()) << none.text;
    // A readable file without a cover is a success with the answer null, not an error.
    EXPECT_EQ(none.text, "null");
    EXPECT_EQ(c.errors.load(), 1u);  // only the extraction failure counts
}

TEST(WriteAudioTagsCommand, DecodesItsInput) {
    CommandWorld w;
    Mutagen m(w.dir.path());
    const auto p = w.dir.path() / "song.flac";
    make_tone(m, p);
    auto a = w.call("write_audio_tags_cmd", {{"input", {{"path", p.string()}, {"fields", {{"title", "  New  "}}}}}});
    ASSERT_TRUE(a.ok()) << a.text;
    EXPECT_TRUE(a.value.is_null());
    EXPECT_EQ(m.dump(p)["tags"].value("TITLE", ""), "New");
    // Covers both ways to refuse input: a missing key is named in the message, while a relative
    // path or a title that is not a string is reported against the whole input. The last two cases
    // are well formed and fail on the file system.
    for (auto [args, err] : std::vector<std::pair<json, std::string>>{
             {json{{"input", {{"fields", json::object()}}}}, "command write_audio_tags_cmd missing required key path"},
             {json{{"input", {{"path", p.string()}}}}, "command write_audio_tags_cmd missing required key fields"},
             {json{{"input", {{"path", "rel.flac"}, {"fields", json::object()}}}}, "invalid args `input`"},
             {json{{"input", {{"path", p.string()}, {"fields", {{"title", 3}}}}}}, "invalid args `input`"},
             {json{{"input", {{"path", (w.dir.path() / "none.flac").string()}, {"fields", json::object()}}}},
              "File does not exist"},
             {json{{"input", {{"path", w.dir.path().string()}, {"fields", json::object()}}}}, "Path is not a file"},
         }) {
        auto r = w.call("write_audio_tags_cmd", args);
        EXPECT_FALSE(r.ok());
        EXPECT_NE(r.text.find(err), std::string::npos) << r.text;
    }
}

// A save killed at any moment leaves the old file or the new one, byte for byte; the mode stays,
// and a link is followed (the link stays a link).
TEST(AudioTagWriting, KilledSaveLeavesTheOldOrTheNewFile) {
    KORVEL_NEEDS_TEST_HOOKS();
    AudioDir d;
    const auto p = d.tone("k.flac", R"({"title": "Old"})");
    ::chmod(p.c_str(), 0640);
    const std::string old_bytes = read_file(p);
    // Saves in a forked child and returns its wait status. A null crash_at sets no crash point,
    // and a negative kill_after_us lets the child run to its end. The child leaves through _exit,
    // as a normal exit would run the static destructors inherited from the parent, the shared tone
    // directory's among them.
    auto save_in_child = [&](const char* crash_at, int kill_after_us) -> int {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Set in the child alone, so the parent's later saves do not see it.
            if (crash_at) ::setenv("KORVEL_TEST_CRASH_AT", crash_at, 1);
            try {
                write(p, {{"title", "New title that is longer"}, {"lyrics", std::string(5000, 'x')}});
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        if (kill_after_us >= 0) {
            // If the child has finished by then, the kill does no harm: until waitpid collects it,
            // its process id cannot go to another process.
            std::this_thread::sleep_for(std::chrono::microseconds(kill_after_us));
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    };
    // Dies at the named point of the save, where the original file must still be whole.
    int status = save_in_child("atomic-replace:written", -1);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(read_file(p) == old_bytes);
    status = save_in_child(nullptr, -1);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Later rounds compare with these bytes, so two saves of the same tags over the same old file
    // have to give identical results.
    const std::string new_bytes = read_file(p);
    ASSERT_NE(new_bytes, old_bytes);
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms(0640));
    // Put the old file back and kill saves at spread-out moments.
    for (int i = 0; i < 12; ++i) {
        write_file(p, old_bytes);
        // The kills fall at 0, 300 and so on up to 3300 microseconds after the fork. Where in the
        // save each one lands differs between runs, so either whole file is accepted.
        save_in_child(nullptr, 300 * i);
        const std::string now = read_file(p);
        EXPECT_TRUE(now == old_bytes || now == new_bytes) << "torn file after a kill at " << 300 * i << " us";
    }
    // Through a link: the target gets the new tags.
    write_file(p, old_bytes);
    const auto link = d.dir.path() / "link.flac";
    fs::create_symlink(p, link);
    write(link, {{"title", "Via link"}});
    EXPECT_TRUE(fs::is_symlink(link));
    // Reads the target itself, so a save that wrote a new file in place of the link would not
    // pass.
    EXPECT_EQ(map_of(p).at("Title"), "Via link");
}

// The editor's values are the primary tag's own: not joined with the ID3v1 copy, not cut.
TEST(AudioTagReading, EditorValuesComeFromThePrimaryTagUnchanged) {
    AudioDir d;
    const auto p = d.tone("both.mp3", R"({"title": "Song", "track": "3/12", "date": "2019-05-01"})");
    {
        // Another ID3v1 tag of 128 bytes: 3 + 4 + 26 + 94 + 1. It holds the same title as the
        // ID3v2 tag, so a joined value can be told from a plain one.
        std::string tag = "TAG" + std::string("Song") + std::string(26, '\0') + std::string(30 + 30 + 4 + 30, '\0');
        tag += '\xff';
        std::ofstream(p, std::ios::binary | std::ios::app) << tag;
    }
    // 70000 characters is more than the 65536 that the map keeps for lyrics, so a value taken from
    // the map would come out short below.
    write(p, {{"lyrics", std::string(70000, 'l')}, {"publisher", "X"}});
    const auto m = map_of(p);
    // Shows that the map does join the two titles for this file; the editor's value below must
    // differ from it.
    EXPECT_EQ(m.count("Title") ? m.at("Title") : "-", "Song; Song");
    const auto tags = audio::read_audio_tags(p.string());
    auto v = [&](const std::string& k) { return tags.count(k) ? tags.at(k) : std::string("-"); };
    EXPECT_EQ(v("title"), "Song");
    EXPECT_EQ(v("trackNumber"), "3");
    EXPECT_EQ(v("trackTotal"), "12");
    EXPECT_EQ(v("year"), "2019");
    EXPECT_EQ(v("recordingDate"), "2019-05-01");
    EXPECT_EQ(v("lyrics").size(), 70000u);
    EXPECT_EQ(v("publisher"), "X");
    // Setting the publisher alone must not make a label appear.
    EXPECT_EQ(v("label"), "-");
}
