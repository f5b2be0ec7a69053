// Application bundles made here: Info.plist files written with libplist (and hostile ones), Mach-O
// headers with architectures and code signatures (CMS made with openssl), the related files of the
// Library folders, and the uninstall of a listing.
#include <sys/stat.h>
#include <unistd.h>

#include "services/macos_app/bundle.hpp"
#include "services/macos_app/macho.hpp"
#include "services/macos_app/plist.hpp"
#include "services/macos_app/related.hpp"
#include "macos_app/support.hpp"
#include "commands/registry.hpp"
#include "lib/command_table.hpp"
#include "services/thumbnails/app_icon.hpp"
#include "support/fake_app.hpp"

using namespace korvel;
using namespace korvel::services::macos_app;
using namespace apps_test;

namespace {

// The Trash of this binary lives in a folder of its own.
const fs::path& data_home() {
    // Built on the first call, which the initializer of kDataHomeSet makes, so the folder exists
    // by then whatever the order of the other static objects.
    static korvel::testing::TempDir dir{"korvel-apps-data"};
    return dir.path();
}
// Runs during static initialization, before main starts a test, so code that reads XDG_DATA_HOME
// from a test on finds the temporary folder. The uninstall test relies on it when it looks for the
// bundle below data_home().
const bool kDataHomeSet = [] {
    ::setenv("XDG_DATA_HOME", data_home().c_str(), 1);
    return true;
}();

// CPU types of Mach-O headers. The bit 0x01000000 marks a 64-bit type: x86_64 is the 7 of i386
// with that bit set.
constexpr uint32_t kX86_64 = 0x01000007, kArm64 = 0x0100000c, kI386 = 7, kPpc = 18;

}  // namespace

