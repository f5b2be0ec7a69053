// The raw-body header helpers and the text and binary thumbnail prefixes.
#include "framework/ipc.hpp"
#include "services/text_thumbnail/text_thumbnail.hpp"
#include "thumbnails/support.hpp"
#include "utils/binary_ipc.hpp"

using namespace korvel;
using namespace thumbs_test;
namespace bi = utils::binary_ipc;

namespace {
// The body stays empty, so a request from here also shows that an empty raw body is accepted.
ipc::Request with(const std::string& name, const std::string& value) {
    ipc::Request r;
    r.raw = true;
    r.headers = {{name, value}};
    return r;
}
}  // namespace

TEST(BinaryIpc, HeadersAsTables) {
    // A leading plus or leading zeros are accepted, while a space, a fraction or a sign on its own
    // is refused as a bad digit. Too large and empty have messages of their own.
    struct {
        std::string value;
        std::string expected;  // the number, or the error
    } u8s[] = {{"255", "255"},
               {"+80", "80"},
               {"080", "80"},
               {"256", "Invalid `X-Korvel-Quality` header: number too large to fit in target type"},
               {" 80", "Invalid `X-Korvel-Quality` header: invalid digit found in string"},
               {"80.0", "Invalid `X-Korvel-Quality` header: invalid digit found in string"},
               {"-1", "Invalid `X-Korvel-Quality` header: invalid digit found in string"},
               {"+", "Invalid `X-Korvel-Quality` header: invalid digit found in string"},
               {"", "Invalid `X-Korvel-Quality` header: cannot parse integer from empty string"}};
    for (auto& c : u8s) {
        // The name goes in lower case while the expected errors use the constant's spelling, so
        // the header lookup has to ignore case.
        auto r = with("x-korvel-quality", c.value);
        // Throwing the parsed number as text gives success and failure one shape. For "+80" the
        // parser returns 80 and the lambda throws "80"; for "256" the parser throws first and its
        // own message comes back.
        std::string got =
            error_of([&] { throw std::runtime_error(std::to_string(bi::parse_u8_header(r, bi::kQualityHeader))); });
        EXPECT_EQ(got, c.expected) << c.value;
    }
    // 4294967295 is 2^32 − 1, the largest value that fits; one more must be refused rather than
    // wrap to 0.
    auto r = with("X-Korvel-Size", "4294967295");
    EXPECT_EQ(bi::parse_u32_header(r, bi::kSizeHeader), 4294967295u);
    r = with("X-Korvel-Size", "4294967296");
    EXPECT_EQ(error_of([&] { bi::parse_u32_header(r, bi::kSizeHeader); }),
              "Invalid `X-Korvel-Size` header: number too large to fit in target type");
    EXPECT_EQ(error_of([&] { bi::parse_u32_header(ipc::Request{}, bi::kSizeHeader); }),
              "Missing `X-Korvel-Size` header");

    // A path can be refused as a header, when it holds raw bytes outside ASCII, or as an encoding.
    // In a%C3%28 the byte C3 opens a two-byte character that 28 cannot continue, so the error
    // points at index 1; a lone %C3 is reported as incomplete instead.
    struct {
        std::string value, expected;
    } paths[] = {{"%2FUsers%2Fa%20b%2Fc.pdf", "/Users/a b/c.pdf"},
                 {"a+b", "a+b"},
                 {"100%", "Invalid `X-Korvel-Path` encoding: a bad percent escape"},
                 {"%zz", "Invalid `X-Korvel-Path` encoding: a bad percent escape"},
                 {"%FF", "Invalid `X-Korvel-Path` encoding: invalid utf-8 sequence of 1 bytes from index 0"},
                 {"%C3", "Invalid `X-Korvel-Path` encoding: incomplete utf-8 byte sequence from index 0"},
                 {"a%C3%28", "Invalid `X-Korvel-Path` encoding: invalid utf-8 sequence of 1 bytes from index 1"},
                 {"\xC3\xBC", "Invalid `X-Korvel-Path` header: failed to convert header to a str"}};
    for (auto& c : paths) {
        auto req = with("X-KORVEL-PATH", c.value);
        std::string got = error_of([&] { throw std::runtime_error(bi::decode_path_header(req)); });
        EXPECT_EQ(got, c.expected) << c.value;
    }
    ipc::Request json_body;
    EXPECT_EQ(error_of([&] { bi::require_raw_body(json_body); }), "Request body must be raw bytes");
    EXPECT_EQ(bi::require_raw_body(with("a", "b")), "");
}

TEST(TextThumbnailPrefix, LinesBytesAndUtf8) {
    korvel::testing::TempDir d;
    namespace tt = services::text_thumbnail;
    std::string lines;
    for (int i = 0; i < 100; ++i) lines += fmt::format("line {}\n", i);
    write_file(d / "lines.txt", lines);
    const std::string head = tt::read_text_thumbnail_prefix((d / "lines.txt").string());
    EXPECT_EQ(std::count(head.begin(), head.end(), '\n'), 32);
    EXPECT_TRUE(head.ends_with("line 31\n"));
    write_file(d / "long.txt", std::string(100000, 'a'));
    EXPECT_EQ(tt::read_thumbnail_prefix_bytes((d / "long.txt").string()).size(), 32768u);
    // A carriage return does not count as a line end: if it did, the cut would come after 32 bytes
    // and not at the byte limit.
    write_file(d / "cr.txt", std::string(40000, '\r'));
    EXPECT_EQ(tt::read_thumbnail_prefix_bytes((d / "cr.txt").string()).size(), 32768u);
    // "ü" straddles byte 32,768: the text loses it, the bytes keep its first half.
    write_file(d / "cut.txt", std::string(32767, 'a') + "\xC3\xBC");
    EXPECT_EQ(tt::read_text_thumbnail_prefix((d / "cut.txt").string()).size(), 32767u);
    EXPECT_EQ(tt::read_thumbnail_prefix_bytes((d / "cut.txt").string()).size(), 32768u);
    // The stray FF is followed by more text, so it is not a character cut by the limit: the text
    // reader refuses it and the byte reader returns it unchanged.
    write_file(d / "nfo.nfo", "ab\xFF\ncd\n");
    EXPECT_EQ(tt::read_thumbnail_prefix_bytes((d / "nfo.nfo").string()), "ab\xFF\ncd\n");
    EXPECT_EQ(error_of([&] { tt::read_text_thumbnail_prefix((d / "nfo.nfo").string()); }),
              fmt::format("Text thumbnail source '{}' is not valid UTF-8", (d / "nfo.nfo").string()));
    write_file(d / "empty.txt", "");
    EXPECT_EQ(tt::read_text_thumbnail_prefix((d / "empty.txt").string()), "");
    EXPECT_TRUE(error_of([&] {
                    tt::read_thumbnail_prefix_bytes((d / "none").string());
                }).starts_with("Failed to open text thumbnail source '"));
    // A directory can be opened but not read, hence the different message.
    EXPECT_TRUE(error_of([&] {
                    tt::read_thumbnail_prefix_bytes(d.path().string());
                }).starts_with("Failed to read text thumbnail source '"));
}
