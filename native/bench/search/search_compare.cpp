// Search speed against the usual tools, printed as ratios in one run (run by hand; not part of the
// tests):
//   name search over a tree of N files (default 1,000,000)   vs  find -name   (one walking thread)
//                                                             vs  fdfind -j1   (reported)
//   content search over M text files (default 100,000)       vs  rg -j1
//   content search of one file that is a single 64 MiB line  vs  rg -j1 (the needle at its end)
//   time to the first hit of a name search
// Usage: korvel_search_bench [--files N] [--content-files M] [--dir PATH]. Trees are made once under
// PATH (default /tmp/korvel-search-bench) and reused; each timing is the best of three warm runs.
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "services/search_run/run.hpp"

using namespace korvel::services::search;
using namespace korvel::services::search_run;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(std::function<void()> f) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

int run_tool(std::vector<std::string> argv) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> a;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        ::execvp(a[0], a.data());
        ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool have(const std::string& tool) { return run_tool({"sh", "-c", "command -v " + tool}) == 0; }

// N files in folders of 1000, two levels deep; every 100,000th name holds "needle".
void make_name_tree(const std::string& root, long n) {
    std::string marker = root + "/.made-" + std::to_string(n);
    if (std::filesystem::exists(marker)) return;
    std::filesystem::remove_all(root);
    std::fprintf(stderr, "making %ld files under %s…\n", n, root.c_str());
    for (long i = 0; i < n; ++i) {
        long dir = i / 1000;
        std::string d = root + "/g" + std::to_string(dir / 100) + "/d" + std::to_string(dir % 100);
        if (i % 1000 == 0) std::filesystem::create_directories(d);
        std::string name =
            (i % 100000 == 50000) ? "the-needle-" + std::to_string(i) : "file-" + std::to_string(i) + ".txt";
        int fd = ::open((d + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
    std::ofstream(marker) << "";
}

// M text files of about 2 KiB; every 10,000th holds the needle on its last line.
void make_content_tree(const std::string& root, long m) {
    std::string marker = root + "/.made-" + std::to_string(m);
    if (std::filesystem::exists(marker)) return;
    std::filesystem::remove_all(root);
    std::fprintf(stderr, "making %ld text files under %s…\n", m, root.c_str());
    std::string body;
    for (int l = 0; l < 40; ++l)
        body += "Lorem ipsum dolor sit amet, consectetur adipiscing elit " + std::to_string(l) + "\n";
    for (long i = 0; i < m; ++i) {
        std::string d = root + "/d" + std::to_string(i / 1000);
        if (i % 1000 == 0) std::filesystem::create_directories(d);
        std::ofstream out(d + "/t" + std::to_string(i) + ".txt", std::ios::binary);
        out << body;
        if (i % 10000 == 5000) out << "here is the zebraneedle\n";
    }
    std::ofstream(marker) << "";
}

// One file holding a single line of `bytes` bytes that ends with the needle.
void make_long_line(const std::string& path, size_t bytes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && size_t(st.st_size) == bytes + 1) return;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    std::string chunk(1 << 20, 'x');
    for (size_t i = 0; i + 1 < bytes / chunk.size(); ++i) out << chunk;
    out << std::string(chunk.size() - 11, 'x') << "zebraneedle\n";
}

SearchQuery query(const std::string& text, const std::string& dir, SearchTarget t) {
    SearchQuery q;
    q.text = text;
    q.target = t;
    q.case_sensitive = true;
    q.scope.kind = SearchScope::Kind::Path;
    q.scope.path = dir;
    q.scope.recursive = true;
    q.include_hidden = true;
    q.respect_gitignore = true;
    q.max_results = 0;
    return q;
}

size_t korvel_search(const SearchQuery& q) {
    std::atomic<bool> cancel{false};
    return run(q, cancel, nullptr, nullptr).files.size();
}

}  // namespace

int main(int argc, char** argv) {
    long files = 1000000, content_files = 100000;
    std::string base = "/tmp/korvel-search-bench";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--files")
            files = std::atol(argv[i + 1]);
        else if (a == "--content-files")
            content_files = std::atol(argv[i + 1]);
        else if (a == "--dir")
            base = argv[i + 1];
    }
    std::string names = base + "/names", texts = base + "/texts";
    make_name_tree(names, files);
    make_content_tree(texts, content_files);

    auto nq = query("needle", names, SearchTarget::Filename);
    size_t hits = 0;
    double ours = seconds([&] { hits = korvel_search(nq); });
    double find = seconds([&] { run_tool({"find", names, "-name", "*needle*"}); });
    std::printf("name search, %ld files (%zu hits): korvel %.3f s, find -name %.3f s, ratio korvel/find %.2f\n", files,
                hits, ours, find, ours / find);
    std::string fd = have("fdfind") ? "fdfind" : have("fd") ? "fd" : "";
    if (!fd.empty()) {
        double fdt = seconds([&] { run_tool({fd, "-j1", "-u", "-s", "needle", names}); });
        std::printf("                               fd -j1 %.3f s, ratio korvel/fd %.2f\n", fdt, ours / fdt);
    } else {
        std::printf("                               fd not installed\n");
    }

    auto cq = query("zebraneedle", texts, SearchTarget::Content);
    double cours = seconds([&] { hits = korvel_search(cq); });
    if (have("rg")) {
        double rg = seconds([&] { run_tool({"rg", "-j1", "-m1", "-n", "--no-mmap", "-uu", "zebraneedle", texts}); });
        std::printf("content search, %ld files (%zu hits): korvel %.3f s, rg -j1 %.3f s, ratio korvel/rg %.2f\n",
                    content_files, hits, cours, rg, cours / rg);
    } else {
        std::printf("content search, %ld files: korvel %.3f s (rg not installed)\n", content_files, cours);
    }

    std::string long_dir = base + "/long-line";
    make_long_line(long_dir + "/line.txt", size_t(64) << 20);
    auto lq = query("zebraneedle", long_dir, SearchTarget::Content);
    double lours = seconds([&] { hits = korvel_search(lq); });
    if (have("rg")) {
        double rg = seconds([&] { run_tool({"rg", "-j1", "-m1", "-n", "--no-mmap", "-uu", "zebraneedle", long_dir}); });
        std::printf("content search, one 64 MiB line (%zu hits): korvel %.3f s, rg -j1 %.3f s, ratio korvel/rg %.2f\n",
                    hits, lours, rg, lours / rg);
    } else {
        std::printf("content search, one 64 MiB line (%zu hits): korvel %.3f s (rg not installed)\n", hits, lours);
    }

    struct First : RunObserver {
        Clock::time_point t0, first;
        bool seen = false;
        void on_hit(const SearchHit&) override {
            if (!seen) first = Clock::now(), seen = true;
        }
    } obs;
    auto capped = query("file-", names, SearchTarget::Filename);
    capped.max_results = 1000;
    std::atomic<bool> cancel{false};
    obs.t0 = Clock::now();
    auto r = run(capped, cancel, nullptr, nullptr, &obs);
    double total = std::chrono::duration<double, std::milli>(Clock::now() - obs.t0).count();
    std::printf("capped name search (1000 hits): first hit after %.2f ms, whole answer %.2f ms (%zu hits)\n",
                std::chrono::duration<double, std::milli>(obs.first - obs.t0).count(), total, r.files.size());
    return 0;
}
