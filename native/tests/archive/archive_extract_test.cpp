// Extraction on archives made here with bsdtar, 7zz and Python's zipfile: names that would leave the
// destination, links, modes, limits, passwords and the counts.
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "services/archive/extract.hpp"
#include "services/archive/preview.hpp"
#include "services/filesystem/temporaries.hpp"
#include "support/small_volume.hpp"
#include "support/temp_dir.hpp"
#include "support/test_hooks.hpp"
#include "utils/error.hpp"

using namespace korvel::services::archive;
using korvel::testing::TempDir;
namespace fs = std::filesystem;

namespace {

void sh(const std::string& cmd) { ASSERT_EQ(::system(cmd.c_str()), 0) << cmd; }

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string error_of(const std::string& archive, const std::optional<std::string>& dest,
                     const std::optional<std::string>& password = std::nullopt, const ExtractLimits& limits = {}) {
    try {
        extract_archive(archive, dest, password, limits);
    } catch (const korvel::Error& e) {
        return e.what();
    }
    return "(no error)";
}

// Python's zipfile, writing entries given as (name, external attributes, data).
void py_zip(const std::string& out, const std::string& entries) {
    sh("python3 - <<'EOF'\nimport zipfile\nz = zipfile.ZipFile('" + out +
       "', 'w', zipfile.ZIP_DEFLATED)\nfor name, attr, data in " + entries +
       ":\n    i = zipfile.ZipInfo(name)\n    i.create_system = 3\n    i.external_attr = attr << 16\n    "
       "i.compress_type = zipfile.ZIP_DEFLATED\n    z.writestr(i, data)\nz.close()\nEOF");
}

std::string run_text(const std::string& cmd) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
    char buf[4096];
    while (size_t n = ::fread(buf, 1, sizeof buf, p.get())) out.append(buf, n);
    return out;
}

mode_t umask_now() {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

}  // namespace

// Extractions keep a reserve of the volume's free space: the tests of this program (the creation
// tests' read-backs too) write on a tmpfs of their own.
[[maybe_unused]] static ::testing::Environment* const kPrivateTmp =
    ::testing::AddGlobalTestEnvironment(new korvel::testing::PrivateTmp);

TEST(ArchiveExtract, DefaultFolderIsFreeAndNamedAfterTheArchive) {
    for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{{"/p/photos.tar.gz", "/p/photos"},
                                                                           {"/p/photos.tgz", "/p/photos"},
                                                                           {"/p/photos.tar", "/p/photos"},
                                                                           {"/p/photos.zip", "/p/photos"},
                                                                           {"/p/PHOTOS.TAR.GZ", "/p/PHOTOS.TAR"},
                                                                           {"photos.7z", "./photos"},
                                                                           {"/p/\xff.zip", "/p/extracted"}})
        EXPECT_EQ(default_destination(in), out) << in;

    TempDir dir{"korvel-extract"};
    const std::string d = dir.path().string();
    sh("cd '" + d + "' && mkdir src && echo one > src/a.txt && cd src && bsdtar -a -cf ../photos.zip a.txt");
    auto first = extract_archive(d + "/photos.zip", std::nullopt, std::nullopt);
    EXPECT_EQ(first.output_dir, d + "/photos");
    EXPECT_EQ(first.files_extracted, 1u);
    sh("echo mine > '" + d + "/photos/a.txt'");
    // A folder of that name already there is never merged into: the next free name is used.
    auto second = extract_archive(d + "/photos.zip", std::nullopt, std::nullopt);
    EXPECT_EQ(second.output_dir, d + "/photos 2");
    EXPECT_EQ(slurp(d + "/photos/a.txt"), "mine\n");
    EXPECT_EQ(slurp(d + "/photos 2/a.txt"), "one\n");
    EXPECT_EQ(to_json(second).dump(), "{\"output_dir\":\"" + d + "/photos 2\",\"files_extracted\":1}");

    // A destination that is given is used as it is, and its other files stay.
    sh("mkdir '" + d + "/given' && echo keep > '" + d + "/given/other.txt'");
    EXPECT_EQ(extract_archive(d + "/photos.zip", d + "/given", std::nullopt).files_extracted, 1u);
    EXPECT_EQ(slurp(d + "/given/other.txt"), "keep\n");

    EXPECT_EQ(error_of(d + "/notes.gz", std::nullopt), "Unsupported archive format");
    EXPECT_FALSE(fs::exists(d + "/notes"));
    sh("cd '" + d + "/src' && bsdtar -cf ../plain.tar a.txt && bsdtar -czf ../plain.tgz a.txt");
    EXPECT_EQ(error_of(d + "/plain.tar", d + "/t1", ""), "Plain TAR archives do not support passwords");
    EXPECT_TRUE(fs::is_directory(d + "/t1") && fs::is_empty(d + "/t1"));
    EXPECT_EQ(error_of(d + "/plain.tgz", d + "/t2", "x"), "TAR.GZ archives do not support passwords");
    // A folder of its own choosing that stays empty after a failure goes again.
    EXPECT_EQ(error_of(d + "/plain.tar", std::nullopt, "x"), "Plain TAR archives do not support passwords");
    EXPECT_FALSE(fs::exists(d + "/plain"));
    EXPECT_EQ(error_of(d + "/missing.zip", d + "/t3"),
              "Failed to open archive: No such file or directory (os error 2)");

    py_zip(d + "/empty.zip", "[]");
    auto empty = extract_archive(d + "/empty.zip", std::nullopt, std::nullopt);
    EXPECT_EQ(empty.files_extracted, 0u);
    EXPECT_TRUE(fs::is_empty(empty.output_dir));
}

