// Process control: exit with a status, or restart (after an update).
#include "framework/services.hpp"

namespace korvel::framework::services {

Service process() {
    Service s;
    s.name = "process";
    s.ops["plugin:process|exit"] = [](App& app, const ipc::Request& r) -> json {
        int code = r.args.is_object() && r.args.contains("code") && r.args["code"].is_number_integer()
                       ? r.args["code"].get<int>()
                       : 0;
        app.exit(code);
        return nullptr;
    };
    s.ops["plugin:process|restart"] = [](App& app, const ipc::Request&) -> json {
        app.restart();
        return nullptr;
    };
    return s;
}

}  // namespace korvel::framework::services
