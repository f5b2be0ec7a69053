/*
 * Lets a debug build open an authoring window, reload the main one and turn page-supplied paths
 * into real paths inside the source checkout. The command functions pass authoring_available() to
 * functions in detail that take the switch as an argument, so both outcomes can be called in any
 * build. Path resolution chains three steps: find the checkout by walking up from the executable,
 * accept just that folder as root, then confine the relative path to it.
 */
#include "commands/author.hpp"

#include <algorithm>
#include <system_error>

#include "commands/registry.hpp"
#include "utils/text.hpp"
#include "framework/app_handle.hpp"
#include "lib/dispatch/table.hpp"
#include "utils/error.hpp"

namespace korvel::commands {

namespace author {

namespace {

namespace fs = std::filesystem;

constexpr const char* kAuthorLabel = "korvel-author";

bool is_open(framework::AppHandle& app, const std::string& label) {
    auto labels = app.window_labels();
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// Linux exposes the running binary as the link /proc/self/exe. If it cannot be read, the current
// folder is used; if that fails too, the path is empty and author_project_root ends in its "not
// found" error.
fs::path executable_dir() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path(ec) : exe.parent_path();
}

}  // namespace

bool authoring_available() {
#ifdef KORVEL_DEBUG_BUILD
    return true;
#else
    return false;
#endif
}

namespace detail {

// A yes-or-no question that does not throw: a disabled build and a failing window lookup both
// answer false.
bool has_main_window(bool available, framework::AppHandle& app) {
    if (!available) return false;
    try {
        return is_open(app, "main");
    } catch (...) {
        return false;
    }
}

void reload_main_window(bool available, framework::AppHandle& app) {
    if (!available) throw Error("Reload main window is only available in debug builds");
    // A false result from reload_window is reported as the window not being open.
    if (!app.reload_window("main")) throw Error("Failed to reload main window: window \"main\" is not open");
}

void open_author_window(bool available, framework::AppHandle& app) {
    if (!available) throw Error("Content author is only available in debug builds");
    // An author window that is already open is brought forward, so a second request does not
    // create another window under the same label.
    if (is_open(app, kAuthorLabel)) {
        app.focus_window(kAuthorLabel);
        return;
    }
    framework::WindowSpec spec;
    spec.label = kAuthorLabel;
    spec.url = "/author";
    spec.title = "Korvel Content Author";
    spec.width = 1280;
    spec.height = 900;
    spec.center = true;
    spec.overlay_title_bar = true;
    try {
        app.create_window(spec);
    } catch (const std::exception& e) {
        throw Error(fmt::format("Failed to open content author window: {}", e.what()));
    }
}

std::string resolve_author_path(bool available, const std::string& root, const std::string& relative) {
    if (!available) throw Error("Author path resolution is only available in debug builds");
    // Normalizing first moves any leading climb to the front, so checking the first component is
    // enough: "a/../b" becomes "b" and passes, while "a/../../b" becomes "../b" and is refused.
    fs::path rel = fs::path(relative).lexically_normal();
    // Paths from the page stay inside the project: no absolute part, no way up and out.
    if (rel.is_absolute() || rel.has_root_name() || (!rel.empty() && *rel.begin() == ".."))
        throw Error(fmt::format("Author path {} is outside the project root", excerpt(relative)));
    std::error_code ec;
    // canonical needs an existing folder and resolves its links, giving the base the same form as
    // the resolved path it is compared with.
    const fs::path base = fs::canonical(fs::path(root), ec);
    if (ec) throw Error(fmt::format("Author project root {} cannot be resolved: {}", excerpt(root), ec.message()));
    // Links are followed: a link inside the tree that leads out of it is refused like "..".
    const fs::path resolved = fs::weakly_canonical(base / rel, ec);
    if (ec) throw Error(fmt::format("Author path {} cannot be resolved: {}", excerpt(relative), ec.message()));
    auto b = base.begin();
    auto r = resolved.begin();
    // The comparison goes component by component, not by text prefix: with base /p/ui, the path
    // /p/ui2/x fails at "ui2", though its text starts with "/p/ui". A path equal to the base
    // passes.
    for (; b != base.end(); ++b, ++r) {
        if (r == resolved.end() || *r != *b)
            throw Error(fmt::format("Author path {} is outside the project root", excerpt(relative)));
    }
    // What is left unresolved does not exist yet, or is a link whose target is missing: refuse the
    // latter, since a write through it would land wherever the link points.
    fs::path walk;
    // symlink_status looks at the link itself, not its target. Parts that do not exist are not
    // links, so the path of a file yet to be created passes.
    for (const auto& part : resolved) {
        walk /= part;
        if (fs::is_symlink(fs::symlink_status(walk, ec)))
            throw Error(fmt::format("Author path {} is outside the project root", excerpt(relative)));
    }
    return utils::text::lossy_path(resolved);
}

// Walks from `start` towards the file system root and takes the first folder that holds both
// marker files; one marker alone does not match.
std::string author_project_root(bool available, const fs::path& start) {
    if (!available) throw Error("Author project root is only available in debug builds");
    std::error_code ec;
    for (fs::path dir = start; !dir.empty(); dir = dir.parent_path()) {
        if (fs::is_regular_file(dir / "ui" / "package.json", ec) &&
            fs::is_regular_file(dir / "native" / "CMakeLists.txt", ec)) {
            fs::path ui = fs::canonical(dir / "ui", ec);
            return utils::text::lossy_path(ec ? dir / "ui" : ui);
        }
        // The parent of "/" is "/" itself, so without this stop the loop would not end.
        if (dir == dir.parent_path()) break;
    }
    throw Error("Author project root not found: this build does not run from a source checkout");
}

}  // namespace detail

bool has_main_window_cmd(framework::AppHandle& app) { return detail::has_main_window(authoring_available(), app); }
void reload_main_window_cmd(framework::AppHandle& app) { detail::reload_main_window(authoring_available(), app); }
void open_author_window_cmd(framework::AppHandle& app) { detail::open_author_window(authoring_available(), app); }
std::string resolve_author_path_cmd(const std::string& root, const std::string& relative) {
    // The refusal comes before the project search, so a disabled build answers with the fixed
    // message and not with a "not found" error.
    if (!authoring_available()) return detail::resolve_author_path(false, root, relative);
    // Only the project root this build answers may be named as the root.
    const std::string project = detail::author_project_root(true, executable_dir());
    std::error_code ec;
    // The comparison is made on the canonical form, so a link to the project root is accepted. A
    // root that cannot be resolved sets ec and is refused.
    if (fs::canonical(fs::path(root), ec) != fs::path(project) || ec)
        throw Error(fmt::format("Author path root {} is not the project root", excerpt(root)));
    return detail::resolve_author_path(true, project, relative);
}
std::string get_author_project_root_cmd() {
    return detail::author_project_root(authoring_available(), executable_dir());
}

}  // namespace author

void register_author_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    t.sync("has_main_window_cmd", &author::has_main_window_cmd, app());
    t.async("reload_main_window_cmd", &author::reload_main_window_cmd, app());
    t.async("open_author_window_cmd", &author::open_author_window_cmd, app());
    t.sync("resolve_author_path_cmd", &author::resolve_author_path_cmd, path_text("root"), path_text("relative"));
    t.sync("get_author_project_root_cmd", &author::get_author_project_root_cmd);
}

}  // namespace korvel::commands
