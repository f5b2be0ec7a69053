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

// Whether the web views paint their pages without compositing. WebKit composites a page's layers
// with GL, and on a software rasteriser that keeps the emulation's caches and threads and a buffer
// per layer in the page's process (55-64 MiB of an idle window), where painting straight into the
// view's surface gives the same frames. True once choose_window_renderer found the display's GL to
// be a software rasteriser (also when GSK_RENDERER names GTK's renderer: the page's compositing does
// not follow it), unless the environment sets WebKit's own compositing switch.
bool pages_paint_without_compositing();

}  // namespace korvel::framework
