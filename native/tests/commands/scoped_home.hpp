#pragma once
// A temporary home tree for one test: KORVEL_HOME and HOME point into a fresh folder, XDG_CONFIG_HOME
// is unset; all three are restored and the folder removed afterwards.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

class ScopedHome {
public:
    explicit ScopedHome(const std::string& tag) {
        root = std::filesystem::temp_directory_path() / fmt::format("korvel-{}-{}", tag, ::getpid());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "user");
        for (const char* k : {"KORVEL_HOME", "HOME", "XDG_CONFIG_HOME"}) {
            const char* v = std::getenv(k);
            saved_.emplace_back(k, v ? std::optional<std::string>(v) : std::nullopt);
        }
        home = root / "user" / ".korvel";
        ::setenv("KORVEL_HOME", home.c_str(), 1);
        ::setenv("HOME", (root / "user").c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    ~ScopedHome() {
        for (auto& [k, v] : saved_) {
            if (v)
                ::setenv(k.c_str(), v->c_str(), 1);
            else
                ::unsetenv(k.c_str());
        }
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

    std::filesystem::path root;  // the temporary folder; root / "user" is HOME
    std::filesystem::path home;  // KORVEL_HOME (not created)

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
