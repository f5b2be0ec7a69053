// The system opener through GIO and D-Bus, against a desktop of the test's own making: a handler
// application registered for web addresses, text files and folders that writes down what it got,
// and a private session bus with or without a file manager that can show items.
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/opener.hpp"
#include "services_support.hpp"
#include "utils/error.hpp"

namespace fs = std::filesystem;
using korvel::test::read_text;
using korvel::test::TempDir;
using korvel::test::write_text;

namespace {

// Opens addresses, files and folders through the real desktop libraries and checks which
// application received what. SetUp writes a small desktop into a temporary directory, with a
// script as the default handler that records its arguments in "opened". Each action runs in a
// forked child whose environment points at that desktop, and the child hands its outcome back
// through the "result" file. A test first compares that outcome, then reads "opened" or the file
// manager's record. Since the script appends, a test that opens several things removes "opened" in
// between.
class Opener : public ::testing::Test {
protected:
    void SetUp() override {
        // One line is written for each argument, so opened can count lines to know how many items
        // have come.
        write_text(dir / "record.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                          (dir / "opened").string() + "'; done\n");
        fs::permissions(dir / "record.sh", fs::perms::owner_all);
        // %U lets the launcher pass several items in one start. The MimeType line covers web
        // addresses as a scheme handler and folders as inode/directory.
        write_text(dir / "data/applications/korvel-test-handler.desktop",
                   "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" + (dir / "record.sh").string() +
                       " %U\nMimeType=x-scheme-handler/https;text/plain;inode/directory;\nNoDisplay=true\n");
        write_text(dir / "config/mimeapps.list",
                   "[Default Applications]\nx-scheme-handler/https=korvel-test-handler.desktop\n"
                   "text/plain=korvel-test-handler.desktop\ninode/directory=korvel-test-handler.desktop\n");
        write_text(dir / "files/notes.txt", "some text\n");
        // Stays empty and stands in for the system's data and config directories, so that
        // applications installed on the machine cannot answer instead of the test's handler.
        fs::create_directories(dir / "sys");
    }

    // Runs `body` in a child process whose desktop is the test's (GIO reads it once per process);
    // the child's outcome is written to "result": "ok" or the error text.
    std::string run_isolated(const std::function<void()>& body, bool private_bus = false) {
        // Without this, a child that dies before it writes would leave the outcome of an earlier
        // run to be read as its own.
        fs::remove(dir / "result");
        pid_t pid = ::fork();
        // The environment is set only in the child, so the test process keeps its own. The bus
        // address leads nowhere, which stands for a desktop without a session bus unless a private
        // one is started below.
        if (pid == 0) {
            ::setenv("HOME", dir.path().c_str(), 1);
            ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
            ::setenv("XDG_DATA_DIRS", (dir / "sys").c_str(), 1);
            ::setenv("XDG_CONFIG_DIRS", (dir / "sys").c_str(), 1);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
            ::setenv("GIO_USE_VFS", "local", 1);
            GTestDBus* bus = nullptr;
            if (private_bus) {
                // g_test_dbus_up starts a dbus-daemon and puts its address in
                // DBUS_SESSION_BUS_ADDRESS, replacing the dead one set above. It therefore has to
                // come after the setenv calls and before body first asks for the bus.
                bus = g_test_dbus_new(G_TEST_DBUS_NONE);
                g_test_dbus_up(bus);
            }
            std::string outcome = "ok";
            // The exception has to end here as text: the parent cannot catch it, and letting it go
            // on would unwind the child into its copy of the test runner.
            try {
                body();
            } catch (const std::exception& e) {
                outcome = e.what();
            }
            write_text(dir / "result", outcome);
            if (bus) {
                g_test_dbus_down(bus);
                g_object_unref(bus);
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return read_text(dir / "result");
    }

    // What the handler application received (it runs detached: wait for it a little).
    std::string opened(size_t lines = 1) {
        // Looks every 50 ms for up to 100 rounds, about 5 seconds. If the lines do not come,
        // whatever is there is returned, and the caller's comparison shows the difference.
        for (int i = 0; i < 100; ++i) {
            std::string s = read_text(dir / "opened");
            if (std::count(s.begin(), s.end(), '\n') >= (long)lines) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return read_text(dir / "opened");
    }

    // Puts the path in as it is, with no percent-encoding, so it suits only paths that need none.
    std::string uri(const fs::path& p) { return "file://" + p.string(); }

    TempDir dir;
};

// Serves org.freedesktop.FileManager1.ShowItems on the session bus and writes down the items.
void serve_file_manager_while(const fs::path& record, const std::function<void()>& client) {
    static const char* xml =
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='uris' direction='in'/><arg type='s' name='startupId' direction='in'/>"
        "</method></interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) throw std::runtime_error("no private session bus");
    // The lambda captures nothing, as a C callback requires, so the record's path comes in through
    // the user data. The table is static and stays valid for as long as the object is registered.
    static GDBusInterfaceVTable vtable = {+[](GDBusConnection*, const char*, const char*, const char*, const char*,
                                              GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
                                              auto* out = static_cast<fs::path*>(data);
                                              GVariantIter* it = nullptr;
                                              const char* startup = nullptr;
                                              // The format allocates the iterator, which is freed
                                              // below, but "&s" only borrows: startup and each u
                                              // point into params and must not be freed.
                                              g_variant_get(params, "(as&s)", &it, &startup);
                                              const char* u = nullptr;
                                              std::string lines;
                                              while (g_variant_iter_next(it, "&s", &u))
                                                  lines += std::string("show ") + u + "\n";
                                              g_variant_iter_free(it);
                                              // Reads what is there and writes it back with the
                                              // new lines, so that several calls add up in one
                                              // record.
                                              write_text(*out, read_text(*out) + lines);
                                              // The method has no return values, but the empty
                                              // reply is still needed: a caller waiting for it
                                              // would otherwise run into its timeout.
                                              g_dbus_method_invocation_return_value(inv, nullptr);
                                          },
                                          nullptr,
                                          nullptr,
                                          {}};
    // The user data pointer is not const, so the handler gets this copy. It has to outlive the
    // registration, which ends before the function returns.
    fs::path target = record;
    // Registered before the name is requested, so that whoever finds the name on the bus also
    // finds the object behind it.
    guint reg = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable,
                                                  &target, nullptr, nullptr);
    GVariant* r =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    std::exception_ptr err;
    std::atomic<bool> done{false};
    // The client gets its own thread because it may block until ShowItems is answered, and the
    // answer comes from this thread, which runs the main context in the loop below.
    std::thread t([&] {
        try {
            client();
        } catch (...) {
            // An exception leaving a thread's function would end the process. It is kept here,
            // read only after the join, and thrown again once the bus objects are released, so
            // that run_isolated can report it.
            err = std::current_exception();
        }
        done = true;
    });
    while (!done) g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(5));
    t.join();
    g_dbus_connection_unregister_object(bus, reg);
    g_object_unref(bus);
    g_dbus_node_info_unref(info);
    if (err) std::rethrow_exception(err);
}

}  // namespace

TEST_F(Opener, OpensAddressesFilesAndFoldersWithTheirDefaultApplication) {
    EXPECT_EQ(run_isolated([&] { korvel::framework::open_url("https://example.org/page?q=1"); }), "ok");
    EXPECT_EQ(opened(1), "https://example.org/page?q=1\n");
    fs::remove(dir / "opened");
    EXPECT_EQ(run_isolated([&] { korvel::framework::open_path((dir / "files/notes.txt").string()); }), "ok");
    EXPECT_EQ(opened(1), (dir / "files/notes.txt").string() + "\n");  // local files come as paths
    fs::remove(dir / "opened");
    EXPECT_EQ(run_isolated([&] { korvel::framework::open_path((dir / "files").string()); }), "ok");
    EXPECT_EQ(opened(1), (dir / "files").string() + "\n");
}

// A file whose default application runs in a terminal, on a desktop without a terminal
// emulator: the file opens with the next application registered for its type that can start, and
// with none left the failure names why.
TEST_F(Opener, ADefaultApplicationThatCannotStartIsPassedOver) {
    // The extra argument "tui" would appear as a line of its own in "opened" if this entry were
    // ever started.
    write_text(dir / "data/applications/korvel-test-tui.desktop",
               "[Desktop Entry]\nType=Application\nName=Tui\nExec=" + (dir / "record.sh").string() +
                   " tui %U\nTerminal=true\nMimeType=text/plain;\n");
    write_text(dir / "data/applications/korvel-test-gone.desktop",
               "[Desktop Entry]\nType=Application\nName=Gone\nExec=" + (dir / "missing-program").string() +
                   " %U\nMimeType=text/plain;\n");
    const std::string md = (dir / "files/notes.txt").string();
    // Sets the default application and the ordered list of handlers for text files, then opens the
    // file in a new child, which reads both afresh.
    auto open_text = [&](const std::string& defaults, const std::string& handlers) {
        write_text(dir / "config/mimeapps.list", "[Default Applications]\ntext/plain=" + defaults + "\n");
        write_text(dir / "data/applications/mimeinfo.cache", "[MIME Cache]\ntext/plain=" + handlers + "\n");
        return run_isolated([&] {
            ::setenv("PATH", (dir / "sys").c_str(), 1);  // no terminal emulator
            korvel::framework::open_path(md);
        });
    };
    // The handler from SetUp also names text/plain, but the cache written here does not list it.
    // That leaves the terminal application and the one whose program does not exist.
    EXPECT_EQ(open_text("korvel-test-tui.desktop", "korvel-test-tui.desktop;korvel-test-gone.desktop;"),
              "failed to open " + md + ": none of the applications that open it can start here");
    EXPECT_FALSE(fs::exists(dir / "opened"));
    write_text(dir / "data/applications/korvel-test-handler.desktop",
               "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" + (dir / "record.sh").string() +
                   " %U\nMimeType=text/plain;\nNoDisplay=true\n");
    // Now the working handler is listed last, so success means that the two in front of it were
    // passed over. Its script still runs with the bare PATH because it is started by its full
    // path.
    EXPECT_EQ(open_text("korvel-test-tui.desktop",
                        "korvel-test-tui.desktop;korvel-test-gone.desktop;korvel-test-handler.desktop;"),
              "ok");
    // The handler that can start got the file (as a path or a file URI), the terminal one nothing.
    const std::string got = opened();
    EXPECT_TRUE(got == md + "\n" || got == uri(md) + "\n") << got;
}

TEST_F(Opener, ReportsWhatTheSystemCannotOpen) {
    std::string missing = (dir / "files/missing.txt").string();
    EXPECT_EQ(run_isolated([&] { korvel::framework::open_path(missing); }),
              "failed to open " + missing + ": No such file or directory");
    // No application is registered for this scheme. Only the start of the message is compared, as
    // the rest is the reason given for the failure.
    std::string err = run_isolated([&] { korvel::framework::open_url("gopher://example.org"); });
    EXPECT_TRUE(err.starts_with("failed to open gopher://example.org: ")) << err;
    EXPECT_EQ(run_isolated([&] { korvel::framework::open_url(""); }), "failed to open the address: it is empty");
    EXPECT_FALSE(fs::exists(dir / "opened"));
}

TEST_F(Opener, RevealAsksTheFileManagerToShowTheItems) {
    if (std::system("command -v dbus-daemon >/dev/null 2>&1") != 0) GTEST_SKIP() << "no dbus-daemon";
    fs::path record = dir / "shown";
    // The folder is given with a slash at its end, and the record below expects it without one.
    auto a = (dir / "files/notes.txt").string(), b = (dir / "files").string() + "/";
    EXPECT_EQ(
        run_isolated([&] { serve_file_manager_while(record, [&] {
                               korvel::framework::reveal_paths({a, b});
                           }); }, true),
        "ok");
    EXPECT_EQ(read_text(record), "show " + uri(dir / "files/notes.txt") + "\nshow " + uri(dir / "files") + "\n");
    // The file manager took the request, so the folder must not be opened by the default
    // application as well.
    EXPECT_FALSE(fs::exists(dir / "opened"));
}

TEST_F(Opener, RevealWithoutAFileManagerOpensTheFolder) {
    if (std::system("command -v dbus-daemon >/dev/null 2>&1") != 0) GTEST_SKIP() << "no dbus-daemon";
    auto file = (dir / "files/notes.txt").string();
    // A private bus where nobody serves the file manager interface, and no bus at all.
    EXPECT_EQ(run_isolated([&] { korvel::framework::reveal_path(file); }, true), "ok");
    EXPECT_EQ(opened(1), (dir / "files").string() + "\n");
    fs::remove(dir / "opened");
    EXPECT_EQ(run_isolated([&] { korvel::framework::reveal_path(file); }, false), "ok");
    EXPECT_EQ(opened(1), (dir / "files").string() + "\n");
    // A path that does not exist is an error of its own and does not fall back to opening the
    // folder above it.
    std::string missing = (dir / "nothing").string();
    EXPECT_EQ(run_isolated([&] { korvel::framework::reveal_path(missing); }),
              "failed to reveal " + missing + ": No such file or directory");
}
