#pragma once
// The folder commands' fixture: the command table over a second folder store opened on the same home
// (the app started again), and a home whose workspace access has not been started yet.
#include <memory>
#include <string>

#include "workspace_commands/command_home.hpp"
#include "folder_store/workspace_access/init.hpp"

namespace wscmd {

// Calls through a table and an application of their own.
inline Reply call_with(const korvel::lib::CommandTable& table, korvel::testing::FakeApp& app, const std::string& name,
                       json args = json::object()) {
    const auto a = korvel::testing::invoke(table, app, name, std::move(args));
    Reply r;
    if (a.count != 1) {
        r.text = "answered " + std::to_string(a.count) + " times";
        return r;
    }
    if (a.kind == korvel::testing::Answer::Json) {
        r.ok = true;
        r.text = a.value.dump();
    } else if (a.kind == korvel::testing::Answer::Bytes) {
        r.ok = true;
        r.text = a.text;
    } else {
        r.text = a.text;
        return r;
    }
    r.value = ordered_json::parse(r.text);
    return r;
}

// The program started again on the home of `first`: a new folder store on the same profile, its
// access runtime at Ready, registered with a new application.
struct Restarted {
    std::shared_ptr<korvel::folder_store::FolderStoreState> store;
    korvel::testing::FakeApp app;
    korvel::lib::CommandTable table = [] {
        korvel::lib::CommandTable t;
        korvel::commands::register_all(t);
        return t;
    }();

    explicit Restarted(const wstest::Home& first)
        : store(korvel::folder_store::FolderStoreState::open_or_create(first.root / "home")) {
        korvel::folder_store::workspace_access::init_workspace_access(*store);
        app.states().manage(store);
    }
    Reply call(const std::string& name, json args = json::object()) {
        return call_with(table, app, name, std::move(args));
    }
};

// A home whose folder store is registered but whose workspace access is not set yet (start-up has
// not reached Ready).
struct BeforeReady : wstest::Home {
    korvel::testing::FakeApp app;
    korvel::lib::CommandTable table = [] {
        korvel::lib::CommandTable t;
        korvel::commands::register_all(t);
        return t;
    }();
    BeforeReady() { app.states().manage(store); }
    Reply call(const std::string& name, json args = json::object()) {
        return call_with(table, app, name, std::move(args));
    }
};

}  // namespace wscmd
