// Application icons: .app folders with Info.plist files (XML and binary) and .icns files made here
// from PNG, JPEG 2000 and run-length entries; the choice of entry for a size, the icon file lookup,
// the refused names, the cache, the errors and the command.
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>

#include <plist/plist.h>

#include "commands/registry.hpp"
#include "artifact_cache/registration.hpp"
#include "commands/thumbnails.hpp"
#include "lib/command_table.hpp"
#include "services/thumbnails/app_icon.hpp"
#include "services/thumbnails/icns.hpp"
#include "thumbnails/media_support.hpp"
#include "support/fake_app.hpp"

using namespace korvel;
using namespace korvel::services::thumbnails;
using namespace media_test;

namespace {

// Puts the highest byte first, the byte order of icns lengths: 264 (0x108) becomes 00 00 01 08.
// The brace list fixes the length at four, so zero bytes are kept.
std::string be32s(uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF),
                       static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}
// The length field counts its own 8-byte header as well as the data, so 1024 bytes of data are
// announced as 1032. `type` must be exactly four characters or the later fields shift.
std::string entry(const std::string& type, const std::string& data) {
    return type + be32s(static_cast<uint32_t>(data.size() + 8)) + data;
}
// The file header has the same shape as an entry header, and its length covers the whole file,
// these 8 bytes included. The first entry therefore starts at byte 8.
std::string icns_of(const std::vector<std::string>& entries) {
    std::string body;
    for (const auto& e : entries) body += e;
    return "icns" + be32s(static_cast<uint32_t>(body.size() + 8)) + body;
}
// One run-length channel of `n` equal values.
std::string rle_fill(size_t n, uint8_t v) {
    std::string s;
    while (n > 0) {
        const size_t run = std::min<size_t>(n, 130);
        if (run >= 3) {
            // A repeat: the control byte is the run length plus 125, so 3 gives 128 and 130 gives
            // 255, the largest a byte can hold. That is why a run is capped at 130. 1024 values
            // become seven runs of 130 and one of 114 (control byte 239).
            s.push_back(static_cast<char>(run + 125));
            s.push_back(static_cast<char>(v));
        } else {
            // One or two values left are too short for a repeat and are written literally: the
            // control byte is the count less one, followed by the values themselves.
            s.push_back(static_cast<char>(run - 1));
            s.append(run, static_cast<char>(v));
        }
        n -= run;
    }
    return s;
}

// Makes the PNG first and converts it when `ext` is not "png"; any other value gives JPEG 2000.
// The intermediate files stay in `dir`, named by colour and size.
std::string png_bytes(const fs::path& dir, const std::string& colour, int size, const std::string& ext = "png") {
    const fs::path p = dir / fmt::format("{}-{}.png", colour, size);
    sh(fmt::format("ffmpeg -v error -y -f lavfi -i color=c={}:s={}x{},format=rgba -frames:v 1 {}", colour, size, size,
                   q(p)));
    if (ext == "png") return read_file(p);
    const fs::path j = dir / fmt::format("{}-{}.jp2", colour, size);
    sh(fmt::format("vips copy {} {}", q(p), q(j)));
    return read_file(j);
}

// 32 green at half alpha (run-length with a mask), 256 blue (PNG), 512 red (JPEG 2000).
std::string sample_icns(const fs::path& dir) {
    // The three channels are stored one after another, not interleaved: 32 × 32 = 1024 values each
    // of red 0, green 255 and blue 0.
    const std::string rgb = rle_fill(1024, 0) + rle_fill(1024, 255) + rle_fill(1024, 0);
    // The mask is 1024 uncompressed bytes of 0x80, which is where the alpha of 128 expected by the
    // tests comes from.
    return icns_of({entry("TOC ", std::string(8, '\0')), entry("il32", rgb), entry("l8mk", std::string(1024, '\x80')),
                    entry("ic08", png_bytes(dir, "blue", 256)), entry("ic09", png_bytes(dir, "red", 512, "jp2"))});
}

