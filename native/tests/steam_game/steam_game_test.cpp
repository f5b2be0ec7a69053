// Game folders of a Steam library: a fake library tree and "appinfo.vdf" files written here by the
// format, then the folder test, the app id and manifest rules, the binary reader and its index, the
// artwork choice, the local play statistics and the whole record.
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <malloc.h>

#include <fstream>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's runtime count of live heap bytes.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <gtest/gtest.h>

#include "services/steam_game/appinfo.hpp"
#include "services/steam_game/game.hpp"
#include "services/steam_game/vdf.hpp"
#include "support/temp_dir.hpp"
#include "utils/error.hpp"

namespace fs = std::filesystem;
using namespace korvel::services::steam_game;
using korvel::testing::TempDir;

namespace {

void write(const fs::path& p, std::string_view s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

// Key-value data of the binary format, version 28 (keys inline) or 29 (keys in the table).
struct Kv {
    bool v29 = false;
    std::vector<std::string>* table = nullptr;
    std::string b;

    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
    }
    void key(const std::string& k) {
        if (!v29) {
            b += k;
            b.push_back('\0');
            return;
        }
        auto it = std::find(table->begin(), table->end(), k);
        if (it == table->end()) it = table->insert(table->end(), k);
        u32(static_cast<uint32_t>(it - table->begin()));
    }
    Kv& open(const std::string& k) { return b.push_back('\0'), key(k), *this; }
    Kv& close() { return b.push_back('\x08'), *this; }
    Kv& str(const std::string& k, const std::string& v) {
        b.push_back('\x01');
        key(k);
        b += v;
        b.push_back('\0');
        return *this;
    }
    Kv& num(const std::string& k, uint32_t v) { return b.push_back('\x02'), key(k), u32(v), *this; }
};

// An app's tree: appinfo { appid, common { name, type, oslist, library_assets … }, extended { … } }.
struct App {
    uint32_t id;
    std::string data;  // a whole block, ended by its type 8
};

std::string le32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

std::string appinfo_file(bool v29, const std::vector<App>& apps, const std::vector<std::string>& table,
                         bool terminate = true) {
    std::string f = le32(v29 ? 0x07564429 : 0x07564428) + le32(1);
    const size_t table_at_field = f.size();
    if (v29) f += std::string(8, '\0');
    for (const auto& a : apps) {
        f += le32(a.id) + le32(static_cast<uint32_t>(60 + a.data.size()));
        f += std::string(60, 'h');
        f += a.data;
    }
    if (terminate) f += le32(0);
    if (v29) {
        const uint64_t at = f.size();
        for (int i = 0; i < 8; ++i) f[table_at_field + i] = static_cast<char>(at >> (8 * i));
        f += le32(static_cast<uint32_t>(table.size()));
        for (const auto& k : table) f += k + std::string(1, '\0');
    }
    return f;
}

App game_app(bool v29, std::vector<std::string>* table, uint32_t id, const std::string& name) {
    Kv k{v29, table};
    k.open("appinfo").num("appid", id);
    k.open("common").open("name").str("english", name).str("french", "Le " + name).close();
    k.str("type", "Game").str("oslist", "windows,linux");
    k.open("library_assets")
        .str("library_capsule", "en")
        .str("library_hero", "en")
        .str("library_logo", "logo.png")
        .close();
    k.close();
    k.open("extended")
        .str("developer", "Dev Co")
        .str("publisher", "Pub Co")
        .str("homepage", "https://example.org/")
        .close();
    k.close().close();
    return {id, k.b};
}

// A library "<root>/steamapps/common/<game>" with its manifest.
struct Library {
    TempDir dir{"korvel-steam"};
    fs::path root = dir.path() / "Library";
    fs::path steamapps = root / "steamapps";
    fs::path common = steamapps / "common";

