// Folder thumbnails: the cover candidates and their order, the key text, the mosaic's cells read back
// pixel by pixel, the cache hit that asks for nothing, the errors and the command's answer.
#include <sys/stat.h>

#include <cstdio>
#include <future>
#include <set>

#include "commands/registry.hpp"
#include "artifact_cache/registration.hpp"
#include "commands/thumbnails.hpp"
#include "lib/command_table.hpp"
#include "services/atomic_text/atomic_text.hpp"
#include "services/folder_image/folder_image.hpp"
#include "services/thumbnails/folder.hpp"
#include "services/thumbnails/thumbnails.hpp"
#include "support/fake_app.hpp"
#include "thumbnails/support.hpp"

using namespace korvel;
using namespace korvel::services::thumbnails;
using namespace thumbs_test;

namespace {

// The cache and the source folders lie side by side under one temporary folder, so cache files
// never show up among a folder's images.
struct Env {
    korvel::testing::TempDir dir{"korvel-folder-thumbs"};
    std::shared_ptr<artifact_cache::ArtifactCacheState> cache =
        artifact_cache::ArtifactCacheState::open(dir.path() / "cache");
    fs::path folder(const std::string& name) const {
        fs::path p = dir.path() / "src" / name;
        fs::create_directories(p);
        return p;
    }
    // Quality is fixed at 80, so a test that works out a key by itself has to use 80 too.
    FolderThumbnail get(const fs::path& f, uint32_t size = 64, const std::string& format = "png") const {
        return get_or_create_folder_thumbnail(cache, f.string(), size, format, 80, std::nullopt);
    }
};

// A w × h picture of one colour ("red", "#00ff00", ...).
void picture(const fs::path& p, const std::string& colour, int w, int h) {
    // The extension of `p` decides the encoding. JPEG files therefore come back with slightly
    // changed colours, PNG files exactly.
    sh(fmt::format("ffmpeg -v error -y -f lavfi -i color=c={}:s={}x{},format=rgb24 -frames:v 1 {}", colour, w, h,
                   q(p)));
}
// "r g b" of one pixel.
std::string pixel(const std::string& file, int x, int y) {
    return sh_out(fmt::format("vips getpoint '{}' {} {}", file, x, y));
}
// The grey of mosaic cells that have no image and of the margins around images that do not fill
// their cell.
const std::string kBackground = "18 18 18";

}  // namespace

TEST(FolderCandidates, CoverNamesInOrder) {
    korvel::testing::TempDir d;
    // Besides the valid names there are near misses: a hidden file, an extension that is not
    // accepted, a longer stem, no extension, and another name altogether.
    for (const char* n : {"folder.png", "Folder.JPEG", "cover.jpg", "COVER.WEBP", "cover.png", ".cover.png",
                          "cover.gif", "covers.png", "cover", "a.png"})
        write_file(d / n, "x");
    fs::create_directories(d / "folder.jpg");              // a directory is no candidate
    fs::create_symlink(d / "a.png", d / "folder.webp");    // a link to a file is one
    fs::create_symlink(d / "gone.png", d / "cover.jpeg");  // a broken link is not
    std::vector<std::string> names;
    for (const auto& p : services::folder_image::list_candidates(d.path())) {
        EXPECT_EQ(p.parent_path(), d.path());
        names.push_back(p.filename().string());
    }
    // "cover" comes before "folder", and within one name the order goes by extension: png, then
    // jpg or jpeg, then webp. Case is ignored for matching, but the paths keep the spelling on
    // disk.
    EXPECT_EQ(names, (std::vector<std::string>{"cover.png", "cover.jpg", "COVER.WEBP", "folder.png", "Folder.JPEG",
                                               "folder.webp"}));
    EXPECT_EQ(error_of([&] { services::folder_image::list_candidates(d / "none"); }),
              "Failed to read directory: No such file or directory");
}

TEST(FolderThumbKey, DigestOfTheExactText) {
    // One negative time, as for a file dated before 1970, which has to appear in the text with its
    // sign.
    const std::vector<MosaicSource> sources = {{"/f/a.png", 12}, {"/f/B.jpg", -5}};
    // The text is taken as given: the spelling "WebP" is not lowered and the sources keep their
    // order. Normalising any part would change the keys, and existing files would no longer be
    // found.
    EXPECT_EQ(folder_thumb_key("/f", sources, 256, "WebP", 80),
              services::atomic_text::revision("folder|fjt3|/f|256|WebP|80|/f/a.png@12|/f/B.jpg@-5"));
    // With no sources the text ends after the quality, without a closing bar, and the final slash
    // of the folder is kept.
    EXPECT_EQ(folder_thumb_key("/f/", {}, 1, "jpg", 100), services::atomic_text::revision("folder|fjt3|/f/|1|jpg|100"));
}

