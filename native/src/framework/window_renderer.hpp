#pragma once
// Which of GTK's renderers draws the app's windows.
//
// GTK draws with its GL renderer when the display offers GL. Where the only GL is a software
// rasteriser (Mesa's llvmpipe or softpipe: a machine without a GPU, most virtual machines, a headless
// X server), that renderer emulates a GPU on the processor: its shader programs and its glyph and
// texture caches keep about 100 MiB of the app's heap, and each frame goes through the emulation.
// There GTK's cairo renderer draws the same frames into memory directly, so the app picks it. A
// renderer already named in GSK_RENDERER is left as it is, and a display without GL is left to GTK.
#include <string>
#include <string_view>

namespace korvel::framework {

// True when a GL_RENDERER string names a software rasteriser.
bool is_software_rasteriser(std::string_view gl_renderer);

// Run once after gtk_init and before the first window is shown (GTK reads GSK_RENDERER when it
// makes its first renderer). Answers what was decided, for the log.
std::string choose_window_renderer();

}  // namespace korvel::framework
