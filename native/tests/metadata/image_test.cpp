// The image extractor against exiftool as the oracle, the text forms of the value types, PNG
// headers and text chunks, and hostile files (truncated, damaged, mislabelled, huge text chunks).
#include <cmath>
#include <random>
#include <regex>

#include <nlohmann/json.hpp>

#include "services/metadata/image.hpp"
#include "metadata/support.hpp"

using namespace korvel::services::metadata;
using namespace korvel::services::metadata::image;
using namespace meta_test;

namespace {

// For files that must not give an error. An error is recorded without ending the test, and the
// empty map returned then makes a later `at` throw.
MetadataMap extract(const fs::path& p) {
    auto r = ImageMetadataExtractor().extract(p);
    if (auto* e = std::get_if<ExtractionError>(&r)) {
        ADD_FAILURE() << "unexpected error " << e->message;
        return {};
    }
    return std::get<MetadataMap>(r);
}
// Success gives the text "no error", so a test that expects a failure message shows plainly that
// none came.
std::string error_of(const fs::path& p) {
    auto r = ImageMetadataExtractor().extract(p);
    auto* e = std::get_if<ExtractionError>(&r);
    return e ? e->message : "no error";
}

// Pasted into a shell command, so the single quotes keep values with blanks together. ISO and
// ISOSpeed differ on purpose of telling them apart in the map, and the `#` makes exiftool take the
// orientation as a number.
const char* kTags =
    "-Make=Canon '-Model=Canon EOS R5' -FNumber=2.8 -ExposureTime=1/125 -ISO=200 -ISOSpeed=400 "
    "'-LensModel=RF 50mm' -GPSLatitude=48.5 -GPSLatitudeRef=N -UserComment=Hello '-Artist=A. Person' "
    "'-DateTimeOriginal=2023:05:01 12:34:56' -XResolution=72 -YResolution=72 -Software=korvel-test "
    "-FocalLength=50 -Flash=16 -WhiteBalance=1 -ExposureProgram=2 -Orientation#=1";

// The numbers of one of our value texts: rationals divided, lists split, the Byte([...]) form opened.
std::vector<double> numbers_of(const std::string& text) {
    std::vector<double> out;
    // An optional sign, digits, an optional fraction and an optional divisor: "28/10, 1/125" gives
    // 2.8 and 0.008, and "Byte([1, 2])" gives 1 and 2. Everything between the numbers is skipped,
    // so the separators do not matter.
    static const std::regex num(R"((-?\d+(?:\.\d+)?)(?:/(-?\d+))?)");
    for (std::sregex_iterator it(text.begin(), text.end(), num), end; it != end; ++it) {
        double v = std::stod((*it)[1]);
        // The second group is unmatched for a plain number, which is then kept as it is.
        if ((*it)[2].matched) v /= std::stod((*it)[2]);
        out.push_back(v);
    }
    return out;
}

// Compares every EXIF tag exiftool lists (by directory and tag id) with our general key.
void compare_with_exiftool(const fs::path& p, const MetadataMap& map) {
    // The options ask for JSON with numeric values, the directory as a key prefix and the decimal
    // tag id. An entry then looks like "IFD0:Make" with `id` 271 and `val` "Canon", and is looked
    // up below as "Tag_Tag(Tiff, 271)".
    const auto doc = nlohmann::json::parse(sh_out("exiftool -j -n -G1 -D " + q(p)))[0];
    // IFD0 and IFD1 share the name Tiff, so a tag present in both directories leads to one and the
    // same key.
    const std::map<std::string, std::string> ctx = {
        {"IFD0", "Tiff"}, {"IFD1", "Tiff"}, {"ExifIFD", "Exif"}, {"GPS", "Gps"}, {"InteropIFD", "Interop"}};
    int compared = 0;
    // The JSON object is walked in key order, so every "IFD0:" entry comes before the first
    // "IFD1:" one and this set is complete when it is first asked.
    std::set<std::string> primary;
    for (const auto& [key, v] : doc.items()) {
        const std::string group = key.substr(0, key.find(':'));
        // The group test must come first. "SourceFile" has no colon, so its group is the whole
        // key, which is not in `ctx`; its value is a plain string, and asking that for `id` would
        // throw.
        if (!ctx.count(group) || !v["id"].is_number()) continue;
        const std::string ours_key = fmt::format("Tag_Tag({}, {})", ctx.at(group), v["id"].get<int>());
        if (group == "IFD0") primary.insert(ours_key);
        // The general key keeps the first field: a thumbnail field under a primary tag id is not there.
        if (group == "IFD1" && primary.count(ours_key)) continue;
        // Offsets of the thumbnail and sub-directories are positions, not values we list.
        // exiftool gives the thumbnail's position in the file, we give the entry's value (from the TIFF header).
        if (v["id"] == 513) continue;
        // A fatal assertion returns only from this helper, which must therefore return void; the
        // calling test goes on with its own checks.
        ASSERT_TRUE(map.count(ours_key)) << key << " missing as " << ours_key;
        const std::string& ours = map.at(ours_key);
        const auto& val = v["val"];
        if (val.is_number()) {
            auto n = numbers_of(ours);
            ASSERT_FALSE(n.empty()) << key << " " << ours;
            double got = n[0];
            // GPS positions are three numbers where exiftool gives one: 48.5 degrees is held as
            // 48, 30 and 0, and 48 + 30/60 + 0/3600 is 48.5 again.
            if (n.size() == 3 && ctx.at(group) == "Gps") got = n[0] + n[1] / 60 + n[2] / 3600;  // degrees
            // The tolerance grows with values above 1 and stays at 1e-6 below that, so 1/125 is
            // compared with 0.008 to within 0.000001.
            EXPECT_NEAR(got, val.get<double>(), 1e-6 * std::max(1.0, std::abs(val.get<double>())))
                << key << " " << ours;
        } else if (ours.rfind("[", 0) == 0 && ours.find("bytes of undefined data]") != std::string::npos) {
            // exiftool prints the bytes; we print their count.
        } else if (ours.rfind("Byte([", 0) == 0 || ours.find(", ") != std::string::npos) {
            // exiftool separates list items with blanks and our text with commas; reading both as
            // numbers removes that difference.
            auto mine = numbers_of(ours);
            std::vector<double> theirs = numbers_of(val.get<std::string>());
            EXPECT_EQ(mine, theirs) << key << " " << ours;
        } else {
            EXPECT_EQ(ours, val.get<std::string>()) << key;
        }
        ++compared;
    }
    // Without a lower bound the check would also pass if the loop had skipped everything.
    EXPECT_GE(compared, 15) << p;
}

}  // namespace

