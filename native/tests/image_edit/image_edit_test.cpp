// The image editor's commands on real files: outputs decoded with vips and ImageMagick (sizes, pixel
// probes, formats), the bounds and format rules, hostile inputs refused from their headers, nothing
// left behind on a failure, and the command table's argument rules.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "commands/registry.hpp"
#include "lib/command_table.hpp"
#include "services/image_edit/image_edit.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"
#include "thumbnails/support.hpp"

using namespace korvel;
using namespace korvel::services::image_edit;
using namespace thumbs_test;

namespace {

struct Dir {
    korvel::testing::TempDir dir{"korvel-image-edit"};
    fs::path at(const std::string& name) const { return dir.path() / name; }
    std::string s(const std::string& name) const { return at(name).string(); }
};

// "r,g,b[,a]" of one pixel as vips reads it.
std::string pixel(const fs::path& p, int x, int y) {
    std::string out = sh_out(fmt::format("vips getpoint {} {} {}", q(p), x, y));
    for (auto& c : out)
        if (c == ' ') c = ',';
    return out;
}
std::string magick_format(const fs::path& p) { return sh_out(fmt::format("identify -format %m {}", q(p))); }
std::string magick_quality(const fs::path& p) { return sh_out(fmt::format("identify -format %Q {}", q(p))); }

// 100 × 80: left half red, right half blue (sRGB, 8-bit).
void two_colour(const fs::path& p) {
    sh(fmt::format("convert -size 50x80 xc:red -size 50x80 xc:blue +append {}", q(p)));
}

uint32_t crc32_of(const std::string& d) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : d) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A PNG whose header claims w × h grey pixels, followed by one short stored row.
std::string png_claiming(uint32_t w, uint32_t h) {
    auto be = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    auto chunk = [&](const std::string& type, const std::string& data) {
        return be(static_cast<uint32_t>(data.size())) + type + data + be(crc32_of(type + data));
    };
    std::string ihdr = be(w) + be(h) + std::string{8, 0, 0, 0, 0};
    std::string row(65, '\0');
    uint32_t a = 1, b = 0;
    for (unsigned char ch : row) a = (a + ch) % 65521, b = (b + a) % 65521;
    std::string z =
        std::string{0x78, 0x01, 0x01, char(row.size()), 0, char(~row.size()), char(0xFF)} + row + be((b << 16) | a);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", "");
}

bool only(const fs::path& dir, std::initializer_list<std::string> names) {
    std::set<std::string> want(names), got;
    for (auto& e : fs::directory_iterator(dir)) got.insert(e.path().filename().string());
    return want == got;
}

}  // namespace

TEST(ImageEdit, ExtensionsAndFormats) {
    EXPECT_EQ(get_extension("/a/b/photo.PNG"), "png");
    EXPECT_EQ(get_extension("/a/b/archive.tar.GZ"), "gz");
    EXPECT_EQ(get_extension("/a/b/name."), "");
    for (const char* bad : {"/a/b/noext", "/a/b/.hidden"})
        EXPECT_EQ(error_of([&] { get_extension(bad); }), "Could not determine file extension") << bad;
    EXPECT_EQ(format_from_extension("JPEG"), Format::Jpeg);
    EXPECT_EQ(format_from_extension("tif"), Format::Tiff);
    EXPECT_EQ(error_of([] { format_from_extension("heic"); }), "Unsupported format: heic");
    EXPECT_EQ(error_of([] { format_from_extension(""); }), "Unsupported format: ");
    EXPECT_EQ(decode_base64("aGk="), "hi");
    for (const char* bad : {"aGk", "aG k=", "data:image/png;base64,aGk=", "aGl="})
        EXPECT_NE(error_of([&] { decode_base64(bad); }), "no error") << bad;
}