TEST(Plist, KeysOfXmlAndBinaryListsAndHostileFiles) {
    korvel::testing::TempDir dir{"korvel-plist"};
    // The same checks run on both encodings, so a difference between the XML and the binary
    // reading shows up as a failure.
    for (bool binary : {false, true}) {
        const fs::path p = dir / (binary ? "bin.plist" : "xml.plist");
        // Spaces and line breaks around a value are trimmed, and a value with nothing left counts
        // as missing: Empty and Blank give nullopt just as an absent key does.
        write_file(p, info_plist({{"CFBundleIdentifier", "  com.example.viewer\n"}, {"Empty", ""}, {"Blank", " \t "}},
                                 binary));
        EXPECT_EQ(get_plist_string(p.string(), "CFBundleIdentifier"), "com.example.viewer");
        EXPECT_EQ(get_plist_string(p.string(), "Empty"), std::nullopt);
        EXPECT_EQ(get_plist_string(p.string(), "Blank"), std::nullopt);
        EXPECT_EQ(get_plist_string(p.string(), "Missing"), std::nullopt);
    }
    write_file(dir / "int.plist",
               "<plist><dict><key>N</key><integer>42</integer><key>B</key><true/><key>A</key><array/></dict></plist>");
    // Numbers and booleans come back as text, 42 and true, while a container such as the array A
    // has no text form and gives nullopt. A file that doesn't exist gives nullopt too, not an
    // exception.
    EXPECT_EQ(get_plist_string((dir / "int.plist").string(), "N"), "42");
    EXPECT_EQ(get_plist_string((dir / "int.plist").string(), "B"), "true");
    EXPECT_EQ(get_plist_string((dir / "int.plist").string(), "A"), std::nullopt);
    EXPECT_EQ(get_plist_string((dir / "none.plist").string(), "N"), std::nullopt);

    // Deep nesting, XML and binary (each array holds the next), is refused before libplist sees it.
    std::string deep = "<plist><dict><key>CFBundleIdentifier</key><string>x</string><key>D</key>";
    // The identifier stands before the nested arrays and would be readable by itself; nullopt
    // below shows that the depth check turns down the whole file, not just the deep value.
    for (int i = 0; i < 200000; ++i) deep += "<array>";
    for (int i = 0; i < 200000; ++i) deep += "</array>";
    write_file(dir / "deep.plist", deep + "</dict></plist>");
    EXPECT_EQ(get_plist_string((dir / "deep.plist").string(), "CFBundleIdentifier"), std::nullopt);
    // Object i is an array marker for one element (0xA1) and a 4-byte reference to object i + 1,
    // five bytes in all, so it starts at 8 + 5 * i, after the 8-byte magic. The last object is the
    // one-letter string "x" and ends the chain, which is 299999 arrays deep.
    const uint32_t n = 300000;
    std::string bin = "bplist00", offsets;
    for (uint32_t i = 0; i < n; ++i) {
        offsets += be32(static_cast<uint32_t>(bin.size()));
        bin += i + 1 < n ? "\xA1" + be32(i + 1) : std::string("\x51", 1) + "x";
    }
    // The offset table starts right after the objects: 8 + 299999 * 5 + 2 = 1500005.
    const uint64_t table = bin.size();
    // The table is followed by the 32-byte trailer: six zero bytes, the sizes of an offset and of
    // a reference (4 each), the object count, the index of the top object (0) and the position of
    // the table. A wrong trailer would get the list refused for another reason than its depth.
    bin += offsets + std::string(6, '\0') + "\x04\x04" + be64(n) + be64(0) + be64(table);
    EXPECT_FALSE(plist_depth_ok(bin));
    // parse_plist must come to the same refusal by itself, since callers can reach it without
    // calling plist_depth_ok first.
    EXPECT_EQ(parse_plist(bin).has_value(), false);
    // A binary list whose array holds itself.
    std::string loop = "bplist00\xA1" + be32(0);
    // Object 0 fills bytes 8 to 12: the marker and a reference to object 0 again. The table at
    // byte 13 has the single entry 8. Following the references would never end, so the check has
    // to stop at a depth limit or notice the cycle.
    loop += be32(8) + std::string(6, '\0') + "\x04\x04" + be64(1) + be64(0) + be64(13);
    EXPECT_FALSE(plist_depth_ok(loop));
    // Modest nesting passes.
    EXPECT_TRUE(plist_depth_ok("<plist><array><array><dict/></array></array></plist>"));

    // A file over the size cap reads as unreadable; a long value under it comes back whole.
    write_file(dir / "huge.plist",
               info_plist({{"CFBundleIdentifier", "com.x"}, {"Pad", std::string(kMaxPlistBytes, 'a')}}));
    // The Pad value alone is kMaxPlistBytes long, so with the markup around it the file is over
    // the cap, and even the short identifier can't be read.
    EXPECT_EQ(get_plist_string((dir / "huge.plist").string(), "CFBundleIdentifier"), std::nullopt);
    write_file(dir / "long.plist", info_plist({{"CFBundleShortVersionString", std::string(1 << 20, '7')}}));
    EXPECT_EQ(get_plist_string((dir / "long.plist").string(), "CFBundleShortVersionString")->size(), size_t{1} << 20);
}

