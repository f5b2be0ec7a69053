// Listing speed against find(1), measured in one run on the same folders (warm cache), and what one
// open session costs in memory. Run by hand from the release build:
//
//     cmake -S native -B build/release -DKORVEL_BENCH=ON && cmake --build build/release --target korvel_listing_bench
//     build/release/korvel_listing_bench [work-folder]
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "directory_runtime/state.hpp"
#include "services/filesystem/listing.hpp"
#include "support/fake_app.hpp"

// Times folder listings against find on generated trees, then measures the heap held by an open
// directory session and the delay from creating a file to its change event. Listing times come
// from median_ms(), which runs the Korvel calls and run_find() alike. The session part uses
// CountingApp as the receiver of events: main() creates a file and waits until the counter moves.
// The steps share one work folder and build on each other, so the folders must be made first and
// the runtime stopped before they are removed.
extern char** environ;

using namespace korvel;
namespace fs = std::filesystem;
namespace fsys = services::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Counts the change events instead of keeping them (each carries the whole listing).
class CountingApp : public korvel::testing::FakeApp {
public:
    // Atomic because the runtime's workers emit events while the main thread polls the count.
    std::atomic<size_t> changes{0};
    void emit_all(const std::string& event, const nlohmann::json&) override {
        if (event == "directory-change") ++changes;
    }
};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Runs f once more than `runs`, as the first call is not recorded. `runs` must be at least 1. With
// 7 runs the result is v[3], the middle value; with an even count it is the upper of the two
// middle values.
double median_ms(int runs, const std::function<void()>& f) {
    f();  // warm the cache
    std::vector<double> v;
    for (int i = 0; i < runs; ++i) {
        auto t = Clock::now();
        f();
        v.push_back(ms_since(t));
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void run_find(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers refer to the strings in `args`, which outlive the child's start because this
    // function waits for it.
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Sends standard output to /dev/null: find still formats and writes every line, but no
    // terminal or pipe slows it down.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawnp(&pid, "find", &fa, nullptr, argv.data(), environ) != 0) {
        std::perror("find");
        std::exit(1);
    }
    int st;
    waitpid(pid, &st, 0);
    posix_spawn_file_actions_destroy(&fa);
}

void make_files(const fs::path& dir, int n, const char* ext) {
    fs::create_directories(dir);
    for (int i = 0; i < n; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "file-%06d%s", i, ext);
        // Sizes cycle through 0 to 96 bytes, so files 0, 97, 194 and so on are empty.
        std::ofstream(dir / name) << std::string(i % 97, 'x');
    }
}

}  // namespace

