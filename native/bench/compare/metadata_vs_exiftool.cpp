// The metadata of 200 camera JPEGs (tags written by exiftool, with a thumbnail directory) through
// the whole request (preflight, lane, extraction, disk-cache write), one file after another, against
// one `exiftool -json` run over the same files; then a warm pass answered from the disk cache.
// Prints both times and the ratios (targets: cold at most 0.5 of exiftool, warm at most 0.1 of cold).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "artifact_cache/runtime.hpp"
#include "metadata/pipeline.hpp"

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
        sh(fmt::format("exiftool -q -overwrite_original -Make=Canon '-Model=Canon EOS R5' '-LensModel=RF24-105mm F4 L IS USM' "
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

    auto cache = korvel::artifact_cache::ArtifactCacheState::open(dir / "cache");
    auto state = mp::make_service_state(std::nullopt, std::nullopt);
    auto pass = [&]() {
        size_t keys = 0;
        for (const auto& f : files) keys += mp::get_file_metadata(*state, cache, f, std::nullopt, std::nullopt, false, {})->size();
        return keys;
    };
    t = Clock::now();
    const size_t keys = pass();
    const double cold = seconds_since(t);
    t = Clock::now();
    pass();
    const double warm = seconds_since(t);

    std::printf("metadata of %d camera JPEGs (%zu keys each)\n", kFiles, keys / kFiles);
    std::printf("  exiftool -json (one run):   %8.1f ms\n", tool * 1000);
    std::printf("  korvel, cold disk cache:     %8.1f ms   ratio %.3f of exiftool (target <= 0.5)\n", cold * 1000, cold / tool);
    std::printf("  korvel, warm disk cache:     %8.1f ms   ratio %.3f of cold (target <= 0.1)\n", warm * 1000, warm / cold);
    fs::remove_all(dir);
    return 0;
}
