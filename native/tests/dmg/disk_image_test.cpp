// Disk images made here: ISO 9660 (genisoimage) and FAT (mkfs.fat, mtools) file systems wrapped in a
// UDIF written by the test, with and without an icon resource: the trailer and partition map, the
// attach into a private folder and the detach, the application inside, the refused install, and the
// icon thumbnail with its miss marker.
#include <sys/stat.h>

#include "macos_app/support.hpp"
#include "commands/registry.hpp"
#include "artifact_cache/registration.hpp"
#include "commands/thumbnails.hpp"
#include "services/dmg/attach.hpp"
#include "services/dmg/icon.hpp"
#include "services/dmg/udif.hpp"
#include "lib/command_table.hpp"
#include "services/thumbnails/thumbnails.hpp"
#include "services/archive/extract.hpp"
#include "support/fake_app.hpp"
#include "support/small_volume.hpp"

using namespace korvel;
using namespace korvel::services::dmg;
using namespace apps_test;

namespace {

// A volume tree with an application bundle at `app_rel`.
fs::path volume(const fs::path& root, const std::string& app_rel) {
    const fs::path tree = root / "tree";
    fs::remove_all(tree);
    fs::create_directories(tree);
    write_file(tree / "ReadMe.txt", "read me");
    if (!app_rel.empty()) {
        const fs::path app = tree / app_rel;
        write_file(app / "Contents/Info.plist",
                   info_plist({{"CFBundleIdentifier", "com.example.tool"}, {"CFBundleShortVersionString", "3.0"}}));
        write_file(app / "Contents/MacOS/" / fs::path(app_rel).stem(), thin_macho(0x0100000c, 0));
    }
    return tree;
}

fs::path dmg(const fs::path& root, const std::string& name, const std::string& app_rel,
             const std::vector<std::pair<std::string, std::string>>& res = {}) {
    const fs::path tree = volume(root, app_rel);
    const fs::path out = root / name;
    write_file(out, udif_of(iso_of(tree, root / (name + ".iso")), res));
    return out;
}

std::string icns_png(const fs::path& dir, const std::string& colour, int size) {
    const fs::path p = dir / fmt::format("{}.png", colour);
    sh(fmt::format("ffmpeg -v error -y -f lavfi -i color=c={}:s={}x{},format=rgba -frames:v 1 {}", colour, size, size,
                   q(p)));
    const std::string png = read_file(p);
    const std::string entry = "ic07" + be32(static_cast<uint32_t>(png.size() + 8)) + png;
    return "icns" + be32(static_cast<uint32_t>(entry.size() + 8)) + entry;
}

}  // namespace

TEST(Udif, TrailerAndPartitionMap) {
    korvel::testing::TempDir dir{"korvel-udif"};
    const fs::path image = dmg(dir.path(), "Tool.dmg", "Tool.app");
    const Udif u = read_udif(image.string());
    EXPECT_EQ(u.version, 4u);
    ASSERT_EQ(u.partitions.size(), 1u);
    EXPECT_EQ(u.partitions[0].name, "whole disk (Apple_ISO : 0)");
    EXPECT_EQ(u.partitions[0].attributes, "0x0050");
    EXPECT_EQ(u.expanded_bytes(), fs::file_size(dir / "Tool.dmg.iso"));
    EXPECT_EQ(pick_icon_resource(u), std::nullopt);

    write_file(dir / "plain.dmg", std::string(4096, 'z'));
    EXPECT_EQ(error_of([&] { read_udif((dir / "plain.dmg").string()); }), "not a disk image: no koly trailer");
    std::string cut = read_file(image);
    cut.replace(cut.size() - 512 + 216, 8, be64(cut.size()));  // the partition map past the end
    write_file(dir / "cut.dmg", cut);
    EXPECT_EQ(error_of([&] { read_udif((dir / "cut.dmg").string()); }),
              "damaged disk image: the partition map lies outside the file");
}

