// Image and video thumbnails: keys and encodings as tables, fitted sizes, the pixel budget before any
// decode, ffmpeg's arguments, limits and time limit, the tool-job limiter, the commands.
#include <fcntl.h>
#include <sys/resource.h>

#include <chrono>
#include <future>
#include <thread>

#include "commands/registry.hpp"
#include "artifact_cache/registration.hpp"
#include "commands/thumbnails.hpp"
#include "lib/command_table.hpp"
#include "services/atomic_text/atomic_text.hpp"
#include "services/raw_proxy/raw_proxy.hpp"
#include "services/thumbnails/thumbnails.hpp"
#include "support/fake_app.hpp"
#include "thumbnails/support.hpp"
#include "utils/ffmpeg_paths.hpp"
#include "utils/tool_paths.hpp"

using namespace korvel;
using namespace korvel::services::thumbnails;
using namespace thumbs_test;

namespace {

// Sources and cache live in sibling folders, so a scan of the cache meets no source files. The
// directory is declared before the cache because the cache's initialiser uses its path, and it is
// destroyed after it.
struct Env {
    korvel::testing::TempDir dir{"korvel-thumbs"};
    std::shared_ptr<artifact_cache::ArtifactCacheState> cache =
        artifact_cache::ArtifactCacheState::open(dir.path() / "cache");
    fs::path src(const std::string& name) const { return dir.path() / "src" / name; }
};

const std::string kFfmpeg = "/usr/bin/ffmpeg";

// The bitwise form of the CRC-32 that PNG chunks carry. Subtracting the low bit from 0 gives a
// mask of all ones or all zeros, so the polynomial is applied only when a 1 is shifted out.
uint32_t crc32_of(const std::string& d) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : d) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A PNG whose header claims w × h grey pixels, followed by one short stored row: what a decompression
// bomb looks like to a reader of the header.
std::string png_claiming(uint32_t w, uint32_t h) {
    auto be = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    // The length field counts the data alone, while the checksum covers the type as well. A wrong
    // checksum could get the file refused for damage before its size is looked at.
    auto chunk = [&](const std::string& type, const std::string& data) {
        return be(static_cast<uint32_t>(data.size())) + type + data + be(crc32_of(type + data));
    };
    // After the two sizes come bit depth 8, colour type 0 for grey, and zeros for compression,
    // filter and interlace.
    std::string ihdr = be(w) + be(h) + std::string{8, 0, 0, 0, 0};
    // One filter byte and 64 grey pixels, far less than the header claims.
    std::string row(65, '\0');
    uint32_t a = 1, b = 0;
    // The zlib stream ends with an Adler-32 sum. The comma keeps the order: a is updated first and
    // b adds the new a. For 65 zero bytes a stays 1 and b ends at 65.
    for (unsigned char ch : row) a = (a + ch) % 65521, b = (b + a) % 65521;
    // One final stored block needs no compressor: its length is written low byte first and then
    // again inverted, here 41 00 BE FF. The fixed high bytes mean that the row must stay shorter
    // than 256 bytes.
    std::string z =
        std::string{0x78, 0x01, 0x01, char(row.size()), 0, char(~row.size()), char(0xFF)} + row + be((b << 16) | a);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", "");
}

}  // namespace

