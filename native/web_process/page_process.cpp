// Loaded by WebKit into each of Korvel's web processes (the page's process) as a web process
// extension, before the page exists. It only tunes how that process uses memory; it adds nothing to
// the page and talks to no one.
#include <malloc.h>
#include <webkit/webkit-web-process-extension.h>

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension*) {
    // The C allocator raises its mmap and trim thresholds after each large block it frees (painted
    // tiles, image buffers, decoded glyph caches are such blocks), up to 32 MiB, and from then on
    // keeps the freed memory of every block below that in its arenas: after some browsing a single
    // arena held 60 MiB the process no longer used. Fixed thresholds (the allocator's own first
    // values) hand large blocks back to the system when they are freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}