TEST(ImageEdit, CropBoundsFormatsAndPixels) {
    Dir d;
    two_colour(d.at("src.png"));
    crop_image(d.s("src.png"), 20, 0, 80, 80, d.s("out.PNG"));
    EXPECT_EQ(dims(d.at("out.PNG")), "80x80");
    EXPECT_EQ(magick_format(d.at("out.PNG")), "PNG");
    EXPECT_EQ(pixel(d.at("out.PNG"), 0, 0), "255,0,0");
    EXPECT_EQ(pixel(d.at("out.PNG"), 79, 79), "0,0,255");
    EXPECT_EQ(error_of([&] { crop_image(d.s("src.png"), 20, 0, 81, 80, d.s("x.png")); }),
              "Crop rectangle (20, 0, 81x80) exceeds image bounds (100x80)");
    EXPECT_EQ(error_of([&] { crop_image(d.s("src.png"), 4294967295u, 0, 2, 2, d.s("x.png")); }),
              "Crop rectangle (4294967295, 0, 2x2) exceeds image bounds (100x80)");
    EXPECT_EQ(error_of([&] { crop_image(d.s("src.png"), 0, 0, 10, 10, d.s("noext")); }),
              "Could not determine file extension");
    EXPECT_EQ(error_of([&] { crop_image(d.s("src.png"), 0, 0, 10, 10, d.s("dot.")); }), "Unsupported format: ");
    // Crop to JPEG writes the library's default quality, 75.
    crop_image(d.s("src.png"), 0, 0, 50, 40, d.s("out.jpg"));
    EXPECT_EQ(magick_format(d.at("out.jpg")), "JPEG");
    EXPECT_EQ(magick_quality(d.at("out.jpg")), "75");
}

TEST(ImageEdit, ResizeIsExactLanczosAndCapped) {
    Dir d;
    two_colour(d.at("src.png"));
    resize_image(d.s("src.png"), 33, 17, d.s("small.webp"));
    EXPECT_EQ(dims(d.at("small.webp")), "33x17");
    EXPECT_EQ(magick_format(d.at("small.webp")), "WEBP");
    resize_image(d.s("src.png"), 400, 40, d.s("wide.tif"));
    EXPECT_EQ(dims(d.at("wide.tif")), "400x40");
    EXPECT_EQ(pixel(d.at("wide.tif"), 10, 20), "255,0,0");
    EXPECT_EQ(pixel(d.at("wide.tif"), 390, 20), "0,0,255");
    // Caps come before anything is read: a side, the pixel count, zero.
    EXPECT_EQ(error_of([&] { resize_image(d.s("none.png"), 70000, 10, d.s("x.png")); }),
              "Invalid resize dimensions 70000x10: each side is at most 65535 pixels");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of([&] { resize_image(d.s("src.png"), 60000, 60000, d.s("x.png")); }),
              "Invalid resize dimensions 60000x60000: the image is 60000 × 60000 pixels, more than the 268435456 "
              "pixels that may be decoded");
    EXPECT_EQ(error_of([&] { resize_image(d.s("src.png"), 12000, 12000, d.s("x.png")); }),
              "Invalid resize dimensions 12000x12000: the image is 12000 × 12000 pixels, more than the 512 MiB a "
              "decoded picture may take");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(error_of([&] { resize_image(d.s("src.png"), 0, 10, d.s("x.png")); }),
              "Invalid resize dimensions 0x10: each side must be at least 1 pixel");
    EXPECT_FALSE(fs::exists(d.at("x.png")));
}

