// Loaded by WebKit into each of Korvel's web processes (the page's process) as a web process
// extension, before the page exists. It tunes how that process uses memory, answers the application's
// own message (see below), and carries the page's commands to the application over a socket of the
// page's own (see "The command socket").
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit/webkit-web-process-extension.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>

namespace {

// Sent by the application when the user has left the window alone for a while (framework/app.cpp):
// the page's garbage is collected and the freed memory handed back to the system. The reply says
// whether a collection ran and whether the start's code was dropped with it, "(bb)".
constexpr const char* kIdleCollect = "korvel:idle-collect";

// JavaScriptCore collects the page's heap only when the page allocates: garbage left by the last
// piece of work (a large folder's listing) stays until the next one, however long the page idles.
// Neither WebKit's nor JavaScriptCore's installed headers have a call for a collection now. The
// JavaScriptCore library exports one for its JSCContext objects (what the frame gives us): a full,
// synchronous collection and sweep. It is looked up at run time, so a library without it leaves the
// page uncollected, as before, instead of keeping the process from starting.
using CollectFn = void (*)(JSCContext*, bool sanitize_stack);
CollectFn collect_fn() {
    static CollectFn fn =
        reinterpret_cast<CollectFn>(dlsym(RTLD_DEFAULT, "_Z24jscContextGarbageCollectP11_JSCContextb"));
    return fn;
}
// The start runs much of the interface's code once (module bodies, registrations, the first drawing
// of every dock), and the engine keeps the bytecode and machine code made for it for the page's life:
// about 10 MiB that nothing runs again. At the page's first idle collection all code compiled so far
// is dropped, once; what the user does next is compiled again as it runs (the first folder opened
// after it takes about 100 ms longer, the next ones as long as before). Later idle times drop
// nothing: by then the compiled code is what the user works with. `JSC::VM::deleteAllCode` is exported by the library
// but in no installed header; it is looked up at run time, as are the lock holder it is called under
// and the engine's C calls from the page's context to its context group, which is the VM itself (no
// header of them is installed either). Without them the code stays, as before.
using DropCodeFn = void (*)(void* vm, int effort);  // effort 0: hold collections off and drop all
using LockHolderFn = void (*)(void* holder, void* vm);
using UnlockHolderFn = void (*)(void* holder);
using GlobalContextFn = void* (*)(JSCContext*);
using ContextGroupFn = void* (*)(void* context);
bool drop_start_code(JSCContext* js) {
    static bool dropped = false;
    if (dropped) return false;
    dropped = true;
    auto drop =
        reinterpret_cast<DropCodeFn>(dlsym(RTLD_DEFAULT, "_ZN3JSC2VM13deleteAllCodeENS_19DeleteAllCodeEffortE"));
    auto lock = reinterpret_cast<LockHolderFn>(dlsym(RTLD_DEFAULT, "_ZN3JSC12JSLockHolderC1EPNS_2VME"));
    auto unlock = reinterpret_cast<UnlockHolderFn>(dlsym(RTLD_DEFAULT, "_ZN3JSC12JSLockHolderD1Ev"));
    auto global = reinterpret_cast<GlobalContextFn>(dlsym(RTLD_DEFAULT, "_Z22jscContextGetJSContextP11_JSCContext"));
    auto group = reinterpret_cast<ContextGroupFn>(dlsym(RTLD_DEFAULT, "JSContextGetGroup"));
    if (!drop || !lock || !unlock || !global || !group) return false;
    void* ctx = global(js);
    void* vm = ctx ? group(ctx) : nullptr;
    if (!vm) return false;
    alignas(std::max_align_t) unsigned char holder[64];  // the holder keeps a reference to the VM
    lock(holder, vm);
    drop(vm, 0);
    unlock(holder);
    return true;
}

// WebKit's own allocator keeps freed pages for reuse for a while; this hands them back now.
using ReleaseFn = void (*)();
ReleaseFn release_fn() {
    static ReleaseFn fn = reinterpret_cast<ReleaseFn>(dlsym(RTLD_DEFAULT, "_ZN3WTF27releaseFastMallocFreeMemoryEv"));
    return fn;
}

struct Collected {
    bool collected = false;
    bool code_dropped = false;
};

Collected collect_page(WebKitWebPage* page) {
    Collected out;
    if (CollectFn collect = collect_fn()) {
        // Deprecated with WebKit's frames in other processes in view; a page of ours has its main
        // frame in this process, and any context of this process's heap would do.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
        if (frame) {
            if (JSCContext* js = webkit_frame_get_js_context(frame)) {
                out.code_dropped = drop_start_code(js);
                collect(js, true);
                g_object_unref(js);
                out.collected = true;
            }
        }
    }
    if (ReleaseFn release = release_fn()) release();
    malloc_trim(0);
    return out;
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
            Collected done;
            if (auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&p->page))) {
                done = collect_page(page);
                g_object_unref(page);
            }
            webkit_user_message_send_reply(
                p->message,
                webkit_user_message_new(kIdleCollect, g_variant_new("(bb)", done.collected, done.code_dropped)));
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

