#include "lib/app_context.hpp"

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
    c.updater.endpoints = {KORVEL_UPDATE_ENDPOINT};
    c.updater.pubkey = KORVEL_UPDATE_PUBKEY;
    return framework::Context{std::move(c), framework::embedded_assets(), &framework::application_capability()};
}

}  // namespace korvel::lib