TEST(DiskImage, AttachFindAppDetachAndInstallRefusal) {
    korvel::testing::TempDir dir{"korvel-dmg"};
    // Attaching keeps a free-space reserve: on a volume of its own, however full the machine's disk.
    korvel::testing::SmallVolume vol(dir / "vol", 256u << 20);
    const std::string root = (vol.path() / "attached").string();
    const fs::path image = dmg(dir.path(), "Tool.dmg", "Tool.app");
    const MountResult m = mount_dmg(image.string(), root);
    EXPECT_EQ(m.device, "unknown");
    EXPECT_EQ(fs::path(m.mount_point).parent_path(), root);
    EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(read_file(fs::path(m.mount_point) / "ReadMe.txt"), "read me");
    EXPECT_EQ(find_app_in_mount(m.mount_point), m.mount_point + "/Tool.app");
    // Only folders attached here detach; another path is refused and left alone.
    EXPECT_EQ(error_of([&] { unmount_dmg(dir.path().string()); }),
              fmt::format("Failed to unmount DMG: {} is not an attached disk image", dir.path().string()));
    EXPECT_TRUE(fs::exists(image));
    unmount_dmg(m.mount_point);
    EXPECT_FALSE(fs::exists(m.mount_point));
    EXPECT_EQ(error_of([&] { unmount_dmg(m.mount_point); }).rfind("Failed to unmount DMG: ", 0), 0u);

    const DmgAppInfo info = get_dmg_app_info(image.string(), root);
    EXPECT_EQ(info.app_name, "Tool");
    EXPECT_EQ(info.dmg_size, fs::file_size(image));
    ASSERT_TRUE(info.app_metadata);
    EXPECT_EQ(info.app_metadata->version, "3.0");
    EXPECT_EQ(info.app_metadata->architectures, std::vector<std::string>{"arm64"});
    EXPECT_TRUE(fs::is_empty(root));  // detached again

    struct Case {
        std::string app_rel;
        std::optional<std::string> name;
    };
    for (const Case& c : std::vector<Case>{{"Sub/My.Tool.app", "My.Tool"},
                                           {"A/B/Deep.app", std::nullopt},
                                           {"", std::nullopt},
                                           {"Upper.APP", std::nullopt}}) {
        const fs::path im = dmg(dir.path(), "case.dmg", c.app_rel);
        const auto i = get_dmg_app_info(im.string(), root);
        EXPECT_EQ(i.app_name, c.name) << c.app_rel;
        EXPECT_EQ(i.app_metadata.has_value(), c.name.has_value()) << c.app_rel;
        EXPECT_TRUE(fs::is_empty(root));
    }
    // A top-level bundle wins over one in a folder listed first.
    {
        const fs::path tree = volume(dir.path(), "Top.app");
        write_file(tree / "AAA/Inner.app/Contents/Info.plist", info_plist({}));
        write_file(dir / "two.dmg", udif_of(iso_of(tree, dir / "two.iso")));
        EXPECT_EQ(get_dmg_app_info((dir / "two.dmg").string(), root).app_name, "Top");
    }
    // A FAT volume made with mkfs.fat and mtools.
    {
        const fs::path img = dir / "fat.img";
        sh(fmt::format(
            "truncate -s 2M {0} && mkfs.fat -n FATVOL {0} >/dev/null && mmd -i {0} ::/Fat.app ::/Fat.app/Contents && "
            "printf x | mcopy -i {0} - ::/Fat.app/Contents/Info.plist",
            q(img)));
        write_file(dir / "fat.dmg", udif_of(read_file(img)));
        EXPECT_EQ(get_dmg_app_info((dir / "fat.dmg").string(), root).app_name, "Fat");
    }

    EXPECT_EQ(error_of([&] { mount_dmg((dir / "missing.dmg").string(), root); }), "DMG file does not exist");
    write_file(dir / "plain.dmg", "just text, no image");
    EXPECT_EQ(error_of([&] { get_dmg_app_info((dir / "plain.dmg").string(), root); }),
              "Failed to mount DMG: not a disk image: no koly trailer");
    EXPECT_EQ(error_of([&] { install_dmg_app(image.string()); }), kInstallRefusal);
    EXPECT_EQ(error_of([&] { install_dmg_app((dir / "missing.dmg").string()); }), "DMG file does not exist");
    EXPECT_TRUE(fs::is_empty(root));
}

