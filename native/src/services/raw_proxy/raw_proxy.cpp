/*
 * Produces a cached JPEG for a camera RAW file and returns its path. The cache name comes from the
 * path and modification time; on a miss the picture is built in a temporary file and renamed into
 * place when complete. The first route extracts the largest embedded preview with exiftool, the
 * second converts the file with ffmpeg. When exiftool is given, either result is then turned
 * upright by the RAW file's own Orientation value. A static initializer at the end registers the
 * maker with the thumbnail service, so linking this code in is enough to enable it.
 */
#include "services/raw_proxy/raw_proxy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <vips/vips.h>

#include "services/thumbnails/tool_run.hpp"
#include "platform/posix/posix.hpp"
#include "services/thumbnails/thumbnails.hpp"
#include "services/thumbnails/vips_image.hpp"
#include "utils/error.hpp"
#include "utils/process.hpp"
#include "utils/utf8.hpp"

namespace korvel::services::raw_proxy {

namespace fs = std::filesystem;
namespace th = services::thumbnails;
using th::kInputPlaceholder;
using th::run_to_null;
using th::sweep_stale_temporaries;
using th::ToolRun;
using th::unique_temporary;
using th::vips_error_text;
using th::VipsImageRef;

namespace {

constexpr uint8_t kMediaProxies = 2;
constexpr const char* kProvider = "raw-proxy";
// Counted in tool limits: after ffmpeg creates a temporary, its own run and the exiftool
// Orientation run may still follow, each with a limit of kToolSeconds. Three limits leave a
// margin, so the sweep does not take a file still being worked on.
constexpr std::chrono::seconds kStaleTemporaryAge{3 * kToolSeconds};

std::string os_text(int e) { return std::error_code(e, std::system_category()).message(); }

// A file argument for exiftool: a name starting with "-" would be read as an option.
std::string file_arg(const std::string& p) { return !p.empty() && p[0] == '-' ? "./" + p : p; }

// The default value, not ok and empty, also stands for a run whose output could not be used.
struct ExifOutput {
    bool ok = false;
    std::string out;
};

// One exiftool run, standard input on the null device, killed at the limit.
ExifOutput run_exiftool(const std::string& exiftool, std::vector<std::string> args) {
    utils::process::Command cmd(exiftool);
    cmd.args = std::move(args);
    cmd.stdin_null();
    auto res = utils::process::command_output_with_timeout(cmd, std::chrono::seconds(kToolSeconds));
    if (auto* err = std::get_if<utils::process::CommandOutputError>(&res)) {
        // try_embedded_preview recognizes this failure by the start of its text, so the wording
        // here and the test there must change together.
        if (err->kind() == utils::process::CommandOutputError::Kind::Spawn)
            throw Error::format("Failed to spawn exiftool: {}", err->message());
        if (err->is_timed_out()) throw Error::format("exiftool timed out after {} s", kToolSeconds);
        return {};  // an output too large or a failed read: no usable answer
    }
    auto& out = std::get<utils::process::CommandOutput>(res);
    // A non-zero exit is not thrown; ok is false and the caller decides. The preview search moves
    // on to the next tag, the orientation step leaves the proxy as it is.
    return {out.status.success(), std::move(out.stdout_bytes)};
}

// Width and height from the header of picture bytes (allow-listed loaders only), after a full decode
// within the pixel budget; none when they do not decode.
std::optional<uint32_t> buffer_long_edge(const std::string& bytes) {
    th::init_vips();
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    if (!loader) {
        vips_error_clear();
        return std::nullopt;
    }
    // libvips names the loader class it would use, and the entries of kAllowedLoaders are such
    // names without the "Buffer" ending. The check comes before the image is opened, so a loader
    // outside the list never decodes the bytes.
    bool allowed = false;
    for (const char* family : th::kAllowedLoaders)
        if (std::string(loader) == fmt::format("{}Buffer", family)) allowed = true;
    if (!allowed) return std::nullopt;
    VipsImageRef img;
    // Opening reads the header only; libvips decodes pixels when something asks for them. That
    // allows the size check below to refuse an oversized picture before the costly work.
    img.img = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                         VIPS_FAIL_ON_ERROR, nullptr);
    if (!img.img) {
        vips_error_clear();
        return std::nullopt;
    }
    // Widened to 64 bits so that the product of the two sides cannot overflow before it is
    // compared with the budget.
    const uint64_t w = static_cast<uint64_t>(vips_image_get_width(img.img));
    const uint64_t h = static_cast<uint64_t>(vips_image_get_height(img.img));
    if (w == 0 || h == 0 || w * h > th::kMaxDecodePixels) return std::nullopt;
    double avg = 0;
    // The average itself is not used. Computing it pulls every pixel through the decoder, so a
    // damaged preview is rejected here instead of being chosen for its large header size.
    if (vips_avg(img.img, &avg, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    return static_cast<uint32_t>(std::max(w, h));
}

// A JPEG file decoded whole within the pixel budget (a new reference), or the reason it did not.
VipsImage* load_jpeg(const std::string& path, std::string& why) {
    th::init_vips();
    VipsImageRef header;
    header.img = vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    const char* loader = vips_foreign_find_load(path.c_str());
    // The loader is picked by content, not by file name, so another format stored under a .jpg
    // name is refused.
    if (!header.img || !loader || std::string(loader) != "VipsForeignLoadJpegFile") {
        why = header.img ? "the file is not a JPEG" : vips_error_text();
        vips_error_clear();
        return nullptr;
    }
    const uint64_t w = static_cast<uint64_t>(vips_image_get_width(header.img));
    const uint64_t h = static_cast<uint64_t>(vips_image_get_height(header.img));
    if (w * h > th::kMaxDecodePixels) {
        why = fmt::format("the image is {} × {} pixels, more than the {} pixels a proxy may decode", w, h,
                          th::kMaxDecodePixels);
        return nullptr;
    }
    VipsImage* full = nullptr;
    // Opened a second time without sequential access, now that the size is known to fit the
    // budget.
    if (vips_jpegload(path.c_str(), &full, "fail_on", VIPS_FAIL_ON_ERROR, nullptr) != 0) {
        why = vips_error_text();
        return nullptr;
    }
    // Forces the whole decode and detaches the pixels from the file. normalize_proxy_orientation
    // depends on this: it truncates and rewrites the same path while still working from this
    // image.
    VipsImage* mem = vips_image_copy_memory(full);
    // Released before the result is checked, so the reference is dropped on failure as well.
    g_object_unref(full);
    if (!mem) {
        why = vips_error_text();
        return nullptr;
    }
    return mem;
}

// Rust-style parse of an unsigned 32-bit decimal with an optional "+".
std::optional<std::string> parse_u32(const std::string& s, uint32_t& out) {
    std::string digits = s;
    if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
    // An empty text and a lone "+" fail with different messages; "+6" is accepted as 6.
    if (digits.empty())
        return std::string(s.empty() ? "cannot parse integer from empty string" : "invalid digit found in string");
    uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::string("invalid digit found in string");
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so v never exceeds 4294967295 before the next multiplication
        // and the 64-bit value cannot wrap, however long the text.
        if (v > 0xFFFFFFFFull) return std::string("number too large to fit in target type");
    }
    out = static_cast<uint32_t>(v);
    // No text means success. Only here is out written; on failure it keeps its old value.
    return std::nullopt;
}

std::string trim(std::string s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && ws(s.back())) s.pop_back();
    size_t i = 0;
    while (i < s.size() && ws(s[i])) ++i;
    return s.substr(i);
}

// The error_code form does not throw, also not for a file that was never created. The callers need
// that, since they clean up while another error is on its way out.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

}  // namespace