TEST(FolderThumbLookup, WebpRequestAlsoFindsTheJpegFallback) {
    korvel::testing::TempDir d;
    const std::string k(64, 'a');
    EXPECT_EQ(resolve_existing_folder_thumbnail_disk(d.path(), k, "webp"), std::nullopt);
    write_file(d / (k + ".folder.jpg"), "j");
    // The format is compared without regard to case, and "jpeg" looks for the .jpg file. Just
    // "webp" accepts another format's file, since a failed WebP is stored as JPEG under the same
    // key.
    EXPECT_EQ(resolve_existing_folder_thumbnail_disk(d.path(), k, "WEBP"), (d / (k + ".folder.jpg")).string());
    EXPECT_EQ(resolve_existing_folder_thumbnail_disk(d.path(), k, "jpeg"), (d / (k + ".folder.jpg")).string());
    EXPECT_EQ(resolve_existing_folder_thumbnail_disk(d.path(), k, "png"), std::nullopt);
    // With both files present the WebP one wins; the JPEG is a second choice.
    write_file(d / (k + ".folder.webp"), "w");
    EXPECT_EQ(resolve_existing_folder_thumbnail_disk(d.path(), k, "webp"), (d / (k + ".folder.webp")).string());
}

TEST(FolderThumbnails, CoverPictureFirstThenTheNextCandidate) {
    Env e;
    const fs::path f = e.folder("album");
    picture(f / "Cover.JPG", "red", 40, 30);
    picture(f / "folder.png", "blue", 40, 30);
    auto t = e.get(f);
    EXPECT_EQ(t.kind, "folder-image");
    // A cover gets no file of its own: the folder's answer is the path of the ordinary image
    // thumbnail made with the same settings.
    EXPECT_EQ(t.path,
              get_or_create_thumbnail(*e.cache, (f / "Cover.JPG").string(), 64, "png", 80, std::nullopt, std::nullopt));
    EXPECT_EQ(dims(t.path), "40x30") << "the cover keeps its own size: it is smaller than the box";

    // A broken cover gives way to the next candidate.
    write_file(f / "Cover.JPG", "not a picture");
    // The failure of the first candidate is not reported as long as another one works; the blue
    // pixel shows that folder.png was used.
    t = e.get(f);
    EXPECT_EQ(t.kind, "folder-image");
    EXPECT_EQ(pixel(t.path, 10, 10), "0 0 255");
}

TEST(FolderThumbnails, MosaicCellsFilledInNameOrder) {
    // In order without regard to case ("B" sorts after "a"); `a` is twice as wide as high; the fifth
    // is never used.
    const std::tuple<const char*, const char*, int, int, const char*> images[5] = {
        {"a.png", "red", 40, 20, "255 0 0"},
        {"B.png", "lime", 30, 30, "0 255 0"},
        {"c.jpg", "blue", 30, 30, "0 0 255"},
        {"D.PNG", "white", 30, 30, "255 255 255"},
        {"e.png", "yellow", 30, 30, "255 255 0"}};
    // The centre of each cell of a 64 × 64 picture.
    const std::pair<int, int> centres[4] = {{16, 16}, {48, 16}, {16, 48}, {48, 48}};
    // Counts from one to five cover each number of filled cells and then one image too many, which
    // must not change the picture.
    for (size_t n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        Env e;
        const fs::path f = e.folder("m");
        // Written last to first, so that neither the order of creation nor the age of the files
        // gives the right result by accident. The decrement is in the condition because an
        // unsigned index can't go below zero: n = 3 visits 2, 1, 0.
        for (size_t i = n; i-- > 0;)
            picture(f / std::get<0>(images[i]), std::get<1>(images[i]), std::get<2>(images[i]), std::get<3>(images[i]));
        write_file(f / "notes.txt", "not an image");
        // A folder with an image's name. Taking it for a source would fail the mosaic or move a
        // cell.
        fs::create_directories(f / "sub.png");
        auto t = e.get(f);
        ASSERT_EQ(t.kind, "mosaic");
        ASSERT_TRUE(t.path.ends_with(".folder.png")) << t.path;
        // The last argument is the provider's version, which is part of the path and has to change
        // here whenever it changes in the service.
        EXPECT_EQ(fs::path(t.path).parent_path(), e.cache->provider_dir(0, "folder-thumb", 2));
        EXPECT_EQ(dims(t.path), "64x64");
        // Three bands mean that the mosaic has no alpha channel, so the empty cells are really
        // painted.
        EXPECT_EQ(sh_out(fmt::format("vipsheader -f bands '{}'", t.path)), "3");
        for (size_t c = 0; c < 4; ++c) {
            // JPEG sources come back within a step or two of their colour: compare coarsely.
            std::string want = c < n ? std::get<4>(images[c]) : kBackground;
            std::string got = pixel(t.path, centres[c].first, centres[c].second);
            if (std::string(std::get<0>(images[c])).ends_with(".jpg") && c < n) {
                int r, g, b;
                ASSERT_EQ(std::sscanf(got.c_str(), "%d %d %d", &r, &g, &b), 3) << got;
                EXPECT_TRUE(r < 8 && g < 8 && b > 247) << "cell " << c << ": " << got;
            } else {
                EXPECT_EQ(got, want) << "cell " << c;
            }
        }
        // The wide picture is fitted to 32 × 16 and centred in its cell: rows 8 to 23.
        EXPECT_EQ(pixel(t.path, 16, 7), kBackground);
        EXPECT_EQ(pixel(t.path, 16, 8), "255 0 0");
        EXPECT_EQ(pixel(t.path, 16, 23), "255 0 0");
        EXPECT_EQ(pixel(t.path, 16, 24), kBackground);
    }
}

