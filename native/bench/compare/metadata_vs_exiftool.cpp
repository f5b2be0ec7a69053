// The metadata of 200 camera JPEGs (tags written by exiftool, with a thumbnail directory) through
// get_file_metadata_cmd's own dispatcher (argument decoding, preflight, lane, extraction, disk-cache
// write, the answer), one file after another with the size and time a listing gives, against one
// `exiftool -json` run over the same files; then a warm pass answered from the disk cache.
// Prints both times and the ratios (targets: cold at most 0.5 of exiftool, warm at most 0.1 of cold)
// and the load average.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "artifact_cache/runtime.hpp"
#include "lib/command_table.hpp"
#include "services/metadata/pipeline.hpp"
#include "support/fake_app.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace mp = korvel::services::metadata::pipeline;

namespace {

int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / fmt::format("korvel-meta-bench-{}", ::getpid());
    fs::create_directories(dir / "photos");
    const fs::path seed = dir / "seed.jpg", thumb = dir / "thumb.jpg";
    if (sh(fmt::format("ffmpeg -v error -y -f lavfi -i testsrc=s=1600x1200 -frames:v 1 '{}'", seed.string())) ||
        sh(fmt::format("ffmpeg -v error -y -f lavfi -i testsrc=s=160x120 -frames:v 1 '{}'", thumb.string())) ||
        sh(fmt::format(
            "exiftool -q -overwrite_original -Make=Canon '-Model=Canon EOS R5' '-LensModel=RF24-105mm F4 L IS USM' "
            "-ExposureTime=1/250 -FNumber=4 -ISO=400 -ISOSpeed=400 -FocalLength=50 -Flash=16 -WhiteBalance=0 "
            "'-DateTimeOriginal=2023:05:01 12:34:56' '-CreateDate=2023:05:01 12:34:56' -ExposureProgram=2 "
            "-MeteringMode=5 -ExifImageWidth=1600 -ExifImageHeight=1200 -GPSLatitude=48.85 -GPSLatitudeRef=N "
            "-GPSLongitude=2.35 -GPSLongitudeRef=E -GPSAltitude=35 -Software=Firmware-1.8.1 '-Artist=A Photographer' "
            "'-Copyright=(c) 2023' -UserComment=Holiday '-ThumbnailImage<={}' '{}'",
            thumb.string(), seed.string()))) {
        std::fprintf(stderr, "making the fixtures failed (ffmpeg and exiftool are needed)\n");
        return 1;
    }
    constexpr int kFiles = 200;
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i) {
        const fs::path p = dir / "photos" / fmt::format("IMG_{:04}.jpg", i);
        fs::copy_file(seed, p);
        files.push_back(p.string());
    }

    // exiftool once untimed (its Perl modules and the files into the page cache), then timed.
    const std::string exiftool = fmt::format("exiftool -json '{}' > /dev/null 2>&1", (dir / "photos").string());
    std::system(exiftool.c_str());
    auto t = Clock::now();
    std::system(exiftool.c_str());
    const double tool = seconds_since(t);

    // What the interface's registry sends: the path with the listing entry's size and time.
    std::vector<nlohmann::json> requests;
    for (const auto& f : files) {
        struct stat st {};
        ::stat(f.c_str(), &st);
        requests.push_back({{"path", f},
                            {"expectedSize", st.st_size},
                            {"expectedModified", int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1000000}});
    }
    korvel::testing::FakeApp app;
    app.states().manage(korvel::artifact_cache::ArtifactCacheState::open(dir / "cache"));
    auto state = mp::make_service_state(std::nullopt, std::nullopt);
    app.states().manage(state);
    const auto& table = korvel::lib::command_table();
    size_t failures = 0;
    std::vector<korvel::testing::Answer> cold_answers(kFiles), warm_answers(kFiles);
    auto pass = [&](std::vector<korvel::testing::Answer>& answers) {
        for (size_t i = 0; i < requests.size(); ++i)
            answers[i] = korvel::testing::invoke(table, app, "get_file_metadata_cmd", requests[i]);
    };
    t = Clock::now();
    pass(cold_answers);
    const double cold = seconds_since(t);
    const uint64_t extracted = state->counters->native.completed.load();
    t = Clock::now();
    pass(warm_answers);
    const double warm = seconds_since(t);
    // Honest passes: the first extracted every file, the second answered every file from the disk
    // cache, and both gave the same answers.
    size_t keys = 0;
    for (size_t i = 0; i < requests.size(); ++i) {
        const auto& c = cold_answers[i];
        if (c.kind != korvel::testing::Answer::Json || !c.value.is_object() || c.value.empty() ||
            warm_answers[i].kind != c.kind || warm_answers[i].value != c.value)
            ++failures;
        keys += c.value.size();
    }
    const uint64_t hits = state->counters->cache_hits.load();
    if (failures || extracted != kFiles || hits != kFiles) {
        std::fprintf(stderr, "%zu answers wrong or different; %llu extractions, %llu cache hits\n", failures,
                     static_cast<unsigned long long>(extracted), static_cast<unsigned long long>(hits));
        fs::remove_all(dir);
        return 1;
    }
    double load[3] = {0, 0, 0};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = load[1] = load[2] = 0;
        std::fclose(f);
    }

    std::printf("metadata of %d camera JPEGs (%zu keys each)\n", kFiles, keys / kFiles);
    std::printf("  exiftool -json (one run):   %8.1f ms\n", tool * 1000);
    std::printf("  korvel, cold disk cache:     %8.1f ms   ratio %.3f of exiftool (target <= 0.5)\n", cold * 1000,
                cold / tool);
    std::printf("  korvel, warm disk cache:     %8.1f ms   ratio %.3f of cold (target <= 0.1)\n", warm * 1000,
                warm / cold);
    std::printf("  per file: cold %.1f us, warm %.1f us; load average %.2f %.2f %.2f\n", cold * 1e6 / kFiles,
                warm * 1e6 / kFiles, load[0], load[1], load[2]);
    fs::remove_all(dir);
    return 0;
}