TEST(ThumbnailKeys, KeysExtensionsAndQuantiser) {
    // A key is the revision of its fields joined with bars. The video prefix keeps a video key
    // apart from an image key of the same path.
    EXPECT_EQ(thumb_key("/a/b.png", 12, 256, "jpg", 80, "fit"),
              services::atomic_text::revision("/a/b.png|12|256|jpg|80|fit"));
    EXPECT_EQ(video_thumb_key("/v.mp4", 0, 128, "png", 5),
              services::atomic_text::revision("video|fit|/v.mp4|0|128|png|5"));
    // The format enters the key as the caller spelled it, so "jpg", "jpeg" and "JPEG" are separate
    // entries although all three end in .jpg.
    EXPECT_NE(thumb_key("/a", 1, 256, "jpg", 80, "fit"), thumb_key("/a", 1, 256, "JPEG", 80, "fit"));
    EXPECT_NE(thumb_key("/a", 1, 256, "jpg", 80, "fit"), thumb_key("/a", 1, 256, "jpeg", 80, "fit"));
    // PNG and WebP are recognised in any case. Everything else falls back to jpg, including the
    // empty string, an unsupported format and "webp " with its trailing space.
    struct {
        const char* format;
        const char* ext;
        bool webp;
    } formats[] = {{"png", "png", false},  {"PNG", "png", false}, {"webp", "webp", true},
                   {"WebP", "webp", true}, {"jpg", "jpg", false}, {"JPEG", "jpg", false},
                   {"", "jpg", false},     {"gif", "jpg", false}, {"webp ", "jpg", false}};
    for (auto& f : formats) {
        EXPECT_EQ(safe_ext(f.format), f.ext) << f.format;
        EXPECT_EQ(format_requested_as_webp(f.format), f.webp) << f.format;
    }
    // A higher quality gives a lower quantiser. The rows up to 100 fit 31 − 0.29 × quality,
    // rounded: 80 gives 7.8 and so 8. Above 100 the result stays at 2.
    struct {
        int q, Q;
    } qs[] = {{0, 31}, {1, 31}, {50, 17}, {80, 8}, {90, 5}, {100, 2}, {255, 2}};
    for (auto& x : qs) EXPECT_EQ(ffmpeg_quantiser(static_cast<uint8_t>(x.q)), x.Q) << x.q;
    // Times before the epoch are held at 0, and nanoseconds are cut rather than rounded:
    // 3.999999999 s is 3999 ms.
    EXPECT_EQ(system_time_to_millis({-5, 0}), 0);
    EXPECT_EQ(system_time_to_millis({3, 999999999}), 3999);
    // The longer side becomes the box size, even when that enlarges the picture: 100 × 50 grows by
    // 2.56 to 256 × 128. For 10000 × 1 the height would be 0.0256, so it is raised to 1.
    struct {
        int w, h;
        uint32_t s;
        std::pair<int, int> out;
    } fits[] = {
        {100, 50, 256, {256, 128}}, {10000, 1, 256, {256, 1}}, {1920, 1080, 256, {256, 144}}, {3, 3, 2, {2, 2}}};
    for (auto& f : fits) EXPECT_EQ(fit_dimensions(f.w, f.h, f.s), f.out);
}