TEST(MachO, ArchitecturesAndFlags) {
    korvel::testing::TempDir dir{"korvel-macho"};
    // One executable per case: types holds the CPU type and subtype of each slice in file order,
    // and archs must name them in that same order.
    struct Case {
        std::vector<std::pair<uint32_t, uint32_t>> types;
        std::vector<std::string> archs;
        bool universal, native;
    };
    // Two slices alone don't make an application universal: x86_64 with arm64 counts, x86_64 with
    // i386 and i386 with ppc don't. The subtype matters as well: arm64 with subtype 2 is named
    // arm64e, and by itself it isn't counted as native.
    const std::vector<Case> cases = {
        {{{kX86_64, 3}}, {"x86_64"}, false, false},
        {{{kX86_64, 3}, {kArm64, 0}}, {"x86_64", "arm64"}, true, true},
        {{{kArm64, 0}}, {"arm64"}, false, true},
        {{{kArm64, 2}}, {"arm64e"}, false, false},
        {{{kX86_64, 3}, {kI386, 3}}, {"x86_64", "i386"}, false, false},
        {{{kI386, 3}, {kPpc, 0}}, {"i386", "ppc"}, false, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> slices;
        for (auto& [t, s] : c.types) slices.push_back(thin_macho(t, s));
        const fs::path exe = dir / "exe";
        // A single slice is written as a plain image without a fat header, so both layouts go
        // through read_file.
        write_file(exe, c.types.size() == 1 ? slices[0] : fat_macho(slices, c.types));
        auto sum = macho::read_file(exe.string());
        EXPECT_TRUE(sum.is_macho);
        EXPECT_EQ(sum.architectures, c.archs);
        EXPECT_FALSE(sum.signed_);
        // The flags are derived from the architecture names alone; every other field of m keeps
        // its default.
        AppMetadata m;
        m.architectures = sum.architectures;
        set_architecture_flags(m);
        EXPECT_EQ(m.is_universal, c.universal) << c.archs[0];
        EXPECT_EQ(m.is_apple_silicon_native, c.native) << c.archs[0];
    }
    // Not Mach-O: a Java class file (same magic as a fat header), text, a header cut short.
    write_file(dir / "class", be32(0xcafebabe) + be32(0x00000034) + std::string(64, '\0'));
    write_file(dir / "text", "#!/bin/sh\necho hi\n");
    // Cut to 20 of the 32 bytes of a 64-bit header: the magic is intact, so only a length check
    // can turn it down.
    write_file(dir / "cut", thin_macho(kArm64, 0).substr(0, 20));
    // A fat header with one slice said to start at 1 GiB, in a file of 28 bytes. The offset has to
    // be checked against the file size before the slice is read.
    write_file(dir / "fat-out",
               be32(0xcafebabe) + be32(1) + be32(kArm64) + be32(0) + be32(1 << 30) + be32(64) + be32(12));
    // In "class" the word after the shared magic is 0x34, which as a slice count would mean 52
    // slices in a file of 72 bytes.
    for (auto name : {"class", "text", "cut", "fat-out"}) {
        auto sum = macho::read_file((dir / name).string());
        EXPECT_FALSE(sum.is_macho) << name;
        EXPECT_TRUE(sum.architectures.empty()) << name;
    }
}

TEST(AppMetadata, SignatureEntitlementsPlistAndErrors) {
    korvel::testing::TempDir dir{"korvel-app-meta"};
    // The team identifier in the signature blob is also ABCDE12345. The full name is expected as
    // signingInfo, so the certificate's common name wins over the bare team identifier.
    const std::string cn = "Developer ID Application: Test Dev (ABCDE12345)";
    const std::string cms = cms_signature(dir.path(), cn);
    const std::string ent =
        "<?xml version=\"1.0\"?><plist "
        "version=\"1.0\"><dict><key>com.apple.security.app-sandbox</key><false/></dict></plist>";
    const std::string sig = super_blob(std::string("ABCDE12345"), ent, cms);
    // Both slices carry the same signature. Each one holds it at its own offset 4096, counted from
    // the start of the slice and not of the fat file.
    const std::string exe =
        fat_macho({thin_macho(kX86_64, 3, sig), thin_macho(kArm64, 0, sig)}, {{kX86_64, 3}, {kArm64, 0}});
    // The executable is called ViewerBin and not Viewer, so the architectures can be found only by
    // following CFBundleExecutable. The list is written in binary form here.
    const fs::path app = make_app(dir.path(), "Viewer.app",
                                  info_plist({{"CFBundleExecutable", "ViewerBin"},
                                              {"CFBundleShortVersionString", "2.1"},
                                              {"CFBundleVersion", "210"},
                                              {"CFBundleIdentifier", "com.example.viewer"},
                                              {"LSMinimumSystemVersion", "11.0"},
                                              {"LSApplicationCategoryType", "public.app-category.developer-tools"},
                                              {"NSHumanReadableCopyright", "© 2026 Example"}},
                                             true),
                                  "ViewerBin", exe);
    // One byte of content is enough for isFromAppStore to be true below, so the test needs no real
    // receipt.
    write_file(app / "Contents/_MASReceipt/receipt", "r");
    const auto j = to_json(get_macos_app_metadata(app.string()));
    // Parsing the expected text and dumping it again removes its line breaks and indentation,
    // while ordered_json keeps the order of the keys. The comparison therefore fails on a changed
    // key order as well as on a changed value.
    EXPECT_EQ(j.dump(), nlohmann::ordered_json::parse(
                            R"J({"version":"2.1","bundleId":"com.example.viewer","architectures":["x86_64","arm64"],
        "isUniversal":true,"isAppleSiliconNative":true,"build":"210","minMacos":"11.0","category":"Developer Tools",
        "copyright":"© 2026 Example","isSigned":true,"isFromAppStore":true,"isSandboxed":true,
        "signingInfo":"Developer ID Application: Test Dev (ABCDE12345)"})J")
                            .dump());
    // A link to the bundle reads as the bundle.
    fs::create_directory_symlink(app, dir / "Link.app");
    EXPECT_EQ(get_macos_app_metadata((dir / "Link.app").string()).signing_info, cn);

    // Bundles with a thin arm64 executable that differ only in the signature; info is the expected
    // signing_info, nullopt when there is no name to show.
    struct Case {
        const char* name;
        std::string exe;
        bool is_signed;
        std::optional<std::string> info;
    };
    // An ad-hoc signature has neither certificate nor team and counts as signed without a name.
    // With a team only, the team identifier is shown. In "broken" the load command points at 64
    // letters that are no signature blob, and the application still counts as signed.
    const std::vector<Case> cases = {
        {"adhoc", thin_macho(kArm64, 0, super_blob(std::nullopt, std::nullopt, "")), true, std::nullopt},
        {"team", thin_macho(kArm64, 0, super_blob(std::string("TEAM99"), std::nullopt, "")), true, "TEAM99"},
        {"unsigned", thin_macho(kArm64, 0), false, std::nullopt},
        {"broken", thin_macho(kArm64, 0, std::string(64, 'x')), true, std::nullopt},
    };
    for (const auto& c : cases) {
        // No CFBundleExecutable: the executable has the bundle's own name.
        const fs::path a = make_app(dir.path(), std::string(c.name) + ".app",
                                    info_plist({{"CFBundleIdentifier", "com.x"}}), c.name, c.exe);
        const auto m = get_macos_app_metadata(a.string());
        EXPECT_EQ(m.is_signed, c.is_signed) << c.name;
        EXPECT_EQ(m.signing_info, c.info) << c.name;
        // None of the four signatures has entitlements and no receipt is written, so the sandbox
        // and store flags must stay false even for the signed bundles.
        EXPECT_FALSE(m.is_sandboxed) << c.name;
        EXPECT_EQ(m.architectures, std::vector<std::string>{"arm64"}) << c.name;
        EXPECT_FALSE(m.is_from_app_store);
        EXPECT_EQ(m.category, std::nullopt);
    }
    // An executable name that climbs out of Contents/MacOS is not followed; a plist that is no
    // plist leaves every key null.
    write_file(dir / "outside", thin_macho(kX86_64, 3));
    // From Climb.app/Contents/MacOS, three steps up lead to the test folder, where "outside" is a
    // readable x86_64 image. An empty architecture list thus means that the path was refused, not
    // that the file was missing.
    const fs::path climb = make_app(dir.path(), "Climb.app", info_plist({{"CFBundleExecutable", "../../../outside"}}));
    EXPECT_TRUE(get_macos_app_metadata(climb.string()).architectures.empty());
    // With an unreadable list there is no CFBundleExecutable either, so the fallback to the
    // bundle's name still finds the executable and its architecture.
    const fs::path junk = make_app(dir.path(), "Junk.app", std::string("not a plist"), "Junk", thin_macho(kArm64, 0));
    const auto jm = get_macos_app_metadata(junk.string());
    EXPECT_EQ(jm.version, std::nullopt);
    EXPECT_EQ(jm.architectures, std::vector<std::string>{"arm64"});

    EXPECT_EQ(category_words("public.app-category.games"), "Games");
    EXPECT_EQ(category_words("public.app-category."), "");
    // A repeated prefix is removed as well, each hyphen becomes a space, so two hyphens leave two
    // spaces, and each word gets a capital first letter, also beyond ASCII: ü becomes Ü.
    EXPECT_EQ(category_words("public.app-category.public.app-category.ünits-a--b"), "Ünits A  B");
    EXPECT_EQ(error_of([&] { get_macos_app_metadata((dir / "Nothing.app").string()); }), "App path does not exist");
    fs::create_directories(dir / "Bare.app");
    // A bundle folder without Info.plist is an error of its own, unlike one whose Info.plist can't
    // be parsed, which only leaves the keys empty.
    EXPECT_EQ(error_of([&] { get_macos_app_metadata((dir / "Bare.app").string()); }), "Info.plist not found");
    // A "../" icon name is refused by the icon reader.
    const fs::path evil = make_app(dir.path(), "Evil.app", info_plist({{"CFBundleIconFile", "../../secret.icns"}}));
    auto cache = artifact_cache::ArtifactCacheState::open(dir.path() / "cache");
    // rfind with position 0 can match only at the start of the message, so this checks the prefix
    // and leaves the rest of the text open.
    EXPECT_EQ(error_of([&] {
                  services::thumbnails::app_icon::get_or_create_app_icon(*cache, evil.string(), 32);
              }).rfind("Invalid icon file name in Info.plist", 0),
              0u);
}

