// The job runner: order, skipping of recorded ids, and a failing job staying pending.
#include "startup_updates/fixture.hpp"
#include "startup_updates/log.hpp"
#include "startup_updates/runner.hpp"

using namespace korvel;
using namespace korvel::startup_updates;
using testutil::error_of;

namespace {

// A job without real work: it notes its name and then succeeds or throws as told. The name is
// noted before the throw, so a failing job still shows up among the calls.
struct ScriptedJob : StartupUpdateJob {
    std::string name;
    bool fails;
    // Borrowed from the test, which must keep the vector alive for as long as the jobs may run.
    std::vector<std::string>* calls;
    ScriptedJob(std::string n, bool f, std::vector<std::string>* c) : name(std::move(n)), fails(f), calls(c) {}
    std::string id() const override { return name; }
    void run(const StartupUpdateContext&) const override {
        calls->push_back(name);
        if (fails) throw Error("Job " + name + " failed: disk on fire");
    }
};

// Builds new jobs for each run. With the default empty string no job fails, since no id is empty.
std::vector<std::unique_ptr<StartupUpdateJob>> jobs(std::vector<std::string>* calls, const std::string& failing = "") {
    std::vector<std::unique_ptr<StartupUpdateJob>> out;
    for (const char* id : {"first", "second", "third"})
        out.push_back(std::make_unique<ScriptedJob>(id, failing == id, calls));
    return out;
}

}  // namespace

TEST(JobRunner, RunsWhatIsPendingInOrder) {
    // The scripted jobs ignore the context, so the path need not exist.
    StartupUpdateContext ctx{"/nowhere", {}};
    struct Case {
        std::vector<std::string> completed;
        std::vector<std::string> ran;
    } cases[] = {
        {{}, {"first", "second", "third"}},
        {{"second"}, {"first", "third"}},
        {{"third", "first", "second"}, {}},
        {{"FIRST", "x"}, {"first", "second", "third"}},  // exact comparison
    };
    for (auto& c : cases) {
        std::vector<std::string> calls;
        // The returned ids and the calls actually made are checked separately, so a job that is
        // reported but not run would be noticed.
        EXPECT_EQ(run_pending(ctx, c.completed, jobs(&calls)), c.ran);
        EXPECT_EQ(calls, c.ran);
    }
}

TEST(JobRunner, AFailingJobStopsTheRunAndStaysPending) {
    testutil::World w;
    StartupUpdateContext ctx{w.home, {}};
    // A start as the start-up command makes it: run what is pending, then record what ran.
    auto start = [&](const std::string& failing, std::vector<std::string>& calls) {
        auto ran = run_pending(ctx, load(w.log()).completed_job_ids, jobs(&calls, failing));
        // A throw from run_pending skips this line. That is why "first", although it completed, is
        // missing from the log and runs again at the next start.
        record_completed(w.log(), ran, "1.0.0");
    };
    std::vector<std::string> calls;
    EXPECT_EQ(error_of([&] { start("second", calls); }), "Job second failed: disk on fire");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"})) << "nothing after the failing job runs";
    EXPECT_FALSE(fs::exists(w.log())) << "not even the job that completed before it is recorded";

    calls.clear();
    start("", calls);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(load(w.log()).completed_job_ids, (std::vector<std::string>{"first", "second", "third"}));

    calls.clear();
    start("first", calls);  // recorded jobs never run again, even one that would fail now
    EXPECT_TRUE(calls.empty());
}

TEST(JobRunner, TheNativeJobList) {
    auto list = startup_jobs();
    ASSERT_EQ(list.size(), 2u);
    // Jobs run in list order, so the reset sets an older tree aside before the session job creates
    // or opens app.db.
    EXPECT_EQ(list[0]->id(), "hard-profile-reset");
    EXPECT_EQ(list[1]->id(), "work-environment-session-to-app-db");
}
