// Thumbnails against the tools, in one run:
//   1. 200 photos of 4000 × 3000 (JPEG): Korvel's image thumbnails (cold cache, one request at a
//      time) against `vipsthumbnail` on the same files and size; the ratio is Korvel / vipsthumbnail.
//   2. a warm hit: the fast lookup of an existing thumbnail.
//   3. first frames of 20 videos of 1920 × 1080: Korvel's video thumbnails against running `ffmpeg`
//      with the same arguments alone.
//   4. peak memory of a 10,000 × 10,000 JPEG's thumbnail, in a child process, against
//      `vipsthumbnail` and against decoding the whole picture (`ffmpeg` to raw frames).
// Fixtures are made with ffmpeg and vips in a temporary folder (about 1 GB) and removed afterwards.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "artifact_cache/runtime.hpp"
#include "services/thumbnails/thumbnails.hpp"

namespace fs = std::filesystem;
namespace th = korvel::services::thumbnails;
using Clock = std::chrono::steady_clock;

namespace {

void sh(const std::string& cmd) {
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) {
        fmt::print(stderr, "failed: {}\n", cmd);
        std::exit(1);
    }
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Runs `f` in a child; answers its peak resident size in MiB.
template <typename F>
double child_peak_mib(F&& f) {
    pid_t pid = ::fork();
    if (pid == 0) {
        f();
        ::_exit(0);
    }
    int st = 0;
    rusage ru{};
    ::wait4(pid, &st, 0, &ru);
    return ru.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    const int photos = argc > 1 ? std::atoi(argv[1]) : 200;
    const fs::path dir = fs::temp_directory_path() / fmt::format("korvel-thumb-bench-{}", ::getpid());
    fs::create_directories(dir / "photos");
    fs::create_directories(dir / "videos");
    fs::create_directories(dir / "vips-out");
    fmt::print("making fixtures in {}\n", dir.string());
    const fs::path photo = dir / "photo.jpg";
    sh(fmt::format(
        "ffmpeg -v error -y -f lavfi -i testsrc2=s=4000x3000 -vf noise=alls=12:allf=t -frames:v 1 -q:v 3 '{}'",
        photo.string()));
    std::vector<std::string> files;
    for (int i = 0; i < photos; ++i) {
        fs::path p = dir / "photos" / fmt::format("IMG_{:04}.jpg", i);
        fs::copy_file(photo, p);
        files.push_back(p.string());
    }
    std::vector<std::string> videos;
    const fs::path clip = dir / "clip.mp4";
    sh(fmt::format("ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:d=2:r=25 -c:v libx264 -pix_fmt yuv420p '{}'",
                   clip.string()));
    for (int i = 0; i < 20; ++i) {
        fs::path p = dir / "videos" / fmt::format("clip{:02}.mp4", i);
        fs::copy_file(clip, p);
        videos.push_back(p.string());
    }
    const fs::path big = dir / "big.jpg";
    sh(fmt::format("vips gaussnoise '{}[Q=85]' 10000 10000", big.string()));
    sh("sync");

    auto cache = korvel::artifact_cache::ArtifactCacheState::open(dir / "cache");
    const std::string ffmpeg = "/usr/bin/ffmpeg";

    // Warm both page caches alike.
    sh(fmt::format("cat '{}'/photos/* > /dev/null", dir.string()));

    // 1. 200 photos.
    auto t = Clock::now();
    std::string list;
    for (const auto& f : files) list += " '" + f + "'";
    sh(fmt::format("vipsthumbnail -s 256x256 -o '{}/vips-out/%s.jpg[Q=80,strip]'{}", dir.string(), list));
    const double vips_s = seconds_since(t);
    t = Clock::now();
    for (const auto& f : files) th::get_or_create_thumbnail(*cache, f, 256, "jpg", 80, ffmpeg, std::nullopt);
    const double korvel_s = seconds_since(t);
    fmt::print(
        "photos 4000x3000 x{}: korvel {:.3f} s ({:.1f} ms each), vipsthumbnail {:.3f} s, ratio korvel/vipsthumbnail = "
        "{:.2f}\n",
        photos, korvel_s, 1000 * korvel_s / photos, vips_s, korvel_s / vips_s);

    // 2. A warm hit.
    const int hits = 20000;
    t = Clock::now();
    for (int i = 0; i < hits; ++i)
        th::try_resolve_existing_image_thumbnail(*cache, files[i % files.size()], 256, "jpg", 80);
    const double hit_us = 1e6 * seconds_since(t) / hits;
    fmt::print("warm hit: {:.1f} µs per request (cold miss {:.1f} ms: ratio miss/hit = {:.0f})\n", hit_us,
               1000 * korvel_s / photos, (1e6 * korvel_s / photos) / hit_us);

    // 3. Video first frames.
    t = Clock::now();
    for (size_t i = 0; i < videos.size(); ++i)
        sh(
            fmt::format("ffmpeg -hide_banner -loglevel error -nostdin -y -i '{}' -vf "
                        "scale=256:256:force_original_aspect_ratio=decrease "
                        "-frames:v 1 -q:v 8 '{}/vips-out/v{}.jpg'",
                        videos[i], dir.string(), i));
    const double ff_s = seconds_since(t);
    t = Clock::now();
    for (const auto& v : videos) th::get_or_create_video_thumbnail(*cache, v, 256, "jpg", 80, ffmpeg);
    const double kv_s = seconds_since(t);
    fmt::print(
        "video first frames 1920x1080 x{}: korvel {:.3f} s, ffmpeg alone {:.3f} s, ratio korvel/ffmpeg = {:.2f}\n",
        videos.size(), kv_s, ff_s, kv_s / ff_s);

    // 4. Peak memory of a 10,000 × 10,000 JPEG.
    const double korvel_mib = child_peak_mib(
        [&] { th::thumbnail_in_process(big.string(), (dir / "big-korvel.jpg").string(), 256, "jpg", 80); });
    const double vips_mib = child_peak_mib([&] {
        ::execlp("vipsthumbnail", "vipsthumbnail", "-s", "256x256", "-o", (dir / "big-vips.jpg").c_str(), big.c_str(),
                 nullptr);
    });
    const double full_mib = child_peak_mib([&] {
        ::execlp("ffmpeg", "ffmpeg", "-v", "error", "-i", big.c_str(), "-f", "rawvideo", "-y", "/dev/null", nullptr);
    });
    fmt::print(
        "peak memory, 10000x10000 JPEG: korvel {:.0f} MiB, vipsthumbnail {:.0f} MiB, whole decode (ffmpeg) {:.0f} "
        "MiB\n",
        korvel_mib, vips_mib, full_mib);

    fs::remove_all(dir);
    return 0;
}
