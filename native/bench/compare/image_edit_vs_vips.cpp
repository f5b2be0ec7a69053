// The image editor's resize against the `vips` tool, in one run: 20 photos of 4000 × 3000 (JPEG)
// resized to 1600 × 1200 with Lanczos3 by resize_image_cmd's service, one after the other, against
// `vips resize … --kernel lanczos3` on the same files. Printed: both times and the ratio
// (Korvel / vips; the target is at most 1.5). Fixtures are made with vips in a temporary folder and
// removed afterwards.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "services/image_edit/image_edit.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void sh(const std::string& cmd) {
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) {
        fmt::print(stderr, "failed: {}\n", cmd);
        std::exit(1);
    }
}
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / fmt::format("korvel-image-edit-bench-{}", ::getpid());
    fs::create_directories(dir);
    constexpr int kPhotos = 20;
    // A photo-like picture: noise blurred into soft shapes, saved at quality 90.
    sh(fmt::format(
        "vips gaussnoise {0}/noise.v 4000 3000 --sigma 60 --mean 128 && vips gaussblur {0}/noise.v {0}/soft.v 3 "
        "&& vips bandjoin '{0}/soft.v {0}/soft.v {0}/soft.v' {0}/rgb.v && vips cast {0}/rgb.v {0}/base.jpg[Q=90] uchar",
        dir.string()));
    for (int i = 0; i < kPhotos; ++i) fs::copy_file(dir / "base.jpg", dir / fmt::format("p{:02}.jpg", i));
    // Warm both (file cache, libvips start-up).
    korvel::services::image_edit::resize_image((dir / "p00.jpg").string(), 1600, 1200, (dir / "warm.jpg").string());
    sh(fmt::format("vips resize {0}/p00.jpg {0}/warm2.jpg 0.4 --kernel lanczos3", dir.string()));

    auto t0 = Clock::now();
    for (int i = 0; i < kPhotos; ++i)
        korvel::services::image_edit::resize_image((dir / fmt::format("p{:02}.jpg", i)).string(), 1600, 1200,
                                                   (dir / fmt::format("k{:02}.jpg", i)).string());
    const double korvel = seconds_since(t0);
    t0 = Clock::now();
    for (int i = 0; i < kPhotos; ++i)
        sh(fmt::format("vips resize {0}/p{1:02}.jpg {0}/v{1:02}.jpg 0.4 --kernel lanczos3", dir.string(), i));
    const double vips = seconds_since(t0);

    fmt::print("resize of {} 4000x3000 JPEGs to 1600x1200 (Lanczos3)\n", kPhotos);
    fmt::print("  korvel resize_image: {:.3f} s ({:.1f} ms each)\n", korvel, korvel * 1000 / kPhotos);
    fmt::print("  vips resize:         {:.3f} s ({:.1f} ms each)\n", vips, vips * 1000 / kPhotos);
    fmt::print("  ratio korvel / vips: {:.2f} (target <= 1.5)\n", korvel / vips);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