// --- The command socket ---------------------------------------------------------------------------
//
// The page's commands travel to the application over a stream socket that the application hands to
// this page (asked for when the page is created, the socket in the reply), not through the
// application's main loop: there, every frame of the window (a whole page copied in software, tens
// of milliseconds on a loaded machine) holds up every request and every answer. The top frame of our
// own pages gets one function, `__KORVEL_CHANNEL__(command, headers, body, answer)`, which the
// page's bridge takes for itself before any other script runs; the bridge still adds the launch's
// secret to each call, and the application still refuses a call without it.
//
// Frames, both ways: a 32-bit length (little-endian) and that many bytes. A call: id, command length,
// command, header count, (name length, name, value length, value) per header, then the body. An
// answer: id, status, content-type length, content type, then the body. `answer(status, contentType,
// bytes)` gets status 0 when the call could not be sent (the bridge then sends it the old way).

void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
uint32_t get_u32(const char* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return v;
}

struct Channel {
    int fd = -1;          // -1 until the application's reply came
    bool failed = false;  // no socket: calls are answered with status 0
    guint read_source = 0;
    guint write_source = 0;
    std::string in;     // bytes read, not yet a whole answer
    std::string out;    // frames not yet written whole
    size_t out_at = 0;  // how much of `out` is written
    uint32_t next_id = 1;
    std::unordered_map<uint32_t, JSCValue*> waiting;  // the answer functions of calls sent
};

void answer_call(JSCValue* answer, uint32_t status, const char* type, const char* data, size_t size) {
    JSCContext* js = jsc_value_get_context(answer);
    // Made by the page's heap and filled here (memory of our own cannot become an ArrayBuffer there).
    JSCValue* bytes = jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, size);
    if (size) std::memcpy(jsc_value_typed_array_get_data(bytes, nullptr), data, size);
    JSCValue* r =
        jsc_value_function_call(answer, G_TYPE_UINT, status, G_TYPE_STRING, type, JSC_TYPE_VALUE, bytes, G_TYPE_NONE);
    if (r) g_object_unref(r);
    if (bytes) g_object_unref(bytes);
}

// Every call still waiting is answered: with status 0 when none was sent (the socket never came: the
// bridge sends them the old way), else as failed (a call may have run; it is never sent twice).
void fail_waiting(Channel* ch, bool sent) {
    auto waiting = std::move(ch->waiting);
    ch->waiting.clear();
    static constexpr char kClosed[] = "the command channel closed before the answer came";
    for (auto& [id, answer] : waiting) {
        if (sent)
            answer_call(answer, 400, "text/plain; charset=utf-8", kClosed, sizeof kClosed - 1);
        else
            answer_call(answer, 0, "", nullptr, 0);
        g_object_unref(answer);
    }
}

void close_channel(Channel* ch) {
    if (ch->read_source) g_source_remove(ch->read_source);
    ch->read_source = 0;
    if (ch->write_source) g_source_remove(ch->write_source);
    ch->write_source = 0;
    if (ch->fd >= 0) close(ch->fd);
    ch->fd = -1;
    ch->failed = true;
    ch->out.clear();
    ch->out_at = 0;
    fail_waiting(ch, true);
}

gboolean on_writable(gint, GIOCondition, gpointer data);

// Writes what it can now; what is left waits for the socket to take more.
void flush_out(Channel* ch) {
    while (ch->fd >= 0 && ch->out_at < ch->out.size()) {
        ssize_t n = send(ch->fd, ch->out.data() + ch->out_at, ch->out.size() - ch->out_at, MSG_NOSIGNAL);
        if (n > 0) {
            ch->out_at += static_cast<size_t>(n);
            if (ch->out_at == ch->out.size()) {
                ch->out.clear();
                ch->out_at = 0;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!ch->write_source) ch->write_source = g_unix_fd_add(ch->fd, G_IO_OUT, on_writable, ch);
            return;
        }
        close_channel(ch);
        return;
    }
}

