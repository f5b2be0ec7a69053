#pragma once
// One-time start-up jobs: changes to a user's data made once, before any long-lived service opens
// it. Each job has a fixed id; the runner runs, in order, every job whose id is not yet recorded.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvel::startup_updates {

// What every job gets to work on.
struct StartupUpdateContext {
    std::filesystem::path home;                      // the home tree
    std::vector<std::filesystem::path> cache_roots;  // folders a wipe of user data also deletes
};

class StartupUpdateJob {
public:
    virtual ~StartupUpdateJob() = default;
    virtual std::string id() const = 0;
    // Throws korvel::Error with the job's own text on failure.
    virtual void run(const StartupUpdateContext& context) const = 0;
};

// The native jobs in running order: "hard-profile-reset", "work-environment-session-to-app-db".
std::vector<std::unique_ptr<StartupUpdateJob>> startup_jobs();

// Runs the jobs of `jobs` whose ids are not in `completed`, in order, and returns the ids that ran.
// The first failure stops the run and is rethrown unchanged; the ids of jobs that ran before it in
// this call are then not reported, so they run again next time.
std::vector<std::string> run_pending(const StartupUpdateContext& context, const std::vector<std::string>& completed,
                                     const std::vector<std::unique_ptr<StartupUpdateJob>>& jobs);
std::vector<std::string> run_pending(const StartupUpdateContext& context, const std::vector<std::string>& completed);

}  // namespace korvel::startup_updates