TEST(ImageExtractor, ExifAgainstExiftoolForJpegTiffWebp) {
    korvel::testing::TempDir dir("korvel-meta");
    const std::vector<std::string> exts = {"jpg", "tif", "webp"};
    std::string all;
    for (const auto& ext : exts) {
        make_image(dir.path() / ("photo." + ext), 64, 48);
        all += " " + q(dir.path() / ("photo." + ext));
    }
    sh(fmt::format("exiftool -q -overwrite_original {} {}", kTags, all));  // one run for the three
    // Only the JPEG gets a thumbnail, and with it an IFD1 whose resolution of 96 differs from the
    // 72 in IFD0. The last two checks of the loop need that difference to tell which directory a
    // value came from.
    make_image(dir.path() / "t.jpg", 16, 16);
    sh(
        fmt::format("exiftool -q -overwrite_original '-ThumbnailImage<={}' -IFD1:XResolution=96 "
                    "-IFD1:YResolution=96 -IFD1:ResolutionUnit=2 {}",
                    (dir.path() / "t.jpg").string(), q(dir.path() / "photo.jpg")));
    for (const auto& ext : exts) {
        SCOPED_TRACE(ext);
        const fs::path p = dir.path() / ("photo." + ext);
        const auto map = extract(p);
        compare_with_exiftool(p, map);
        EXPECT_EQ(map.at("Make"), "Canon");
        EXPECT_EQ(map.at("Tag_Tag(Tiff, 271)"), "Canon");
        EXPECT_EQ(map.at("Model"), "Canon EOS R5");
        EXPECT_EQ(map.at("ExposureTime"), "1/125");
        // Compared as a number, so any fraction equal to 2.8 passes, be it 28/10 or 14/5.
        EXPECT_EQ(numbers_of(map.at("FNumber")), std::vector<double>{2.8});
        EXPECT_EQ(map.at("ISO"), "400");  // the ISOSpeed tag; PhotographicSensitivity only as a general key
        EXPECT_EQ(map.at("Tag_Tag(Exif, 34855)"), "200");
        EXPECT_EQ(map.at("UserComment"), "Hello");
        EXPECT_EQ(map.at("LensModel"), "RF 50mm");
        EXPECT_EQ(map.at("DateTimeOriginal"), "2023:05:01 12:34:56");
        EXPECT_EQ(map.count("GPSLatitude"), 0u);  // GPS fields only under their general keys
        EXPECT_TRUE(map.count("Tag_Tag(Gps, 2)"));
        // Dimensions from the header: ffmpeg's files carry no PixelXDimension.
        EXPECT_EQ(map.at("Width"), "64");
        EXPECT_EQ(map.at("Height"), "48");
        if (ext == "jpg") {
            EXPECT_EQ(map.at("XResolution"), "96/1");         // the thumbnail directory's value replaces the name
            EXPECT_EQ(map.at("Tag_Tag(Tiff, 282)"), "72/1");  // the general key keeps the primary one
        }
    }
}