TEST(ArchiveExtract, ZipNamesLinksAndModes) {
    TempDir dir{"korvel-extract"};
    const std::string d = dir.path().string();
    const std::string outside = d + "/outside";
    sh("mkdir '" + outside + "'");
    py_zip(d + "/slip.zip",
           "[('../evil.txt', 0o100644, 'x'), ('" + outside +
               "/abs.txt', 0o100644, 'x'), ('a/../b.txt', 0o100644, 'b'), ('dir/', 0o40755, ''), "
               "('dir/suid', 0o104777, 'run'), ('link', 0o120777, 'target/of/link'), ('ok.txt', 0, 'ok')]");
    auto r = extract_archive(d + "/slip.zip", d + "/out", std::nullopt);
    EXPECT_EQ(r.files_extracted, 4u);  // b.txt, dir/suid, link, ok.txt: the folder and the refused names do not count
    EXPECT_FALSE(fs::exists(d + "/evil.txt"));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(d + "/out" + outside));
    EXPECT_EQ(slurp(d + "/out/b.txt"), "b");
    EXPECT_FALSE(fs::exists(d + "/out/a"));
    // A link entry is a small file holding the link's target.
    EXPECT_FALSE(fs::is_symlink(d + "/out/link"));
    EXPECT_EQ(slurp(d + "/out/link"), "target/of/link");
    // Set-user-ID, set-group-ID and sticky bits never come from an archive; the umask applies.
    struct stat st {};
    ASSERT_EQ(::stat((d + "/out/dir/suid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777 & ~umask_now());
}

TEST(ArchiveExtract, TarNamesAndLinksStayInside) {
    TempDir dir{"korvel-extract"};
    const std::string d = dir.path().string();
    const std::string outside = d + "/outside";
    sh("mkdir -p '" + outside + "' '" + d + "/w/in' '" + d + "/s1' '" + d + "/s2/out' && echo evil > '" + d +
       "/w/evil.txt' && echo fine > '" + d + "/w/in/fine.txt'");
    // ../evil.txt, an absolute name, a link inside, a setuid file.
    sh("cd '" + d + "/w/in' && ln -s fine.txt inner && cp fine.txt suid && chmod 4755 suid && bsdtar -cPf '" + d +
       "/names.tar' ../evil.txt '" + d + "/w/in/fine.txt' inner suid && bsdtar -czPf '" + d +
       "/names.tar.gz' ../evil.txt inner");
    auto r = extract_archive(d + "/names.tar", d + "/out", std::nullopt);
    EXPECT_EQ(r.files_extracted, 3u);  // the skipped ../evil.txt is not counted
    EXPECT_FALSE(fs::exists(d + "/evil.txt"));
    EXPECT_EQ(slurp(d + "/out" + d + "/w/in/fine.txt"), "fine\n");  // the root prefix dropped
    EXPECT_TRUE(fs::is_symlink(d + "/out/inner"));
    struct stat st {};
    ASSERT_EQ(::stat((d + "/out/suid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07000, 0u);
    EXPECT_EQ(extract_archive(d + "/names.tar.gz", d + "/outgz", std::nullopt).files_extracted, 1u);

    // A link to a folder outside, then a file through it: nothing lands outside.
    sh("ln -s '" + outside + "' '" + d + "/s1/out' && echo evil > '" + d + "/s2/out/evil.txt' && bsdtar -cf '" + d +
       "/link.tar' -C '" + d + "/s1' out -C '" + d + "/s2' out/evil.txt");
    // The link leads out, so it is not made: the file lands in a folder of that name inside.
    std::string e = error_of(d + "/link.tar", d + "/out2");
    EXPECT_EQ(e, "(no error)") << e;
    EXPECT_FALSE(fs::is_symlink(d + "/out2/out"));
    EXPECT_EQ(slurp(d + "/out2/out/evil.txt"), "evil\n");
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST(ArchiveExtract, LinksAlreadyInTheDestination) {
    TempDir dir{"korvel-extract"};
    const std::string d = dir.path().string();
    sh("mkdir -p '" + d + "/outside' '" + d + "/dest/real' && ln -s '" + d + "/outside' '" + d +
       "/dest/away' && ln -s real '" + d + "/dest/near'");
    py_zip(d + "/a.zip", "[('away/x.txt', 0o100644, 'x')]");
    py_zip(d + "/b.zip", "[('near/y.txt', 0o100644, 'y')]");
    EXPECT_EQ(error_of(d + "/a.zip", d + "/dest"),
              "Failed to create parent directory: the path leads outside the destination folder");
    EXPECT_TRUE(fs::is_empty(d + "/outside"));
    EXPECT_EQ(extract_archive(d + "/b.zip", d + "/dest", std::nullopt).files_extracted, 1u);
    EXPECT_EQ(slurp(d + "/dest/real/y.txt"), "y");
    // A file entry never writes through a link standing at its own name.
    sh("ln -s '" + d + "/outside/z.txt' '" + d + "/dest/z.txt'");
    py_zip(d + "/c.zip", "[('z.txt', 0o100644, 'z')]");
    extract_archive(d + "/c.zip", d + "/dest", std::nullopt);
    EXPECT_FALSE(fs::exists(d + "/outside/z.txt"));
    EXPECT_EQ(slurp(d + "/dest/z.txt"), "z");
}

TEST(ArchiveExtract, ExpansionLimitsAndOverlappingEntries) {
    TempDir dir{"korvel-extract"};
    const std::string d = dir.path().string();
    // One deflate entry of 40 MB of zeros: about a thousand times its size.
    sh("python3 -c \"import zipfile; z = zipfile.ZipFile('" + d +
       "/bomb.zip', 'w', zipfile.ZIP_DEFLATED); z.writestr('zeros', bytes(40 << 20)); z.close()\"");
    ExtractLimits tight;
    tight.max_ratio = 100;
    tight.ratio_floor = 1 << 20;
    EXPECT_EQ(error_of(d + "/bomb.zip", d + "/out", std::nullopt, tight),
              "Failed to write file: the archive expands to more than 100 times its size");
    EXPECT_FALSE(fs::exists(d + "/out/zeros"));  // the cut-off file is not left behind
    ExtractLimits few;
    few.max_total_bytes = 1 << 20;
    EXPECT_EQ(error_of(d + "/bomb.zip", d + "/out", std::nullopt, few),
              "Failed to write file: the archive expands to more than 1048576 bytes");
    sh("cd '" + d + "' && head -c 40M /dev/zero > zeros && bsdtar -czf bomb.tgz zeros && rm zeros");
    EXPECT_EQ(error_of(d + "/bomb.tgz", d + "/out3", std::nullopt, few),
              "Failed to extract tar.gz: the archive expands to more than 1048576 bytes");
    // The default limits let it through.
    EXPECT_EQ(extract_archive(d + "/bomb.zip", d + "/out2", std::nullopt).files_extracted, 1u);

    // Three central records pointing at one local record: they share its data.
    sh("python3 - <<'EOF'\nimport zipfile, struct\nz = zipfile.ZipFile('" + d +
       "/overlap.zip', 'w', zipfile.ZIP_DEFLATED)\nz.writestr('a', bytes(1 << 20))\nz.close()\nb = open('" + d +
       "/overlap.zip', 'rb').read()\ncd = b.index(b'PK\\x01\\x02')\nrec = b[cd:b.index(b'PK\\x05\\x06')]\nrecs = rec + "
       "rec[:46] + b'b' + rec[47:] + rec[:46] + b'c' + rec[47:]\nend = "
       "bytearray(b[b.index(b'PK\\x05\\x06'):])\nstruct.pack_into('<HHI', end, 8, 3, 3, len(recs))\nopen('" +
       d + "/overlap.zip', 'wb').write(b[:cd] + recs + bytes(end))\nEOF");
    std::string e = error_of(d + "/overlap.zip", d + "/ov");
    EXPECT_EQ(e, "Failed to read ZIP archive: entry 0 overlaps entry 1") << e;
    EXPECT_TRUE(fs::is_empty(d + "/ov"));
}

TEST(ArchiveExtract, EncryptedZip) {
    TempDir dir{"korvel-extract"};
    const std::string d = dir.path().string();
    sh("cd '" + d +
       "' && echo first > first.txt && echo second > second.txt && 7zz a -tzip -bso0 -bsp0 mixed.zip first.txt && 7zz "
       "a -tzip -psecret -bso0 -bsp0 mixed.zip second.txt");
    sh("cd '" + d +
       "' && bsdtar --format zip --options zip:encryption=aes256 --passphrase secret -cf aes.zip first.txt second.txt");

    std::string e = error_of(d + "/mixed.zip", d + "/none");
    EXPECT_EQ(e.rfind("Failed to read entry 1: ", 0), 0u) << e;
    EXPECT_EQ(slurp(d + "/none/first.txt"), "first\n");
    EXPECT_FALSE(fs::exists(d + "/none/second.txt"));
    for (std::string archive : {"mixed.zip", "aes.zip"}) {
        e = error_of(d + "/" + archive, d + "/wrong-" + archive, "nope");
        EXPECT_EQ(e.rfind(archive == "aes.zip" ? "Failed to decrypt entry 0: wrong password"
                                               : "Failed to decrypt entry 1: wrong password",
                          0),
                  0u)
            << e;
        auto r = extract_archive(d + "/" + archive, d + "/right-" + archive, "secret");
        EXPECT_EQ(r.files_extracted, 2u) << archive;
        EXPECT_EQ(slurp(d + "/right-" + archive + "/second.txt"), "second\n") << archive;
    }
}

namespace {

// A password other than `right` that the traditional ZIP encryption of the first entry of `zip`
// takes for the right one: that scheme checks a password against one byte of the entry's header.
std::string wrong_password_passing_the_check(const std::string& zip) {
    std::ifstream in(zip, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u8 = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b.at(i))); };
    auto u16 = [&](size_t i) { return u8(i) | u8(i + 1) << 8; };
    auto u32 = [&](size_t i) { return u16(i) | u16(i + 2) << 16; };
    if (b.compare(0, 4, "PK\x03\x04") != 0) return "";
    uint32_t check = (u16(6) & 8) != 0 ? (u16(10) >> 8) & 0xff : u32(14) >> 24;
    size_t header = 30 + u16(26) + u16(28);
    uint32_t table[256];
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    auto crc = [&](uint32_t k, uint32_t byte) { return (k >> 8) ^ table[(k ^ byte) & 0xff]; };
    for (int n = 0; n < 200000; ++n) {
        std::string candidate = "wrong" + std::to_string(n);
        uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
        auto update = [&](uint32_t c) {
            k0 = crc(k0, c);
            k1 = (k1 + (k0 & 0xff)) * 134775813u + 1;
            k2 = crc(k2, k1 >> 24);
        };
        for (unsigned char c : candidate) update(c);
        uint32_t plain = 0;
        for (size_t i = 0; i < 12; ++i) {
            uint32_t t = (k2 | 2) & 0xffff;
            plain = u8(header + i) ^ (((t * (t ^ 1)) >> 8) & 0xff);
            update(plain);
        }
        if (plain == check) return candidate;
    }
    return "";
}

}  // namespace

TEST(ArchiveExtract, WrongZipPasswordThatPassesTheOneByteCheck) {
    TempDir dir{"korvel-extract"};
    const std::string d = dir.path().string();
    sh("mkdir -p '" + d + "/src/docs' && printf hello > '" + d + "/src/docs/a.txt' && cd '" + d +
       "/src' && 7zz a -tzip -psecret -bso0 -bsp0 ../locked.zip docs/a.txt");
    std::string wrong = wrong_password_passing_the_check(d + "/locked.zip");
    ASSERT_FALSE(wrong.empty());

    // The stored data decrypts to something else, which only the entry's CRC shows: no success, no
    // file and no folder are left, and the next attempt takes the same name.
    std::string e = error_of(d + "/locked.zip", std::nullopt, wrong);
    EXPECT_EQ(e.rfind("Failed to decrypt entry 0: wrong password (", 0), 0u) << e;
    EXPECT_NE(e.find("CRC"), std::string::npos) << e;
    EXPECT_FALSE(fs::exists(d + "/locked"));
    auto r = extract_archive(d + "/locked.zip", std::nullopt, "secret");
    EXPECT_EQ(r.output_dir, d + "/locked");
    EXPECT_EQ(slurp(d + "/locked/docs/a.txt"), "hello");

    // Into a given folder, the half-written file goes too.
    e = error_of(d + "/locked.zip", d + "/given", wrong);
    EXPECT_EQ(e.rfind("Failed to decrypt entry 0: wrong password (", 0), 0u) << e;
    EXPECT_FALSE(fs::exists(d + "/given/docs/a.txt"));

    // The folder made for the archive stays once it holds a file of it.
    sh("cd '" + d +
       "/src' && echo first > a-first.txt && 7zz a -tzip -bso0 -bsp0 ../mixed.zip a-first.txt && 7zz a -tzip -psecret "
       "-bso0 -bsp0 ../mixed.zip docs/a.txt");
    e = error_of(d + "/mixed.zip", std::nullopt);
    EXPECT_EQ(e.rfind("Failed to read entry 1: ", 0), 0u) << e;
    EXPECT_EQ(slurp(d + "/mixed/a-first.txt"), "first\n");
}

TEST(ArchiveExtract, SevenZipPlainAndEncrypted) {
    TempDir dir{"korvel-extract"};
    const std::string d = dir.path().string();
    sh("cd '" + d +
       "' && mkdir -p src/sub w && echo a > src/a.txt && echo b > src/sub/b.txt && : > src/empty && echo evil > "
       "evil.txt");
    sh("cd '" + d +
       "/src' && 7zz a -bso0 -bsp0 ../plain.7z . && 7zz a -psecret -mhe=on -bso0 -bsp0 ../header.7z . && 7zz a "
       "-psecret -bso0 -bsp0 ../contents.7z .");
    sh("cd '" + d + "/w' && bsdtar --format 7zip -cPf ../slip.7z ../evil.txt");

    auto r = extract_archive(d + "/plain.7z", d + "/p", std::nullopt);
    EXPECT_EQ(r.files_extracted, 3u);
    EXPECT_EQ(slurp(d + "/p/sub/b.txt"), "b\n");
    EXPECT_TRUE(fs::exists(d + "/p/empty"));

    EXPECT_EQ(extract_archive(d + "/slip.7z", d + "/s", std::nullopt).files_extracted, 0u);
    EXPECT_EQ(slurp(d + "/evil.txt"), "evil\n");
    EXPECT_TRUE(fs::is_empty(d + "/s"));

    for (std::string archive : {"header.7z", "contents.7z"}) {
        std::string e = error_of(d + "/" + archive, d + "/n-" + archive);
        EXPECT_NE(e.find("password"), std::string::npos) << e;
        e = error_of(d + "/" + archive, d + "/w-" + archive, "wrong");
        EXPECT_EQ(e.rfind("Failed to extract 7z: ", 0), 0u) << e;
        EXPECT_NE(e.find("assword"), std::string::npos) << e;
        EXPECT_EQ(error_of(d + "/" + archive, d + "/l-" + archive, "secret\nrm"),
                  "Failed to extract 7z: the password must not contain a line break");
        auto ok = extract_archive(d + "/" + archive, d + "/r-" + archive, "secret");
        EXPECT_EQ(ok.files_extracted, 3u) << archive;
        EXPECT_EQ(slurp(d + "/r-" + archive + "/sub/b.txt"), "b\n");
        // The private folder the tool wrote into is gone.
        for (auto& it : fs::directory_iterator(d + "/r-" + archive))
            EXPECT_EQ(it.path().filename().string().rfind(".korvel-extract-", 0), std::string::npos);
    }
}

// Tar links: only those that resolve inside the destination are made (from the link's real folder,
// even below a link), the rest of the archive is extracted; a hard link to a file the archive did
// not extract names that cause.
TEST(ArchiveExtract, TarLinksThatLeadOutAreNotMade) {
    TempDir dir{"korvel-extract"};
    const std::string d = dir.path().string();
    sh("mkdir -p '" + d + "/w/sub/deep' && cd '" + d +
       "/w' && echo a > a.txt && echo x > sub/deep/x.txt && ln -s /etc abs && ln -s ../../x up"
       " && ln -s ../a.txt sub/ok && ln -s ../../a.txt sub/deep/ok2 && ln -s sub/../../a.txt sub/twisty && ln -s . here"
       " && bsdtar -cf ../links.tar a.txt abs up sub here && bsdtar -czf ../links.tgz a.txt abs up");
    // "here" is a link to the top: a link reached through it counts from the top, not from "here".
    sh("cd '" + d +
       "' && mkdir -p h/here && ln -s ../a.txt h/here/out && bsdtar -cf hop.tar -C w here -C ../h here/out");
    for (auto [archive, files] : std::vector<std::pair<std::string, uint64_t>>{{"links.tar", 5}, {"links.tgz", 1}}) {
        const std::string out = d + "/out-" + archive;
        EXPECT_EQ(extract_archive(d + "/" + archive, out, std::nullopt).files_extracted, files) << archive;
        EXPECT_FALSE(fs::is_symlink(out + "/abs")) << archive;
        EXPECT_FALSE(fs::exists(fs::symlink_status(out + "/up"))) << archive;
        EXPECT_EQ(slurp(out + "/a.txt"), "a\n");
    }
    const std::string out = d + "/out-links.tar";
    EXPECT_EQ(fs::read_symlink(out + "/sub/ok"), "../a.txt");
    EXPECT_EQ(fs::read_symlink(out + "/sub/deep/ok2"), "../../a.txt");
    EXPECT_FALSE(fs::exists(fs::symlink_status(out + "/sub/twisty")));
    EXPECT_EQ(slurp(out + "/sub/deep/x.txt"), "x\n");
    EXPECT_EQ(fs::read_symlink(out + "/here"), ".");
    extract_archive(d + "/hop.tar", d + "/hop", std::nullopt);
    EXPECT_TRUE(fs::is_symlink(d + "/hop/here"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(d + "/hop/out")));

    sh("cd '" + d +
       "' && python3 - <<'EOF'\nimport tarfile, io\nt = tarfile.open('hard.tar', 'w')\ni = "
       "tarfile.TarInfo('pw')\ni.type = tarfile.LNKTYPE\n"
       "i.linkname = '/etc/passwd'\nt.addfile(i)\nt.close()\nEOF");
    EXPECT_EQ(
        error_of(d + "/hard.tar", d + "/hard"),
        "Failed to extract tar: cannot link pw: its target /etc/passwd is not a file extracted from this archive");
}

// A tar hard link takes only a regular file this extraction wrote: not a link already in the
// destination (a hard link to it would be that link, leading out, again), not a file that was there
// before, not a name the archive turned into a link after writing a file there.
TEST(ArchiveExtract, TarHardLinksTakeOnlyFilesThisExtractionWrote) {
    TempDir dir{"korvel-extract"};
    const std::string d = dir.path().string();
    // Each archive: (name, kind, content or link target), in order.
    sh("cd '" + d +
       "' && python3 - <<'EOF'\nimport tarfile, io\n"
       "def tar(name, entries):\n    t = tarfile.open(name, 'w')\n    for n, kind, v in entries:\n        i = "
       "tarfile.TarInfo(n)\n"
       "        if kind == 'f':\n            i.size = len(v)\n            t.addfile(i, io.BytesIO(v.encode()))\n       "
       "     continue\n"
       "        i.type = tarfile.LNKTYPE if kind == 'h' else tarfile.SYMTYPE\n        i.linkname = v\n        "
       "t.addfile(i)\n    t.close()\n"
       "tar('to-link.tar', [('h', 'h', 'esc')])\ntar('to-old.tar', [('h', 'h', 'pre.txt')])\n"
       "tar('turned.tar', [('a', 'f', 'A'), ('in.txt', 'f', 'I'), ('a', 's', 'in.txt'), ('h', 'h', 'a')])\n"
       "tar('fine.tar', [('a', 'f', 'A'), ('sub/h', 'h', 'a')])\nEOF");
    for (auto [archive, target] : std::vector<std::pair<std::string, std::string>>{
             {"to-link.tar", "esc"}, {"to-old.tar", "pre.txt"}, {"turned.tar", "a"}}) {
        const std::string out = d + "/out-" + archive;
        sh("mkdir -p '" + d + "/outside' '" + out + "' && echo secret > '" + d + "/outside/s.txt' && ln -sf '" + d +
           "/outside/s.txt' '" + out + "/esc' && echo pre > '" + out + "/pre.txt'");
        EXPECT_EQ(error_of(d + "/" + archive, out), "Failed to extract tar: cannot link h: its target " + target +
                                                        " is not a file extracted from this archive");
        EXPECT_FALSE(fs::exists(fs::symlink_status(out + "/h"))) << archive;
        EXPECT_EQ(slurp(d + "/outside/s.txt"), "secret\n");
    }
    auto r = extract_archive(d + "/fine.tar", d + "/fine", std::nullopt);
    EXPECT_EQ(r.files_extracted, 2u);
    EXPECT_EQ(slurp(d + "/fine/sub/h"), "A");
    EXPECT_TRUE(fs::equivalent(d + "/fine/a", d + "/fine/sub/h"));
}

// The same 7z entries land alike whether the archive is encrypted (through 7zz) or not: a name
// that climbs out or is absolute is skipped on both roads, the others are written.
TEST(ArchiveExtract, SevenZipNamesFollowOneRuleOnEveryRoad) {
    TempDir dir{"korvel-extract"};
    const std::string d = dir.path().string();
    sh("mkdir -p '" + d + "/w/sub' && cd '" + d +
       "/w' && echo x > ../x.txt && echo in > in.txt && echo s > sub/x.txt && echo abs > '" + d +
       "/abs.txt'"
       " && bsdtar --format 7zip -cPf ../plain.7z in.txt ../x.txt '" +
       d +
       "/abs.txt' sub"
       " && 7zz a -bso0 -bsp0 -spf -psecret -mhe=on ../enc.7z in.txt ../x.txt '" +
       d + "/abs.txt' sub");
    ASSERT_NE(run_text("7zz l -ba -slt -psecret '" + d + "/enc.7z'").find("Path = ../x.txt"), std::string::npos);
    for (auto [archive, password] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"plain.7z", std::nullopt}, {"enc.7z", "secret"}}) {
        const std::string out = d + "/out-" + archive;
        auto r = extract_archive(d + "/" + archive, out, password);
        EXPECT_EQ(r.files_extracted, 2u) << archive;
        EXPECT_EQ(run_text("cd '" + out + "' && find . | sort"), ".\n./in.txt\n./sub\n./sub/x.txt\n") << archive;
    }
}

// 7zz's refusals are told by the archive's own entry names, without the private folder it wrote in.
TEST(ArchiveExtract, SevenZipToolFailuresNameTheEntries) {
    TempDir dir{"korvel-extract"};
    const std::string d = dir.path().string();
    sh("cd '" + d + "' && mkdir -p A B/lnk && ln -s '" + d +
       "/outside' A/lnk && echo e > B/lnk/evil.txt && echo ok > A/ok.txt"
       " && (cd A && 7zz a -bso0 -bsp0 -snl -psecret -mhe=on ../ev.7z lnk ok.txt) && (cd B && 7zz a -bso0 -bsp0 "
       "-psecret -mhe=on ../ev.7z lnk/evil.txt)");
    const std::string e = error_of(d + "/ev.7z", d + "/out", "secret");
    EXPECT_NE(e.find("1 entry could not be extracted: lnk/evil.txt (it could not be written: Not a directory)"),
              std::string::npos)
        << e;
    EXPECT_EQ(e.find(".korvel-extract"), std::string::npos) << e;
    EXPECT_EQ(e.find("errno="), std::string::npos) << e;
    EXPECT_FALSE(fs::exists(d + "/outside"));
}

// A ZIP whose central directory names an entry otherwise than its local record is read by the
// central directory, in the preview's listing and the extraction alike.
TEST(ArchiveExtract, ZipNamesComeFromTheCentralDirectory) {
    TempDir dir{"korvel-extract"};
    const std::string d = dir.path().string();
    sh("cd '" + d +
       "' && python3 - <<'EOF'\nimport zipfile\nz = zipfile.ZipFile('two.zip', 'w')\nz.writestr('good.txt', "
       "'g')\nz.writestr('keep.txt', 'k')\nz.close()\n"
       "b = bytearray(open('two.zip', 'rb').read())\ncd = b.index(b'PK\\x01\\x02')\nat = b.index(b'good.txt', "
       "cd)\nb[at:at + 8] = b'evil.txt'\nopen('two.zip', 'wb').write(bytes(b))\nEOF");
    auto listed = read_archive_preview(d + "/two.zip", 10);
    ASSERT_EQ(listed.entries.size(), 2u);
    EXPECT_EQ(listed.entries[0].path, "evil.txt");
    EXPECT_EQ(listed.entries[1].path, "keep.txt");
    EXPECT_EQ(extract_archive(d + "/two.zip", d + "/out", std::nullopt).files_extracted, 2u);
    EXPECT_EQ(slurp(d + "/out/evil.txt"), "g");
    EXPECT_FALSE(fs::exists(d + "/out/good.txt"));
    EXPECT_EQ(slurp(d + "/out/keep.txt"), "k");
}

// On a small volume of the test's own (300 MiB: a reserve of 15 MiB): small entries count against
// the free space too, so 400 entries of 1 MiB - 1 are refused before the volume fills; 7zz, writing
// a header-encrypted 7z of 400 MiB of zeros, is refused by the sizes it lists, and is stopped by the
// count of what it writes when no sizes are known.
TEST(ArchiveExtract, ASmallVolumeKeepsItsReserve) {
    TempDir dir{"korvel-extract"};
    korvel::testing::SmallVolume small(dir / "small", 300u << 20);
    const uint64_t reserve = small.size() / 20;
    const std::string d = dir.path().string();
    sh("cd '" + d +
       "' && python3 - <<'EOF'\nimport tarfile, io\nt = tarfile.open('many.tar.gz', 'w:gz', compresslevel=1)\nblob = "
       "bytes((1 << 20) - 1)\n"
       "for i in range(400):\n    info = tarfile.TarInfo('f%03d' % i)\n    info.size = len(blob)\n    t.addfile(info, "
       "io.BytesIO(blob))\nt.close()\nEOF");
    std::string e;
    uint64_t least =
        small.least_free_while([&] { e = error_of(d + "/many.tar.gz", (small.path() / "many").string()); });
    // The text tells what of the archive was still to come (the entries not written), and the room.
    size_t written = 0;
    for ([[maybe_unused]] auto& f : fs::directory_iterator(small.path() / "many")) ++written;
    EXPECT_GT(written, 200u);
    const std::string rest = fmt::format("{:.1f} MB", static_cast<double>((400 - written) * ((1u << 20) - 1)) / 1e6);
    EXPECT_EQ(e.rfind("Failed to extract tar.gz: not enough free space in the destination: the archive needs " + rest +
                          " more, ",
                      0),
              0u)
        << e;
    EXPECT_NE(e.find("free, 15.7 MB of it kept free)"), std::string::npos) << e;
    EXPECT_GE(least, reserve);
    EXPECT_GE(small.free(), reserve);
    fs::remove_all(small.path() / "many");
    // A ZIP declares its sizes: refused before anything is written, with the whole of them.
    sh("cd '" + d +
       "' && python3 -c \"import zipfile\nz = zipfile.ZipFile('many.zip', 'w', zipfile.ZIP_DEFLATED)\nfor i in "
       "range(400): z.writestr('f%03d' % i, bytes((1 << 20) - 1))\nz.close()\"");
    e = error_of(d + "/many.zip", (small.path() / "many-zip").string());
    EXPECT_EQ(
        e.rfind("Failed to write file: not enough free space in the destination: the archive needs 419.4 MB more, ", 0),
        0u)
        << e;
    EXPECT_TRUE(fs::is_empty(small.path() / "many-zip"));

    sh("cd '" + d +
       "' && truncate -s 400M z && 7zz a -bso0 -bsp0 -mx1 -mhe=on -psecret z.7z z && 7zz a -bso0 -bsp0 -mx1 plain.7z z "
       "&& rm z");
    least = small.least_free_while([&] { e = error_of(d + "/z.7z", (small.path() / "z").string(), "secret"); });
    EXPECT_EQ(
        e.rfind("Failed to extract 7z: not enough free space in the destination: the archive needs 419.4 MB more, ", 0),
        0u)
        << e;
    EXPECT_GE(least, reserve);
    EXPECT_TRUE(fs::is_empty(small.path() / "z"));

    fs::create_directories(small.path() / "p");
    least = small.least_free_while([&] {
        try {
            extract_with_7zz(d + "/plain.7z", (small.path() / "p").string(), "Failed: ", 0);
            e = "(no error)";
        } catch (const korvel::Error& err) {
            e = err.what();
        }
    });
    EXPECT_EQ(e.rfind("Failed: not enough free space in the destination: the image needs more than ", 0), 0u) << e;
    EXPECT_GE(least, reserve / 2);
    EXPECT_TRUE(fs::is_empty(small.path() / "p"));
}

// On a large volume the reserve is at most 256 MiB: a 256 GiB volume with 2 GiB free (its 1 % would
// be 2.7 GB) still takes a small archive, and a larger one is refused only where the reserve begins.
TEST(ArchiveExtract, ALargeVolumeReservesAtMost256MiB) {
    TempDir dir{"korvel-extract"};
    const std::string d = dir.path().string();
    const std::string img = d + "/large.img", at = d + "/large";
    sh("truncate -s 256G '" + img + "' && mkfs.ext4 -q -F -O ^has_journal -N 1024 -E lazy_itable_init=1,nodiscard '" +
       img + "' && mkdir '" + at + "' && mount -o loop,noinit_itable '" + img + "' '" + at + "'");
    struct Unmount {
        std::string at;
        ~Unmount() { (void)::system(("umount -l '" + at + "'").c_str()); }
    } unmount{at};
    const uint64_t keep = uint64_t{2} << 30;
    struct statvfs v {};
    ASSERT_EQ(::statvfs(at.c_str(), &v), 0);
    const uint64_t avail = static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
    ASSERT_GT(avail, keep);
    sh("fallocate -l " + std::to_string(avail - keep) + " '" + at + "/filler'");
    sh("cd '" + d +
       "' && echo small > small.txt && bsdtar --format zip -cf small.zip small.txt && truncate -s 1900M big && bsdtar "
       "-czf big.tgz big && rm big");
    auto r = extract_archive(d + "/small.zip", at + "/small", std::nullopt);
    EXPECT_EQ(r.files_extracted, 1u);
    EXPECT_EQ(slurp(at + "/small/small.txt"), "small\n");
    // 1900 MiB does not fit beside the 256 MiB reserve in 2 GiB.
    const std::string e = error_of(d + "/big.tgz", at + "/big");
    EXPECT_EQ(e.rfind("Failed to extract tar.gz: not enough free space in the destination: the archive needs ", 0), 0u)
        << e;
    EXPECT_NE(e.find("268.4 MB of it kept free)"), std::string::npos) << e;
}

// An extraction through 7zz ended with its process (killed while 7zz writes) leaves its private
// folder and the folder it made for itself; 7zz ends with it, and the next start's sweep removes both.
TEST(ArchiveExtract, AnInterruptedExtractionIsSweptAtTheNextStart) {
    KORVEL_NEEDS_TEST_HOOKS();
    namespace tmp = korvel::services::filesystem::temporaries;
    TempDir dir{"korvel-extract"};
    const std::string d = dir.path().string();
    sh("mkdir -p '" + d + "/s' '" + d + "/ledger' && cd '" + d +
       "/s' && head -c 200000000 /dev/urandom > big.bin && 7zz a -bso0 -bsp0 -mx0 -psecret -mhe=on ../big.7z big.bin "
       "&& rm big.bin");
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("KORVEL_TEST_CRASH_AT", "extract:staging", 1);
        tmp::open_ledger(d + "/ledger");
        try {
            extract_archive(d + "/big.7z", std::nullopt, "secret");
        } catch (...) {}
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the crash point was not reached: " << status;
    const std::string left = run_text("ls -A '" + d + "/big'");
    ASSERT_EQ(left.rfind(".korvel-extract-", 0), 0u) << left;
    // 7zz went with the process: no 7zz reads the archive any more, and what it wrote no longer grows.
    std::string running;
    for (int i = 0; i < 100 && (running = run_text("pgrep -f -- '^7zz .*" + d + "/big.7z' || true")) != ""; ++i)
        ::usleep(20000);
    EXPECT_EQ(running, "") << "7zz outlived the process";
    const std::string du = "du -sb '" + d + "/big' | cut -f1";
    const std::string before = run_text(du);
    ::usleep(400000);
    EXPECT_EQ(run_text(du), before);
    EXPECT_LT(std::stoull(before), 200000000ull);
    EXPECT_EQ(tmp::sweep(d + "/ledger"), 2u);
    EXPECT_FALSE(fs::exists(d + "/big"));
    EXPECT_EQ(run_text("ls -A '" + d + "'"), "big.7z\nledger\ns\n");

    // A folder an extraction made and finished is no temporary any more, even while another note
    // keeps the ledger (a copy in flight when the process ended): an archive of folders only stays.
    sh("cd '" + d + "/s' && mkdir -p tree/empty && bsdtar --format zip -cf ../folders.zip tree");
    const pid_t second = ::fork();
    if (second == 0) {
        tmp::open_ledger(d + "/ledger");
        const int sfd = ::open((d + "/s").c_str(), O_RDONLY | O_DIRECTORY);
        tmp::Pending copying(sfd, ".x.korvel-copy-00000000-0000-4000-8000-000000000000.tmp");
        try {
            extract_archive(d + "/folders.zip", std::nullopt, std::nullopt);
        } catch (...) {
            ::_exit(1);
        }
        ::kill(::getpid(), SIGKILL);
    }
    ::waitpid(second, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(tmp::sweep(d + "/ledger"), 0u);
    EXPECT_TRUE(fs::is_directory(d + "/folders/tree/empty"));
}
