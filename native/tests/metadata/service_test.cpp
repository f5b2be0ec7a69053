// The extractor choice and the code extractor's line counts.
#include <sys/stat.h>

#include "services/metadata/code.hpp"
#include "services/metadata/service.hpp"
#include "metadata/support.hpp"

using namespace korvel::services::metadata;
using namespace meta_test;

TEST(MetadataService, ChoiceByExtension) {
    // No media tools are given. The choice needs neither them nor the files: the `/x` paths are
    // judged by their text alone.
    const auto s = MetadataService::with_media_paths(std::nullopt, std::nullopt);
    // Case does not matter and the last extension decides, so `archive.tar.gz` counts as `gz`. A
    // leading dot, as in `.profile`, starts no extension. Paths without an extractor still map to
    // the native lane.
    struct Case {
        const char* path;
        MetadataExtractorKind kind;
        const char* lane;
    } cases[] = {
        {"/x/clip.OGG", MetadataExtractorKind::Video, "external"},
        {"/x/photo.JPEG", MetadataExtractorKind::Image, "native"},
        {"/x/a.webp", MetadataExtractorKind::Image, "native"},
        {"/x/r.CR2", MetadataExtractorKind::CameraRaw, "external"},
        {"/x/song.flac", MetadataExtractorKind::Audio, "native"},
        {"/x/archive.tar.gz", MetadataExtractorKind::None, "native"},
        {"/x/.profile", MetadataExtractorKind::None, "native"},
        {"/x/notes.", MetadataExtractorKind::None, "native"},
        {"/x/README", MetadataExtractorKind::None, "native"},
        {"/x/index.html", MetadataExtractorKind::Code, "native"},
        {"/x/INDEX.HTML", MetadataExtractorKind::Code, "native"},
        {"/x/view.blade.php", MetadataExtractorKind::Code, "native"},  // the extension is "php"
        {"/x/a.\xff\xfe", MetadataExtractorKind::None, "native"},      // not UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s.extractor_kind(c.path), c.kind) << c.path;
        // STREQ compares the characters; EQ on two C strings would compare their addresses.
        EXPECT_STREQ(lane_label(lane_of(s.extractor_kind(c.path))), c.lane) << c.path;
    }
    EXPECT_TRUE(std::holds_alternative<NoExtractor>(s.extract_with_status("/x/README")));
    // The generic extractor claims nothing, and no listed extractor claims a code extension.
    EXPECT_EQ(s.extractors().back()->kind(), MetadataExtractorKind::Generic);
    EXPECT_TRUE(s.extractors().back()->supported_extensions().empty());
    const auto& code = code::CodeMetadataExtractor().supported_extensions();
    EXPECT_EQ(code.size(), 300u);
    EXPECT_TRUE(std::is_sorted(code.begin(), code.end()));
    // As the lists do not overlap, a code extension can never be taken by a listed extractor,
    // whatever the order in which they are asked.
    for (const auto& e : s.extractors())
        for (const auto& x : e->supported_extensions())
            EXPECT_FALSE(code::CodeMetadataExtractor::is_supported_extension(x)) << x;
    EXPECT_FALSE(code::CodeMetadataExtractor::is_supported_extension(""));
    EXPECT_STREQ(extractor_label(MetadataExtractorKind::CameraRaw), "camera-raw");
}

TEST(CodeExtractor, LineCounts) {
    korvel::testing::TempDir dir("korvel-meta");
    const code::CodeMetadataExtractor x;
    auto count = [&](const std::string& name, const std::string& content) -> std::string {
        // Writes the file on each call, then extracts. An empty map becomes "none", which keeps a
        // refused count apart from "0" for an empty file. An extraction error makes `std::get`
        // throw.
        write_file(dir.path() / name, content);
        auto r = x.extract(dir.path() / name);
        auto& m = std::get<MetadataMap>(r);
        return m.empty() ? "none" : m.at("LineCount");
    };
    // A line ends at `\n`; a lone `\r` ends none, so `cr.ts` has one line. Text after the last
    // break counts as a line. Binary content is counted alike: in `bin.json` the byte after the
    // break is the second line.
    struct Case {
        const char* name;
        std::string content;
        const char* lines;
    } cases[] = {
        {"main.rs", "fn main() {}", "1"},
        {"style.css", "", "0"},
        {"a.py", "a\nb", "2"},
        {"b.py", "a\nb\n", "2"},
        {"c.py", "\n", "1"},
        {"crlf.ts", "a\r\nb\r\n", "2"},
        {"cr.ts", "a\rb\rc", "1"},
        {"bin.json", std::string("\0\xff\n\x01", 4), "2"},
        {"long.js", std::string(20000, 'x') + "\n" + std::string(9000, 'y'), "2"},
        {"notes.txt", "a\n", "none"},  // outside the code extensions
    };
    for (const auto& c : cases) EXPECT_EQ(count(c.name, c.content), c.lines) << c.name;

    // 10 MiB is counted, one byte more is not.
    std::string big(code::kMaxCountedBytes, 'a');
    // One break in the middle gives two lines, so the limit case has an answer that differs from a
    // single long line.
    big[100] = '\n';
    EXPECT_EQ(count("exact.js", big), "2");
    big.push_back('b');
    EXPECT_EQ(count("bundle.js", big), "none");

    // Unreadable: the empty map; vanished: the metadata error.
    write_file(dir.path() / "locked.c", "int x;\n");
    ::chmod((dir.path() / "locked.c").c_str(), 0);
    // Root reads the file despite its mode. For others the write inside `count` fails silently on
    // the locked file, and the extractor then cannot open it.
    if (::geteuid() != 0) {
        EXPECT_EQ(count("locked.c", "int x;\n"), "none");
    }
    // Calls the extractor directly, because `count` would create the file first.
    auto gone = x.extract(dir.path() / "gone.c");
    ASSERT_TRUE(std::holds_alternative<ExtractionError>(gone));
    EXPECT_EQ(std::get<ExtractionError>(gone).message,
              "Failed to read file metadata: No such file or directory (os error 2)");
}
