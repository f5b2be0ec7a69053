// The archive preview's summary over archives made here with bsdtar, 7zz and Python's zipfile.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "services/archive/preview.hpp"
#include "support/temp_dir.hpp"

using namespace korvel::services::archive;
using korvel::testing::TempDir;

namespace {

// Makes the same folder into four kinds of archive and checks the summary that
// read_archive_preview gives for each, then does the same for empty, locked, cut and unsupported
// files. The fixture builds its archives anew for each test, and the second test adds its damaged
// and encrypted ones from the same source folder. A command that fails during SetUp keeps the test
// body from running, whereas one that fails inside a test does not stop it.
void sh(const std::string& cmd) { ASSERT_EQ(::system(cmd.c_str()), 0) << cmd; }

struct Archives : ::testing::Test {
    TempDir dir{"korvel-archive"};
    // Members are initialised in declaration order, so dir must stay above d.
    std::string d = dir.path().string();
    std::string at(const std::string& n) { return d + "/" + n; }
    void SetUp() override {
        // 600 entries: a folder and 599 files of 3 bytes.
        sh("cd '" + d + "' && mkdir -p src/many && cd src && for i in $(seq 1 599); do printf abc > many/f$i; done");
        sh("cd '" + d +
           "/src' && bsdtar -a -cf ../many.zip many && bsdtar -czf ../many.tar.gz many && bsdtar -cf ../many.tar many "
           "&& 7zz a -bso0 -bsp0 ../many.7z many");
    }
};

TEST_F(Archives, CountsEveryEntryAndListsUpToTheCap) {
    for (std::string name : {"many.zip", "many.tar.gz", "many.tar", "many.7z"}) {
        // The cap of 500 limits the list but not the counting: 600 entries are counted, 500
        // listed, and the truncated flag is set.
        auto s = read_archive_preview(at(name), 500);
        EXPECT_EQ(s.load_error, std::nullopt) << name;
        EXPECT_EQ(s.entry_count_total, 600u) << name;
        EXPECT_EQ(s.file_count, 599u) << name;
        EXPECT_EQ(s.dir_count, 1u) << name;
        EXPECT_EQ(s.total_uncompressed, 599u * 3) << name;
        EXPECT_EQ(s.entries.size(), 500u) << name;
        EXPECT_TRUE(s.list_truncated) << name;
        EXPECT_FALSE(s.password_required) << name;
        EXPECT_GT(s.archive_size, 0u);
        // This matches both many.tar and many.tar.gz, the two kinds expected to have no compressed
        // total.
        bool tar = name.find(".tar") != std::string::npos;
        EXPECT_EQ(s.total_compressed.has_value(), !tar) << name;
    }
    auto zip = read_archive_preview(at("many.zip"), 10000);
    EXPECT_EQ(zip.format, "ZIP");
    EXPECT_FALSE(zip.list_truncated);
    EXPECT_GT(*zip.total_compressed, 0u);
    EXPECT_EQ(zip.entries[0].path, "many/");
    EXPECT_TRUE(zip.entries[0].is_dir);
    EXPECT_EQ(read_archive_preview(at("many.7z"), 1).format, "7-Zip");
    EXPECT_EQ(read_archive_preview(at("many.tar"), 1).format, "Tar");
    // Comparing the dumped text pins key order and the nulls as well as the values. With a cap of
    // 1 the totals still cover everything, 599 * 3 = 1797 bytes. The archive size is read at run
    // time, since it depends on the compressor and the stored file times.
    EXPECT_EQ(
        to_json(read_archive_preview(at("many.tar.gz"), 1)).dump(),
        R"j({"format":"Tar.gz","archiveSize":)j" +
            std::to_string(read_archive_preview(at("many.tar.gz"), 1).archive_size) +
            R"j(,"totalUncompressed":1797,"totalCompressed":null,"fileCount":599,"dirCount":1,"entryCountTotal":600,"listTruncated":true,"passwordRequired":false,"entries":[{"path":"many/","isDir":true,"size":0}],"loadError":null})j");
}

TEST_F(Archives, FailuresAreReportedInsideTheSummary) {
    sh("cd '" + d + "' && python3 -c \"import zipfile; zipfile.ZipFile('empty.zip', 'w').close()\"");
    sh("cd '" + d +
       "/src' && 7zz a -tzip -psecret -bso0 -bsp0 ../locked.zip many/f1 && 7zz a -psecret -bso0 -bsp0 ../contents.7z "
       "many && 7zz a -psecret -mhe=on -bso0 -bsp0 ../header.7z many");
    sh("cd '" + d + "' && head -c 3000 many.tar.gz > cut.tar.gz && echo hi > notes.gz");

    auto empty = to_json(read_archive_preview(at("empty.zip"), 500));
    // An empty ZIP has a known total of 0, which differs from the null used when there is no
    // total.
    EXPECT_EQ(empty["totalCompressed"], 0);
    EXPECT_EQ(empty["entries"].size(), 0u);
    EXPECT_TRUE(empty["loadError"].is_null());

    auto locked = read_archive_preview(at("locked.zip"), 500);
    EXPECT_TRUE(locked.password_required);
    // Replacing a missing error with an empty string makes the prefix check fail instead of
    // reading an empty optional.
    EXPECT_EQ(locked.load_error.value_or("").rfind("Failed to read ZIP entry 0: ", 0), 0u)
        << locked.load_error.value_or("");
    EXPECT_EQ(locked.entry_count_total, 0u);
    EXPECT_EQ(locked.total_compressed, std::nullopt);

    // Names stay readable under the plain header, so the full count comes back without an error
    // even though a password is needed.
    auto contents = read_archive_preview(at("contents.7z"), 500);
    EXPECT_TRUE(contents.password_required);
    EXPECT_EQ(contents.load_error, std::nullopt);
    EXPECT_EQ(contents.entry_count_total, 600u);

    auto header = read_archive_preview(at("header.7z"), 500);
    EXPECT_TRUE(header.password_required);
    EXPECT_EQ(header.load_error.value_or("").rfind("Failed to read 7z: ", 0), 0u);

    auto cut = read_archive_preview(at("cut.tar.gz"), 500);
    // A read error partway through leaves the list empty and the count at 0 instead of giving a
    // partial listing.
    EXPECT_EQ(cut.load_error.value_or("").rfind("Failed to read tar entry: ", 0), 0u) << cut.load_error.value_or("");
    EXPECT_TRUE(cut.entries.empty());
    EXPECT_EQ(cut.entry_count_total, 0u);

    auto gz = read_archive_preview(at("notes.gz"), 500);
    EXPECT_EQ(gz.format, "-");
    EXPECT_EQ(gz.load_error, "Unsupported archive format");
}

}  // namespace
