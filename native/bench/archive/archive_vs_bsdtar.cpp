// Archive listing and extraction against `bsdtar`, in one run: the preview's listing of a ZIP of
// 20,000 entries (made with Python's zipfile) against `bsdtar -tvf`, and the extraction of a tar.gz
// of KORVEL_BENCH_ARCHIVE_MB MiB (default 1024: 1,000 files of 1 MiB and 5,000 of 4 KiB, written
// by bsdtar) into a new folder against `bsdtar -xf`; and the 7z creation of that tree against
// `7zz a -ms=off` (the target is at most 1.5). Each is timed twice, alternating, and the better time
// is kept. Printed: both times and the ratio (Korvel / the peer; the target for bsdtar is at most
// 1.3). The fixtures live in a temporary folder removed afterwards.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <langinfo.h>

#include <fmt/format.h>

#include "services/archive/create.hpp"
#include "services/archive/extract.hpp"
#include "services/archive/preview.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void sh(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) {
        fmt::print(stderr, "failed: {}\n", cmd);
        std::exit(1);
    }
}
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

template <typename F>
double timed(F&& f) {
    auto t = Clock::now();
    f();
    return seconds_since(t);
}

void report(const char* what, double ours, double theirs) {
    fmt::print("{:<44} korvel {:7.3f} s   bsdtar {:7.3f} s   ratio {:.2f}\n", what, ours, theirs, ours / theirs);
}

}  // namespace

int main() {
    // The window runs in the user's locale (UTF-8 names need no conversion there); so does bsdtar.
    std::setlocale(LC_ALL, "");
    if (std::string(nl_langinfo(CODESET)) != "UTF-8") std::setlocale(LC_ALL, "C.UTF-8");
    const char* mb_env = std::getenv("KORVEL_BENCH_ARCHIVE_MB");
    const long mb = mb_env ? std::max(8L, std::atol(mb_env)) : 1024;
    const fs::path dir = fs::temp_directory_path() / fmt::format("korvel-archive-bench-{}", ::getpid());
    fs::create_directories(dir);
    const std::string d = dir.string();

    // 20,000 small deflated entries in 200 folders.
    sh(
        fmt::format("python3 -c \"import zipfile\nz = zipfile.ZipFile('{}/many.zip', 'w', zipfile.ZIP_DEFLATED)\nfor i "
                    "in range(20000): z.writestr(f'd{{i % 200}}/file-{{i}}.txt', f'entry {{i}} ' * 20)\nz.close()\"",
                    d));
    double ours = 1e9, theirs = 1e9;
    size_t listed = 0;
    for (int round = 0; round < 2; ++round) {
        ours = std::min(ours, timed([&] {
                            listed =
                                korvel::services::archive::read_archive_preview(d + "/many.zip", 500).entry_count_total;
                        }));
        theirs = std::min(theirs, timed([&] { sh(fmt::format("bsdtar -tvf '{}/many.zip' > /dev/null", d)); }));
    }
    if (listed != 20000) fmt::print(stderr, "listed {} entries, not 20000\n", listed), std::exit(1);
    report("listing a ZIP of 20,000 entries", ours, theirs);

    // Large files of pseudo-random bytes (poorly compressible) plus many small text files.
    const long big = std::max(1L, mb - 20);
    sh(
        fmt::format("mkdir -p '{0}/src/big' '{0}/src/small' && python3 -c \"import os, random\nr = "
                    "random.Random(7)\nfor i in range({1}):\n    open(f'{0}/src/big/f{{i}}.bin', "
                    "'wb').write(r.randbytes(1 << 20))\nfor i in range(5000):\n    open(f'{0}/src/small/s{{i}}.txt', "
                    "'w').write(('line %d\\\\n' % i) * 400)\" && bsdtar -czf '{0}/big.tar.gz' -C '{0}/src' big small",
                    d, big));

    // 7z creation of the same tree (both folders as items) against 7zz with its entries not solid,
    // as ours are; both write beside the tree. Printed with the sizes of both archives.
    ours = theirs = 1e9;
    uint64_t our_size = 0, their_size = 0;
    for (int round = 0; round < 2; ++round) {
        const std::string a = fmt::format("{}/ours{}.7z", d, round), b = fmt::format("{}/theirs{}.7z", d, round);
        ours = std::min(ours, timed([&] {
                            korvel::services::archive::create_archive({d + "/src/big", d + "/src/small"}, a,
                                                                      korvel::services::archive::ArchiveFormat::SevenZ,
                                                                      std::nullopt);
                        }));
        theirs = std::min(theirs, timed([&] {
                              sh(fmt::format("cd '{}/src' && 7zz a -t7z -ms=off -bso0 -bsp0 '{}' big small", d, b));
                          }));
        our_size = fs::file_size(a);
        their_size = fs::file_size(b);
        sh(fmt::format("7zz t -bso0 -bsp0 '{}'", a));
        fs::remove(a);
        fs::remove(b);
    }
    fmt::print("{:<44} korvel {:7.3f} s   7zz     {:7.3f} s   ratio {:.2f}   (archives {} and {} bytes)\n",
               fmt::format("creating a 7z of {} MiB", mb).c_str(), ours, theirs, ours / theirs, our_size, their_size);
    fs::remove_all(dir / "src");
    ours = theirs = 1e9;
    uint64_t files = 0;
    for (int round = 0; round < 2; ++round) {
        std::string a = fmt::format("{}/ours{}", d, round), b = fmt::format("{}/theirs{}", d, round);
        ours = std::min(
            ours, timed([&] {
                files = korvel::services::archive::extract_archive(d + "/big.tar.gz", a, std::nullopt).files_extracted;
            }));
        fs::create_directories(b);
        theirs = std::min(theirs, timed([&] { sh(fmt::format("bsdtar -xf '{}/big.tar.gz' -C '{}'", d, b)); }));
        fs::remove_all(a);
        fs::remove_all(b);
    }
    if (files != static_cast<uint64_t>(big) + 5000)
        fmt::print(stderr, "extracted {} files, not {}\n", files, big + 5000), std::exit(1);
    report(fmt::format("extracting a tar.gz of {} MiB ({} files)", mb, files).c_str(), ours, theirs);
    fs::remove_all(dir);
    return 0;
}
