/*
 * Builds the list of native one-time jobs and runs those the caller does not name as completed.
 * Nothing is recorded here: run_startup_updates passes the returned ids to record_completed, so a
 * job must bear being run again if the process dies in between.
 */
#include "startup_updates/runner.hpp"

#include <algorithm>

#include "startup_updates/jobs/hard_profile_reset.hpp"
#include "startup_updates/jobs/work_environment_session.hpp"

namespace korvel::startup_updates {

std::vector<std::unique_ptr<StartupUpdateJob>> startup_jobs() {
    std::vector<std::unique_ptr<StartupUpdateJob>> jobs;
    jobs.push_back(std::make_unique<jobs::hard_profile_reset::HardProfileReset>());
    jobs.push_back(std::make_unique<jobs::work_environment_session::WorkEnvironmentSessionToAppDb>());
    return jobs;
}

std::vector<std::string> run_pending(const StartupUpdateContext& context, const std::vector<std::string>& completed,
                                     const std::vector<std::unique_ptr<StartupUpdateJob>>& jobs) {
    std::vector<std::string> ran;
    for (const auto& job : jobs) {
        std::string id = job->id();
        if (std::find(completed.begin(), completed.end(), id) != completed.end()) continue;
        job->run(context);
        // Reached only when run did not throw. With jobs A and B and A completed, only B runs and
        // the result is just B.
        ran.push_back(std::move(id));
    }
    return ran;
}

std::vector<std::string> run_pending(const StartupUpdateContext& context, const std::vector<std::string>& completed) {
    return run_pending(context, completed, startup_jobs());
}

}  // namespace korvel::startup_updates