TEST(FolderThumbnails, OnePixelMosaicTakesTheLastSource) {
    Env e;
    const fs::path f = e.folder("tiny");
    picture(f / "a.png", "red", 10, 10);
    picture(f / "b.png", "lime", 10, 10);
    // At size 1 the cells fall on the same pixel, and the later source covers the earlier one, so
    // the lime of b.png is left.
    auto t = e.get(f, 1);
    EXPECT_EQ(dims(t.path), "1x1");
    EXPECT_EQ(pixel(t.path, 0, 0), "0 255 0");
}

TEST(FolderThumbnails, SecondRequestHitsTheFinishedFile) {
    Env e;
    const fs::path f = e.folder("hit");
    picture(f / "a.png", "red", 20, 20);
    picture(f / "b.png", "lime", 20, 20);
    fs::create_symlink(f / "b.png", f / "c.png");     // a link to an image counts
    fs::create_symlink(f / "gone.png", f / "d.png");  // a broken one is skipped
    // At 48 the cells are 24 wide with centres at 12 and 36. The sources are a, b and the link c,
    // so the second and third cells are lime and the fourth stays empty.
    const auto first = e.get(f, 48, "webp");
    ASSERT_EQ(first.kind, "mosaic");
    ASSERT_TRUE(first.path.ends_with(".folder.webp")) << first.path;
    EXPECT_EQ(pixel(first.path, 36, 12), "0 255 0");
    EXPECT_EQ(pixel(first.path, 12, 36), "0 255 0");
    EXPECT_EQ(pixel(first.path, 36, 36), kBackground);

    // A hit asks for no image thumbnail: the image thumbnails may be gone.
    const fs::path images = e.cache->provider_dir(0, "image-thumb", 3);
    fs::remove_all(images);
    struct stat before;
    ASSERT_EQ(::stat(first.path.c_str(), &before), 0);
    const auto second = e.get(f, 48, "webp");
    EXPECT_EQ(second.path, first.path);
    EXPECT_EQ(second.kind, "mosaic");
    // Asking for an image thumbnail would have made this folder again, so its absence shows that
    // the hit was answered from the finished file.
    EXPECT_FALSE(fs::exists(images));
    struct stat after;
    ASSERT_EQ(::stat(second.path.c_str(), &after), 0);
    // Finished files are put in place by a rename, which would bring a new inode. The same number
    // means that the file was not written again.
    EXPECT_EQ(after.st_ino, before.st_ino);
    for (const auto& entry : fs::directory_iterator(fs::path(first.path).parent_path()))
        EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();

    // A changed image is a new key, so a new file; the other request is untouched.
    sh(fmt::format("touch -d '2001-02-03 04:05:06' {}", q(f / "a.png")));
    // The modification time of each source is part of the key text, so the new date on a.png leads
    // to another file name even though the pixels are the same.
    const auto third = e.get(f, 48, "webp");
    EXPECT_NE(third.path, first.path);
    EXPECT_TRUE(fs::exists(first.path));
    // The format is in the key as well, so the two differ in more than the extension.
    EXPECT_NE(e.get(f, 48, "png").path, third.path);
}