int main(int argc, char** argv) {
    fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "korvel-listing-bench";
    // Deletes the work folder with everything in it, also when it was named on the command line,
    // so the argument must be a folder whose contents may be lost. The same happens at the end.
    fs::remove_all(work);
    const std::string big = (work / "big").string();
    const std::string tree = (work / "tree").string();
    std::printf("making the folders under %s ...\n", work.c_str());
    make_files(big, 100000, ".dat");
    for (int d = 0; d < 1000; ++d) make_files(fs::path(tree) / ("dir-" + std::to_string(d)), 100, ".jpg");
    // The doubled backslash leaves the two characters \n for find to interpret, and keeps the
    // format on one line when it is printed below. Size, time and mode make find read the metadata
    // of each entry, not just its name.
    const std::string fmt_arg = "%s %T@ %m %p\\n";
    const int runs = 7;

    size_t json_bytes = 0;
    double ours = median_ms(runs, [&] {
        auto text = fsys::entries_json(fsys::read_directory_shallow_with_roots(big, std::nullopt, nullptr));
        json_bytes = text.size();
    });
    // No folder reaches a threshold of SIZE_MAX, so this run stays on one thread.
    fsys::set_parallel_listing_threshold(SIZE_MAX);
    double ours_serial = median_ms(runs, [&] {
        auto text = fsys::entries_json(fsys::read_directory_shallow_with_roots(big, std::nullopt, nullptr));
    });
    // The threshold applies to later listings as well, so it is put back before the next
    // measurement.
    fsys::set_parallel_listing_threshold(fsys::kParallelListingThreshold);
    // What the page asks for: the same entries written packed.
    size_t packed_bytes = 0;
    double packed = median_ms(runs, [&] {
        std::string head, tail;
        fsys::entry_packed(fsys::read_directory_shallow_with_roots(big, std::nullopt, nullptr), big, head, tail);
        packed_bytes = head.size() + 1 + tail.size();
    });
    double find_big = median_ms(runs, [&] { run_find({"find", big, "-maxdepth", "1", "-printf", fmt_arg}); });
    std::printf("\nread_directory, 100,000 entries\n");
    std::printf("  korvel, entries + packed entries (%.1f MB, what the page reads) %8.1f ms\n", packed_bytes / 1e6,
                packed);
    std::printf("  korvel, entries + JSON objects (%.1f MB)                     %8.1f ms   (one thread: %.1f ms)\n",
                json_bytes / 1e6, ours, ours_serial);
    std::printf("  find -maxdepth 1 -printf '%s'                  %8.1f ms\n", fmt_arg.c_str(), find_big);
    // Here Korvel's time is divided by find's, so lower is better: 30 ms against 60 ms prints
    // 0.50.
    std::printf("  ratio    %.2f  (packed entries; target <= 0.6)   objects %.2f (one thread: %.2f)\n",
                packed / find_big, ours / find_big, ours_serial / find_big);

    std::vector<std::string> dirs;
    // The paths are built beforehand to keep string work out of the timed loop.
    for (int d = 0; d < 1000; ++d) dirs.push_back(tree + "/dir-" + std::to_string(d));
    double seq = median_ms(runs, [&] {
        for (auto& d : dirs) {
            auto text = fsys::entries_json(fsys::read_directory_shallow_with_roots(d, std::nullopt, nullptr));
        }
    });
    double rec = median_ms(runs, [&] { auto text = fsys::entries_json(fsys::read_directory_recursive(tree)); });
    // One find process walks the whole tree, and both Korvel figures, folder by folder and
    // recursive, are divided by its time.
    double find_tree = median_ms(runs, [&] { run_find({"find", tree, "-printf", fmt_arg}); });
    std::printf("\n1,000 folders of 100 entries\n");
    std::printf("  korvel, one folder after the other   %8.1f ms   ratio %.2f\n", seq, seq / find_tree);
    std::printf("  korvel, recursive listing            %8.1f ms   ratio %.2f\n", rec, rec / find_tree);
    std::printf("  find DIR -printf '%s'     %8.1f ms\n", fmt_arg.c_str(), find_tree);

    {
        CountingApp app;
        auto rt = directory_runtime::DirectoryRuntimeState::create();
        malloc_trim(0);
        // uordblks counts the bytes in allocated blocks, so the difference is what stays allocated
        // once open_directory has returned; memory freed along the way does not count. A growth of
        // 20 MB would print as 200 bytes per entry.
        size_t before = mallinfo2().uordblks;
        rt->open_directory(big, std::nullopt, false, app);
        malloc_trim(0);
        size_t after = mallinfo2().uordblks;
        std::printf("\none open session of 100,000 entries: %.1f MB heap, %.0f bytes per entry\n",
                    (after - before) / 1e6, (double)(after - before) / 100000.0);

        // A file created outside until the change event is emitted (in-process; the page adds the channel).
        std::vector<double> lat;
        for (int i = 0; i < 100; ++i) {
            // Read before the file is created. If it were read afterwards, a fast event could
            // already be counted and the loop would wait for a change that never comes. Sleeping
            // 200 µs between checks adds about that much to a result at most.
            size_t seen = app.changes.load();
            auto t = Clock::now();
            std::ofstream(fs::path(big) / ("new-" + std::to_string(i)));
            while (app.changes.load() == seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
            lat.push_back(ms_since(t));
            // Leaves time for a late event of this round to arrive; counted in the next round, it
            // would end that wait too early.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::sort(lat.begin(), lat.end());
        std::printf("file created → change event (100,000-entry session, median of 100): %.1f ms (debounce 75 ms)\n",
                    lat[50]);
        // Both sessions would report to the same counter, so the large folder is released before
        // the small one is opened.
        rt->release_directory(big);

        // The same for a small folder, where the debounce is nearly all of it.
        const std::string small = (work / "small").string();
        fs::create_directories(small);
        rt->open_directory(small, std::nullopt, false, app);
        lat.clear();
        for (int i = 0; i < 100; ++i) {
            size_t seen = app.changes.load();
            auto t = Clock::now();
            std::ofstream(fs::path(small) / ("new-" + std::to_string(i)));
            while (app.changes.load() == seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
            lat.push_back(ms_since(t));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::sort(lat.begin(), lat.end());
        std::printf("file created → change event (small folder, median of 100): %.1f ms\n", lat[50]);
        rt->stop();  // its workers hold `app`
    }
    fs::remove_all(work);
    return 0;
}
