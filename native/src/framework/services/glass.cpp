// Window glass: the see-through material of the window background. GTK has no system material; the
// page's transparency (set per window) is all there is, so the effect reports itself unsupported and
// a request to apply it changes nothing.
#include "framework/services.hpp"

namespace korvel::framework::services {

Service glass() {
    Service s;
    s.name = "liquid-glass";
    s.ops["plugin:liquid-glass|is_glass_supported"] = [](App&, const ipc::Request&) -> json { return false; };
    s.ops["plugin:liquid-glass|set_liquid_glass_effect"] = [](App&, const ipc::Request&) -> json { return nullptr; };
    return s;
}

}  // namespace korvel::framework::services