TEST(FolderThumbnails, ErrorsAndFoldersWithoutImages) {
    Env e;
    EXPECT_EQ(error_of([&] { e.get(e.dir.path() / "missing"); }), "Directory does not exist");
    write_file(e.dir.path() / "file.png", "x");
    EXPECT_EQ(error_of([&] { e.get(e.dir.path() / "file.png"); }), "Path is not a directory");

    const fs::path empty = e.folder("empty");
    auto t = e.get(empty);
    // A folder without images is not an error: the path is empty and the kind is still "mosaic",
    // so callers have to test the path.
    EXPECT_EQ(t.path, "");
    EXPECT_EQ(t.kind, "mosaic");
    const fs::path texts = e.folder("texts");
    write_file(texts / "a.txt", "x");
    fs::create_directories(texts / "inner");
    picture(texts / "inner" / "deep.png", "red", 8, 8);  // one level only
    t = e.get(texts);
    EXPECT_EQ(t.path, "");

    // An image that is not a picture fails the mosaic with its thumbnail's error.
    const fs::path bad = e.folder("bad");
    write_file(bad / "broken.png", "not a picture");
    // Unlike a broken cover, which gives way to the next candidate, a broken source is not
    // skipped: the whole request fails.
    EXPECT_TRUE(error_of([&] { e.get(bad); }).starts_with("Failed to decode image: "));
}

TEST(FolderThumbnailCommand, GuardAndAnswer) {
    lib::CommandTable table;
    commands::register_thumbnail_commands(table);
    korvel::testing::FakeApp app;
    Env e;
    const fs::path f = e.folder("cmd");
    const nlohmann::json args = {{"path", f.string()}, {"size", 32}, {"format", "jpg"}, {"quality", 80}};
    auto a = korvel::testing::invoke(table, app, "get_folder_thumbnail_cmd", args);
    // The folder exists and would be answered, so this text can come only from the check for a
    // cache.
    EXPECT_EQ(a.text, "Artifact Cache is not active");

    ASSERT_TRUE(artifact_cache::register_artifact_cache(app, e.cache));
    a = korvel::testing::invoke(table, app, "get_folder_thumbnail_cmd", args);
    // The answer comes as ready JSON text, not as a JSON value, and so can be compared character
    // by character, key order included.
    ASSERT_EQ(a.kind, korvel::testing::Answer::Bytes) << a.text;
    EXPECT_EQ(a.text, R"({"path":"","kind":"mosaic"})");
    picture(f / "cover.png", "red", 16, 16);
    // The same request now finds the cover: the empty answer before it was not remembered.
    a = korvel::testing::invoke(table, app, "get_folder_thumbnail_cmd", args);
    ASSERT_EQ(a.kind, korvel::testing::Answer::Bytes) << a.text;
    auto j = nlohmann::json::parse(a.text);
    EXPECT_EQ(j["kind"], "folder-image");
    // The picture is smaller than the box of 32 and is not enlarged.
    EXPECT_EQ(dims(j["path"].get<std::string>()), "16x16");
    a = korvel::testing::invoke(
        table, app, "get_folder_thumbnail_cmd",
        {{"path", (f / "cover.png").string()}, {"size", 32}, {"format", "jpg"}, {"quality", 80}});
    EXPECT_EQ(a.text, "Path is not a directory");
}

TEST(FolderThumbnails, FailedWebpBecomesJpegAndOtherFailuresAreReported) {
    Env e;
    const fs::path f = e.folder("fallback");
    picture(f / "a.png", "red", 20, 20);
    struct stat st;
    ASSERT_EQ(::stat((f / "a.png").c_str(), &st), 0);
    // Built the way the service builds it, with the full path and the time in milliseconds. The
    // key has to come out the same, because the obstacles below must lie at exactly the names the
    // service will use.
    const std::vector<MosaicSource> sources = {{(f / "a.png").string(), system_time_to_millis(st.st_mtim)}};
    const fs::path dir = e.cache->provider_dir(0, "folder-thumb", 2);
    // A directory in the way of the temporary file makes the encoder fail.
    const std::string webp_key = folder_thumb_key(f.string(), sources, 32, "WebP", 80);
    // Writing a file below that name turns the name into a folder, and one that is not empty, so
    // the encoder can't open it for writing.
    write_file(dir / (webp_key + ".folder.tmp.webp") / "x", "");
    auto t = e.get(f, 32, "WebP");
    EXPECT_EQ(t.kind, "mosaic");
    // The fallback keeps the key of the WebP request and changes just the extension, which is what
    // lets the next WebP request find it.
    EXPECT_EQ(t.path, (dir / (webp_key + ".folder.jpg")).string());
    EXPECT_EQ(sh_out(fmt::format("vipsheader -f vips-loader '{}'", t.path)), "jpegload");
    EXPECT_EQ(e.get(f, 32, "WebP").path, t.path);  // found again by the WebP rule

    const std::string jpg_key = folder_thumb_key(f.string(), sources, 32, "jpg", 80);
    // A jpg request has no further format to fall back on, so the same obstacle is reported as an
    // error.
    write_file(dir / (jpg_key + ".folder.tmp.jpg") / "x", "");
    EXPECT_EQ(error_of([&] { e.get(f, 32, "jpg"); }), "Failed to create thumbnail: Is a directory");
    // Nothing may appear under the final name after a failure, because a later request would take
    // it for a finished thumbnail.
    EXPECT_FALSE(fs::exists(dir / (jpg_key + ".folder.jpg")));
}

