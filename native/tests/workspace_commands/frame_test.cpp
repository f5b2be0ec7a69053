// The frame shared by the workspace commands: answers in declared key order, and the blocking job's
// join-failure text.
#include <gtest/gtest.h>

#include <new>

#include "commands/workspace/frame.hpp"
#include "utils/runtime.hpp"
#include "workspace_commands/command_home.hpp"

namespace {

using korvel::Error;

TEST(WorkspaceCommandFrame, OrderedAnswersKeepTheirKeyOrderOnTheChannel) {
    korvel::lib::CommandTable t;
    t.sync("ordered_probe_cmd", [] {
        nlohmann::ordered_json j;
        j["zeta"] = 1;
        j["alpha"] = {{"y", 2}, {"b", 3}};
        return j;
    });
    korvel::testing::FakeApp app;
    auto a = korvel::testing::invoke(t, app, "ordered_probe_cmd");
    ASSERT_EQ(a.kind, korvel::testing::Answer::Bytes);
    EXPECT_EQ(a.text, R"({"zeta":1,"alpha":{"y":2,"b":3}})");
}

TEST(WorkspaceCommandFrame, BlockingJobPassesErrorsAndLabelsEverythingElse) {
    EXPECT_EQ(korvel::runtime::run_blocking("Probe task join error: {}", [] { return 7; }), 7);
    EXPECT_EQ(wstest::error_or_empty([] {
                  korvel::runtime::run_blocking("Probe task join error: {}",
                                                []() -> int { throw Error("plain failure"); });
              }),
              "plain failure");
    EXPECT_EQ(wstest::error_or_empty([] {
                  korvel::runtime::run_blocking("Probe task join error: {}", []() -> int { throw std::bad_alloc(); });
              }),
              "Probe task join error: std::bad_alloc");
}

TEST(WorkspaceCommandFrame, CommandHomeReachesTheFolderStore) {
    wscmd::CommandHome h;
    // A command that needs the folder store finds it registered with the application.
    EXPECT_NE(h.app.states().try_get<korvel::folder_store::FolderStoreState>(), nullptr);
}

}  // namespace