TEST(ImageExtractor, DimensionsFromExifAndHeader) {
    korvel::testing::TempDir dir("korvel-meta");
    // Width and height are settled separately, EXIF before header: "onlywidth.jpg" takes 1000 from
    // its tag and 200 from the picture itself. The upper-case name shows that the extension is
    // matched in either case.
    struct Case {
        std::string name, tags, width, height;
    } cases[] = {
        {"plain.jpg", "", "320", "200"},
        {"exifdims.jpg", "-ExifImageWidth=1000 -ExifImageHeight=900", "1000", "900"},
        {"onlywidth.jpg", "-ExifImageWidth=1000", "1000", "200"},
        {"plain.webp", "", "320", "200"},
        {"plain.tiff", "", "320", "200"},
        {"UPPER.JPG", "-Make=X", "320", "200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir.path() / c.name;
        make_image(p, 320, 200);
        // Files without tags are left as ffmpeg wrote them, so their sizes can come only from the
        // header.
        if (!c.tags.empty()) sh(fmt::format("exiftool -q -overwrite_original {} {}", c.tags, q(p)));
        const auto map = extract(p);
        EXPECT_EQ(map.at("Width"), c.width);
        EXPECT_EQ(map.at("Height"), c.height);
        if (c.tags.empty() && c.name.find(".tiff") == std::string::npos) {
            EXPECT_EQ(map.size(), 2u);  // a TIFF lists its own header fields
        }
    }
    // A WebP holding a JPEG: its EXIF is read by content, the header probe (by extension) finds nothing.
    const fs::path jpg = dir.path() / "exifdims.jpg";
    // Needs the files the loop above left in the directory: this one has EXIF dimensions, while
    // "UPPER.JPG", copied next, has only a Make and so ends up without a Width.
    fs::copy_file(jpg, dir.path() / "really-jpeg.webp");
    auto map = extract(dir.path() / "really-jpeg.webp");
    EXPECT_EQ(map.at("Width"), "1000");
    fs::copy_file(dir.path() / "UPPER.JPG", dir.path() / "mislabelled.webp");
    map = extract(dir.path() / "mislabelled.webp");
    EXPECT_EQ(map.at("Make"), "X");
    EXPECT_EQ(map.count("Width"), 0u);
}

TEST(ImageExtractor, ValueTextForms) {
    // Builds a field as if read from a little-endian block. A `count` of 0 stands for the number
    // of data bytes, which for wider types is more than the number of values: the four bytes of
    // the first kShort case count as 4 but print as two numbers.
    auto field = [](uint16_t type, std::vector<uint8_t> data, uint32_t count = 0, uint32_t ofs = 0) {
        ExifField f;
        f.type = type;
        f.data = std::move(data);
        // Read from `f.data`, because `data` was moved from on the line before.
        f.count = count ? count : static_cast<uint32_t>(f.data.size());
        f.offset = ofs;
        f.little_endian = true;
        return f;
    };
    // Takes a std::string so that a case can give an explicit length and keep its NUL bytes, which
    // a bare literal would lose at the first one.
    auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    // Rationals stay unreduced, as in "28/10", and several values are joined with a comma.
    // Undefined data becomes text or a byte count depending on its content: "0230" is text, while
    // {1, 2, 3, 0} is only counted. The eight-byte ASCII mark and the NULs at the end are dropped,
    // so those 15 bytes leave "Hello". A byte that is not valid UTF-8 turns into U+FFFD.
    struct Case {
        ExifField f;
        std::string text;
    } cases[] = {
        {field(kAscii, bytes(std::string("Canon\0", 6))), "Canon"},
        {field(kAscii, bytes(std::string("a\0b\0", 4))), "a, b"},
        {field(kAscii, bytes("bad\xff")), "bad\xEF\xBF\xBD"},
        {field(kShort, {1, 0, 0xFF, 0xFF}), "1, 65535"},
        {field(kSShort, {0xFF, 0xFF}), "-1"},
        {field(kLong, {1, 0, 0, 0}), "1"},
        {field(kSLong, {0xFE, 0xFF, 0xFF, 0xFF}), "-2"},
        {field(kSByte, {0xFF, 5}), "-1, 5"},
        {field(kRational, {28, 0, 0, 0, 10, 0, 0, 0, 1, 0, 0, 0, 125, 0, 0, 0}), "28/10, 1/125"},
        {field(kSRational, {0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0}), "-1/3"},
        {field(kFloat, {0, 0, 0xC0, 0x3F}), "1.5"},
        {field(kDouble, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}), "0.1"},
        {field(kByte, {1, 2}), "Byte([1, 2])"},
        {field(13, {}, 3, 0x1a), "Unknown(typ=13, cnt=3, ofs=0x1a)"},
        {field(kUndefined, {}), "[0 bytes of undefined data]"},
        {field(kUndefined, {1, 2, 3, 0}), "[4 bytes of undefined data]"},
        {field(kUndefined, {0x7F}), "[1 bytes of undefined data]"},
        {field(kUndefined, bytes("0230")), "0230"},
        {field(kUndefined, bytes(std::string("ASCII\0\0\0Hello\0\0", 15))), "Hello"},
        {field(kUndefined, bytes(std::string("ASCII\0\0\0", 8))), ""},
        {field(kUndefined, bytes(std::string("H\0i", 3))), std::string("H\0i", 3)},
        {field(kUndefined, {0x80, 0x41}),
         "\xEF\xBF\xBD"
         "A"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_exif_value(c.f), c.text) << "type " << c.f.type;
}

TEST(ImageExtractor, PngHeaderAndTextChunks) {
    korvel::testing::TempDir dir("korvel-meta");
    // Writes the bytes under the test directory and returns the path, so a file can be made and
    // extracted in one expression.
    auto write = [&](const std::string& name, const std::string& bytes) {
        write_file(dir.path() / name, bytes);
        return dir.path() / name;
    };
    // tEXt, zTXt and iTXt of one keyword: iTXt wins over zTXt over tEXt, whatever the file order.
    const std::string chunks = chunk("iTXt", std::string("Title\0\0\0en\0\0", 12) + "from iTXt") +
                               chunk("tEXt", std::string("Title\0from tEXt", 15)) +
                               chunk("zTXt", std::string("Title\0\0", 7) + zlib("from zTXt")) +
                               chunk("tEXt", std::string("Software\0caf\xe9", 13)) +
                               chunk("tEXt", std::string("Width\0ninety", 12)) +
                               chunk("zTXt", std::string("Broken\0\0", 8) + "not zlib") +
                               chunk("iTXt", std::string("BrokenI\0\1\0\0\0", 12) + "not zlib") +
                               chunk("iTXt", std::string("Packed\0\1\0\0\0", 11) + zlib("inflated text"));
    // The header wins over a text chunk called Width, so "90" stands, not "ninety". Text in tEXt
    // is Latin-1, hence byte E9 becomes C3 A9 in UTF-8. A zTXt that does not inflate vanishes from
    // the map, whereas an iTXt keeps its keyword with an empty text. Depth 8 and colour type 6 are
    // listed by name, as "Eight" and "Rgba".
    auto map = extract(write("a.png", png(90, 30, 8, 6, chunks)));
    EXPECT_EQ(map, (MetadataMap{{"Title", "from iTXt"},
                                {"Software", "caf\xc3\xa9"},
                                {"Width", "90"},
                                {"Height", "30"},
                                {"BitDepth", "Eight"},
                                {"ColorType", "Rgba"},
                                {"BrokenI", ""},
                                {"Packed", "inflated text"}}));

    // A PNG that ffmpeg wrote, against exiftool's header fields.
    const fs::path real = dir.path() / "real.png";
    // The pixel format gives 16-bit greyscale, a second pair of names beside the one above.
    make_image(real, 33, 21, "-pix_fmt gray16be");
    map = extract(real);
    const auto doc = nlohmann::json::parse(sh_out("exiftool -j -n -PNG:all " + q(real)))[0];
    EXPECT_EQ(map.at("Width"), std::to_string(doc["ImageWidth"].get<int>()));
    EXPECT_EQ(map.at("Height"), std::to_string(doc["ImageHeight"].get<int>()));
    // exiftool's own numbers are checked too, which ties the names "Sixteen" and "Grayscale" to
    // the header values 16 and 0.
    EXPECT_EQ(doc["BitDepth"], 16);
    EXPECT_EQ(map.at("BitDepth"), "Sixteen");
    EXPECT_EQ(doc["ColorType"], 0);
    EXPECT_EQ(map.at("ColorType"), "Grayscale");
}

TEST(ImageExtractor, HostileFilesNeverFailJpegAndFailPngWithItsText) {
    korvel::testing::TempDir dir("korvel-meta");
    const fs::path tagged = dir.path() / "tagged.jpg";
    make_image(tagged, 64, 48);
    sh(fmt::format("exiftool -q -overwrite_original {} {}", kTags, q(tagged)));
    const std::string bytes = read_file(tagged);
    // The EXIF data starts with "Exif" and two NULs, and the TIFF header follows these six bytes.
    // The offsets in the cases below are counted from here, so the mark has to be found first.
    const size_t exif_at = bytes.find("Exif");
    ASSERT_NE(exif_at, std::string::npos);

    struct Case {
        std::string name, content;
        MetadataMap expected;
    } cases[] = {
        // Cut inside the EXIF block: nothing of EXIF, no header to probe.
        {"cut.jpg", bytes.substr(0, exif_at + 40), {}},
        // Text in a .jpg.
        {"text.jpg", "just some words, not an image\n", {}},
        {"empty.jpeg", "", {}},
        // A damaged entry (its value offset points far outside the block): the map stays empty of EXIF.
        {"damaged.jpg",
         [&] {
             // Works on a copy, as the other cases use the intact `bytes`.
             std::string b = bytes;
             const size_t tiff = exif_at + 6;
             const size_t ifd0 = tiff + 8 + 2;  // first entry of IFD0 (big-endian block from exiftool)
             // An entry is 12 bytes: tag (2), type (2), count (4), then value or offset (4). So +8
             // is the offset field, which becomes 0x7F7F7F7F.
             for (int i = 0; i < 4; ++i) b[ifd0 + 8 + i] = char(0x7F);
             // The count becomes 0x1000, or 4096. So many values cannot fit into the entry's own
             // four bytes, so the last field is taken as an offset, and that lies far past the end
             // of the file.
             b[ifd0 + 4] = 0, b[ifd0 + 5] = 0, b[ifd0 + 6] = 0x10, b[ifd0 + 7] = 0;  // a long count
             return b;
         }(),
         {{"Width", "64"}, {"Height", "48"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.path() / c.name, c.content);
        // The damaged file still gets its size from the JPEG header, which the changes did not
        // touch; the other cases have no usable header and give an empty map.
        EXPECT_EQ(extract(dir.path() / c.name), c.expected);
    }
    // A JPEG that does not exist gives an empty map, whereas a missing PNG, checked at the end, is
    // an error.
    EXPECT_EQ(extract(dir.path() / "missing.jpg"), MetadataMap{});

    // A TIFF whose 200 entries all point at one 1 MiB value (200 MiB if each were held): damaged.
    auto le16 = [](uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    // A little-endian TIFF header: the byte order mark, the number 42, the first directory at
    // offset 8 and its entry count.
    std::string tiff = "II" + le16(42) + le32(8) + le16(200);
    // The shared value comes after the 8-byte header, the 2-byte count, 200 entries of 12 bytes
    // and the 4-byte link to the next directory: 8 + 2 + 2400 + 4 = 2414. This has to change with
    // the number of entries.
    const uint32_t value_at = 8 + 2 + 200 * 12 + 4;
    // Each entry gets its own tag id, so none is dropped as a repeat and the total size alone
    // matters.
    for (uint16_t i = 0; i < 200; ++i) tiff += le16(0xC000 + i) + le16(kUndefined) + le32(1 << 20) + le32(value_at);
    // A zero link ends the chain of directories.
    tiff += le32(0) + std::string(1 << 20, 'v');
    write_file(dir.path() / "repeated.tif", tiff);
    // The whole block is refused, not only the entries beyond some total.
    EXPECT_EQ(extract(dir.path() / "repeated.tif"), MetadataMap{});
    // The same with 4 entries is an ordinary block.
    tiff = "II" + le16(42) + le32(8) + le16(4);
    // With four entries the value starts at 8 + 2 + 48 + 4 = 62, and 4 MiB in all is accepted.
    for (uint16_t i = 0; i < 4; ++i)
        tiff += le16(0xC000 + i) + le16(kUndefined) + le32(1 << 20) + le32(8 + 2 + 4 * 12 + 4);
    tiff += le32(0) + std::string(1 << 20, 'v');
    write_file(dir.path() / "four.tif", tiff);
    EXPECT_EQ(extract(dir.path() / "four.tif").size(), 4u);

    // PNG failures carry the path and the reason.
    const std::string huge = zlib(std::string(10 << 20, 'x'));
    // The chunk is small in the file and grows to 10 MiB when inflated, so a check on the stored
    // size alone would not stop it. The next file has 3 MiB of plain text instead.
    write_file(dir.path() / "bomb.png", png(4, 4, 8, 2, chunk("zTXt", std::string("Comment\0\0", 9) + huge)));
    write_file(dir.path() / "bigtext.png",
               png(4, 4, 8, 2, chunk("tEXt", "Comment" + std::string(1, '\0') + std::string(3 << 20, 'y'))));
    std::string many;
    // Six texts of 1,900,000 bytes under different keywords, 11,400,000 bytes together. The two
    // NULs after the keyword are its terminator and the compression method.
    for (int i = 0; i < 6; ++i)
        many += chunk("zTXt", fmt::format("K{}", i) + std::string("\0\0", 2) + zlib(std::string(1900000, 'z')));
    write_file(dir.path() / "many.png", png(4, 4, 8, 2, many));
    const std::string good = png(4, 4, 8, 2, "");
    // The cut leaves the 8-byte signature, the 8 bytes of length and type, and 4 of the 13 header
    // bytes: the width is there, the height is not.
    write_file(dir.path() / "truncated.png", good.substr(0, 20));
    write_file(dir.path() / "nosig.png", "GIF89a....");
    std::string badcrc = good;
    // Signature (8), length and type (8) and header data (13) put index 29 on the first byte of
    // the checksum. Flipping one bit makes it wrong for certain, while the header itself stays
    // intact.
    badcrc[8 + 8 + 13] ^= 1;
    write_file(dir.path() / "badcrc.png", badcrc);
    // PNG knows the bit depths 1, 2, 4, 8 and 16, so 3 is invalid even with a correct checksum.
    write_file(dir.path() / "baddepth.png", png(4, 4, 3, 2, ""));
    for (const char* name :
         {"bomb.png", "bigtext.png", "many.png", "truncated.png", "nosig.png", "badcrc.png", "baddepth.png"}) {
        const std::string e = error_of(dir.path() / name);
        // Only the start of the message is compared; the reason after the colon may be worded
        // freely.
        EXPECT_EQ(e.rfind(fmt::format("Failed to read PNG info from {}: ", (dir.path() / name).string()), 0), 0u) << e;
    }
    // A file that cannot be opened has its own wording, checked in full; error 2 is the system's
    // "no such file".
    EXPECT_EQ(error_of(dir.path() / "missing.png"),
              fmt::format("Failed to open PNG file {}: No such file or directory (os error 2)",
                          (dir.path() / "missing.png").string()));
}

TEST(ImageExtractor, RandomDamageNeverCrashes) {
    korvel::testing::TempDir dir("korvel-meta");
    std::vector<std::pair<std::string, std::string>> seeds;
    std::string all;
    for (const std::string ext : {"jpg", "tif", "webp"}) {
        make_image(dir.path() / ("seed." + ext), 40, 30);
        all += " " + q(dir.path() / ("seed." + ext));
    }
    sh(fmt::format("exiftool -q -overwrite_original {} {}", kTags, all));
    for (const std::string ext : {"jpg", "tif", "webp"})
        seeds.emplace_back(ext, read_file(dir.path() / ("seed." + ext)));
    seeds.emplace_back("png", png(9, 9, 8, 6,
                                  chunk("zTXt", std::string("K\0\0", 3) + zlib("abc")) +
                                      chunk("iTXt", std::string("I\0\1\0\0\0", 6) + zlib("def"))));
    // A fixed start value makes the generator give the same sequence in each run, so a failure can
    // be repeated with the same seed files.
    std::mt19937 rng(7);
    for (const auto& [ext, seed] : seeds) {
        // Also the divisor for the damaged position below, which keeps each write inside the file.
        const size_t head = std::min<size_t>(seed.size(), 600);  // damage where the headers and IFDs are
        for (int i = 0; i < 150; ++i) {
            std::string b = seed;
            const int flips = 1 + static_cast<int>(rng() % 8);
            for (int k = 0; k < flips; ++k) b[rng() % head] = static_cast<char>(rng());
            // About one file in four is cut as well, to any length from 0 up to one byte less than
            // before, so empty files occur too.
            if (rng() % 4 == 0) b.resize(rng() % b.size());
            const fs::path p = dir.path() / ("fuzz." + ext);
            write_file(p, b);
            auto r = ImageMetadataExtractor().extract(p);
            // A damaged PNG may give a map or an error, so for it the check is merely that
            // extraction returns. The other formats must give a map whatever the damage.
            if (ext != "png") {
                EXPECT_TRUE(std::holds_alternative<MetadataMap>(r));
            }
        }
    }
}

TEST(ImageExtractor, UnicodeUserCommentInEitherByteOrder) {
    korvel::testing::TempDir dir("korvel-meta-unicode");
    // exiftool writes a non-ASCII comment as UNICODE\0 and UTF-16 in the EXIF block's byte order.
    const fs::path jpeg = dir.path() / "x.jpg", tiff = dir.path() / "big.tif";
    sh(fmt::format("convert -size 16x16 xc:red {}", q(jpeg)));
    sh(fmt::format("convert -size 16x16 xc:red -define tiff:endian=msb {}", q(tiff)));
    sh(fmt::format("exiftool -q -overwrite_original -ExifByteOrder=II '-UserComment=Жук über 日本' {}", q(jpeg)));
    sh(fmt::format("exiftool -q -overwrite_original '-UserComment=Жук über 日本' {}", q(tiff)));
    // Makes sure the two files really differ in byte order; otherwise the loop below could pass
    // having tested one order twice.
    ASSERT_TRUE(sh_out("exiftool -s3 -ExifByteOrder " + q(jpeg)).starts_with("Little-endian"));
    ASSERT_TRUE(sh_out("exiftool -s3 -ExifByteOrder " + q(tiff)).starts_with("Big-endian"));
    // The first letter, U+0416, is stored as 16 04 in the JPEG and 04 16 in the TIFF. Read in the
    // wrong order it would be U+1604, so the block's own order has to be used.
    for (const auto& p : {jpeg, tiff}) EXPECT_EQ(extract(p).at("UserComment"), "Жук über 日本") << p;
    // An unpaired surrogate becomes U+FFFD: the stored "ASCII\0\0\0Ab" turned into UNICODE\0 and the
    // little-endian unit 0xD800, the same 10 bytes.
    const fs::path odd = dir.path() / "odd.jpg";
    sh(fmt::format("convert -size 16x16 xc:red {}", q(odd)));
    sh(fmt::format("exiftool -q -overwrite_original -ExifByteOrder=II '-UserComment=Ab' {}", q(odd)));
    std::string bytes = read_file(odd);
    const auto at = bytes.find(std::string("ASCII\0\0\0Ab", 10));
    ASSERT_NE(at, std::string::npos);
    // The replacement is as long as the original, so the offsets and lengths stored in the file
    // still hold. The explicit 10 keeps the NULs inside the literal.
    bytes.replace(at, 10, std::string("UNICODE\0\0\xD8", 10));
    write_file(odd, bytes);
    EXPECT_EQ(extract(odd).at("UserComment"), "\xEF\xBF\xBD");
}