    fs::path game(const std::string& name, std::optional<uint32_t> id, const std::string& manifest_name = "") {
        fs::path g = common / name;
        fs::create_directories(g);
        if (id)
            write(steamapps / ("appmanifest_" + std::to_string(*id) + ".acf"),
                  "\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::to_string(*id) + "\"\n\t\"name\"\t\t\"" +
                      (manifest_name.empty() ? name : manifest_name) + "\"\n\t\"installdir\"\t\t\"" + name +
                      "\"\n\t\"SizeOnDisk\"\t\t\"123456\"\n\t\"LastUpdated\"\t\t\"1700000000\"\n\t\"buildid\"\t\t\"42\""
                      "\n}\n");
        return g;
    }
};

// Bytes of live heap allocations (the sanitizer's count when it owns the heap: its quarantine keeps
// freed blocks resident, so the process's resident size would count churn, not what is held).
size_t live_heap_bytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// A home without any client installation, so that only the library's own files count.
struct IsolatedHome {
    TempDir home{"korvel-steam-home"};
    std::string old = getenv("HOME") ? getenv("HOME") : "";
    IsolatedHome() { setenv("HOME", home.path().c_str(), 1); }
    ~IsolatedHome() { setenv("HOME", old.c_str(), 1); }
};

}  // namespace

TEST(SteamGameFolder, FolderTestAndRefusals) {
    IsolatedHome h;
    Library lib;
    const fs::path game = lib.game("Portal", 400);
    fs::create_directories(game / "Sub");
    fs::create_directories(lib.dir.path() / "STEAMAPPS" / "Common" / "Caps");
    fs::create_directories(lib.dir.path() / "steamapps" / "commonx" / "Other");
    write(lib.common / "file.txt", "x");
    EXPECT_TRUE(is_steam_common_game_path(game));
    EXPECT_TRUE(is_steam_common_game_path(game.string() + "/"));
    EXPECT_TRUE(is_steam_common_game_path(lib.dir.path() / "STEAMAPPS" / "Common" / "Caps"));
    struct Case {
        fs::path path;
        const char* error;
    } cases[] = {
        {lib.dir.path(), "Not a direct steamapps/common game folder"},
        {game / "Sub", "Not a direct steamapps/common game folder"},
        {lib.dir.path() / "steamapps" / "commonx" / "Other", "Not a direct steamapps/common game folder"},
        {lib.common / "file.txt", "Path is not a directory"},
        {lib.common / "missing", "Path is not a directory"},
    };
    for (const auto& c : cases) {
        try {
            get_steam_game_preview(c.path);
            ADD_FAILURE() << c.path << " was accepted";
        } catch (const korvel::Error& e) {
            EXPECT_STREQ(e.what(), c.error) << c.path;
        }
    }
}

TEST(SteamGameFolder, ManifestKeysAndNumbers) {
    const std::string acf =
        "\"AppState\" { \"name\" \"First\" \"sub\" { \"name\"\n\t\"Second\" } \"SizeOnDisk\" \"  77 \""
        " \"LastUpdated\" \"1 2\" \"buildid\" \"-3\" \"big\" \"18446744073709551616\" \"plus\" \"+5\" \"glued\"\"x\" }";
    EXPECT_EQ(acf_field(acf, "name"), "Second");
    EXPECT_EQ(parse_u64_field(acf, "SizeOnDisk"), 77u);
    EXPECT_EQ(parse_u64_field(acf, "LastUpdated"), std::nullopt);
    EXPECT_EQ(parse_u64_field(acf, "buildid"), std::nullopt);
    EXPECT_EQ(parse_u64_field(acf, "big"), std::nullopt);
    EXPECT_EQ(parse_u64_field(acf, "plus"), 5u);
    EXPECT_EQ(acf_field(acf, "glued"), std::nullopt);  // the value must follow white space
    EXPECT_EQ(acf_field(acf, "Name"), std::nullopt);   // exact case
}

