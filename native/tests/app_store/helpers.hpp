#pragma once
// Temporary folders, environment guards and the sqlite3 tool for the app.db tests.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <csignal>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "lib/command_table.hpp"
#include "support/fake_app.hpp"

namespace testutil {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end.
struct TempDir : korvel::testing::TempDir {
    TempDir() : korvel::testing::TempDir("korvel-app-store") {}
};

// Sets environment variables for one test and restores them afterwards.
class EnvGuard {
public:
    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~EnvGuard() {
        for (auto& [name, v] : saved_) {
            if (v)
                ::setenv(name.c_str(), v->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    void remember(const std::string& name) {
        if (saved_.count(name)) return;
        const char* v = std::getenv(name.c_str());
        saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// Runs the sqlite3 tool on `db` with `sql` on its standard input; returns its standard output.
inline std::string sqlite3(const fs::path& db, const std::string& sql) {
    fs::path script = fs::temp_directory_path() / ("korvel-sql-" + std::to_string(::getpid()) + ".sql");
    {
        FILE* f = std::fopen(script.c_str(), "w");
        std::fwrite(sql.data(), 1, sql.size(), f);
        std::fclose(f);
    }
    // Waits for a lock another connection holds, as a program beside the app would.
    std::string cmd = "sqlite3 -batch -cmd '.timeout 10000' '" + db.string() + "' < '" + script.string() + "' 2>&1";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = ::pclose(p);
    std::filesystem::remove(script);
    if (rc != 0) ADD_FAILURE() << "sqlite3 failed: " << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The message of the korvel::Error thrown by `f`, or "<no error>".
template <typename F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

// Limits the size of every file this process writes (writes past it fail with EFBIG) until the
// end of the scope: the way to make SQLite's writes fail half-way through.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        struct rlimit l = saved_;
        l.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    struct rlimit saved_ {};
};

// The shared in-memory application; the code under test finds its folders through `paths`
// (KORVEL_HOME and the XDG variables), not through the application.
using FakeApp = korvel::testing::FakeApp;

// The answer of one command call: a JSON value or an error text.
struct Answer {
    bool ok = false;
    nlohmann::json value;
    std::string error;
};

// Runs a command of `table` through its dispatcher, inline.
inline Answer call(const korvel::lib::CommandTable& table, korvel::framework::AppHandle& app, const std::string& name,
                   nlohmann::json args = nlohmann::json::object()) {
    auto a = korvel::testing::invoke(table, app, name, std::move(args));
    EXPECT_EQ(a.count, 1) << name << ": exactly one answer";
    return Answer{a.ok(), a.value, a.kind == korvel::testing::Answer::Error ? a.text : std::string()};
}

}  // namespace testutil