TEST(ImageThumbnails, SizesFormatsHitsAndErrors) {
    // Camera-raw files go through the raw proxy service's maker, which the program's raw proxy command
    // links in; this test links it by name.
    services::thumbnails::set_raw_proxy_maker(&services::raw_proxy::get_or_create_raw_proxy);
    Env e;
    fs::create_directories(e.src(""));
    sh(fmt::format("vips black {} 100 50 --bands 3", q(e.src("wide.png"))));
    // The colour is red with alpha 0, which gives the PNG the alpha band that the check on bands
    // needs.
    sh(fmt::format("ffmpeg -v error -f lavfi -i color=c=red@0.0:s=40x40,format=rgba -frames:v 1 {}",
                   q(e.src("clear.png"))));
    sh(fmt::format("vips black {} 10000 1", q(e.src("line.tif"))));
    sh(fmt::format("ffmpeg -v error -f lavfi -i testsrc=s=64x48 -frames:v 1 {}", q(e.src("pic.bmp"))));

    // No ffmpeg is passed unless a case asks for it, so by default the picture has to be made by
    // the in-process loaders.
    auto make = [&](const std::string& name, const std::string& fmt_,
                    const std::optional<std::string>& ff = std::nullopt) {
        return get_or_create_thumbnail(*e.cache, e.src(name).string(), 256, fmt_, 80, ff, std::nullopt);
    };
    const std::string wide = make("wide.png", "jpg");
    EXPECT_EQ(dims(wide), "100x50") << "a picture smaller than the box keeps its size";
    EXPECT_EQ(fs::path(wide).extension(), ".jpg");
    EXPECT_EQ(make("wide.png", "jpg"), wide) << "a second request finds the file";
    EXPECT_EQ(try_resolve_existing_image_thumbnail(*e.cache, e.src("wide.png").string(), 256, "jpg", 80), wide);
    // The spelling is part of the key, so this makes a second file although the extension and the
    // picture are the same.
    const std::string jpeg = make("wide.png", "jpeg");
    EXPECT_NE(jpeg, wide);
    EXPECT_EQ(fs::path(jpeg).extension(), ".jpg");
    // 10000 × 1 shrinks to a height below one pixel, which is held at 1.
    EXPECT_EQ(dims(make("line.tif", "png")), "256x1");
    // Never enlarged, upright: a small HEIC (the editor asks for its picture at 4096) and a small
    // sideways PNG, whose own upright size is 30 × 40.
    sh(fmt::format("vips black {} 400 300 --bands 3", q(e.src("small.png"))));
    sh(fmt::format("vips copy {} {}", q(e.src("small.png")), q(e.src("phone.heic"))));
    EXPECT_EQ(dims(get_or_create_thumbnail(*e.cache, e.src("phone.heic").string(), 4096, "png", 100, std::nullopt,
                                           std::nullopt)),
              "400x300");
    sh(fmt::format("vips black {} 40 30 --bands 3", q(e.src("side.png"))));
    // Orientation 6 asks for a quarter turn, so the stored 40 × 30 shows as 30 × 40. With a box of
    // 20 the turned height is the longer side and halves to 20, giving 15 × 20; fitting before the
    // turn would show here.
    sh(fmt::format("exiftool -q -overwrite_original -Orientation#=6 {}", q(e.src("side.png"))));
    EXPECT_EQ(dims(make("side.png", "png")), "30x40");
    EXPECT_EQ(
        dims(get_or_create_thumbnail(*e.cache, e.src("side.png").string(), 20, "png", 80, std::nullopt, std::nullopt)),
        "15x20");
    const std::string webp = make("wide.png", "WebP");
    EXPECT_EQ(fs::path(webp).extension(), ".webp");
    // A transparent PNG comes back opaque: three bands.
    const std::string clear = make("clear.png", "png");
    EXPECT_EQ(sh_out("vipsheader -f bands " + q(clear)), "3");
    // No in-process loader for BMP: ffmpeg makes the JPEG.
    EXPECT_EQ(dims(make("pic.bmp", "jpg", kFfmpeg)), "256x192");
    EXPECT_TRUE(error_of([&] { make("pic.bmp", "png"); }).starts_with("Failed to decode image: "));

    // A new modification time gives a new key.
    timespec t[2] = {{2000000, 0}, {2000000, 0}};
    ::utimensat(AT_FDCWD, e.src("wide.png").c_str(), t, 0);
    EXPECT_NE(make("wide.png", "jpg"), wide);

    // An empty name resolves to the source folder itself, which exists but is not a file.
    EXPECT_EQ(error_of([&] { make("", "jpg"); }), "Path is not a file");
    EXPECT_EQ(error_of([&] { make("missing.png", "jpg"); }), "File does not exist");
    // The lookup reports a missing file with other words than the maker does, so the two messages
    // are checked separately.
    EXPECT_TRUE(error_of([&] {
                    try_resolve_existing_image_thumbnail(*e.cache, e.src("missing.png").string(), 256, "jpg", 80);
                }).starts_with("Failed to stat file: "));
    // The upper-case extension is still taken for camera raw: the error names the missing raw
    // tooling, not a failed decode as for the text file below.
    write_file(e.src("x.CR3"), "raw");
    EXPECT_EQ(error_of([&] { make("x.CR3", "jpg"); }), "No tooling available to decode RAW preview");
    write_file(e.src("notes.txt"), "hello");
    EXPECT_TRUE(error_of([&] { make("notes.txt", "png"); }).starts_with("Failed to decode image: "));

    // Nothing left under a temporary name.
    for (auto& f : fs::recursive_directory_iterator(e.dir.path() / "cache"))
        EXPECT_EQ(f.path().filename().string().find(".tmp."), std::string::npos) << f.path();
}

