// Reading a large config.toml: get_config_cmd's load path against Python's tomllib on the same
// file. Prints the best of several runs of each and the ratio (ours / tomllib; below 1 is faster).
//
//   make bench-toml
//
// Two files: 60,000 plain `key = value` lines (1.5 MB), and one 0.7 MB array on one line.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "commands/config.hpp"

namespace fs = std::filesystem;

namespace {

// Builds two large TOML texts in memory, writes each into its own home folder and times two
// readers on the same file. compare() drives this: ours() points KORVEL_HOME at the folder and
// calls get_config_cmd in this process, while tomllib() starts a Python child that times itself
// and prints its best run. Both return seconds, which compare() prints as milliseconds with their
// ratio.
std::string plain_lines(size_t n) {
    std::string s = "schema_version = 4\n";
    for (size_t i = 0; i < n; ++i) {
        if (i % 2)
            s += "key_" + std::to_string(i) + " = " + std::to_string(i * 7919) + "\n";
        else
            s += "key_" + std::to_string(i) + " = \"value number " + std::to_string(i) + "\"\n";
    }
    return s;
}

// The size is tested before each append, so the text ends slightly over `bytes`, by at most one
// pattern plus the closing bracket and newline. The patterns are all distinct (*.g0, *.g1, ...),
// and only the first goes without a leading comma.
std::string one_line_array(size_t bytes) {
    std::string s = "schema_version = 4\n[explorer]\nhidden_file_globs = [";
    for (size_t i = 0; s.size() < bytes; ++i) s += (i ? ", \"*.g" : "\"*.g") + std::to_string(i) + "\"";
    s += "]\n";
    return s;
}

double ours(const fs::path& home, int runs) {
    ::setenv("KORVEL_HOME", home.c_str(), 1);
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        auto answer = korvel::commands::config::get_config_cmd();
        auto t1 = std::chrono::steady_clock::now();
        if (answer.data.empty()) std::abort();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

double tomllib(const fs::path& file, int runs) {
    // The clock runs inside Python, so interpreter start and imports stay out of the figure, while
    // opening and reading the file count in each run. The script is single-quoted for the shell
    // and therefore uses only double quotes itself.
    std::string cmd =
        "python3 -c 'import sys,time,tomllib\n"
        "best=1e9\n"
        "for _ in range(" +
        std::to_string(runs) +
        "):\n"
        "  t=time.perf_counter()\n"
        "  with open(sys.argv[1],\"rb\") as f: tomllib.load(f)\n"
        "  best=min(best,time.perf_counter()-t)\n"
        "print(best)' '" +
        file.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[64] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    buf[n] = 0;
    if (::pclose(p) != 0) {
        std::fprintf(stderr, "python3 with tomllib (3.11 or later) is needed\n");
        std::exit(1);
    }
    return std::atof(buf);
}

void compare(const char* name, const std::string& text, const fs::path& root, int runs) {
    fs::path home = root / name;
    fs::create_directories(home);
    fs::path file = home / "config.toml";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before either reader opens it.
    std::ofstream(file, std::ios::binary) << text;
    double a = ours(home, runs), b = tomllib(file, runs);
    std::printf("%-34s %8.1f KB   get_config_cmd %9.2f ms   tomllib %9.2f ms   ratio %.2f\n", name,
                text.size() / 1024.0, a * 1e3, b * 1e3, a / b);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/korvel-toml-bench-XXXXXX";
    fs::path root = ::mkdtemp(tmpl);
    compare("60,000 key = value lines", plain_lines(60000), root, runs);
    compare("0.7 MB array on one line", one_line_array(700 * 1024), root, runs);
    fs::remove_all(root);
    return 0;
}
