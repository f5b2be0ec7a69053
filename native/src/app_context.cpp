#include "lib/app_context.hpp"

#include <cstdlib>
#include <string_view>

namespace korvel::lib {

namespace {
// The update server and the key that signs update packages are build settings.
#ifndef KORVEL_UPDATE_ENDPOINT
#define KORVEL_UPDATE_ENDPOINT \
    "https://updates.korvel.app/api/updates/{{target}}/{{arch}}?current_version={{current_version}}"
#endif
#ifndef KORVEL_UPDATE_PUBKEY
// Base64 of a minisign public-key file (comment line, then the key line).
#define KORVEL_UPDATE_PUBKEY ""
#endif

// The update feed the checks ask. Only the process environment can change it, for the test runs:
// `KORVEL_UPDATE_ENDPOINT` with an http(s) address is a feed of their own (on loopback), and an empty
// value leaves the app without one, so that no check reaches the network. Neither settings nor
// plugins reach it, and a downloaded package is still verified with the build's key.
std::vector<std::string> update_endpoints() {
    if (const char* v = std::getenv("KORVEL_UPDATE_ENDPOINT")) {
        std::string_view given(v);
        if (given.empty()) return {};
        if (given.starts_with("http://") || given.starts_with("https://")) return {std::string(given)};
    }
    return {KORVEL_UPDATE_ENDPOINT};
}
}  // namespace

framework::Context generated_context() {
    framework::AppConfig c;
    c.product_name = "Korvel";
    c.identifier = "com.korvel";
    c.version = KORVEL_VERSION;
    c.description = "A general-purpose file manager with extensible preview capabilities";

    framework::WindowSpec main;
    main.label = "main";
    main.url = "/";
    main.title = "Korvel";
    main.width = 1600;
    main.height = 1200;
    main.center = true;
    main.visible = false;  // the setup hook shows it once it fits its monitor
    main.transparent = true;
    main.overlay_title_bar = true;
    main.traffic_light_position = {14, 23};
    c.windows.push_back(main);

    c.local_file_allowlist = {"$APPCACHE/**", "$APPDATA/**", "$HOME/**", "/**", "**"};
    c.updater.endpoints = update_endpoints();
    c.updater.pubkey = KORVEL_UPDATE_PUBKEY;
    return framework::Context{std::move(c), framework::embedded_assets(), &framework::application_capability()};
}

}  // namespace korvel::lib