TEST(RelatedFiles, MatchRulesSizesAndOrder) {
    korvel::testing::TempDir dir{"korvel-related"};
    // The home and system folders are passed as arguments, so the listing looks below the
    // temporary folder and not at the Library folders of the machine.
    const fs::path home = dir / "home", lib = home / "Library", sys = dir / "syslib";
    const fs::path app = make_app(dir.path(), "Viewer.app", info_plist({{"CFBundleIdentifier", "com.example.viewer"}}),
                                  "Viewer", std::string(100, 'x'));
    write_file(lib / "Preferences/com.example.viewer.plist", "p");
    // The expected map below has the file with the twelve-character prefix, and leaves out the
    // next one, whose prefix has ten.
    write_file(lib / "Preferences/ABCDEF123456.com.example.viewer.plist", "pp");
    write_file(lib / "Preferences/ABCDEF1234.com.example.viewer.plist", "no");
    // Matches the bundle's name without regard to case, not its identifier, as does the VIEWER
    // folder below; both are expected with name_only set.
    write_file(lib / "Preferences/viewer.plist", "tail");
    // With 5000 bytes this folder outweighs the bundle, which has a 100-byte executable and a
    // short list, and so fixes the head of the listing.
    write_file(lib / "Caches/com.example.viewer/blob", std::string(5000, 'c'));
    write_file(lib / "Application Support/VIEWER/data", "s");
    write_file(lib / "Application Support/Other/data", "s");
    write_file(lib / "Containers/com.example.viewer/x", "c");
    write_file(lib / "Saved Application State/com.example.viewer.savedState/w", "w");
    write_file(lib / "Group Containers/GROUP.com.example.viewer/g", "g");
    write_file(lib / "Logs/com.example.viewer extra.log", "l");
    write_file(sys / "LaunchDaemons/com.example.viewer.helper.plist", "d");
    fs::create_directory_symlink(lib / "Caches",
                                 lib / "Cookies");  // the same folder twice under two names: listed twice, by path
    const auto files = get_macos_app_related_files(app.string(), home.string(), sys.string());
    std::map<std::string, RelatedFile> by;
    // Paths relative to the test folder let the expected table do without the random folder name.
    // lexically_relative works on the text alone and doesn't resolve links, so the entries below
    // Cookies and Caches keep separate keys.
    for (auto& f : files) by[fs::path(f.path).lexically_relative(dir.path()).string()] = f;
    ASSERT_EQ(files.front().path, (lib / "Caches/com.example.viewer").string());  // 5000 bytes: above the bundle
    EXPECT_EQ(files.front().size, 5000u);
    EXPECT_EQ(files[1].path, (lib / "Cookies/com.example.viewer").string());  // equal size: found later
    EXPECT_EQ(files[2].name, "Viewer.app (Application)");
    // The size of a bundle is the sum of its files. Building the same list again gives the same
    // number of bytes, so its length can be added to the 100 bytes of the executable.
    EXPECT_EQ(files[2].size, 100u + std::string(info_plist({{"CFBundleIdentifier", "com.example.viewer"}})).size());
    // The value is name_only: false for a match by identifier and for the bundle itself, true
    // where only the name of the application matched.
    const std::map<std::string, bool> expected = {
        {"Viewer.app", false},
        {"home/Library/Preferences/com.example.viewer.plist", false},
        {"home/Library/Preferences/ABCDEF123456.com.example.viewer.plist", false},
        {"home/Library/Preferences/viewer.plist", true},
        {"home/Library/Caches/com.example.viewer", false},
        {"home/Library/Cookies/com.example.viewer", false},
        {"home/Library/Application Support/VIEWER", true},
        {"home/Library/Containers/com.example.viewer", false},
        {"home/Library/Saved Application State/com.example.viewer.savedState", false},
        {"home/Library/Group Containers/GROUP.com.example.viewer", false},
        {"home/Library/Logs/com.example.viewer extra.log", false},
        {"syslib/LaunchDaemons/com.example.viewer.helper.plist", false},
    };
    // An equal count together with the lookups below rules out extra entries, such as Application
    // Support/Other.
    EXPECT_EQ(by.size(), expected.size());
    for (auto& [rel, name_only] : expected) {
        // Checked before by[rel] is used, because operator[] of a map would insert an empty entry
        // for a missing path and hide the real failure.
        ASSERT_TRUE(by.count(rel)) << rel;
        EXPECT_EQ(by[rel].name_only, name_only) << rel;
    }
    for (size_t i = 1; i < files.size(); ++i) EXPECT_GE(files[i - 1].size, files[i].size);

    // Without Info.plist only the name rules match.
    const fs::path bare = make_app(dir.path() / "b", "Viewer.app", std::nullopt);
    // The Library folders are the same as before. With no identifier to compare, entries such as
    // com.example.viewer drop out, although their names contain the word viewer.
    const auto only = get_macos_app_related_files(bare.string(), home.string(), sys.string());
    std::set<std::string> names;
    for (auto& f : only) names.insert(f.name);
    EXPECT_EQ(names, (std::set<std::string>{"Viewer.app (Application)", "VIEWER", "viewer.plist"}));
    EXPECT_EQ(error_of([&] { get_macos_app_related_files((dir / "missing.app").string(), home.string()); }),
              "App path does not exist");
    // A missing folder has no size, which is told apart from an empty one with size 0.
    EXPECT_EQ(get_dir_size((dir / "missing").string()), std::nullopt);
}