TEST(ImageEdit, ConvertQualityAlphaAndSaveOverSource) {
    Dir d;
    // Transparent pixels whose stored colour is green.
    sh(fmt::format("convert -size 20x10 xc:'rgba(0,255,0,0)' {}", q(d.at("clear.png"))));
    EXPECT_EQ(convert_image(d.s("clear.png"), "JPEG", std::nullopt, d.s("out.png")), d.s("out.png"));
    EXPECT_EQ(magick_format(d.at("out.png")), "JPEG");  // the format argument decides, not the name
    EXPECT_EQ(magick_quality(d.at("out.png")), "90");
    const std::string g = pixel(d.at("out.png"), 5, 5);
    EXPECT_TRUE(g.starts_with("0,25") || g.starts_with("1,25") || g.starts_with("2,25")) << g;
    convert_image(d.s("clear.png"), "webp", 40, d.s("keep.webp"));
    EXPECT_TRUE(pixel(d.at("keep.webp"), 5, 5).ends_with(",0")) << pixel(d.at("keep.webp"), 5, 5);  // alpha kept
    convert_image(d.s("clear.png"), "bmp", std::nullopt, d.s("o.bmp"));
    EXPECT_TRUE(magick_format(d.at("o.bmp")).starts_with("BMP"));
    EXPECT_EQ(sh_out(fmt::format("identify -format %wx%h {}", q(d.at("o.bmp")))), "20x10");
    convert_image(d.s("clear.png"), "gif", std::nullopt, d.s("o.gif"));
    EXPECT_EQ(magick_format(d.at("o.gif")), "GIF");
    EXPECT_EQ(error_of([&] { convert_image(d.s("clear.png"), "heic", std::nullopt, d.s("o.heic")); }),
              "Unsupported format: heic");
    // Over the source itself: replaced whole, and nothing else stays in the folder.
    two_colour(d.at("self.png"));
    resize_image(d.s("self.png"), 10, 8, d.s("self.png"));
    EXPECT_EQ(dims(d.at("self.png")), "10x8");
    // A failure while encoding leaves the output as it was (a JPEG side is at most 65535 pixels).
    sh(fmt::format("vips black {} 65536 1", q(d.at("long.png"))));
    const std::string before = read_file(d.at("self.png"));
    EXPECT_TRUE(error_of([&] {
                    convert_image(d.s("long.png"), "jpg", 80, d.s("self.png"));
                }).starts_with("Failed to encode JPEG: "));
    EXPECT_EQ(read_file(d.at("self.png")), before);
    EXPECT_TRUE(only(d.dir.path(), {"clear.png", "out.png", "keep.webp", "o.bmp", "o.gif", "self.png", "long.png"}));
}

TEST(ImageEdit, HostileAndMismatchedSources) {
    Dir d;
    // A PNG bomb: a small file that inflates to 20000 × 20000 pixels; a header claiming 30000 × 30000
    // in front of one short row.
    sh(fmt::format("vips black {} 20000 20000 --bands 1", q(d.at("bomb.png"))));
    ASSERT_LT(fs::file_size(d.at("bomb.png")), 2u << 20);
    write_file(d.at("huge.png"), png_claiming(30000, 30000));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(
        error_of([&] { crop_image(d.s("bomb.png"), 0, 0, 1, 1, d.s("x.png")); }),
        "Failed to open image: the image is 20000 × 20000 pixels, more than the 268435456 pixels that may be decoded");
    EXPECT_EQ(
        error_of([&] { convert_image(d.s("huge.png"), "png", std::nullopt, d.s("x.png")); }),
        "Failed to open image: the image is 30000 × 30000 pixels, more than the 268435456 pixels that may be decoded");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    // Truncated: half of a JPEG.
    sh(fmt::format("convert -size 400x300 plasma: {}", q(d.at("full.jpg"))));
    const std::string jpeg = read_file(d.at("full.jpg"));
    write_file(d.at("cut.jpg"), jpeg.substr(0, jpeg.size() / 2));
    EXPECT_TRUE(
        error_of([&] { resize_image(d.s("cut.jpg"), 10, 10, d.s("x.png")); }).starts_with("Failed to open image: "));
    // The decoder follows the name: JPEG bytes named .png do not open, but decode as imageData.
    write_file(d.at("liar.png"), jpeg);
    EXPECT_EQ(error_of([&] { crop_image(d.s("liar.png"), 0, 0, 1, 1, d.s("x.png")); }),
              "Failed to open image: the file's content is not of the .png format");
    const std::string b64 = sh_out(fmt::format("base64 -w0 {}", q(d.at("full.jpg"))));
    save_edited_image(b64, 1, 1, d.s("from-data.png"), "png", std::nullopt);
    EXPECT_EQ(dims(d.at("from-data.png")), "400x300");
    EXPECT_EQ(error_of([&] {
                  save_edited_image("data:image/png;base64," + b64, 1, 1, d.s("y.png"), "png", std::nullopt);
              }).rfind("Failed to decode base64 image data: ", 0),
              0u);
    EXPECT_EQ(error_of([&] { save_edited_image("aGk=", 1, 1, d.s("y.heic"), "heic", std::nullopt); }),
              "Failed to load image from data: the data is not an image of a supported format");
    // Loaders outside the allow-list never run (an SVG is refused as a format).
    write_file(d.at("v.svg"), "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>");
    EXPECT_EQ(error_of([&] { crop_image(d.s("v.svg"), 0, 0, 1, 1, d.s("x.png")); }),
              "Failed to open image: the format of .svg files is not supported");
    EXPECT_FALSE(fs::exists(d.at("x.png")));
    EXPECT_FALSE(fs::exists(d.at("y.png")));
}