TEST(SteamGameFolder, AppIdFromTheFileOrTheManifests) {
    IsolatedHome h;
    Library lib;
    // "installdir" matches without regard to case, also beyond ASCII.
    const fs::path game = lib.game("Ärger", 10);
    write(lib.steamapps / "appmanifest_10.acf", "\"appid\" \"10\" \"installdir\" \"äRGER\" \"name\" \"Manifest Name\"");
    write(lib.steamapps / "APPMANIFEST_11.acf", "\"appid\" \"11\" \"installdir\" \"Ärger\"");
    write(lib.steamapps / "appmanifest_.acf", "\"appid\" \"12\" \"installdir\" \"Other\"");
    struct Case {
        std::optional<std::string> appid_txt;
        nlohmann::json want;
    } cases[] = {
        {std::nullopt, 10}, {" 480 \r\nmore", 480},  // kept even though its manifest is missing
        {"abc", 10},        {"-5", 10},
        {"", 10},
    };
    for (const auto& c : cases) {
        fs::remove(game / "steam_appid.txt");
        if (c.appid_txt) write(game / "steam_appid.txt", *c.appid_txt);
        const auto r = get_steam_game_preview(game);
        EXPECT_EQ(r["appId"], c.want) << c.appid_txt.value_or("(none)");
        EXPECT_EQ(r["name"], "Manifest Name");
        EXPECT_EQ(r["installdir"], "äRGER");
    }
    EXPECT_EQ(find_app_id_from_manifests(lib.steamapps, "other")->app_id, 12u);  // "appmanifest_.acf" counts

    const fs::path lost = lib.game("Lost", std::nullopt);
    const auto r = get_steam_game_preview(lost);
    EXPECT_EQ(r["appId"], nullptr);
    EXPECT_EQ(r["errorHint"], "Could not resolve Steam app id (steam_appid.txt or appmanifest).");
    std::vector<std::string> keys;
    for (auto& [k, v] : r.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"appId", "name", "installdir", "sizeOnDisk", "lastUpdated", "buildId",
                                              "developer", "publisher", "gameType", "oslist", "homepage", "lastPlayed",
                                              "playtimeSeconds", "librarycacheRoot", "coverPath", "heroPath",
                                              "iconPath", "errorHint"}));
}

TEST(SteamAppInfo, BothVersionsAndTheExtract) {
    for (bool v29 : {false, true}) {
        TempDir d{"korvel-appinfo"};
        std::vector<std::string> table;
        // A first entry of the wanted id that is too short is skipped; the later one counts.
        App tiny{7, std::string(1, '\x08')};
        tiny.data = "";
        Kv other{v29, &table};
        other.open("appinfo").open("common").str("name", "Other").close().close().close();
        App a = game_app(v29, &table, 7, "Seven");
        write(d / "appinfo.vdf", appinfo_file(v29, {{5, other.b}, tiny, a}, table));
        const auto x = load_app_info_extract({d / "appinfo.vdf"}, 7);
        EXPECT_EQ(x.name, "Seven") << v29;
        EXPECT_EQ(x.type, "Game");
        EXPECT_EQ(x.oslist, "windows,linux");
        EXPECT_EQ(x.developer, "Dev Co");
        EXPECT_EQ(x.publisher, "Pub Co");
        EXPECT_EQ(x.homepage, "https://example.org/");
        EXPECT_EQ(x.art_hints, (std::vector<std::string>{"logo.png"}));
        EXPECT_EQ(load_app_info_extract({d / "appinfo.vdf"}, 99).name, std::nullopt);
    }
}

TEST(SteamAppInfo, ExtractRules) {
    auto j = nlohmann::json::parse(R"({"common":{"name":{"french":"Le Jeu","german":"Das Spiel"},"type":"Tool",
        "library_assets":{"a":"x_library_1.jpg","b":"  capsule_2.png  ","c":"no","d":{"e":"hero.webp"}},
        "library_hero":"header.jpg"},
      "extended":{"support_url":"https://support","publisher_url":"https://pub"}})");
    auto x = fill_from_app_map(j);
    EXPECT_EQ(x.name, "Le Jeu");  // no "english": the first language in key order
    EXPECT_EQ(x.art_hints, (std::vector<std::string>{"capsule_2.png", "header.jpg", "hero.webp", "x_library_1.jpg"}));
    EXPECT_EQ(x.homepage, "https://pub");
    EXPECT_EQ(json_value_as_opt_string(nlohmann::json(4294967295u)), "4294967295");
    // More than 80 artwork names: the first 80 in key order, and the later keys are not searched.
    nlohmann::json many = nlohmann::json::object();
    for (int i = 0; i < 100; ++i) many[fmt::format("k{:03}", i)] = fmt::format("{:03}_library.jpg", i);
    auto y = fill_from_app_map({{"common", {{"library_assets", many}, {"library_hero", "zzz_hero.jpg"}}}});
    ASSERT_EQ(y.art_hints.size(), 80u);
    EXPECT_EQ(y.art_hints.back(), "079_library.jpg");
    EXPECT_FALSE(asset_like_string("a.jp"));
    EXPECT_FALSE(asset_like_string("photo.jpeg"));
    EXPECT_TRUE(asset_like_string("HEADER"));
}

