// Creating ZIP, tar.gz and 7z archives, read back with Python's zipfile, bsdtar and 7zz.
#include <stdio.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>

#include "services/archive/create.hpp"
#include "services/archive/extract.hpp"
#include "services/filesystem/temporaries.hpp"
#include "support/small_volume.hpp"
#include "support/temp_dir.hpp"
#include "utils/error.hpp"
#include "support/test_hooks.hpp"

using namespace korvel::services::archive;
using korvel::testing::TempDir;
namespace fs = std::filesystem;

namespace {

void sh(const std::string& cmd) { ASSERT_EQ(::system(cmd.c_str()), 0) << cmd; }

std::string run(const std::string& cmd) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
    std::array<char, 4096> buf{};
    while (size_t n = ::fread(buf.data(), 1, buf.size(), p.get())) out.append(buf.data(), n);
    return out;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string error_of(const std::vector<std::string>& paths, const std::string& out, ArchiveFormat f,
                     const std::optional<std::string>& pw = std::nullopt) {
    try {
        create_archive(paths, out, f, pw);
    } catch (const korvel::Error& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(ArchiveCreate, ZipEntriesModesAndPassword) {
    TempDir dir{"korvel-create"};
    const std::string d = dir.path().string();
    sh("cd '" + d +
       "' && mkdir -p photos/raw && echo jpg > photos/a.jpg && echo h > photos/.hidden && chmod 600 photos/a.jpg && "
       "echo top > top.txt");
    EXPECT_EQ(create_archive({d + "/photos", d + "/top.txt", d + "/missing"}, d + "/out.zip", ArchiveFormat::Zip,
                             std::nullopt),
              d + "/out.zip");
    std::string listing =
        run("python3 -c \"import zipfile\nfor i in zipfile.ZipFile('" + d +
            "/out.zip').infolist(): print(i.filename, oct(i.external_attr >> 16), i.compress_type)\" | sort");
    EXPECT_EQ(listing,
              "photos/ 0o40755 0\nphotos/.hidden 0o100644 8\nphotos/a.jpg 0o100644 8\nphotos/raw/ 0o40755 0\ntop.txt "
              "0o100644 8\n");

    create_archive({d + "/photos"}, d + "/locked.zip", ArchiveFormat::Zip, "secret");
    EXPECT_NE(run("7zz l -slt -p '" + d + "/locked.zip' 2>&1 </dev/null").find("AES-256"), std::string::npos);
    EXPECT_NE(::system(("7zz t -pwrong -bso0 -bse0 '" + d + "/locked.zip' </dev/null").c_str()), 0);
    auto r = extract_archive(d + "/locked.zip", d + "/back", "secret");
    EXPECT_EQ(r.files_extracted, 2u);
    EXPECT_EQ(slurp(d + "/back/photos/a.jpg"), "jpg\n");

    // Nothing to add gives an empty archive; a name used twice fails.
    create_archive({d + "/missing"}, d + "/empty.zip", ArchiveFormat::Zip, std::nullopt);
    EXPECT_EQ(run("python3 -c \"import zipfile; print(len(zipfile.ZipFile('" + d + "/empty.zip').infolist()))\""),
              "0\n");
    sh("mkdir '" + d + "/other' && echo x > '" + d + "/other/top.txt'");
    EXPECT_EQ(error_of({d + "/top.txt", d + "/other/top.txt"}, d + "/dup.zip", ArchiveFormat::Zip),
              "Failed to add file top.txt: invalid Zip archive: Duplicate filename: top.txt (" + d + "/top.txt and " +
                  d + "/other/top.txt)");
}

TEST(ArchiveCreate, TarGzAnd7zFollowLinksWithoutLooping) {
    TempDir dir{"korvel-create"};
    const std::string d = dir.path().string();
    sh("cd '" + d +
       "' && mkdir -p tree/sub/empty ext && echo a > tree/sub/a.txt && echo e > ext/e.txt && ln -s .. tree/sub/loop && "
       "ln -s ../ext tree/toext && mkfifo tree/pipe");
    create_archive({d + "/tree"}, d + "/t.tar.gz", ArchiveFormat::TarGz, std::nullopt);
    std::string tar = run("bsdtar -tvf '" + d + "/t.tar.gz' | awk '{print substr($1,1,1), $NF}' | sort");
    EXPECT_NE(tar.find("- tree/toext/e.txt"), std::string::npos) << tar;  // the linked folder's contents
    EXPECT_NE(tar.find("p tree/pipe"), std::string::npos) << tar;         // a pipe is a special entry
    EXPECT_NE(tar.find("d tree/sub/loop/\n"), std::string::npos)
        << tar;  // the loop: one folder entry, not entered again
    EXPECT_EQ(tar.find("tree/sub/loop/sub"), std::string::npos) << tar;
    EXPECT_EQ(run("gzip -l '" + d + "/t.tar.gz' >/dev/null && od -An -tx1 -j4 -N4 '" + d + "/t.tar.gz'"),
              " 00 00 00 00\n");  // no time in the gzip header

    create_archive({d + "/tree", d + "/ext/e.txt"}, d + "/t.7z", ArchiveFormat::SevenZ, std::nullopt);
    std::string seven = run("7zz l -ba '" + d + "/t.7z' | awk '{print $NF}' | sort");
    EXPECT_NE(seven.find("tree/toext/e.txt"), std::string::npos) << seven;
    EXPECT_NE(seven.find("tree/sub/empty"), std::string::npos) << seven;
    EXPECT_EQ(seven.find("pipe"), std::string::npos) << seven;
    EXPECT_EQ(seven.rfind("e.txt\n", 0), 0u) << seven;
    auto r = extract_archive(d + "/t.7z", d + "/back", std::nullopt);
    EXPECT_EQ(slurp(d + "/back/tree/sub/a.txt"), "a\n");
    EXPECT_EQ(r.files_extracted, 3u);

    // ZIP walks no link below a folder item: a linked folder is an empty folder entry.
    create_archive({d + "/tree/sub"}, d + "/s.zip", ArchiveFormat::Zip, std::nullopt);
    EXPECT_EQ(run("python3 -c \"import zipfile; print(sorted(zipfile.ZipFile('" + d + "/s.zip').namelist()))\""),
              "['sub/', 'sub/a.txt', 'sub/empty/', 'sub/loop/']\n");
}

TEST(ArchiveCreate, RefusalsAndSafeReplacement) {
    TempDir dir{"korvel-create"};
    const std::string d = dir.path().string();
    sh("cd '" + d +
       "' && mkdir f && echo x > f/x.txt && echo old > out.zip && echo dup > dup.txt && mkdir g && echo dup > "
       "g/dup.txt");
    EXPECT_EQ(error_of({}, d + "/a.zip", ArchiveFormat::Zip), "No files to compress");
    EXPECT_EQ(error_of({d + "/f"}, d + "/a.tgz", ArchiveFormat::TarGz, ""), "TAR.GZ archives do not support passwords");
    EXPECT_EQ(error_of({d + "/f"}, d + "/a.7z", ArchiveFormat::SevenZ, "pw"),
              "Password-protected 7z creation is not yet supported. Use ZIP for password protection.");
    EXPECT_EQ(error_of({d + "/f"}, d + "/no/such/a.zip", ArchiveFormat::Zip),
              "Failed to create archive: No such file or directory (os error 2)");
    EXPECT_EQ(error_of({"/"}, d + "/root.zip", ArchiveFormat::Zip), "Cannot archive /: the path has no name");
    EXPECT_EQ(error_of({d + "/f/.."}, d + "/up.7z", ArchiveFormat::SevenZ),
              "Cannot archive " + d + "/f/..: the path has no name");

    // A failing creation leaves the file at the output path as it was, and no temporary file.
    EXPECT_NE(
        error_of({d + "/dup.txt", d + "/g/dup.txt"}, d + "/out.zip", ArchiveFormat::Zip).find("Duplicate filename"),
        std::string::npos);
    EXPECT_EQ(slurp(d + "/out.zip"), "old\n");
    for (auto& e : fs::directory_iterator(d)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    // A successful one replaces it.
    create_archive({d + "/f"}, d + "/out.zip", ArchiveFormat::Zip, std::nullopt);
    EXPECT_EQ(run("python3 -c \"import zipfile; print(zipfile.ZipFile('" + d + "/out.zip').namelist())\""),
              "['f/', 'f/x.txt']\n");

    // The archive being written is never read into it.
    create_archive({d + "/f"}, d + "/f/f.zip", ArchiveFormat::Zip, std::nullopt);
    EXPECT_EQ(run("python3 -c \"import zipfile; print(sorted(zipfile.ZipFile('" + d + "/f/f.zip').namelist()))\""),
              "['f/', 'f/x.txt']\n");
}

// An existing archive that lies inside a folder being compressed is one of the inputs: replacing it
// would lose it once it was read. Refused, whatever road reaches it (below the folder, through a
// link a tar.gz or 7z follows, by a second name), and it stays as it was.
TEST(ArchiveCreate, AnArchiveInsideAFolderBeingCompressedIsNotReplaced) {
    TempDir dir{"korvel-create"};
    const std::string d = dir.path().string();
    sh("cd '" + d +
       "' && mkdir -p proj/src other && head -c 100000 /dev/urandom > proj/src/only-copy.bin && (cd proj && bsdtar "
       "--format zip -cf old.zip src"
       " && bsdtar -czf old.tar.gz src && rm -r src) && echo n > proj/notes.txt && cp proj/old.zip proj/old.7z && ln "
       "-s ../proj/old.tar.gz other/link.tgz"
       " && mkdir elsewhere && ln proj/old.zip elsewhere/second.zip");
    const std::string zip = slurp(d + "/proj/old.zip"), tgz = slurp(d + "/proj/old.tar.gz");
    const std::string p = d + "/proj";
    for (auto [items, out, format] : std::vector<std::tuple<std::vector<std::string>, std::string, ArchiveFormat>>{
             {{p}, p + "/old.zip", ArchiveFormat::Zip},
             {{p}, p + "/old.tar.gz", ArchiveFormat::TarGz},
             {{p}, p + "/old.7z", ArchiveFormat::SevenZ},
             {{d + "/other/../proj"}, p + "/old.zip", ArchiveFormat::Zip},
             {{d + "/other"}, p + "/old.tar.gz", ArchiveFormat::TarGz},
             {{d + "/other"}, p + "/old.tar.gz", ArchiveFormat::SevenZ},
             {{d + "/other"}, p + "/old.tar.gz", ArchiveFormat::Zip},
             {{p + "/notes.txt", d + "/elsewhere"}, p + "/old.zip", ArchiveFormat::Zip}}) {
        EXPECT_EQ(error_of(items, out, format),
                  "Failed to create archive: " + out +
                      " lies inside a folder being compressed, and replacing it would lose it; choose another name")
            << out;
    }
    EXPECT_EQ(slurp(d + "/proj/old.zip"), zip);
    EXPECT_EQ(slurp(d + "/proj/old.tar.gz"), tgz);
    EXPECT_EQ(run("ls -A '" + p + "' | sort"), "notes.txt\nold.7z\nold.tar.gz\nold.zip\n");
}

// Compressing an archive into its own name, alone or among other items (through a link too), is
// refused before anything is written: the archive stays whole.
TEST(ArchiveCreate, AnOutputThatIsOneOfTheItemsIsRefused) {
    TempDir dir{"korvel-create"};
    const std::string d = dir.path().string();
    sh("cd '" + d +
       "' && mkdir -p s/src && head -c 100000 /dev/urandom > s/src/p.bin && (cd s && bsdtar --format zip -cf "
       "backup.zip src && rm -r src)"
       " && echo n > s/notes.txt && ln -s backup.zip s/link.zip");
    const std::string before = slurp(d + "/s/backup.zip");
    const std::string refusal = "Failed to create archive: the archive would replace one of the items being compressed";
    for (auto [items, out, format] : std::vector<std::tuple<std::vector<std::string>, std::string, ArchiveFormat>>{
             {{d + "/s/backup.zip"}, d + "/s/backup.zip", ArchiveFormat::Zip},
             {{d + "/s/notes.txt", d + "/s/backup.zip"}, d + "/s/backup.zip", ArchiveFormat::Zip},
             {{d + "/s/link.zip"}, d + "/s/backup.zip", ArchiveFormat::Zip},
             {{d + "/s/backup.zip"}, d + "/s/link.zip", ArchiveFormat::Zip},
             {{d + "/s/notes.txt"}, d + "/s/notes.txt", ArchiveFormat::TarGz}}) {
        EXPECT_EQ(error_of(items, out, format), refusal) << out;
    }
    EXPECT_EQ(slurp(d + "/s/backup.zip"), before);
    EXPECT_EQ(slurp(d + "/s/notes.txt"), "n\n");
    EXPECT_EQ(run("ls -A '" + d + "/s' | sort"), "backup.zip\nlink.zip\nnotes.txt\n");
}

// A Compress that ends before its rename (the process killed) leaves only its hidden temporary,
// which the next start's sweep of the ledgers removes.
TEST(ArchiveCreate, AnInterruptedCompressLeavesATemporaryTheNextStartRemoves) {
    KORVEL_NEEDS_TEST_HOOKS();
    namespace tmp = korvel::services::filesystem::temporaries;
    TempDir dir{"korvel-create"};
    const std::string d = dir.path().string();
    sh("mkdir -p '" + d + "/s/docs' '" + d + "/ledger' && echo a > '" + d + "/s/docs/a.txt'");
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("KORVEL_TEST_CRASH_AT", "compress:written", 1);
        tmp::open_ledger(d + "/ledger");
        try {
            create_archive({d + "/s/docs"}, d + "/s/docs.zip", ArchiveFormat::Zip, std::nullopt);
        } catch (...) {}
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the crash point was not reached: " << status;
    EXPECT_EQ(run("ls -A '" + d + "/s' | grep -c '^\\.docs\\.zip\\.korvel-copy-.*\\.tmp$'"), "1\n");
    EXPECT_EQ(tmp::sweep(d + "/ledger"), 1u);
    EXPECT_EQ(run("ls -A '" + d + "/s'"), "docs\n");
}

// Two names that are not UTF-8 become one when made lossy: a 7z refuses them all by path, a ZIP's
// duplicate names both items; nothing is left behind.
TEST(ArchiveCreate, NamesThatAreNotUtf8) {
    TempDir dir{"korvel-create"};
    const std::string d = dir.path().string();
    sh("mkdir '" + d + "/n' && cd '" + d +
       "/n' && printf 1 > \"$(printf 'a\\377.txt')\" && printf 2 > \"$(printf 'a\\376.txt')\" && printf ok > ok.txt");
    const std::string a = d + "/n/a\xEF\xBF\xBD.txt";  // both, as text
    const std::string seven = error_of({d + "/n"}, d + "/n.7z", ArchiveFormat::SevenZ);
    EXPECT_EQ(seven.rfind("Failed to create 7z archive: names that are not UTF-8 cannot be stored: ", 0), 0u) << seven;
    EXPECT_NE(seven.find(a + ", " + a), std::string::npos) << seven;
    // The ZIP's refusal names the two items with their bytes escaped, so that they read apart.
    const std::string zip = error_of({d + "/n"}, d + "/n.zip", ArchiveFormat::Zip);
    EXPECT_NE(zip.find("Duplicate filename: n/a\xEF\xBF\xBD.txt ("), std::string::npos) << zip;
    EXPECT_TRUE(zip.find("(" + d + "/n/a\\xFF.txt and " + d + "/n/a\\xFE.txt)") != std::string::npos ||
                zip.find("(" + d + "/n/a\\xFE.txt and " + d + "/n/a\\xFF.txt)") != std::string::npos)
        << zip;
    EXPECT_EQ(run("ls -A '" + d + "'"), "n\n");
}

// 7z entries are compressed on several threads, a large file in blocks joined into one stream: the
// archive reads back whole with 7zz and with the extraction here (data, empty files, folders, the
// permission bits and times), and it is written beside the output, not in the temporary folder.
TEST(ArchiveCreate, SevenZipOfLargeAndEmptyFiles) {
    TempDir dir{"korvel-create"};
    const std::string d = dir.path().string();
    sh("cd '" + d +
       "' && mkdir -p w/deep/er w/none && python3 -c \"import random\nr = random.Random(3)\nopen('w/text.txt', "
       "'w').write(''.join('line %d of the text\\n' % i for i in range(300000)))\n"
       "open('w/deep/er/noise.bin', 'wb').write(r.randbytes(5 << 20))\" && : > w/empty && chmod 0750 "
       "w/deep/er/noise.bin && touch -d '2001-02-03 04:05:06' w/text.txt");
    const std::string tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", (d + "/no-such-tmp").c_str(), 1);
    create_archive({d + "/w"}, d + "/w.7z", ArchiveFormat::SevenZ, std::nullopt);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    EXPECT_EQ(run("7zz t -bso0 -bsp0 '" + d + "/w.7z' && echo ok"), "ok\n");
    EXPECT_LT(fs::file_size(d + "/w.7z"), fs::file_size(d + "/w/text.txt") / 4 + (5u << 20) + 4096);
    sh("mkdir '" + d + "/x' && cd '" + d + "/x' && 7zz x -bso0 -bsp0 ../w.7z");
    EXPECT_EQ(run("diff -r '" + d + "/w' '" + d + "/x/w' && echo same"), "same\n");
    EXPECT_EQ(run("stat -c %a '" + d + "/x/w/deep/er/noise.bin'"), "750\n");
    EXPECT_EQ(run("stat -c %Y '" + d + "/x/w/text.txt'"), run("stat -c %Y '" + d + "/w/text.txt'"));
    auto r = extract_archive(d + "/w.7z", d + "/y", std::nullopt);
    EXPECT_EQ(r.files_extracted, 3u);
    EXPECT_EQ(run("diff -r '" + d + "/w' '" + d + "/y/w' && echo same"), "same\n");

    // Nothing but an empty folder, and nothing at all.
    sh("mkdir '" + d + "/bare'");
    create_archive({d + "/bare"}, d + "/bare.7z", ArchiveFormat::SevenZ, std::nullopt);
    EXPECT_EQ(run("7zz l -ba -slt '" + d + "/bare.7z' | grep -c '^Attributes = D'"), "1\n");
    create_archive({d + "/missing"}, d + "/none.7z", ArchiveFormat::SevenZ, std::nullopt);
    EXPECT_EQ(run("7zz t -bso0 -bsp0 '" + d + "/none.7z' && echo ok"), "ok\n");
}

// A full volume: ZIP and tar.gz name the cause and the folder; the file at the output path is left
// as it was and no temporary stays.
TEST(ArchiveCreate, AFullVolumeIsNamedAsTheCause) {
    TempDir dir{"korvel-create"};
    korvel::testing::SmallVolume small(dir / "small", 2u << 20);
    const std::string d = dir.path().string(), v = small.path().string();
    sh("head -c 6000000 /dev/urandom > '" + d + "/noise.bin' && echo old > '" + v + "/out.zip'");
    const std::string full = "no space left in " + v + ": No space left on device (os error 28)";
    for (auto [out, format, prefix] : std::vector<std::tuple<std::string, ArchiveFormat, std::string>>{
             {v + "/out.zip", ArchiveFormat::Zip, "Failed to write to archive: "},
             {v + "/out.tar.gz", ArchiveFormat::TarGz, "Failed to add file: "}}) {
        const std::string e = error_of({d + "/noise.bin"}, out, format);
        EXPECT_TRUE(e == prefix + full || e == "Failed to finalize archive: " + full) << e;
    }
    EXPECT_EQ(slurp(v + "/out.zip"), "old\n");
    EXPECT_EQ(run("ls -A '" + v + "'"), "out.zip\n");
}