TEST(FolderThumbnails, SimultaneousIdenticalRequestsShareOneFile) {
    Env e;
    const fs::path f = e.folder("together");
    for (const char* n : {"a.png", "b.png", "c.png", "d.png"}) picture(f / n, "red", 64, 64);
    std::vector<std::future<FolderThumbnail>> runs;
    // launch::async forces real threads; without it the calls could be put off until get() and run
    // one after another. The lambda refers to `e` and `f`, which outlive the futures declared
    // after them.
    for (int i = 0; i < 6; ++i) runs.push_back(std::async(std::launch::async, [&] { return e.get(f, 128, "webp"); }));
    std::set<std::string> paths;
    // get() also passes on an exception thrown in a thread, so a request that failed because of
    // the others would fail the test here.
    for (auto& r : runs) paths.insert(r.get().path);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(dims(*paths.begin()), "128x128");
    // The cells are 64 wide, so this point lies in the fourth one: the picture was complete when
    // it was handed out.
    EXPECT_EQ(pixel(*paths.begin(), 100, 100), "255 0 0");
    for (const auto& entry : fs::directory_iterator(fs::path(*paths.begin()).parent_path()))
        EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();
}

TEST(FolderMosaic, RotatedPhotosStandUpright) {
    Env e;
    const fs::path album = e.folder("phone");
    // Stored 600 × 300 (red, blue over lime, yellow), tagged to turn a quarter clockwise: shown
    // 300 × 600, lime at the top left.
    sh(
        fmt::format("convert \\( -size 300x150 xc:red -size 300x150 xc:blue +append \\) \\( -size 300x150 xc:lime "
                    "-size 300x150 xc:yellow +append \\) -append {}",
                    q(album / "q.jpg")));
    // The # makes exiftool take 6 as the raw value of the tag. Just the tag is written; the stored
    // pixels stay lying on their side.
    sh(fmt::format("exiftool -q -overwrite_original -Orientation#=6 {}", q(album / "q.jpg")));
    const std::string thumb =
        get_or_create_thumbnail(*e.cache, (album / "q.jpg").string(), 256, "png", 80, std::nullopt, std::nullopt);
    // 300 × 600 fitted into 256 gives 128 × 256. Had the tag been ignored, it would be 256 × 128.
    EXPECT_EQ(dims(thumb), "128x256");
    // The source is a JPEG, so the channels get wide margins; the other three colours still fail,
    // as each has a channel far outside them.
    const auto lime = [](const std::string& rgb) {
        int r = 0, g = 0, b = 0;
        return std::sscanf(rgb.c_str(), "%d %d %d", &r, &g, &b) == 3 && r < 60 && g > 200 && b < 60;
    };
    EXPECT_TRUE(lime(pixel(thumb, 20, 20))) << pixel(thumb, 20, 20);
    // The folder's mosaic: the photo's cell (the top left, 32 × 32 of 64) holds it upright: 16 × 32,
    // centred, lime at its top left.
    const auto mosaic = e.get(album);
    EXPECT_EQ(mosaic.kind, "mosaic");
    // The photo fills columns 8 to 23 of its cell over the full height, so (10, 3) is inside it
    // and (3, 3) is in the margin on its left. Lying on its side it would fill rows 8 to 23
    // instead, and row 3 would be background.
    EXPECT_TRUE(lime(pixel(mosaic.path, 10, 3))) << pixel(mosaic.path, 10, 3);
    EXPECT_EQ(pixel(mosaic.path, 3, 3), kBackground);
}
