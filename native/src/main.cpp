#include <glib.h>

#include "lib/run.hpp"

namespace {

// WebKit paints the page's layers with the processor's Skia renderer instead of two GL painting
// workers, each with its own GL context and caches: the page's process holds tens of MiB less at
// idle. It is read when the web context starts its first web process, so it is set before anything
// else runs; a value already in the environment (0 brings the GL workers back) is left as it is.
void paint_layers_on_the_processor() { g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE); }

}  // namespace

int main() {
    paint_layers_on_the_processor();
    korvel::lib::run();
    return 0;
}
