// Archive kinds by name and the password check, on archives made here with bsdtar, 7zz and Python's
// zipfile.
#include <stdlib.h>

#include <fstream>

#include <gtest/gtest.h>

#include "services/archive/format.hpp"
#include "support/temp_dir.hpp"
#include "utils/error.hpp"

using namespace korvel::services::archive;
using korvel::testing::TempDir;

namespace {

// Builds small archives in a temporary directory through shell commands and checks which kind a
// name stands for and whether an archive needs a password. The name tests work on strings alone,
// with no file behind them, while the password test makes its files first and then asks about each
// one. A failed command ends only this helper, because ASSERT_EQ returns from the function it
// stands in, so the calling test carries on and later checks may fail as well.
void sh(const std::string& cmd) { ASSERT_EQ(::system(cmd.c_str()), 0) << cmd; }

// The marker text after the try block makes a call that unexpectedly succeeds fail the comparison.
// Exceptions of other types pass through to the test framework.
std::string error_of(const std::string& path) {
    try {
        archive_needs_password(path);
    } catch (const korvel::Error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(ArchiveFormat, WordsAndNames) {
    for (auto [w, f] : std::vector<std::pair<std::string, ArchiveFormat>>{{"ZIP", ArchiveFormat::Zip},
                                                                          {"Tar.GZ", ArchiveFormat::TarGz},
                                                                          {"targz", ArchiveFormat::TarGz},
                                                                          {"TGZ", ArchiveFormat::TarGz},
                                                                          {"SevenZ", ArchiveFormat::SevenZ},
                                                                          {"7z", ArchiveFormat::SevenZ}})
        EXPECT_EQ(archive_format_from_str(w), f) << w;
    // Words are matched whole: a leading space is not trimmed, and a bare "tar" is no format word
    // although a path ending in .TAR is accepted below.
    for (std::string w : {" zip", "tar", "rar", ""}) EXPECT_EQ(archive_format_from_str(w), std::nullopt) << w;

    EXPECT_EQ(archive_format_from_path("/p/Photos.ZIP"), ArchiveFormat::Zip);
    EXPECT_EQ(archive_format_from_path("/p/backup.TAR"), ArchiveFormat::TarGz);
    EXPECT_EQ(archive_format_from_path("/p/a.tgz"), ArchiveFormat::TarGz);
    // A name that is nothing but the suffix still counts.
    EXPECT_EQ(archive_format_from_path("/p/.7z"), ArchiveFormat::SevenZ);
    EXPECT_EQ(archive_format_from_path("/p/ÄRCHIV.ZİP"), std::nullopt);  // "i̇p" is no "ip"
    // Only the last path component decides, so "/p/a.zip/.." yields nothing, and "/p/zip" has no
    // dot before its ending.
    for (std::string p : {"/p/a.tar.bz2", "/p/notes.gz", "/p/..", "", "/p/zip", "/p/a.zip/.."})
        EXPECT_EQ(archive_format_from_path(p), std::nullopt) << p;
    // The byte 0xff is never valid UTF-8, so the path gets no format despite its .zip ending.
    EXPECT_EQ(archive_format_from_path("/p/\xff.zip"), std::nullopt);

    // Preview tells a plain tar from a gzipped one, where archive_format_from_path gives TarGz for
    // both.
    EXPECT_EQ(detect_preview_format("/p/a.tar"), PreviewFormat::Tar);
    EXPECT_EQ(detect_preview_format("/p/a.tgz"), PreviewFormat::TarGz);
    EXPECT_EQ(detect_preview_format("/p/A.Tar.Gz"), PreviewFormat::TarGz);
    EXPECT_EQ(detect_preview_format("/p/x.7Z"), PreviewFormat::SevenZ);
    EXPECT_EQ(detect_preview_format("/p/notes.gz"), std::nullopt);
    EXPECT_STREQ(preview_format_label(PreviewFormat::SevenZ), "7-Zip");
}

TEST(ArchiveFormat, PasswordCheck) {
    TempDir dir{"korvel-archive"};
    const std::string d = dir.path().string();
    sh("cd '" + d + "' && mkdir -p src/folder && echo secret > src/folder/a.txt && echo plain > src/b.txt");
    // ZIP: plain, empty, first entry encrypted, and the usual layouts whose plain folder entry comes
    // before the encrypted files (as `7zz a -tzip -p` and `zip -er` write them).
    sh("cd '" + d + "/src' && bsdtar -a -cf ../plain.zip folder b.txt");
    sh("python3 -c \"import zipfile; zipfile.ZipFile('" + d + "/empty.zip', 'w').close()\"");
    // Naming the files rather than the folder leaves no folder entry ahead of them, so the first
    // entry is already encrypted.
    sh("cd '" + d + "/src' && 7zz a -tzip -psecret -bso0 -bsp0 ../locked.zip b.txt folder/a.txt");
    sh("cd '" + d +
       "/src' && bsdtar --format zip --options zip:encryption=zipcrypt --passphrase secret -cf ../dirfirst.zip folder");
    sh("cd '" + d +
       "/src' && 7zz a -tzip -psecret -bso0 -bsp0 ../docs.zip folder && zip -q -r -P secret ../zipped.zip folder");
    // 7z: plain, contents encrypted under a plain header, header encrypted, truncated.
    sh("cd '" + d +
       "/src' && 7zz a -bso0 -bsp0 ../plain.7z . && 7zz a -psecret -bso0 -bsp0 ../contents.7z . && 7zz a -psecret "
       "-mhe=on -bso0 -bsp0 ../header.7z .");
    // The fixed start header of a 7z file takes 32 bytes, so 40 bytes keep it whole but lose the
    // end header it points to.
    sh("cd '" + d +
       "' && head -c 40 plain.7z > truncated.7z && cp plain.zip notzip.tar.gz && echo text > notes.gz && echo text > "
       "broken.zip");

    struct Case {
        std::string name;
        bool answer;
    };
    // An unreadable or missing 7z and a missing tar.gz answer false without an error, unlike the
    // missing ZIP checked below.
    for (auto c : std::vector<Case>{{"plain.zip", false},
                                    {"empty.zip", false},
                                    {"locked.zip", true},
                                    {"dirfirst.zip", true},
                                    {"docs.zip", true},
                                    {"zipped.zip", true},
                                    {"plain.7z", false},
                                    {"contents.7z", true},
                                    {"header.7z", true},
                                    {"truncated.7z", false},
                                    {"missing.7z", false},
                                    {"notzip.tar.gz", false},
                                    {"missing.tar.gz", false}})
        try {
            // Catching inside the loop records a throwing case under its name and lets the
            // remaining cases run.
            EXPECT_EQ(archive_needs_password(d + "/" + c.name), c.answer) << c.name;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }

    EXPECT_EQ(error_of(d + "/notes.gz"), "Unsupported archive format");
    EXPECT_EQ(error_of(d + "/missing.zip"), "Failed to open archive: No such file or directory (os error 2)");
    // Searching backwards from position 0 can match only at the start, so this pins the prefix and
    // leaves the reader's own detail open.
    EXPECT_EQ(error_of(d + "/broken.zip").rfind("Failed to read ZIP archive: ", 0), 0u) << error_of(d + "/broken.zip");
}

}  // namespace