// An identifier without a dot is a prefix of other programs' identifiers: what it matches is listed
// unselected, like a match by name alone; the bundle itself stays selected.
TEST(RelatedFiles, AShortIdentifierSelectsNothingButTheBundle) {
    korvel::testing::TempDir dir{"korvel-related"};
    const fs::path home = dir / "home", lib = home / "Library", sys = dir / "syslib";
    // With the identifier "com", the four folders below match as identifiers that begin with
    // "com.", in Group Containers also behind a prefix such as "TEAM.".
    const fs::path app = make_app(dir.path(), "Short.app", info_plist({{"CFBundleIdentifier", "com"}}), "Short");
    write_file(lib / "Caches/com.bank.wallet/c", "c");
    write_file(lib / "Application Support/com.mail.client/s", "s");
    write_file(lib / "Containers/com.chat.app/x", "x");
    write_file(lib / "Group Containers/TEAM.com.photos/g", "g");
    const auto files = get_macos_app_related_files(app.string(), home.string(), sys.string());
    std::map<std::string, bool> by;
    for (auto& f : files) by[fs::path(f.path).lexically_relative(dir.path()).string()] = f.name_only;
    // Comparing whole maps checks three things at once: the entries are still listed, they are
    // marked name_only, and the bundle alone is not.
    EXPECT_EQ(by, (std::map<std::string, bool>{{"Short.app", false},
                                               {"home/Library/Caches/com.bank.wallet", true},
                                               {"home/Library/Application Support/com.mail.client", true},
                                               {"home/Library/Containers/com.chat.app", true},
                                               {"home/Library/Group Containers/TEAM.com.photos", true}}));
}