TEST(ImageThumbnails, DecompressionBombIsRefusedFromItsHeader) {
    Env e;
    // The header claims 40,000,000,000 pixels against a budget of 268,435,456, which is 2^28,
    // while the file itself is only 133 bytes long.
    write_file(e.src("bomb.png"), png_claiming(200000, 200000));
    const auto t0 = std::chrono::steady_clock::now();
    const std::string err = error_of([&] {
        get_or_create_thumbnail(*e.cache, e.src("bomb.png").string(), 256, "png", 80, std::nullopt, std::nullopt);
    });
    EXPECT_EQ(err,
              "Failed to decode image: the image is 200000 × 200000 pixels, more than the 268435456 pixels a "
              "thumbnail may decode");
    // The time bound backs up the message: a refusal made from the header is quick, while working
    // through that many pixels is not.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST(VideoThumbnails, FirstFrameFittedAndErrors) {
    Env e;
    fs::create_directories(e.src(""));
    sh(fmt::format("ffmpeg -v error -f lavfi -i testsrc=s=1920x1080:d=1:r=5 -c:v mpeg4 {}", q(e.src("clip.mp4"))));
    // 1920 × 1080 is scaled by 256 / 1920, so the height becomes 144.
    const std::string out =
        get_or_create_video_thumbnail(*e.cache, e.src("clip.mp4").string(), 256, "jpg", 80, kFfmpeg);
    EXPECT_EQ(dims(out), "256x144");
    EXPECT_EQ(try_resolve_existing_video_thumbnail(*e.cache, e.src("clip.mp4").string(), 256, "jpg", 80), out);
    // A name that reads like an image-sequence pattern is still this one file.
    fs::copy_file(e.src("clip.mp4"), e.src("take%03d.mp4"));
    EXPECT_EQ(dims(get_or_create_video_thumbnail(*e.cache, e.src("take%03d.mp4").string(), 64, "png", 80, kFfmpeg)),
              "64x36");
    // Here ffmpeg starts but cannot read the input, and its exit status is what the caller gets to
    // see.
    write_file(e.src("broken.mp4"), "not a video");
    EXPECT_EQ(error_of([&] {
                  get_or_create_video_thumbnail(*e.cache, e.src("broken.mp4").string(), 256, "jpg", 80, kFfmpeg);
              }),
              "ffmpeg exited with status: exit status: 1");
    // The name ends like a video, but the lookup checks the kind of the entry and not just its
    // extension.
    fs::create_directories(e.src("dir.mp4"));
    EXPECT_EQ(
        error_of([&] { try_resolve_existing_video_thumbnail(*e.cache, e.src("dir.mp4").string(), 256, "jpg", 80); }),
        "Path is not a file");
}

TEST(FfmpegRunner, ArgumentsMemoryLimitAndTimeLimit) {
    korvel::testing::TempDir d;
    // A stand-in that records what it was given and its address-space limit.
    const fs::path fake = d / "ffmpeg", record = d / "record.txt";
    // The script writes its arguments on one line and its limit on the next. The shell gives the
    // limit in units of 1024 bytes, hence the division in the expected text.
    write_file(fake, fmt::format("#!/bin/sh\necho \"$@\" > '{}'\nulimit -v >> '{}'\nexit 0\n", record.string(),
                                 record.string()));
    fs::permissions(fake, fs::perms::owner_all);
    // The numbers are box size, quality and time limit in seconds: quality 90 turns into -q:v 5 by
    // the quantiser. The file: prefix keeps ffmpeg from reading part of a path as a protocol name.
    run_ffmpeg_thumbnail(fake.string(), "/in put.mov", "/out.jpg", 128, 90, 5);
    EXPECT_EQ(read_file(record),
              fmt::format("-hide_banner -loglevel error -nostdin -y -i file:/in put.mov -vf "
                          "scale=128:128:force_original_aspect_ratio=decrease -frames:v 1 -q:v 5 /out.jpg\n{}\n",
                          kToolMemoryLimit / 1024));
    write_file(fake, "#!/bin/sh\nexit 3\n");
    EXPECT_EQ(error_of([&] { run_ffmpeg_thumbnail(fake.string(), "/x", "/y.jpg", 1, 1, 5); }),
              "ffmpeg exited with status: exit status: 3");
    // A program that cannot be started is reported as status 127, the number a shell uses for a
    // command not found.
    EXPECT_TRUE(error_of([&] {
                    run_ffmpeg_thumbnail((d / "none").string(), "/x", "/y.jpg", 1, 1, 5);
                }).starts_with("ffmpeg exited with status: exit status: 127"));

    // A FIFO that nobody writes: the real ffmpeg waits on it and is killed at its limit.
    const fs::path fifo = d / "slow.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of([&] { run_ffmpeg_thumbnail(kFfmpeg, fifo.string(), (d / "o.jpg").string(), 64, 80, 1); }),
              "ffmpeg thumbnail generation timed out");
    const auto took = std::chrono::steady_clock::now() - t0;
    // The lower bound shows that ffmpeg really waited instead of failing early. The upper one
    // allows half a second past the one-second limit for the kill and the clean-up.
    EXPECT_GE(took, std::chrono::seconds(1));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
}

