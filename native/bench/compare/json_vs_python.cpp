// Reading JSON text: the shared readers (plain, with places, the bundle's presentation reader)
// against Python's json.loads on the same text. Prints the best of several runs of each (processor
// time of the reading thread, on both sides), the ratio
// to json.loads (below 1 is faster) and the growth from a quarter of the text to all of it (4 for a
// reader linear in its text).
//
//   make bench-json
//
// The text is a presentation document of saved views, just under the 8 MiB that a bundle's
// presentation.json may hold.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "folder_store/structured/presentation_document.hpp"
#include "utils/decode.hpp"

namespace fs = std::filesystem;
namespace st = korvel::folder_store::structured;

namespace {

std::string presentation(size_t bytes) {
    std::string s =
        "{\n  \"documentVersion\": 1,\n  \"presentationRevision\": 7,\n  \"folderHeader\": {\n"
        "    \"fileHidden\": false,\n    \"pageHidden\": false\n  },\n  \"savedViews\": [";
    const std::string tail = "\n  ]\n}\n";
    for (size_t i = 0;; ++i) {
        std::string v = fmt::format(
            "{}\n    {{\n      \"id\": \"view-{}\",\n      \"name\": \"Saved view number {}\",\n      \"viewMode\": "
            "\"details\",\n"
            "      \"sortCriteria\": [\n        {{\n          \"property\": \"name\",\n          \"order\": \"asc\"\n  "
            "      }}\n      ],\n"
            "      \"columnConfig\": [\n        {{\n          \"id\": \"size\",\n          \"width\": {}.5,\n          "
            "\"visible\": true\n"
            "        }},\n        {{\n          \"id\": \"modified\",\n          \"width\": 160,\n          "
            "\"visible\": false\n        }}\n"
            "      ],\n      \"itemSize\": 1.25,\n      \"collapsedGroups\": [\"caf\u00e9\", \"\u6771\u4eac\"],\n      "
            "\"filterGroup\": null\n    }}",
            i ? "," : "", i, i, 80 + i % 200);
        if (s.size() + v.size() + tail.size() > bytes) break;
        s += v;
    }
    return s + tail;
}

// Processor time of this thread, so that other work on a loaded machine counts less.
double cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double best_of(int runs, const std::function<void()>& f) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const double t0 = cpu_seconds();
        f();
        best = std::min(best, cpu_seconds() - t0);
    }
    return best;
}

double python_loads(const fs::path& file, int runs) {
    const std::string cmd =
        "python3 -c 'import sys,time,json\n"
        "t=open(sys.argv[1],encoding=\"utf-8\").read()\n"
        "best=1e9\n"
        "for _ in range(" +
        std::to_string(runs) +
        "):\n"
        "  s=time.thread_time()\n"
        "  json.loads(t)\n"
        "  best=min(best,time.thread_time()-s)\n"
        "print(best)' '" +
        file.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[64] = {};
    const size_t n = fread(buf, 1, sizeof buf - 1, p);
    buf[n] = 0;
    if (::pclose(p) != 0) {
        std::fprintf(stderr, "python3 is needed\n");
        std::exit(1);
    }
    return std::atof(buf);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::string full = presentation(st::kMaxPresentationBytes - 1);
    const std::string quarter = presentation(full.size() / 4);
    char tmpl[] = "/tmp/korvel-json-bench-XXXXXX";
    const fs::path root = ::mkdtemp(tmpl);
    const fs::path file = root / "presentation.json";
    std::ofstream(file, std::ios::binary) << full;
    const double python = python_loads(file, runs);
    fs::remove_all(root);

    struct Reader {
        const char* name;
        std::function<void(const std::string&)> read;
    } readers[] = {
        {"the library alone (baseline)", [](const std::string& t) { (void)nlohmann::json::parse(t); }},
        {"decode::parse", [](const std::string& t) { (void)korvel::decode::parse(t); }},
        {"decode::ParsedText (places)", [](const std::string& t) { korvel::decode::ParsedText p(t); }},
        {"parse_presentation_text", [](const std::string& t) { (void)st::parse_presentation_text(t); }},
    };
    std::printf("text %.2f MiB (a quarter: %.2f MiB); python3 json.loads %.1f ms\n", full.size() / 1048576.0,
                quarter.size() / 1048576.0, python * 1e3);
    for (const auto& r : readers) {
        const double a = best_of(runs, [&] { r.read(quarter); });
        const double b = best_of(runs, [&] { r.read(full); });
        std::printf("%-30s %9.1f ms   ratio to json.loads %.2f   4x text: %.2fx time\n", r.name, b * 1e3, b / python,
                    b / a);
    }
    return 0;
}
