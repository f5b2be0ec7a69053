// The start-up command on an existing home tree: the first call of a new process (opens and
// verifies the stores) and the call of a further window (everything registered already).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "framework/app_handle.hpp"
#include "startup_updates/startup.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// An app handle without windows: queries answer empty or false and actions do nothing, so the
// timing holds the start-up work and no window handling.
struct BenchApp : korvel::framework::AppHandle {
    void emit_all(const std::string&, const json&) override {}
    bool emit_to(const std::string&, const std::string&, const json&) override { return false; }
    std::vector<std::string> window_labels() override { return {}; }
    std::optional<korvel::framework::WindowInfo> window_info(const std::string&) override { return std::nullopt; }
    void create_window(const korvel::framework::WindowSpec&) override {}
    bool request_close(const std::string&) override { return false; }
    bool destroy_window(const std::string&) override { return false; }
    bool show_window(const std::string&) override { return false; }
    bool focus_window(const std::string&) override { return false; }
    bool set_window_title(const std::string&, const std::string&) override { return false; }
    bool set_window_position(const std::string&, korvel::framework::LogicalPosition) override { return false; }
    bool set_window_size(const std::string&, korvel::framework::LogicalSize) override { return false; }
    bool navigate_window(const std::string&, const std::string&) override { return false; }
    bool reload_window(const std::string&) override { return false; }
    bool set_window_transparent(const std::string&, bool) override { return false; }
    std::optional<korvel::framework::MonitorInfo> monitor_of(const std::string&) override { return std::nullopt; }
    // The handle's directories lead nowhere on purpose; the tree being measured is reached through
    // the environment variables that World sets.
    fs::path resource_dir() override { return "/nonexistent"; }
    fs::path data_dir() override { return "/nonexistent"; }
    fs::path cache_dir() override { return "/nonexistent"; }
    std::string version() override { return "0.0.0-bench"; }
    void exit(int) override {}
    void restart() override {}
    // Runs the job before returning, so work sent to the main thread counts towards the call that
    // sent it.
    void run_on_main(std::function<void()> f) override { f(); }
};

// A temporary world (home tree, XDG data and cache) made current once.
struct World {
    fs::path root;
    // The variables must be set before the first start-up call, which would otherwise work on the
    // user's own home tree. They belong to the whole process, and a later World overwrites them.
    World() {
        std::string tmpl = (fs::temp_directory_path() / "korvel-startup-bench-XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        ::setenv("KORVEL_HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        // This untimed run with a throwaway handle fills the tree, so the benchmarks start from an
        // existing one.
        BenchApp first;
        korvel::startup_updates::run_startup_updates(first);
    }
    // Errors go into `ec` and are ignored, because a destructor must not throw over a leftover
    // temporary folder.
    ~World() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// All rounds share one real process. Only what is tied to the app handle starts empty each time;
// process-wide state and the system's file cache stay warm.
void BM_StartupUpdates_NewProcess(benchmark::State& state) {
    World world;
    std::vector<std::unique_ptr<BenchApp>> processes;  // closed after timing, as a process never closes them
    for (auto _ : state) {
        processes.push_back(std::make_unique<BenchApp>());  // nothing registered yet
        benchmark::DoNotOptimize(korvel::startup_updates::run_startup_updates(*processes.back()));
    }
    // Closes the handles while the tree still exists; `world` removes it when the function
    // returns.
    processes.clear();
}
BENCHMARK(BM_StartupUpdates_NewProcess)->Unit(benchmark::kMillisecond);

void BM_StartupUpdates_AnotherWindow(benchmark::State& state) {
    World world;
    BenchApp app;
    // The first call registers everything on this handle outside the timing, so the loop measures
    // only repeated calls.
    korvel::startup_updates::run_startup_updates(app);
    for (auto _ : state) benchmark::DoNotOptimize(korvel::startup_updates::run_startup_updates(app));
}
BENCHMARK(BM_StartupUpdates_AnotherWindow)->Unit(benchmark::kMillisecond);

}  // namespace
