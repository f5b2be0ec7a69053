/*
 * Finds helper programs by running candidates with a version argument and keeping one that exits
 * with status 0. locate tries the copies beside the executable and then a single PATH match, and
 * runs them anew on each call. first_answering takes a ready list and keeps its answer in a
 * process-wide map, guarded by a mutex, until the files' status differs. On both routes a
 * candidate passes is_executable_file before ask starts it.
 */
#include "utils/tool_paths.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "utils/process.hpp"

namespace korvel::utils::tool_paths {

namespace fs = std::filesystem;

namespace {

constexpr auto kVersionRunLimit = std::chrono::seconds(10);
constexpr size_t kVersionOutputCap = size_t{1} << 20;

bool is_executable_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// Runs the program with its version argument: nothing when it cannot be run, does not end in time or
// exits with a status other than 0 (a helper that fails its own version run is not a working helper).
std::optional<Probe> ask(const fs::path& program, const std::string& version_arg, bool bundled) {
    process::Command cmd(program.string());
    cmd.arg(version_arg).stdin_null();
    auto result = process::command_output_with_timeout(cmd, kVersionRunLimit, kVersionOutputCap);
    auto* out = std::get_if<process::CommandOutput>(&result);
    if (!out || !out->status.success()) return std::nullopt;
    return Probe{program, bundled, std::move(out->stdout_bytes)};
}

}  // namespace

fs::path executable_dir() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    // The empty path on failure makes bundled_candidates return nothing instead of names relative
    // to the current folder.
    return ec ? fs::path() : exe.parent_path();
}

std::vector<fs::path> bundled_candidates(const std::string& name, const fs::path& exe_dir) {
    if (exe_dir.empty()) return {};
    return {exe_dir / (name + "-" + kTargetTriple), exe_dir / name};
}

std::optional<fs::path> find_on_path(const std::string& name, std::string_view path_env) {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    size_t start = 0;
    // In "/usr/bin:bin:/opt" the entries start at 0, 9 and 13; "bin" is skipped, and after the
    // last one `start` becomes 18, past the size of 17, which ends the loop.
    while (start <= path_env.size()) {
        size_t end = path_env.find(':', start);
        if (end == std::string_view::npos) end = path_env.size();
        std::string_view dir = path_env.substr(start, end - start);
        if (!dir.empty() && dir.front() == '/') {
            fs::path candidate = fs::path(dir) / name;
            if (is_executable_file(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::string path_env() {
    const char* v = std::getenv("PATH");
    return v ? v : "";
}

std::optional<Probe> locate(const std::string& name, const std::string& version_arg, const fs::path& exe_dir,
                            std::string_view path) {
    for (auto& candidate : bundled_candidates(name, exe_dir)) {
        if (!is_executable_file(candidate)) continue;
        if (auto p = ask(candidate, version_arg, true)) return p;
    }
    if (auto found = find_on_path(name, path)) return ask(*found, version_arg, false);
    return std::nullopt;
}

}  // namespace korvel::utils::tool_paths

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <tuple>

namespace korvel::utils::tool_paths {

namespace {

using Sig = std::vector<std::tuple<std::string, bool, ino_t, off_t, int64_t>>;

struct Remembered {
    Sig sig;
    std::optional<fs::path> found;
};

std::mutex g_mutex;
std::map<std::string, Remembered> g_remembered;
std::atomic<unsigned long long> g_probes{0};

// stat follows links, so replacing a link's target changes the signature. A missing candidate gets
// an entry too, so that its appearance counts as a change.
Sig signature(const std::vector<fs::path>& candidates) {
    Sig s;
    for (const auto& c : candidates) {
        struct stat st;
        if (::stat(c.c_str(), &st) == 0)
            s.emplace_back(c.string(), true, st.st_ino, st.st_size,
                           st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
        else
            s.emplace_back(c.string(), false, 0, 0, 0);
    }
    return s;
}

}  // namespace

// A miss is remembered like a hit, so a program that failed is not run again until some
// candidate's status changes. `version_arg` is not compared, so one cache key must go with one
// version argument.
std::optional<fs::path> first_answering(const std::string& cache_key, const std::vector<fs::path>& candidates,
                                        const std::string& version_arg) {
    // Taken before the probes: a file replaced while they run then differs from the stored
    // signature, and the next call probes again.
    Sig sig = signature(candidates);
    {
        std::lock_guard lock(g_mutex);
        auto it = g_remembered.find(cache_key);
        if (it != g_remembered.end() && it->second.sig == sig) return it->second.found;
    }
    // The mutex is free while programs run, which may take seconds; two threads may then probe the
    // same list, and the later answer stays.
    std::optional<fs::path> found;
    for (const auto& c : candidates) {
        if (!is_executable_file(c)) continue;
        g_probes.fetch_add(1);
        if (ask(c, version_arg, false)) {
            found = c;
            break;
        }
    }
    std::lock_guard lock(g_mutex);
    g_remembered[cache_key] = Remembered{std::move(sig), found};
    return found;
}

unsigned long long probe_count() { return g_probes.load(); }

}  // namespace korvel::utils::tool_paths