// The listing command hands out a token, and the uninstall command takes that token with a choice
// of the listed paths. Refused calls and an empty selection leave the token valid, as the later
// successful call with it shows; that call uses it up. The steps share one bundle and one token,
// so their order matters.
TEST(Uninstall, OnlyListedPathsMoveToTheTrash) {
    korvel::testing::TempDir dir{"korvel-uninstall"};
    const fs::path app =
        make_app(dir.path(), "Gone.app", info_plist({{"CFBundleIdentifier", "com.example.gone.test"}}), "Gone", "x");
    write_file(dir / "other.txt", "keep");
    lib::CommandTable table;
    commands::register_app_bundle_commands(table);
    korvel::testing::FakeApp fake;
    auto listing = korvel::testing::invoke(table, fake, "get_macos_app_related_files_cmd", {{"appPath", app.string()}});
    // The listing comes back as a Bytes answer whose text is JSON, hence the parse below; the
    // uninstall command answers with Json.
    ASSERT_EQ(listing.kind, korvel::testing::Answer::Bytes) << listing.text;
    const auto j = nlohmann::json::parse(listing.text);
    const std::string token = j["token"];
    ASSERT_EQ(j["files"][0]["path"], app.string());
    EXPECT_EQ(j["files"][0]["nameOnly"], false);

    // A path outside the listing refuses the whole call before anything moves.
    auto bad =
        korvel::testing::invoke(table, fake, "uninstall_macos_app_cmd",
                                {{"listingToken", token}, {"paths", {app.string(), (dir / "other.txt").string()}}});
    EXPECT_EQ(bad.text, fmt::format("Failed to delete {}: not part of the listed files", (dir / "other.txt").string()));
    EXPECT_TRUE(fs::exists(app));
    auto unknown = korvel::testing::invoke(table, fake, "uninstall_macos_app_cmd",
                                           {{"listingToken", "nope"}, {"paths", {app.string()}}});
    EXPECT_EQ(unknown.text, fmt::format("Failed to delete {}: the listing is no longer known", app.string()));
    // An empty selection succeeds and moves nothing.
    EXPECT_EQ(korvel::testing::invoke(table, fake, "uninstall_macos_app_cmd",
                                      {{"listingToken", token}, {"paths", nlohmann::json::array()}})
                  .kind,
              korvel::testing::Answer::Json);
    // The bundle must outlast all three calls so far: the foreign path, the unknown token and the
    // empty selection.
    EXPECT_TRUE(fs::exists(app));
    auto ok = korvel::testing::invoke(table, fake, "uninstall_macos_app_cmd",
                                      {{"listingToken", token}, {"paths", {app.string()}}});
    ASSERT_EQ(ok.kind, korvel::testing::Answer::Json) << ok.text;
    EXPECT_FALSE(fs::exists(app));
    EXPECT_TRUE(fs::exists(dir / "other.txt"));
    // The bundle is moved as a whole and keeps its inner structure, so the executable is found at
    // the same place below Trash/files.
    EXPECT_TRUE(fs::exists(data_home() / "Trash/files/Gone.app/Contents/MacOS/Gone"));
    // The listing is used up.
    EXPECT_EQ(korvel::testing::invoke(table, fake, "uninstall_macos_app_cmd",
                                      {{"listingToken", token}, {"paths", {app.string()}}})
                  .text,
              fmt::format("Failed to delete {}: the listing is no longer known", app.string()));

    // Metadata through the command: the JSON keys in order.
    const fs::path app2 = make_app(dir.path(), "Two.app", info_plist({{"CFBundleIdentifier", "com.two"}}));
    auto meta = korvel::testing::invoke(table, fake, "get_macos_app_metadata_cmd", {{"appPath", app2.string()}});
    ASSERT_EQ(meta.kind, korvel::testing::Answer::Bytes) << meta.text;
    // The first 40 characters reach into the third key. They show that a missing version is
    // written as null instead of being left out, and that version, bundleId and architectures come
    // in this order.
    EXPECT_EQ(meta.text.substr(0, 40), R"({"version":null,"bundleId":"com.two","ar)");
}