// A phone-style portrait: 600 × 300 stored (red, blue over lime, yellow), tagged to be turned a
// quarter clockwise, so it is shown 300 × 600 with lime at the top left.
void rotated_photo(const fs::path& p) {
    sh(
        fmt::format("convert \\( -size 300x150 xc:red -size 300x150 xc:blue +append \\) \\( -size 300x150 xc:lime "
                    "-size 300x150 xc:yellow +append \\) -append {}",
                    q(p)));
    sh(fmt::format("exiftool -q -overwrite_original -Orientation#=6 {}", q(p)));
}
std::string orientation(const fs::path& p) { return sh_out(fmt::format("exiftool -s3 -n -Orientation {}", q(p))); }
// Whether "r,g,b" is near the colour (JPEG blurs the edges and shifts the values a little).
bool near(const std::string& rgb, int r, int g, int b) {
    int v[3] = {0, 0, 0};
    if (std::sscanf(rgb.c_str(), "%d,%d,%d", &v[0], &v[1], &v[2]) != 3) return false;
    return std::abs(v[0] - r) < 40 && std::abs(v[1] - g) < 40 && std::abs(v[2] - b) < 40;
}

TEST(ImageEdit, RotatedPhotosAreEditedAsShown) {
    Dir d;
    rotated_photo(d.at("q.jpg"));
    ASSERT_EQ(orientation(d.at("q.jpg")), "6");
    // The shown top-left 150 × 150 is lime.
    crop_image(d.s("q.jpg"), 0, 0, 150, 150, d.s("corner.jpg"));
    EXPECT_EQ(dims(d.at("corner.jpg")), "150x150");
    EXPECT_TRUE(near(pixel(d.at("corner.jpg"), 75, 75), 0, 255, 0)) << pixel(d.at("corner.jpg"), 75, 75);
    EXPECT_NE(orientation(d.at("corner.jpg")), "6");
    // The shown bottom-right corner is blue; a crop reaching past the shown frame names the shown size.
    crop_image(d.s("q.jpg"), 150, 450, 150, 150, d.s("low.png"));
    EXPECT_TRUE(near(pixel(d.at("low.png"), 75, 75), 0, 0, 255)) << pixel(d.at("low.png"), 75, 75);
    EXPECT_EQ(error_of([&] { crop_image(d.s("q.jpg"), 0, 400, 300, 300, d.s("x.png")); }),
              "Crop rectangle (0, 400, 300x300) exceeds image bounds (300x600)");
    // Resize 50 % of the shown picture: stored upright, no longer tagged to turn.
    resize_image(d.s("q.jpg"), 150, 300, d.s("half.jpg"));
    EXPECT_EQ(dims(d.at("half.jpg")), "150x300");
    const std::string o = orientation(d.at("half.jpg"));
    EXPECT_TRUE(o.empty() || o == "1") << o;
    EXPECT_TRUE(near(pixel(d.at("half.jpg"), 30, 30), 0, 255, 0)) << pixel(d.at("half.jpg"), 30, 30);
    // Convert reads the shown picture too, and in place replaces the tagged file by an upright one.
    convert_image(d.s("q.jpg"), "png", std::nullopt, d.s("shown.png"));
    EXPECT_EQ(dims(d.at("shown.png")), "300x600");
    convert_image(d.s("q.jpg"), "jpg", 90, d.s("q.jpg"));
    EXPECT_EQ(dims(d.at("q.jpg")), "300x600");
    EXPECT_NE(orientation(d.at("q.jpg")), "6");
}