TEST(DiskImage, IconThumbnailAndMissMarker) {
    korvel::testing::TempDir dir{"korvel-dmg-icon"};
    auto cache = artifact_cache::ArtifactCacheState::open(dir.path() / "cache");
    const std::string small = icns_png(dir.path(), "red", 64), big = icns_png(dir.path(), "blue", 128);
    const fs::path image =
        dmg(dir.path(), "Icon.dmg", "",
            {{"icns", small}, {"icns", "not an icon at all, but the longest entry of them all"}, {"icns", big}});
    const std::string png = get_or_create_dmg_thumbnail(*cache, image.string(), 48);
    EXPECT_EQ(dims(png), "48x48");
    EXPECT_EQ(sh_out(fmt::format("vips getpoint {} 24 24", q(png))).substr(0, 5), "0 0 2");  // blue: the longer icon
    EXPECT_EQ(get_or_create_dmg_thumbnail(*cache, image.string(), 48), png);
    EXPECT_NE(get_or_create_dmg_thumbnail(*cache, image.string(), 96), png);
    for (auto& f : fs::directory_iterator(fs::path(png).parent_path()))
        EXPECT_EQ(f.path().string().find(".tmp."), std::string::npos);

    // No icon: a marker, then the same answer from the marker (even once the image gains an icon
    // with the same time).
    const fs::path plain = dmg(dir.path(), "Plain.dmg", "Tool.app");
    EXPECT_EQ(error_of([&] { get_or_create_dmg_thumbnail(*cache, plain.string(), 48); }), "DMG_THUMBNAIL_MISS");
    struct stat st {};
    ::stat(plain.c_str(), &st);
    const auto key = dmg_thumbnail_key(plain.string(), services::thumbnails::system_time_to_millis(st.st_mtim), 48);
    EXPECT_TRUE(fs::exists(fs::path(png).parent_path() / (key + ".miss")));
    EXPECT_EQ(error_of([&] { get_or_create_dmg_thumbnail(*cache, plain.string(), 48); }), "DMG_THUMBNAIL_MISS");
    write_file(dir / "junk.dmg", "no image");
    EXPECT_EQ(error_of([&] { get_or_create_dmg_thumbnail(*cache, (dir / "junk.dmg").string(), 48); }),
              "DMG_THUMBNAIL_MISS");
    EXPECT_EQ(error_of([&] { get_or_create_dmg_thumbnail(*cache, dir.path().string(), 48); }), "Path is not a file");
    EXPECT_EQ(error_of([&] { get_or_create_dmg_thumbnail(*cache, (dir / "none.dmg").string(), 48); }),
              "DMG file does not exist");

    // Through the command table.
    lib::CommandTable table;
    commands::register_app_bundle_commands(table);
    korvel::testing::FakeApp fake;
    fake.cache = dir / "app-cache";
    const nlohmann::json args = {{"dmgPath", image.string()}, {"size", 32}};
    EXPECT_EQ(korvel::testing::invoke(table, fake, "get_dmg_thumbnail_cmd", args).text, "Artifact Cache is not active");
    ASSERT_TRUE(artifact_cache::register_artifact_cache(fake, cache));
    auto a = korvel::testing::invoke(table, fake, "get_dmg_thumbnail_cmd", args);
    ASSERT_EQ(a.kind, korvel::testing::Answer::Json) << a.text;
    EXPECT_EQ(dims(a.value.get<std::string>()), "32x32");
    auto info = korvel::testing::invoke(table, fake, "get_dmg_app_info_cmd", {{"dmgPath", plain.string()}});
    ASSERT_EQ(info.kind, korvel::testing::Answer::Bytes) << info.text;
    const auto j = nlohmann::ordered_json::parse(info.text);
    EXPECT_EQ(j["appName"], "Tool");
    EXPECT_EQ(j.begin().key(), "appName");
    auto mount = korvel::testing::invoke(table, fake, "mount_dmg_cmd", {{"dmgPath", plain.string()}});
    ASSERT_EQ(mount.kind, korvel::testing::Answer::Bytes) << mount.text;
    const std::string mp = nlohmann::json::parse(mount.text)["mountPoint"];
    EXPECT_TRUE(fs::exists(fs::path(mp) / "Tool.app"));
    EXPECT_EQ(korvel::testing::invoke(table, fake, "unmount_dmg_cmd", {{"mountPoint", mp}}).kind,
              korvel::testing::Answer::Json);
    EXPECT_FALSE(fs::exists(mp));
    EXPECT_EQ(korvel::testing::invoke(table, fake, "install_dmg_app_cmd", {{"dmgPath", plain.string()}}).text,
              kInstallRefusal);
}

