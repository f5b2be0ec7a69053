// Loaded by WebKit into each of Korvel's web processes (the page's process) as a web process
// extension, before the page exists. It only tunes how that process uses memory: it adds nothing to
// the page, and the one message it answers is the application's own (see below).
#include <dlfcn.h>
#include <malloc.h>
#include <webkit/webkit-web-process-extension.h>

#include <cstring>

namespace {

// Sent by the application when the user has left the window alone for a while (framework/app.cpp):
// the page's garbage is collected and the freed memory handed back to the system. The reply says
// whether a collection ran.
constexpr const char* kIdleCollect = "korvel:idle-collect";

// JavaScriptCore collects the page's heap only when the page allocates: garbage left by the last
// piece of work (a large folder's listing) stays until the next one, however long the page idles.
// Neither WebKit's nor JavaScriptCore's installed headers have a call for a collection now. The
// JavaScriptCore library exports one for its JSCContext objects (what the frame gives us): a full,
// synchronous collection and sweep. It is looked up at run time, so a library without it leaves the
// page uncollected, as before, instead of keeping the process from starting.
using CollectFn = void (*)(JSCContext*, bool sanitize_stack);
CollectFn collect_fn() {
    static CollectFn fn = reinterpret_cast<CollectFn>(dlsym(RTLD_DEFAULT, "_Z24jscContextGarbageCollectP11_JSCContextb"));
    return fn;
}
// WebKit's own allocator keeps freed pages for reuse for a while; this hands them back now.
using ReleaseFn = void (*)();
ReleaseFn release_fn() {
    static ReleaseFn fn = reinterpret_cast<ReleaseFn>(dlsym(RTLD_DEFAULT, "_ZN3WTF27releaseFastMallocFreeMemoryEv"));
    return fn;
}

bool collect_page(WebKitWebPage* page) {
    bool collected = false;
    if (CollectFn collect = collect_fn()) {
        // Deprecated with WebKit's frames in other processes in view; a page of ours has its main
        // frame in this process, and any context of this process's heap would do.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
        if (frame) {
            if (JSCContext* js = webkit_frame_get_js_context(frame)) {
                collect(js, true);
                g_object_unref(js);
                collected = true;
            }
        }
    }
    if (ReleaseFn release = release_fn()) release();
    malloc_trim(0);
    return collected;
}

struct PendingCollect {
    GWeakRef page;  // the page may close before its turn comes
    WebKitUserMessage* message;
};

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), kIdleCollect) != 0) return FALSE;
    // Collected once this process has nothing else to do: whatever reached it with or after the
    // message (input, an event for the page, a frame to paint) goes first.
    auto* pending = new PendingCollect{{}, WEBKIT_USER_MESSAGE(g_object_ref(message))};
    g_weak_ref_init(&pending->page, page);
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<PendingCollect*>(data);
            bool collected = false;
            if (auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&p->page))) {
                collected = collect_page(page);
                g_object_unref(page);
            }
            webkit_user_message_send_reply(p->message, webkit_user_message_new(kIdleCollect, g_variant_new_boolean(collected)));
            return G_SOURCE_REMOVE;
        },
        pending,
        [](gpointer data) {
            auto* p = static_cast<PendingCollect*>(data);
            g_object_unref(p->message);
            g_weak_ref_clear(&p->page);
            delete p;
        });
    return TRUE;
}

void on_page_created(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension* extension) {
    // The C allocator raises its mmap and trim thresholds after each large block it frees (painted
    // tiles, image buffers, decoded glyph caches are such blocks), up to 32 MiB, and from then on
    // keeps the freed memory of every block below that in its arenas: after some browsing a single
    // arena held 60 MiB the process no longer used. Fixed thresholds (the allocator's own first
    // values) hand large blocks back to the system when they are freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