gboolean on_writable(gint, GIOCondition, gpointer data) {
    auto* ch = static_cast<Channel*>(data);
    ch->write_source = 0;
    // flush_out makes a new source if it still cannot write everything.
    flush_out(ch);
    return G_SOURCE_REMOVE;
}

gboolean on_readable(gint fd, GIOCondition, gpointer data) {
    auto* ch = static_cast<Channel*>(data);
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            ch->in.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The application closed the socket (or it failed): nothing more will be answered here.
        ch->read_source = 0;
        close_channel(ch);
        return G_SOURCE_REMOVE;
    }
    size_t at = 0;
    while (ch->in.size() - at >= 4) {
        uint32_t len = get_u32(ch->in.data() + at);
        if (ch->in.size() - at - 4 < len) break;
        const char* p = ch->in.data() + at + 4;
        at += 4 + len;
        if (len < 12) continue;
        uint32_t id = get_u32(p), status = get_u32(p + 4), type_len = get_u32(p + 8);
        if (type_len > len - 12) continue;
        std::string type(p + 12, type_len);
        auto it = ch->waiting.find(id);
        if (it == ch->waiting.end()) continue;  // a call of a document that is gone
        JSCValue* answer = it->second;
        ch->waiting.erase(it);
        answer_call(answer, status, type.c_str(), p + 12 + type_len, len - 12 - type_len);
        g_object_unref(answer);
    }
    ch->in.erase(0, at);
    return G_SOURCE_CONTINUE;
}

void on_channel_reply(GObject* source, GAsyncResult* res, gpointer data) {
    auto* weak = static_cast<GWeakRef*>(data);
    GError* err = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), res, &err);
    g_clear_error(&err);
    auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(weak));
    g_weak_ref_clear(weak);
    delete weak;
    auto* ch = page ? static_cast<Channel*>(g_object_get_data(G_OBJECT(page), "korvel-channel")) : nullptr;
    if (page) g_object_unref(page);
    if (!ch) {
        if (reply) g_object_unref(reply);
        return;  // the page is gone; the socket in the reply closes with it
    }
    GUnixFDList* fds = reply ? webkit_user_message_get_fd_list(reply) : nullptr;
    int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
    if (reply) g_object_unref(reply);
    if (fd < 0) {
        ch->failed = true;
        ch->out.clear();
        fail_waiting(ch, false);
        return;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    ch->fd = fd;
    ch->read_source = g_unix_fd_add(fd, G_IO_IN, on_readable, ch);
    flush_out(ch);
}

// The value's text in UTF-8, after its length.
void put_text(std::string& frame, JSCValue* value) {
    GBytes* text = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    auto* p = static_cast<const char*>(g_bytes_get_data(text, &size));
    put_u32(frame, static_cast<uint32_t>(size));
    if (size) frame.append(p, size);
    g_bytes_unref(text);
}