// With nullopt the key is left out altogether, which is what sends the lookup to its fallbacks.
// The name goes in unescaped, so it must not contain XML markup characters.
std::string xml_plist(const std::optional<std::string>& icon) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>CFBundleName</key><string>Sample</string>";
    if (icon) s += "<key>CFBundleIconFile</key><string>" + *icon + "</string>";
    return s + "</dict></plist>\n";
}
std::string binary_plist(const std::string& icon) {
    plist_t d = plist_new_dict();
    // The dictionary takes ownership of the string node, so the single plist_free below releases
    // both.
    plist_dict_set_item(d, "CFBundleIconFile", plist_new_string(icon.c_str()));
    char* out = nullptr;
    uint32_t len = 0;
    plist_to_bin(d, &out, &len);
    // Copied with its explicit length because a binary plist contains zero bytes.
    std::string s(out, len);
    std::free(out);
    plist_free(d);
    return s;
}

// Only adds or overwrites files: a second call with the same name keeps the resources of the
// first, so a test that reuses a name has to remove the folder in between.
fs::path bundle(const fs::path& root, const std::string& name, const std::string& plist,
                const std::vector<std::pair<std::string, std::string>>& resources) {
    const fs::path app = root / name;
    write_file(app / "Contents" / "Info.plist", plist);
    // Made explicitly so that the folder exists even when `resources` is empty.
    fs::create_directories(app / "Contents" / "Resources");
    for (const auto& [n, bytes] : resources) write_file(app / "Contents" / "Resources" / n, bytes);
    return app;
}

// Gives the channel values as text separated by spaces, four of them for a picture with alpha. The
// path is put between single quotes, so it must not contain one.
std::string pixel(const std::string& file, int x, int y) {
    return sh_out(fmt::format("vips getpoint '{}' {} {}", file, x, y));
}

// The order of the members matters: the cache opens inside `dir`, and at the end its reference is
// dropped before the temporary folder is removed.
struct Env {
    korvel::testing::TempDir dir{"korvel-app-icons"};
    std::shared_ptr<artifact_cache::ArtifactCacheState> cache =
        artifact_cache::ArtifactCacheState::open(dir.path() / "cache");
    std::string icon(const fs::path& app, uint32_t size) {
        return app_icon::get_or_create_app_icon(*cache, app.string(), size);
    }
};

}  // namespace

TEST(Icns, EntriesAndTheBestForEachSize) {
    korvel::testing::TempDir d;
    const std::string file = sample_icns(d.path());
    std::vector<std::string> types;
    for (const auto& e : icns::list_entries(file)) types.push_back(e.type);
    // The table of contents and the mask are not listed: neither is an icon by itself, though the
    // mask still supplies the alpha of il32.
    EXPECT_EQ(types, (std::vector<std::string>{"il32", "ic08", "ic09"}));
    struct Case {
        uint32_t size;
        std::string colour;  // r g b a of the middle pixel
    };
    // 32 matches an entry, 16 takes the next larger one (32), 100 takes 256 and 300 takes 512.
    // 1024 is larger than any entry, so the largest is scaled up. The colours differ, so the
    // middle pixel tells which entry was used.
    for (const auto& c : std::vector<Case>{{32, "0 255 0 128"},
                                           {16, "0 255 0 128"},
                                           {100, "0 0 255 255"},
                                           {300, "255 0 0 255"},
                                           {1024, "255 0 0 255"}}) {
        const fs::path out = d / fmt::format("out-{}.png", c.size);
        write_file(out, icns::to_png(file, c.size));
        EXPECT_EQ(dims(out), fmt::format("{0}x{0}", c.size));
        // JPEG 2000 is lossy: a channel may be off by a little.
        int got[4], want[4];
        const std::string at = pixel(out.string(), static_cast<int>(c.size / 2), static_cast<int>(c.size / 2));
        ASSERT_EQ(std::sscanf(at.c_str(), "%d %d %d %d", got, got + 1, got + 2, got + 3), 4) << at;
        ASSERT_EQ(std::sscanf(c.colour.c_str(), "%d %d %d %d", want, want + 1, want + 2, want + 3), 4);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 3) << c.size << ": " << at;
    }
    EXPECT_EQ(error_of([] { icns::to_png("icnx\0\0\0\x08", 32); }),
              "Invalid icns: the file does not start with \"icns\"");
    // The data begins with a PNG signature, so it is recognised as a picture and fails only in the
    // decoder. The message has to name the entry that failed.
    EXPECT_TRUE(error_of([] {
                    icns::to_png(icns_of({entry("ic08", "\x89PNG\r\n\x1a\nbroken")}), 32);
                }).starts_with("No icon in the icns file could be decoded: Failed to decode ic08 icon: "));
    std::string cut = icns_of({entry("ic08", "xxxx")});
    // Bytes 8 to 11 hold the type and 12 to 15 the length, so this changes the lowest length byte
    // from 12 to 100 in a file of 20 bytes.
    cut[15] = 100;  // the entry claims more than the file holds
    EXPECT_TRUE(error_of([&] { icns::list_entries(cut); }).starts_with("Invalid icns: the entry at byte 8"));
}

