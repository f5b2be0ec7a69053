#pragma once
// Owning holders for GLib's reference-counted objects and for the errors its calls report: what a
// scope takes is given back on every way out of it, a failure included.
#include <glib-object.h>

#include <string>
#include <utility>

namespace korvel::utils {

// One reference to a GObject (none at first), given back when the holder goes. Movable, not
// copyable. `get()` lends the object; `release()` hands the reference on to whoever takes it.
template <class T>
class GObjectRef {
public:
    GObjectRef() = default;
    // Takes over the reference `p` carries (the one a `*_new` or `*_get_*` transfer-full call returns).
    explicit GObjectRef(T* p) : p_(p) {}
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    GObjectRef(GObjectRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    GObjectRef& operator=(GObjectRef&& o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~GObjectRef() { reset(); }

    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T* release() { return std::exchange(p_, nullptr); }
    void reset(T* p = nullptr) {
        if (p_) g_object_unref(p_);
        p_ = p;
    }

private:
    T* p_ = nullptr;
};

// The GError a GLib call may set through `out()`, freed when the holder goes.
class GErrorRef {
public:
    GErrorRef() = default;
    GErrorRef(const GErrorRef&) = delete;
    GErrorRef& operator=(const GErrorRef&) = delete;
    ~GErrorRef() {
        if (e_) g_error_free(e_);
    }

    GError** out() { return &e_; }
    GError* get() const { return e_; }
    explicit operator bool() const { return e_ != nullptr; }
    // The error's message, or `fallback` when no error or no message was set.
    std::string message(const char* fallback) const { return e_ && e_->message ? e_->message : fallback; }

private:
    GError* e_ = nullptr;
};

}  // namespace korvel::utils