TEST(ImageEdit, LinkedOutputsAndDamagedSources) {
    Dir d;
    two_colour(d.at("src.png"));
    // An output that is a symbolic link: the file it names gets the picture, the link stays.
    sh(fmt::format("convert -size 8x8 xc:white {}", q(d.at("real.png"))));
    fs::create_directory(d.at("sub"));
    fs::create_symlink("../real.png", d.at("sub/link.png"));
    crop_image(d.s("src.png"), 0, 0, 10, 10, d.s("sub/link.png"));
    EXPECT_TRUE(fs::is_symlink(d.at("sub/link.png")));
    EXPECT_EQ(dims(d.at("real.png")), "10x10");
    resize_image(d.s("src.png"), 20, 16, d.s("sub/link.png"));
    EXPECT_TRUE(fs::is_symlink(d.at("sub/link.png")));
    EXPECT_EQ(dims(d.at("real.png")), "20x16");
    convert_image(d.s("src.png"), "jpg", 80, d.s("sub/link.png"));
    EXPECT_TRUE(fs::is_symlink(d.at("sub/link.png")));
    EXPECT_EQ(magick_format(d.at("real.png")), "JPEG");
    // A link that names nothing is refused, and nothing is made anywhere.
    fs::create_symlink("gone.png", d.at("dangling.png"));
    for (auto run : std::initializer_list<std::function<void()>>{
             [&] { crop_image(d.s("src.png"), 0, 0, 4, 4, d.s("dangling.png")); },
             [&] { convert_image(d.s("src.png"), "jpg", 80, d.s("dangling.png")); },
             [&] { convert_image(d.s("src.png"), "png", 80, d.s("dangling.png")); }})
        EXPECT_EQ(error_of(run), "Failed to save image: the output is a broken link");
    EXPECT_FALSE(fs::exists(d.at("gone.png")));
    EXPECT_TRUE(only(d.dir.path(), {"src.png", "real.png", "sub", "dangling.png"}));
    // A damaged file's error holds its own decoder's message, none of another format's loaders.
    sh(fmt::format("convert -size 400x300 plasma: {}", q(d.at("full.jpg"))));
    const std::string jpeg = read_file(d.at("full.jpg"));
    write_file(d.at("cut.jpg"), jpeg.substr(0, jpeg.size() / 3));
    const std::string e = error_of([&] { crop_image(d.s("cut.jpg"), 0, 0, 2, 2, d.s("x.png")); });
    EXPECT_TRUE(e.starts_with("Failed to open image: ")) << e;
    for (const char* other : {"png", "gif", "webp", "tiff", "heif", "magick"})
        EXPECT_EQ(e.find(fmt::format("{}load", other)), std::string::npos) << e;
}

