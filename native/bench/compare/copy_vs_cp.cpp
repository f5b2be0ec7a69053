// The copy behind copy_files_cmd against cp(1) on the same disk, in one run: a tree of 10,000 small
// files against `cp -r`, and one 4 GiB file of real data (no holes) against `cp`. Rounds alternate
// (each after a sync, into a fresh destination) so that neither side always finds the better cache; the
// figures are every round's times, their ranges and the ratio of the medians (Korvel / cp).
//
//     build/release/korvel_copy_compare [work-folder] [--small-only]
//
// The work folder must be on the disk to measure (default: under the current folder); everything made
// there is removed at the end, the 4 GiB file first.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "services/filesystem/operations.hpp"
#include "services/filesystem/temporaries.hpp"

namespace fs = std::filesystem;
namespace fsys = korvel::services::filesystem;

namespace {

int run(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        ::execvp(a[0], a.data());
        ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

double seconds(const std::function<void()>& f) {
    ::sync();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void small_tree(const fs::path& root, int n) {
    for (int i = 0; i < n; ++i) {
        const fs::path p = root / ("d" + std::to_string(i / 500)) / ("file-" + std::to_string(i) + ".txt");
        fs::create_directories(p.parent_path());
        std::ofstream(p) << std::string(1000 + i % 3000, static_cast<char>('a' + i % 26));
    }
}

bool big_file(const fs::path& p, size_t bytes) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    std::vector<char> buf(1 << 20);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<char>(i * 7 + 1);
    bool ok = true;
    for (size_t done = 0; ok && done < bytes; done += buf.size()) {
        buf[0] = static_cast<char>(done >> 20);  // no two blocks alike
        ok = ::write(fd, buf.data(), buf.size()) == static_cast<ssize_t>(buf.size());
    }
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    return ok;
}

bool same_bytes(const fs::path& a, const fs::path& b) { return run({"cmp", "-s", a.string(), b.string()}) == 0; }

struct Figures {
    std::vector<double> korvel, cp;
};

// Rounds of Korvel's copy and cp into fresh destinations; false when a copy failed or differs.
bool compare(const char* label, const fs::path& src, std::vector<std::string> cp_args, int rounds, Figures& f) {
    const fs::path base = src.parent_path();
    for (int r = 0; r < rounds; ++r) {
        const fs::path kd = base / "k", td = base / "t";
        fs::create_directories(kd);
        fs::create_directories(td);
        auto korvel = [&] {
            auto ops = fsys::copy_files({src.string()}, kd.string(), fsys::ConflictResolution::Rename);
            if (!ops[0].done()) std::fprintf(stderr, "copy failed: %s\n", ops[0].error.value_or("?").c_str());
        };
        std::vector<std::string> argv = cp_args;
        argv.push_back(src.string());
        argv.push_back(td.string());
        auto cp = [&] { run(argv); };
        // Alternate which side goes first.
        if (r % 2 == 0) {
            f.korvel.push_back(seconds(korvel));
            f.cp.push_back(seconds(cp));
        } else {
            f.cp.push_back(seconds(cp));
            f.korvel.push_back(seconds(korvel));
        }
        const fs::path kc = kd / src.filename(), tc = td / src.filename();
        const bool ok =
            fs::is_directory(src) ? run({"diff", "-r", "-q", kc.string(), tc.string()}) == 0 : same_bytes(kc, tc);
        fs::remove_all(kd);
        fs::remove_all(td);
        if (!ok) {
            std::fprintf(stderr, "%s: the copies differ\n", label);
            return false;
        }
        std::printf("  round %d: korvel %.3f s, cp %.3f s\n", r + 1, f.korvel.back(), f.cp.back());
        std::fflush(stdout);
    }
    auto [kmin, kmax] = std::minmax_element(f.korvel.begin(), f.korvel.end());
    auto [cmin, cmax] = std::minmax_element(f.cp.begin(), f.cp.end());
    std::printf("%s\n  korvel   median %.3f s  (%.3f-%.3f)\n  cp       median %.3f s  (%.3f-%.3f)\n  ratio    %.2f\n",
                label, median(f.korvel), *kmin, *kmax, median(f.cp), *cmin, *cmax, median(f.korvel) / median(f.cp));
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path work = fs::current_path() / "korvel-copy-bench";
    bool small_only = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--small-only") == 0)
            small_only = true;
        else
            work = argv[i];
    }
    fs::remove_all(work);
    fs::create_directories(work / "small");
    std::printf("work folder %s\n", work.c_str());
    // As in the app: each copy's temporary is noted in the ledger of this process.
    fsys::temporaries::open_ledger(work / "ledger");
    bool ok = true;

    small_tree(work / "small" / "tree", 10000);
    Figures small;
    ok = compare("10,000 small files (1-4 KB, 20 folders) against cp -r", work / "small" / "tree", {"cp", "-r"}, 5,
                 small) &&
         ok;
    fs::remove_all(work / "small");

    if (!small_only) {
        struct statvfs vfs {};
        const size_t need = size_t{13} << 30;  // source, two copies, and room to spare
        fs::create_directories(work / "big");
        if (::statvfs((work / "big").c_str(), &vfs) != 0 || size_t(vfs.f_bavail) * vfs.f_frsize < need) {
            std::fprintf(stderr, "not enough free space for the 4 GiB file (need 13 GiB)\n");
            ok = false;
        } else if (!big_file(work / "big" / "big.bin", size_t{4} << 30)) {
            std::fprintf(stderr, "the 4 GiB file could not be written\n");
            ok = false;
        } else {
            Figures big;
            ok = compare("one 4 GiB file against cp", work / "big" / "big.bin", {"cp"}, 3, big) && ok;
        }
    }
    fs::remove_all(work);
    return ok ? 0 : 1;
}