bool is_camera_raw_path(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    // Covers names without an extension and names ending in a bare dot. "IMG_1.NEF" yields ".NEF",
    // which becomes "nef" for the lookup.
    if (ext.size() < 2) return false;
    ext.erase(0, 1);
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return th::is_camera_raw_extension(ext);
}

// A changed modification time gives a new key, so an edited file is not served its old proxy. The
// version text is part of the hash: changing it makes all proxies cached so far unreachable and
// has them built anew.
std::string proxy_key(const std::string& path, int64_t mtime_ms) {
    return th::blake3_hex(fmt::format("{}|{}|proxy-v2", path, mtime_ms));
}

void try_embedded_preview(const std::string& exiftool, const std::string& raw, const std::string& out) {
    std::string best;
    uint32_t best_edge = 0;
    for (const char* tag : kPreviewTags) {
        ExifOutput r;
        try {
            r = run_exiftool(exiftool, {"-b", fmt::format("-{}", tag), file_arg(raw)});
        } catch (const Error& e) {
            // A tool that cannot be started would fail for the remaining tags too, so the search
            // ends at once.
            if (std::string(e.what()).rfind("Failed to spawn", 0) == 0) throw;
            continue;  // a run past its limit: this tag gives nothing
        }
        if (!r.ok || r.out.size() < kMinPreviewBytes) continue;
        auto edge = buffer_long_edge(r.out);
        if (!edge || *edge == 0) continue;
        // Strictly greater, so on a tie the earlier tag in kPreviewTags wins: of edges 1024, 6000
        // and 6000 the second is kept.
        if (best.empty() || *edge > best_edge) {
            best = std::move(r.out);
            best_edge = *edge;
        }
    }
    if (best.empty()) throw Error("No embedded preview found");
    // Judged once all tags were tried, because a small preview under one tag says nothing about
    // the others.
    if (best_edge < kMinLongEdge) throw Error("Embedded preview too small");
    // The bytes are stored as extracted, without re-encoding.
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw Error::format("Failed to write embedded preview: {}", os_text(errno));
    size_t done = 0;
    while (done < best.size()) {
        const ssize_t n = ::write(fd, best.data() + done, best.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            const int e = errno;
            ::close(fd);
            throw Error::format("Failed to write embedded preview: {}", os_text(e));
        }
        // write may accept fewer bytes than offered; the loop continues from where it stopped.
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts as part of the
    // write.
    if (::close(fd) != 0) throw Error::format("Failed to write embedded preview: {}", os_text(errno));
}

// The file is decoded in full, not just its header, so a value also means that the JPEG reads
// through. The reason for a failure is dropped.
std::optional<uint32_t> image_long_edge(const std::string& path) {
    std::string why;
    VipsImageRef img;
    img.img = load_jpeg(path, why);
    if (!img.img) return std::nullopt;
    return static_cast<uint32_t>(std::max(vips_image_get_width(img.img), vips_image_get_height(img.img)));
}

void normalize_proxy_orientation(const std::string& exiftool, const std::string& raw, const std::string& proxy) {
    // Asks the RAW file, not the proxy. -n prints the orientation as a number and the triple -s
    // prints the bare value without a tag name.
    ExifOutput r = run_exiftool(exiftool, {"-Orientation", "-n", "-s", "-s", "-s", file_arg(raw)});
    if (!r.ok) return;
    const std::string text = trim(platform::posix::lossy_utf8(r.out));
    if (text.empty()) return;
    uint32_t value = 0;
    if (auto err = parse_u32(text, value))
        throw Error::format("Invalid Orientation value {}: {}", utils::debug_quoted(text), *err);
    // Out-of-range values are pulled to the nearest end: 0 becomes 1 and changes nothing, 9
    // becomes 8 and is turned by 270 degrees.
    const uint32_t o = std::clamp<uint32_t>(value, 1, 8);
    if (o == 1) return;

    std::string why;
    VipsImageRef img;
    img.img = load_jpeg(proxy, why);
    if (!img.img) throw Error::format("Failed to decode RAW proxy for orientation: {}", why);
    VipsImageRef a, b;
    auto step = [&](int rc) {
        if (rc != 0) throw Error::format("Failed to decode RAW proxy for orientation: {}", vips_error_text());
    };
    VipsImage* cur = img.img;
    switch (o) {
        case 2:
            step(vips_flip(cur, &a.img, VIPS_DIRECTION_HORIZONTAL, nullptr));
            break;
        case 3:
            step(vips_rot(cur, &a.img, VIPS_ANGLE_D180, nullptr));
            break;
        case 4:
            step(vips_flip(cur, &a.img, VIPS_DIRECTION_VERTICAL, nullptr));
            break;
        // A mirror along the main diagonal, built from two steps: a quarter turn clockwise takes
        // (x, y) to (h-1-y, x), and the horizontal flip then gives (y, x). Case 7 does the same
        // with 270 degrees for the other diagonal.
        case 5:
            step(vips_rot(cur, &b.img, VIPS_ANGLE_D90, nullptr));
            step(vips_flip(b.img, &a.img, VIPS_DIRECTION_HORIZONTAL, nullptr));
            break;
        case 6:
            step(vips_rot(cur, &a.img, VIPS_ANGLE_D90, nullptr));
            break;
        case 7:
            step(vips_rot(cur, &b.img, VIPS_ANGLE_D270, nullptr));
            step(vips_flip(b.img, &a.img, VIPS_DIRECTION_HORIZONTAL, nullptr));
            break;
        // Only 8 arrives here, as the clamp leaves 1 to 8 and 1 has already returned.
        default:
            step(vips_rot(cur, &a.img, VIPS_ANGLE_D270, nullptr));
            break;
    }
    // 8-bit RGB without alpha.
    VipsImageRef rgb, cast;
    VipsImage* t = a.img;
    if (t->Bands == 2 || t->Bands == 4) {
        VipsImageRef flat;
        if (vips_extract_band(t, &flat.img, 0, "n", t->Bands - 1, nullptr) != 0)
            throw Error::format("RAW proxy JPEG encode failed: {}", vips_error_text());
        // The reduced image has to outlive this block, so it changes places with the one in a, and
        // t is read again from there.
        std::swap(flat.img, a.img);
        t = a.img;
    }
    if (vips_colourspace(t, &rgb.img, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
        throw Error::format("RAW proxy JPEG encode failed: {}", vips_error_text());
    if (vips_cast_uchar(rgb.img, &cast.img, nullptr) != 0)
        throw Error::format("RAW proxy JPEG encode failed: {}", vips_error_text());
    void* buf = nullptr;
    size_t len = 0;
    // strip drops the metadata, including any orientation tag, so a viewer does not turn the
    // already upright picture a second time. The buffer belongs to the caller and is released with
    // g_free.
    if (vips_jpegsave_buffer(cast.img, &buf, &len, "Q", kReencodeQuality, "strip", TRUE, nullptr) != 0)
        throw Error::format("RAW proxy JPEG encode failed: {}", vips_error_text());
    const int fd = ::open(proxy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        g_free(buf);
        throw Error::format("Failed to create RAW proxy: {}", os_text(errno));
    }
    size_t done = 0;
    int werr = 0;
    while (done < len) {
        const ssize_t n = ::write(fd, static_cast<const char*>(buf) + done, len - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            werr = errno;
            // Leaves the loop instead of throwing, so that the buffer and the descriptor are
            // released on one path. A later close error does not replace this first one.
            break;
        }
        done += static_cast<size_t>(n);
    }
    g_free(buf);
    if (::close(fd) != 0 && !werr) werr = errno;
    if (werr) throw Error::format("RAW proxy JPEG encode failed: {}", os_text(werr));
}

std::vector<std::string> ffmpeg_raw_proxy_args(const std::string& raw, const std::string& out, bool skip_rotation) {
    std::vector<std::string> a = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    // This is an input option and has to stand before -i to take effect.
    if (skip_rotation) a.push_back("-noautorotate");
    // With a box of 2048, for example, a 6000 × 4000 picture becomes 2048 × 1365, while an 800 ×
    // 600 one keeps its size. The quotes in the filter keep the commas inside min() from being
    // read as filter separators.
    const std::string box = std::to_string(kFfmpegBox);
    for (const std::string& s :
         {std::string("-i"), raw, std::string("-vf"),
          // Fitted into the box, never enlarged (a bare box would scale a small picture up to it).
          fmt::format("scale='min({0},iw)':'min({0},ih)':force_original_aspect_ratio=decrease", box),
          std::string("-frames:v"), std::string("1"), std::string("-q:v"), std::string("6"), out})
        a.push_back(s);
    return a;
}

void run_ffmpeg_raw_proxy(const std::string& ffmpeg, const std::string& raw, const std::string& out,
                          bool skip_rotation) {
    ToolRun run;
    run.program = ffmpeg;
    // The argument list carries the placeholder where the input belongs; the real path travels
    // separately in run.input.
    run.args = ffmpeg_raw_proxy_args(kInputPlaceholder, out, skip_rotation);
    run.input = raw;
    run.poll = std::chrono::milliseconds(10);
    run.limit = std::chrono::seconds(kToolSeconds);
    run.name = "ffmpeg";
    run.timeout_text = "ffmpeg RAW proxy generation timed out";
    run_to_null(run);
}

std::string get_or_create_raw_proxy(const artifact_cache::ArtifactCacheState& cache, const std::string& path,
                                    const std::optional<std::string>& exiftool,
                                    const std::optional<std::string>& ffmpeg) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw Error("File does not exist");
    if (!S_ISREG(st.st_mode)) throw Error("Path is not a file");
    if (!is_camera_raw_path(path)) throw Error("Not a camera RAW file");
    if (::stat(path.c_str(), &st) != 0) throw Error::format("Failed to stat file: {}", os_text(errno));
    const int64_t mtime = th::system_time_to_millis(st.st_mtim);
    const fs::path dir = cache.provider_dir(kMediaProxies, kProvider, 2);
    th::ensure_dir(dir);
    const std::string key = proxy_key(path, mtime);
    const fs::path final_path = dir / fmt::format("{}.jpg", key);
    // Existence is proof enough of a finished proxy, because this name is only ever created by the
    // rename in finish.
    if (::stat(final_path.c_str(), &st) == 0) return platform::posix::lossy_utf8(final_path.string());
    // Temporary files of this key left by a run that died; one in flight is younger and stays.
    sweep_stale_temporaries(dir, key, kStaleTemporaryAge);
    // Placed in the cache directory itself, so the rename stays within one file system and
    // replaces the target in one step. When two calls build the same proxy, each has its own
    // temporary and the later rename wins.
    const fs::path tmp = unique_temporary(dir, key, "jpg");

    auto finish = [&]() {
        std::error_code ec;
        fs::rename(tmp, final_path, ec);
        if (ec) {
            remove_quietly(tmp);
            throw Error::format("Failed to finalize RAW proxy: {}", ec.message());
        }
        th::note_artifact_write(cache, final_path);
        return platform::posix::lossy_utf8(final_path.string());
    };

    if (exiftool) {
        // The flag keeps the rest of this route outside the try, whose catch drops errors to let
        // ffmpeg have its turn. An orientation error below must not vanish that way; it ends the
        // call.
        bool embedded = false;
        try {
            try_embedded_preview(*exiftool, path, tmp.string());
            embedded = true;
        } catch (const Error&) {}
        if (embedded) {
            auto edge = image_long_edge(tmp.string());
            // The search accepts previews in every allowed format, but this measurement reads JPEG
            // only, so a preview in another format ends up with ffmpeg.
            if (edge && *edge >= kMinLongEdge) {
                try {
                    normalize_proxy_orientation(*exiftool, path, tmp.string());
                } catch (...) {
                    remove_quietly(tmp);
                    throw;
                }
                return finish();
            }
        }
        // A rejected preview must be gone before ffmpeg runs, or the stat after the run could take
        // it for ffmpeg's output.
        remove_quietly(tmp);
    }
    if (!ffmpeg) throw Error("No tooling available to decode RAW preview");
    try {
        // Rotation is applied exactly once: with exiftool, ffmpeg is told to leave it out and the
        // Orientation step below does it; without exiftool, ffmpeg's own handling stays on.
        run_ffmpeg_raw_proxy(*ffmpeg, path, tmp.string(), exiftool.has_value());
        struct stat tst;
        if (::stat(tmp.c_str(), &tst) != 0) throw Error("FFmpeg did not produce a RAW proxy");
        if (exiftool) normalize_proxy_orientation(*exiftool, path, tmp.string());
    } catch (...) {
        remove_quietly(tmp);
        throw;
    }
    return finish();
}

namespace {

// Hands the proxy maker to the thumbnails when this service is linked in (before main runs).
[[maybe_unused]] const bool kProxyMakerHandedIn = (th::set_raw_proxy_maker(&get_or_create_raw_proxy), true);

}  // namespace

}  // namespace korvel::services::raw_proxy
