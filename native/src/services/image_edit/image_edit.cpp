#include "services/image_edit/image_edit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <vips/vips.h>

#include "platform/lazy_libs/lazy_libs.hpp"
#include "services/image_edit/bmp.hpp"
#include "services/thumbnails/dds_preview.hpp"
#include "platform/posix/posix.hpp"
#include "services/thumbnails/thumbnails.hpp"
#include "services/thumbnails/vips_image.hpp"
#include "utils/error.hpp"
#include "utils/unicode_case.hpp"
#include "utils/utf8.hpp"
#include "utils/text.hpp"

namespace korvel::services::image_edit {

namespace fs = std::filesystem;
namespace th = services::thumbnails;

namespace {

// For a catch that may follow a failed start of libvips: then there is no library to clear.
void clear_vips_error() {
    if (platform::lazy_libs::loaded(platform::lazy_libs::Library::Vips)) vips_error_clear();
}

std::string os_text(int e) { return std::error_code(e, std::system_category()).message(); }

using utils::text::ascii_lower;

uint64_t sample_bytes(VipsImage* img) {
    return static_cast<uint64_t>(img->Bands) * static_cast<uint64_t>(vips_format_sizeof(img->BandFmt));
}

// The pixel budget of a picture of w × h with `per_pixel` bytes: the thumbnails' pixel count and the
// decode memory limit. The reason it is refused, or nothing.
std::optional<std::string> over_budget(uint64_t w, uint64_t h, uint64_t per_pixel) {
    if (w * h > th::kMaxDecodePixels)
        return fmt::format("the image is {} × {} pixels, more than the {} pixels that may be decoded", w, h,
                           th::kMaxDecodePixels);
    if (w * h * per_pixel > kMaxDecodeBytes)
        return fmt::format("the image is {} × {} pixels, more than the {} MiB a decoded picture may take", w, h,
                           kMaxDecodeBytes >> 20);
    return std::nullopt;
}

// Which loader a file's extension names: the family prefix of the allow-list, or nothing.
const char* loader_for_extension(const std::string& ext) {
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") return "VipsForeignLoadJpeg";
    if (ext == "png") return "VipsForeignLoadPng";
    if (ext == "gif") return "VipsForeignLoadNsgif";
    if (ext == "webp") return "VipsForeignLoadWebp";
    if (ext == "tif" || ext == "tiff") return "VipsForeignLoadTiff";
    return nullptr;
}

bool starts_with(const char* s, const char* prefix) { return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Checks the header's size against the budget, then decodes every pixel into memory (so that a
// truncated or broken file fails here, as a decode error).
th::VipsImageRef decode_checked(th::VipsImageRef header) {
    const int w = vips_image_get_width(header.img), h = vips_image_get_height(header.img);
    if (w <= 0 || h <= 0) throw Error("the image has no pixels");
    if (auto why = over_budget(static_cast<uint64_t>(w), static_cast<uint64_t>(h), sample_bytes(header.img)))
        throw Error(*why);
    th::VipsImageRef pixels(vips_image_copy_memory(header.img));
    if (!pixels.img) throw Error(th::vips_error_text());
    return pixels;
}

// The picture as it is shown: turned by its EXIF orientation (phone photos store their pixels
// sideways and say so in the tag), the tag then gone, so that rectangles and sizes given in shown
// pixels mean the same here and the output is written upright (its EXIF, if kept, says "normal").
th::VipsImageRef upright(th::VipsImageRef pixels) {
    if (vips_image_get_orientation(pixels.img) <= 1) return pixels;
    th::VipsImageRef turned;
    if (vips_autorot(pixels.img, turned.out(), nullptr) != 0) throw Error(th::vips_error_text());
    vips_autorot_remove_angle(turned.img);
    return turned;
}

// A bitmap, decoded by our own reader (libvips reads BMP only through a loader that never runs on
// outside files). Three bands when every pixel is opaque, else four.
th::VipsImageRef read_bmp(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw Error(os_text(errno));
    if (!S_ISREG(st.st_mode)) throw Error("the path is not a file");
    const uint64_t max_pixels = std::min<uint64_t>(th::kMaxDecodePixels, kMaxDecodeBytes / 4);
    const auto picture = services::image_edit::bmp::decode_bmp_file(path, max_pixels);
    bool opaque = true;
    for (size_t i = 3; i < picture.pixels.size() && opaque; i += 4) opaque = picture.pixels[i] == 255;
    th::VipsImageRef rgba(services::thumbnails::rgba_to_vips(picture));
    if (!opaque) return rgba;
    th::VipsImageRef rgb;
    if (vips_extract_band(rgba.img, rgb.out(), 0, "n", 3, nullptr) != 0) throw Error(th::vips_error_text());
    th::VipsImageRef pixels(vips_image_copy_memory(rgb.img));
    if (!pixels.img) throw Error(th::vips_error_text());
    return pixels;
}

// Opens and decodes a source file by the loader its extension names (its content must be of that
// format); every failure is "Failed to open image: {}".
th::VipsImageRef read_source(const std::string& path) {
    try {
        th::init_vips();
        const std::string ext =
            ascii_lower(fs::path(path).extension().string().substr(fs::path(path).extension().empty() ? 0 : 1));
        if (ext == "bmp") return read_bmp(path);
        const char* family = loader_for_extension(ext);
        if (!family)
            throw Error(ext.empty() ? std::string("the file name has no image extension")
                                    : fmt::format("the format of .{} files is not supported", ext));
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) throw Error(os_text(errno));
        if (!S_ISREG(st.st_mode)) throw Error("the path is not a file");
        const char* found = vips_foreign_find_load(path.c_str());
        if (!found) {
            vips_error_clear();
            throw Error(fmt::format("the file is not a {} image", ext));
        }
        if (!starts_with(found, family) || !th::is_allowed_file_loader(found))
            throw Error(fmt::format("the file's content is not of the .{} format", ext));
        // Only this file's messages: libvips' buffer is per process and holds what other threads left.
        vips_error_clear();
        th::VipsImageRef header(vips_image_new_from_file(path.c_str(), "fail_on", VIPS_FAIL_ON_ERROR, nullptr));
        if (!header.img) throw Error(th::vips_error_text());
        // The loader that opened it must still be the one checked (the file may change meanwhile).
        const char* used = nullptr;
        if (vips_image_get_typeof(header.img, VIPS_META_LOADER) &&
            vips_image_get_string(header.img, VIPS_META_LOADER, &used) == 0 && used) {
            // "jpegload", "pngload", …: the nickname of a loader of the checked family.
            const std::string nick = used;
            const bool same = (std::strcmp(family, "VipsForeignLoadJpeg") == 0 && nick.starts_with("jpegload")) ||
                              (std::strcmp(family, "VipsForeignLoadPng") == 0 && nick.starts_with("pngload")) ||
                              (std::strcmp(family, "VipsForeignLoadNsgif") == 0 && nick.starts_with("gifload")) ||
                              (std::strcmp(family, "VipsForeignLoadWebp") == 0 && nick.starts_with("webpload")) ||
                              (std::strcmp(family, "VipsForeignLoadTiff") == 0 && nick.starts_with("tiffload"));
            if (!same) throw Error(fmt::format("the file's content is not of the .{} format", ext));
        }
        return upright(decode_checked(std::move(header)));
    } catch (const Error& e) {
        clear_vips_error();
        throw Error::format("Failed to open image: {}", e.what());
    }
}

// Decodes picture bytes, the format recognised from the content (allow-listed loaders only).
th::VipsImageRef read_buffer(const std::string& bytes) {
    th::init_vips();
    const char* found = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    if (!found) {
        vips_error_clear();
        throw Error("the data is not an image of a supported format");
    }
    bool allowed = false;
    for (const char* family : th::kAllowedLoaders)
        if (std::strcmp(found, fmt::format("{}Buffer", family).c_str()) == 0) allowed = true;
    if (!allowed) throw Error("the data is not an image of a supported format");
    vips_error_clear();
    th::VipsImageRef header(
        vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "fail_on", VIPS_FAIL_ON_ERROR, nullptr));
    if (!header.img) throw Error(th::vips_error_text());
    return decode_checked(std::move(header));
}

// --- pixel layout helpers --------------------------------------------------------------------------

th::VipsImageRef drop_alpha(VipsImage* in) {
    th::VipsImageRef out;
    if (vips_image_hasalpha(in)) {
        if (vips_extract_band(in, out.out(), 0, "n", in->Bands - 1, nullptr) != 0) throw Error(th::vips_error_text());
    } else {
        g_object_ref(in);
        out.img = in;
    }
    return out;
}

// 8-bit samples: 16-bit interpretations through the colour conversion, anything else cast.
th::VipsImageRef to_8bit(VipsImage* in) {
    th::VipsImageRef out;
    if (in->BandFmt == VIPS_FORMAT_UCHAR) {
        g_object_ref(in);
        out.img = in;
        return out;
    }
    const auto interp = vips_image_guess_interpretation(in);
    if (interp == VIPS_INTERPRETATION_RGB16 || interp == VIPS_INTERPRETATION_GREY16) {
        const auto target = interp == VIPS_INTERPRETATION_RGB16 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W;
        if (vips_colourspace(in, out.out(), target, nullptr) != 0) throw Error(th::vips_error_text());
        if (out.img->BandFmt == VIPS_FORMAT_UCHAR) return out;
        th::VipsImageRef c;
        if (vips_cast_uchar(out.img, c.out(), nullptr) != 0) throw Error(th::vips_error_text());
        return c;
    }
    if (vips_cast_uchar(in, out.out(), nullptr) != 0) throw Error(th::vips_error_text());
    return out;
}

// 8-bit sRGB, three bands (alpha dropped as stored, grey widened).
th::VipsImageRef to_rgb8(VipsImage* in) {
    th::VipsImageRef a = drop_alpha(in);
    th::VipsImageRef b = to_8bit(a.img);
    if (b.img->Bands == 3) return b;
    th::VipsImageRef c;
    if (b.img->Bands == 1) {
        VipsImage* bands[3] = {b.img, b.img, b.img};
        if (vips_bandjoin(bands, c.out(), 3, nullptr) != 0) throw Error(th::vips_error_text());
    } else if (vips_extract_band(b.img, c.out(), 0, "n", 3, nullptr) != 0) {
        throw Error(th::vips_error_text());
    }
    th::VipsImageRef d;
    if (vips_copy(c.img, d.out(), "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) != 0)
        throw Error(th::vips_error_text());
    return d;
}

// --- encoders --------------------------------------------------------------------------------------

struct Buffer {
    void* data = nullptr;
    size_t size = 0;
    ~Buffer() { g_free(data); }
};

// BMP: 24-bit bottom-up rows, BI_RGB (libvips brings no BMP writer).
std::string encode_bmp(VipsImage* in) {
    th::VipsImageRef rgb = to_rgb8(in);
    th::VipsImageRef mem(vips_image_copy_memory(rgb.img));
    if (!mem.img) throw Error(th::vips_error_text());
    const uint32_t w = static_cast<uint32_t>(mem.img->Xsize), h = static_cast<uint32_t>(mem.img->Ysize);
    const uint64_t row = (uint64_t{w} * 3 + 3) / 4 * 4;
    const uint64_t data = row * h;
    if (data + 54 > 0xFFFFFFFFull || w > 0x7FFFFFFF || h > 0x7FFFFFFF) throw Error("the picture is too large for BMP");
    std::string out;
    out.reserve(static_cast<size_t>(54 + data));
    auto u16 = [&](uint32_t v) { out.push_back(char(v & 0xFF)), out.push_back(char((v >> 8) & 0xFF)); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    out += "BM";
    u32(static_cast<uint32_t>(54 + data));
    u32(0);
    u32(54);
    u32(40);
    u32(w);
    u32(h);
    u16(1);
    u16(24);
    u32(0);
    u32(static_cast<uint32_t>(data));
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    const auto* px = static_cast<const unsigned char*>(VIPS_IMAGE_ADDR(mem.img, 0, 0));
    const size_t stride = VIPS_IMAGE_SIZEOF_LINE(mem.img);
    for (uint32_t y = h; y-- > 0;) {
        const unsigned char* p = px + stride * y;
        for (uint32_t x = 0; x < w; ++x) {
            out.push_back(char(p[x * 3 + 2]));
            out.push_back(char(p[x * 3 + 1]));
            out.push_back(char(p[x * 3]));
        }
        out.append(static_cast<size_t>(row - uint64_t{w} * 3), '\0');
    }
    return out;
}

enum class JpegMode { Standard, Direct };

// The encoded bytes of `img` in `format`. `quality` applies to a direct JPEG only.
std::string encode(VipsImage* img, Format format, JpegMode mode, uint8_t quality) {
    vips_error_clear();
    Buffer b;
    int rc = 0;
    switch (format) {
        case Format::Png:
            rc = vips_pngsave_buffer(img, &b.data, &b.size, nullptr);
            break;
        case Format::Webp:
            rc = vips_webpsave_buffer(img, &b.data, &b.size, "lossless", TRUE, nullptr);
            break;
        case Format::Gif:
            rc = vips_gifsave_buffer(img, &b.data, &b.size, nullptr);
            break;
        case Format::Tiff:
            rc = vips_tiffsave_buffer(img, &b.data, &b.size, nullptr);
            break;
        case Format::Bmp:
            return encode_bmp(img);
        case Format::Jpeg: {
            if (img->Xsize > 65535 || img->Ysize > 65535)
                throw Error(fmt::format("a JPEG side is at most 65535 pixels, not {} × {}", img->Xsize, img->Ysize));
            if (mode == JpegMode::Direct) {
                th::VipsImageRef rgb = to_rgb8(img);
                const int q = std::clamp<int>(quality, 1, 100);
                rc = vips_jpegsave_buffer(rgb.img, &b.data, &b.size, "Q", q, nullptr);
            } else {
                // Colour without alpha (grey with alpha to grey), 8-bit, the writer's default quality.
                th::VipsImageRef a = drop_alpha(img);
                th::VipsImageRef c = to_8bit(a.img);
                rc = vips_jpegsave_buffer(c.img, &b.data, &b.size, "Q", 75, nullptr);
            }
            break;
        }
    }
    if (rc != 0) throw Error(th::vips_error_text());
    return std::string(static_cast<const char*>(b.data), b.size);
}

// --- writing the output ------------------------------------------------------------------------

struct TempFile {
    fs::path path;
    int fd = -1;
    bool keep = false;
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!keep && !path.empty()) ::unlink(path.c_str());
    }
};

// A fresh temporary sibling of `output` ("{name}.tmp.{8 hex}"), created exclusively; the errno on failure.
int create_temp(const fs::path& output, TempFile& t) {
    const fs::path dir = output.has_parent_path() ? output.parent_path() : fs::path(".");
    for (int attempt = 0; attempt < 8; ++attempt) {
        fs::path p =
            dir / fmt::format("{}.tmp.{}", output.filename().string(), platform::posix::random_uuid().substr(0, 8));
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            t.path = std::move(p);
            t.fd = fd;
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// Writes the bytes into the temporary file and renames it over the output; the file mode of a
// replaced file is kept. The system's text on failure.
void finish(TempFile& t, const std::string& output, const std::string& bytes) {
    struct stat old;
    if (::stat(output.c_str(), &old) == 0 && S_ISREG(old.st_mode)) (void)::fchmod(t.fd, old.st_mode & 07777);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(t.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error(os_text(errno));
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(t.fd) != 0) throw Error(os_text(errno));
    if (::close(t.fd) != 0) {
        t.fd = -1;
        throw Error(os_text(errno));
    }
    t.fd = -1;
    if (::rename(t.path.c_str(), output.c_str()) != 0) throw Error(os_text(errno));
    t.keep = true;
}

// Where the bytes for `output` go: the file itself, or the file a symbolic link at `output` names
// (the link stays a link, and the file it names gets the new picture). A link that names nothing is
// refused: writing through it would create a file somewhere the user never chose.
std::string write_target(const std::string& output) {
    struct stat st;
    if (::lstat(output.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return output;
    char* real = ::realpath(output.c_str(), nullptr);
    if (!real) {
        if (errno == ENOENT) throw Error("Failed to save image: the output is a broken link");
        throw Error::format("Failed to save image: {}", os_text(errno));
    }
    std::string target(real);
    std::free(real);
    return target;
}

// Encodes and writes; every failure (creating, encoding, writing) is `prefix` with the reason.
void write_output(VipsImage* img, const std::string& requested, Format format, JpegMode mode, uint8_t quality,
                  const char* prefix) {
    const std::string output = write_target(requested);
    TempFile t;
    if (int e = create_temp(output, t)) throw Error(fmt::format(fmt::runtime(prefix), os_text(e)));
    try {
        finish(t, output, encode(img, format, mode, quality));
    } catch (const Error& e) {
        vips_error_clear();
        throw Error(fmt::format(fmt::runtime(prefix), e.what()));
    }
}

// The JPEG path of convert and save-edited: the output file is created first ("Failed to create
// output file: {}"), then encoded ("Failed to encode JPEG: {}").
void write_direct_jpeg(VipsImage* img, const std::string& requested, uint8_t quality) {
    const std::string output = write_target(requested);
    TempFile t;
    if (int e = create_temp(output, t)) throw Error::format("Failed to create output file: {}", os_text(e));
    std::string bytes;
    try {
        bytes = encode(img, Format::Jpeg, JpegMode::Direct, quality);
    } catch (const Error& e) {
        vips_error_clear();
        throw Error::format("Failed to encode JPEG: {}", e.what());
    }
    try {
        finish(t, output, bytes);
    } catch (const Error& e) {
        throw Error::format("Failed to encode JPEG: {}", e.what());
    }
}

Format output_format_of(const std::string& output_path) { return format_from_extension(get_extension(output_path)); }

// Lanczos3 in both directions to exactly w × h, the colour layout kept. Alpha is premultiplied for
// the filter, so transparent pixels' colours do not bleed into their neighbours.
th::VipsImageRef resize_exact(VipsImage* in, uint32_t w, uint32_t h) {
    const double hs = static_cast<double>(w) / in->Xsize, vs = static_cast<double>(h) / in->Ysize;
    const VipsBandFormat fmt = in->BandFmt;
    const bool alpha = vips_image_hasalpha(in);
    th::VipsImageRef src;
    if (alpha) {
        if (vips_premultiply(in, src.out(), nullptr) != 0) throw Error(th::vips_error_text());
    } else {
        g_object_ref(in);
        src.img = in;
    }
    th::VipsImageRef r;
    if (vips_resize(src.img, r.out(), hs, "vscale", vs, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0)
        throw Error(th::vips_error_text());
    // The filter's rounding may miss by a pixel: cut, or repeat the edge.
    if (static_cast<uint32_t>(r.img->Xsize) != w || static_cast<uint32_t>(r.img->Ysize) != h) {
        th::VipsImageRef fixed;
        if (vips_embed(r.img, fixed.out(), 0, 0, static_cast<int>(w), static_cast<int>(h), "extend", VIPS_EXTEND_COPY,
                       nullptr) != 0)
            throw Error(th::vips_error_text());
        r = std::move(fixed);
    }
    if (alpha) {
        th::VipsImageRef u;
        if (vips_unpremultiply(r.img, u.out(), nullptr) != 0) throw Error(th::vips_error_text());
        r = std::move(u);
    }
    if (r.img->BandFmt != fmt) {
        th::VipsImageRef c;
        if (vips_cast(r.img, c.out(), fmt, nullptr) != 0) throw Error(th::vips_error_text());
        r = std::move(c);
    }
    return r;
}

}  // namespace

std::string get_extension(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) throw Error("Could not determine file extension");
    const std::string ext = name.substr(dot + 1);
    if (!utils::is_valid_utf8(ext)) throw Error("Could not determine file extension");
    return utils::to_lower(ext);
}

Format format_from_extension(const std::string& text) {
    const std::string lower = utils::is_valid_utf8(text) ? utils::to_lower(text) : ascii_lower(text);
    if (lower == "png") return Format::Png;
    if (lower == "jpg" || lower == "jpeg") return Format::Jpeg;
    if (lower == "gif") return Format::Gif;
    if (lower == "webp") return Format::Webp;
    if (lower == "tif" || lower == "tiff") return Format::Tiff;
    if (lower == "bmp") return Format::Bmp;
    throw Error::format("Unsupported format: {}", excerpt(text));
}

void crop_image(const std::string& path, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                const std::string& output_path) {
    th::VipsImageRef src = read_source(path);
    const uint64_t iw = static_cast<uint64_t>(src.img->Xsize), ih = static_cast<uint64_t>(src.img->Ysize);
    if (uint64_t{x} + width > iw || uint64_t{y} + height > ih)
        throw Error::format("Crop rectangle ({}, {}, {}x{}) exceeds image bounds ({}x{})", x, y, width, height, iw, ih);
    const Format format = output_format_of(output_path);
    if (width == 0 || height == 0) throw Error("Failed to save cropped image: the rectangle holds no pixels");
    th::VipsImageRef cut;
    if (vips_extract_area(src.img, cut.out(), static_cast<int>(x), static_cast<int>(y), static_cast<int>(width),
                          static_cast<int>(height), nullptr) != 0)
        throw Error::format("Failed to save cropped image: {}", th::vips_error_text());
    write_output(cut.img, output_path, format, JpegMode::Standard, 75, "Failed to save cropped image: {}");
}

void resize_image(const std::string& path, uint32_t width, uint32_t height, const std::string& output_path) {
    // The target is refused before anything is read: its pixels must fit the same budget as a decode.
    if (width == 0 || height == 0)
        throw Error::format("Invalid resize dimensions {}x{}: each side must be at least 1 pixel", width, height);
    if (width > kMaxEditSide || height > kMaxEditSide)
        throw Error::format("Invalid resize dimensions {}x{}: each side is at most {} pixels", width, height,
                            kMaxEditSide);
    if (auto why = over_budget(width, height, 4))
        throw Error::format("Invalid resize dimensions {}x{}: {}", width, height, *why);
    th::VipsImageRef src = read_source(path);
    if (auto why = over_budget(width, height, sample_bytes(src.img)))
        throw Error::format("Invalid resize dimensions {}x{}: {}", width, height, *why);
    th::VipsImageRef out;
    try {
        out = resize_exact(src.img, width, height);
    } catch (const Error& e) {
        throw Error::format("Failed to save resized image: {}", e.what());
    }
    const Format format = output_format_of(output_path);
    write_output(out.img, output_path, format, JpegMode::Standard, 75, "Failed to save resized image: {}");
}

std::string convert_image(const std::string& path, const std::string& format, std::optional<uint8_t> quality,
                          const std::string& output_path) {
    th::VipsImageRef src = read_source(path);
    const Format f = format_from_extension(format);
    if (f == Format::Jpeg)
        write_direct_jpeg(src.img, output_path, quality.value_or(90));
    else if (f == Format::Webp)
        write_output(src.img, output_path, f, JpegMode::Direct, 0, "Failed to save WebP: {}");
    else
        write_output(src.img, output_path, f, JpegMode::Direct, 0, "Failed to save image: {}");
    return output_path;
}

void save_edited_image(const std::string& image_data, uint32_t width, uint32_t height, const std::string& output_path,
                       const std::string& format, std::optional<uint8_t> quality) {
    std::string bytes;
    try {
        bytes = decode_base64(image_data);
    } catch (const Error& e) {
        throw Error::format("Failed to decode base64 image data: {}", e.what());
    }
    th::VipsImageRef pic;
    try {
        pic = read_buffer(bytes);
    } catch (const Error& e) {
        clear_vips_error();
        throw Error::format("Failed to load image from data: {}", e.what());
    }
    bytes.clear();
    bytes.shrink_to_fit();
    const uint32_t pw = static_cast<uint32_t>(pic.img->Xsize), ph = static_cast<uint32_t>(pic.img->Ysize);
    if (pw != width || ph != height)
        std::fprintf(stderr, "Warning: Image dimensions mismatch. Expected %ux%u, got %ux%u\n", width, height, pw, ph);
    const Format f = format_from_extension(format);
    if (f == Format::Jpeg)
        write_direct_jpeg(pic.img, output_path, quality.value_or(90));
    else
        write_output(pic.img, output_path, f, JpegMode::Direct, 0, "Failed to save image: {}");
}

std::string decode_base64(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) throw Error("Invalid padding");
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) throw Error("Invalid padding");
            v[k] = value(c);
            if (v[k] < 0)
                throw Error::format("Invalid symbol {}, offset {}.", static_cast<int>(static_cast<unsigned char>(c)),
                                    i + k);
        }
        const uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        // Canonical: the bits the padding hides must be zero.
        if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0))
            throw Error::format("Invalid last symbol {}, offset {}.", static_cast<int>(text[i + 3 - pad]), i + 3 - pad);
        out.push_back(char((n >> 16) & 0xFF));
        if (pad < 2) out.push_back(char((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(char(n & 0xFF));
    }
    return out;
}

}  // namespace korvel::services::image_edit
