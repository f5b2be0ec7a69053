#pragma once
// A temporary home whose folder store is registered with a fake application, the whole command table,
// and calls through the real dispatcher by name — the way the page reaches the workspace commands.
//
//     CommandHome h;
//     auto d = h.local("Projects");
//     auto r = h.call("get_workspace_schema_cmd", {{"workspacePath", d.root_path}});
//     EXPECT_TRUE(r.ok) << r.text;
//     EXPECT_EQ(r.text, R"({"properties":[],...})");   // keys in the order the command sent them
#include <string>

#include <nlohmann/json.hpp>

#include "commands/registry.hpp"
#include "lib/command_table.hpp"
#include "support/fake_app.hpp"
#include "workspace/runtime_home.hpp"

namespace wscmd {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

struct Reply {
    bool ok = false;
    std::string text;    // ok: the answer's JSON text as sent (compact); otherwise the failure text
    ordered_json value;  // ok: the answer, keys in the order sent
};

struct CommandHome : wstest::RuntimeHome {
    korvel::testing::FakeApp app;
    korvel::lib::CommandTable table = [] {
        korvel::lib::CommandTable t;
        korvel::commands::register_all(t);
        return t;
    }();

    CommandHome() { app.states().manage(store); }

    Reply call(const std::string& name, json args = json::object()) {
        const auto a = korvel::testing::invoke(table, app, name, std::move(args));
        Reply r;
        if (a.count != 1) {
            r.text = "answered " + std::to_string(a.count) + " times";
            return r;
        }
        switch (a.kind) {
            case korvel::testing::Answer::Json:
                r.ok = true;
                r.value = ordered_json::parse(a.value.dump());
                r.text = a.value.dump();
                break;
            case korvel::testing::Answer::Bytes:
                r.ok = true;
                r.text = a.text;
                r.value = ordered_json::parse(a.text);
                break;
            default:
                r.text = a.text;
        }
        return r;
    }
    // The failure text of a call ("<answered>" when it succeeded).
    std::string error(const std::string& name, json args = json::object()) {
        auto r = call(name, std::move(args));
        return r.ok ? "<answered> " + r.text : r.text;
    }
};

}  // namespace wscmd
