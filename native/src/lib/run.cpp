#include "lib/run.hpp"

#include <malloc.h>
#include <pthread.h>

#include <glib.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>

#include "capture_host/native_host.hpp"
#include "commands/settings_window.hpp"
#include "commands/startup_updates.hpp"
#include "commands/window.hpp"
#include "config/config.hpp"
#include "directory_runtime/state.hpp"
#include "framework/app.hpp"
#include "framework/services.hpp"
#include "framework/services/store.hpp"
#include "lib/app_context.hpp"
#include "lib/router.hpp"
#include "paths/paths.hpp"
#include "services/locations/os_open/handover.hpp"
#include "services/locations/os_open/os_open.hpp"
#include "services/search/cancel_state.hpp"
#include "services/terminal/terminal_state.hpp"
#include "utils/log.hpp"
#include "utils/runtime.hpp"

namespace korvel::lib {

namespace {

constexpr size_t kContextStack = 8u << 20;

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "korvel: fatal: %s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

// Any exception that escapes ends the process with status 101 and a one-line report.
void install_terminate_handler() {
    std::set_terminate([] {
        std::string what = "unknown failure";
        if (auto e = std::current_exception()) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                what = ex.what();
            } catch (...) {}
        }
        fatal(what);
    });
}

// Builds the application context on a thread with an 8 MiB stack and waits for it.
framework::Context build_context() {
    struct Job {
        std::optional<framework::Context> ctx;
        std::string error;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t th;
    int rc = pthread_create(
        &th, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            try {
                j->ctx.emplace(generated_context());
            } catch (const std::exception& e) {
                j->error = e.what();
            } catch (...) {
                j->error = "unknown failure";
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
    pthread_join(th, nullptr);
    if (!job.ctx) {
        std::fprintf(stderr, "korvel: the generated application context panicked during creation: %s\n",
                     job.error.c_str());
        std::exit(101);
    }
    return std::move(*job.ctx);
}

// The colour scheme the preferences ask for, so that every window shows it from its first frame (the
// page then applies its theme and tells the window its colours). Nothing: the desktop's own, also when
// the preferences cannot be read.
std::optional<bool> configured_dark_scheme() {
    try {
        switch (config::load().appearance.color_scheme) {
            case config::ColorScheme::Dark:
                return true;
            case config::ColorScheme::Light:
                return false;
            case config::ColorScheme::System:
                break;
        }
    } catch (const std::exception& e) {
        log::debug("the colour scheme is the desktop's: {}", e.what());
    }
    return std::nullopt;
}

// Memory freed after a burst of work (a big folder's listing, its JSON text, the frames drawn while the
// window changes) mostly stays in the allocator's free lists, inside the heap, where it still counts as
// the process's own. Once neither a command nor a drawn frame has come for a full second, the free pages
// go back to the system (off the main loop).
constexpr unsigned kTrimQuietSeconds = 1;
std::atomic<uint64_t> g_commands_seen{0};
uint64_t g_frames_seen = 0;  // main loop only

// The allocator's mmap and trim thresholds: low while the window is quiet, so that a large block goes
// back to the system as soon as it is freed; high while the window draws, so that each frame's buffers
// (several MiB each) are taken again from the heap instead of being mapped, faulted in and unmapped on
// every frame, which made frames take twice as long. Values set in the environment still decide.
constexpr int kQuietMallocThreshold = 128 * 1024;        // glibc's own first value
constexpr int kDrawingMmapThreshold = 32 * 1024 * 1024;  // the highest glibc takes
constexpr int kDrawingTrimThreshold = 64 * 1024 * 1024;
bool g_own_mmap_threshold = false, g_own_trim_threshold = false;
bool g_drawing = false;  // main loop only

void set_malloc_thresholds(bool drawing) {
    if (g_own_mmap_threshold) ::mallopt(M_MMAP_THRESHOLD, drawing ? kDrawingMmapThreshold : kQuietMallocThreshold);
    if (g_own_trim_threshold) ::mallopt(M_TRIM_THRESHOLD, drawing ? kDrawingTrimThreshold : kQuietMallocThreshold);
}

// Frames closer together than this are the window drawing (an animation, a burst of changes); one
// alone now and then (a caret blinking) keeps the quiet thresholds and does not count as activity.
constexpr gint64 kDrawingFrameGapUs = 100'000;

void note_frame(GdkFrameClock* clock, gpointer) {
    static gint64 last_frame = 0;
    gint64 now = gdk_frame_clock_get_frame_time(clock);
    bool drawing = now - last_frame < kDrawingFrameGapUs;
    last_frame = now;
    if (!drawing) return;
    ++g_frames_seen;
    if (!g_drawing) {
        g_drawing = true;
        set_malloc_thresholds(true);
    }
}

void watch_frames(GtkWidget* window, gpointer) {
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(window))
        g_signal_connect(clock, "after-paint", G_CALLBACK(note_frame), nullptr);
}

// Each window's frames count as activity, on whichever frame clock it has once realized.
framework::Service frame_watch() {
    framework::Service s;
    s.name = "frame-watch";
    s.on_window_created = [](framework::App& app, const std::string& label) {
        auto* window = static_cast<GtkWidget*>(app.native_window(label));
        if (!window) return;
        g_signal_connect(window, "realize", G_CALLBACK(watch_frames), nullptr);
        if (gtk_widget_get_realized(window)) watch_frames(window, nullptr);
    };
    return s;
}

gboolean trim_when_quiet(gpointer) {
    static uint64_t last_seen = 0, trimmed_at = 0;
    uint64_t seen = g_commands_seen.load(std::memory_order_relaxed) + g_frames_seen;
    if (seen == last_seen) {
        if (g_drawing) {
            g_drawing = false;
            set_malloc_thresholds(false);
        }
        if (seen != trimmed_at) {
            trimmed_at = seen;
            runtime::spawn_blocking([] { ::malloc_trim(0); });
        }
    }
    last_seen = seen;
    return G_SOURCE_CONTINUE;
}

// How long a launch waits for the running process to take it over.
constexpr std::chrono::milliseconds kHandOffTimeout{5000};
// Whether this process owns its home tree's id on the session bus.
bool g_single_instance = false;

void setup_hook(framework::App& app) {
    auto labels = app.window_labels();
    bool has_main = std::find(labels.begin(), labels.end(), "main") != labels.end();
    if (has_main) {
        // The stores, the start-up jobs and the services get ready while the page loads; the page's
        // start-up command then finds them done.
        commands::startup_updates::begin_startup_updates(app);
        app.set_window_title("main", "");
        commands::window::clamp_window_to_monitor(app, "main");
        commands::window::apply_window_transparency(app, "main", false);
        app.show_window("main");
    }
    services::os_open::enqueue_process_argv();
    // The socket is the hand-off road only without a session bus (the bus carries it otherwise).
    if (!g_single_instance) services::os_open::handover::start_listener_for(app);
}

void run_desktop(bool automation, bool single_instance) {
    framework::Builder builder;
    builder.on_window_event([](framework::App& app, const framework::WindowEvent& ev) {
        if (ev.kind == framework::WindowEventKind::CloseRequested)
            commands::settings_window::close_settings_if_last_main(app, ev.label);
        // A page that loads again owns none of the terminals its former document started (page code
        // may have started them): they end, with everything they started.
        if (ev.kind == framework::WindowEventKind::PageLoading)
            if (auto terminals = app.states().try_get<TerminalState>()) {
                std::lock_guard lock(terminals->mutex);
                terminals->manager.kill_window(ev.label);
            }
    });
    builder.setup(setup_hook);

    namespace fs = framework::services;
    // The stores are shared with the command that opens a state file's store by name.
    auto stores = std::make_shared<framework::store::Registry>();
    builder.manage(stores);
    builder.service(fs::glass())
        .service(fs::os_info())
        .service(fs::store({paths::state_dir()}, stores))
        .service(fs::opener())
        .service(fs::dialog())
        .service(fs::drag())
        .service(fs::window_state({"korvel-settings"}))
        .service(fs::updater())
        .service(fs::process())
        .service(fs::menu())
        .service(frame_watch());

    builder.manage(std::make_shared<SearchCancelState>())
        .manage(std::make_shared<TerminalState>())
        .manage(directory_runtime::DirectoryRuntimeState::create());

    builder.invoke_handler([](framework::App& app) -> framework::CommandHandler {
        auto router = std::make_shared<Router>(command_table(), app, runtime_executors());
        return [router](ipc::Call call) {
            g_commands_seen.fetch_add(1, std::memory_order_relaxed);
            return router->handle(std::move(call));
        };
    });
    builder.automation(automation);
    if (single_instance) {
        // Registered first by another launch in a race: this one is handed to it, as a launch that
        // found it running is.
        builder.application_id(services::os_open::handover::application_id(), [] {
            namespace ho = services::os_open::handover;
            return ho::hand_over_on_session_bus(ho::launch_paths(process_argv()), kHandOffTimeout) ==
                           ho::BusHandOff::Delivered
                       ? 0
                       : 1;
        });
    }

    framework::Context ctx = build_context();
    std::unique_ptr<framework::App> app;
    try {
        app = builder.build(std::move(ctx));
    } catch (const std::exception& e) {
        fatal(fmt::format("error while building the application: {}", e.what()));
    }
    app->set_color_scheme(configured_dark_scheme());
    g_timeout_add_seconds(kTrimQuietSeconds, trim_when_quiet, nullptr);
    int status = app->run([](framework::App& a, const framework::RunEvent& ev) {
        if (ev.kind == framework::RunEventKind::Opened) services::os_open::handle_opened_urls(a, ev.urls);
        // The fallback socket goes with the process.
        if (ev.kind == framework::RunEventKind::Exit) services::os_open::handover::stop_listener();
    });
    std::fflush(nullptr);
    std::_Exit(status);  // the event loop ends the process; services are not torn down one by one
}

// glibc gives threads arenas of their own, up to eight per core. Memory freed in one (a big folder's
// listing, read by the listing threads and dropped on another) stays with it and is seldom given back,
// so each opening of a big folder left more behind. A few arenas are shared by all threads instead; a
// MALLOC_ARENA_MAX set by the user still decides.
constexpr int kMallocArenas = 2;
// glibc also raises its mmap and trim thresholds after each large block it frees, up to 32 MiB, and
// from then on keeps blocks below that in the heap: the window's frame buffers then stayed there between
// trims, 15-20 MiB of the idle figure. The thresholds are fixed instead, and follow the window's drawing
// (see set_malloc_thresholds).
void bound_malloc_arenas() {
    if (!std::getenv("MALLOC_ARENA_MAX")) ::mallopt(M_ARENA_MAX, kMallocArenas);
    g_own_mmap_threshold = !std::getenv("MALLOC_MMAP_THRESHOLD_");
    g_own_trim_threshold = !std::getenv("MALLOC_TRIM_THRESHOLD_");
    set_malloc_thresholds(false);
}

}  // namespace

void run() {
    bound_malloc_arenas();
    install_terminate_handler();
    auto argv = process_argv();
    if (is_capture_host_mode(argv)) {
        std::vector<std::string> host_args;
        auto flag = std::find(argv.begin(), argv.end(), "--capture-host");
        if (flag != argv.end()) host_args.assign(flag + 1, argv.end());
        if (auto err = capture_host::run_native_host(host_args)) {
            std::fprintf(stderr, "Capture host failed: %s\n", err->c_str());
            std::exit(1);
        }
        return;
    }
    // One Korvel per home tree: a launch that finds one running on this tree hands its paths to it (or,
    // with none, brings its window forward) and ends. Without a session bus, paths go through the
    // fallback socket and a plain launch starts a process of its own; so does a launch whose hand-off
    // the running process did not answer in time.
    namespace ho = services::os_open::handover;
    bool single_instance = false;
    if (ho::session_bus_available()) {
        switch (ho::hand_over_on_session_bus(ho::launch_paths(argv), kHandOffTimeout)) {
            case ho::BusHandOff::Delivered:
                std::exit(0);
            case ho::BusHandOff::NoneRunning:
                single_instance = true;
                break;
            case ho::BusHandOff::Failed:
                break;
        }
    } else if (ho::try_hand_over(argv)) {
        std::exit(0);
    }
    g_single_instance = single_instance;
    bool automation = std::find(argv.begin(), argv.end(), "--automation") != argv.end();
    run_desktop(automation, single_instance);
}

}  // namespace korvel::lib