TEST(ToolJobLimiter, AFourthJobWaitsForAPlace) {
    std::vector<SemaphoreGuard> held;
    // Three guards fill the limiter; a place is given back when its guard is destroyed.
    for (int i = 0; i < 3; ++i) held.push_back(acquire_semaphore());
    EXPECT_EQ(semaphore_holders(), 3u);
    // The count is read while the job still holds its guard. The future's destructor waits for the
    // thread and runs before held is destroyed, so leaving the test before a place is freed would
    // hang it.
    auto fourth = std::async(std::launch::async, [] {
        auto g = acquire_semaphore();
        return semaphore_holders();
    });
    // A timeout here means that the job is still waiting; 200 ms is ample for a thread that could
    // go on.
    EXPECT_EQ(fourth.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    held.pop_back();
    // Two of the first three and the fourth itself make 3. Its guard is gone by the time the
    // result is ready, so clearing the rest brings the count to 0.
    EXPECT_EQ(fourth.get(), 3u);
    held.clear();
    EXPECT_EQ(semaphore_holders(), 0u);
}

TEST(ToolLookup, RememberedUntilACandidateChanges) {
    auto first = utils::ffmpeg_paths::resolve_ffmpeg_path();
    ASSERT_TRUE(first);
    // The count is taken after the first lookup, which may have had to start programs. Twenty
    // further lookups must leave it unchanged.
    const auto probes = utils::tool_paths::probe_count();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(utils::ffmpeg_paths::resolve_ffmpeg_path(), first);
    EXPECT_EQ(utils::tool_paths::probe_count(), probes);
    EXPECT_TRUE(utils::ffmpeg_paths::resolve_ffprobe_path(first));

    korvel::testing::TempDir d;
    const fs::path tool = d / "tool";
    write_file(tool, "#!/bin/sh\nexit 0\n");
    fs::permissions(tool, fs::perms::owner_all);
    // A candidate answers when it exits with 0 for the given argument.
    EXPECT_EQ(utils::tool_paths::first_answering("t", {tool}, "-v"), tool);
    EXPECT_EQ(utils::tool_paths::first_answering("t", {tool}, "-v"), tool);
    const auto before = utils::tool_paths::probe_count();
    // The new script has the same path and the same length as the old one, so a comparison of path
    // and size would miss the change.
    write_file(tool, "#!/bin/sh\nexit 1\n");  // replaced: seen at the next call
    EXPECT_EQ(utils::tool_paths::first_answering("t", {tool}, "-v"), std::nullopt);
    // Exactly one further probe: the changed file was run again, once, and its failure replaced
    // the remembered answer.
    EXPECT_EQ(utils::tool_paths::probe_count(), before + 1);
}

TEST(ThumbnailCommands, GuardClearEventAndFastLookup) {
    lib::CommandTable table;
    commands::register_thumbnail_commands(table);
    korvel::testing::FakeApp app;
    // No cache is registered with the app yet, so both commands must refuse before they touch a
    // path.
    auto a = korvel::testing::invoke(table, app, "clear_thumbnails_cache_cmd");
    EXPECT_EQ(a.text, "Artifact Cache is not active");
    a = korvel::testing::invoke(table, app, "get_image_thumbnail_cmd",
                                {{"path", "/x"}, {"size", 64}, {"format", "jpg"}, {"quality", 80}});
    EXPECT_EQ(a.text, "Artifact Cache is not active");

    Env e;
    ASSERT_TRUE(artifact_cache::register_artifact_cache(app, e.cache));
    sh(fmt::format("mkdir -p {0} && vips black {0}/a.jpg 30 20 --bands 3", q(e.src(""))));
    a = korvel::testing::invoke(table, app, "get_image_thumbnail_cmd",
                                {{"path", e.src("a.jpg").string()}, {"size", 64}, {"format", "jpg"}, {"quality", 80}});
    ASSERT_EQ(a.kind, korvel::testing::Answer::Json) << a.text;
    EXPECT_EQ(dims(a.value.get<std::string>()), "30x20");
    // A missing video fails with the stat message that the image lookup also gives, not with the
    // "File does not exist" of the image maker.
    a = korvel::testing::invoke(
        table, app, "get_video_thumbnail_cmd",
        {{"path", e.src("none.mp4").string()}, {"size", 64}, {"format", "jpg"}, {"quality", 80}});
    EXPECT_TRUE(a.text.starts_with("Failed to stat file: ")) << a.text;
    a = korvel::testing::invoke(table, app, "clear_thumbnails_cache_cmd");
    EXPECT_TRUE(a.ok()) << a.text;
    auto events = app.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, "korvel-artifact-cache-cleared");
    // The current generation is read after the clear, so the event has to carry the id that is in
    // force once the cache is empty.
    EXPECT_EQ(events.back().payload["generationId"], e.cache->current()->manifest.generation_id);
    a = korvel::testing::invoke(table, app, "get_ffmpeg_status_cmd");
    EXPECT_EQ(a.value["available"], true);
}

