// The embedded browser views (services/web_browser/): create, place, navigate and close the "wb-" views of a
// window. Every view operation runs on the main loop.
#include "commands/registry.hpp"
#include "framework/app.hpp"
#include "lib/dispatch/table.hpp"
#include "utils/error.hpp"
#include "services/web_browser/views.hpp"

namespace korvel::commands {

namespace web_browser {

namespace wb = korvel::services::web_browser;

namespace {
framework::App& real_app(framework::AppHandle& app) {
    auto* a = dynamic_cast<framework::App*>(&app);
    if (!a) throw Error("Web Browser webviews need the application's windows");
    return *a;
}
}  // namespace

void create_web_browser_webview_cmd(framework::AppHandle& app, const framework::CallingWindow& win,
                                    const std::string& label, const std::optional<std::string>& url, double x, double y,
                                    double width, double height) {
    framework::App& a = real_app(app);
    app.run_on_main([&] { wb::create_view(a, win.label, label, url, {x, y, width, height}); });
}

void set_web_browser_webview_bounds_cmd(framework::AppHandle& app, const std::string& label, double x, double y,
                                        double width, double height, bool visible) {
    app.run_on_main([&] { wb::set_view_bounds(label, {x, y, width, height}, visible); });
}

void navigate_web_browser_webview_cmd(framework::AppHandle& app, const std::string& label, const std::string& url) {
    app.run_on_main([&] { wb::navigate_view(label, url); });
}

void web_browser_go_back_cmd(framework::AppHandle& app, const std::string& label) {
    app.run_on_main([&] { wb::eval_history(label, "history.back()"); });
}

void web_browser_go_forward_cmd(framework::AppHandle& app, const std::string& label) {
    app.run_on_main([&] { wb::eval_history(label, "history.forward()"); });
}

void web_browser_reload_cmd(framework::AppHandle& app, const std::string& label) {
    app.run_on_main([&] { wb::reload_view(label); });
}

void destroy_web_browser_webview_cmd(framework::AppHandle& app, const std::string& label) {
    app.run_on_main([&] { wb::destroy_view(label); });
}

}  // namespace web_browser

void register_web_browser_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    namespace w = web_browser;
    t.async("create_web_browser_webview_cmd", &w::create_web_browser_webview_cmd, app(), window(),
            arg<std::string>("label"), opt<std::string>("url"), arg<double>("x"), arg<double>("y"),
            arg<double>("width"), arg<double>("height"));
    t.async("set_web_browser_webview_bounds_cmd", &w::set_web_browser_webview_bounds_cmd, app(),
            arg<std::string>("label"), arg<double>("x"), arg<double>("y"), arg<double>("width"), arg<double>("height"),
            arg<bool>("visible"));
    t.async("navigate_web_browser_webview_cmd", &w::navigate_web_browser_webview_cmd, app(), arg<std::string>("label"),
            arg<std::string>("url"));
    t.async("web_browser_go_back_cmd", &w::web_browser_go_back_cmd, app(), arg<std::string>("label"));
    t.async("web_browser_go_forward_cmd", &w::web_browser_go_forward_cmd, app(), arg<std::string>("label"));
    t.async("web_browser_reload_cmd", &w::web_browser_reload_cmd, app(), arg<std::string>("label"));
    t.async("destroy_web_browser_webview_cmd", &w::destroy_web_browser_webview_cmd, app(), arg<std::string>("label"));
}

}  // namespace korvel::commands