TEST(ImageEdit, BitmapSourcesDecodeInProcess) {
    Dir d;
    // 40 × 30: the left half red, the right half blue; written in each layout a bitmap may have.
    const std::string src = fmt::format("-size 20x30 xc:red -size 20x30 xc:blue +append");
    struct Case {
        const char* name;
        std::string how;
    } cases[] = {
        {"rgb24.bmp", "-type truecolor BMP3:"},
        {"pal1.bmp", "-colors 2 -type palette -depth 1 BMP3:"},
        {"v5.bmp", "-type truecolormatte BMP:"},
        {"rgb565.bmp", "-define bmp:subtype=RGB565 BMP:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sh(fmt::format("convert {} {}{}", src, c.how, d.s(c.name)));
        crop_image(d.s(c.name), 10, 5, 20, 10, d.s("cut.png"));
        EXPECT_EQ(dims(d.at("cut.png")), "20x10");
        EXPECT_TRUE(near(pixel(d.at("cut.png"), 2, 2), 255, 0, 0)) << pixel(d.at("cut.png"), 2, 2);
        EXPECT_TRUE(near(pixel(d.at("cut.png"), 17, 7), 0, 0, 255)) << pixel(d.at("cut.png"), 17, 7);
        resize_image(d.s(c.name), 80, 60, d.s("big.jpg"));
        EXPECT_EQ(dims(d.at("big.jpg")), "80x60");
    }
    // 8 bits through a palette (as ffmpeg writes two colours), and the same rows stored top-down.
    sh(fmt::format("convert -size 8x4 xc:lime -size 8x4 xc:red -append {}", q(d.at("two.png"))));
    sh(fmt::format("ffmpeg -v error -y -i {} {}", q(d.at("two.png")), q(d.at("ff.bmp"))));
    std::string ff = read_file(d.at("ff.bmp"));
    ASSERT_EQ(ff[28], 8);
    std::string flipped = ff.substr(0, 1078);
    for (int row = 7; row >= 0; --row) flipped += ff.substr(1078 + row * 8, 8);
    const int32_t minus8 = -8;
    std::memcpy(flipped.data() + 22, &minus8, 4);
    write_file(d.at("down.bmp"), flipped);
    for (const char* name : {"ff.bmp", "down.bmp"}) {
        convert_image(d.s(name), "png", std::nullopt, d.s("ff.png"));
        EXPECT_TRUE(near(pixel(d.at("ff.png"), 4, 1), 0, 255, 0)) << name << " " << pixel(d.at("ff.png"), 4, 1);
        EXPECT_TRUE(near(pixel(d.at("ff.png"), 4, 6), 255, 0, 0)) << name << " " << pixel(d.at("ff.png"), 4, 6);
    }
    // Compressed, truncated and oversized bitmaps are refused from their headers.
    sh(fmt::format("convert {} -type palette -compress RLE BMP3:{}", src, d.s("rle.bmp")));
    EXPECT_EQ(error_of([&] { crop_image(d.s("rle.bmp"), 0, 0, 1, 1, d.s("x.png")); }),
              "Failed to open image: compressed BMP files are not supported");
    const std::string whole = read_file(d.at("rgb24.bmp"));
    write_file(d.at("short.bmp"), whole.substr(0, whole.size() / 2));
    EXPECT_EQ(error_of([&] { crop_image(d.s("short.bmp"), 0, 0, 1, 1, d.s("x.png")); }),
              "Failed to open image: the BMP file is truncated");
    std::string huge = whole.substr(0, 54);
    for (int i = 0; i < 4; ++i) huge[18 + i] = huge[22 + i] = i == 2 ? char(1) : char(0);  // 65536 × 65536
    write_file(d.at("huge.bmp"), huge);
    EXPECT_EQ(
        error_of([&] { crop_image(d.s("huge.bmp"), 0, 0, 1, 1, d.s("x.png")); }),
        "Failed to open image: the image is 65536 × 65536 pixels, more than the 134217728 pixels that may be decoded");
    EXPECT_FALSE(fs::exists(d.at("x.png")));
}

TEST(ImageEdit, CommandsThroughTheTable) {
    lib::CommandTable table;
    commands::register_image_edit_commands(table);
    korvel::testing::FakeApp app;
    Dir d;
    two_colour(d.at("a.png"));
    auto a =
        korvel::testing::invoke(table, app, "resize_image_cmd",
                                {{"path", d.s("a.png")}, {"width", 50}, {"height", 40}, {"outputPath", d.s("b.jpg")}});
    ASSERT_TRUE(a.ok()) << a.text;
    EXPECT_TRUE(a.value.is_null());
    EXPECT_EQ(dims(d.at("b.jpg")), "50x40");
    a = korvel::testing::invoke(
        table, app, "convert_image_cmd",
        {{"path", d.s("a.png")}, {"format", "webp"}, {"quality", nullptr}, {"outputPath", d.s("c.webp")}});
    EXPECT_EQ(a.value, d.s("c.webp"));
    // Out-of-range and relative arguments are refused before any work.
    a = korvel::testing::invoke(table, app, "resize_image_cmd",
                                {{"path", d.s("a.png")}, {"width", -1}, {"height", 40}, {"outputPath", d.s("b.png")}});
    EXPECT_FALSE(a.ok());
    a = korvel::testing::invoke(
        table, app, "crop_image_cmd",
        {{"path", d.s("a.png")}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}, {"outputPath", "rel.png"}});
    EXPECT_FALSE(a.ok());
    EXPECT_FALSE(fs::exists("rel.png"));
    a = korvel::testing::invoke(
        table, app, "save_edited_image_cmd",
        {{"imageData", "####"}, {"width", 1}, {"height", 1}, {"outputPath", d.s("e.png")}, {"format", "png"}});
    EXPECT_TRUE(a.text.starts_with("Failed to decode base64 image data: ")) << a.text;
}