TEST(AppIcon, IconFileLookupInOrder) {
    Env e;
    const std::string icns = sample_icns(e.dir.path());
    struct Case {
        const char* name;
        std::string plist;
        std::vector<std::pair<std::string, std::string>> files;
    };
    // Nested far deeper than any Info.plist: not read at all (libplist would recurse on it), so the
    // bundle is treated as naming no icon.
    std::string deep =
        "<?xml version=\"1.0\"?><plist "
        "version=\"1.0\"><dict><key>CFBundleIconFile</key><string>Deep</string><key>x</key>";
    // The tags are balanced, so the document is well formed and depth is the one thing that can
    // rule it out.
    for (int i = 0; i < 100000; ++i) deep += "<array>";
    for (int i = 0; i < 100000; ++i) deep += "</array>";
    deep += "</dict></plist>";
    const std::string junk = "not an icon";
    // Where junk lies beside the real icon, picking it would end in an error instead of a picture.
    // In the nested case the key names Deep.icns, which is junk, so success proves that the key
    // was not used.
    const std::vector<Case> cases = {
        {"named without extension", xml_plist("AppIcon"), {{"AppIcon.icns", icns}, {"Other.icns", junk}}},
        {"no key: AppIcon.icns", xml_plist(std::nullopt), {{"AppIcon.icns", icns}, {"Zed.icns", junk}}},
        {"no key: a file named AppIcon", xml_plist(std::nullopt), {{"AppIcon", icns}}},
        {"no key: the first .icns of the listing",
         xml_plist(std::nullopt),
         {{"Whatever.icns", icns}, {"readme.txt", junk}}},
        {"upper-case extension", xml_plist("Icon.ICNS"), {{"Icon.ICNS", icns}}},
        {"binary plist, spaces trimmed", binary_plist("  Shiny.icns \n"), {{"Shiny.icns", icns}}},
        {"too deeply nested: no key read", deep, {{"AppIcon.icns", icns}, {"Deep.icns", junk}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new bundle name for each case keeps a cached icon of an earlier case from answering.
        const fs::path app = bundle(e.dir.path(), fmt::format("case{}.app", n++), c.plist, c.files);
        std::string png;
        EXPECT_EQ(error_of([&] { png = e.icon(app, 64); }), "no error") << c.name;
        // Still empty when the call above threw; that failure is already recorded and there is no
        // file to inspect.
        if (png.empty()) continue;
        EXPECT_EQ(dims(png), "64x64") << c.name;
        // 64 is served from the blue 256 entry. That entry is a PNG, so the colour can be compared
        // exactly.
        EXPECT_EQ(pixel(png, 32, 32), "0 0 255 255") << c.name;
        // The file lies in a version folder inside the provider's folder, so the provider name is
        // two levels up.
        EXPECT_EQ(fs::path(png).parent_path().parent_path().filename(), "app-icon");
    }
}

TEST(AppIcon, RefusedNamesErrorsAndCache) {
    Env e;
    const std::string icns = sample_icns(e.dir.path());
    // A real icon outside the bundle. From bad.app/Contents/Resources three steps up lead to this
    // folder, so without the refusal the first name below would be converted without an error.
    write_file(e.dir / "secret.icns", icns);
    // A usable AppIcon.icns is present each time, so the error also shows that a refused name ends
    // the lookup and does not fall back to the default icon.
    for (const char* bad : {"../../../secret.icns", "sub/AppIcon", "..", "...icns"}) {
        const fs::path app = bundle(e.dir.path(), "bad.app", xml_plist(bad), {{"AppIcon.icns", icns}});
        EXPECT_EQ(error_of([&] { e.icon(app, 32); }), fmt::format("Invalid icon file name in Info.plist: {}", bad));
        fs::remove_all(app);
    }
    EXPECT_EQ(error_of([&] { e.icon(e.dir / "none.app", 32); }), "App does not exist");
    fs::create_directories(e.dir / "empty.app");
    EXPECT_EQ(error_of([&] { e.icon(e.dir / "empty.app", 32); }), "Contents/Info.plist not found");
    const fs::path missing = bundle(e.dir.path(), "missing.app", xml_plist("Missing"), {{"notes.txt", "x"}});
    // The name in the plist had no extension; the message shows the name after .icns was added.
    EXPECT_EQ(error_of([&] { e.icon(missing, 32); }), "Icon file not found: Missing.icns");

    // A hit converts nothing: a spoiled icon file does not matter until the bundle changes.
    const fs::path app = bundle(e.dir.path(), "ok.app", xml_plist("AppIcon"), {{"AppIcon.icns", icns}});
    const std::string first = e.icon(app, 48);
    // Rewriting a file inside Resources leaves the modification time of the .app folder alone, and
    // that time is what decides whether the cached icon still holds.
    write_file(app / "Contents" / "Resources" / "AppIcon.icns", "spoiled");
    EXPECT_EQ(e.icon(app, 48), first);
    struct utimbuf t {
        2000000, 2000000
    };
    ::utime(app.c_str(), &t);
    // The new folder time makes the old result unusable, so the spoiled file is now read and its
    // error appears.
    EXPECT_EQ(error_of([&] { e.icon(app, 48); }), "Invalid icns: the file does not start with \"icns\"");
    // This also covers the conversion that has just failed: it must leave no temporary file
    // behind.
    for (const auto& f : fs::directory_iterator(fs::path(first).parent_path()))
        EXPECT_EQ(f.path().filename().string().find(".tmp."), std::string::npos);
    // The icon file is still spoiled here, so getting this message shows that the size is checked
    // before the icon is read.
    EXPECT_EQ(error_of([&] { e.icon(app, 0); }), "Icon size must be at least 1 pixel");

    lib::CommandTable table;
    commands::register_thumbnail_commands(table);
    korvel::testing::FakeApp fake;
    const nlohmann::json args = {{"path", missing.string()}, {"size", 32}};
    // The bundle would fail as well, but the missing cache is reported first. The same arguments
    // reach the icon lookup once the cache is registered.
    EXPECT_EQ(korvel::testing::invoke(table, fake, "get_app_icon_cmd", args).text, "Artifact Cache is not active");
    ASSERT_TRUE(artifact_cache::register_artifact_cache(fake, e.cache));
    EXPECT_EQ(korvel::testing::invoke(table, fake, "get_app_icon_cmd", args).text, "Icon file not found: Missing.icns");
    write_file(app / "Contents" / "Resources" / "AppIcon.icns", icns);
    // The folder keeps the time set above, but size 20 has not been asked for yet, so the restored
    // icon is converted now.
    auto a = korvel::testing::invoke(table, fake, "get_app_icon_cmd", {{"path", app.string()}, {"size", 20}});
    ASSERT_EQ(a.kind, korvel::testing::Answer::Json) << a.text;
    EXPECT_EQ(dims(a.value.get<std::string>()), "20x20");
}