TEST(ThumbnailCommands, SizeIsCappedBeforeAnyWork) {
    lib::CommandTable table;
    commands::register_thumbnail_commands(table);
    korvel::testing::FakeApp app;
    Env e;
    ASSERT_TRUE(artifact_cache::register_artifact_cache(app, e.cache));
    sh(fmt::format("mkdir -p {0} && vips black {0}/a.jpg 30 20 --bands 3", q(e.src(""))));
    const std::string dir = e.src("").string();
    // The folder command gets the folder and the other two get the picture. The video command may
    // be given a JPEG here because the size is refused first.
    for (const char* command : {"get_image_thumbnail_cmd", "get_video_thumbnail_cmd", "get_folder_thumbnail_cmd"}) {
        const std::string path = std::string(command) == "get_folder_thumbnail_cmd" ? dir : e.src("a.jpg").string();
        // 20000 would encode a 20000 × 13333 picture; 4294967295 overflowed the fitted size to 1 × 1.
        for (uint32_t size : {4097u, 20000u, 4294967295u}) {
            auto a = korvel::testing::invoke(table, app, command,
                                             {{"path", path}, {"size", size}, {"format", "jpg"}, {"quality", 80}});
            EXPECT_EQ(a.text, fmt::format("Thumbnail size {} is too large (at most 4096 pixels)", size)) << command;
        }
    }
    // The limit itself is allowed: 4097 above is the first size refused.
    auto a = korvel::testing::invoke(
        table, app, "get_image_thumbnail_cmd",
        {{"path", e.src("a.jpg").string()}, {"size", 4096}, {"format", "png"}, {"quality", 80}});
    ASSERT_EQ(a.kind, korvel::testing::Answer::Json) << a.text;
    EXPECT_EQ(dims(a.value.get<std::string>()), "30x20") << "4096 is accepted, and never enlarges the picture";
    a = korvel::testing::invoke(table, app, "get_folder_thumbnail_cmd",
                                {{"path", dir}, {"size", 4096}, {"format", "jpg"}, {"quality", 80}});
    // A folder thumbnail comes back as the picture's bytes, while the image command answers with
    // the path of a file.
    EXPECT_EQ(a.kind, korvel::testing::Answer::Bytes) << a.text;
}