// What 7zz writes is counted while it runs, on a small volume of the test's own: a 10 KB image of
// 401 hard links to one 5 MB extent writes nothing when previewed, is refused by its declared sizes
// when attached, and is stopped by the count when its sizes are not known; the volume keeps its
// reserve (5 % of 300 MiB) throughout, short of at most one write: 7zz waits at each write until it is
// counted, so a busy machine that runs the counting thread late cannot let it write on.
TEST(DiskImage, WhatSevenZipWritesIsBounded) {
    korvel::testing::TempDir dir{"korvel-dmg"};
    korvel::testing::SmallVolume small(dir / "small", 300u << 20);
    const uint64_t reserve = small.size() / 20;
    const fs::path tree = dir / "t";
    sh(fmt::format("mkdir {0} && head -c 5000000 /dev/zero > {0}/z0 && for i in $(seq 400); do ln {0}/z0 {0}/z$i; done",
                   q(tree)));
    const fs::path bomb = dir / "Bomb.dmg";
    write_file(bomb, udif_of(iso_of(tree, dir / "t.iso")));
    ASSERT_LT(fs::file_size(bomb), 64u * 1024);
    const std::string root = (small.path() / "attached").string();

    const uint64_t before = small.free();
    DmgAppInfo info;
    const uint64_t least = small.least_free_while([&] { info = get_dmg_app_info(bomb.string(), root); });
    EXPECT_EQ(info.app_name, std::nullopt);
    EXPECT_GE(least + (1u << 20), before);  // nothing extracted for the preview
    EXPECT_TRUE(fs::is_empty(root));

    const std::string refused = error_of([&] { mount_dmg(bomb.string(), root); });
    EXPECT_EQ(refused.rfind("Failed to mount DMG: the image expands to more than ", 0), 0u) << refused;
    EXPECT_TRUE(fs::is_empty(root));

    // The sizes not known beforehand: 7zz is stopped once the volume reaches its reserve.
    fs::create_directories(small.path() / "out");
    std::string stopped;
    const uint64_t least_stopped = small.least_free_while([&] {
        stopped = error_of([&] {
            services::archive::extract_with_7zz(bomb.string(), (small.path() / "out").string(),
                                                "Failed to mount DMG: ", 0);
        });
    });
    EXPECT_EQ(
        stopped.rfind("Failed to mount DMG: not enough free space in the destination: the image needs more than ", 0),
        0u)
        << stopped;
    EXPECT_GE(least_stopped, reserve - (1u << 20)) << "least free " << least_stopped;
    EXPECT_TRUE(fs::is_empty(small.path() / "out"));
}

// A symbolic link whose target leaves the volume is skipped; the rest of the image attaches.
TEST(DiskImage, AnEscapingLinkIsSkipped) {
    korvel::testing::TempDir dir{"korvel-dmg"};
    const fs::path tree = volume(dir.path(), "Tool.app");
    fs::create_symlink("../../../../outside", tree / "up");
    fs::create_symlink("ReadMe.txt", tree / "near");
    const fs::path image = dir / "links.dmg";
    write_file(image, udif_of(iso_of(tree, dir / "links.iso")));
    korvel::testing::SmallVolume vol(dir / "vol", 256u << 20);
    const std::string root = (vol.path() / "attached").string();
    const MountResult m = mount_dmg(image.string(), root);
    EXPECT_EQ(read_file(fs::path(m.mount_point) / "ReadMe.txt"), "read me");
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(m.mount_point) / "up")));
    EXPECT_EQ(get_dmg_app_info(image.string(), root).app_name, "Tool");
    unmount_dmg(m.mount_point);
}
