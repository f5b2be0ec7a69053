#pragma once
// What every caller of libvips needs: the library's error text, its buffer cleared after reading,
// and a reference to an image that gives the image back when it goes.
#include <vips/vips.h>

#include <string>
#include <utility>

namespace korvel::services::thumbnails {

// libvips' error buffer without its trailing line breaks and spaces, then cleared; "unknown libvips
// error" when it holds nothing.
std::string vips_error_text();

// One reference to an image (none at first), given back when the holder goes. Movable, not copyable;
// `out()` is where a libvips operation writes its result.
struct VipsImageRef {
    VipsImage* img = nullptr;
    VipsImageRef() = default;
    explicit VipsImageRef(VipsImage* i) : img(i) {}
    VipsImageRef(const VipsImageRef&) = delete;
    VipsImageRef& operator=(const VipsImageRef&) = delete;
    VipsImageRef(VipsImageRef&& o) noexcept : img(std::exchange(o.img, nullptr)) {}
    VipsImageRef& operator=(VipsImageRef&& o) noexcept {
        std::swap(img, o.img);
        return *this;
    }
    ~VipsImageRef() {
        if (img) g_object_unref(img);
    }
    VipsImage** out() { return &img; }
};

}  // namespace korvel::services::thumbnails