// `__KORVEL_CHANNEL__(command, headers, body, answer)`: `headers` a flat list of names and values
// (an object with a length),
// `body` a string, an ArrayBuffer, a Uint8Array or nothing. True when the call went on its way.
gboolean channel_send(GPtrArray* args, gpointer data) {
    auto* ch = static_cast<Channel*>(data);
    if (ch->failed || args->len != 4) return FALSE;
    auto* command = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
    auto* headers = static_cast<JSCValue*>(g_ptr_array_index(args, 1));
    auto* body = static_cast<JSCValue*>(g_ptr_array_index(args, 2));
    auto* answer = static_cast<JSCValue*>(g_ptr_array_index(args, 3));
    if (!jsc_value_is_string(command) || !jsc_value_is_object(headers) || !jsc_value_is_function(answer)) return FALSE;
    std::string frame(4, '\0');
    uint32_t id = ch->next_id++;
    put_u32(frame, id);
    put_text(frame, command);
    JSCValue* count_v = jsc_value_object_get_property(headers, "length");
    uint32_t count = static_cast<uint32_t>(jsc_value_to_int32(count_v)) / 2;
    g_object_unref(count_v);
    put_u32(frame, count);
    for (uint32_t i = 0; i < 2 * count; ++i) {
        JSCValue* v = jsc_value_object_get_property_at_index(headers, i);
        put_text(frame, v);
        g_object_unref(v);
    }
    if (jsc_value_is_string(body)) {
        GBytes* text = jsc_value_to_string_as_bytes(body);
        gsize size = 0;
        auto* p = static_cast<const char*>(g_bytes_get_data(text, &size));
        if (size) frame.append(p, size);
        g_bytes_unref(text);
    } else if (jsc_value_is_typed_array(body)) {
        gsize size = jsc_value_typed_array_get_size(body);
        auto* p = static_cast<const char*>(jsc_value_typed_array_get_data(body, nullptr));
        if (size) frame.append(p, size);
    } else if (jsc_value_is_array_buffer(body)) {
        gsize size = 0;
        auto* p = static_cast<const char*>(jsc_value_array_buffer_get_data(body, &size));
        if (size) frame.append(p, size);
    } else if (!jsc_value_is_undefined(body) && !jsc_value_is_null(body)) {
        return FALSE;
    }
    uint32_t len = static_cast<uint32_t>(frame.size() - 4);
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((len >> (8 * i)) & 0xff);
    ch->waiting.emplace(id, JSC_VALUE(g_object_ref(answer)));
    ch->out += frame;
    if (ch->fd >= 0 && ch->out.size() == frame.size()) flush_out(ch);  // else a write is pending already
    return TRUE;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    auto* ch = static_cast<Channel*>(g_object_get_data(G_OBJECT(page), "korvel-channel"));
    if (!ch || !webkit_frame_is_main_frame(frame)) return;
    // A new document: the calls of the one before it are no longer answered.
    for (auto& [id, answer] : ch->waiting) g_object_unref(answer);
    ch->waiting.clear();
    const char* uri = webkit_frame_get_uri(frame);
    if (!uri || !g_str_has_prefix(uri, "korvel://localhost/")) return;
    JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* fn = jsc_value_new_function_variadic(js, "send", G_CALLBACK(channel_send), ch, nullptr, G_TYPE_BOOLEAN);
    JSCValue* global = jsc_context_get_global_object(js);
    jsc_value_object_define_property_data(global, "__KORVEL_CHANNEL__", JSC_VALUE_PROPERTY_CONFIGURABLE, fn);
    g_object_unref(global);
    g_object_unref(fn);
    g_object_unref(js);
}

void on_page_created(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
    auto* ch = new Channel{};
    g_object_set_data_full(G_OBJECT(page), "korvel-channel", ch, [](gpointer data) {
        auto* ch = static_cast<Channel*>(data);
        // The page is going: its calls are not answered (nor sent another way).
        for (auto& [id, answer] : ch->waiting) g_object_unref(answer);
        ch->waiting.clear();
        close_channel(ch);
        delete ch;
    });
    auto* weak = new GWeakRef;
    g_weak_ref_init(weak, page);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new("korvel:channel", nullptr), nullptr,
                                         on_channel_reply, weak);
}

// --- The compilers' thresholds ----------------------------------------------------------------------
//
// JavaScriptCore compiles a function to machine code once it has run a few hundred times, and again
// with its optimising compiler after about a thousand. The interface runs a great deal of code a few
// thousand times while it starts (the components' setup, the stores' updates) and never much again;
// what the compilers keep for each such function (its code, the profiles and the facts for leaving
// optimised code) stays, much of it, for the life of the page. With the first compiler's bar four
// times higher and the optimising one's twenty times, that code stays in the interpreter or the
// first compiler, and the page holds about 10 MiB less after a start and twenty folders; long work
// (sorting or laying out a 100,000-entry folder, the PDF pictures' workers) passes the higher bars
// within its first milliseconds and runs within a few per cent of its old time. A threshold named in
// the environment (JSC_<name>) is the user's and is left as it is. The browser views' web context
// loads no extension, so web pages keep the engine's own bars.
struct CompilerThreshold {
    const char* name;
    int value;
};
constexpr CompilerThreshold kCompilerThresholds[] = {
    {"thresholdForJITAfterWarmUp", 2000},        // 500 by default
    {"thresholdForJITSoon", 400},                // 100
    {"thresholdForOptimizeAfterWarmUp", 20000},  // 1,000
    {"thresholdForOptimizeAfterLongWarmUp", 20000},
    {"thresholdForOptimizeSoon", 20000},
};

void tune_compiler_thresholds() {
    for (const auto& t : kCompilerThresholds) {
        if (g_getenv((std::string("JSC_") + t.name).c_str())) continue;
        if (!jsc_options_set_int(t.name, t.value)) g_warning("page process: the option %s could not be set", t.name);
    }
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
    tune_compiler_thresholds();
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
