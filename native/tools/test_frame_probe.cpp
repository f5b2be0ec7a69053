// Watches the frames a window shows on an X display, for the end-to-end tests of what a user sees
// while the application starts. It waits for a viewable top-level window whose WM_CLASS contains the
// text given, then reads the window's pixels from the screen as fast as it can and prints one JSON line
// per frame that differs from the one before:
//
//     {"t": <ms since the epoch>, "w": …, "h": …, "n": <pixels sampled>, "black": …, "dark": …,
//      "light": …, "mean": <mean luminance 0..1>, "top": "#rrggbb", "topShare": <0..1>}
//
// "black" counts pure black pixels (what an unpainted window shows here), "dark" those of luminance
// below 0.35 (black included), "light" those above 0.65, "top" is the most frequent colour. It prints
// "window <id>" once the window is found and ends when its standard input closes.
//
//     korvel-test-frame-probe CLASS
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <strings.h>

namespace {

int ignore_errors(Display*, XErrorEvent*) { return 0; }

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

bool class_matches(Display* d, Window w, const std::string& want) {
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint)) return false;
    bool ok = (hint.res_name && strcasestr(hint.res_name, want.c_str())) ||
              (hint.res_class && strcasestr(hint.res_class, want.c_str()));
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return ok;
}

// The first viewable child of the root (no window manager: top-level windows are its children) whose
// class matches.
Window find_window(Display* d, const std::string& want) {
    Window root = DefaultRootWindow(d), parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.width < 100) continue;
        if (class_matches(d, children[i], want)) found = children[i];
    }
    if (children) XFree(children);
    return found;
}

bool stdin_closed() {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char buf[256];
    return read(0, buf, sizeof buf) <= 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: korvel-test-frame-probe CLASS\n");
        return 2;
    }
    std::string want = argv[1];
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Window win = 0;
    std::string last;
    while (!stdin_closed()) {
        if (!win) {
            win = find_window(d, want);
            if (!win) {
                usleep(2000);
                continue;
            }
            std::printf("window %lu\n", static_cast<unsigned long>(win));
        }
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, win, &a) || a.map_state != IsViewable) {
            usleep(2000);
            continue;
        }
        double t = now_ms();
        XImage* img = XGetImage(d, win, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (!img) {
            usleep(2000);
            continue;
        }
        long n = 0, black = 0, dark = 0, light = 0;
        double sum = 0;
        std::map<unsigned long, long> counts;
        const int step = 4;
        for (int y = 0; y < img->height; y += step) {
            for (int x = 0; x < img->width; x += step) {
                unsigned long p = XGetPixel(img, x, y);
                unsigned r = (p & img->red_mask) >> __builtin_ctzl(img->red_mask);
                unsigned g = (p & img->green_mask) >> __builtin_ctzl(img->green_mask);
                unsigned b = (p & img->blue_mask) >> __builtin_ctzl(img->blue_mask);
                double lum = (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0;
                ++n;
                sum += lum;
                if (r == 0 && g == 0 && b == 0) ++black;
                if (lum < 0.35) ++dark;
                if (lum > 0.65) ++light;
                ++counts[(r << 16) | (g << 8) | b];
            }
        }
        int w = img->width, h = img->height;
        XDestroyImage(img);
        unsigned long top = 0;
        long top_count = 0;
        for (auto& [c, k] : counts)
            if (k > top_count) top = c, top_count = k;
        char line[512];
        std::snprintf(line, sizeof line,
                      "\"w\":%d,\"h\":%d,\"n\":%ld,\"black\":%ld,\"dark\":%ld,\"light\":%ld,\"mean\":%.4f,"
                      "\"top\":\"#%06lx\",\"topShare\":%.4f}",
                      w, h, n, black, dark, light, n ? sum / n : 0.0, top, n ? double(top_count) / n : 0.0);
        if (line != last) {
            std::printf("{\"t\":%.1f,%s\n", t, line);
            last = line;
        }
        usleep(1000);
    }
    XCloseDisplay(d);
    return 0;
}
