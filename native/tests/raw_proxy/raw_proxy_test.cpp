// Camera-raw proxies: a raw file (JPEG data under a raw name) whose embedded preview exiftool wrote,
// the orientation fix, the ffmpeg route, the choice among previews (a scripted exiftool), the cache,
// the errors, and the time limit of the tool runs.
#include <sys/stat.h>
#include <utime.h>

#include <chrono>

#include "commands/registry.hpp"
#include "artifact_cache/registration.hpp"
#include "commands/thumbnails.hpp"
#include "lib/command_table.hpp"
#include "services/raw_proxy/raw_proxy.hpp"
#include "thumbnails/media_support.hpp"
#include "services/thumbnails/tool_run.hpp"
#include "services/thumbnails/folder.hpp"
#include "services/thumbnails/thumbnails.hpp"
#include "support/fake_app.hpp"

using namespace korvel;
using namespace korvel::services::thumbnails;
namespace raw_proxy = korvel::services::raw_proxy;
using namespace media_test;

namespace {

const std::string kExiftool = "/usr/bin/exiftool";
const std::string kFfmpeg = "/usr/bin/ffmpeg";

// A JPEG (or the format of the name's extension) of one colour; a name without one gets a JPEG.
void picture(const fs::path& p, const std::string& colour, int w, int h) {
    const fs::path out = p.has_extension() ? p : fs::path(p.string() + ".jpg");
    sh(fmt::format("ffmpeg -v error -y -f lavfi -i color=c={}:s={}x{},format=rgb24 -frames:v 1 {}", colour, w, h,
                   q(out)));
    if (out != p) fs::rename(out, p);
}
std::string pixel(const std::string& file, int x, int y) {
    return sh_out(fmt::format("vips getpoint '{}' {} {}", file, x, y));
}
bool near_colour(const std::string& rgb, int r, int g, int b) {
    int x, y, z;
    if (std::sscanf(rgb.c_str(), "%d %d %d", &x, &y, &z) != 3) return false;
    return std::abs(x - r) < 24 && std::abs(y - g) < 24 && std::abs(z - b) < 24;
}

// A "raw" photo: a 64 × 48 green JPEG with an embedded preview (a blue w × h JPEG) in its EXIF thumbnail.
fs::path raw_with_preview(const fs::path& dir, const std::string& name, int w, int h, int orientation) {
    fs::create_directories(dir);
    picture(dir / "main.jpg", "green", 64, 48);
    picture(dir / "preview.jpg", "blue", w, h);
    // exiftool writes only under the name of the real format; the raw name comes after.
    const fs::path work = dir / "work.jpg", raw = dir / name;
    fs::copy_file(dir / "main.jpg", work, fs::copy_options::overwrite_existing);
    sh(fmt::format("exiftool -q -overwrite_original '-ThumbnailImage<={}' -Orientation#={} {}",
                   (dir / "preview.jpg").string(), orientation, q(work)));
    fs::rename(work, raw);
    return raw;
}

// An exiftool stand-in: "-b -TAG file" prints {dir}/TAG when it exists; "-Orientation …" prints
// {dir}/orientation. Every run is logged to {dir}/runs.
fs::path scripted_exiftool(const fs::path& dir) {
    const fs::path p = dir / "exiftool";
    write_file(
        p, fmt::format("#!/bin/sh\necho \"$*\" >> '{0}/runs'\n"
                       "if [ \"$1\" = -b ]; then t=\"${{2#-}}\"; [ -f '{0}'/\"$t\" ] && cat '{0}'/\"$t\"; exit 0; fi\n"
                       "[ -f '{0}/orientation' ] && cat '{0}/orientation'\nexit 0\n",
                       dir.string()));
    fs::permissions(p, fs::perms::owner_all);
    return p;
}
size_t runs(const fs::path& dir) {
    std::string s = read_file(dir / "runs");
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

struct Env {
    korvel::testing::TempDir dir{"korvel-raw"};
    std::shared_ptr<artifact_cache::ArtifactCacheState> cache =
        artifact_cache::ArtifactCacheState::open(dir.path() / "cache");
};

}  // namespace

TEST(RawProxy, EmbeddedPreviewTurnedUprightOrKeptByteForByte) {
    Env e;
    const fs::path upright = raw_with_preview(e.dir.path(), "a.NEF", 800, 600, 1);
    const std::string p1 = raw_proxy::get_or_create_raw_proxy(*e.cache, upright.string(), kExiftool, kFfmpeg);
    EXPECT_EQ(sh_out(fmt::format("exiftool -b -ThumbnailImage {} | cmp - {} && echo same", q(upright), q(p1))), "same");
    EXPECT_EQ(dims(p1), "800x600");
    EXPECT_EQ(fs::path(p1).parent_path().parent_path().filename(), "raw-proxy");

    const fs::path turned = raw_with_preview(e.dir.path() / "b", "b.dng", 800, 600, 6);
    const std::string p2 = raw_proxy::get_or_create_raw_proxy(*e.cache, turned.string(), kExiftool, kFfmpeg);
    EXPECT_EQ(dims(p2), "600x800");  // rotated a quarter turn clockwise
    EXPECT_TRUE(near_colour(pixel(p2, 300, 400), 0, 0, 255)) << pixel(p2, 300, 400);
    // Re-encoded at quality 88.
    EXPECT_EQ(sh_out(fmt::format("identify -format %Q {}", q(p2))), "88");
    // The proxy is upright: an orientation tag it still carries is not applied a second time.
    sh(fmt::format("exiftool -q -overwrite_original -Orientation#=6 {}", q(p2)));
    EXPECT_EQ(dims(services::thumbnails::get_or_create_thumbnail(*e.cache, turned.string(), 100, "jpg", 80, kFfmpeg,
                                                                 kExiftool)),
              "75x100");
    for (const auto& f : fs::directory_iterator(fs::path(p2).parent_path()))
        EXPECT_EQ(f.path().filename().string().find(".tmp."), std::string::npos);
}

TEST(RawProxy, SmallPreviewFallsBackToFfmpeg) {
    Env e;
    const fs::path raw = raw_with_preview(e.dir.path(), "small.cr2", 160, 120, 1);
    const std::string p = raw_proxy::get_or_create_raw_proxy(*e.cache, raw.string(), kExiftool, kFfmpeg);
    EXPECT_EQ(dims(p), "64x48");  // the main picture, through ffmpeg, never enlarged
    EXPECT_TRUE(near_colour(pixel(p, 10, 10), 0, 128, 0)) << pixel(p, 10, 10);
    // ffmpeg keeps its own rotation away when exiftool does the orientation.
    auto args = raw_proxy::ffmpeg_raw_proxy_args("file:/x.nef", "/o.jpg", true);
    EXPECT_EQ(args, (std::vector<std::string>{
                        "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-noautorotate", "-i", "file:/x.nef",
                        "-vf", "scale='min(4096,iw)':'min(4096,ih)':force_original_aspect_ratio=decrease", "-frames:v",
                        "1", "-q:v", "6", "/o.jpg"}));
    const auto plain = raw_proxy::ffmpeg_raw_proxy_args("i", "o", false);
    EXPECT_EQ(std::count(plain.begin(), plain.end(), "-noautorotate"), 0);
    // Without exiftool: straight to ffmpeg.
    picture(e.dir / "noexif.png", "red", 40, 30);
    fs::rename(e.dir / "noexif.png", e.dir / "noexif.orf");
    const std::string q2 =
        raw_proxy::get_or_create_raw_proxy(*e.cache, (e.dir / "noexif.orf").string(), std::nullopt, kFfmpeg);
    EXPECT_EQ(dims(q2), "40x30");
}

TEST(RawProxy, ChoiceAmongPreviewsAndOrientationValues) {
    Env e;
    const fs::path tools = e.dir / "tools";
    fs::create_directories(tools);
    const std::string exif = scripted_exiftool(tools).string();
    picture(tools / "PreviewImage", "red", 1620, 1080);
    picture(tools / "JpgFromRaw", "blue", 2400, 1600);
    picture(tools / "OtherImage", "lime", 2400, 1000);  // as long as JpgFromRaw: the earlier tag wins
    write_file(tools / "ThumbnailImage", "tiny");       // under 256 bytes: ignored
    write_file(e.dir / "x.arw", "raw bytes");
    const std::string p = raw_proxy::get_or_create_raw_proxy(*e.cache, (e.dir / "x.arw").string(), exif, std::nullopt);
    EXPECT_EQ(read_file(p), read_file(tools / "JpgFromRaw"));
    EXPECT_EQ(runs(tools), 5u);  // four tags and the orientation
    // A hit runs nothing.
    EXPECT_EQ(raw_proxy::get_or_create_raw_proxy(*e.cache, (e.dir / "x.arw").string(), exif, std::nullopt), p);
    EXPECT_EQ(runs(tools), 5u);
    // A new modification time: a new key.
    struct utimbuf t {
        1000000, 1000000
    };
    ::utime((e.dir / "x.arw").c_str(), &t);
    write_file(tools / "orientation", "9\n");  // above 8: taken as 8, a quarter turn anticlockwise
    const std::string turned =
        raw_proxy::get_or_create_raw_proxy(*e.cache, (e.dir / "x.arw").string(), exif, std::nullopt);
    EXPECT_NE(turned, p);
    EXPECT_EQ(dims(turned), "1600x2400");

    write_file(e.dir / "y.rw2", "raw");
    write_file(tools / "orientation", "abc");
    EXPECT_EQ(
        error_of([&] { raw_proxy::get_or_create_raw_proxy(*e.cache, (e.dir / "y.rw2").string(), exif, std::nullopt); }),
        "Invalid Orientation value \"abc\": invalid digit found in string");
    // A preview that is no JPEG fails the check on the written file; without ffmpeg nothing is left.
    fs::remove(tools / "orientation");
    fs::remove(tools / "JpgFromRaw");
    fs::remove(tools / "OtherImage");
    sh(fmt::format("vips copy {} {}.tif", q(tools / "PreviewImage"), q(tools / "PreviewImage")));
    fs::rename(tools / "PreviewImage.tif", tools / "PreviewImage");
    EXPECT_EQ(
        error_of([&] { raw_proxy::get_or_create_raw_proxy(*e.cache, (e.dir / "y.rw2").string(), exif, std::nullopt); }),
        "No tooling available to decode RAW preview");
}

TEST(RawProxy, ErrorsCommandAndThumbnail) {
    Env e;
    picture(e.dir / "photo.jpg", "red", 8, 8);
    auto err = [&](const fs::path& p, std::optional<std::string> ex, std::optional<std::string> ff) {
        return error_of([&] { raw_proxy::get_or_create_raw_proxy(*e.cache, p.string(), ex, ff); });
    };
    EXPECT_EQ(err(e.dir / "photo.jpg", kExiftool, kFfmpeg), "Not a camera RAW file");
    EXPECT_EQ(err(e.dir / "missing.nef", kExiftool, kFfmpeg), "File does not exist");
    fs::create_directories(e.dir / "folder.nef");
    EXPECT_EQ(err(e.dir / "folder.nef", kExiftool, kFfmpeg), "Path is not a file");
    write_file(e.dir / "bare.NEF", "raw");
    EXPECT_EQ(err(e.dir / "bare.NEF", std::nullopt, std::nullopt), "No tooling available to decode RAW preview");
    EXPECT_TRUE(err(e.dir / "bare.NEF", std::nullopt, kFfmpeg).starts_with("ffmpeg exited with status: "));
    EXPECT_EQ(err(e.dir / "bare.NEF", "/nonexistent/exiftool", std::nullopt),
              "No tooling available to decode RAW preview");
    EXPECT_TRUE(raw_proxy::is_camera_raw_path("/a/B.Nef"));
    EXPECT_FALSE(raw_proxy::is_camera_raw_path("/a/nef"));

    // The command, and the image thumbnail of a raw file made from its proxy.
    const fs::path raw = raw_with_preview(e.dir.path(), "cam.pef", 800, 600, 1);
    lib::CommandTable table;
    commands::register_raw_proxy_commands(table);
    korvel::testing::FakeApp app;
    EXPECT_EQ(korvel::testing::invoke(table, app, "get_or_create_raw_proxy_cmd", {{"path", raw.string()}}).text,
              "Artifact Cache is not active");
    ASSERT_TRUE(artifact_cache::register_artifact_cache(app, e.cache));
    auto a = korvel::testing::invoke(table, app, "get_or_create_raw_proxy_cmd", {{"path", raw.string()}});
    ASSERT_EQ(a.kind, korvel::testing::Answer::Json) << a.text;
    EXPECT_EQ(dims(a.value.get<std::string>()), "800x600");
    const std::string thumb =
        services::thumbnails::get_or_create_thumbnail(*e.cache, raw.string(), 100, "jpg", 80, std::nullopt, kExiftool);
    EXPECT_EQ(dims(thumb), "100x75");
    EXPECT_TRUE(near_colour(pixel(thumb, 50, 37), 0, 0, 255)) << pixel(thumb, 50, 37);

    // A folder of raw photos gets its mosaic from their proxies.
    fs::create_directories(e.dir / "album");
    fs::rename(raw_with_preview(e.dir / "work", "shot.nef", 800, 600, 1), e.dir / "album" / "shot.nef");
    const auto mosaic = services::thumbnails::get_or_create_folder_thumbnail(e.cache, (e.dir / "album").string(), 32,
                                                                             "png", 80, std::nullopt, kExiftool);
    EXPECT_EQ(mosaic.kind, "mosaic");
    EXPECT_TRUE(near_colour(pixel(mosaic.path, 8, 8), 0, 0, 255)) << pixel(mosaic.path, 8, 8);
}

TEST(ToolRun, KilledAtItsLimit) {
    korvel::testing::TempDir d;
    write_file(d / "slow", "#!/bin/sh\nsleep 30\n");
    fs::permissions(d / "slow", fs::perms::owner_all);
    ToolRun run;
    run.program = (d / "slow").string();
    run.limit = std::chrono::milliseconds(300);
    run.timeout_text = "slow tool timed out";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of([&] { run_to_null(run); }), "slow tool timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    run.program = (d / "none").string();
    EXPECT_EQ(error_of([&] { run_to_null(run); }), "Failed to spawn ffmpeg: No such file or directory");
}