TEST(SteamAppInfo, DamagedFilesFailOrGiveNothing) {
    TempDir d{"korvel-appinfo-bad"};
    std::vector<std::string> none;
    App a = game_app(false, &none, 7, "Seven");
    const std::string good = appinfo_file(false, {a}, none);
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;  // null: an empty extract
    } cases[] = {
        {"another magic", le32(0x07564427) + good.substr(4), nullptr},
        {"cut in an entry", good.substr(0, good.size() - 30), nullptr},  // its end lies past the file's
        {"cut in the id", good.substr(0, 10), "appinfo VDF read past the end of its data"},
        {"unknown type", appinfo_file(false, {{7, std::string("\x09k\0", 3)}}, none),
         "appinfo VDF unknown field type: 9"},
        {"string without end", appinfo_file(false, {{7, std::string("\x01key\0value", 10)}}, none), "past the end"},
    };
    for (const auto& c : cases) {
        write(d / c.what, c.bytes);
        try {
            auto x = load_app_info_extract({d / c.what}, 7);
            EXPECT_EQ(c.error, nullptr) << c.what;
            EXPECT_EQ(x.name, std::nullopt) << c.what;
        } catch (const std::runtime_error& e) {
            ASSERT_NE(c.error, nullptr) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    // A 100,000-deep nest fails cleanly instead of exhausting the stack.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += std::string("\0k\0", 3);
    write(d / "deep", appinfo_file(false, {{7, deep}}, none));
    EXPECT_THROW(load_app_info_extract({d / "deep"}, 7), std::runtime_error);
    std::string text_deep;
    for (int i = 0; i < 100000; ++i) text_deep += "\"a\" { ";
    EXPECT_EQ(parse_vdf(text_deep), std::nullopt);
}

TEST(SteamAppInfo, OneIndexForConcurrentRequestsAndRenewedByTime) {
    TempDir d{"korvel-appinfo-index"};
    std::vector<std::string> none;
    std::vector<App> apps;
    for (uint32_t id = 1; id <= 300; ++id) apps.push_back(game_app(false, &none, id, "Game " + std::to_string(id)));
    const fs::path f = d / "appinfo.vdf";
    write(f, appinfo_file(false, apps, none));
    const uint64_t before = index_builds_for_tests();
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    for (uint32_t id = 1; id <= 32; ++id)
        threads.emplace_back([&, id] { right += load_app_info_extract({f}, id).name == "Game " + std::to_string(id); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(right.load(), 32);
    EXPECT_EQ(index_builds_for_tests() - before, 1u);

    // A rewrite with a new modification second is read anew; the cached entry of the old one is not used.
    apps[0] = game_app(false, &none, 1, "Renamed");
    write(f, appinfo_file(false, apps, none));
    struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) + 5, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    EXPECT_EQ(load_app_info_extract({f}, 1).name, "Renamed");
    EXPECT_EQ(index_builds_for_tests() - before, 2u);
}

TEST(SteamArt, CoverHeroAndIconChoice) {
    TempDir d{"korvel-steam-art"};
    const fs::path a = d / "a", b = d / "b";
    auto touch = [](const fs::path& p) { write(p, "img"); };
    // Flat tall cover beats a scanned one; a scanned library_hero stays over the flat hero.
    touch(a / "9_library_600x900.png");
    touch(a / "9" / "hash" / "library_600x900.jpg");
    touch(a / "9" / "library_hero.jpg");
    touch(a / "9_header.jpg");
    touch(a / "9_icon.png");
    auto r = resolve_art_paths({a}, 9);
    EXPECT_EQ(r.cover, a / "9_library_600x900.png");
    EXPECT_EQ(r.hero, a / "9" / "library_hero.jpg");
    EXPECT_EQ(r.icon, a / "9_icon.png");

    // Only a hero in the sub-folder: it is the provisional cover, replaced by a flat capsule.
    touch(b / "3" / "header_logo_free.jpg");
    r = resolve_art_paths({b}, 3);
    EXPECT_EQ(r.cover, b / "3" / "header_logo_free.jpg");
    EXPECT_EQ(r.hero, b / "3" / "header_logo_free.jpg");
    touch(b / "3_library_capsule.webp");
    EXPECT_EQ(resolve_art_paths({b}, 3).cover, b / "3_library_capsule.webp");

    // The first folder has only an icon: the second folder's capsule is the cover, its icon none, so the
    // first icon stays.
    touch(a / "4_icon.jpg");
    touch(b / "4_library_capsule.jpg");
    r = resolve_art_paths({a, b}, 4);
    EXPECT_EQ(r.cover, b / "4_library_capsule.jpg");
    EXPECT_EQ(r.icon, a / "4_icon.jpg");

    // Only a flat hero and an icon.
    touch(b / "5_library_hero.jpg");
    touch(b / "5_icon.png");
    r = resolve_art_paths({b}, 5);
    EXPECT_EQ(r.cover, b / "5_library_hero.jpg");
    EXPECT_EQ(r.hero, b / "5_library_hero.jpg");

    // Hints: a climbing hint gives no direct candidate, its nested one stays in the app's folder.
    touch(d / "outside_library_600x900.jpg");
    touch(a / "6" / "x" / "outside_library_600x900.jpg");
    EXPECT_EQ(resolve_cover_from_appinfo_hints({a}, 6, {"../x/outside_library_600x900.jpg"}),
              a / "6" / "x" / "outside_library_600x900.jpg");
    EXPECT_EQ(resolve_cover_from_appinfo_hints({a}, 6, {"../outside_library_600x900.jpg"}), std::nullopt);
    EXPECT_EQ(cover_score_from_path_buf("/x/header_logo.jpg"), 10);
}

TEST(SteamPlayStats, UsersFilesAndSums) {
    IsolatedHome h;
    Library lib;
    const fs::path game = lib.game("Game", 70);
    auto config = [&](const std::string& user, const std::string& app_block) {
        write(lib.root / "userdata" / user / "config" / "localconfig.vdf",
              "\"UserLocalConfigStore\"\n{\n \"Software\" { \"Valve\" { \"Steam\" { \"apps\" { \"70\" {" + app_block +
                  "} } } } }\n}\n");
    };
    config("1001", "\"PlaytimeSeconds\" \"1000\" \"LastPlayed\" \"100\"");
    config("1002", "\"Playtime\" \"90\" \"LastPlayed\" \"200\"");
    config("1003", "\"PlaytimeSeconds\" \"0\"");
    auto s = aggregate_local_play_stats(game, lib.root, 70);
    EXPECT_EQ(s.playtime_seconds, 1000u + 5400u);
    EXPECT_EQ(s.last_played, 200u);

    // Only a zero time with a last-played value: the time stays absent.
    fs::remove_all(lib.root / "userdata");
    config("1", "\"PlaytimeSeconds\" \"0\" \"LastPlayed\" \"300\"");
    s = aggregate_local_play_stats(game, lib.root, 70);
    EXPECT_EQ(s.playtime_seconds, std::nullopt);
    EXPECT_EQ(s.last_played, 300u);

    // More than 48 user folders: the most recent user (named by its 64-bit id in loginusers.vdf, its
    // folder by the account id) is always read.
    fs::remove_all(lib.root / "userdata");
    for (int i = 0; i < 60; ++i) config("a" + std::to_string(i), "\"PlaytimeSeconds\" \"1\"");
    const uint64_t steam64 = (uint64_t(0x01100001) << 32) | 999;
    config("999", "\"PlaytimeSeconds\" \"100000\"");
    write(lib.root / "config" / "loginusers.vdf",
          "\"users\"\n{\n \"" + std::to_string(steam64) + "\"\n {\n  \"MostRecent\" \"1\"\n }\n}\n");
    s = aggregate_local_play_stats(game, lib.root, 70);
    EXPECT_EQ(s.playtime_seconds, 100000u + 47u);

    EXPECT_EQ(extract_libraryfolder_paths("\"0\" { \"path\" \"C:\\\\Games\\\\Steam\" } \"1\" { \"path\"\t\"/mnt/x\" }"),
              (std::vector<std::string>{"C://Games//Steam", "/mnt/x"}));
}

// An app cache cut short (as the client leaves it while rewriting it) leaves the fields that come
// from it null; the folder, size and build from the manifest stay.
TEST(SteamGamePreview, ADamagedAppCacheGivesTheOtherFields) {
    IsolatedHome h;
    std::vector<std::string> none;
    const std::string good = appinfo_file(false, {game_app(false, &none, 7, "Seven")}, none);
    for (size_t cut : {size_t{14}, size_t{50}}) {
        Library lib;
        const fs::path game = lib.game("Seven Folder", 7, "Seven From Manifest");
        write(lib.root / "appcache" / "appinfo.vdf", good.substr(0, cut));
        nlohmann::ordered_json p;
        ASSERT_NO_THROW(p = get_steam_game_preview(game)) << cut;
        EXPECT_EQ(p["name"], "Seven From Manifest") << cut;
        EXPECT_EQ(p["sizeOnDisk"], 123456) << cut;
        EXPECT_EQ(p["buildId"], 42) << cut;
        EXPECT_EQ(p["developer"], nullptr) << cut;
    }
}

TEST(SteamGamePreview, WholeRecordAndManyAtOnceInLittleMemory) {
    IsolatedHome h;
    Library lib;
    std::vector<std::string> table;
    std::vector<App> apps;
    for (uint32_t id = 1; id <= 200; ++id) apps.push_back(game_app(true, &table, id, "Game " + std::to_string(id)));
    // Many other apps make the file large (as the client's is): reading it whole per request would show.
    for (uint32_t id = 10000; id < 12000; ++id) {
        Kv pad{true, &table};
        pad.open("appinfo").str("pad", std::string(10000, 'p')).close().close();
        apps.push_back({id, pad.b});
    }
    write(lib.root / "appcache" / "appinfo.vdf", appinfo_file(true, apps, table));
    const auto file_size = fs::file_size(lib.root / "appcache" / "appinfo.vdf");
    std::vector<fs::path> games;
    for (uint32_t id = 1; id <= 200; ++id) games.push_back(lib.game("G" + std::to_string(id), id));
    write(lib.root / "appcache" / "librarycache" / "1_library_600x900.jpg", "img");

    auto first = get_steam_game_preview(games[0]);
    EXPECT_EQ(first["name"], "Game 1");
    EXPECT_EQ(first["developer"], "Dev Co");
    EXPECT_EQ(first["sizeOnDisk"], 123456);
    EXPECT_EQ(first["buildId"], 42);
    EXPECT_EQ(first["coverPath"], (lib.root / "appcache" / "librarycache" / "1_library_600x900.jpg").string());
    EXPECT_EQ(first["librarycacheRoot"], (lib.root / "appcache" / "librarycache").string());
    EXPECT_EQ(first["errorHint"], nullptr);
    EXPECT_EQ(get_steam_game_preview(games[1])["errorHint"],
              "No librarycache artwork found; open the game in Steam once to refresh cache.");

    // A fresh modification second, so that the 200 requests all miss the caches at once.
    struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) + 7, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (lib.root / "appcache" / "appinfo.vdf").c_str(), times, 0), 0);
    // As the app runs them: every request at once on a pool of workers for blocking work, while the
    // live heap is sampled.
    const uint64_t builds = index_builds_for_tests();
    const size_t base = live_heap_bytes();
    std::atomic<size_t> peak{base};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done) {
            const size_t now = live_heap_bytes();
            if (now > peak) peak = now;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::thread> threads;
    std::atomic<int> named{0};
    std::atomic<size_t> next{0};
    for (int w = 0; w < 16; ++w)
        threads.emplace_back([&] {
            for (size_t i; (i = next++) < games.size();)
                named += get_steam_game_preview(games[i])["name"] == "Game " + std::to_string(i + 1);
        });
    for (auto& t : threads) t.join();
    done = true;
    sampler.join();
    EXPECT_EQ(index_builds_for_tests() - builds, 1u);
    EXPECT_EQ(named.load(), 200);
    const size_t grown = peak - base;
    EXPECT_LT(grown, 2 * file_size) << "the live heap grew by " << grown << " bytes for a " << file_size
                                    << "-byte file";
    std::printf("200 previews at once: live heap peak +%zu bytes for a %ju-byte appinfo.vdf\n", grown,
                static_cast<uintmax_t>(file_size));
}
