// File operations against the standard tools, measured in one run on the same trees:
//   copy of 10,000 small files and of one 1 GiB file against `cp -r --reflink=auto`,
//   a folder moved to another volume (a loop-mounted ext4 image) against `mv`,
//   a bulk rename of 10,000 files against a bare loop of rename(2) calls (the floor).
// Each benchmark runs once and reports seconds and the ratio (tool time / Korvel time: above 1 means
// Korvel is faster). Needs root for the loop mount. Run: build/release/korvel_bench --benchmark_filter=FileOps
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "services/bulk_rename/bulk_rename.hpp"
#include "services/filesystem/operations.hpp"

namespace fs = std::filesystem;
using namespace korvel::services;

namespace {

// Compares Korvel's copy, move and bulk rename with cp, mv and bare rename calls on generated
// trees. Every benchmark builds its files below the one scratch() folder, times both sides through
// seconds(), and passes the two results to report(), which stores them as counters. The external
// tools are started by run(), so their times include starting the process. The folders are removed
// between rounds and at the end, outside the timed parts.
struct Scratch {
    fs::path dir;
    Scratch() {
        std::string t = (fs::temp_directory_path() / "korvel-bench-XXXXXX").string();
        if (::mkdtemp(t.data())) dir = t;
        ::setenv("XDG_DATA_HOME", (dir / "xdg-data").c_str(), 1);  // the Trash of moved sources
    }
    // The error_code overload reports a failed removal without throwing; an exception leaving a
    // destructor would end the program.
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};
// The folder is made on the first call and removed when the static is destroyed at normal program
// exit.
Scratch& scratch() {
    static Scratch s;
    return s;
}
// Calls scratch() during static initialisation, so XDG_DATA_HOME is set before the benchmarks run
// and not only when one of them first asks for the folder. The comma expression exists to give the
// constant a value.
[[maybe_unused]] const bool init = (scratch(), true);

int run(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    // The child must leave through _exit when exec fails: a plain exit would run the static
    // destructors it inherited, among them the one of Scratch, and delete the parent's working
    // folder. The argument pointers refer to the strings in argv, and execvp needs the closing
    // null.
    if (pid == 0) {
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        ::execvp(a[0], a.data());
        ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    // Gives the tool's own exit code, 127 if it could not be started, and -1 if a signal ended it.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The sync writes out what the setup left in the page cache, so that this write-back does not slow
// the timed call. Nothing is synced afterwards: the figure ends when f returns, not when its data
// has reached the disk.
double seconds(const std::function<void()>& f) {
    ::sync();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void small_tree(const fs::path& root, int n) {
    for (int i = 0; i < n; ++i) {
        // Puts 500 files in each folder, so 10,000 files fill d0 to d19. Sizes run from 1000 to
        // 3999 bytes: file 0 has 1000, file 2999 has 3999, and file 3000 starts again at 1000.
        const fs::path p = root / ("d" + std::to_string(i / 500)) / ("file-" + std::to_string(i) + ".txt");
        fs::create_directories(p.parent_path());
        std::ofstream(p) << std::string(1000 + i % 3000, 'x');
    }
}

void big_file(const fs::path& p, size_t bytes) {
    fs::create_directories(p.parent_path());
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buf(1 << 20);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<char>(i * 7);
    // Writes whole 1 MiB buffers, so a size that is not a multiple of 1 MiB is rounded up. 1 GiB
    // takes 1024 writes.
    for (size_t done = 0; done < bytes; done += buf.size()) (void)!::write(fd, buf.data(), buf.size());
    ::close(fd);
}

void report(benchmark::State& state, double korvel, double tool) {
    state.counters["korvel_s"] = korvel;
    state.counters["tool_s"] = tool;
    state.counters["ratio"] = tool / korvel;
}

// Best of two rounds each, alternating, so that neither side always finds a warm cache.
void compare_copy(benchmark::State& state, const fs::path& src) {
    // Both copies land beside the source, hence on the same file system, where reflinks are
    // possible if it supports them.
    const fs::path base = src.parent_path();
    double best_k = 1e9, best_t = 1e9;
    for (int round = 0; round < 2; ++round) {
        const fs::path kd = base / ("k" + std::to_string(round)), td = base / ("t" + std::to_string(round));
        // Only Korvel's target is created in advance, since copy_files puts the source into an
        // existing folder. cp gets a name that does not exist yet and makes the copy under that
        // name; an existing folder would receive the tree one level deeper.
        fs::create_directories(kd);
        best_k = std::min(best_k, seconds([&] {
                              auto ops = filesystem::copy_files({src.string()}, kd.string(),
                                                                filesystem::ConflictResolution::Rename);
                              // One source was passed, so the first result is the one to check.
                              if (!ops[0].done()) state.SkipWithError(ops[0].error.value_or("copy failed").c_str());
                          }));
        best_t = std::min(best_t, seconds([&] { run({"cp", "-r", "--reflink=auto", src.string(), td.string()}); }));
        fs::remove_all(kd);
        fs::remove_all(td);
    }
    report(state, best_k, best_t);
}

void BM_FileOps_Copy10000SmallFiles(benchmark::State& state) {
    const fs::path base = scratch().dir / "small";
    small_tree(base / "tree", 10000);
    for (auto _ : state) compare_copy(state, base / "tree");
    fs::remove_all(base);
}
// One iteration is enough because compare_copy() repeats the work itself. The time the library
// reports also contains the clean-up between rounds; the counters are the figures to read.
BENCHMARK(BM_FileOps_Copy10000SmallFiles)->Iterations(1)->Unit(benchmark::kSecond);

void BM_FileOps_CopyOne1GiBFile(benchmark::State& state) {
    const fs::path base = scratch().dir / "big";
    big_file(base / "big.bin", size_t{1} << 30);
    for (auto _ : state) compare_copy(state, base / "big.bin");
    fs::remove_all(base);
}
BENCHMARK(BM_FileOps_CopyOne1GiBFile)->Iterations(1)->Unit(benchmark::kSecond);

void BM_FileOps_MoveFolderAcrossVolumes(benchmark::State& state) {
    const fs::path base = scratch().dir / "move";
    const fs::path mnt = base / "volume", img = base / "volume.img";
    fs::create_directories(mnt);
    // truncate makes a sparse file, so the image takes up disk space only as the volume fills.
    // mkfs.ext4 needs -F to accept a regular file in place of a block device.
    run({"truncate", "-s", "1G", img.string()});
    run({"mkfs.ext4", "-q", "-F", img.string()});
    if (run({"mount", "-o", "loop", img.string(), mnt.string()}) != 0) {
        state.SkipWithError("mount -o loop failed (needs root)");
        for (auto _ : state) {}
        return;
    }
    for (auto _ : state) {
        double best_k = 1e9, best_t = 1e9;
        for (int round = 0; round < 2; ++round) {
            // A move uses up its source, so both trees are built again in each round, before the
            // clock starts.
            const fs::path ks = base / "ksrc", ts = base / "tsrc";
            small_tree(ks, 2000);
            big_file(ks / "big.bin", size_t{128} << 20);
            small_tree(ts, 2000);
            big_file(ts / "big.bin", size_t{128} << 20);
            fs::create_directories(mnt / "k");
            fs::create_directories(mnt / "t");
            best_k = std::min(best_k, seconds([&] {
                                  auto op = filesystem::move_single_file(ks.string(), (mnt / "k").string(),
                                                                         filesystem::ConflictResolution::Rename);
                                  if (!op.done()) state.SkipWithError(op.error.value_or("move failed").c_str());
                              }));
            best_t = std::min(best_t, seconds([&] { run({"mv", ts.string(), (mnt / "t").string()}); }));
            // Empties the volume for the next round; each round puts two trees of a little over
            // 128 MiB on an image of 1 GiB.
            fs::remove_all(mnt / "k");
            fs::remove_all(mnt / "t");
            // Clears the Trash kept below XDG_DATA_HOME, so that sources from one round do not
            // take up disk space in the next.
            fs::remove_all(scratch().dir / "xdg-data");
        }
        report(state, best_k, best_t);
    }
    // Has to come before remove_all, which would otherwise descend into the mounted volume and
    // fail on the busy mount point. With -l the volume is detached at once, even if something
    // still uses it.
    run({"umount", "-l", mnt.string()});
    fs::remove_all(base);
}
BENCHMARK(BM_FileOps_MoveFolderAcrossVolumes)->Iterations(1)->Unit(benchmark::kSecond);

void BM_FileOps_BulkRename10000Files(benchmark::State& state) {
    const fs::path dir = scratch().dir / "rename";
    fs::create_directories(dir);
    for (int i = 0; i < 10000; ++i) std::ofstream(dir / ("photo-" + std::to_string(i) + ".jpg")) << "x";
    // Each hook is filled with a function that does nothing, so the time covers the rename
    // machinery and no registry or catalog work.
    filesystem::RegistrySteps none;
    none.relocate = [](const std::string&, const std::string&) {};
    none.relocate_all = [](const filesystem::RegistrySteps::Pairs&) {};
    none.forget_under = [](const std::vector<std::string>&) { return std::size_t{0}; };
    none.require_access = [] {};
    none.apply_catalog_move = [](const std::string&, const std::string&) {};
    none.refresh_descriptors = [] {};
    none.invalidate_catalog_for_paths = [](const std::vector<std::string>&) {};
    std::vector<bulk_rename::BulkRenamePath> plan, back;
    for (int i = 0; i < 10000; ++i) {
        const auto a = (dir / ("photo-" + std::to_string(i) + ".jpg")).string();
        const auto b = (dir / ("Holiday " + std::to_string(i) + ".jpg")).string();
        // The two lists mirror each other: for item 7, `plan` holds photo-7.jpg to "Holiday 7.jpg"
        // and `back` holds the reverse.
        plan.push_back({a, b});
        back.push_back({b, a});
    }
    for (auto _ : state) {
        const double k = seconds([&] {
            auto o = bulk_rename::bulk_rename(none, scratch().dir / "journal", plan);
            if (!o.committed) state.SkipWithError(o.message.c_str());
        });
        // The floor: the same renames as bare rename(2) calls, there and back (two renames per item,
        // as a staged rename makes).
        const double floor = seconds([&] {
            // `back` goes first because the bulk rename has left the files under their Holiday
            // names; starting with `plan` would find no sources.
            for (const auto& p : back) ::rename(p.source.c_str(), p.destination.c_str());
            for (const auto& p : plan) ::rename(p.source.c_str(), p.destination.c_str());
        });
        report(state, k, floor);
    }
    fs::remove_all(dir);
}
// The body depends on running once: it ends with the Holiday names in place, so a second iteration
// would not find the sources listed in `plan`.
BENCHMARK(BM_FileOps_BulkRename10000Files)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
