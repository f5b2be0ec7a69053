// The start-up log: its exact written form, reading, and the rewrite through a temporary file.
#include <chrono>

#include "startup_updates/log.hpp"
#include "startup_updates/fixture.hpp"

using namespace korvel;
using namespace korvel::startup_updates;
using testutil::error_of;

TEST(StartupLog, MissingLogAndExactWrittenForm) {
    testutil::World w;
    EXPECT_EQ(load(w.log()), StartupLog{});
    EXPECT_FALSE(fs::exists(w.data));  // nothing is created by reading

    auto log = record_completed(w.log(), {"hard-profile-reset", "work-environment-session-to-app-db"}, "0.1.0");
    EXPECT_EQ(testutil::read(w.log()),
              "{\n"
              "  \"formatVersion\": 1,\n"
              "  \"lastAppVersion\": \"0.1.0\",\n"
              "  \"completedJobIds\": [\n"
              "    \"hard-profile-reset\",\n"
              "    \"work-environment-session-to-app-db\"\n"
              "  ]\n"
              "}\n");
    EXPECT_EQ(load(w.log()), log);
    EXPECT_EQ(testutil::tree(w.data), std::vector<std::string>{"startup-log.json"}) << "no temporary file is left";

    // An empty list without a version still rewrites the file: ids kept, version kept.
    fs::remove(w.log());
    record_completed(w.log(), {}, std::nullopt);
    EXPECT_EQ(testutil::read(w.log()),
              "{\n  \"formatVersion\": 1,\n  \"lastAppVersion\": null,\n  \"completedJobIds\": []\n}\n");
}

TEST(StartupLog, RecordingSkipsKnownIdsAndKeepsTheVersion) {
    testutil::World w;
    record_completed(w.log(), {"hard-profile-reset"}, "1.0.0");
    auto log = record_completed(w.log(), {"a", "a", "hard-profile-reset"}, std::nullopt);
    EXPECT_EQ(log.completed_job_ids, (std::vector<std::string>{"hard-profile-reset", "a"}));
    EXPECT_EQ(log.last_app_version, "1.0.0");
    EXPECT_EQ(record_completed(w.log(), {}, "2.0.0").last_app_version, "2.0.0");
}

TEST(StartupLog, ReadingFailures) {
    testutil::World w;
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {R"({"formatVersion": 2, "completedJobIds": []})", "Startup log format 2 is not supported"},
        {R"({"completedJobIds": []})", "Failed to parse startup log: missing field `formatVersion`"},
        {R"({"formatVersion": 1})", "Failed to parse startup log: missing field `completedJobIds`"},
        {R"({"formatVersion": 1, "completedJobIds": [], "completedJobIds": ["x"]})",
         "Failed to parse startup log: duplicate field `completedJobIds`"},
        {R"({"formatVersion": "1", "completedJobIds": []})",
         "Failed to parse startup log: invalid type: string \"1\", expected u32"},
        {R"({"formatVersion": 1, "completedJobIds": [1]})",
         "Failed to parse startup log: invalid type: integer `1`, expected a string"},
        {"{\"formatVersion\": 1,", "Failed to parse startup log: "},
    };
    for (auto& c : cases) {
        testutil::write(w.log(), c.text);
        auto error = error_of([&] { load(w.log()); });
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.text;
        EXPECT_EQ(testutil::read(w.log()), c.text) << "a bad log is left as it is";
    }
    // Unknown keys are ignored; a missing version reads as none.
    testutil::write(w.log(), R"({"formatVersion": 1, "completedJobIds": ["x"], "later": {"a": 1}, "later": 2})");
    EXPECT_EQ(load(w.log()), (StartupLog{1, std::nullopt, {"x"}}));
}

TEST(StartupLog, AFolderInThePlaceFailsAtPublishAndLeavesNoTemp) {
    testutil::World w;
    fs::create_directories(w.log());
    EXPECT_EQ(load(w.log()), StartupLog{});
    auto error = error_of([&] { record_completed(w.log(), {"x"}, "1"); });
    EXPECT_EQ(error.rfind("Failed to publish startup log: ", 0), 0u) << error;
    EXPECT_EQ(testutil::tree(w.data), std::vector<std::string>{"startup-log.json/"});
}

TEST(StartupLog, RecordingManyIdsIsLinear) {
    testutil::World w;
    std::vector<std::string> ids;
    for (int i = 0; i < 100000; ++i) ids.push_back("job-" + std::to_string(i));
    const auto started = std::chrono::steady_clock::now();
    record_completed(w.log(), ids, std::nullopt);
    // Comparing each new id with every recorded one made this take about 10 s (release build) and
    // far longer here; with a set it is linear, about a second in this build.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // Half known, half new, in reverse order: each new id once, in the order given.
    std::vector<std::string> again;
    for (int i = 199999; i >= 50000; --i) again.push_back("job-" + std::to_string(i));
    auto log = record_completed(w.log(), again, std::nullopt);
    ASSERT_EQ(log.completed_job_ids.size(), 200000u);
    EXPECT_EQ(log.completed_job_ids[99999], "job-99999");
    EXPECT_EQ(log.completed_job_ids[100000], "job-199999");
    EXPECT_EQ(log.completed_job_ids.back(), "job-100000");
}