// Every in-process loader against cut and overwritten files: each either decodes or fails as a
// decode, in bounded time (a crash or a hang of a parser of outside files takes the app down).
TEST(ImageThumbnails, DamagedFilesOfEveryLoaderFailAsDecodes) {
    Env e;
    fs::create_directories(e.src(""));
    // 320 × 240: red on the left, blue on the right, with plasma below so that the coders have detail.
    sh(fmt::format("convert -size 160x160 xc:red -size 160x160 xc:blue +append -size 320x80 plasma:fractal -append {}",
                   q(e.src("pic.png"))));
    const char* exts[] = {"jpg", "png", "gif", "webp", "tif", "heic", "avif"};
    for (const char* ext : exts)
        if (std::string(ext) != "png")
            sh(fmt::format("vips copy {} {}", q(e.src("pic.png")), q(e.src(fmt::format("pic.{}", ext)))));
    // This guards the fixture: without the brand in the file, the HEIC cases would not be testing
    // that coder.
    EXPECT_NE(read_file(e.src("pic.heic")).find("ftypheic"), std::string::npos) << "an HEVC-coded HEIF";

    // Without ffmpeg there is no fallback, so each result below comes from the in-process loader.
    const auto thumb = [&](const fs::path& p) {
        return get_or_create_thumbnail(*e.cache, p.string(), 256, "png", 80, std::nullopt, std::nullopt);
    };
    for (const char* ext : {"heic", "avif"}) {
        SCOPED_TRACE(ext);
        const std::string t = thumb(e.src(fmt::format("pic.{}", ext)));
        // 320 × 240 is scaled by 0.8. The seam between red and blue moves from x = 160 to 128 and
        // the plasma starts at y = 128, so both sample points lie well inside a plain colour.
        EXPECT_EQ(dims(t), "256x192");
        const std::string left = sh_out(fmt::format("vips getpoint {} 30 40", q(t)));
        const std::string right = sh_out(fmt::format("vips getpoint {} 220 40", q(t)));
        int r = 0, g = 0, b = 0;
        ASSERT_EQ(std::sscanf(left.c_str(), "%d %d %d", &r, &g, &b), 3) << left;
        // The bounds are loose because lossy coding shifts colours a little; swapped channels or
        // swapped halves would still fail.
        EXPECT_TRUE(r > 200 && g < 60 && b < 60) << left;
        ASSERT_EQ(std::sscanf(right.c_str(), "%d %d %d", &r, &g, &b), 3) << right;
        EXPECT_TRUE(r < 60 && g < 60 && b > 200) << right;
    }

    // A fixed seed gives the same damage for the same input bytes, so a failure can be repeated.
    // The multiplication wraps at 32 bits, as unsigned arithmetic does.
    uint32_t seed = 12345;
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (const char* ext : exts) {
        const std::string good = read_file(e.src(fmt::format("pic.{}", ext)));
        std::vector<std::string> damaged;
        // Cuts run from inside the signature to one byte short of the end, so a loader can meet
        // the end of data in its header and in its pixels.
        for (size_t cut : {size_t{4}, size_t{16}, size_t{64}, good.size() / 4, good.size() / 2, good.size() * 3 / 4,
                           good.size() - 1})
            damaged.push_back(good.substr(0, std::min(cut, good.size())));
        // Two kinds of damage at each offset: the XOR with a non-zero value changes all 24 bytes,
        // and the run of FF puts the largest byte value into whatever fields lie there.
        for (size_t at : {size_t{0}, size_t{12}, size_t{40}, good.size() / 8, good.size() / 3, good.size() * 2 / 3}) {
            std::string s = good;
            for (size_t i = at; i < std::min(at + 24, s.size()); ++i) s[i] = static_cast<char>(s[i] ^ 0x5A);
            damaged.push_back(s);
            std::string f = good;
            for (size_t i = at; i < std::min(at + 8, f.size()); ++i) f[i] = static_cast<char>(0xFF);
            damaged.push_back(f);
        }
        for (int round = 0; round < 16; ++round) {
            std::string s = good;
            // The right side of an assignment is evaluated first, so the new byte is drawn before
            // its position. Swapping the two would change the whole series.
            for (int k = 0; k < 6; ++k) s[next() % s.size()] = static_cast<char>(next() & 0xFF);
            damaged.push_back(s);
        }
        for (size_t i = 0; i < damaged.size(); ++i) {
            // With 7 cuts, 12 overwrites and 16 random rounds there are 35 files for each format.
            // Each has its own path and therefore its own key, so no earlier thumbnail can be
            // returned for it.
            const fs::path p = e.src(fmt::format("bad{}.{}", i, ext));
            write_file(p, damaged[i]);
            const auto t0 = std::chrono::steady_clock::now();
            std::string made;
            const std::string err = error_of([&] { made = thumb(p); });
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10)) << p;
            // Both outcomes are allowed, since some damage still leaves a picture. A success must
            // have left a file that vips can read, and a failure must be worded as a decode error.
            if (err == "no error")
                EXPECT_EQ(sh_out(fmt::format("vipsheader -f width {}", q(made))).empty(), false) << p;
            else
                EXPECT_TRUE(err.starts_with("Failed to decode image: ")) << p << ": " << err;
        }
    }
}
