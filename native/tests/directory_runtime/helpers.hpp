#pragma once
// Folders made at test time, and waiting for what another thread does.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"

namespace korvel::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& p, const std::string& text = "x") {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// A temporary folder by its canonical path (session keys are canonical).
struct Tree {
    TempDir tmp{"korvel-dirrt"};
    fs::path root = fs::canonical(tmp.path());
    std::string str(const std::string& rel = "") const { return rel.empty() ? root.string() : (root / rel).string(); }
    fs::path operator/(const std::string& rel) const { return root / rel; }
};

inline bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(5),
                       std::chrono::milliseconds interval = std::chrono::milliseconds(5)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(interval);
    }
    return pred();
}

// Runs `fn` in a child process that has given up root (permissions apply to it); its exit status.
inline int run_unprivileged(const std::function<int()>& fn) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
        ::_exit(fn());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

}  // namespace korvel::testing
