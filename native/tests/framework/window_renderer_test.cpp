// Which renderer draws the windows: GTK's cairo renderer where the display's GL is a software
// rasteriser, GTK's own choice otherwise, and always what GSK_RENDERER already names.
#include "framework/window_renderer.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

using korvel::framework::choose_window_renderer;
using korvel::framework::is_software_rasteriser;

TEST(WindowRenderer, SoftwareRasterisersAreToldFromGpus) {
    struct Case {
        const char* gl_renderer;
        bool software;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"LLVMPIPE (LLVM 17.0.0, 128 bits)", true},
        {"softpipe", true},
        {"Mesa DRI swrast", true},
        {"Software Rasterizer", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6700 XT (radeonsi, navi22, LLVM 15.0.7, DRM 3.49)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virgl (Intel(R) Iris(R) Xe Graphics)", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_software_rasteriser(c.gl_renderer), c.software) << c.gl_renderer;
}

TEST(WindowRenderer, ARendererNamedInTheEnvironmentIsKept) {
    // With GSK_RENDERER set the choice is made without asking the display (there is none here).
    const char* before = g_getenv("GSK_RENDERER");
    std::string saved = before ? before : "";
    g_setenv("GSK_RENDERER", "gl", TRUE);
    EXPECT_EQ(choose_window_renderer(), "as set: gl");
    EXPECT_STREQ(g_getenv("GSK_RENDERER"), "gl");
    if (before)
        g_setenv("GSK_RENDERER", saved.c_str(), TRUE);
    else
        g_unsetenv("GSK_RENDERER");
}
