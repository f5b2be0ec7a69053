// The framework services in a real window under a private Xvfb: the application is built with the
// services, a page of our own scheme calls their operations through the command channel, and the
// windows get their geometry back from, and leave it in, the data folder.
#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "framework/app.hpp"
#include "framework/capability.hpp"
#include "framework/services.hpp"
#include "services_support.hpp"

namespace fs = std::filesystem;
namespace fw = korvel::framework;
using json = nlohmann::json;
using korvel::test::read_text;
using korvel::test::TempDir;
using korvel::test::write_text;

namespace {

// An X server of our own for this test process.
class Xvfb {
public:
    // The display number comes back over a pipe: with -displayfd the server picks a free display
    // itself and writes its number and a newline once it is ready. Without Xvfb, or when it fails
    // to start, display_ stays empty and the test skips itself.
    Xvfb() {
        if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            // The child's write end stays open across exec, so its descriptor number can be given
            // to the server as an argument.
            std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                     (char*)nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent has closed its own write end by now, so a child that dies before writing
        // gives end of file here instead of blocking the read forever. "99\n" read byte by byte
        // becomes "99".
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        // A number of "99" becomes ":99", the form DISPLAY takes.
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() {
        // The check matters beyond tidiness: pid_ is -1 when nothing was started or fork failed,
        // and kill(-1) would signal every process the user may signal. The wait reaps the server
        // so that no zombie is left.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Restores the environment variables it names when the test ends.
class EnvGuard {
public:
    // The values are copied into strings because a later setenv may invalidate the pointer getenv
    // returned. An unset variable is kept as nullopt, apart from one set to an empty string, so
    // the destructor can unset it again.
    EnvGuard(std::initializer_list<const char*> names) {
        for (auto* n : names) {
            const char* v = std::getenv(n);
            saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    ~EnvGuard() {
        for (auto& [n, v] : saved_) {
            if (v)
                ::setenv(n.c_str(), v->c_str(), 1);
            else
                ::unsetenv(n.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The asset table of the test is filled with brotli data, so the page is compressed here first.
// The buffer starts at the encoder's upper bound; n goes in as the capacity and comes out as the
// length written, to which the result is cut.
std::string brotli(const std::string& in) {
    std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
    size_t n = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                          reinterpret_cast<const uint8_t*>(in.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(n);
    return out;
}

// Drives a running application from a thread of its own.
class Driver {
public:
    // The methods are meant for a thread other than the main one: they block until the main loop
    // has done the work, so calling them from the loop itself would keep the answer from arriving.
    explicit Driver(fw::App& app) : app_(app) {}

    // Runs `body` (an async function body) in the page of `label`; its result as text.
    std::string js(const std::string& body, const std::string& label = "main") {
        // The promise is shared between this call and the completion callback. If the wait below
        // times out and js returns, a late callback still finds a live promise to fill.
        auto done = std::make_shared<std::promise<std::string>>();
        auto fut = done->get_future();
        // The script has to be started on the main loop, as GTK and WebKit calls belong to that
        // thread. The lambda captures locals by reference and is finished with them before the
        // wait begins; the callback gets just the holder.
        app_.run_on_main([&] {
            auto* view = static_cast<WebKitWebView*>(app_.native_webview(label));
            // A C callback can carry one plain pointer, so a heap copy of the shared_ptr keeps the
            // promise alive until the callback deletes it.
            auto* holder = new std::shared_ptr<std::promise<std::string>>(done);
            webkit_web_view_call_async_javascript_function(
                view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                +[](GObject* o, GAsyncResult* res, gpointer data) {
                    auto* p = static_cast<std::shared_ptr<std::promise<std::string>>*>(data);
                    GError* err = nullptr;
                    // Completion yields either a value, which the callback then owns and must
                    // unref, or an error, which it must free.
                    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(o), res, &err);
                    std::string out;
                    if (v) {
                        char* s = jsc_value_to_string(v);
                        out = s ? s : "";
                        g_free(s);
                        g_object_unref(v);
                    } else {
                        // A script failure is returned as ordinary text. It does not parse as
                        // JSON, so invoke turns it into an {"ok": false} answer carrying this
                        // message.
                        out = std::string("JS error: ") + (err ? err->message : "?");
                        if (err) g_error_free(err);
                    }
                    (*p)->set_value(out);
                    delete p;
                },
                holder);
        });
        // The limit keeps a page that never answers from hanging the test; "timeout" is not JSON
        // either and so reaches invoke's caller as an error.
        if (fut.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "timeout";
        return fut.get();
    }

    // Calls a framework operation from the page: {"ok": bool, "value": …} or {"ok": false, "error": text}.
    json invoke(const std::string& op, const json& args, const std::string& label = "main") {
        // The page stringifies the result object, since js hands back text; a plain object would
        // come out as "[object Object]".
        std::string r = js("return " + fetch_expr(op, args) + ".then(r => JSON.stringify(r));", label);
        try {
            return json::parse(r);
        } catch (...) {
            return json{{"ok", false}, {"error", r}};
        }
    }

    // Starts a call and leaves it running; `collect` waits for its answer.
    void start(const std::string& name, const std::string& op, const json& args) {
        // The pending promise is parked in a global of the page under the given name. Returning it
        // instead would make the async body wait for it, and a dialog call would then block until
        // the dialog closed.
        js("window['" + name + "'] = " + fetch_expr(op, args) + "; return 'started';");
    }
    json collect(const std::string& name) {
        // Awaiting works whether the parked promise has settled already or not, so the dialog may
        // be answered before or after this call.
        return json::parse(js("return JSON.stringify(await window['" + name + "']);"));
    }

    template <typename F>
    auto on_main(F f) {
        // The result is default-constructed and then assigned on the main loop, so f must return a
        // value of a default-constructible type. Lambdas run just for their effect therefore
        // return 0. Returning out straight away relies on run_on_main having finished f.
        decltype(f()) out{};
        app_.run_on_main([&] { out = f(); });
        return out;
    }

    // Waits until `pred` (run on the main loop) holds.
    bool wait_main(const std::function<bool()>& pred, int ms = 10000) {
        // The limit counts pauses, not elapsed time: 10000 ms gives 500 tries with 20 ms between
        // them, plus the time each trip to the main loop takes. Sleeping happens on the calling
        // thread, which leaves the loop free to make progress.
        for (int i = 0; i < ms / 20; ++i) {
            if (on_main(pred)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    // Operation and arguments are embedded as JavaScript string literals through JSON quoting. The
    // arguments are dumped twice: {"rid":1} first becomes the body text, then the literal
    // "{\"rid\":1}". An empty successful reply counts as null, and a failed one gives its text as
    // the error.
    static std::string fetch_expr(const std::string& op, const json& args) {
        // Through the page's bridge, which adds the channel secret.
        return "(async () => { const r = await window.__KORVEL_IPC__.invoke(" + json(op).dump() + ", " +
               json(args.dump()).dump() +
               ", {'Content-Type': 'application/json'}); const t = await r.text(); return r.ok ? {ok: true, value: t "
               "? JSON.parse(t) : null} : {ok: false, error: t}; })()";
    }
    fw::App& app_;
};

// Must run on the main loop. Hidden windows are passed over, so a dialog that was answered and
// hidden is not mistaken for the next one of the same type.
GtkWindow* toplevel_of_type(GType type) {
    GListModel* list = gtk_window_get_toplevels();
    GtkWindow* found = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(list) && !found; ++i) {
        auto* w = GTK_WINDOW(g_list_model_get_item(list, i));
        if (G_TYPE_CHECK_INSTANCE_TYPE(w, type) && gtk_widget_get_visible(GTK_WIDGET(w))) found = w;
        // The list model returns a new reference, which is dropped here even for the match. The
        // returned pointer is borrowed and should be used at once, before control goes back to the
        // loop.
        g_object_unref(w);
    }
    return found;
}

// Reads the size the window asks for, not its current allocation, so it does not depend on layout
// having happened. Callers go through on_main.
std::pair<int, int> default_size(fw::App& app, const std::string& label) {
    int w = 0, h = 0;
    gtk_window_get_default_size(static_cast<GtkWindow*>(app.native_window(label)), &w, &h);
    return {w, h};
}

}  // namespace

namespace {
// ready stays false when the signing tool is absent or fails, and the updater steps are then left
// out. package holds the exact bytes served, for comparison with the downloaded file.
struct UpdateFixture {
    bool ready = false;
    std::string package;
};

// Runs on its own thread while the application loop runs on the test's thread. A failed ASSERT
// leaves just this function, so the caller still ends the application afterwards.
void run_scenario(fw::App& a, const TempDir& dir, const fs::path& data, const UpdateFixture& update) {
    Driver d(a);

    // The page has loaded from our scheme.
    for (int i = 0; i < 200 && d.js("return document.readyState + location.protocol") != "completekorvel:"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(d.js("return document.readyState + location.protocol"), "completekorvel:");

    // Window geometry came back from the file before the window was shown.
    EXPECT_EQ(d.on_main([&] { return default_size(a, "main"); }), (std::pair{900, 600}));
    // The position is polled because moving a window is settled with the X server asynchronously.
    EXPECT_TRUE(d.wait_main([&] {
        auto i = a.window_info("main");
        return i && i->outer_position.x == 50 && i->outer_position.y == 40;
    })) << "the main window is not at its saved position";

    // Key-value store files through the channel.
    auto rid = d.invoke("plugin:store|load", {{"path", "prefs/ui.json"}});
    ASSERT_TRUE(rid["ok"]) << rid.dump();
    json r = rid["value"];
    EXPECT_TRUE(d.invoke("plugin:store|set", {{"rid", r}, {"key", "zoom"}, {"value", {{"level", 1.25}}}})["ok"]);
    EXPECT_EQ(d.invoke("plugin:store|get", {{"rid", r}, {"key", "zoom"}})["value"], (json{{"level", 1.25}}));
    EXPECT_EQ(d.invoke("plugin:store|get", {{"rid", r}, {"key", "none"}})["value"], nullptr);
    // Setting a key changes the loaded store alone; the file appears with the explicit save.
    EXPECT_FALSE(fs::exists(data / "prefs/ui.json"));
    EXPECT_TRUE(d.invoke("plugin:store|save", {{"rid", r}})["ok"]);
    EXPECT_EQ(json::parse(read_text(data / "prefs/ui.json")), (json{{"zoom", {{"level", 1.25}}}}));
    // The store was loaded by a relative path and is looked up by its absolute one; getting the
    // same id shows that both resolve to one store.
    EXPECT_EQ(d.invoke("plugin:store|get_store", {{"path", (data / "prefs/ui.json").string()}})["value"], r);
    auto escape = d.invoke("plugin:store|load", {{"path", "../elsewhere.json"}});
    EXPECT_FALSE(escape["ok"]);
    EXPECT_EQ(escape["error"], "the store path \"../elsewhere.json\" leaves the application's data folder");
    auto missing = d.invoke("plugin:store|set", {{"rid", r}, {"key", "k"}});
    EXPECT_EQ(missing["error"], "command plugin:store|set missing required key value");

    // A message dialog answers when it closes; meanwhile the window goes on answering.
    d.start("msg", "plugin:dialog|message",
            {{"message", "Replace the file?"}, {"title", "Korvel"}, {"buttons", "OkCancel"}});
    // The dialog has to be on screen before it is answered, since the lookup below would otherwise
    // return null.
    ASSERT_TRUE(d.wait_main([] { return toplevel_of_type(GTK_TYPE_MESSAGE_DIALOG) != nullptr; }));
    // The one entry is "zoom"; the refused set of "k" above added nothing.
    EXPECT_EQ(d.invoke("plugin:store|length", {{"rid", r}})["value"], 1);
    d.on_main([] {
        gtk_dialog_response(GTK_DIALOG(toplevel_of_type(GTK_TYPE_MESSAGE_DIALOG)), GTK_RESPONSE_CANCEL);
        return 0;
    });
    EXPECT_EQ(d.collect("msg"), (json{{"ok", true}, {"value", "Cancel"}}));

    // The save dialog starts at the given file and answers the chosen path.
    fs::create_directories(dir / "out");
    d.start("save", "plugin:dialog|save", {{"defaultPath", (dir / "out/report.txt").string()}});
    ASSERT_TRUE(d.wait_main([] { return toplevel_of_type(GTK_TYPE_FILE_CHOOSER_DIALOG) != nullptr; }));
    // The file chooser loads its folder asynchronously, so being visible does not yet mean that
    // its name and folder are filled in when it is accepted.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    d.on_main([] {
        gtk_dialog_response(GTK_DIALOG(toplevel_of_type(GTK_TYPE_FILE_CHOOSER_DIALOG)), GTK_RESPONSE_ACCEPT);
        return 0;
    });
    EXPECT_EQ(d.collect("save"), (json{{"ok", true}, {"value", (dir / "out/report.txt").string()}}));
    d.start("cancelled", "plugin:dialog|open", {{"directory", true}});
    ASSERT_TRUE(d.wait_main([] { return toplevel_of_type(GTK_TYPE_FILE_CHOOSER_DIALOG) != nullptr; }));
    d.on_main([] {
        gtk_dialog_response(GTK_DIALOG(toplevel_of_type(GTK_TYPE_FILE_CHOOSER_DIALOG)), GTK_RESPONSE_CANCEL);
        return 0;
    });
    // Cancelling is a successful answer with a null value, not an error.
    EXPECT_EQ(d.collect("cancelled"), (json{{"ok", true}, {"value", nullptr}}));

    // The settings window is not restored (nor remembered).
    fw::WindowSpec settings;
    settings.label = "korvel-settings";
    settings.width = 500;
    settings.height = 400;
    a.create_window(settings);
    // The seeded file holds 777 × 555 for this label, so 500 × 400 can only come from the spec.
    EXPECT_EQ(d.on_main([&] { return default_size(a, "korvel-settings"); }), (std::pair{500, 400}));

    // The updater checks the configured endpoint, downloads and verifies the package with progress
    // events to the calling window, and leaves installing to the package manager.
    if (update.ready) {
        auto found = d.invoke("plugin:updater|check", json::object());
        ASSERT_TRUE(found["ok"]) << found.dump();
        EXPECT_EQ(found["value"]["version"], "0.2.0");
        EXPECT_EQ(found["value"]["currentVersion"], "0.1.0");
        EXPECT_EQ(found["value"]["body"], "Faster previews");
        json urid = found["value"]["rid"];
        // Finding an update is not enough to install it; the refusal here is compared with the
        // answer after the download further down.
        auto not_yet = d.invoke("plugin:updater|install", {{"rid", urid}});
        EXPECT_EQ(not_yet["error"], "the update 0.2.0 has not been downloaded and verified");
        // This call ends in an error even when all goes well: the download and verification
        // succeed, and the message names where the package lies.
        auto installed = d.invoke("plugin:updater|download_and_install", {{"rid", urid}});
        fs::path package = dir / "cache" / "com.korvel" / "updates" / "0.2.0" / "korvel-0.2.0.tar.gz";
        EXPECT_EQ(installed["error"],
                  "updates are installed by the system package manager on this platform; the verified package is at " +
                      package.string());
        EXPECT_EQ(read_text(package), update.package);
        // Events wait in the bridge's queue as [name, payload] pairs; the filter keeps the
        // download events in their order of arrival.
        auto events = json::parse(
            d.js("return JSON.stringify(window.__KORVEL_IPC__.queue.filter(e => e[0] === 'korvel://updater-download')"
                 ".map(e => e[1]));"));
        ASSERT_GE(events.size(), 2u) << events.dump();
        EXPECT_EQ(events.front(),
                  (json{{"rid", urid}, {"event", "Started"}, {"data", {{"contentLength", update.package.size()}}}}));
        EXPECT_EQ(events.back(), (json{{"rid", urid}, {"event", "Finished"}}));
        // How the transfer is split is left open; the chunk lengths just have to add up to the
        // 300000 bytes of the package.
        uint64_t bytes = 0;
        for (auto& e : events)
            if (e["event"] == "Progress") bytes += e["data"]["chunkLength"].get<uint64_t>();
        EXPECT_EQ(bytes, update.package.size());
        EXPECT_EQ(d.invoke("plugin:updater|install", {{"rid", urid}})["error"], installed["error"]);
    }

    // Files leave the window as a drag from the pointer.
    write_text(dir / "drag/a.txt", "a");
    // The refused calls come before the successful one, because a drag in progress would change
    // the answer.
    EXPECT_EQ(d.invoke("plugin:drag|start_drag", {{"paths", json::array()}})["error"],
              "nothing to drag: no path was given");
    EXPECT_EQ(d.invoke("plugin:drag|start_drag", {{"paths", {(dir / "drag/none").string()}}})["error"],
              "cannot drag " + (dir / "drag/none").string() + ": No such file or directory");
    // The image given is a text file, so this also shows that an unusable drag picture does not
    // stop the drag.
    auto started = d.invoke("plugin:drag|start_drag",
                            {{"paths", {(dir / "drag/a.txt").string()}}, {"image", (dir / "drag/a.txt").string()}});
    EXPECT_EQ(started, (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(d.invoke("plugin:drag|start_drag", {{"paths", {(dir / "drag/a.txt").string()}}})["error"],
              "a drag is already in progress");

    // A further window that is still open when the application ends (checked after the run).
    fw::WindowSpec further;
    further.label = "window-1";
    further.width = 700;
    further.height = 500;
    a.create_window(further);

    // Resized, then closed: the new size is what the file keeps.
    a.set_window_size("main", {1000, 650});
    // Closing before the new size has been allocated could save the old one, so the actual width
    // is awaited.
    EXPECT_TRUE(d.wait_main([&] { return gtk_widget_get_width(GTK_WIDGET(a.native_window("main"))) == 1000; }));
    a.request_close("main");
    // The file is read right after the close request, so the state must be written by the time
    // that call returns.
    auto saved = json::parse(read_text(data / ".window-state.json"));
    EXPECT_EQ(saved["main"]["width"], 1000);
    EXPECT_EQ(saved["main"]["height"], 650);
    EXPECT_EQ(saved["main"]["x"], 50);
    EXPECT_EQ(saved["main"]["y"], 40);
    // Saving the main window leaves the other entries alone: 777 is the seeded value, not the 500
    // of the settings window opened above.
    EXPECT_EQ(saved["korvel-settings"]["width"], 777);
}

}  // namespace

TEST(ServicesInAWindow, OperationsAnswerThroughTheChannelAndWindowsKeepTheirGeometry) {
    // Declared first so that it is destroyed last: the application goes before its display does,
    // and the environment is restored in between.
    Xvfb x;
    if (x.display().empty()) GTEST_SKIP() << "no Xvfb";
    EnvGuard env{"DISPLAY",        "WAYLAND_DISPLAY", "GDK_BACKEND",  "HOME",     "XDG_DATA_HOME",
                 "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "NO_AT_BRIDGE", "GTK_A11Y", "no_proxy"};
    TempDir dir;
    ::setenv("DISPLAY", x.display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GTK_A11Y", "none", 1);
    // The data folder is XDG_DATA_HOME followed by the application identifier. The state file has
    // to be there before the application is built.
    const fs::path data = dir / "data" / "com.korvel";
    write_text(data / ".window-state.json", R"({
        "main": {"x": 50, "y": 40, "width": 900, "height": 600, "maximized": false},
        "korvel-settings": {"x": 10, "y": 10, "width": 777, "height": 555, "maximized": false}})");

    // The asset table receives raw pointers to these bytes and entries; being static, they outlive
    // the application.
    static const std::string page = brotli("<!doctype html><html><head><title>t</title></head><body>ok</body></html>");
    static const fw::EmbeddedAsset entries[] = {{"/index.html", 0, page.size()}};
    fw::Context ctx;
    ctx.config.product_name = "Korvel";
    ctx.config.identifier = "com.korvel";
    ctx.config.version = "0.1.0";
    fw::WindowSpec main;
    main.label = "main";
    // Deliberately unlike the saved 900 × 600, so a window of that size shows that the file took
    // precedence.
    main.width = 1600;
    main.height = 1200;
    ctx.config.windows.push_back(main);
    ctx.assets = fw::AssetTable(entries, 1, reinterpret_cast<const unsigned char*>(page.data()));
    ctx.capability = &fw::application_capability();

    UpdateFixture update;
    // The handler captures this pointer by reference because it needs the server's own address for
    // the package URL. The pointer is filled before the first request, which comes from the
    // scenario.
    std::unique_ptr<korvel::test::LoopbackServer> server;
    if (std::system("command -v minisign >/dev/null 2>&1") == 0) {
        ::setenv("no_proxy", "127.0.0.1", 1);
        auto d = dir.path().string();
        update.package = std::string(300000, 'p');
        write_text(dir / "korvel-0.2.0.tar.gz", update.package);
        // The key pair is made without a password (-W), so that signing does not stop at a prompt.
        update.ready = korvel::test::sh("cd " + d + " && minisign -G -W -p k.pub -s k.key >/dev/null 2>&1 && " +
                                        "minisign -S -s k.key -m korvel-0.2.0.tar.gz >/dev/null 2>&1") == 0;
        std::string signature = read_text(dir / "korvel-0.2.0.tar.gz.minisig");
        server = std::make_unique<korvel::test::LoopbackServer>([&update, &server, signature](const std::string& path) {
            if (path.starts_with("/api/updates/"))
                return korvel::test::HttpReply{200, json{{"version", "0.2.0"},
                                                         {"notes", "Faster previews"},
                                                         {"url", server->base() + "/dl/korvel-0.2.0.tar.gz"},
                                                         {"signature", signature}}
                                                        .dump()};
            if (path == "/dl/korvel-0.2.0.tar.gz")
                return korvel::test::HttpReply{200, update.package, "application/gzip"};
            return korvel::test::HttpReply{404, "", "text/plain"};
        });
        // The doubled braces are placeholders for the updater to fill in. The handler matches just
        // the path prefix, so the test works on any architecture.
        ctx.config.updater.endpoints = {server->base() +
                                        "/api/updates/{{target}}/{{arch}}?current_version={{current_version}}"};
        ctx.config.updater.pubkey = read_text(dir / "k.pub");
    }

    fw::Builder builder;
    builder.service(fw::services::store())
        .service(fw::services::dialog())
        .service(fw::services::drag())
        .service(fw::services::updater())
        .service(fw::services::window_state({"korvel-settings"}));
    std::unique_ptr<fw::App> app;
    try {
        app = builder.build(std::move(ctx));
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no display: " << e.what();
    }

    // Declared outside the callback so that it can be joined once the loop has ended; the scenario
    // borrows locals of this test by reference.
    std::thread scenario;
    int status = app->run([&](fw::App& a, const fw::RunEvent& ev) {
        // The scenario needs a running loop, so it starts at Ready. It gets its own thread because
        // it blocks on work that this same loop must do.
        if (ev.kind != fw::RunEventKind::Ready) return;
        scenario = std::thread([&a, &dir, data, &update] {
            run_scenario(a, dir, data, update);
            a.exit(0);
        });
    });
    // Not joinable if the loop ended before Ready came.
    if (scenario.joinable()) scenario.join();
    EXPECT_EQ(status, 0);
    // Read again after the run: window-1 was never closed by the scenario, so its entry shows that
    // windows still open at the end are saved too.
    auto saved = json::parse(read_text(data / ".window-state.json"));
    EXPECT_EQ(saved["window-1"]["width"], 700) << saved.dump();
    EXPECT_EQ(saved["main"]["width"], 1000);
    // Either no entry or the untouched 777 passes; a recorded 500 would mean that the excluded
    // window was remembered.
    EXPECT_FALSE(saved.contains("korvel-settings") && saved["korvel-settings"]["width"] != 777);
}
