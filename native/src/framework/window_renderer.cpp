#include "framework/window_renderer.hpp"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace korvel::framework {

bool is_software_rasteriser(std::string_view gl_renderer) {
    std::string lower(gl_renderer);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::array<std::string_view, 4> software{"llvmpipe", "softpipe", "swrast", "software rasterizer"};
    return std::any_of(software.begin(), software.end(),
                       [&](std::string_view s) { return lower.find(s) != std::string::npos; });
}

namespace {

// The display's GL renderer string; empty when the display has no GL.
std::string display_gl_renderer() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
    GError* error = nullptr;
    if (!gdk_display_prepare_gl(display, &error)) {
        g_clear_error(&error);
        return {};
    }
    GdkGLContext* context = gdk_display_create_gl_context(display, &error);
    if (!context) {
        g_clear_error(&error);
        return {};
    }
    std::string name;
    if (gdk_gl_context_realize(context, &error)) {
        gdk_gl_context_make_current(context);
        if (auto* s = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) name = s;
        gdk_gl_context_clear_current();
    }
    g_clear_error(&error);
    g_object_unref(context);
    return name;
}

}  // namespace

std::string choose_window_renderer() {
    if (const char* named = g_getenv("GSK_RENDERER"); named && *named) return std::string("as set: ") + named;
    std::string gl = display_gl_renderer();
    if (gl.empty()) return "GTK's choice (the display has no GL)";
    if (!is_software_rasteriser(gl)) return "GL (" + gl + ")";
    g_setenv("GSK_RENDERER", "cairo", TRUE);
    return "cairo (the display's GL is a software rasteriser: " + gl + ")";
}

}  // namespace korvel::framework
