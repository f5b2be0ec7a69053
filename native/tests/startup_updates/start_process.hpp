#pragma once
// One Korvel process as the start-up tests see it: a fake application and the start-up and
// work-environment commands, called as a window calls them.
#include <gtest/gtest.h>

#include "commands/registry.hpp"
#include "startup_updates/fixture.hpp"

namespace testutil {

inline const korvel::lib::CommandTable& startup_table() {
    static const korvel::lib::CommandTable t = [] {
        korvel::lib::CommandTable t;
        korvel::commands::register_startup_updates_commands(t);
        korvel::commands::register_work_environment_commands(t);
        return t;
    }();
    return t;
}

// The answer of a first start: both one-time jobs ran.
inline const nlohmann::json kBothJobs =
    nlohmann::json{{"completedJobIds", {"hard-profile-reset", "work-environment-session-to-app-db"}}};

struct Process {
    FakeApp app;
    Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        return testutil::call(startup_table(), app, name, std::move(args));
    }
    nlohmann::json start() {
        auto a = call("run_startup_updates_cmd");
        EXPECT_TRUE(a.ok) << a.error;
        return a.value;
    }
};

}  // namespace testutil
