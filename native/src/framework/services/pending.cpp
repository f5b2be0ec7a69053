// Framework services whose operations are not served yet: they are registered (so the order holds) and
// answer each operation with a clear refusal.
#include "framework/services.hpp"

namespace korvel::framework::services {

namespace {
Service named(const char* name) {
    Service s;
    s.name = name;
    return s;
}
}  // namespace

Service store() { return named("store"); }
Service opener() { return named("opener"); }
Service dialog() { return named("dialog"); }
Service drag() { return named("drag"); }
Service window_state(std::set<std::string>) { return named("window-state"); }
Service updater() { return named("updater"); }

}  // namespace korvel::framework::services
